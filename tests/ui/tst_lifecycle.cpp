// The gateway connection's lifecycle on the real main window against an
// in-process fake gateway, with and without a logged-in telnet client.

#include "support/SocketPair.h"
#include "support/TelnetClient.h"
#include "support/TestHelpers.h"
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "ui/ChatLog.h"
#include "ui/MainWindow.h"
#include "ui/NickList.h"

#include <QAction>
#include <QHostAddress>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace TestHelpers;

namespace {

const QString Password = QStringLiteral("s3cret pass");

ChatLine yellow(const QString &text)
{
    return {{ChatColor::Yellow, text}};
}

ChatLine red(const QString &text)
{
    return {{ChatColor::Red, text}};
}

// How the console names a logged-in client, and this machine to it.
struct Peer
{
    QString name;
    QString ip;
    QString localName;
    QString localIP;
};

} // namespace

class TestLifecycle : public QObject
{
    Q_OBJECT

private slots:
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
    void connectGateway();
    // Logs the client in and forgets what it received so far: from then on
    // it holds only what the console mirrors to it.
    void logIn(TelnetClient &client, Peer &peer);
    SessionState &state() { return m_fx->state(); }
    FakeGateway &gateway() { return m_fx->gateway; }
    QString gatewayLine(const char *verb)
    {
        return QLatin1String(verb) + QStringLiteral(" Battle.net (") + state().server + QStringLiteral(").");
    }

    std::unique_ptr<WindowFixture> m_fx;
    MainWindow *w = nullptr;
};

void TestLifecycle::init()
{
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Exposed, QStringLiteral("alice"), Password);
    w = m_fx->window();
}

void TestLifecycle::cleanup()
{
    w = nullptr;
    m_fx.reset();
}

void TestLifecycle::connectGateway()
{
    QVERIFY(m_fx->connectGateway());
    QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);
    QTRY_COMPARE(w->session().consoleSocket().state(), AsyncSocket::State::Listening);
}

void TestLifecycle::logIn(TelnetClient &client, Peer &peer)
{
    QVERIFY(client.logIn(m_fx->consolePort(), Password, true));
    QVERIFY(w->session().isTelnetLoggedIn());
    QVERIFY(w->session().console().client());
    const AsyncSocket &console = *w->session().console().client();
    peer = {console.remoteHost(), console.remoteAddress(), console.localHostName(), console.localAddress()};
}

void TestLifecycle::connectSendsTheLoginRecordAndStartsTheConsole()
{
    QCOMPARE(w->session().consoleSocket().state(), AsyncSocket::State::Closed);
    controlsOf(w).connectAction()->trigger();
    QCOMPARE(m_fx->lineCount(), 0); // starting an attempt writes nothing
    QVERIFY(gateway().waitForLoginRecord());
    // The login record and nothing after it.
    QVERIFY(waitForQuiet());
    QCOMPARE(gateway().received(),
             QByteArray("\x03\x04"
                        "alice\r\ns3cret pass\r\n"));

    QCOMPARE(m_fx->linesSince(0), (QList<ChatLine>{yellow(gatewayLine("Connected to"))}));
    QCOMPARE(w->session().consoleSocket().state(), AsyncSocket::State::Listening);
    QVERIFY(m_fx->consolePort() != 0);

    TelnetClient client;
    QVERIFY(client.reachPrompt(m_fx->consolePort()));
    QVERIFY2(client.received.endsWith("Passowrd: "), client.received.constData());
}

void TestLifecycle::autoConnectSettingConnectsAtStart_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("connects");
    QTest::newRow("on") << QByteArray("-1") << true;
    QTest::newRow("off") << QByteArray("0") << false;
    QTest::newRow("missing") << QByteArray() << false;
}

void TestLifecycle::autoConnectSettingConnectsAtStart()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, connects);
    // The setting is read while the window loads: written before it exists.
    // The old fixture goes first: its folder's end unsets the program folder.
    w = nullptr;
    m_fx.reset();
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Later, QStringLiteral("alice"), Password);
    m_fx->folder.writeSettings(value.isNull() ? QByteArray("[Setup]\r\n")
                                              : "[Setup]\r\nAuto Connect=" + value + "\r\n");
    w = m_fx->createWindow();
    if (connects) {
        QVERIFY(gateway().waitForLoginRecord());
        QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);
    } else {
        QVERIFY(waitForQuiet());
        QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
        QCOMPARE(gateway().connectionCount(), 0);
    }
}

void TestLifecycle::connectWhileConnectedOrInTransitionDoesNothing()
{
    controlsOf(w).connectAction()->trigger();
    const AsyncSocket::State attempt = w->session().gatewayState();
    QVERIFY(attempt != AsyncSocket::State::Closed && attempt != AsyncSocket::State::Connected);
    controlsOf(w).connectAction()->trigger();
    controlsOf(w).connectAction()->trigger();
    QCOMPARE(m_fx->lineCount(), 0);
    QVERIFY(gateway().waitForLoginRecord());
    QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);

    controlsOf(w).connectAction()->trigger();
    QVERIFY(waitForQuiet());
    QCOMPARE(gateway().connectionCount(), 1);
    QCOMPARE(m_fx->lineCount(), 1);
    QCOMPARE(gateway().received(), gateway().loginRecord());
}

void TestLifecycle::connectWithoutAUsableServer_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << QStringLiteral("   ");
    QTest::newRow("bad port") << QStringLiteral("127.0.0.1:port");
    QTest::newRow("port out of range") << QStringLiteral("127.0.0.1:70000");
    QTest::newRow("unclosed bracket") << QStringLiteral("[::1");
}

void TestLifecycle::connectWithoutAUsableServer()
{
    QFETCH(QString, server);
    state().server = server;
    controlsOf(w).connectAction()->trigger();
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
    QCOMPARE(m_fx->lineCount(), 1);
    const ChatLine line = m_fx->lastLine();
    QCOMPARE(line.size(), 1);
    QCOMPARE(line.at(0).color, ChatColor::Red);
    QVERIFY(line.at(0).text.startsWith(QStringLiteral("Error: ")));
    // Setting a server afterwards works.
    state().server = gateway().serverAddress();
    connectGateway();
}

void TestLifecycle::errorsWhileConnecting_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("number");
    QTest::newRow("refused") << QStringLiteral("127.0.0.1:%1").arg(unusedLoopbackPort())
                             << int(AsyncSocket::ConnectionRefused);
    QTest::newRow("unresolvable") << QStringLiteral("no-such-gateway.invalid") << int(AsyncSocket::HostNotFound);
}

void TestLifecycle::errorsWhileConnecting()
{
    QFETCH(QString, server);
    QFETCH(int, number);
    // Names are not found here rather than asked of the machine's resolver;
    // literal addresses never ask.
    QStringList asked;
    w->session().gatewaySocket().setResolver([&asked](const QString &host) {
        asked.append(host);
        return QList<QHostAddress>{};
    });
    state().server = server;
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    controlsOf(w).connectAction()->trigger();
    QVERIFY(answerer.waitForBox(20000));
    QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);

    const MessageBoxRecord box = answerer.last();
    QCOMPARE(box.title, QStringLiteral("Tervon WinSock Error"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    const QString prefix = QStringLiteral("Error: %1\nDescription: ").arg(number);
    QVERIFY2(box.text.startsWith(prefix), qPrintable(box.text));
    const QString description = box.text.mid(prefix.size());
    QVERIFY(!description.isEmpty());

    // The red line after the box, then the gateway line although no
    // connection was ever up; the console never started.
    QCOMPARE(m_fx->linesSince(0),
             (QList<ChatLine>{red(QStringLiteral("Error: ") + description), yellow(gatewayLine("Disconnected from"))}));
    QCOMPARE(w->session().consoleSocket().state(), AsyncSocket::State::Closed);
    QCOMPARE(asked, number == AsyncSocket::HostNotFound ? QStringList{server} : QStringList());

    // The next Connect starts afresh.
    state().server = gateway().serverAddress();
    connectGateway();
}

void TestLifecycle::gatewayCloses_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::addColumn<bool>("reset");
    QTest::newRow("orderly close") << false << false;
    QTest::newRow("orderly close, telnet logged in") << true << false;
    QTest::newRow("reset") << false << true;
    QTest::newRow("reset, telnet logged in") << true << true;
}

void TestLifecycle::gatewayCloses()
{
    QFETCH(bool, telnet);
    QFETCH(bool, reset);
    connectGateway();
    gateway().sendLines({"1007 CHANNEL \"Lobby\"", "1001 USER bob 0010 [STAR]"});
    QTRY_COMPARE(controlsOf(w).memberList()->count(), 1);
    TelnetClient client;
    Peer peer;
    if (telnet)
        logIn(client, peer);
    const qsizetype first = m_fx->lineCount();
    const qsizetype mirrored = client.received.size();

    // An orderly close ends the connection without a word. A reset is the
    // socket's error 10054, reported as every socket error is: the box, the
    // red line, and the error path's farewell to a logged-in client.
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    if (reset)
        gateway().resetClient();
    else
        gateway().closeClient();
    QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);

    const QString description = QStringLiteral("The connection is reset by remote side");
    QCOMPARE(answerer.seenCount(), reset ? 1 : 0);
    if (reset) {
        QCOMPARE(answerer.last().title, QStringLiteral("Tervon WinSock Error"));
        QCOMPARE(answerer.last().icon, QMessageBox::Warning);
        QCOMPARE(answerer.last().text, QStringLiteral("Error: 10054\nDescription: ") + description);
    }
    QList<ChatLine> expected;
    if (reset)
        expected.append(red(QStringLiteral("Error: ") + description));
    if (telnet)
        expected.append(yellow(QStringLiteral("Disconnected from ") + peer.name + QStringLiteral(" (") + peer.ip
                               + QStringLiteral(").")));
    expected.append(yellow(gatewayLine("Disconnected from")));
    QCOMPARE(m_fx->linesSince(first), expected);

    if (telnet) {
        QVERIFY(client.waitForClose());
        QVERIFY(!w->session().isTelnetLoggedIn());
        const QByteArray after = withoutTimestamps(client.received.mid(mirrored));
        if (reset) {
            // The red line, mirrored while the client was still logged in, then the farewell.
            QVERIFY2(after.startsWith("[ts] Error: " + description.toLatin1() + "\r\n[ts] Disconnected from "
                                      + peer.localName.toLatin1()),
                     after.constData());
            QCOMPARE(after.count("\r\n"), 2);
        } else {
            // No farewell, nothing at all: the client is simply cut.
            QCOMPARE(after, QByteArray());
        }
    }
    // The console takes no client until the next connection (when one was
    // logged in); the last channel stays on show.
    QCOMPARE(w->session().consoleSocket().state(), telnet ? AsyncSocket::State::Closed : AsyncSocket::State::Listening);
    QCOMPARE(controlsOf(w).memberList()->count(), 1);
    QCOMPARE(w->windowTitle(), QStringLiteral("Tervon - Lobby"));
    QCOMPARE(state().channel, QStringLiteral("Lobby"));
    // The next Connect starts afresh.
    connectGateway();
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
    Peer peer;
    if (telnet)
        logIn(client, peer);
    const qsizetype first = m_fx->lineCount();

    controlsOf(w).disconnectAction()->trigger();
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
    QList<ChatLine> expected;
    if (telnet)
        expected.append(yellow(QStringLiteral("Disconnected from ") + peer.name + QStringLiteral(" (") + peer.ip
                               + QStringLiteral(").")));
    expected.append(yellow(gatewayLine("Disconnected from")));
    QCOMPARE(m_fx->linesSince(first), expected);

    QVERIFY(gateway().waitForDisconnect());
    QCOMPARE(gateway().received(), gateway().loginRecord());
    if (telnet) {
        // The last thing the client gets is the farewell; the chat-log lines are not mirrored.
        QVERIFY(client.waitForClose());
        const QByteArray farewell = QByteArrayLiteral("] Disconnected from ") + peer.localName.toLatin1() + " ("
            + peer.localIP.toLatin1() + ").\r\n";
        QVERIFY2(client.received.endsWith(farewell), client.received.constData());
        QVERIFY(client.received.startsWith('['));
        QCOMPARE(client.received.count("\r\n"), 1);
        QCOMPARE(w->session().consoleSocket().state(), AsyncSocket::State::Closed);
    } else {
        QCOMPARE(w->session().consoleSocket().state(), AsyncSocket::State::Listening);
    }
}

void TestLifecycle::disconnectWhenClosedWritesNoGatewayLine()
{
    controlsOf(w).disconnectAction()->trigger();
    QCOMPARE(m_fx->lineCount(), 0);
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
}

void TestLifecycle::disconnectLeavesAClientAtThePasswordPrompt()
{
    connectGateway();
    TelnetClient client;
    QVERIFY(client.reachPrompt(m_fx->consolePort()));
    QVERIFY(client.received.endsWith("Passowrd: "));
    const qsizetype first = m_fx->lineCount();

    controlsOf(w).disconnectAction()->trigger();
    QCOMPARE(m_fx->linesSince(first), (QList<ChatLine>{yellow(gatewayLine("Disconnected from"))}));
    // Neither a farewell nor a close reaches it.
    QVERIFY(waitForQuiet());
    QVERIFY(client.isConnected());
    QVERIFY(w->session().console().isClientConnected());
    QVERIFY2(client.received.endsWith("Passowrd: "), client.received.constData());
}

void TestLifecycle::connectedEventCutsALoggedInClient()
{
    // A Disconnect with nobody logged in leaves the console listening, so a
    // client can log in while the gateway is down and still be there at the
    // next connected event.
    connectGateway();
    controlsOf(w).disconnectAction()->trigger();
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
    QCOMPARE(w->session().consoleSocket().state(), AsyncSocket::State::Listening);
    TelnetClient client;
    Peer peer;
    logIn(client, peer);
    const qsizetype mirrored = client.received.size();

    controlsOf(w).connectAction()->trigger();
    QVERIFY(client.waitForClose());
    QTRY_COMPARE(w->session().consoleSocket().state(), AsyncSocket::State::Listening);
    QVERIFY(!w->session().isTelnetLoggedIn());
    // The client got the connected line, and nothing after it.
    const QByteArray after = client.received.mid(mirrored);
    QVERIFY2(after.endsWith(QStringLiteral("] %1\r\n").arg(gatewayLine("Connected to")).toLatin1()), after.constData());
    QCOMPARE(after.count("\r\n"), 1);
}

void TestLifecycle::consolePortTakenKeepsTheGatewayConnection()
{
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::Any, 0));
    w->session().setConsolePort(squatter.serverPort());

    controlsOf(w).connectAction()->trigger();
    QVERIFY(gateway().waitForLoginRecord());
    QTRY_COMPARE(m_fx->lineCount(), 2);
    QCOMPARE(lineBody(controlsOf(w).chatLog(), 0), yellow(gatewayLine("Connected to")));
    const ChatLine error = lineBody(controlsOf(w).chatLog(), 1);
    QCOMPARE(error.value(0).color, ChatColor::Red);
    QVERIFY(error.value(0).text.startsWith(QStringLiteral("Error: ")));
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);
    QVERIFY(w->session().consoleSocket().state() != AsyncSocket::State::Listening);

    // The gateway connection works on.
    gateway().sendLines({"1018 INFO \"Welcome\""});
    QTRY_COMPARE(m_fx->lineCount(), 3);
    QCOMPARE(m_fx->lastLine(), yellow(QStringLiteral("Welcome")));
}

void TestLifecycle::reconnectStartsAFreshStream()
{
    connectGateway();
    // An unfinished line when the connection ends must not join the next stream.
    QSignalSpy arrived(&w->session().gatewaySocket(), &AsyncSocket::dataArrived);
    gateway().send("1018 INFO \"half a li");
    QTRY_VERIFY(!arrived.isEmpty());
    controlsOf(w).disconnectAction()->trigger();
    QVERIFY(gateway().waitForDisconnect());
    const qsizetype first = m_fx->lineCount();

    connectGateway();
    QVERIFY(gateway().waitForClient());
    gateway().sendLines({"1019 ERROR \"fresh\""});
    QTRY_COMPARE(m_fx->lineCount(), first + 2);
    QCOMPARE(m_fx->linesSince(first),
             (QList<ChatLine>{yellow(gatewayLine("Connected to")), red(QStringLiteral("Error: fresh"))}));
}

void TestLifecycle::relayWhileNotConnectedIsRefused()
{
    // A Disconnect with nobody logged in leaves the console listening: a
    // client that logs in then types into a console without a gateway.
    connectGateway();
    controlsOf(w).disconnectAction()->trigger();
    QVERIFY(gateway().waitForDisconnect());
    TelnetClient client;
    Peer peer;
    logIn(client, peer);
    const qsizetype first = m_fx->lineCount();

    client.type("hello\r\n");
    QVERIFY(client.waitFor("Error: Not connected"));
    QCOMPARE(m_fx->linesSince(first),
             (QList<ChatLine>{red(QStringLiteral("Error: Not connected to Battle.net; the line was not sent."))}));
    // Nothing was sent, and no connection was started for it.
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
    QCOMPARE(gateway().connectionCount(), 1);
    QCOMPARE(gateway().received(), gateway().loginRecord());
    QVERIFY(w->session().isTelnetLoggedIn());
}

void TestLifecycle::unloadClosesGatewayAndLoggedInClientSilently()
{
    connectGateway();
    TelnetClient client;
    Peer peer;
    logIn(client, peer);
    const qsizetype lines = m_fx->lineCount();
    const qsizetype mirrored = client.received.size();

    w->close();
    QVERIFY(gateway().waitForDisconnect());
    QVERIFY(client.waitForClose());
    QCOMPARE(gateway().received(), gateway().loginRecord());
    QCOMPARE(client.received.size(), mirrored);
    QCOMPARE(m_fx->lineCount(), lines);
}

void TestLifecycle::unloadWhileTheErrorBoxIsOpen()
{
    state().server = QStringLiteral("127.0.0.1:%1").arg(unusedLoopbackPort());

    // The box runs its own loop: close the window from inside it.
    MessageBoxAnswerer answerer(QMessageBox::NoButton);
    QTimer closer;
    bool closedWhileOpen = false;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (answerer.openBox() && answerer.openBox()->isVisible()) {
            closer.stop();
            closedWhileOpen = true;
            w->close();
        }
    });
    closer.start(10);
    controlsOf(w).connectAction()->trigger();
    QVERIFY(answerer.waitForBox());
    QTRY_VERIFY(closedWhileOpen);
    QTRY_VERIFY(!answerer.openBox());
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
    // Nothing that was still under way when the box returned shows the window again.
    QVERIFY(waitForQuiet());
    QVERIFY(!w->isVisible());
}

QTEST_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
