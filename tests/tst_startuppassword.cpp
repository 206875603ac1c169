/*
 * Checks how the password read from the settings file gives way to the one in the credential
 * store, which answers after start-up. A table test drives ApplyStoredPassword directly; the
 * others run Main() against a real store and look once before the event loop runs and again after
 * the answer. They are skipped if the first write to the store fails.
 */
#include "app/PasswordStore.h"
#include "app/basMain.h"
#include "ui/Forms.h"
#include "ui/frmAbout.h"
#include "ui/frmMain.h"
#include "ui/frmSetup.h"

#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <qt6keychain/keychain.h>

#include <memory>

using namespace Qt::StringLiterals;

// Start-up asks the credential store without waiting for it; these cover the
// store's answer arriving after the windows exist.

namespace {

// A service name of its own keeps the tests away from a password the user has really stored.
const QString TestService = u"Tervon test (late answer)"_s;

// Keeps every expose from the program's windows, as for a window started on
// a workspace nobody looks at.
class ExposeBlocker : public QObject
{
public:
    int blocked = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt sends expose events to the QWindow, not to the widget. Returning true ends the event
        // here, so the window never learns that it is on screen.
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

private:
    void writeSettings(const QByteArray &content);
    void deleteForms();

    QString m_noStoreReason;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A macro and not a function, because QSKIP returns from the function it stands in and has to
// leave the test itself.
#define REQUIRE_STORE()                                                                                      \
    do {                                                                                                     \
        if (!m_noStoreReason.isEmpty())                                                                      \
            QSKIP(qPrintable(u"No unlocked Secret Service in this session (run `bash scripts/test.sh`): "_s \
                             + m_noStoreReason));                                                            \
    } while (false)

void StartupPasswordTest::initTestCase()
{
    // Has to come before the first access, or the probe would be written under the program's own
    // service name.
    SetPasswordStoreServiceForTesting(TestService);
    const PasswordSaveResult probe = SaveStoredPassword(u"probe"_s);
    if (!probe.ok)
        m_noStoreReason = probe.error;
}

void StartupPasswordTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The settings path follows this folder, so it must be set before writeSettings() or Main()
    // runs.
    SetProgramFolderForTesting(m_dir->path());
}

void StartupPasswordTest::cleanup()
{
    deleteForms();
    SetProgramFolderForTesting(QString());
}

void StartupPasswordTest::cleanupTestCase()
{
    if (!m_noStoreReason.isEmpty())
        return;
    // The job is not deleted here because QtKeychain jobs delete themselves after finishing. The
    // spy is attached before start() so that the signal cannot be missed.
    auto *job = new QKeychain::DeletePasswordJob(TestService);
    job->setKey(u"Password"_s);
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->start();
    QVERIFY(finished.wait(PasswordSaveTimeoutMs));
}

void StartupPasswordTest::writeSettings(const QByteArray &content)
{
    QFile file(SettingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

void StartupPasswordTest::deleteForms()
{
    delete frmMainForm.data();
    delete frmSetupForm.data();
    delete frmAboutForm.data();
}

void StartupPasswordTest::applyStoredPassword_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("current");
    // An empty optional means that nothing is stored; an optional holding an empty string is a
    // stored empty password, and that one does replace the fallback.
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<QString>("expected");

    QTest::newRow("answer replaces the file's value") << u"from file"_s << u"from file"_s
                                                      << std::optional<QString>(u"from store"_s) << u"from store"_s;
    QTest::newRow("answer replaces an empty fallback") << QString() << QString()
                                                       << std::optional<QString>(u"from store"_s) << u"from store"_s;
    QTest::newRow("stored empty password is taken") << u"from file"_s << u"from file"_s
                                                    << std::optional<QString>(QString()) << QString();
    QTest::newRow("nothing stored keeps the fallback") << u"from file"_s << u"from file"_s
                                                       << std::optional<QString>() << u"from file"_s;
    // "asked" is the password when the question was sent. It differs from the current one here, so
    // the user has set another since and the late answer is dropped.
    QTest::newRow("set through Setup meanwhile") << u"from file"_s << u"typed"_s
                                                 << std::optional<QString>(u"from store"_s) << u"typed"_s;
}

void StartupPasswordTest::applyStoredPassword()
{
    QFETCH(QString, asked);
    QFETCH(QString, current);
    QFETCH(std::optional<QString>, stored);
    QFETCH(QString, expected);

    strPassword = current;
    // The result must say whether strPassword changed: true for "from file" becoming "from store",
    // false where "typed" stays.
    QCOMPARE(ApplyStoredPassword(asked, stored), expected != current);
    QCOMPARE(strPassword, expected);
}

void StartupPasswordTest::mainShowsTheWindowBeforeTheStoreAnswers()
{
    REQUIRE_STORE();
    writeSettings("[Setup]\nUsername=bob\nPassword=from file\n");
    QVERIFY(SaveStoredPassword(u"from store"_s).ok);

    Main();
    // Nothing has waited for the store: the window is up with the fallback.
    QVERIFY(frmMainForm && frmMainForm->isVisible());
    // No event loop runs between Main() and these checks, so the answer cannot have come in yet.
    QCOMPARE(strPassword, u"from file"_s);
    QCOMPARE(frmSetupForm->txtPassword->text(), u"from file"_s);

    QTRY_COMPARE(strPassword, u"from store"_s);
    // The setup window already exists, so the answer has to be carried into its field as well as
    // into the global.
    QCOMPARE(frmSetupForm->txtPassword->text(), u"from store"_s);
    QCOMPARE(strUsername, u"bob"_s);
}

void StartupPasswordTest::lateAnswerLeavesWhatTheUserTyped()
{
    REQUIRE_STORE();
    writeSettings("[Setup]\nPassword=from file\n");
    QVERIFY(SaveStoredPassword(u"from store"_s).ok);

    Main();
    // Changes only the field, not strPassword. The answer is therefore still accepted for the
    // global, but must not overwrite the text being edited.
    frmSetupForm->txtPassword->setText(u"typed"_s);

    QTRY_COMPARE(strPassword, u"from store"_s);
    QCOMPARE(frmSetupForm->txtPassword->text(), u"typed"_s);
}

void StartupPasswordTest::storeIsAskedWhenTheWindowIsNeverExposed()
{
    REQUIRE_STORE();
    writeSettings("[Setup]\nPassword=from file\n");
    QVERIFY(SaveStoredPassword(u"from store"_s).ok);

    ExposeBlocker blocker;
    // Installed before Main(), so that not even the first expose gets through.
    qApp->installEventFilter(&blocker);
    Main();
    QCOMPARE(strPassword, u"from file"_s);

    // Passes only if asking the store does not depend on the window having been exposed.
    QTRY_COMPARE(strPassword, u"from store"_s);
    QCOMPARE(frmSetupForm->txtPassword->text(), u"from store"_s);
    qApp->removeEventFilter(&blocker);
    // The platform did offer the window: the program was kept from seeing it.
    QVERIFY(blocker.blocked > 0);
}

QTEST_MAIN(StartupPasswordTest)
#include "tst_startuppassword.moc"
