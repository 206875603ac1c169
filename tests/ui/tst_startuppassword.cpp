/*
 * Checks how a password from the credential store reaches the session and the Setup dialog once
 * the windows are up. The start-up tests write one password to the settings file, save another in
 * the store, call startUp() and wait for the second to arrive, so the value found tells which
 * source it came from. applyStoredPassword() is tested apart from that, with a table and no
 * window. The keyring entry serves the whole run, while folder, session and window belong to a
 * single test and go in the reverse order of their making.
 */
#include "support/FakeGateway.h"
#include "support/Keyring.h"
#include "support/TestHelpers.h"
#include "support/ui/WindowHelpers.h"

#include "app/Startup.h"
#include "core/PasswordStore.h"
#include "core/ProgramSettings.h"
#include "core/SessionState.h"
#include "session/ChatSession.h"
#include "ui/AboutDialog.h"
#include "ui/MainWindow.h"
#include "ui/SetupDialog.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using TestHelpers::controlsOf;

// Start-up asks the credential store without waiting for it; these cover the
// store's answer arriving after the windows exist.

namespace {

const QString TestService = u"Tervon test (late answer)"_s;

// Keeps every expose from the program's windows, as for a window started on
// a workspace nobody looks at.
class ExposeBlocker : public QObject
{
public:
    // Counts the exposes held back, so that a test can tell a blocked window from one the platform
    // never exposed.
    int blocked = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Expose || !qobject_cast<QWindow *>(watched))
            return false;
        ++blocked;
        return true;
    }
};

} // namespace

class StartupPasswordTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void applyStoredPassword_data();
    void applyStoredPassword();
    void mainShowsTheWindowBeforeTheStoreAnswers();
    void lateAnswerLeavesWhatTheUserTyped();
    void storeIsAskedWhenTheWindowIsNeverExposed();
    void connectWaitsForTheStoresAnswer_data();
    void connectWaitsForTheStoresAnswer();

private:
    void writeSettings(const QByteArray &content);
    SessionState &state() { return m_session->state(); }

    // Made once before the first test and released after the last, unlike the members below, which
    // init() renews.
    std::unique_ptr<KeyringEntry> m_keyring;
    std::unique_ptr<TestHelpers::ScratchFolder> m_folder;
    // What start-up starts; it outlives the windows it makes.
    std::unique_ptr<ChatSession> m_session;
    // The main window start-up made; its dialogs are its children.
    QPointer<MainWindow> m_window;
};

void StartupPasswordTest::initTestCase()
{
    m_keyring = std::make_unique<KeyringEntry>(TestService);
}

void StartupPasswordTest::init()
{
    m_folder = std::make_unique<TestHelpers::ScratchFolder>();
    m_session = std::make_unique<ChatSession>();
}

void StartupPasswordTest::cleanup()
{
    // The window goes before the session it was started with. It is null after a test that made
    // none, and deleting null does nothing.
    delete m_window.data();
    m_session.reset();
    m_folder.reset();
}

void StartupPasswordTest::cleanupTestCase()
{
    m_keyring.reset();
}

// A failed check in here returns from this helper alone: the test is marked as failed, but its
// caller runs on. The file is closed on return, so startUp() finds it complete.
void StartupPasswordTest::writeSettings(const QByteArray &content)
{
    QFile file(settingsFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // write() gives -1 on an error and may give less than the full size, and the comparison
    // catches both.
    QCOMPARE(file.write(content), content.size());
}

// "asked" is the password held when the store was asked, "current" the one held when the answer
// comes. The answer is taken only if these two are still equal and the store had an entry.
void StartupPasswordTest::applyStoredPassword_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("current");
    // The optional keeps "no entry" apart from an entry that holds an empty password: the first
    // leaves the fallback, the second replaces it.
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<QString>("expected");

    QTest::newRow("answer replaces the file's value")
        << u"from file"_s << u"from file"_s << std::optional<QString>(u"from store"_s) << u"from store"_s;
    QTest::newRow("answer replaces an empty fallback")
        << QString() << QString() << std::optional<QString>(u"from store"_s) << u"from store"_s;
    QTest::newRow("stored empty password is taken")
        << u"from file"_s << u"from file"_s << std::optional<QString>(QString()) << QString();
    QTest::newRow("nothing stored keeps the fallback")
        << u"from file"_s << u"from file"_s << std::optional<QString>() << u"from file"_s;
    // Here "typed" no longer equals the "from file" that was held when asking, so the answer is
    // dropped.
    QTest::newRow("set through Setup meanwhile")
        << u"from file"_s << u"typed"_s << std::optional<QString>(u"from store"_s) << u"typed"_s;
}

void StartupPasswordTest::applyStoredPassword()
{
    QFETCH(QString, asked);
    QFETCH(QString, current);
    QFETCH(std::optional<QString>, stored);
    QFETCH(QString, expected);

    SessionState fresh;
    fresh.password = current;
    // The return value tells whether the password changed: true for "from file" becoming "from
    // store", false where "typed" stays. The leading :: is needed because the test method of the
    // same name hides the function.
    QCOMPARE(::applyStoredPassword(fresh, asked, stored), expected != current);
    QCOMPARE(fresh.password, expected);
}

void StartupPasswordTest::mainShowsTheWindowBeforeTheStoreAnswers()
{
    REQUIRE_KEYRING(*m_keyring);
    writeSettings("[Setup]\nUsername=bob\nPassword=from file\n");
    QVERIFY(saveStoredPassword(u"from store"_s).ok);

    m_window = startUp(*m_session);
    // Nothing has waited for the store: the window is up with the fallback.
    QVERIFY(m_window && m_window->isVisible());
    // Read before the test runs the event loop, which is where the answer is let in.
    QCOMPARE(state().password, u"from file"_s);
    QCOMPARE(controlsOf(m_window->setupDialog()).passwordField()->text(), u"from file"_s);

    QTRY_COMPARE(state().password, u"from store"_s);
    // Compared without another wait, so the field has to be updated together with the session and
    // not by a later event.
    QCOMPARE(controlsOf(m_window->setupDialog()).passwordField()->text(), u"from store"_s);
    QCOMPARE(state().username, u"bob"_s);
}

void StartupPasswordTest::lateAnswerLeavesWhatTheUserTyped()
{
    REQUIRE_KEYRING(*m_keyring);
    writeSettings("[Setup]\nPassword=from file\n");
    QVERIFY(saveStoredPassword(u"from store"_s).ok);

    m_window = startUp(*m_session);
    // This changes the field but not the session, which still holds "from file" and therefore
    // takes the answer. The dialog has to notice by itself that its field was edited and leave it
    // alone.
    controlsOf(m_window->setupDialog()).passwordField()->setText(u"typed"_s);

    QTRY_COMPARE(state().password, u"from store"_s);
    QCOMPARE(controlsOf(m_window->setupDialog()).passwordField()->text(), u"typed"_s);
}

void StartupPasswordTest::storeIsAskedWhenTheWindowIsNeverExposed()
{
    REQUIRE_KEYRING(*m_keyring);
    writeSettings("[Setup]\nPassword=from file\n");
    QVERIFY(saveStoredPassword(u"from store"_s).ok);

    ExposeBlocker blocker;
    // Installed before startUp() so that the first expose is held back too.
    qApp->installEventFilter(&blocker);
    m_window = startUp(*m_session);
    QCOMPARE(state().password, u"from file"_s);

    // With no expose delivered, the question to the store must be triggered by something else, or
    // this wait runs out.
    QTRY_COMPARE(state().password, u"from store"_s);
    QCOMPARE(controlsOf(m_window->setupDialog()).passwordField()->text(), u"from store"_s);
    qApp->removeEventFilter(&blocker);
    // The platform did offer the window: the program was kept from seeing it.
    QVERIFY(blocker.blocked > 0);
}

void StartupPasswordTest::connectWaitsForTheStoresAnswer_data()
{
    QTest::addColumn<bool>("autoConnect");
    QTest::newRow("Auto Connect") << true;
    QTest::newRow("File > Connect at once") << false;
}

void StartupPasswordTest::connectWaitsForTheStoresAnswer()
{
    REQUIRE_KEYRING(*m_keyring);
    QFETCH(bool, autoConnect);
    FakeGateway gateway;
    m_session->setConsolePort(0);
    // The gateway has to exist by now, as its address goes into the file. Without the Auto Connect
    // line the test starts the connect itself through the menu action.
    writeSettings("[Setup]\nUsername=bob\nPassword=from file\nServer=" + gateway.serverAddress().toLatin1()
                  + (autoConnect ? "\nAuto Connect=-1\n" : "\n"));
    QVERIFY(saveStoredPassword(u"from store"_s).ok);

    m_window = startUp(*m_session);
    // The store is still answering: the connect waits, nothing goes out yet.
    QVERIFY(m_session->isStoredPasswordPending());
    // Triggered while the answer is still pending, so the request has to be kept and carried out
    // later, not sent with the file's password.
    if (!autoConnect)
        controlsOf(m_window).connectAction()->trigger();
    QCOMPARE(state().password, u"from file"_s);
    QVERIFY(gateway.waitForLoginRecord());
    // The literal is split because "b" is a hex digit: written in one piece, \x04b would be read
    // as a single escape. The record must carry the store's password, which shows that the login
    // waited.
    QCOMPARE(gateway.loginRecord(),
             QByteArray("\x03\x04"
                        "bob\r\nfrom store\r\n"));
    // One connection in total: waiting must not turn into an early attempt followed by a second
    // one.
    QCOMPARE(gateway.connectionCount(), 1);
}

QTEST_MAIN(StartupPasswordTest)
#include "tst_startuppassword.moc"
