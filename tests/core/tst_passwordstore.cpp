/*
 * Checks how a password is saved, loaded and read at startup, with a working keyring and with one
 * that cannot be reached. The unreachable cases start this same binary with a changed environment;
 * main() then calls runChild(), and the parent parses the three lines it prints. The order of
 * those lines and of their words is a contract between runChild() and unreachableStore(), so
 * change both together. init() gives every test function and data row a fresh settings folder,
 * while one keyring entry serves the whole run.
 */
#include "core/PasswordStore.h"
#include "core/ProgramSettings.h"
#include "core/SessionState.h"
#include "core/Settings.h"
#include "support/Keyring.h"
#include "support/TestHelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qt6keychain/keychain.h>

#include <cstdio>

using namespace Qt::StringLiterals;

// The real-store cases need an unlocked Secret Service, which the test script
// provides (a private D-Bus session with gnome-keyring-daemon). The no-store
// cases run this binary again as a child process with a bus of its own
// choosing, since a process keeps its first D-Bus connection.

namespace {

// Its presence alone selects the child role in main(); the value is not looked at.
const char ChildVariable[] = "TERVON_PASSWORD_STORE_CHILD";
const QString TestService = u"Tervon test (store)"_s;

// Puts a comment and other keys around Password, so a test can see that removing it leaves its
// neighbors as they were.
QByteArray settingsWithOldPassword()
{
    return "; kept\n[Setup]\nUsername=bob\nPassword=old clear text\nServer=useast.battle.net\n";
}

// Opened without the Text flag, so line ends are compared byte for byte. A file that cannot be
// opened reads as empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces what the file held. The file is closed on return, so the code under test sees the full
// content.
bool writeAll(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// Child: load, save and storePassword against whatever bus it was given, and
// report on stdout: "load <none|found> <ms>", "save <ok|fail> <ms> <reason>",
// "file <Password key left in the settings file>".
int runChild()
{
    // Both overrides come before the first store or settings call, so the child works with its own
    // service name and the folder the parent prepared.
    setPasswordStoreServiceForTesting(u"Tervon test (child)"_s);
    setProgramFolderForTesting(qEnvironmentVariable("TERVON_TEST_FOLDER"));

    QElapsedTimer timer;
    timer.start();
    const std::optional<QString> loaded = loadStoredPassword();
    std::printf("load %s %lld\n", loaded ? "found" : "none", timer.elapsed());

    // Keeps the time spent in the load out of the save's figure.
    timer.restart();
    // Uses storePassword() rather than saveStoredPassword() because it also deals with the
    // clear-text key, which the "file" line reports.
    const PasswordSaveResult saved = storePassword(u"new"_s);
    // The reason comes last because it may contain spaces; the parent joins everything from the
    // fourth word on.
    std::printf("save %s %lld %s\n", saved.ok ? "ok" : "fail", timer.elapsed(), qUtf8Printable(saved.error));
    std::printf("file %s\n", qUtf8Printable(readIniValue(u"Setup"_s, u"Password"_s, settingsFilePath())));
    std::fflush(stdout);
    return 0;
}

} // namespace

class PasswordStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void roundTrip_data();
    void roundTrip();
    void overwrite();
    void nothingStored();
    void storePasswordRemovesClearText();
    void startupPrefersTheStore();

    void unreachableStore_data();
    void unreachableStore();

private:
    // Lives from initTestCase() to cleanupTestCase(). What one test stores may still be there for
    // the next, so tests that need an empty store erase it first.
    std::unique_ptr<KeyringEntry> m_keyring;
    // Replaced in init(), which also deletes the previous folder and its settings file.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void PasswordStoreTest::initTestCase()
{
    m_keyring = std::make_unique<KeyringEntry>(TestService);
}

void PasswordStoreTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    setProgramFolderForTesting(m_dir->path());
}

void PasswordStoreTest::cleanupTestCase()
{
    m_keyring.reset();
}

void PasswordStoreTest::roundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << u"hunter2"_s;
    // Blanks at both ends, quotes, "=" and ";" would suffer if the value were trimmed or parsed
    // like an INI line.
    QTest::newRow("blanks, quotes and equals") << u" a \"b\" = c; "_s;
    // The last character takes two UTF-16 units and four UTF-8 bytes.
    QTest::newRow("non-ASCII") << u"p\u00e4ss \u65e5\u672c \U0001F600"_s;
    // 1000 ASCII letters are 1000 bytes in UTF-8, which puts this row past the 512-byte mark
    // checked in roundTrip().
    QTest::newRow("long") << QString(1000, u'x');
}

void PasswordStoreTest::roundTrip()
{
    REQUIRE_KEYRING(*m_keyring);
    QFETCH(QString, password);
    // QtKeychain keeps a password of 512 bytes or more in the credential's
    // attributes as well, and wine's Credential Manager does not store those.
    SKIP_UNDER_WINE_IF(password.toUtf8().size() >= 512,
                       "Wine's Credential Manager drops the attributes that hold the rest of a long password");

    QElapsedTimer timer;
    timer.start();
    const PasswordSaveResult saved = saveStoredPassword(password);
    // restart() returns the time so far and begins again from zero, so the load is timed by
    // itself.
    const qint64 saveMs = timer.restart();
    QVERIFY2(saved.ok, qPrintable(saved.error));
    QVERIFY(saved.error.isEmpty());
    const std::optional<QString> loaded = loadStoredPassword();
    const qint64 loadMs = timer.elapsed();
    // Comparing optionals keeps "nothing stored" apart from a stored empty string.
    QCOMPARE(loaded, std::optional<QString>(password));
    qInfo("working store: save %lld ms, load %lld ms", saveMs, loadMs);
}

void PasswordStoreTest::overwrite()
{
    REQUIRE_KEYRING(*m_keyring);
    QVERIFY(saveStoredPassword(u"first"_s).ok);
    QVERIFY(saveStoredPassword(u"second"_s).ok);
    QCOMPARE(loadStoredPassword(), std::optional<QString>(u"second"_s));
}

void PasswordStoreTest::nothingStored()
{
    REQUIRE_KEYRING(*m_keyring);
    QVERIFY(m_keyring->erase());
    QCOMPARE(loadStoredPassword(), std::nullopt);
}

void PasswordStoreTest::storePasswordRemovesClearText()
{
    REQUIRE_KEYRING(*m_keyring);
    const QString path = settingsFilePath();
    QVERIFY(writeAll(path, settingsWithOldPassword()));

    const PasswordSaveResult result = storePassword(u"new"_s);
    QVERIFY2(result.ok, qPrintable(result.error));
    // Only the Password line goes; the comment, the other keys and their order stay byte for byte.
    QCOMPARE(readAll(path), QByteArray("; kept\n[Setup]\nUsername=bob\nServer=useast.battle.net\n"));
    QCOMPARE(loadStoredPassword(), std::optional<QString>(u"new"_s));
}

// Stored password first, then the clear-text key once the store is empty. The same SessionState
// serves both reads, so the second must replace "from store" and not just fill an empty field.
void PasswordStoreTest::startupPrefersTheStore()
{
    REQUIRE_KEYRING(*m_keyring);
    QVERIFY(writeAll(settingsFilePath(), "[Setup]\nPassword=from file\n"));

    QVERIFY(saveStoredPassword(u"from store"_s).ok);
    SessionState state;
    readStartupSettings(state);
    QCOMPARE(state.password, u"from store"_s);

    QVERIFY(m_keyring->erase());
    readStartupSettings(state);
    QCOMPARE(state.password, u"from file"_s);
    // Reading at startup leaves the clear-text key where it was; in these tests it is
    // storePassword() that removes it.
    QCOMPARE(readAll(settingsFilePath()), QByteArray("[Setup]\nPassword=from file\n"));
}

void PasswordStoreTest::unreachableStore_data()
{
    QTest::addColumn<bool>("silentBus");
    // Upper bound for the load time the child reports.
    QTest::addColumn<int>("loadLimitMs");
    QTest::addColumn<bool>("saveTimesOut");

    // Nothing listens at the bus address: the store fails at once.
    QTest::newRow("no bus") << false << 1000 << false;
    // A bus that accepts the connection and never answers: only the bound
    // wait ends the call.
    QTest::newRow("silent bus") << true << PasswordLoadTimeoutMs + 1500 << true;
}

// Runs the child against a bus address that is either absent or silent. In both rows load must
// find nothing within its limit, and save must fail with a reason and leave the file's password
// alone.
void PasswordStoreTest::unreachableStore()
{
    REQUIRE_SESSION_BUS_KEYRING();
    QFETCH(bool, silentBus);
    QFETCH(int, loadLimitMs);
    QFETCH(bool, saveTimesOut);

    const QString busPath = m_dir->filePath(u"bus"_s);
    QLocalServer server;
    QList<QLocalSocket *> kept;
    if (silentBus) {
        QVERIFY(server.listen(busPath));
        // Accepts connections while finished.wait() runs the event loop, but neither reads nor
        // replies. The sockets are children of the server, so the list does not have to delete
        // them.
        connect(&server, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket *s = server.nextPendingConnection())
                kept.append(s);
        });
    }
    QVERIFY(writeAll(m_dir->filePath(u"tervon.ini"_s), settingsWithOldPassword()));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These describe the desktop session the test was started from; without them the child's
    // choice of store does not depend on it.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "KDE_SESSION_VERSION", "GNOME_KEYRING_CONTROL"})
        env.remove(QString::fromLatin1(name));
    // In the "no bus" row nothing has created this path, so connecting fails at once.
    env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + busPath);
    env.insert(QString::fromLatin1(ChildVariable), u"1"_s);
    env.insert(u"TERVON_TEST_FOLDER"_s, m_dir->path());

    QProcess child;
    child.setProcessEnvironment(env);
    // Set up before start(), so the finish cannot be missed.
    QSignalSpy finished(&child, &QProcess::finished);
    child.start(QCoreApplication::applicationFilePath(), {});
    // Load and save may each use their full timeout one after the other; 10 seconds more cover
    // starting and ending the process.
    QVERIFY(finished.wait(PasswordLoadTimeoutMs + PasswordSaveTimeoutMs + 10000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(err));

    // Each line ends in a newline, so three lines split into four parts, the last one empty.
    const QStringList lines = out.split(u'\n');
    QVERIFY2(lines.size() >= 3, qPrintable(out + err));
    const QStringList load = lines.at(0).split(u' ');
    const QStringList save = lines.at(1).split(u' ');
    QCOMPARE(load.value(0), u"load"_s);
    QCOMPARE(load.value(1), u"none"_s);
    QVERIFY2(load.value(2).toInt() < loadLimitMs, qPrintable(lines.at(0)));
    QCOMPARE(save.value(0), u"save"_s);
    QCOMPARE(save.value(1), u"fail"_s);
    const QString reason = save.mid(3).join(u' ');
    QVERIFY2(!reason.isEmpty(), qPrintable(lines.at(1)));
    // Tells the two failures apart by their text: only the silent bus may be reported as not
    // answering.
    QCOMPARE(reason.contains(u"did not answer"_s), saveTimesOut);
    // A failed save leaves the clear-text fallback in place.
    QCOMPARE(lines.at(2), u"file old clear text"_s);
    qInfo("%s: %s; %s", QTest::currentDataTag(), qPrintable(lines.at(0)), qPrintable(lines.at(1)));
}

int main(int argc, char *argv[])
{
    // Tested before the test object exists, so a child reports and exits and cannot start children
    // of its own.
    if (qEnvironmentVariableIsSet(ChildVariable)) {
        QCoreApplication app(argc, argv);
        return runChild();
    }
    QCoreApplication app(argc, argv);
    PasswordStoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_passwordstore.moc"
