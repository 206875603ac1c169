/*
 * Checks how single values are read from, written to and removed from an INI file, which folder
 * that file lives in, and how start-up loads its values into a session. Before each test init()
 * makes a fresh temporary folder and sets it as the program folder, so path() and
 * settingsFilePath() name the same file there unless a test sets another folder. The file tests
 * put exact bytes on disk, call a free function and compare the raw bytes afterwards, so line
 * endings and line order count. The start-up tests at the end go through the same file, and the
 * last one also builds the real windows.
 */
#include "app/Startup.h"
#include "core/ProgramSettings.h"
#include "core/SessionState.h"
#include "core/Settings.h"
#include "session/ChatSession.h"
#include "support/ui/WindowHelpers.h"
#include "ui/AboutDialog.h"
#include "ui/MainWindow.h"
#include "ui/SetupDialog.h"

#include "support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using TestHelpers::controlsOf;

// Qt Test runs the slots in the order they are declared, with init() and cleanup() around each
// test, and around each row of a test that has a _data() partner. Some slots share their name with
// the free function they test. Inside the class the plain name finds the slot, so those calls need
// the leading ::.
class SettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addBackslash_data();
    void addBackslash();
    void settingsPathHasOneSeparator();

    void readIniValue_data();
    void readIniValue();
    void readMissingFileCreatesNothing();
    void onTop_data();
    void onTop();
    void floodRule_data();
    void floodRule();

    void unusableFile_data();
    void unusableFile();
    void garbageBytesSurviveAWrite();

    void writeCreatesFile();
    void writeKeepsEveryOtherLine();
    void writeReadsBack_data();
    void writeReadsBack();
    void writeRefusesWhatCannotBeStored_data();
    void writeRefusesWhatCannotBeStored();
    void writeWithoutFolderFails();
    void writeInReadOnlyFolderLeavesFile();

    void removeIniValue();
    void removeWithoutKeyChangesNothing();

    void chooseProgramFolder_data();
    void chooseProgramFolder();
    void perUserFolderIsTheUsersOwn();

    void startupWithoutSettingsFile();
    void startupReadsSettingsFile();
    void mainLoadsTheFormsAfterTheSettings_data();
    void mainLoadsTheFormsAfterTheSettings();

private:
    QString path(const QString &name = u"tervon.ini"_s) const { return m_dir->filePath(name); }
    void writeFile(const QByteArray &content, const QString &name = u"tervon.ini"_s) const;
    QByteArray readFile(const QString &name = u"tervon.ini"_s) const;

    // Destroying the QTemporaryDir deletes the folder with its content. init() makes the new
    // folder before the old one goes, so a test's folder outlives its cleanup().
    std::unique_ptr<QTemporaryDir> m_dir;
    // Start-up's session; made by the test that runs start-up, gone after its windows.
    std::unique_ptr<ChatSession> m_session;
    // The main window start-up made; its dialogs are its children.
    QPointer<MainWindow> m_window;
};

// Runs once, before the first init(), so there is no temporary folder here yet. The service name
// set at the end holds for the whole run and covers the start-up tests as well.
void SettingsTest::initTestCase()
{
    // A session's state as it is before start-up runs.
    const SessionState fresh;
    QVERIFY(fresh.uniqueName.isEmpty() && fresh.username.isEmpty() && fresh.password.isEmpty());
    QVERIFY(fresh.server.isEmpty() && fresh.channel.isEmpty());
    QVERIFY(!fresh.alwaysOnTop);
    const ChatSession session;
    QVERIFY(!session.isTelnetLoggedIn());
    // Start-up reads the credential store; keep away from a real entry.
    setPasswordStoreServiceForTesting(u"Tervon test (settings)"_s);
}

// A failed check here makes Qt Test skip the test itself, so no test runs on a folder that could
// not be made.
void SettingsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    setProgramFolderForTesting(m_dir->path());
}

// The window goes first because it was started on the session and must not outlive it. Both steps
// do nothing for tests that never ran start-up: the QPointer is null then, as it also is once a
// test has deleted the window itself.
void SettingsTest::cleanup()
{
    delete m_window.data();
    m_session.reset();
}

// Opened without QIODevice::Text, so CR LF and stray bytes reach the disk unchanged on any
// platform. The file is closed when f goes out of scope, so the caller can read it at once. A
// failed check marks the test as failed but returns from this helper only; the caller runs on.
void SettingsTest::writeFile(const QByteArray &content, const QString &name) const
{
    QFile f(path(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
}

// A missing file, one that cannot be opened and an empty one all give an empty array. A test that
// has to tell them apart also asks QFileInfo::exists().
QByteArray SettingsTest::readFile(const QString &name) const
{
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void SettingsTest::addBackslash_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << u"/opt/tervon"_s << u"/opt/tervon/"_s;
    QTest::newRow("already ends with it") << u"/opt/tervon/"_s << u"/opt/tervon/"_s;
    QTest::newRow("root") << u"/"_s << u"/"_s;
    QTest::newRow("empty") << QString() << u"/"_s;
}

// The copy taken before the call shows that the function returns a new string and leaves its
// argument as it was.
void SettingsTest::addBackslash()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const QString before = path;
    QCOMPARE(withTrailingSlash(path), expected);
    QCOMPARE(path, before);
}

// The root already ends with the separator, so joining must not give "//tervon.ini", while
// "/opt/tervon" must gain one. Nothing is written to either folder, and the next init() sets the
// program folder again.
void SettingsTest::settingsPathHasOneSeparator()
{
    setProgramFolderForTesting(u"/"_s);
    QCOMPARE(settingsFilePath(), u"/tervon.ini"_s);
    setProgramFolderForTesting(u"/opt/tervon"_s);
    QCOMPARE(settingsFilePath(), u"/opt/tervon/tervon.ini"_s);
}

// An absent key and an empty value both expect QString(). A null and an empty QString compare
// equal, so these rows do not tell which of the two comes back.
void SettingsTest::readIniValue_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QByteArray plain = "[Setup]\nUsername=bob\nServer=useast.battle.net\nEmpty=\n";
    QTest::newRow("value") << plain << u"Username"_s << u"bob"_s;
    QTest::newRow("second key") << plain << u"Server"_s << u"useast.battle.net"_s;
    QTest::newRow("missing key") << plain << u"Password"_s << QString();
    QTest::newRow("empty value") << plain << u"Empty"_s << QString();
    QTest::newRow("missing section") << QByteArray("[Other]\nUsername=bob\n") << u"Username"_s << QString();
    QTest::newRow("key before any section") << QByteArray("Username=bob\n[Setup]\n") << u"Username"_s << QString();
    QTest::newRow("key of a later section")
        << QByteArray("[Setup]\n[Other]\nUsername=bob\n") << u"Username"_s << QString();
    QTest::newRow("lower-case names") << QByteArray("[setup]\nusername=bob\n") << u"Username"_s << u"bob"_s;
    QTest::newRow("mixed-case names") << QByteArray("[SETUP]\nUserName=bob\n") << u"Username"_s << u"bob"_s;
    QTest::newRow("blanks around names and value")
        << QByteArray("  [ Setup ]  \n\tUsername  =  bob smith \t\n") << u"Username"_s << u"bob smith"_s;
    QTest::newRow("CR LF lines") << QByteArray("[Setup]\r\nUsername=bob\r\nServer=x\r\n") << u"Username"_s << u"bob"_s;
    QTest::newRow("no final line break") << QByteArray("[Setup]\nUsername=bob") << u"Username"_s << u"bob"_s;
    // Within a section the first match wins. The next row shows that the search does not end with
    // the first [Setup]: the key is absent there and is found under the second one.
    QTest::newRow("first of two") << QByteArray("[Setup]\nUsername=first\nUsername=second\n") << u"Username"_s
                                  << u"first"_s;
    QTest::newRow("section given twice") << QByteArray("[Setup]\nA=1\n[Other]\n[Setup]\nUsername=bob\n")
                                         << u"Username"_s << u"bob"_s;
    QTest::newRow("equals sign in value") << QByteArray("[Setup]\nPassword=a=b\n") << u"Password"_s << u"a=b"_s;
    QTest::newRow("quotes kept") << QByteArray("[Setup]\nUsername=\"bob\"\n") << u"Username"_s << u"\"bob\""_s;
    QTest::newRow("comment is not a key") << QByteArray("[Setup]\n;Username=bob\n") << u"Username"_s << QString();
    QTest::newRow("line without equals sign") << QByteArray("[Setup]\nUsername\n") << u"Username"_s << QString();
    // Without its closing bracket the line opens no section, so the key after it belongs to none
    // and is not found.
    QTest::newRow("section line without bracket") << QByteArray("[Setup\nUsername=bob\n") << u"Username"_s << QString();
    QTest::newRow("UTF-8") << QByteArray("[Setup]\nUsername=J\xc3\xbcrgen\n") << u"Username"_s << u"J\u00fcrgen"_s;
    // The byte FC can never occur in valid UTF-8, so the file has to be read as Latin-1 for the
    // name to come out right.
    QTest::newRow("Latin-1 from an old file")
        << QByteArray("[Setup]\nUsername=J\xfcrgen\n") << u"Username"_s << u"J\u00fcrgen"_s;
    // A value is cut to 254 characters when read. In the row with the pair, 253 letters and the
    // two halves of U+1F600 make 255 units before the tail, so a cut after 254 would fall between
    // the halves; the whole pair is dropped and 253 letters remain.
    QTest::newRow("300 characters: first 254") << "[Setup]\nUsername=" + QByteArray(300, 'a') + "\n"
                                               << u"Username"_s << QString(254, u'a');
    QTest::newRow("254 characters: whole") << "[Setup]\nUsername=" + QByteArray(254, 'a') + "\n"
                                           << u"Username"_s << QString(254, u'a');
    // U+1F600 is a surrogate pair; the cut must not keep half of it.
    QTest::newRow("cut never splits a pair") << "[Setup]\nUsername=" + QByteArray(253, 'a') + "\xf0\x9f\x98\x80tail\n"
                                             << u"Username"_s << QString(253, u'a');
    QTest::newRow("no section at all") << QByteArray("Username=bob\nServer=x\n") << u"Username"_s << QString();
    QTest::newRow("empty file") << QByteArray() << u"Username"_s << QString();
}

void SettingsTest::readIniValue()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    writeFile(content);
    QCOMPARE(::readIniValue(u"Setup"_s, key, path()), expected);
    // The rows vary the case of the names in the file; this call varies the case of the names
    // asked for. The last check shows that reading leaves the bytes alone.
    QCOMPARE(::readIniValue(u"setup"_s, key.toLower(), path()), expected);
    QCOMPARE(readFile(), content);
}

void SettingsTest::readMissingFileCreatesNothing()
{
    QCOMPARE(::readIniValue(u"Setup"_s, u"Username"_s, path()), QString());
    QVERIFY(!QFileInfo::exists(path()));
}

// The value is judged by the number it starts with: anything but zero is on, and text after the
// number is ignored, so "5abc" is on and "abc5" is off. "0.5" is on, which it would not be if the
// number were first cut to an integer.
void SettingsTest::onTop_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("on");

    QTest::newRow("-1") << u"-1"_s << true;
    QTest::newRow("1") << u"1"_s << true;
    QTest::newRow(" 5") << u" 5"_s << true;
    QTest::newRow("+2") << u"+2"_s << true;
    QTest::newRow("number then text") << u"5abc"_s << true;
    QTest::newRow("fraction") << u"0.5"_s << true;
    QTest::newRow("0") << u"0"_s << false;
    QTest::newRow("-0") << u"-0"_s << false;
    QTest::newRow("000") << u"000"_s << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("yes") << u"yes"_s << false;
    QTest::newRow("text then number") << u"abc5"_s << false;
    QTest::newRow("sign alone") << u"-"_s << false;
}

void SettingsTest::onTop()
{
    QFETCH(QString, value);
    QFETCH(bool, on);

    QCOMPARE(iniValueIsOn(value), on);
    // The same answer must come through the file, where blanks around a value are dropped: " 5" is
    // read back as "5" and is still on. A missing key reads as empty and so counts as off.
    writeFile("[Setup]\nOn Top=" + value.toUtf8() + "\n");
    QCOMPARE(iniValueIsOn(::readIniValue(u"Setup"_s, u"On Top"_s, path())), on);
    QVERIFY(!iniValueIsOn(::readIniValue(u"Setup"_s, u"Missing"_s, path())));
}

void SettingsTest::floodRule_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QList<int>>("rule"); // window, unit size, units
    QTest::newRow("no keys: the defaults") << QByteArray() << QList<int>{5, 40, 4};
    QTest::newRow("all three") << QByteArray("Flood Window=10\nFlood Unit Size=64\nFlood Units=8\n")
                               << QList<int>{10, 64, 8};
    QTest::newRow("0 units: no pacing") << QByteArray("Flood Units=0\n") << QList<int>{5, 40, 0};
    QTest::newRow("blanks around") << QByteArray("Flood Window = 7 \n") << QList<int>{7, 40, 4};
    // Unlike the "On Top" value, a number has to fill the whole value: "4O" ends in a letter and
    // is refused rather than read as 4. Keys are judged one by one, as the row above shows, where
    // the window is taken and the other two keep their defaults.
    QTest::newRow("not numbers keep the defaults")
        << QByteArray("Flood Window=five\nFlood Unit Size=4O\nFlood Units=-1\n") << QList<int>{5, 40, 4};
    // Zero is out of range for the unit size, though it is a valid number of units, where it turns
    // pacing off.
    QTest::newRow("out of range keeps the default")
        << QByteArray("Flood Window=99999\nFlood Unit Size=0\nFlood Units=1001\n") << QList<int>{5, 40, 4};
}

void SettingsTest::floodRule()
{
    QFETCH(QByteArray, lines);
    QFETCH(QList<int>, rule);
    writeFile("[Setup]\n" + lines);
    const FloodRule read = readFloodRule(path());
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into more macro arguments.
    QCOMPARE((QList<int>{read.windowSeconds, read.unitBytes, read.units}), rule);
    QCOMPARE(read.isOff(), rule.at(2) == 0);
}

void SettingsTest::unusableFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory") << u"directory"_s;
    QTest::newRow("named pipe") << u"fifo"_s;
    QTest::newRow("10 MB line") << u"huge"_s;
    QTest::newRow("unreadable") << u"unreadable"_s;
}

void SettingsTest::unusableFile()
{
    QFETCH(QString, kind);

    QByteArray content;
    if (kind == u"directory") {
        QVERIFY(QDir(m_dir->path()).mkdir(u"tervon.ini"_s));
    } else if (kind == u"fifo") {
        // Opening a pipe for reading would block until a writer comes.
        if (!TestHelpers::makeNamedPipe(path()))
            QSKIP("This system has no named pipes in its file system");
    } else if (kind == u"huge") {
        // The Username line before the huge one is well formed, yet the read below must come back
        // empty: the file is refused as a whole, not used up to the point where it gets too long.
        content = "[Setup]\nUsername=bob\nServer=" + QByteArray(10 * 1024 * 1024, 'x') + "\n";
        writeFile(content);
    } else {
        if (!TestHelpers::permissionsBindThisProcess())
            QSKIP("Permissions do not stop this process from reading (root, or Windows' read-only attribute)");
        content = "[Setup]\nUsername=bob\n";
        writeFile(content);
        QVERIFY(QFile::setPermissions(path(), {}));
    }

    QCOMPARE(::readIniValue(u"Setup"_s, u"Username"_s, path()), QString());
    // False here means that the file could not be processed. A file that is missing or just lacks
    // the key counts as success, as removeWithoutKeyChangesNothing() shows.
    QVERIFY(!::removeIniValue(u"Setup"_s, u"Username"_s, path()));
    // Never replaced: what cannot be read whole cannot be kept whole.
    QVERIFY(!writeIniValue(u"Setup"_s, u"Username"_s, u"alice"_s, path()));
    if (kind == u"directory")
        QVERIFY(QFileInfo(path()).isDir());
    if (kind == u"fifo")
        QVERIFY(!QFileInfo(path()).isFile());
    if (kind == u"huge")
        QCOMPARE(QFileInfo(path()).size(), content.size());
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated. The new section
// has to go after the garbage, with those bytes unchanged in front of it, and must still be found
// there on reading.
void SettingsTest::garbageBytesSurviveAWrite()
{
    QByteArray garbage;
    QRandomGenerator random(42);
    for (int i = 0; i < 4096; ++i)
        garbage += char(random.bounded(256));
    // The length is given because the constructor would otherwise stop at the first NUL and add
    // nothing.
    garbage += QByteArray("\0\0\xff\xfe", 4);
    writeFile(garbage);

    QCOMPARE(::readIniValue(u"Setup"_s, u"Username"_s, path()), QString());
    QVERIFY(writeIniValue(u"Setup"_s, u"Username"_s, u"bob"_s, path()));
    const QByteArray after = readFile();
    QVERIFY(after.startsWith(garbage));
    QCOMPARE(::readIniValue(u"Setup"_s, u"Username"_s, path()), u"bob"_s);
}

void SettingsTest::writeCreatesFile()
{
    QVERIFY(writeIniValue(u"Setup"_s, u"Username"_s, u"bob"_s, path()));
    QCOMPARE(readFile(), QByteArray("[Setup]\nUsername=bob\n"));
    // A new key goes at the end of its section, while the write after it changes an existing key
    // in place. That is why Username still comes before On Top in the result.
    QVERIFY(writeIniValue(u"Setup"_s, u"On Top"_s, u"-1"_s, path()));
    QVERIFY(writeIniValue(u"Setup"_s, u"Username"_s, u"alice"_s, path()));
    QCOMPARE(readFile(), QByteArray("[Setup]\nUsername=alice\nOn Top=-1\n"));
    // Nothing but the file itself is left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{u"tervon.ini"_s});
}

// The four writes cover a replaced key, a key added to a middle section, one added to the last
// section, and a new section. The replaced line takes the caller's spelling, but the header stays
// "[setup]". Server goes before the blank line that closes its section. "X=1" has no line break at
// its end and must get one before "Y=2" follows. Added lines end in CR LF like the rest of the
// file.
void SettingsTest::writeKeepsEveryOtherLine()
{
    writeFile("; written by hand\r\n"
              "[Other]\r\n"
              "Username=keep\r\n"
              "\r\n"
              "[setup]\r\n"
              "username = old\r\n"
              "Odd line\r\n"
              "\r\n"
              "[Last]\r\n"
              "X=1");

    QVERIFY(writeIniValue(u"Setup"_s, u"Username"_s, u"new"_s, path()));
    QVERIFY(writeIniValue(u"Setup"_s, u"Server"_s, u"uswest.battle.net"_s, path()));
    QVERIFY(writeIniValue(u"Last"_s, u"Y"_s, u"2"_s, path()));
    QVERIFY(writeIniValue(u"New"_s, u"Z"_s, u"3"_s, path()));

    QCOMPARE(readFile(),
             QByteArray("; written by hand\r\n"
                        "[Other]\r\n"
                        "Username=keep\r\n"
                        "\r\n"
                        "[setup]\r\n"
                        "Username=new\r\n"
                        "Odd line\r\n"
                        "Server=uswest.battle.net\r\n"
                        "\r\n"
                        "[Last]\r\n"
                        "X=1\r\n"
                        "Y=2\r\n"
                        "[New]\r\n"
                        "Z=3\r\n"));
}

void SettingsTest::writeReadsBack_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << u"useast.battle.net"_s << u"useast.battle.net"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("non-ASCII") << u"J\u00fcrgen \u65e5\u672c"_s << u"J\u00fcrgen \u65e5\u672c"_s;
    QTest::newRow("equals and brackets") << u"[a]=b;c"_s << u"[a]=b;c"_s;
    QTest::newRow("blanks around are not kept") << u"  bob  "_s << u"bob"_s;
    QTest::newRow("300 characters") << QString(300, u'z') << QString(254, u'z');
}

void SettingsTest::writeReadsBack()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);

    QVERIFY(writeIniValue(u"Setup"_s, u"Server"_s, value, path()));
    QCOMPARE(::readIniValue(u"Setup"_s, u"Server"_s, path()), expected);
    // Writing again replaces rather than adds.
    QVERIFY(writeIniValue(u"Setup"_s, u"Server"_s, value, path()));
    // Counts the key's text in the whole file, so a new row's value must not contain "Server="
    // itself.
    QCOMPARE(readFile().count("Server="), 1);
}

void SettingsTest::writeRefusesWhatCannotBeStored_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // Each would otherwise smuggle a section or key of its own into the file.
    QTest::newRow("LF in value") << u"Setup"_s << u"Username"_s << u"bob\n[Setup]\nOn Top=-1"_s;
    QTest::newRow("CR in value") << u"Setup"_s << u"Username"_s << u"bob\rOn Top=-1"_s;
    // The _s literal carries its length, so the NUL and the "x" after it are part of the value and
    // do reach the function.
    QTest::newRow("NUL in value") << u"Setup"_s << u"Username"_s << u"bob\0x"_s;
    QTest::newRow("equals in key") << u"Setup"_s << u"On Top=-1\nX"_s << u"v"_s;
    QTest::newRow("key as a section") << u"Setup"_s << u"[Other]"_s << u"v"_s;
    QTest::newRow("key as a comment") << u"Setup"_s << u";x"_s << u"v"_s;
    QTest::newRow("bracket in section") << u"Se]tup"_s << u"Username"_s << u"v"_s;
    QTest::newRow("empty key") << u"Setup"_s << QString() << u"v"_s;
    QTest::newRow("empty section") << QString() << u"Username"_s << u"v"_s;
}

void SettingsTest::writeRefusesWhatCannotBeStored()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);

    const QByteArray before = "[Setup]\nUsername=bob\n";
    writeFile(before);
    QVERIFY(!writeIniValue(section, key, value, path()));
    QCOMPARE(readFile(), before);
}

void SettingsTest::writeWithoutFolderFails()
{
    // The folder cannot be made: its place is taken by a file.
    writeFile("x", u"blocker"_s);
    QVERIFY(!writeIniValue(u"Setup"_s, u"Username"_s, u"bob"_s, path(u"blocker/tervon.ini"_s)));
    QCOMPARE(readFile(u"blocker"_s), QByteArray("x"));
}

void SettingsTest::writeInReadOnlyFolderLeavesFile()
{
    if (!TestHelpers::permissionsBindThisProcess())
        QSKIP("Permissions do not stop this process from writing (root, or Windows' read-only attribute)");
    const QByteArray before = "[Setup]\nUsername=bob\n";
    writeFile(before);
    // The file keeps its own permissions; the folder alone becomes read-only, and that has to be
    // enough to make the write fail.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    const bool written = writeIniValue(u"Setup"_s, u"Username"_s, u"alice"_s, path());
    // Write permission comes back before the result is checked. A failed QVERIFY leaves the
    // function at once, and the temporary folder could then not be emptied.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(!written);
    QCOMPARE(readFile(), before);
}

// Reading stops at the first match, but removing takes the key out of both sections named Setup,
// whatever their case. Otherwise the second password would come to light once the first was gone.
// The same key under [Other] and the comment line stay.
void SettingsTest::removeIniValue()
{
    writeFile("[Other]\nPassword=other\n[Setup]\nUsername=bob\nPassword=secret\n; note\n"
              "[setup]\npassword=again\nServer=x\n");
    QVERIFY(::removeIniValue(u"Setup"_s, u"Password"_s, path()));
    QCOMPARE(readFile(),
             QByteArray("[Other]\nPassword=other\n[Setup]\nUsername=bob\n; note\n"
                        "[setup]\nServer=x\n"));
    QCOMPARE(::readIniValue(u"Setup"_s, u"Password"_s, path()), QString());
}

void SettingsTest::removeWithoutKeyChangesNothing()
{
    QVERIFY(::removeIniValue(u"Setup"_s, u"Password"_s, path()));
    QVERIFY(!QFileInfo::exists(path()));

    // CR LF and no final line break: a rewrite that tidied the line endings would show in the
    // comparison.
    const QByteArray before = "[Setup]\r\nUsername=bob";
    writeFile(before);
    const QDateTime modified = QFileInfo(path()).lastModified();
    QVERIFY(::removeIniValue(u"Setup"_s, u"Password"_s, path()));
    QCOMPARE(readFile(), before);
    QCOMPARE(QFileInfo(path()).lastModified(), modified);
}

// The executable's folder is chosen if it can be written to or already holds a tervon.ini, even a
// read-only one; otherwise the per-user folder is chosen.
void SettingsTest::chooseProgramFolder_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("expectExecutableFolder");

    QTest::newRow("writable folder") << u"writable"_s << true;
    QTest::newRow("folder gone") << u"missing"_s << false;
    QTest::newRow("read-only folder") << u"read-only"_s << false;
    QTest::newRow("read-only folder with tervon.ini") << u"read-only with file"_s << true;
}

void SettingsTest::chooseProgramFolder()
{
    QFETCH(QString, layout);
    QFETCH(bool, expectExecutableFolder);

    const QString exe = path(u"bin"_s);
    const QString config = path(u"config"_s);
    if (layout != u"missing")
        QVERIFY(QDir().mkpath(exe));
    if (layout == u"read-only with file")
        writeFile("[Setup]\n", u"bin/tervon.ini"_s);
    if (layout.startsWith(u"read-only")) {
        QVERIFY(QFile::setPermissions(exe, QFile::ReadOwner | QFile::ExeOwner));
        // Only the row that counts on the folder being read-only is skipped. With a settings file
        // in it, the folder is expected either way.
        if (!expectExecutableFolder && QFileInfo(exe).isWritable())
            QSKIP("Permissions do not stop this process from writing (root, or Windows' read-only attribute)");
    }
    const QString chosen = ::chooseProgramFolder(exe, config);
    // Restored before the comparison, which may leave the function, so that the temporary folder
    // can be removed. The result is not checked because in the "missing" row there is no such
    // folder.
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(chosen, expectExecutableFolder ? exe : config);
}

void SettingsTest::perUserFolderIsTheUsersOwn()
{
    const QString name = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(u"Tervon"_s);
    const QString folder = QDir::cleanPath(perUserSettingsFolder());
    // The application name is shared by the whole process, so it is put back before the first
    // check that could end the test early.
    QCoreApplication::setApplicationName(name);
#ifdef Q_OS_WIN
    // The roaming profile, not Qt's config location (%LOCALAPPDATA%).
    const QString profile = qEnvironmentVariable("APPDATA");
    QVERIFY(!profile.isEmpty());
    const QString expected = QDir::fromNativeSeparators(profile) + u"/Tervon"_s;
#else
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + u"/.config"_s;
    const QString expected = config + u"/Tervon"_s;
#endif
    QCOMPARE(folder, QDir::cleanPath(expected));
}

void SettingsTest::startupWithoutSettingsFile()
{
    // The fields start with stale values to show that start-up clears them when there is no file,
    // rather than leaving alone what it did not find.
    SessionState state;
    state.username = u"stale"_s;
    state.password = u"stale"_s;
    state.server = u"stale"_s;
    state.alwaysOnTop = true;

    readStartupSettings(state);

    QCOMPARE(state.username, QString());
    QCOMPARE(state.password, QString());
    QCOMPARE(state.server, QString());
    QVERIFY(!state.alwaysOnTop);
    QVERIFY(!QFileInfo::exists(settingsFilePath()));
}

void SettingsTest::startupReadsSettingsFile()
{
    // As an older version wrote it, password in clear text; the store holds none.
    const QByteArray content = "[setup]\r\nusername=bob\r\npassword=hunter2\r\nserver=uswest.battle.net\r\n"
                               "On Top=-1\r\nflood units=2\r\n";
    writeFile(content);

    // alwaysOnTop starts as false and the file's -1 would count as on, so the check further down
    // can tell whether this function applied it.
    SessionState state;
    readStartupSettings(state);

    QCOMPARE(state.flood.units, 2);
    QCOMPARE(state.username, u"bob"_s);
    QCOMPARE(state.password, u"hunter2"_s);
    QCOMPARE(state.server, u"uswest.battle.net"_s);
    // "On Top" is the main window's to apply.
    QVERIFY(!state.alwaysOnTop);
    // Start-up writes nothing, and leaves the old password where it is.
    QCOMPARE(readFile(), content);
}

// Empty content stands for no file at all: the test then writes none, and expects none to exist
// after start-up.
void SettingsTest::mainLoadsTheFormsAfterTheSettings_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("onTop");

    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("settings, on top") << QByteArray("[Setup]\nUsername=bob\nPassword=pw\nServer=x\nOn Top=-1\n")
                                      << true;
}

void SettingsTest::mainLoadsTheFormsAfterTheSettings()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, onTop);
    if (!content.isEmpty())
        writeFile(content);
    m_session = std::make_unique<ChatSession>();
    // A reference into the session, not a copy, so the comparisons below see what start-up has put
    // there.
    const SessionState &state = m_session->state();
    // Whatever the state held: start-up resets it before MainWindow loads.
    m_session->state().alwaysOnTop = true;

    m_window = startUp(*m_session);

    QVERIFY(m_window && m_window->setupDialog() && m_window->aboutDialog());
    // SetupDialog's load already saw the values from the file.
    QCOMPARE(controlsOf(m_window->setupDialog()).accountField()->text(), state.username);
    QCOMPARE(controlsOf(m_window->setupDialog()).passwordField()->text(), state.password);
    QCOMPARE(state.username, content.isEmpty() ? QString() : u"bob"_s);
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->setupDialog()->isVisible());
    QVERIFY(!m_window->aboutDialog()->isVisible());
    QCOMPARE(state.alwaysOnTop, onTop);
    QVERIFY(!m_session->isTelnetLoggedIn());
    // Start-up writes nothing new: at most "On Top" again, as it was.
    QCOMPARE(QFileInfo::exists(path()), !content.isEmpty());
    QCOMPARE(readFile(), content);

    // The guarded pointers turn null when their dialogs are destroyed, so the check after the
    // delete shows that both dialogs went with the window. cleanup() then finds m_window null and
    // has just the session left to destroy.
    const QPointer<SetupDialog> setup = m_window->setupDialog();
    const QPointer<AboutDialog> about = m_window->aboutDialog();
    delete m_window.data();
    QVERIFY(!m_window && !setup && !about);
}

// Supplies main() with the application object that the widgets need. The moc output is included
// below because the Q_OBJECT class is defined in a .cpp file, and it has to come after that class.
QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
