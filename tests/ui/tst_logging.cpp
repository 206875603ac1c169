// The chat log kept on disk by a session in the window, the settings that
// steer it, File > Open Log Folder, and the window's line limit.

#include "support/FakeGateway.h"
#include "support/TelnetClient.h"
#include "support/TestHelpers.h"
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "core/ProgramSettings.h"
#include "core/SessionState.h"
#include "ui/ChatLog.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;
using namespace TestHelpers;

namespace {

// Runs a chat session against a fake gateway and checks what reaches the disk, the folder opener
// and the window's log. One group of rows feeds settings text straight to the reader, with no
// window. The other tests build a window fixture, point its state at a log folder inside the
// fixture's own folder, drive the session, and compare the file with the lines the window shows.
// The fixture lives in a member, so cleanup() takes it down even when a check has returned early.
constexpr int Wait = 20000;
const QString Password = u"Secret pw"_s;

// A file that can't be opened reads as empty, so a caller that compares contents needs another
// check to tell a missing log from an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every "[DD.MM.YY HH:MM:SS] " at a line's start as "[ts] ".
QByteArray withoutStamps(const QByteArray &bytes)
{
    // The stamp with its brackets and the space after it is 1 + 8 + 1 + 8 + 1 + 1 = 20 characters,
    // hence the 20 below.
    QByteArray out;
    for (const QByteArray &line : bytes.split('\n')) {
        // The newline that ends the file makes split() return an empty last piece, which would
        // otherwise become an extra line.
        if (line.isEmpty())
            continue;
        out += line.size() >= 20 && line.startsWith('[') ? "[ts] " + line.mid(20) + '\n' : line + '\n';
    }
    return out;
}

} // namespace

class tst_Logging : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void settingsKeys_data();
    void settingsKeys();
    void sessionWritesWhatTheConsoleGets();
    void openLogFolderOpensTheAccountsFolder();
    void lineLimitLeavesOneNotice_data();
    void lineLimitLeavesOneNotice();

private:
    std::unique_ptr<WindowFixture> m_fx;
};

void tst_Logging::cleanup()
{
    // The opener is static and outlives a test, while the one installed by
    // openLogFolderOpensTheAccountsFolder() refers to a local list; it must go before another test
    // can call it.
    MainWindow::setFolderOpenerForTesting({});
    m_fx.reset();
}

void tst_Logging::settingsKeys_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<bool>("log");
    QTest::addColumn<QString>("folder"); // empty: the default one
    QTest::addColumn<qsizetype>("lines");
    QTest::newRow("no keys: the defaults") << QByteArray() << true << true << QString() << qsizetype(500000);
    QTest::newRow("all off") << QByteArray("Reconnect=0\nLog=0\nLog Lines=1000\n") << false << false << QString()
                             << qsizetype(1000);
    QTest::newRow("another folder") << QByteArray("Log Folder=/var/tmp/chat\nLog Lines=2500\n") << true << true
                                    << u"/var/tmp/chat"_s << qsizetype(2500);
    // A value below the least is not raised to 1000: 999 gives the full default of 500000.
    QTest::newRow("too few lines, or none")
        << QByteArray("Log Lines=999\n") << true << true << QString() << qsizetype(500000);
    // An empty value counts like a missing key, so "Reconnect=" leaves reconnecting on.
    QTest::newRow("not a number") << QByteArray("Log Lines=lots\nReconnect=\n") << true << true << QString()
                                  << qsizetype(500000);
}

void tst_Logging::settingsKeys()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, reconnect);
    QFETCH(bool, log);
    QFETCH(QString, folder);
    QFETCH(qsizetype, lines);
    ScratchFolder scratch;
    // The rows hold bare keys; the section header is added here for all of them.
    scratch.writeSettings("[Setup]\n" + ini);
    setProgramFolderForTesting(scratch.path());
    SessionState state;
    readLogAndReconnectSettings(state, scratch.settingsPath());
    // The override is undone before the first QCOMPARE, because a failing one returns at once and
    // would leave it set for later tests.
    setProgramFolderForTesting(QString());
    QCOMPARE(state.reconnect, reconnect);
    QCOMPARE(state.logToDisk, log);
    // Settings kept beside the program keep their logs there too.
    QCOMPARE(state.logFolder, folder.isEmpty() ? scratch.path() + u"/logs"_s : folder);
    QCOMPARE(state.logLines, lines);
}

void tst_Logging::sessionWritesWhatTheConsoleGets()
{
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Exposed, u"alice"_s, Password);
    // Both log settings are in place before the connection, so the file covers the session from
    // its first line.
    m_fx->state().logToDisk = true;
    m_fx->state().logFolder = m_fx->folder.path() + u"/logs"_s;
    QVERIFY(m_fx->connectGateway());
    m_fx->gateway.sendLines({"2010 NAME alice", "1007 CHANNEL \"Lobby\"", "1005 TALK bob 0010 \"hi there\""});
    QTRY_VERIFY_WITH_TIMEOUT(m_fx->session.isLoggedIn(), Wait);

    // A wrong password, then the right one, typed at the console.
    m_fx->session.console().setRetryDelays(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
    {
        TelnetClient wrong;
        QVERIFY(wrong.reachPrompt(m_fx->consolePort()));
        wrong.type("guess pw\r\n");
        QVERIFY(wrong.waitForClose(Wait));
    }
    TelnetClient client;
    QTRY_VERIFY_WITH_TIMEOUT(client.logIn(m_fx->consolePort(), Password, false, 1000), Wait);
    child<QAction>(m_fx->window(), "disconnectAction")->trigger();
    QVERIFY(client.waitForClose(Wait));
    m_fx->window()->close(); // flushes

    const QString file = m_fx->session.logFile().currentFile();
    // One file a day, named by the date, in a folder named after the account, the host and the
    // gateway's port.
    QCOMPARE(QFileInfo(file).fileName(), QDate::currentDate().toString(u"yyyy-MM-dd"_s) + u".log"_s);
    QCOMPARE(QFileInfo(file).dir().dirName(), u"alice@127.0.0.1_"_s + QString::number(m_fx->gateway.port()));
    const QByteArray written = readFile(file);
    QVERIFY(!written.contains(Password.toUtf8()));
    QVERIFY(!written.contains("guess pw"));
    QVERIFY(!written.contains('\r'));
    // The lines, in the console's plain form, from the first to the last.
    QByteArray shown;
    // The expected bytes are built from what the window shows, so a line missing from either side,
    // or out of order, fails the comparison.
    for (const QString &text : logTexts(child<ChatLog>(m_fx->window(), "chatLog")))
        shown += "[ts] " + text.toUtf8() + '\n';
    QCOMPARE(withoutStamps(written), shown);
    // Without this, an empty window and a missing file would compare as equal.
    QVERIFY(shown.contains("[ts] <bob> hi there\n"));
}

void tst_Logging::openLogFolderOpensTheAccountsFolder()
{
    m_fx = std::make_unique<WindowFixture>();
    m_fx->state().logToDisk = true;
    m_fx->state().logFolder = m_fx->folder.path() + u"/logs"_s;
    QList<QUrl> opened;
    MainWindow::setFolderOpenerForTesting([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    // Before anything is written: the folder above, made for the purpose.
    child<QAction>(m_fx->window(), "openLogFolderAction")->trigger();
    // Comparing the whole list also proves that one trigger opens one folder.
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(m_fx->state().logFolder)});
    QVERIFY(QFileInfo(m_fx->state().logFolder).isDir());

    QVERIFY(m_fx->connectGateway());
    m_fx->session.logFile().flush();
    child<QAction>(m_fx->window(), "openLogFolderAction")->trigger();
    QCOMPARE(opened.last(),
             QUrl::fromLocalFile(m_fx->session.logFile().accountFolder(m_fx->state().username, m_fx->state().server)));
}

void tst_Logging::lineLimitLeavesOneNotice_data()
{
    QTest::addColumn<bool>("logToDisk");
    QTest::addColumn<QString>("notice");
    QTest::newRow("logging on") << true << u"Older lines are in the log folder."_s;
    QTest::newRow("logging off") << false << u"Older lines were dropped."_s;
}

void tst_Logging::lineLimitLeavesOneNotice()
{
    QFETCH(bool, logToDisk);
    QFETCH(QString, notice);
    // The window is made later, by createWindow(), so that the line limit is already in the state
    // when the log is set up.
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Later);
    m_fx->state().logToDisk = logToDisk;
    m_fx->state().logFolder = m_fx->folder.path() + u"/logs"_s;
    m_fx->state().logLines = SessionState::LeastLogLines;
    QVERIFY(m_fx->createWindow());
    auto *log = child<ChatLog>(m_fx->window(), "chatLog");

    for (int i = 0; i < 1000; ++i)
        m_fx->session.addChatLine({{ChatColor::White, u"line %1"_s.arg(i)}});
    QCOMPARE(log->lineCount(), 1000);
    // The first trim drops a tenth, and says so once.
    m_fx->session.addChatLine({{ChatColor::White, u"line 1000"_s}});
    QCOMPARE(log->lineCount(), 902);
    QCOMPARE(logTexts(log).last(), notice);
    QCOMPARE(logTexts(log).first(), u"line 100"_s);

    for (int i = 1001; i < 2500; ++i) {
        m_fx->session.addChatLine({{ChatColor::White, u"line %1"_s.arg(i)}});
        QVERIFY(log->lineCount() <= 1000);
    }
    const QStringList texts = logTexts(log);
    // Later trims add no notice of their own.
    QVERIFY(texts.count(notice) <= 1);
    QCOMPARE(texts.last(), u"line 2499"_s);
    // What stays is the newest, in order, with nothing missing in between.
    QStringList kept = texts;
    // The notice sits between chat lines and would break the run of numbers.
    kept.removeAll(notice);
    // "line " is five characters, so mid(5) leaves the number.
    const int firstNumber = kept.first().mid(5).toInt();
    for (qsizetype i = 0; i < kept.size(); ++i)
        QCOMPARE(kept.at(i), u"line %1"_s.arg(firstNumber + i));
    if (logToDisk) {
        m_fx->session.logFile().flush();
        QCOMPARE(readFile(m_fx->session.logFile().currentFile()).count('\n'), 2500);
    }
}

QTEST_MAIN(tst_Logging)
#include "tst_logging.moc"
