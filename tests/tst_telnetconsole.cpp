#include "app/TextUtils.h"
#include "app/basMain.h"
#include "console/TelnetConsole.h"
#include "gateway/Protocol.h"
#include "platform/Winsock.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The window as the console sees it: records the log and the relayed lines,
// and mirrors each logged line as the real window's AddChat does.
class RecordingWindow : public ChatWindow
{
public:
    TelnetConsole *console = nullptr;
    QList<ChatLine> log;
    QStringList relayed;

    void AddChat(const ChatLine &line) override
    {
        log.append(line);
        if (console)
            console->Mirror(Timestamp(), line);
    }
    void AddNick(const QString &, const QString &, int) override {}
    void RemoveNick(const QString &) override {}
    void UpdateNickIcon(const QString &, int) override {}
    void ClearNicks() override {}
    void SetChannelCaption(const QString &) override {}
    void ShowWinsockError(int, const QString &) override {}
    void RelayLine(const QString &line) override { relayed.append(line); }
};

struct Rig
{
    Winsock wskTelnet;
    RecordingWindow window;
    TelnetConsole console{wskTelnet, window};
    QSignalSpy arrivals{&wskTelnet, &Winsock::dataArrival};

    Rig() { window.console = &console; }
    quint16 port() const { return wskTelnet.LocalPort(); }
    // "host (address)." of the peer and of this end, read while a client is
    // connected (the local address is then the connection's).
    QString peer() const { return wskTelnet.RemoteHost() + u" ("_s + wskTelnet.RemoteHostIP() + u")."_s; }
    QString here() const { return wskTelnet.LocalHostName() + u" ("_s + wskTelnet.LocalIP() + u")."_s; }
};

QByteArray Greeting(const QString &here)
{
    return "[ts] Connected to " + Protocol::ToWire(here) + "\r\n[ts] Passowrd: ";
}

QByteArray Farewell(const QString &here)
{
    return "[ts] Disconnected from " + Protocol::ToWire(here) + "\r\n";
}

// A telnet client on loopback that keeps everything it receives.
class Client
{
public:
    QTcpSocket socket;
    QByteArray received;

    Client()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    bool waitFor(const QByteArray &text)
    {
        return QTest::qWaitFor([&] { return received.contains(text); }, 5000);
    }
    bool waitForPrompt() { return waitFor("Passowrd: "); }
    bool waitForClose()
    {
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    }

    // Each chunk arrives on its own: the next is written only after the
    // console has had a data arrival for the one before.
    bool send(Rig &rig, const QList<QByteArray> &chunks)
    {
        for (const QByteArray &chunk : chunks) {
            const qsizetype before = rig.arrivals.size();
            socket.write(chunk);
            socket.flush();
            if (!QTest::qWaitFor([&] { return rig.arrivals.size() > before; }, 5000))
                return false;
        }
        return true;
    }
};

QByteArray WithoutTimestamps(const QByteArray &bytes)
{
    static const QRegularExpression stamp(u"\\[\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "_s);
    QString text = QString::fromLatin1(bytes);
    text.replace(stamp, u"[ts] "_s);
    return text.toLatin1();
}

// Splits a text into single bytes, as a client in character mode sends them. Zero bytes are kept,
// because the loop goes by the array's size and not by a terminator.
QList<QByteArray> Bytes(const QByteArray &text)
{
    QList<QByteArray> result;
    for (const char c : text)
        result.append(QByteArray(1, c));
    return result;
}

// A line of one yellow segment, the form the console's notices take in the log. The tests compare
// whole lines, so a wrong colour or a second segment fails as a wrong text does.
ChatLine Yellow(const QString &text)
{
    return {ChatSegment{ChatColor::Yellow, text}};
}

ChatLine Red(const QString &text)
{
    return {ChatSegment{ChatColor::Red, text}};
}

} // namespace

class tst_TelnetConsole : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void greetingAndPrompt();
    void password_data();
    void password();
    void relay();
    void mirror_data();
    void mirror();
    void secondClientRefused_data();
    void secondClientRefused();
    void clientLeaves_data();
    void clientLeaves();
    void drop_data();
    void drop();
    void dropLeavesUnloggedClientAlone();
    void gatewayConnectCutsClient_data();
    void gatewayConnectCutsClient();
    void listenFailureIsReported();
    void relistenFailureIsReported();
    void endlessLineKeepsMemoryBounded();

private:
    // A client that has logged in on `rig`; the received bytes are cleared.
    bool logIn(Rig &rig, Client &client);

    std::unique_ptr<Rig> m_rig;
};

void tst_TelnetConsole::init()
{
    TelnetConsole::Port = 0;
    blnTelnetLoggedIn = false;
    strPassword = u"Secret"_s;
    strUniqueName = u"Me"_s;
    m_rig = std::make_unique<Rig>();
    m_rig->console.StartListener();
    QCOMPARE(m_rig->wskTelnet.State(), int(Winsock::sckListening));
    QVERIFY(m_rig->port() != 0);
}

void tst_TelnetConsole::cleanup()
{
    m_rig.reset();
}

bool tst_TelnetConsole::logIn(Rig &rig, Client &client)
{
    if (!client.connectTo(rig.port()) || !client.waitForPrompt())
        return false;
    client.socket.write("Secret\r\n");
    if (!client.waitFor("Password accepted.\r\n") || !blnTelnetLoggedIn)
        return false;
    client.received.clear();
    return true;
}

void tst_TelnetConsole::greetingAndPrompt()
{
    Rig &rig = *m_rig;
    Client client;
    QVERIFY(client.connectTo(rig.port()));
    QVERIFY(client.waitForPrompt());

    QCOMPARE(WithoutTimestamps(client.received), Greeting(rig.here()));
    QVERIFY(client.received.startsWith('['));
    QVERIFY(!rig.wskTelnet.RemoteHostIP().isEmpty());
    QCOMPARE(rig.window.log, QList<ChatLine>{Yellow(u"Connected to "_s + rig.peer())});
    QVERIFY(rig.console.WaitingForPassword());
    QVERIFY(!blnTelnetLoggedIn);
    // Accepting stopped the listening.
    QCOMPARE(rig.wskTelnet.State(), int(Winsock::sckConnected));
}

void tst_TelnetConsole::password_data()
{
    // "configured" is the password the console expects, "chunks" what the client writes piece by
    // piece, and "relayed" the lines that must come out as chat input after a login.
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("relayed");

    const QString secret = u"Secret"_s;
    QTest::newRow("line mode") << secret << QList<QByteArray>{"Secret\r\n"} << true << QStringList();
    QTest::newRow("character mode") << secret << Bytes("Secret\r\n") << true << QStringList();
    // The length is given because the text ends in a zero byte that a plain literal would lose:
    // six letters, CR and NUL make 8.
    QTest::newRow("character mode, CR NUL") << secret << Bytes(QByteArray("Secret\r\0", 8)) << true
                                            << QStringList();
    // Empty lines at the prompt are passed over and do not use up the one attempt.
    QTest::newRow("empty lines first") << secret << QList<QByteArray>{"\r\n", "\r\n", "Secret\r\n"} << true
                                       << QStringList();
    // "Sex", one character taken back, then "cret": "Se" and "cret" make "Secret".
    QTest::newRow("backspace") << secret << Bytes("Sex\bcret\r\n") << true << QStringList();
    // Two telnet commands of three bytes each stand in the stream. The second is broken after FF
    // FD, with its option byte at the start of the next chunk, and CR and LF are apart too. With
    // the commands taken out, "Sec" and "ret" remain, so the parser has to keep its state between
    // arrivals.
    QTest::newRow("negotiation in the stream")
        << secret << QList<QByteArray>{"\xff\xfb\x1f" "Sec", "\xff\xfd", "\x01ret\r", "\n"} << true
        << QStringList();
    QTest::newRow("type-ahead after the password")
        << secret << QList<QByteArray>{"Secret\r\nhello\r\n/who\r\n"} << true
        << QStringList{u"hello"_s, u"/who"_s};
    QTest::newRow("Windows-1252 password") << u"P\u00e4ssw\u00f6rd"_s
                                           << QList<QByteArray>{"P\xe4ssw\xf6rd\r\n"} << true << QStringList();
    QTest::newRow("other letter case") << secret << QList<QByteArray>{"secret\r\n"} << false << QStringList();
    QTest::newRow("prefix") << secret << QList<QByteArray>{"Secre\r\n"} << false << QStringList();
    QTest::newRow("longer") << secret << QList<QByteArray>{"Secrets\r\n"} << false << QStringList();
    // The first line that is not empty decides. "Secret" behind it in the same chunk must neither
    // log the client in nor be relayed, and the same goes for "hello".
    QTest::newRow("one attempt per connection")
        << secret << QList<QByteArray>{"wrong\r\nSecret\r\nhello\r\n"} << false << QStringList();
    // With no password configured nobody gets in: the empty line does not count as a match, and
    // "x" is rejected like any wrong password.
    QTest::newRow("empty configured password") << QString() << QList<QByteArray>{"\r\n", "x\r\n"} << false
                                               << QStringList();
}

void tst_TelnetConsole::password()
{
    QFETCH(QString, configured);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, accepted);
    QFETCH(QStringList, relayed);

    Rig &rig = *m_rig;
    strPassword = configured;
    Client client;
    QVERIFY(client.connectTo(rig.port()));
    QVERIFY(client.waitForPrompt());
    const QString peer = rig.peer();
    const QString here = rig.here();
    // Before the password the client gets nothing but greeting and prompt.
    rig.window.AddChat(Yellow(u"not for the client yet"_s));
    const qsizetype logged = rig.window.log.size();

    QVERIFY(client.send(rig, chunks));

    if (accepted) {
        QVERIFY(client.waitFor("Password accepted.\r\n"));
        QCOMPARE(WithoutTimestamps(client.received), Greeting(here) + "[ts] Password accepted.\r\n");
        QVERIFY(blnTelnetLoggedIn);
        QCOMPARE(rig.window.log.mid(logged), QList<ChatLine>{Yellow(u"Password accepted."_s)});
        QTRY_COMPARE(rig.window.relayed, relayed);
        return;
    }

    QVERIFY(client.waitForClose());
    QCOMPARE(WithoutTimestamps(client.received), Greeting(here) + Farewell(here));
    QVERIFY(!blnTelnetLoggedIn);
    // Exactly these two lines: the typed text is not shown anywhere.
    QCOMPARE(rig.window.log.mid(logged),
             (QList<ChatLine>{Red(u"Error: Password rejected."_s), Yellow(u"Disconnected from "_s + peer)}));
    QCOMPARE(rig.window.relayed, QStringList());

    // Listening again on the same port: a new client gets a fresh attempt.
    QCOMPARE(rig.wskTelnet.State(), int(Winsock::sckListening));
    strPassword = u"Secret"_s;
    Client next;
    QVERIFY(logIn(rig, next));
}

void tst_TelnetConsole::relay()
{
    Rig &rig = *m_rig;
    Client client;
    QVERIFY(logIn(rig, client));

    // Keys one per chunk with a correction, an empty line, commands, a
    // line ending in a lone LF.
    QVERIFY(client.send(rig, Bytes("ab\bc\r\n")));
    QVERIFY(client.send(rig, {"\r\n", "/join x\r\n", " /not a command\n", "caf\xe9\r\n"}));
    QTRY_COMPARE(rig.window.relayed,
                 (QStringList{u"ac"_s, u"/join x"_s, u" /not a command"_s, u"caf\u00e9"_s}));
    // The console itself never echoes what the client types.
    QCOMPARE(client.received, QByteArray());
}

void tst_TelnetConsole::mirror_data()
{
    QTest::addColumn<ChatLine>("line");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("one segment") << Yellow(u"Connected to Battle.net (x)."_s)
                                 << QByteArray("Connected to Battle.net (x).");
    QTest::newRow("two segments")
        << ChatLine{{ChatColor::Cyan, u"<Me> "_s}, {ChatColor::White, u"hi"_s}} << QByteArray("<Me> hi");
    QTest::newRow("empty last segment") << ChatLine{{ChatColor::Yellow, u"<A> "_s}, {ChatColor::White, {}}}
                                        << QByteArray("<A> ");
    QTest::newRow("control characters become spaces")
        << ChatLine{{ChatColor::Yellow, u"<E\x1b[2J> "_s}, {ChatColor::White, u"a\abc\r\nd\x7f" u"e\u009b" "f\t"_s}}
        << QByteArray("<E [2J> a bc  d e f ");
    QTest::newRow("Windows-1252") << ChatLine{{ChatColor::White, u"Gr\u00fc\u00dfe \u20ac"_s}}
                                  << QByteArray("Gr\xfc\xdf" "e \x80");
}

void tst_TelnetConsole::mirror()
{
    QFETCH(ChatLine, line);
    QFETCH(QByteArray, expected);

    Rig &rig = *m_rig;
    Client client;
    QVERIFY(logIn(rig, client));
    rig.window.AddChat(line);
    QVERIFY(client.waitFor("\r\n"));
    QCOMPARE(WithoutTimestamps(client.received), "[ts] " + expected + "\r\n");
}

void tst_TelnetConsole::secondClientRefused_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("first awaiting the password") << false;
    QTest::newRow("first logged in") << true;
}

void tst_TelnetConsole::secondClientRefused()
{
    QFETCH(bool, loggedIn);

    Rig &rig = *m_rig;
    const quint16 port = rig.port();
    Client first;
    if (loggedIn)
        QVERIFY(logIn(rig, first));
    else
        QVERIFY(first.connectTo(port) && first.waitForPrompt());

    Client second;
    QSignalSpy errors(&second.socket, &QAbstractSocket::errorOccurred);
    second.socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(errors.wait(5000));
    QCOMPARE(second.socket.error(), QAbstractSocket::ConnectionRefusedError);
    QCOMPARE(second.received, QByteArray());

    // The first client goes on undisturbed.
    QCOMPARE(rig.wskTelnet.State(), int(Winsock::sckConnected));
    if (loggedIn) {
        rig.window.AddChat(Yellow(u"still here"_s));
        QVERIFY(first.waitFor("still here\r\n"));
    } else {
        first.socket.write("Secret\r\n");
        QVERIFY(first.waitFor("Password accepted.\r\n"));
    }
}

void tst_TelnetConsole::clientLeaves_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("reset");
    QTest::newRow("closes at the prompt") << false << false;
    QTest::newRow("resets at the prompt") << false << true;
    QTest::newRow("closes when logged in") << true << false;
    QTest::newRow("resets when logged in") << true << true;
}

void tst_TelnetConsole::clientLeaves()
{
    QFETCH(bool, loggedIn);
    QFETCH(bool, reset);

    Rig &rig = *m_rig;
    const quint16 port = rig.port();
    Client client;
    if (loggedIn)
        QVERIFY(logIn(rig, client));
    else
        QVERIFY(client.connectTo(port) && client.waitForPrompt());
    const QString peer = rig.peer();
    // Half a line left behind must not prefix the next client's password.
    QVERIFY(client.send(rig, {"Sec"}));
    const qsizetype logged = rig.window.log.size();

    if (reset)
        client.socket.abort();
    else
        client.socket.disconnectFromHost();

    QTRY_COMPARE(rig.wskTelnet.State(), int(Winsock::sckListening));
    QVERIFY(!blnTelnetLoggedIn);
    QVERIFY(rig.window.log.mid(logged).contains(Yellow(u"Disconnected from "_s + peer)));
    QCOMPARE(rig.port(), port);

    Client next;
    QVERIFY(logIn(rig, next));
}

void tst_TelnetConsole::drop_data()
{
    // "farewell" tells whether the client gets a last line, "relisten" whether the console opens
    // again by itself. The two are independent settings of dropClient().
    QTest::addColumn<bool>("farewell");
    QTest::addColumn<bool>("relisten");
    QTest::newRow("Disconnect command") << true << false;
    QTest::newRow("gateway closed") << false << false;
    QTest::newRow("gateway error") << true << false;
    QTest::newRow("Setup answered Yes") << true << true;
}

void tst_TelnetConsole::drop()
{
    QFETCH(bool, farewell);
    QFETCH(bool, relisten);

    Rig &rig = *m_rig;
    const quint16 port = rig.port();
    Client client;
    QVERIFY(logIn(rig, client));
    const QString peer = rig.peer();
    const QString here = rig.here();

    rig.console.Drop(farewell, relisten);

    QVERIFY(!blnTelnetLoggedIn);
    QCOMPARE(rig.window.log.last(), Yellow(u"Disconnected from "_s + peer));
    QVERIFY(client.waitForClose());
    // The disconnect line is not mirrored: the farewell, if any, is all.
    QCOMPARE(WithoutTimestamps(client.received), farewell ? Farewell(here) : QByteArray());

    Client next;
    if (relisten) {
        QCOMPARE(rig.wskTelnet.State(), int(Winsock::sckListening));
        QCOMPARE(rig.port(), port);
        QVERIFY(logIn(rig, next));
    } else {
        QCOMPARE(rig.wskTelnet.State(), int(Winsock::sckClosed));
        QSignalSpy errors(&next.socket, &QAbstractSocket::errorOccurred);
        next.socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(errors.wait(5000));
        QCOMPARE(next.socket.error(), QAbstractSocket::ConnectionRefusedError);
    }
}

void tst_TelnetConsole::dropLeavesUnloggedClientAlone()
{
    Rig &rig = *m_rig;
    // Only listening: still listening.
    rig.console.Drop(true, false);
    QCOMPARE(rig.wskTelnet.State(), int(Winsock::sckListening));

    Client client;
    QVERIFY(client.connectTo(rig.port()) && client.waitForPrompt());
    const qsizetype logged = rig.window.log.size();
    const QByteArray before = client.received;
    rig.console.Drop(true, false);
    rig.console.Drop(false, false);
    QCOMPARE(rig.window.log.size(), logged);
    QCOMPARE(rig.wskTelnet.State(), int(Winsock::sckConnected));
    // The prompt is still open: the client can log in afterwards.
    client.socket.write("Secret\r\n");
    QVERIFY(client.waitFor("Password accepted.\r\n"));
    QVERIFY(client.received.startsWith(before));
}

void tst_TelnetConsole::gatewayConnectCutsClient_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("awaiting the password") << false;
    QTest::newRow("logged in") << true;
}

void tst_TelnetConsole::gatewayConnectCutsClient()
{
    QFETCH(bool, loggedIn);

    Rig &rig = *m_rig;
    Client client;
    if (loggedIn)
        QVERIFY(logIn(rig, client));
    else
        QVERIFY(client.connectTo(rig.port()) && client.waitForPrompt());
    client.received.clear();

    // The gateway's own line comes first and still reaches a logged-in client.
    rig.window.AddChat(Yellow(u"Connected to Battle.net (gw)."_s));
    const qsizetype logged = rig.window.log.size();
    rig.console.StartListener();

    QVERIFY(client.waitForClose());
    QCOMPARE(WithoutTimestamps(client.received),
             loggedIn ? QByteArray("[ts] Connected to Battle.net (gw).\r\n") : QByteArray());
    QCOMPARE(rig.window.log.size(), logged);
    QVERIFY(!blnTelnetLoggedIn);
    QVERIFY(!rig.console.WaitingForPassword());
    QCOMPARE(rig.wskTelnet.State(), int(Winsock::sckListening));
    Client next;
    QVERIFY(logIn(rig, next));
}

void tst_TelnetConsole::listenFailureIsReported()
{
    Rig &rig = *m_rig;
    rig.wskTelnet.Close();
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::Any, 0));
    TelnetConsole::Port = blocker.serverPort();

    rig.console.StartListener();
    QCOMPARE(rig.wskTelnet.State(), int(Winsock::sckClosed));
    const QString text = rig.window.log.last().value(0).text;
    QCOMPARE(rig.window.log.last().value(0).color, ChatColor::Red);
    QVERIFY2(text.startsWith(u"Error: The telnet console cannot listen on port %1: "_s.arg(TelnetConsole::Port)),
             qPrintable(text));

    // The next gateway connection tries again.
    blocker.close();
    rig.console.StartListener();
    QCOMPARE(rig.wskTelnet.State(), int(Winsock::sckListening));
    QCOMPARE(rig.port(), TelnetConsole::Port);
}

void tst_TelnetConsole::relistenFailureIsReported()
{
    Rig &rig = *m_rig;
    const quint16 port = rig.port();
    Client client;
    QVERIFY(client.connectTo(port) && client.waitForPrompt());

    // Someone takes the port while the client is here.
    QTcpServer blocker;
    if (!blocker.listen(QHostAddress::Any, port))
        QSKIP("this system does not let a listener share the port with the accepted connection");

    client.socket.disconnectFromHost();
    QTRY_COMPARE(rig.wskTelnet.State(), int(Winsock::sckClosed));
    QTRY_COMPARE(rig.window.log.last().value(0).color, ChatColor::Red);
    QVERIFY(rig.window.log.last().value(0).text.startsWith(
        u"Error: The telnet console cannot listen on port %1: "_s.arg(port)));

    blocker.close();
    TelnetConsole::Port = port;
    rig.console.StartListener();
    QCOMPARE(rig.wskTelnet.State(), int(Winsock::sckListening));
}

void tst_TelnetConsole::endlessLineKeepsMemoryBounded()
{
    Rig &rig = *m_rig;
    Client client;
    QVERIFY(logIn(rig, client));
    qsizetype maxPending = 0;
    // Connected after the console's own handler, so it sees the state after each chunk.
    QObject::connect(&rig.wskTelnet, &Winsock::dataArrival, &rig.console,
                     [&] { maxPending = qMax(maxPending, rig.console.PendingLineBytes()); });

    const QByteArray block(64 * 1024, 'x');
    for (int i = 0; i < 160; ++i)   // 10 MB without a line end
        client.socket.write(block);
    client.socket.write("\r\nafter\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(rig.window.relayed.size(), 2, 30000);

    QCOMPARE(rig.window.relayed[0], QString(TelnetLineEditor::MaxLineBytes, u'x'));
    QCOMPARE(rig.window.relayed[1], u"after"_s);
    QVERIFY(maxPending > 0);
    QCOMPARE_LE(maxPending, TelnetLineEditor::MaxLineBytes);
}

// Sets up a core application without a display, which is enough here, as sockets and timers need
// just an event loop.
QTEST_GUILESS_MAIN(tst_TelnetConsole)
#include "tst_telnetconsole.moc"
