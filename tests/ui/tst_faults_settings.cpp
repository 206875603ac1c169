// Start-up and saving when the settings file or the keyring fail: a settings
// folder that cannot be written, a tervon.ini that is binary garbage or a
// directory, and a keyring that is absent or locked. The values the user gave
// stay in use, nothing is lost that was there, and the gateway connection
// still logs in with them.
//
// The keyring cases run this program again as a child: a process keeps its
// first D-Bus connection, so each case needs a process of its own.

#include "support/FakeGateway.h"
#include "support/Keyring.h"
#include "support/TestHelpers.h"
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "core/PasswordStore.h"
#include "core/ProgramSettings.h"
#include "core/Settings.h"
#include "gateway/Protocol.h"
#include "ui/ChatLog.h"
#include "ui/MainWindow.h"
#include "ui/SetupDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;
using namespace TestHelpers;

namespace {

constexpr int Wait = 20000;
const char ChildVariable[] = "TERVON_FAULTS_SETTINGS_CHILD";

// Child: start-up, a login and a save through the real password store on the
// bus it was given; one report line each on stdout:
//   "stored <ok|fail>" and "locked <ok|fail>" (locked case only, before the rest),
//   "startup <ms> <password>", "login <password in the login record>",
//   "save <ms> <last chat-log line>", "file <Password key of tervon.ini>".
int runChild(const QString &mode)
{
    // The fixture's own scratch folder gives way to the one the parent looks into.
    WindowFixture fx(WindowFixture::Window::Later);
    setProgramFolderForTesting(qEnvironmentVariable("TERVON_TEST_FOLDER"));
    setPasswordStoreServiceForTesting(u"Tervon test (faults)"_s);
    auto say = [](const QString &line) {
        std::printf("%s\n", qUtf8Printable(line));
        std::fflush(stdout);
    };

    if (mode == u"locked") {
        say(u"stored "_s + (saveStoredPassword(u"in the keyring"_s).ok ? u"ok"_s : u"fail"_s));
        QProcess lock;
        lock.start(u"dbus-send"_s,
                   {u"--session"_s, u"--print-reply"_s, u"--dest=org.freedesktop.secrets"_s,
                    u"/org/freedesktop/secrets"_s, u"org.freedesktop.Secret.Service.Lock"_s,
                    u"array:objpath:/org/freedesktop/secrets/collection/login"_s});
        const bool locked = lock.waitForFinished(10000) && lock.exitCode() == 0;
        say(u"locked "_s + (locked ? u"ok"_s : u"fail "_s + QString::fromUtf8(lock.readAllStandardError())));
    }

    QElapsedTimer clock;
    clock.start();
    readStartupSettings(fx.state());
    say(u"startup %1 "_s.arg(clock.elapsed()) + fx.state().password);

    fx.state().server = fx.gateway.serverAddress();
    MainWindow *w = fx.createWindow();
    controlsOf(w).connectAction()->trigger();
    const bool login = fx.gateway.waitForLoginRecord(Wait);
    say(u"login "_s
        + (login ? QString::fromLatin1(fx.gateway.loginRecord().split('\n').value(1).chopped(1)) : u"none"_s));
    controlsOf(w).disconnectAction()->trigger();

    auto *setup = new SetupDialog(fx.session, w);
    controlsOf(setup).passwordField()->setText(u"new"_s);
    clock.restart();
    controlsOf(setup).okButton()->click();
    say(u"save %1 "_s.arg(clock.elapsed())
        + lineText(controlsOf(w).chatLog(), controlsOf(w).chatLog()->lineCount() - 1));
    say(u"file "_s + readIniValue(u"Setup"_s, u"Password"_s, settingsFilePath()));
    return 0;
}

} // namespace

class tst_FaultsSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readOnlyFolder();
    void unusableSettingsFile_data();
    void unusableSettingsFile();
    void keyringUnavailable_data();
    void keyringUnavailable();
    void lineEndInALoginField_data();
    void lineEndInALoginField();

private:
    // Setup's OK with these values, from a closed connection.
    void saveInSetup(const QString &username, const QString &server);
    // The gateway gets a login record with the values in use now.
    void logsInWith(const QString &username);
    QStringList startupValues() const { return {state().username, state().server}; }
    SessionState &state() const { return m_fx->state(); }

    // The window is made after start-up has read the settings.
    std::unique_ptr<WindowFixture> m_fx;
    const ScratchFolder *m_folder = nullptr;
    FakeGateway *m_gateway = nullptr;
    MainWindow *w = nullptr;
};

void tst_FaultsSettings::init()
{
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Later);
    m_folder = &m_fx->folder;
    m_gateway = &m_fx->gateway;
    // No keyring is needed here: a stand-in store keeps the password.
    SetupDialog::setPasswordStorerForTesting([](const QString &) { return PasswordSaveResult{true, {}}; });
}

void tst_FaultsSettings::cleanup()
{
    w = nullptr;
    QFile::setPermissions(m_folder->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_folder = nullptr;
    m_gateway = nullptr;
    m_fx.reset();
}

void tst_FaultsSettings::saveInSetup(const QString &username, const QString &server)
{
    auto *setup = new SetupDialog(m_fx->session, w);
    controlsOf(setup).accountField()->setText(username);
    controlsOf(setup).passwordField()->setText(u"pw"_s);
    controlsOf(setup).serverBox()->setEditText(server);
    const qsizetype lines = controlsOf(w).chatLog()->lineCount();
    controlsOf(setup).okButton()->click();
    // A failed write is not the user's business: nothing is shown.
    QCOMPARE(controlsOf(w).chatLog()->lineCount(), lines);
    QCOMPARE(state().username, username);
    QCOMPARE(state().server, server);
}

void tst_FaultsSettings::logsInWith(const QString &username)
{
    controlsOf(w).connectAction()->trigger();
    QVERIFY(m_gateway->waitForLoginRecord(Wait));
    QCOMPARE(m_gateway->loginRecord(), "\x03\x04" + username.toLatin1() + "\r\npw\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(lineText(controlsOf(w).chatLog(), controlsOf(w).chatLog()->lineCount() - 1),
                              u"Connected to Battle.net ("_s + state().server + u")."_s, Wait);
    m_gateway->sendLines({"1018 INFO \"hello\""});
    QTRY_COMPARE_WITH_TIMEOUT(lineText(controlsOf(w).chatLog(), controlsOf(w).chatLog()->lineCount() - 1), u"hello"_s,
                              Wait);
}

void tst_FaultsSettings::readOnlyFolder()
{
    const QByteArray before = "[Setup]\nUsername=bob\nServer=" + m_gateway->serverAddress().toLatin1() + "\n";
    m_folder->writeSettings(before);
    QVERIFY(QFile::setPermissions(m_folder->path(), QFile::ReadOwner | QFile::ExeOwner));
    const WithoutPermissionOverride asAUser;
    if (!asAUser.permissionsBind())
        QSKIP("A read-only folder does not keep this process from writing into it (Windows' read-only attribute)");
    QFile probe(m_folder->path() + u"/probe"_s);
    QVERIFY2(!probe.open(QIODevice::WriteOnly), "the folder can still be written to");

    readStartupSettings(state());
    QCOMPARE(startupValues(), (QStringList{u"bob"_s, m_gateway->serverAddress()}));
    w = m_fx->createWindow();
    controlsOf(w).alwaysOnTopAction()->trigger();
    QVERIFY(state().alwaysOnTop);
    saveInSetup(u"carol"_s, m_gateway->serverAddress());
    QCOMPARE(m_folder->settingsContent(), before);
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList{u"tervon.ini"_s});
    logsInWith(u"carol"_s);
}

void tst_FaultsSettings::unusableSettingsFile_data()
{
    QTest::addColumn<bool>("directory");
    QTest::newRow("binary garbage") << false;
    QTest::newRow("a directory") << true;
}

void tst_FaultsSettings::unusableSettingsFile()
{
    QFETCH(bool, directory);
    QByteArray garbage;
    if (directory) {
        QVERIFY(QDir(m_folder->path()).mkdir(u"tervon.ini"_s));
    } else {
        QRandomGenerator random(7);
        for (int i = 0; i < 8192; ++i)
            garbage += char(random.bounded(256));
        static const char tail[] = "\0\r\n[Setup\xff\n=\n";
        garbage += QByteArray(tail, sizeof tail - 1);
        m_folder->writeSettings(garbage);
    }

    readStartupSettings(state());
    QCOMPARE(startupValues(), (QStringList{QString(), QString()}));
    w = m_fx->createWindow();
    controlsOf(w).alwaysOnTopAction()->trigger();
    saveInSetup(u"carol"_s, m_gateway->serverAddress());
    logsInWith(u"carol"_s);

    if (directory) {
        // Left as it was; the values live on for this run only.
        QVERIFY(QFileInfo(m_folder->settingsPath()).isDir());
        return;
    }
    // Nothing of what was there is lost, and the next start finds the values.
    const QByteArray after = m_folder->settingsContent();
    QVERIFY(after.startsWith(garbage));
    state().username.clear();
    state().server.clear();
    readStartupSettings(state());
    QCOMPARE(startupValues(), (QStringList{u"carol"_s, m_gateway->serverAddress()}));
    QVERIFY(iniValueIsOn(readIniValue(u"Setup"_s, u"On Top"_s, m_folder->settingsPath())));
}

void tst_FaultsSettings::lineEndInALoginField_data()
{
    QTest::addColumn<QByteArray>("file");        // the Setup section's lines besides the server
    QTest::addColumn<QString>("storedPassword"); // as if the credential store had answered; null: not
    QTest::addColumn<QString>("field");
    QTest::newRow("CR in the stored user name") << QByteArray("Username=bo\rb\n") << QString() << u"account name"_s;
    QTest::newRow("NUL in the stored user name")
        << QByteArray("Username=bo\0b\n", 14) << QString() << u"account name"_s;
    QTest::newRow("CR in the file's old password")
        << QByteArray("Username=bob\nPassword=p\rw\n") << QString() << u"password"_s;
    QTest::newRow("LF in the stored password") << QByteArray("Username=bob\n") << u"p\nw"_s << u"password"_s;
}

void tst_FaultsSettings::lineEndInALoginField()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, storedPassword);
    QFETCH(QString, field);
    m_folder->writeSettings("[Setup]\n" + file + "Server=" + m_gateway->serverAddress().toLatin1() + "\n");
    readStartupSettingsFromFile(state());
    if (!storedPassword.isNull())
        QVERIFY(applyStoredPassword(state(), state().password, storedPassword));
    QVERIFY(!Protocol::fitsLoginRecord(field == u"password"_s ? state().password : state().username));
    w = m_fx->createWindow();

    // Refused before anything goes out: the record would carry a line of its own.
    controlsOf(w).connectAction()->trigger();
    const QString refusal = u"Error: The "_s + field
        + u" holds a line break or a NUL character, so it was not sent. Correct it in File, Setup."_s;
    QCOMPARE(logTexts(controlsOf(w).chatLog()), QStringList{refusal});
    QCOMPARE(lineBody(controlsOf(w).chatLog(), 0).value(0).color, ChatColor::Red);
    QVERIFY(waitForQuiet());
    QCOMPARE(m_gateway->connectionCount(), 0);
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);

    // Corrected in Setup, it logs in.
    saveInSetup(u"carol"_s, m_gateway->serverAddress());
    logsInWith(u"carol"_s);
}

void tst_FaultsSettings::keyringUnavailable_data()
{
    QTest::addColumn<QString>("mode");
    // Nothing listens at the session bus address.
    QTest::newRow("absent") << u"absent"_s;
    // A session of its own whose keyring is locked after a password was stored.
    QTest::newRow("locked") << u"locked"_s;
}

void tst_FaultsSettings::keyringUnavailable()
{
    REQUIRE_SESSION_BUS_KEYRING();
    QFETCH(QString, mode);
    const bool locked = mode == u"locked";
    if (locked
        && (QStandardPaths::findExecutable(u"dbus-run-session"_s).isEmpty()
            || QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s).isEmpty()
            || QStandardPaths::findExecutable(u"dbus-send"_s).isEmpty()))
        QSKIP("needs dbus-run-session, dbus-send and gnome-keyring-daemon");

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkpath(u"runtime"_s));
    QFile::setPermissions(home.filePath(u"runtime"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray settings = "[Setup]\nUsername=bob\nPassword=old clear text\n";
    m_folder->writeSettings(settings);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "KDE_SESSION_VERSION", "GNOME_KEYRING_CONTROL", "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    env.insert(QString::fromLatin1(ChildVariable), mode);
    env.insert(u"TERVON_TEST_FOLDER"_s, m_folder->path());
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"runtime"_s));
    env.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);

    QProcess child;
    child.setProcessEnvironment(env);
    const QString self = QCoreApplication::applicationFilePath();
    if (locked) {
        // The recipe that gives an unlocked login collection; the daemons end
        // with the session bus when the child is done.
        env.insert(u"KEYRING_PASSWORD"_s, u"throw-away"_s);
        child.setProcessEnvironment(env);
        child.start(
            u"dbus-run-session"_s,
            {u"--"_s, u"sh"_s, u"-c"_s,
             u"eval \"$(printf %s \"$KEYRING_PASSWORD\" | gnome-keyring-daemon --unlock --components=secrets)\"; "
             u"export GNOME_KEYRING_CONTROL; unset KEYRING_PASSWORD; "
             u"gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1; \"$0\""_s,
             self});
    } else {
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + home.filePath(u"no-bus"_s));
        child.setProcessEnvironment(env);
        child.start(self, {});
    }
    QVERIFY(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out + err));
    qInfo("%s", qPrintable(out.trimmed().replace(u'\n', u"; "_s)));

    QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    if (locked) {
        QCOMPARE(lines.value(0), u"stored ok"_s);
        QCOMPARE(lines.value(1), u"locked ok"_s);
        lines = lines.mid(2);
    }
    QVERIFY2(lines.size() == 4, qPrintable(out + err));
    // Start-up does not wait long and falls back on the file's old key...
    const QStringList startup = lines.at(0).split(u' ');
    QCOMPARE(startup.value(0), u"startup"_s);
    QVERIFY2(startup.value(1).toInt() < (locked ? PasswordLoadTimeoutMs + 1000 : 1000), qPrintable(lines.at(0)));
    QCOMPARE(startup.mid(2).join(u' '), u"old clear text"_s);
    // ...which the login then uses.
    QCOMPARE(lines.at(1), u"login old clear text"_s);
    // Saving says why it failed, in red, and keeps the old key in place.
    QVERIFY2(lines.at(2).contains(u" Error: The password could not be stored ("_s), qPrintable(lines.at(2)));
    QVERIFY(lines.at(2).section(u' ', 1, 1).toInt() < PasswordSaveTimeoutMs + 1000);
    QCOMPARE(lines.at(3), u"file old clear text"_s);
    QVERIFY(!m_folder->settingsContent().contains("new"));
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(ChildVariable)) {
        QApplication app(argc, argv);
        return runChild(qEnvironmentVariable(ChildVariable));
    }
    QApplication app(argc, argv);
    tst_FaultsSettings test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults_settings.moc"
