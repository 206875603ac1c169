// The telnet console inside the real main window, against a fake gateway:
// relay, pacing, echo through the mirror, and the drops the gateway causes.

#include "support/TelnetClient.h"
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "ui/ChatLog.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QComboBox>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace TestHelpers;

namespace {

// Each test follows a line of text between three ends: a telnet client, the window's chat log and
// the fake gateway, and compares what arrived at each. A fresh, connected fixture is built for
// every test and torn down after it, so log indexes, gateway lines and session settings don't
// carry over. The client has to log in with the password the fixture was given before its lines
// are relayed. The tests wait for the last text they expect before comparing whole transcripts, so
// an extra or misplaced line shows up as a difference.
const QString Password = u"Secret"_s;

} // namespace

class tst_ConsoleWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void relayIsPacedAndEchoedThroughTheMirror();
    void relayWhileTheGatewayIsDown();
    void lineLimit_data();
    void lineLimit();
    void gatewayEndDropsTheClient_data();
    void gatewayEndDropsTheClient();

private:
    quint16 telnetPort() const { return m_fx->consolePort(); }
    FakeGateway &gateway() { return m_fx->gateway; }
    SessionState &state() { return m_fx->state(); }

    std::unique_ptr<WindowFixture> m_fx;
    // Taken from m_fx and not owned here; cleanup clears it before the fixture goes, and init sets
    // it again.
    MainWindow *w = nullptr;
};

void tst_ConsoleWindow::init()
{
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Exposed, u"me"_s, Password);
    w = m_fx->window();
    // If this fails, Qt Test skips the test function, so the tests may take a connected gateway
    // for granted.
    QVERIFY(m_fx->connectGateway());
    // Echoes carry this name, so the tests look for <Me>, not the lower-case name given to the
    // fixture.
    state().uniqueName = u"Me"_s;
}

void tst_ConsoleWindow::cleanup()
{
    w = nullptr;
    m_fx.reset();
}

void tst_ConsoleWindow::relayIsPacedAndEchoedThroughTheMirror()
{
    TelnetClient client;
    QVERIFY(client.logIn(telnetPort(), Password, true));

    // Read before typing, on the same clock that stamps lastArrivalMs, so the difference covers
    // the whole way out and back.
    const qint64 sentMs = client.clock().elapsed();
    client.type("hello\r\n");
    QVERIFY(client.waitFor("<Me> hello\r\n"));
    const qint64 echoMs = client.lastArrivalMs - sentMs;
    qInfo("echo reached the telnet client %lld ms after its line was sent", echoMs);
    // Only a lower bound: a slow machine lengthens the delay and cannot fail the check.
    QVERIFY2(echoMs >= 80, qPrintable(QString::number(echoMs)));

    // A command is sent but not echoed; the line after it is.
    client.type("/who x\r\nafter\r\n");
    // The echo and the gateway's copy travel over separate connections, so one having arrived says
    // nothing of the other; both are waited for.
    QVERIFY(client.waitFor("<Me> after\r\n"));
    QVERIFY(gateway().waitForChatLines(3));
    QCOMPARE(gateway().chatLines(), (QList<QByteArray>{"hello", "/who x", "after"}));
    // The exact comparison is also what shows that the command left no echo between the two lines.
    QCOMPARE(withoutTimestamps(client.received), QByteArray("[ts] <Me> hello\r\n[ts] <Me> after\r\n"));

    const qsizetype last = controlsOf(w).chatLog()->lineCount() - 1;
    QCOMPARE(lineBody(controlsOf(w).chatLog(), last),
             (ChatLine{{ChatColor::Cyan, u"<Me> "_s}, {ChatColor::White, u"after"_s}}));
    // Relayed lines stay out of the input line's history.
    QCOMPARE(controlsOf(w).inputLine()->itemText(0), QString());
}

void tst_ConsoleWindow::lineLimit_data()
{
    // The rows sit on both sides of each limit: 200 and 201 bytes against 200, then 10 and 11
    // bytes against 10.
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("sent");
    QTest::newRow("at the default limit") << 200 << QByteArray(200, 'a') << true;
    QTest::newRow("one byte over") << 200 << QByteArray(201, 'a') << false;
    QTest::newRow("at a lower limit") << 10 << QByteArray("ten bytes!") << true;
    QTest::newRow("a lower limit") << 10 << QByteArray("eleven byte") << false;
}

void tst_ConsoleWindow::lineLimit()
{
    QFETCH(int, limit);
    QFETCH(QByteArray, line);
    QFETCH(bool, sent);
    state().lineLimit = limit;
    state().flood.units = 0; // the send queue's pacing has tests of its own
    TelnetClient client;
    QVERIFY(client.logIn(telnetPort(), Password, true));
    // Counted after the login, so this is the index of the first log line the typed text causes.
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    // The short second line fits either limit and marks the end: once its echo is back, the line
    // before it has been dealt with.
    client.type(line + "\r\nnext\r\n");
    QVERIFY(client.waitFor("<Me> next\r\n"));
    QVERIFY(gateway().waitForChatLines(sent ? 2 : 1));
    const QList<QByteArray> lines = gateway().chatLines();
    QCOMPARE(lines.last(), QByteArray("next"));
    // A refused line that was sent after all would reach the gateway ahead of "next" and make this
    // 2.
    QCOMPARE(lines.size(), sent ? 2 : 1);
    if (sent)
        return;
    // Not sent and not echoed as said: the log and the client are told why.
    const QString refused =
        u"Error: The line is too long to send (%1 bytes; the most is %2)."_s.arg(line.size()).arg(limit);
    QCOMPARE(lineText(controlsOf(w).chatLog(), first), refused);
    QCOMPARE(lineText(controlsOf(w).chatLog(), first + 1), u"<Me> next"_s);
    QVERIFY(client.received.contains(refused.toLatin1() + "\r\n"));
}

void tst_ConsoleWindow::relayWhileTheGatewayIsDown()
{
    // A client still at the prompt survives the gateway's close...
    TelnetClient client;
    QVERIFY(client.reachPrompt(telnetPort()));
    gateway().closeClient();
    // The close reaches the session through the event loop, so the state is polled before the
    // console is looked at.
    QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
    QVERIFY(w->session().console().isClientConnected());

    // ...and may log in; its line cannot be sent and it is told so.
    QVERIFY(client.logIn(telnetPort(), Password, true));
    const QString refusal = u"Error: Not connected to Battle.net; the line was not sent."_s;
    client.type("hello\r\n");
    // Waits for any complete line, so a wrong message fails in the comparison below, where its
    // text is shown, and not as a timeout.
    QVERIFY(client.waitFor("\r\n"));
    QCOMPARE(withoutTimestamps(client.received), "[ts] " + refusal.toLatin1() + "\r\n");
    QCOMPARE(m_fx->lastLine(), (ChatLine{{ChatColor::Red, refusal}}));
    // The refusal costs the client its line, not its login.
    QVERIFY(w->session().isTelnetLoggedIn());
}

void tst_ConsoleWindow::gatewayEndDropsTheClient_data()
{
    QTest::addColumn<bool>("byGateway");
    QTest::newRow("Disconnect command") << false;
    QTest::newRow("gateway closes") << true;
}

void tst_ConsoleWindow::gatewayEndDropsTheClient()
{
    QFETCH(bool, byGateway);

    TelnetClient client;
    QVERIFY(client.logIn(telnetPort(), Password, true));
    // Checked first because the next line dereferences it.
    QVERIFY(w->session().console().client());
    const AsyncSocket &console = *w->session().console().client();
    // Both texts are built while the client is still connected. The log names the far end of the
    // socket, the client is told the near end.
    const QString peer = console.remoteHost() + u" ("_s + console.remoteAddress() + u")."_s;
    const QString here = console.localHostName() + u" ("_s + console.localAddress() + u")."_s;
    const qsizetype lines = controlsOf(w).chatLog()->lineCount();

    if (byGateway)
        gateway().closeClient();
    else
        controlsOf(w).disconnectAction()->trigger();

    QVERIFY(client.waitForClose());
    // When the gateway closes, the client gets no text, just the end of its connection; the
    // command sends it a farewell line first.
    QCOMPARE(withoutTimestamps(client.received),
             byGateway ? QByteArray() : "[ts] Disconnected from " + here.toLatin1() + "\r\n");
    QVERIFY(!w->session().isTelnetLoggedIn());
    QCOMPARE(w->session().consoleSocket().state(), AsyncSocket::State::Closed);
    // Either way the log gains exactly these two lines, the client's drop before the gateway's.
    QCOMPARE(
        logTexts(controlsOf(w).chatLog()).mid(lines),
        (QStringList{u"Disconnected from "_s + peer, u"Disconnected from Battle.net ("_s + state().server + u")."_s}));
}

QTEST_MAIN(tst_ConsoleWindow)
#include "tst_console_window.moc"
