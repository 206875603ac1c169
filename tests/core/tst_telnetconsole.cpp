#include "console/TelnetConsole.h"
#include "core/TextCodec.h"
#include "core/TextUtils.h"
#include "platform/AsyncSocket.h"
#include "support/ConsoleRig.h"
#include "support/TelnetClient.h"
#include "support/TestHelpers.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Rig = ConsoleRig;
using Client = TelnetClient;

// The greeting, the offer to echo (IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD)
// and the prompt.
QByteArray greetingFor(const QString &here)
{
    return "[ts] Connected to " + TextCodec::toWire(here) + "\r\n\xff\xfb\x01\xff\xfb\x03[ts] Passowrd: ";
}

// After the password line: the Enter the client did not show, and its own
// echo back (IAC WONT ECHO).
const QByteArray PasswordEnd("\r\n\xff\xfc\x01");

QByteArray farewellFor(const QString &here)
{
    return "[ts] Disconnected from " + TextCodec::toWire(here) + "\r\n";
}

// Writes each chunk on its own: the next goes only after the console has
// had a data arrival for the one before.
bool sendChunks(Rig &rig, Client &client, const QList<QByteArray> &chunks)
{
    if (!rig.console.client())
        return false;
    QSignalSpy arrivals(rig.console.client(), &AsyncSocket::dataArrived);
    for (const QByteArray &chunk : chunks) {
        const qsizetype before = arrivals.size();
        client.type(chunk);
        if (!QTest::qWaitFor([&] { return arrivals.size() > before; }, 5000))
            return false;
    }
    return true;
}

QList<QByteArray> oneByteEach(const QByteArray &text)
{
    QList<QByteArray> result;
    for (const char c : text)
        result.append(QByteArray(1, c));
    return result;
}

ChatLine yellowLine(const QString &text)
{
    return {ChatSegment{ChatColor::Yellow, text}};
}

ChatLine redLine(const QString &text)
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
    void echoNegotiation_data();
    void echoNegotiation();
    void boundsBeforeLogin_data();
    void boundsBeforeLogin();
    void passwordTimeout_data();
    void passwordTimeout();
    void retryDelayAfterWrongPasswords();
    void ownerGetsInWhileAGuesserHammers();
    void holderIsHurriedOnceSomeoneIsTurnedAway_data();
    void holderIsHurriedOnceSomeoneIsTurnedAway();
    void relay();
    void keySequencesAcrossReads_data();
    void keySequencesAcrossReads();
    void escapeKeyAlone();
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
    void backlogIsBoundedWhateverTheClientReads();

private:
    // A client that has logged in on `rig`; the received bytes are cleared.
    bool logIn(Rig &rig, Client &client);

    std::unique_ptr<Rig> m_rig;
};

void tst_TelnetConsole::init()
{
    m_rig = std::make_unique<Rig>(u"Secret"_s, u"Me"_s);
    m_rig->console.startListening();
    QCOMPARE(m_rig->socket.state(), AsyncSocket::State::Listening);
    QVERIFY(m_rig->port() != 0);
}

void tst_TelnetConsole::cleanup()
{
    m_rig.reset();
}

bool tst_TelnetConsole::logIn(Rig &rig, Client &client)
{
    if (!client.connectTo(rig.port()) || !client.reachPrompt(rig.port()))
        return false;
    client.type("Secret\r\n");
    if (!client.waitFor("Password accepted.\r\n") || !rig.console.isLoggedIn())
        return false;
    client.received.clear();
    return true;
}

void tst_TelnetConsole::greetingAndPrompt()
{
    Rig &rig = *m_rig;
    Client client;
    QVERIFY(client.connectTo(rig.port()));
    QVERIFY(client.reachPrompt(rig.port()));

    QCOMPARE(withoutTimestamps(client.received), greetingFor(rig.here()));
    QVERIFY(client.received.startsWith('['));
    QVERIFY(!rig.console.client()->remoteAddress().isEmpty());
    QCOMPARE(rig.log, QList<ChatLine>{yellowLine(u"Connected to "_s + rig.peer())});
    QVERIFY(rig.console.isWaitingForPassword());
    QVERIFY(!rig.console.isLoggedIn());
    // Accepting stopped the listening.
    QVERIFY(rig.hasConnectedClient());
}

void tst_TelnetConsole::password_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("relayed");

    const QString secret = u"Secret"_s;
    QTest::newRow("line mode") << secret << QList<QByteArray>{"Secret\r\n"} << true << QStringList();
    QTest::newRow("character mode") << secret << oneByteEach("Secret\r\n") << true << QStringList();
    QTest::newRow("character mode, CR NUL")
        << secret << oneByteEach(QByteArray("Secret\r\0", 8)) << true << QStringList();
    QTest::newRow("empty lines first") << secret << QList<QByteArray>{"\r\n", "\r\n", "Secret\r\n"} << true
                                       << QStringList();
    QTest::newRow("backspace") << secret << oneByteEach("Sex\bcret\r\n") << true << QStringList();
    QTest::newRow("negotiation in the stream") << secret
                                               << QList<QByteArray>{"\xff\xfb\x1f"
                                                                    "Sec",
                                                                    "\xff\xfd", "\x01ret\r", "\n"}
                                               << true << QStringList();
    QTest::newRow("type-ahead after the password")
        << secret << QList<QByteArray>{"Secret\r\nhello\r\n/who\r\n"} << true << QStringList{u"hello"_s, u"/who"_s};
    QTest::newRow("Windows-1252 password")
        << u"P\u00e4ssw\u00f6rd"_s << QList<QByteArray>{"P\xe4ssw\xf6rd\r\n"} << true << QStringList();
    QTest::newRow("other letter case") << secret << QList<QByteArray>{"secret\r\n"} << false << QStringList();
    QTest::newRow("prefix") << secret << QList<QByteArray>{"Secre\r\n"} << false << QStringList();
    QTest::newRow("longer") << secret << QList<QByteArray>{"Secrets\r\n"} << false << QStringList();
    QTest::newRow("one attempt per connection")
        << secret << QList<QByteArray>{"wrong\r\nSecret\r\nhello\r\n"} << false << QStringList();
    QTest::newRow("empty configured password")
        << QString() << QList<QByteArray>{"\r\n", "x\r\n"} << false << QStringList();
}

void tst_TelnetConsole::password()
{
    QFETCH(QString, configured);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, accepted);
    QFETCH(QStringList, relayed);

    Rig &rig = *m_rig;
    rig.state.password = configured;
    rig.console.setRetryDelays(10ms, 10ms);
    Client client;
    QVERIFY(client.connectTo(rig.port()));
    QVERIFY(client.reachPrompt(rig.port()));
    const QString peer = rig.peer();
    const QString here = rig.here();
    // Before the password the client gets nothing but greeting and prompt.
    rig.addChatLine(yellowLine(u"not for the client yet"_s));
    const qsizetype logged = rig.log.size();

    QVERIFY(sendChunks(rig, client, chunks));

    if (accepted) {
        QVERIFY(client.waitFor("Password accepted.\r\n"));
        QCOMPARE(withoutTimestamps(client.received), greetingFor(here) + PasswordEnd + "[ts] Password accepted.\r\n");
        QVERIFY(rig.console.isLoggedIn());
        QCOMPARE(rig.log.mid(logged), QList<ChatLine>{yellowLine(u"Password accepted."_s)});
        QTRY_COMPARE(rig.relayed, relayed);
        return;
    }

    QVERIFY(client.waitForClose());
    QCOMPARE(withoutTimestamps(client.received), greetingFor(here) + PasswordEnd + farewellFor(here));
    QVERIFY(!rig.console.isLoggedIn());
    // Exactly these two lines, naming the client: the typed text is not shown anywhere.
    QCOMPARE(rig.log.mid(logged),
             (QList<ChatLine>{redLine(u"Error: Password rejected from 127.0.0.1."_s),
                              yellowLine(u"Disconnected from "_s + peer)}));
    QCOMPARE(rig.relayed, QStringList());

    // Listening on the same port, and after the delay a new client gets a fresh attempt.
    QCOMPARE(rig.socket.state(), AsyncSocket::State::Listening);
    QTRY_VERIFY(!rig.console.isTurningAway(u"127.0.0.1"_s));
    rig.state.password = u"Secret"_s;
    Client next;
    QVERIFY(logIn(rig, next));
}

void tst_TelnetConsole::echoNegotiation_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("afterPassword");

    // Raw clients (nc, PuTTY raw) ignore the offer; they log in all the same.
    QTest::newRow("ignores options") << QByteArray() << PasswordEnd;
    QTest::newRow("agrees") << QByteArray("\xff\xfd\x01\xff\xfd\x03") << PasswordEnd;
    // It kept its own echo: nothing to give back.
    QTest::newRow("refuses") << QByteArray("\xff\xfe\x01\xff\xfd\x03") << QByteArray("\r\n");
}

void tst_TelnetConsole::echoNegotiation()
{
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, afterPassword);

    Rig &rig = *m_rig;
    Client client;
    QVERIFY(client.reachPrompt(rig.port()));
    const QString here = rig.here();
    QVERIFY(sendChunks(rig, client, {answer + "Sec", "ret", "\r\n"}));
    QVERIFY(client.waitFor("Password accepted.\r\n"));
    // Not one character of the password comes back, nor a star for it.
    QCOMPARE(withoutTimestamps(client.received), greetingFor(here) + afterPassword + "[ts] Password accepted.\r\n");
    QVERIFY(sendChunks(rig, client, {"hello\r\n"}));
    QTRY_COMPARE(rig.relayed, QStringList{u"hello"_s});
}

void tst_TelnetConsole::boundsBeforeLogin_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QString>("rejection"); // empty: logged in

    // The attack: gigabytes of IAC WILL/DO/NOP before the password kept a
    // core busy until the 60 s drop.
    const QString secret = u"Secret"_s;
    const auto nops = [](qsizetype bytes) { return QByteArray("\xff\xf1").repeated(bytes / 2); };
    const QString tooMuch = u"Error: More than 16 KiB from 127.0.0.1 before the password."_s;
    const QString tooLong = u"Error: A line of more than 1 KiB from 127.0.0.1 before the password."_s;
    QTest::newRow("16 KiB in all, password included")
        << secret << QList<QByteArray>{nops(16384 - 8), "Secret\r\n"} << QString();
    QTest::newRow("one command more") << secret << QList<QByteArray>{nops(16384 - 8), "\xff\xf1", "Secret\r\n"}
                                      << tooMuch;
    QTest::newRow("negotiation, then text")
        << secret << QList<QByteArray>{nops(16000), QByteArray(800, 'x')} << tooMuch;
    QTest::newRow("1 KiB password") << QString(1024, u'p') << QList<QByteArray>{QByteArray(1024, 'p') + "\r\n"}
                                    << QString();
    QTest::newRow("a longer line, unfinished") << secret << QList<QByteArray>{QByteArray(1025, 'x')} << tooLong;
    QTest::newRow("a longer line, finished") << secret << QList<QByteArray>{QByteArray(1025, 'x') + "\r\n"} << tooLong;
}

void tst_TelnetConsole::boundsBeforeLogin()
{
    QFETCH(QString, configured);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QString, rejection);

    Rig &rig = *m_rig;
    rig.state.password = configured;
    Client client;
    QVERIFY(client.reachPrompt(rig.port()));
    const QString peer = rig.peer();
    const qsizetype logged = rig.log.size();
    for (const QByteArray &chunk : chunks)
        client.type(chunk);

    if (rejection.isEmpty()) {
        QVERIFY(client.waitFor("Password accepted.\r\n"));
        // Once logged in the bounds are gone: the editor's own remains.
        client.type(QByteArray(20000, 'y') + "\r\n");
        QTRY_COMPARE(rig.relayed, QStringList{QString(TelnetLineEditor::MaxLineBytes, u'y')});
        return;
    }
    QVERIFY(client.waitForClose());
    QCOMPARE(rig.log.mid(logged), (QList<ChatLine>{redLine(rejection), yellowLine(u"Disconnected from "_s + peer)}));
    QVERIFY(!client.received.contains("Password accepted."));
    // A failure like a wrong password: the address waits.
    QVERIFY(rig.console.isTurningAway(u"127.0.0.1"_s));
}

void tst_TelnetConsole::passwordTimeout_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("says nothing") << QByteArray() << true;
    QTest::newRow("half a password") << QByteArray("Sec") << true;
    QTest::newRow("empty lines") << QByteArray("\r\n\r\n") << true;
    QTest::newRow("password in time") << QByteArray("Secret\r\n") << false;
}

void tst_TelnetConsole::passwordTimeout()
{
    QFETCH(QByteArray, typed);
    QFETCH(bool, dropped);
    // The attack: one client that connects and never gives the password
    // held the one console slot for ever.
    Rig &rig = *m_rig;
    rig.console.setPasswordTimeout(300ms);
    rig.console.setRetryDelays(10ms, 10ms);
    Client client;
    QVERIFY(client.reachPrompt(rig.port()));
    const QString peer = rig.peer();
    const QString here = rig.here();
    const qsizetype logged = rig.log.size();
    if (!typed.isEmpty())
        QVERIFY(sendChunks(rig, client, {typed}));

    if (!dropped) {
        QVERIFY(client.waitFor("Password accepted.\r\n"));
        // Past the limit (a timer still running would fire in here), still in.
        QVERIFY(TestHelpers::waitForQuiet(600));
        QVERIFY(rig.console.isLoggedIn());
        QVERIFY(client.isConnected());
        return;
    }
    // The same path as a wrong password: farewell, close, listening again.
    QVERIFY(client.waitForClose());
    QCOMPARE(withoutTimestamps(client.received), greetingFor(here) + PasswordEnd + farewellFor(here));
    QCOMPARE(rig.log.mid(logged),
             (QList<ChatLine>{redLine(u"Error: No password from 127.0.0.1 within 0.3 seconds."_s),
                              yellowLine(u"Disconnected from "_s + peer)}));
    QCOMPARE(rig.socket.state(), AsyncSocket::State::Listening);
    QTRY_VERIFY(!rig.console.isTurningAway(u"127.0.0.1"_s));
    Client next;
    QVERIFY(logIn(rig, next));
}

void tst_TelnetConsole::retryDelayAfterWrongPasswords()
{
    Rig &rig = *m_rig;
    const QString here = u"127.0.0.1"_s;
    const auto guess = [&](const QByteArray &password) {
        Client client;
        if (!QTest::qWaitFor([&] { return !rig.console.isTurningAway(here) && !rig.console.client(); }, 5000)
            || !client.reachPrompt(rig.port()))
            return false;
        client.type(password + "\r\n");
        return password == "Secret" ? client.waitFor("Password accepted.\r\n") : client.waitForClose();
    };

    // At the real first delay: a second try right away is turned away
    // without a word, and let in once the second has passed.
    QVERIFY(guess("wrong"));
    QVERIFY(rig.console.isTurningAway(here));
    QCOMPARE(rig.console.retryDelay(here), 1000ms);
    Client turnedAway;
    // Taken and dropped at once: the connection can be made and end within
    // one pass of the event loop, so its making is counted, not looked for.
    QSignalSpy made(&turnedAway.socket, &QTcpSocket::connected);
    turnedAway.socket.connectToHost(QHostAddress::LocalHost, rig.port());
    QTRY_COMPARE(made.size(), 1);
    QVERIFY(turnedAway.waitForClose());
    QCOMPARE(turnedAway.received, QByteArray());
    QVERIFY(!rig.console.client());
    // A new gateway connection meanwhile does not cut the delay short.
    rig.console.startListening();
    QVERIFY(rig.console.isTurningAway(here));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.console.isTurningAway(here), 5000);
    Client next;
    QVERIFY(next.reachPrompt(rig.port()));
    next.socket.disconnectFromHost();

    // Doubling with each failure in a row, up to the most; a right password
    // starts again from the first.
    rig.console.setRetryDelays(10ms, 80ms);
    QList<qint64> delays;
    for (const QByteArray password : {"a", "b", "c", "d", "e", "Secret", "f"}) {
        QVERIFY2(guess(password), password.constData());
        if (password == "Secret")
            rig.console.startListening(); // as the next gateway connection does
        else
            delays.append(rig.console.retryDelay(here).count());
    }
    QCOMPARE(delays, (QList<qint64>{20, 40, 80, 80, 80, 10}));
}

void tst_TelnetConsole::ownerGetsInWhileAGuesserHammers()
{
    // The attack: one guesser reconnecting at full speed took the one place
    // each time it opened; the owner trying every 2 s got in 0 of 90 times.
    // The guesser's connections meet the listener as it closes, for the
    // owner; Windows resets one still waiting to be taken, and then reports
    // it made and ended.
    SKIP_UNDER_WINE_IF(true,
                       "Under wine a connection still waiting to be taken when the listener closes is "
                       "never reported, made or refused: the guesser's connect hangs");
    Rig &rig = *m_rig;
    // Long enough that every one of the owner's tries falls inside it.
    rig.console.setRetryDelays(30s, 60s);
    QTcpSocket guesser;
    int connections = 0;
    QByteArray prompt;
    const auto again = [&] {
        prompt.clear();
        if (guesser.state() == QAbstractSocket::UnconnectedState) {
            ++connections;
            guesser.connectToHost(QHostAddress::LocalHost, rig.port());
        }
    };
    QObject::connect(&guesser, &QTcpSocket::readyRead, &guesser, [&] {
        prompt += guesser.readAll();
        if (prompt.endsWith("Passowrd: "))
            guesser.write("guess\r\n");
    });
    // Again at once, when closed, turned away or refused.
    QObject::connect(&guesser, &QTcpSocket::disconnected, &guesser, again, Qt::QueuedConnection);
    QObject::connect(&guesser, &QTcpSocket::errorOccurred, &guesser, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::ConnectionRefusedError)
            QMetaObject::invokeMethod(&guesser, again, Qt::QueuedConnection);
    });
    again();
    QTRY_VERIFY(rig.console.isTurningAway(u"127.0.0.1"_s));

    for (int attempt = 0; attempt < 5; ++attempt) {
        QTRY_VERIFY(!rig.console.client());
        const int before = connections;
        Client owner;
        QVERIFY(owner.socket.bind(QHostAddress(u"127.0.0.2"_s)));
        QVERIFY2(owner.connectTo(rig.port()) && owner.reachPrompt(rig.port()), qPrintable(QString::number(attempt)));
        owner.type("Secret\r\n");
        QVERIFY(owner.waitFor("Password accepted.\r\n"));
        QVERIFY(rig.console.isLoggedIn());
        QCOMPARE(rig.console.client()->remoteAddress(), u"127.0.0.2"_s);
        // The guesser went on meanwhile, turned away or refused each time.
        QTRY_VERIFY(connections > before + 2);
        owner.socket.disconnectFromHost();
    }
    const qsizetype rejections =
        std::count(rig.log.cbegin(), rig.log.cend(), redLine(u"Error: Password rejected from 127.0.0.1."_s));
    qInfo("owner in 5 of 5 tries while the guesser connected %d times", connections);
    QCOMPARE(rejections, 1);
    QObject::disconnect(&guesser, nullptr, nullptr, nullptr);
}

void tst_TelnetConsole::holderIsHurriedOnceSomeoneIsTurnedAway_data()
{
    QTest::addColumn<bool>("holderLoggedIn");
    QTest::newRow("holder at the prompt") << false;
    QTest::newRow("holder logged in") << true;
}

void tst_TelnetConsole::holderIsHurriedOnceSomeoneIsTurnedAway()
{
    QFETCH(bool, holderLoggedIn);

    Rig &rig = *m_rig;
    rig.console.setContestedPasswordTimeout(400ms);
    Client holder;
    QVERIFY(holderLoggedIn ? logIn(rig, holder) : holder.reachPrompt(rig.port()));
    // Alone, it may take its time: past the shorter limit, still there.
    QVERIFY(TestHelpers::waitForQuiet(600));
    QVERIFY(holder.isConnected());
    const QString peer = rig.peer();
    const qsizetype logged = rig.log.size();

    Client other;
    other.socket.connectToHost(QHostAddress::LocalHost, rig.port());
    QVERIFY(other.waitForClose());
    if (holderLoggedIn) {
        QVERIFY(TestHelpers::waitForQuiet(600));
        QVERIFY(holder.isConnected());
        QVERIFY(rig.console.isLoggedIn());
        return;
    }
    // Held longer than the limit already: dropped at once.
    QVERIFY(holder.waitForClose());
    QCOMPARE(rig.log.mid(logged),
             (QList<ChatLine>{redLine(u"Error: No password from 127.0.0.1 within 0.4 seconds."_s),
                              yellowLine(u"Disconnected from "_s + peer)}));
    QVERIFY(rig.console.isTurningAway(u"127.0.0.1"_s));
}

void tst_TelnetConsole::relay()
{
    Rig &rig = *m_rig;
    Client client;
    QVERIFY(logIn(rig, client));

    // Keys one per chunk with a correction, an empty line, commands, a
    // line ending in a lone LF.
    QVERIFY(sendChunks(rig, client, oneByteEach("ab\bc\r\n")));
    QVERIFY(sendChunks(rig, client, {"\r\n", "/join x\r\n", " /not a command\n", "caf\xe9\r\n"}));
    QTRY_COMPARE(rig.relayed, (QStringList{u"ac"_s, u"/join x"_s, u" /not a command"_s, u"caf\u00e9"_s}));
    // The console itself never echoes what the client types.
    QCOMPARE(client.received, QByteArray());
}

void tst_TelnetConsole::keySequencesAcrossReads_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QString>("relayed");

    // The attack: h, i, Up, Left, F1, ! and Enter reached the channel as "hi[A[DOP!".
    QTest::newRow("keys in one read") << QList<QByteArray>{"hi\x1b[A\x1b[D\x1bOP!\r\n"} << u"hi!"_s;
    QTest::newRow("a byte per read") << oneByteEach("hi\x1b[A\x1b[D\x1bOP!\r\n") << u"hi!"_s;
    QTest::newRow("after ESC") << QList<QByteArray>{"h\x1b", "[Ai\r\n"} << u"hi"_s;
    QTest::newRow("after ESC O") << QList<QByteArray>{"h\x1bO", "Pi\r\n"} << u"hi"_s;
    QTest::newRow("inside the parameters") << QList<QByteArray>{"h\x1b[1;", "5Ci\r\n"} << u"hi"_s;
    QTest::newRow("Alt+x") << QList<QByteArray>{"h\x1b", "xi\r\n"} << u"hi"_s;
}

void tst_TelnetConsole::keySequencesAcrossReads()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QString, relayed);

    Rig &rig = *m_rig;
    // Longer than any wait between two reads here, however loaded the machine.
    rig.console.setLoneEscapeTimeout(10s);
    Client client;
    QVERIFY(logIn(rig, client));
    QVERIFY(sendChunks(rig, client, chunks));
    QTRY_COMPARE(rig.relayed, QStringList{relayed});
}

void tst_TelnetConsole::escapeKeyAlone()
{
    // An Escape key, then a pause: what follows is text again.
    Rig &rig = *m_rig;
    Client client;
    QVERIFY(logIn(rig, client));
    QVERIFY(sendChunks(rig, client, {"a\x1b"}));
    QTRY_VERIFY(!rig.console.isAfterLoneEscape());
    QVERIFY(sendChunks(rig, client, {"[A\r\n"}));
    QTRY_COMPARE(rig.relayed, QStringList{u"a[A"_s});
}

void tst_TelnetConsole::mirror_data()
{
    QTest::addColumn<ChatLine>("line");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("one segment") << yellowLine(u"Connected to Battle.net (x)."_s)
                                 << QByteArray("Connected to Battle.net (x).");
    QTest::newRow("two segments") << ChatLine{{ChatColor::Cyan, u"<Me> "_s}, {ChatColor::White, u"hi"_s}}
                                  << QByteArray("<Me> hi");
    QTest::newRow("empty last segment") << ChatLine{{ChatColor::Yellow, u"<A> "_s}, {ChatColor::White, {}}}
                                        << QByteArray("<A> ");
    QTest::newRow("control characters become spaces") << ChatLine{{ChatColor::Yellow, u"<E\x1b[2J> "_s},
                                                                  {ChatColor::White,
                                                                   u"a\abc\r\nd\x7f"
                                                                   u"e\u009b"
                                                                   "f\t"_s}}
                                                      << QByteArray("<E [2J> a bc  d e f ");
    QTest::newRow("Windows-1252") << ChatLine{{ChatColor::White, u"Gr\u00fc\u00dfe \u20ac"_s}}
                                  << QByteArray("Gr\xfc\xdf"
                                                "e EUR");
    // What members say must not drive the client's telnet or its terminal.
    QTest::newRow("IAC SB") << ChatLine{{ChatColor::Yellow, u"<M\u00ff> "_s}, {ChatColor::White, u"\u00ff\u00fa"_s}}
                            << QByteArray("<M\xff\xff> \xff\xff\xfa");
    QTest::newRow("C1 from Windows-1252")
        << ChatLine{{ChatColor::White, u"\u203a[2J \u201chi\u201d \u2026"_s}} << QByteArray(">[2J \"hi\" ...");
}

void tst_TelnetConsole::mirror()
{
    QFETCH(ChatLine, line);
    QFETCH(QByteArray, expected);

    Rig &rig = *m_rig;
    // The 8-bit terminal's forms (tst_consoleencoding has the UTF-8 terminal's).
    rig.state.consoleEncoding = Encoding::Windows1252;
    Client client;
    QVERIFY(logIn(rig, client));
    rig.addChatLine(line);
    QVERIFY(client.waitFor("\r\n"));
    QCOMPARE(withoutTimestamps(client.received), "[ts] " + expected + "\r\n");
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
        QVERIFY(first.connectTo(port) && first.reachPrompt(port));

    Client second;
    QSignalSpy errors(&second.socket, &QAbstractSocket::errorOccurred);
    second.socket.connectToHost(QHostAddress::LocalHost, port);
    // The refusal may come from inside connectToHost already (Windows).
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 5000);
    // Not listening while one is logged in; one at the prompt keeps the
    // listener open, and the second is turned away at once.
    if (loggedIn)
        QCOMPARE(second.socket.error(), QAbstractSocket::ConnectionRefusedError);
    QVERIFY(second.waitForClose());
    QCOMPARE(second.received, QByteArray());

    // The first client goes on undisturbed.
    QVERIFY(rig.hasConnectedClient());
    if (loggedIn) {
        rig.addChatLine(yellowLine(u"still here"_s));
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
        QVERIFY(client.connectTo(port) && client.reachPrompt(rig.port()));
    const QString peer = rig.peer();
    // Half a line left behind must not prefix the next client's password.
    QVERIFY(sendChunks(rig, client, {"Sec"}));
    const qsizetype logged = rig.log.size();

    if (reset)
        client.socket.abort();
    else
        client.socket.disconnectFromHost();

    QTRY_VERIFY(!rig.console.client());
    QCOMPARE(rig.socket.state(), AsyncSocket::State::Listening);
    QVERIFY(!rig.console.isLoggedIn());
    QVERIFY(rig.log.mid(logged).contains(yellowLine(u"Disconnected from "_s + peer)));
    QCOMPARE(rig.port(), port);

    Client next;
    QVERIFY(logIn(rig, next));
}

void tst_TelnetConsole::drop_data()
{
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

    rig.console.dropClient(farewell ? TelnetConsole::Farewell::Send : TelnetConsole::Farewell::Skip,
                           relisten ? TelnetConsole::Afterwards::Listen : TelnetConsole::Afterwards::StayClosed);

    QVERIFY(!rig.console.isLoggedIn());
    QCOMPARE(rig.log.last(), yellowLine(u"Disconnected from "_s + peer));
    QVERIFY(client.waitForClose());
    // The disconnect line is not mirrored: the farewell, if any, is all.
    QCOMPARE(withoutTimestamps(client.received), farewell ? farewellFor(here) : QByteArray());

    Client next;
    if (relisten) {
        QCOMPARE(rig.socket.state(), AsyncSocket::State::Listening);
        QCOMPARE(rig.port(), port);
        QVERIFY(logIn(rig, next));
    } else {
        QCOMPARE(rig.socket.state(), AsyncSocket::State::Closed);
        QSignalSpy errors(&next.socket, &QAbstractSocket::errorOccurred);
        next.socket.connectToHost(QHostAddress::LocalHost, port);
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 5000);
        QCOMPARE(next.socket.error(), QAbstractSocket::ConnectionRefusedError);
    }
}

void tst_TelnetConsole::dropLeavesUnloggedClientAlone()
{
    Rig &rig = *m_rig;
    // Only listening: still listening.
    rig.console.dropClient(TelnetConsole::Farewell::Send, TelnetConsole::Afterwards::StayClosed);
    QCOMPARE(rig.socket.state(), AsyncSocket::State::Listening);

    Client client;
    QVERIFY(client.connectTo(rig.port()) && client.reachPrompt(rig.port()));
    const qsizetype logged = rig.log.size();
    const QByteArray before = client.received;
    rig.console.dropClient(TelnetConsole::Farewell::Send, TelnetConsole::Afterwards::StayClosed);
    rig.console.dropClient(TelnetConsole::Farewell::Skip, TelnetConsole::Afterwards::StayClosed);
    QCOMPARE(rig.log.size(), logged);
    QVERIFY(rig.hasConnectedClient());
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
        QVERIFY(client.connectTo(rig.port()) && client.reachPrompt(rig.port()));
    client.received.clear();

    // The gateway's own line comes first and still reaches a logged-in client.
    rig.addChatLine(yellowLine(u"Connected to Battle.net (gw)."_s));
    const qsizetype logged = rig.log.size();
    rig.console.startListening();

    QVERIFY(client.waitForClose());
    QCOMPARE(withoutTimestamps(client.received),
             loggedIn ? QByteArray("[ts] Connected to Battle.net (gw).\r\n") : QByteArray());
    QCOMPARE(rig.log.size(), logged);
    QVERIFY(!rig.console.isLoggedIn());
    QVERIFY(!rig.console.isWaitingForPassword());
    QCOMPARE(rig.socket.state(), AsyncSocket::State::Listening);
    Client next;
    QVERIFY(logIn(rig, next));
}

void tst_TelnetConsole::listenFailureIsReported()
{
    Rig &rig = *m_rig;
    rig.socket.close();
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::Any, 0));
    const quint16 taken = blocker.serverPort();
    rig.console.setPort(taken);

    rig.console.startListening();
    QCOMPARE(rig.socket.state(), AsyncSocket::State::Closed);
    const QString text = rig.log.last().value(0).text;
    QCOMPARE(rig.log.last().value(0).color, ChatColor::Red);
    QVERIFY2(text.startsWith(u"Error: The telnet console cannot listen on port %1: "_s.arg(taken)), qPrintable(text));

    // The next gateway connection tries again.
    blocker.close();
    rig.console.startListening();
    QCOMPARE(rig.socket.state(), AsyncSocket::State::Listening);
    QCOMPARE(rig.port(), taken);
}

void tst_TelnetConsole::relistenFailureIsReported()
{
    Rig &rig = *m_rig;
    const quint16 port = rig.port();
    Client client;
    QVERIFY(logIn(rig, client));

    // Someone takes the port while the client is here.
    QTcpServer blocker;
    if (!blocker.listen(QHostAddress::Any, port))
        QSKIP("this system does not let a listener share the port with the accepted connection");

    client.socket.disconnectFromHost();
    QTRY_COMPARE(rig.socket.state(), AsyncSocket::State::Closed);
    QTRY_COMPARE(rig.log.last().value(0).color, ChatColor::Red);
    QVERIFY(
        rig.log.last().value(0).text.startsWith(u"Error: The telnet console cannot listen on port %1: "_s.arg(port)));

    blocker.close();
    rig.console.setPort(port);
    rig.console.startListening();
    QCOMPARE(rig.socket.state(), AsyncSocket::State::Listening);
}

void tst_TelnetConsole::endlessLineKeepsMemoryBounded()
{
    Rig &rig = *m_rig;
    Client client;
    QVERIFY(logIn(rig, client));
    qsizetype maxPending = 0;
    // Connected after the console's own handler, so it sees the state after each chunk.
    QObject::connect(rig.console.client(), &AsyncSocket::dataArrived, &rig.console,
                     [&] { maxPending = qMax(maxPending, rig.console.pendingLineBytes()); });

    const QByteArray block(64 * 1024, 'x');
    for (int i = 0; i < 160; ++i) // 10 MB without a line end
        client.socket.write(block);
    client.socket.write("\r\nafter\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(rig.relayed.size(), 2, 30000);

    QCOMPARE(rig.relayed[0], QString(TelnetLineEditor::MaxLineBytes, u'x'));
    QCOMPARE(rig.relayed[1], u"after"_s);
    QVERIFY(maxPending > 0);
    QCOMPARE_LE(maxPending, TelnetLineEditor::MaxLineBytes);
}

void tst_TelnetConsole::backlogIsBoundedWhateverTheClientReads()
{
    // A client that takes nothing is only judged after the stall limit; till
    // then what waits for it is bounded all the same.
    Rig &rig = *m_rig;
    Client client;
    QVERIFY(logIn(rig, client));
    client.socket.setReadBufferSize(1);
    QObject::disconnect(&client.socket, &QTcpSocket::readyRead, nullptr, nullptr);
    const QString text(160, u'x');
    qint64 most = 0;
    int lines = 0;
    for (; lines < 400000 && rig.console.isLoggedIn(); ++lines) {
        rig.addChatLine(yellowLine(text));
        if (const AsyncSocket *connection = rig.console.client())
            most = qMax(most, connection->bytesToSend());
    }
    QVERIFY(!rig.console.isLoggedIn());
    QCOMPARE_LE(most, TelnetConsole::MaxSendBuffered + 64 * 1024);
    QCOMPARE_GT(lines, int(TelnetConsole::MaxSendBuffered / 200));
    QCOMPARE(
        rig.log.at(rig.log.size() - 2),
        redLine(
            u"Error: The telnet client could not keep up and was disconnected (more than 32 MB waiting to be sent)."_s));
    QCOMPARE(rig.log.last(), yellowLine(u"Disconnected from "_s + rig.peer()));
    QCOMPARE(rig.socket.state(), AsyncSocket::State::Listening);
}

QTEST_GUILESS_MAIN(tst_TelnetConsole)
#include "tst_telnetconsole.moc"
