/*
 * Builds the same dialog twice, once loaded in its constructor and once with the load deferred,
 * and compares the two by placement, server box and texts. Layouts and server boxes are copied
 * into plain structs with equality, so one QCOMPARE covers a whole dialog. Two event filters take
 * their samples at moments the test body cannot reach: inside show(), and at the main window's
 * first expose. The last test goes through startUp() itself, where the loads finish from the event
 * loop and have to be waited for. init() makes a new session for each data row, and cleanup()
 * drops it after the windows that use it.
 */
#include "support/TestHelpers.h"
#include "support/ui/WindowHelpers.h"

#include "app/Startup.h"
#include "core/PasswordStore.h"
#include "core/ProgramSettings.h"
#include "session/ChatSession.h"
#include "ui/AboutDialog.h"
#include "ui/MainWindow.h"
#include "ui/SetupDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using TestHelpers::controlsOf;

// Start-up makes the dialogs with only part of their load done and finishes
// it once the main window is up. These check that a finished (or shown)
// dialog cannot be told from one loaded at once.

namespace {

// A dialog's layout: its own place and size and those of its
// controls (the named ones; the toolkit's inner parts settle on showing).
struct Layout
{
    QRect dialog;
    QSize minimum, maximum;
    // One string per control in findChildren() order, so two dialogs match only if their controls
    // were also created in the same order.
    QStringList controls;

    friend bool operator==(const Layout &, const Layout &) = default;
};

Layout layoutOf(const QWidget *dialog)
{
    // Geometry can be read from a hidden dialog, so both sides of a comparison may be taken
    // without showing anything.
    Layout layout{dialog->geometry(), dialog->minimumSize(), dialog->maximumSize(), {}};
    for (const QWidget *control : dialog->findChildren<QWidget *>()) {
        // Qt gives some of its inner widgets names with this prefix, so the test for an empty name
        // would not catch them.
        if (control->objectName().isEmpty() || control->objectName().startsWith(u"qt_"))
            continue;
        const QRect r = control->geometry();
        // A control named "ok" at 10,20 that is 80 wide and 25 high becomes "ok 10,20 80x25". The
        // position is relative to the control's own parent, as findChildren() also descends into
        // containers.
        layout.controls
            << u"%1 %2,%3 %4x%5"_s.arg(control->objectName()).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    return layout;
}

// QCOMPARE finds this overload through the argument's namespace, prints the result on a mismatch
// and frees it. The size limits are compared but not printed.
char *toString(const Layout &layout)
{
    const QRect &d = layout.dialog;
    return QTest::toString(u"dialog %1,%2 %3x%4; "_s.arg(d.x()).arg(d.y()).arg(d.width()).arg(d.height())
                           + layout.controls.join(u"; "_s));
}

// Index and text are both kept because the box is editable: its text need not belong to an entry
// of the list.
struct ServerField
{
    int count;
    int index;
    QString text;

    friend bool operator==(const ServerField &, const ServerField &) = default;
};

ServerField serverFieldOf(const SetupDialog *setup)
{
    return {controlsOf(setup).serverBox()->count(), controlsOf(setup).serverBox()->currentIndex(),
            controlsOf(setup).serverBox()->currentText()};
}

// The program's main window, while start-up is still making it too.
const MainWindow *mainWindow()
{
    // Searches the application's windows because m_window is not set until startUp() has returned,
    // and an expose may arrive before that. The result is null as long as no main window exists.
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (const QWidget *window : windows) {
        if (const auto *main = qobject_cast<const MainWindow *>(window))
            return main;
    }
    return nullptr;
}

// Records, at the first expose of the main window, whether the dialogs had
// already finished their loads; optionally keeps every expose from the program.
class ExposeWatch : public QObject
{
public:
    bool block = false;
    bool seen = false;
    // Means something only once seen is true; until then it is just the initial value.
    bool finishedAtExpose = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Expose || !qobject_cast<QWindow *>(watched))
            return false;
        const MainWindow *window = mainWindow();
        // windowHandle() is null until the native window exists, which simply fails to match.
        // Later exposes are ignored, since by then the loads may rightly be finished.
        if (!seen && window && watched == window->windowHandle()) {
            seen = true;
            const SetupDialog *setup = window->setupDialog();
            const AboutDialog *about = window->aboutDialog();
            // A dialog that does not exist yet counts as not finished, and one finished dialog is
            // enough to set the flag.
            finishedAtExpose = (setup && setup->isLoadFinished()) || (about && about->isLoadFinished());
        }
        // The expose is recorded above in either case; returning true here stops it before the
        // window handles it.
        return block;
    }
};

// Sees a dialog's state as it becomes visible, before anything is on screen.
class ShowWatch : public QObject
{
public:
    std::function<void()> onShow;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // A filter runs before the dialog's own handlers, so a load finished as late as
        // showEvent() would not be done yet when onShow takes its sample.
        if (event->type() == QEvent::Show && onShow)
            onShow();
        return false;
    }
};

} // namespace

class StartupLoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deferredSetupMatchesImmediate_data();
    void deferredSetupMatchesImmediate();
    void deferredAboutMatchesImmediate();
    void showingFinishesTheLoadFirst();
    void mainFinishesTheDialogsAfterTheWindow_data();
    void mainFinishesTheDialogsAfterTheWindow();

private:
    // Valid only between init() and cleanup(), as the reference points into the current session.
    SessionState &state() { return m_session->state(); }

    std::unique_ptr<TestHelpers::ScratchFolder> m_folder;
    // The dialogs' (and start-up's) session; it outlives the windows.
    std::unique_ptr<ChatSession> m_session;
    // The main window start-up made; its dialogs are its children.
    QPointer<MainWindow> m_window;
    // Dialogs a test made on their own.
    QPointer<SetupDialog> m_setup;
    QPointer<AboutDialog> m_about;
};

void StartupLoadTest::initTestCase()
{
    // Start-up asks the store; nothing of the user's may answer.
    setPasswordStoreServiceForTesting(u"Tervon test (start-up load)"_s);
}

void StartupLoadTest::init()
{
    m_folder = std::make_unique<TestHelpers::ScratchFolder>();
    m_session = std::make_unique<ChatSession>();
}

void StartupLoadTest::cleanup()
{
    // The windows go first because they were built on the session. A QPointer that was never set,
    // or whose object is gone, gives null, and deleting null does nothing. This also runs after a
    // failed check has left a test early.
    delete m_window.data();
    delete m_setup.data();
    delete m_about.data();
    m_session.reset();
    m_folder.reset();
}

void StartupLoadTest::deferredSetupMatchesImmediate_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("server in the list") << u"63.241.83.7"_s;
    QTest::newRow("server in no entry") << u"10.0.0.5"_s;
    QTest::newRow("no server") << QString();
}

void StartupLoadTest::deferredSetupMatchesImmediate()
{
    QFETCH(QString, server);
    state().username = u"Zed"_s;
    state().password = u"s3cret"_s;
    state().server = server;

    const std::unique_ptr<SetupDialog> now(new SetupDialog(*m_session));
    const std::unique_ptr<SetupDialog> later(new SetupDialog(*m_session, nullptr, SetupDialog::LoadTime::Deferred));
    QVERIFY(now->isLoadFinished());
    QVERIFY(!later->isLoadFinished());
    // The values are taken at construction, as always.
    QCOMPARE(controlsOf(later.get()).accountField()->text(), u"Zed"_s);
    QCOMPARE(controlsOf(later.get()).passwordField()->text(), u"s3cret"_s);

    // What changes meanwhile is not what the load saw.
    state().server = u"213.248.106.200"_s;
    later->finishLoad();
    QVERIFY(later->isLoadFinished());
    QCOMPARE(serverFieldOf(later.get()), serverFieldOf(now.get()));
    QCOMPARE(layoutOf(later.get()), layoutOf(now.get()));
    // Neither dialog is shown, so this is the control that would get the focus on showing.
    // Finishing the load must leave that choice as it was.
    QCOMPARE(now->focusWidget(), controlsOf(now.get()).accountField());
    QCOMPARE(later->focusWidget(), controlsOf(later.get()).accountField());

    // A second call changes nothing.
    controlsOf(later.get()).serverBox()->setEditText(u"typed"_s);
    later->finishLoad();
    QCOMPARE(controlsOf(later.get()).serverBox()->currentText(), u"typed"_s);
    // A second fill could add the entries again and still keep the typed text, so the count is
    // checked as well.
    QCOMPARE(controlsOf(later.get()).serverBox()->count(), controlsOf(now.get()).serverBox()->count());
}

void StartupLoadTest::deferredAboutMatchesImmediate()
{
    const std::unique_ptr<AboutDialog> now(new AboutDialog(state()));
    const std::unique_ptr<AboutDialog> later(new AboutDialog(state(), nullptr, AboutDialog::LoadTime::Deferred));
    QVERIFY(!later->isLoadFinished());
    // Title and version are compared before finishLoad(), so the constructor has to set them even
    // when the load is deferred.
    QCOMPARE(later->windowTitle(), now->windowTitle());
    QCOMPARE(controlsOf(later.get()).versionLabel()->text(), controlsOf(now.get()).versionLabel()->text());

    later->finishLoad();
    QVERIFY(later->isLoadFinished());
    QCOMPARE(controlsOf(later.get()).commentsField()->toPlainText(),
             controlsOf(now.get()).commentsField()->toPlainText());
    // Two empty fields would also compare equal; this makes sure there was a text to load.
    QVERIFY(!controlsOf(later.get()).commentsField()->toPlainText().isEmpty());
    QCOMPARE(layoutOf(later.get()), layoutOf(now.get()));
}

void StartupLoadTest::showingFinishesTheLoadFirst()
{
    state().server = u"127.0.0.1"_s;
    const std::unique_ptr<SetupDialog> setupNow(new SetupDialog(*m_session));
    const std::unique_ptr<AboutDialog> aboutNow(new AboutDialog(state()));
    // Taken from dialogs that stay hidden, so the layout has to be settled before the Show event
    // and not by it.
    const Layout setupExpected = layoutOf(setupNow.get());
    const Layout aboutExpected = layoutOf(aboutNow.get());

    SetupDialog *setup = new SetupDialog(*m_session, nullptr, SetupDialog::LoadTime::Deferred);
    AboutDialog *about = new AboutDialog(state(), nullptr, AboutDialog::LoadTime::Deferred);
    // Held by the members so that cleanup() deletes the dialogs even if a check below returns
    // early.
    m_setup = setup;
    m_about = about;

    // The filters die before the dialogs they watch, which is fine: Qt drops a filter object when
    // it is destroyed.
    ShowWatch setupWatch, aboutWatch;
    std::optional<Layout> setupShown, aboutShown;
    std::optional<ServerField> fieldShown;
    setupWatch.onShow = [&] {
        setupShown = layoutOf(setup);
        fieldShown = serverFieldOf(setup);
    };
    aboutWatch.onShow = [&] { aboutShown = layoutOf(about); };
    setup->installEventFilter(&setupWatch);
    about->installEventFilter(&aboutWatch);

    // show() delivers the Show event before it returns, so the samples are there without running
    // the event loop. An optional still empty means the event never came.
    setup->show();
    about->show();
    QVERIFY(setupShown && aboutShown && fieldShown);
    QCOMPARE(*setupShown, setupExpected);
    QCOMPARE(*fieldShown, serverFieldOf(setupNow.get()));
    QCOMPARE(*aboutShown, aboutExpected);
    QCOMPARE(controlsOf(about).commentsField()->toPlainText(),
             controlsOf(aboutNow.get()).commentsField()->toPlainText());
}

void StartupLoadTest::mainFinishesTheDialogsAfterTheWindow_data()
{
    QTest::addColumn<bool>("exposed");
    QTest::newRow("window exposed") << true;
    QTest::newRow("window never exposed") << false;
}

void StartupLoadTest::mainFinishesTheDialogsAfterTheWindow()
{
    QFETCH(bool, exposed);
    {
        // The block ends the QFile's life, which closes and flushes the file before startUp()
        // reads the settings.
        QFile file(settingsFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Setup]\r\nUsername=bob\r\nServer=10.0.0.5\r\n");
    }

    ExposeWatch watch;
    watch.block = !exposed;
    // Has to be in place before startUp(), since an expose delivered during that call would
    // otherwise be missed.
    qApp->installEventFilter(&watch);
    m_window = startUp(*m_session);
    QVERIFY(m_window && m_window->setupDialog() && m_window->aboutDialog());
    QCOMPARE(controlsOf(m_window->setupDialog()).accountField()->text(), u"bob"_s);
    QVERIFY(!m_window->setupDialog()->isLoadFinished());
    QVERIFY(!m_window->aboutDialog()->isLoadFinished());

    // Runs the event loop until both loads are done or the time is up. In the blocked row no
    // expose reaches the program, so finishing must not depend on one.
    QTRY_VERIFY(m_window->setupDialog()->isLoadFinished() && m_window->aboutDialog()->isLoadFinished());
    qApp->removeEventFilter(&watch);
    if (exposed) {
        // Without this check the next one would also pass if no expose had been seen at all.
        QVERIFY(watch.seen);
        QVERIFY(!watch.finishedAtExpose);
    }

    // As the menu would have found it had the load run at once.
    QVERIFY(!m_window->setupDialog()->isVisible() && !m_window->aboutDialog()->isVisible());
    const std::unique_ptr<SetupDialog> setupNow(new SetupDialog(*m_session));
    const std::unique_ptr<AboutDialog> aboutNow(new AboutDialog(state()));
    QCOMPARE(serverFieldOf(m_window->setupDialog()), serverFieldOf(setupNow.get()));
    // Pins the value itself; the comparison above would also hold if both dialogs had missed the
    // file's server.
    QCOMPARE(controlsOf(m_window->setupDialog()).serverBox()->currentText(), u"10.0.0.5"_s);
    QCOMPARE(layoutOf(m_window->setupDialog()), layoutOf(setupNow.get()));
    QCOMPARE(layoutOf(m_window->aboutDialog()), layoutOf(aboutNow.get()));
}

QTEST_MAIN(StartupLoadTest)
#include "tst_startupload.moc"
