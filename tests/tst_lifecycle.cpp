// The gateway connection's lifecycle on the real main window against an
// in-process fake gateway, with and without a logged-in telnet client.

#include "support/FakeGateway.h"
#include "support/TestHelpers.h"

#include "app/basMain.h"
#include "console/TelnetConsole.h"
#include "ui/ChatLog.h"
#include "ui/Forms.h"
#include "ui/frmMain.h"

#include <QAction>
#include <QApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace TestHelpers;

namespace {

// A ChatLine is a list of coloured runs, and this builds one with a single run. Comparing with it
// therefore also fails when the window splits the same text into several runs.
ChatLine yellow(const QString &text)
{
    return {{ChatColor::Yellow, text}};
}

ChatLine red(const QString &text)
{
    return {{ChatColor::Red, text}};
}

// A telnet client that keeps everything it receives.
struct TelnetClient
{
    QTcpSocket socket;
    QByteArray received;
    QString peerName;   // how the console names this client
    QString peerIP;
    QString localName;  // how the console names this machine to it
    QString localIP;

    // Bytes are added as they arrive, so `received` covers only the time after this call. The
    // lambda keeps `this`; the struct has a socket as a member and so cannot be copied or moved
    // away from under it.
    void collect()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
    }
    // Runs the event loop while it waits, so the console's end of the connection can do its work
    // and last bytes can still reach `received`. Gives false when qWaitFor's default time runs
    // out.
    bool waitClosed()
    {
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }
};

} // namespace

// init() builds a scratch folder, a gateway and a main window before a test, and cleanup() takes
// them down after it. Window, gateway and telnet client share this process, so a test has to let
// the event loop run (QTRY_..., qWait, the waitFor helpers) before it can see the result of
// network traffic. A plain QCOMPARE right after a call checks that the effect is immediate.
class TestLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectSendsTheLoginRecordAndStartsTheConsole();
    void autoConnectSettingConnectsAtStart_data();
    void autoConnectSettingConnectsAtStart();
    void connectWhileConnectedOrInTransitionDoesNothing();
    void connectWithoutAUsableServer_data();
    void connectWithoutAUsableServer();
    void errorsWhileConnecting_data();
    void errorsWhileConnecting();
    void gatewayCloses_data();
    void gatewayCloses();
    void disconnectCommand_data();
    void disconnectCommand();
    void disconnectWhenClosedWritesNoGatewayLine();
    void disconnectLeavesAClientAtThePasswordPrompt();
    void connectedEventCutsALoggedInClient();
    void consolePortTakenKeepsTheGatewayConnection();
    void reconnectStartsAFreshStream();
    void relayWhileNotConnectedIsRefused();
    void unloadClosesGatewayAndLoggedInClientSilently();
    void unloadWhileTheErrorBoxIsOpen();

private:
    // Both helpers use QVERIFY, which by default returns from the helper alone; the calling test
    // then goes on to its own checks.
    void connectGateway();
    void logIn(TelnetClient &client);
    ChatLine lastLine() const;
    // `first` is a LineCount() taken before the action under test. With 2 lines before and 3
    // after, linesSince(2) gives the one line at index 2; it gives an empty list when nothing was
    // written.
    QList<ChatLine> linesSince(qsizetype first) const;
    // Reads strServer at the time of the call, so a test has to build its expected line before it
    // points strServer elsewhere.
    QString gatewayLine(const char *verb) const;

    std::unique_ptr<ScratchFolder> m_folder;
    std::unique_ptr<FakeGateway> m_gateway;
    // Does not own the window: deletion goes through frmMainForm, and a test that replaces the
    // window must set this again.
    frmMain *w = nullptr;
};

void TestLifecycle::initTestCase()
{
    // Some tests close the main window and then keep waiting on sockets. With Qt's default,
    // closing the last window would ask the application to quit during those waits.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestLifecycle::init()
{
    // The reset comes before the three settings below, so it cannot undo them, and the window is
    // made last so that it starts with them in place.
    ResetGlobals();
    m_folder = std::make_unique<ScratchFolder>();
    m_gateway = std::make_unique<FakeGateway>();
    strServer = m_gateway->serverAddress();
    strUsername = QStringLiteral("alice");
    // The space shows that a password travels whole, both in the gateway's login record and at the
    // console's prompt.
    strPassword = QStringLiteral("s3cret pass");
    w = CreateMainWindow();
}

void TestLifecycle::cleanup()
{
    // The window goes first, while the gateway its socket talks to and the folder it was started
    // with still exist.
    delete frmMainForm.data();
    w = nullptr;
    m_gateway.reset();
    m_folder.reset();
}

void TestLifecycle::connectGateway()
{
    // Waits for the three stages of a connection: the record has reached the gateway, the window's
    // socket is connected, and the console is listening. Tests can then read the console's port
    // and count chat lines from a settled state.
    w->mnuConnect_Click();
    QVERIFY(m_gateway->waitForLoginRecord());
    QTRY_COMPARE(w->wskBNet.State(), int(Winsock::sckConnected));
    QTRY_COMPARE(w->wskTelnet.State(), int(Winsock::sckListening));
}

void TestLifecycle::logIn(TelnetClient &client)
{
    // Needs a listening console, since the port is asked of the console's own socket.
    QVERIFY(LogInTelnet(client.socket, w->wskTelnet.LocalPort(), strPassword));
    QVERIFY(blnTelnetLoggedIn);
    // These are read while the client is connected, because the tests compare them with lines
    // written as the connection ends.
    client.peerName = w->wskTelnet.RemoteHost();
    client.peerIP = w->wskTelnet.RemoteHostIP();
    client.localName = w->wskTelnet.LocalHostName();
    client.localIP = w->wskTelnet.LocalIP();
    // Collecting starts last, so that `received` is left for what the console sends after the
    // login.
    client.collect();
}

ChatLine TestLifecycle::lastLine() const
{
    // Lines count from 0, so with one line this reads index 0. There must be at least one line.
    return LineBody(w->rtfChat, w->rtfChat->LineCount() - 1);
}

QList<ChatLine> TestLifecycle::linesSince(qsizetype first) const
{
    QList<ChatLine> lines;
    for (qsizetype i = first; i < w->rtfChat->LineCount(); ++i)
        lines.append(LineBody(w->rtfChat, i));
    return lines;
}

QString TestLifecycle::gatewayLine(const char *verb) const
{
    return QLatin1String(verb) + QStringLiteral(" Battle.net (") + strServer + QStringLiteral(").");
}

void TestLifecycle::connectSendsTheLoginRecordAndStartsTheConsole()
{
    QCOMPARE(w->wskTelnet.State(), int(Winsock::sckClosed));
    w->mnuConnect_Click();
    QCOMPARE(w->rtfChat->LineCount(), 0);   // starting an attempt writes nothing
    QVERIFY(m_gateway->waitForLoginRecord());
    // Gives surplus bytes time to arrive; without the pause the exact comparison could pass before
    // they were seen.
    QTest::qWait(20);
    // The literal is split after \x04 because a hex escape takes in as many hex digits as follow,
    // and the "a" of "alice" is one.
    QCOMPARE(m_gateway->received(), QByteArray("\x03\x04" "alice\r\ns3cret pass\r\n"));

    QCOMPARE(linesSince(0), (QList<ChatLine>{yellow(gatewayLine("Connected to"))}));
    // The console was closed before the attempt and listens now: it is started by the connection,
    // not by the window.
    QCOMPARE(w->wskTelnet.State(), int(Winsock::sckListening));
    QVERIFY(w->wskTelnet.LocalPort() != 0);

    QTcpSocket client;
    QByteArray greeting;
    connect(&client, &QTcpSocket::readyRead, this, [&] { greeting += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, w->wskTelnet.LocalPort());
    QTRY_VERIFY(greeting.endsWith("Passowrd: "));
}

void TestLifecycle::autoConnectSettingConnectsAtStart_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("connects");
    QTest::newRow("on") << QByteArray("-1") << true;
    QTest::newRow("off") << QByteArray("0") << false;
    // A null value stands for a settings file without the key, which is not the same as a key set
    // to 0.
    QTest::newRow("missing") << QByteArray() << false;
}

void TestLifecycle::autoConnectSettingConnectsAtStart()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, connects);
    // The window made by init() was built before this settings file existed, so the setting can
    // only show in a new one.
    delete frmMainForm.data();
    m_folder->writeSettings(value.isNull() ? QByteArray("[Setup]\r\n")
                                           : "[Setup]\r\nAuto Connect=" + value + "\r\n");
    w = CreateMainWindow();
    if (connects) {
        QVERIFY(m_gateway->waitForLoginRecord());
        QTRY_COMPARE(w->wskBNet.State(), int(Winsock::sckConnected));
    } else {
        // The closed state is also what a window has before it dials, so an unwanted attempt needs
        // time to begin before the check means anything.
        QTest::qWait(100);
        QCOMPARE(w->wskBNet.State(), int(Winsock::sckClosed));
    }
}

void TestLifecycle::connectWhileConnectedOrInTransitionDoesNothing()
{
    w->mnuConnect_Click();
    // No event loop has run since the click, so the socket is caught between closed and connected,
    // which is the state the next two calls need.
    const int state = w->wskBNet.State();
    QVERIFY(state != Winsock::sckClosed && state != Winsock::sckConnected);
    w->mnuConnect_Click();
    // The same command through the menu action, so both ways in are tried during the attempt.
    w->mnuConnect->trigger();
    QCOMPARE(w->rtfChat->LineCount(), 0);
    QVERIFY(m_gateway->waitForLoginRecord());
    QTRY_COMPARE(w->wskBNet.State(), int(Winsock::sckConnected));

    w->mnuConnect_Click();
    // A second connection or a repeated login record would need this time to reach the gateway.
    QTest::qWait(50);
    QCOMPARE(m_gateway->connectionCount(), 1);
    // The one line is the connected line; neither the calls during the attempt nor the one after
    // it added another.
    QCOMPARE(w->rtfChat->LineCount(), 1);
    QCOMPARE(m_gateway->received(), m_gateway->loginRecord());
}

void TestLifecycle::connectWithoutAUsableServer_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << QStringLiteral("   ");
    QTest::newRow("bad port") << QStringLiteral("127.0.0.1:port");
    // Ports end at 65535, so 70000 is a number but not a port, unlike the row above, which is no
    // number at all.
    QTest::newRow("port out of range") << QStringLiteral("127.0.0.1:70000");
    QTest::newRow("unclosed bracket") << QStringLiteral("[::1");
}

void TestLifecycle::connectWithoutAUsableServer()
{
    QFETCH(QString, server);
    strServer = server;
    w->mnuConnect_Click();
    // Checked without waiting: such a server is turned down inside the click, before the socket
    // leaves the closed state. The failure shows as a red line, and no message box answerer is set
    // up here, unlike in errorsWhileConnecting.
    QCOMPARE(w->wskBNet.State(), int(Winsock::sckClosed));
    QCOMPARE(w->rtfChat->LineCount(), 1);
    const ChatLine line = lastLine();
    QCOMPARE(line.size(), 1);
    QCOMPARE(line.at(0).color, ChatColor::Red);
    QVERIFY(line.at(0).text.startsWith(QStringLiteral("Error: ")));
    // Setting a server afterwards works.
    strServer = m_gateway->serverAddress();
    // Goes through the whole connection, which shows that the refused attempt left nothing behind
    // that blocks the next.
    connectGateway();
}

void TestLifecycle::errorsWhileConnecting_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("number");
    QTcpServer probe;
    // Listening on port 0 lets the system pick a free port. Once the probe is closed nothing
    // listens there, so a connection to it is refused.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 refused = probe.serverPort();
    probe.close();
    QTest::newRow("refused") << QStringLiteral("127.0.0.1:%1").arg(refused) << 10061;
    // The top-level name "invalid" is reserved and never resolves, so the lookup fails on any
    // network.
    QTest::newRow("unresolvable") << QStringLiteral("no-such-gateway.invalid") << 11001;
}

void TestLifecycle::errorsWhileConnecting()
{
    QFETCH(QString, server);
    QFETCH(int, number);
    strServer = server;
    // Must exist before the click, because the box runs its own event loop and somebody has to
    // answer it from within.
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    w->mnuConnect_Click();
    // The long limit is for the unresolvable row, where the resolver may take its time before
    // giving up.
    QVERIFY(answerer.waitForBox(20000));
    QTRY_COMPARE(w->wskBNet.State(), int(Winsock::sckClosed));

    const MessageBoxRecord box = answerer.last();
    QCOMPARE(box.title, QStringLiteral("Tervon WinSock Error"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // For the refused row the prefix is "Error: 10061\nDescription: ". The rest of the text
    // depends on the system, so it is cut out of the box and compared with the chat line instead
    // of being spelled out.
    const QString prefix = QStringLiteral("Error: %1\nDescription: ").arg(number);
    QVERIFY2(box.text.startsWith(prefix), qPrintable(box.text));
    const QString description = box.text.mid(prefix.size());
    QVERIFY(!description.isEmpty());

    // The red line after the box, then the gateway line although no
    // connection was ever up; the console never started.
    QCOMPARE(linesSince(0), (QList<ChatLine>{red(QStringLiteral("Error: ") + description),
                                             yellow(gatewayLine("Disconnected from"))}));
    QCOMPARE(w->wskTelnet.State(), int(Winsock::sckClosed));

    // The next Connect starts afresh.
    strServer = m_gateway->serverAddress();
    connectGateway();
}

void TestLifecycle::gatewayCloses_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<bool>("reset");
    QTest::newRow("orderly close") << false << false;
    QTest::newRow("orderly close, telnet logged in") << true << false;
    // The reset row ends the connection abruptly and expects the same chat lines as the orderly
    // close, with no error among them.
    QTest::newRow("reset, telnet logged in") << true << true;
}

void TestLifecycle::gatewayCloses()
{
    QFETCH(bool, telnet);
    QFETCH(bool, reset);
    connectGateway();
    m_gateway->sendLines({"1007 CHANNEL \"Lobby\"", "1001 USER bob 0010 [STAR]"});
    // Waiting for bob means the channel line sent before him has been handled too, so no late line
    // can slip in after the counts below.
    QTRY_COMPARE(w->lvwNickList->Count(), 1);
    TelnetClient client;
    if (telnet)
        logIn(client);
    // Taken after the login, so that lines written while the client came in are not counted as
    // part of the close.
    const qsizetype first = w->rtfChat->LineCount();
    const qsizetype mirrored = client.received.size();

    if (reset)
        m_gateway->resetClient();
    else
        m_gateway->closeClient();
    QTRY_COMPARE(w->wskBNet.State(), int(Winsock::sckClosed));

    QList<ChatLine> expected;
    if (telnet)
        expected.append(yellow(QStringLiteral("Disconnected from ") + client.peerName + QStringLiteral(" (")
                               + client.peerIP + QStringLiteral(").")));
    // The order matters: the console's client is dropped first and the gateway line follows. A
    // list comparison also fails on any extra line.
    expected.append(yellow(gatewayLine("Disconnected from")));
    QCOMPARE(linesSince(first), expected);

    if (telnet) {
        // No farewell, nothing at all: the client is simply cut.
        QVERIFY(client.waitClosed());
        QCOMPARE(client.received.size(), mirrored);
        QVERIFY(!blnTelnetLoggedIn);
    }
    // The console takes no client until the next connection (when one was
    // logged in); the last channel stays on show.
    QCOMPARE(w->wskTelnet.State(), int(telnet ? Winsock::sckClosed : Winsock::sckListening));
    QCOMPARE(w->lvwNickList->Count(), 1);
    QCOMPARE(w->windowTitle(), QStringLiteral("Tervon - Lobby"));
    QCOMPARE(strChannel, QStringLiteral("Lobby"));
}

void TestLifecycle::disconnectCommand_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::newRow("alone") << false;
    QTest::newRow("telnet logged in") << true;
}

void TestLifecycle::disconnectCommand()
{
    QFETCH(bool, telnet);
    connectGateway();
    TelnetClient client;
    if (telnet)
        logIn(client);
    const qsizetype first = w->rtfChat->LineCount();

    w->mnuDisconnect->trigger();
    // No waiting here: Disconnect closes the socket before the command returns, and the chat lines
    // are already written too.
    QCOMPARE(w->wskBNet.State(), int(Winsock::sckClosed));
    QList<ChatLine> expected;
    if (telnet)
        expected.append(yellow(QStringLiteral("Disconnected from ") + client.peerName + QStringLiteral(" (")
                               + client.peerIP + QStringLiteral(").")));
    expected.append(yellow(gatewayLine("Disconnected from")));
    QCOMPARE(linesSince(first), expected);

    QVERIFY(m_gateway->waitForDisconnect());
    // Still only the login record, so leaving sends the gateway nothing.
    QCOMPARE(m_gateway->received(), m_gateway->loginRecord());
    if (telnet) {
        // The last thing the client gets is the farewell; the chat-log lines are not mirrored.
        QVERIFY(client.waitClosed());
        const QByteArray farewell = QByteArrayLiteral("] Disconnected from ") + client.localName.toLatin1()
                                    + " (" + client.localIP.toLatin1() + ").\r\n";
        QVERIFY2(client.received.endsWith(farewell), client.received.constData());
        QVERIFY(client.received.startsWith('['));
        // Together the three checks pin down all that came after the login: it opens with a
        // bracket, ends with the farewell and holds a single line end, so there is no room for a
        // mirrored chat line.
        QCOMPARE(client.received.count("\r\n"), 1);
        QCOMPARE(w->wskTelnet.State(), int(Winsock::sckClosed));
    } else {
        // With nobody logged in the console is left alone and goes on listening.
        QCOMPARE(w->wskTelnet.State(), int(Winsock::sckListening));
    }
}

void TestLifecycle::disconnectWhenClosedWritesNoGatewayLine()
{
    // There is no connection to report on, so the command must leave both the chat log and the
    // socket as they were.
    w->mnuDisconnect_Click();
    QCOMPARE(w->rtfChat->LineCount(), 0);
    QCOMPARE(w->wskBNet.State(), int(Winsock::sckClosed));
}

void TestLifecycle::disconnectLeavesAClientAtThePasswordPrompt()
{
    connectGateway();
    QTcpSocket client;
    QByteArray seen;
    connect(&client, &QTcpSocket::readyRead, this, [&] { seen += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, w->wskTelnet.LocalPort());
    // The prompt shows that the console has taken the client, yet no password was given, so the
    // client is not logged in.
    QTRY_VERIFY(seen.endsWith("Passowrd: "));
    const qsizetype first = w->rtfChat->LineCount();

    w->mnuDisconnect_Click();
    QCOMPARE(linesSince(first), (QList<ChatLine>{yellow(gatewayLine("Disconnected from"))}));
    // Leaves time for a cut to reach the client; its state right after the command would say
    // nothing.
    QTest::qWait(50);
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    // The console has one socket for both jobs: it turns from listening to connected when it takes
    // a client, so "connected" means this client still holds it.
    QCOMPARE(w->wskTelnet.State(), int(Winsock::sckConnected));
    QVERIFY(seen.endsWith("Passowrd: "));
}

void TestLifecycle::connectedEventCutsALoggedInClient()
{
    connectGateway();
    // The gateway socket goes without its handlers, so the console keeps a
    // logged-in client into the next connected event.
    w->wskBNet.Close();
    TelnetClient client;
    logIn(client);
    const qsizetype mirrored = client.received.size();

    // The connected event writes its line, which is mirrored to the client, then cuts the client
    // and puts the console back to listening.
    w->mnuConnect_Click();
    QVERIFY(client.waitClosed());
    QTRY_COMPARE(w->wskTelnet.State(), int(Winsock::sckListening));
    QVERIFY(!blnTelnetLoggedIn);
    // The client got the connected line, and nothing after it.
    const QByteArray after = client.received.mid(mirrored);
    QVERIFY2(after.endsWith(QStringLiteral("] %1\r\n").arg(gatewayLine("Connected to")).toLatin1()),
             after.constData());
    QCOMPARE(after.count("\r\n"), 1);
}

void TestLifecycle::consolePortTakenKeepsTheGatewayConnection()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::Any, 0));
    // Set before Connect, since the console opens its port when the gateway connection comes up.
    // The squatter holds it on all addresses, so that attempt must fail.
    TelnetConsole::Port = squatter.serverPort();

    // connectGateway() cannot be used here: it waits for a listening console, which this test
    // rules out.
    w->mnuConnect_Click();
    QVERIFY(m_gateway->waitForLoginRecord());
    QTRY_COMPARE(w->rtfChat->LineCount(), 2);
    QCOMPARE(LineBody(w->rtfChat, 0), yellow(gatewayLine("Connected to")));
    const ChatLine error = LineBody(w->rtfChat, 1);
    QCOMPARE(error.value(0).color, ChatColor::Red);
    QVERIFY(error.value(0).text.startsWith(QStringLiteral("Error: ")));
    QCOMPARE(w->wskBNet.State(), int(Winsock::sckConnected));
    QVERIFY(w->wskTelnet.State() != Winsock::sckListening);

    // The gateway connection works on.
    m_gateway->sendLines({"1018 INFO \"Welcome\""});
    QTRY_COMPARE(w->rtfChat->LineCount(), 3);
    QCOMPARE(lastLine(), yellow(QStringLiteral("Welcome")));
}

void TestLifecycle::reconnectStartsAFreshStream()
{
    connectGateway();
    // An unfinished line when the connection ends must not join the next stream.
    m_gateway->send("1018 INFO \"half a li");
    // Lets the fragment, which has no line end, reach the window before the connection goes.
    QTest::qWait(50);
    w->mnuDisconnect_Click();
    QVERIFY(m_gateway->waitForDisconnect());
    const qsizetype first = w->rtfChat->LineCount();

    connectGateway();
    // The gateway must have hold of the new connection before it can send on it.
    QVERIFY(m_gateway->waitForClient());
    m_gateway->sendLines({"1019 ERROR \"fresh\""});
    // Two new lines: connected, then the error. Had the fragment been kept, the text of 1019 would
    // have been glued to it and the red line would not appear.
    QTRY_COMPARE(w->rtfChat->LineCount(), first + 2);
    QCOMPARE(linesSince(first), (QList<ChatLine>{yellow(gatewayLine("Connected to")),
                                                 red(QStringLiteral("Error: fresh"))}));
}

void TestLifecycle::relayWhileNotConnectedIsRefused()
{
    w->RelayLine(QStringLiteral("hello"));
    const ChatLine line = lastLine();
    QCOMPARE(line.size(), 1);
    QCOMPARE(line.at(0).color, ChatColor::Red);
    QVERIFY(line.at(0).text.startsWith(QStringLiteral("Error: ")));
    // A refused line does not make the window dial on its own.
    QCOMPARE(m_gateway->connectionCount(), 0);
}

void TestLifecycle::unloadClosesGatewayAndLoggedInClientSilently()
{
    connectGateway();
    TelnetClient client;
    logIn(client);
    const qsizetype lines = w->rtfChat->LineCount();
    const qsizetype mirrored = client.received.size();

    // Closing hides the window but does not delete it, so its chat log can still be read below.
    w->close();
    QVERIFY(m_gateway->waitForDisconnect());
    QVERIFY(client.waitClosed());
    QCOMPARE(m_gateway->received(), m_gateway->loginRecord());
    // Unlike the Disconnect command, unloading sends the client no farewell.
    QCOMPARE(client.received.size(), mirrored);
    QCOMPARE(w->rtfChat->LineCount(), lines);
}

void TestLifecycle::unloadWhileTheErrorBoxIsOpen()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    strServer = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
    probe.close();

    // The box runs its own loop: close the window from inside it.
    MessageBoxAnswerer answerer(QMessageBox::NoButton);
    QTimer closer;
    bool closedWhileOpen = false;
    connect(&closer, &QTimer::timeout, this, [&] {
        // The timer keeps firing inside the box's own loop. It is stopped before close(), so a
        // further tick cannot close the window a second time.
        if (answerer.openBox() && answerer.openBox()->isVisible()) {
            closer.stop();
            closedWhileOpen = true;
            w->close();
        }
    });
    closer.start(10);
    w->mnuConnect_Click();
    QVERIFY(answerer.waitForBox());
    QTRY_VERIFY(closedWhileOpen);
    QTRY_VERIFY(!answerer.openBox());
    QCOMPARE(w->wskBNet.State(), int(Winsock::sckClosed));
    // The error handler resumes once the box is gone; the pause gives it the chance to show the
    // window again, which must not happen.
    QTest::qWait(50);
    QVERIFY(!w->isVisible());
}

QTEST_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
