// The telnet console under hostile and broken clients, on the real main
// window with a fake gateway: what the chat log shows, that memory and
// sockets stay bounded, and that a later client still logs in and relays.

#include "support/TelnetClient.h"
#include "support/TestHelpers.h"
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "console/TelnetConsole.h"
#include "console/TelnetLineEditor.h"
#include "ui/ChatLog.h"
#include "ui/MainWindow.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace TestHelpers;
using namespace std::chrono_literals;

namespace {

constexpr int Wait = 20000; // generous: the sanitizer build runs these too

const QString Password = u"Secret"_s;

// A logged-in telnet client that reads on a thread of its own, as a real
// client does while the window is busy: one that shares the window's thread
// cannot read while a pass of the window mirrors a huge block, so whether it
// is dropped then would depend on how much the system happens to buffer for
// it. It reads until `end` has come, the console closes the connection, or
// nothing has arrived for `Wait` ms, and stays connected until it is destroyed.
class ConcurrentReader : public QThread
{
public:
    // `kilobytesPerSecond`: when not 0, the reader takes no more than that,
    // as a client over a real network does; it reads all along, but the
    // system then holds only some megabytes of what the console sends.
    ConcurrentReader(quint16 port, const QByteArray &end, int kilobytesPerSecond = 0)
        : m_port(port), m_end(end), m_rate(kilobytesPerSecond)
    {}
    ~ConcurrentReader() override
    {
        quit();
        wait();
    }

    std::atomic<bool> loggedIn{false};

    // Valid once waitUntilDone() has returned.
    QByteArray received;
    bool sawEnd = false;
    bool closed = false;
    bool stalled = false;

    // Runs the caller's event loop until the reading is over. Unbounded in
    // time: the reader ends by itself when nothing arrives any more.
    void waitUntilDone()
    {
        if (m_done)
            return;
        QEventLoop loop;
        m_waiting = &loop;
        loop.exec();
        m_waiting = nullptr;
    }

protected:
    void run() override
    {
        TelnetClient client; // lives on this thread
        read(client);
        // Posted to the test's thread; what read() wrote is visible there once it runs.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_done = true;
                if (m_waiting)
                    m_waiting->quit();
            },
            Qt::QueuedConnection);
        exec(); // connected until the test is done with it
    }

private:
    void read(TelnetClient &client)
    {
        if (!client.logIn(m_port, Password, true, Wait))
            return;

        QEventLoop loop;
        QTimer stall;
        stall.setSingleShot(true);
        stall.setInterval(Wait);
        qsizetype searched = 0;
        const auto arrived = [&] {
            if (client.received.indexOf(m_end, qMax(qsizetype(0), searched - m_end.size())) >= 0) {
                sawEnd = true;
                loop.quit();
                return;
            }
            searched = client.received.size();
            stall.start();
        };
        // Paced: a slice every 10 ms, while Qt holds no more than a slice.
        QTimer pace;
        pace.setSingleShot(true);
        pace.setInterval(10);
        const qint64 slice = qint64(m_rate) * 10;
        const auto take = [&] {
            if (pace.isActive() || client.socket.bytesAvailable() == 0)
                return;
            client.received += client.socket.read(slice);
            arrived();
            pace.start();
        };
        if (m_rate > 0) {
            QObject::disconnect(&client.socket, &QTcpSocket::readyRead, nullptr, nullptr);
            client.socket.setReadBufferSize(slice);
            QObject::connect(&client.socket, &QTcpSocket::readyRead, &loop, take);
            QObject::connect(&pace, &QTimer::timeout, &loop, take);
        } else {
            // TelnetClient's own handler has appended the bytes already.
            QObject::connect(&client.socket, &QTcpSocket::readyRead, &loop, arrived);
        }
        QObject::connect(&client.socket, &QTcpSocket::disconnected, &loop, [&] {
            closed = true;
            loop.quit();
        });
        QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
            stalled = true;
            loop.quit();
        });
        stall.start();
        loggedIn = true;
        loop.exec();
        received = client.received;
    }

    const quint16 m_port;
    const QByteArray m_end;
    const int m_rate;
    // Touched on the test's thread only.
    bool m_done = false;
    QEventLoop *m_waiting = nullptr;
};

} // namespace

class tst_FaultsConsole : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void thousandConnectCloseCycles();
    void clientsGoneBeforeTheyAreTaken();
    void silentClientIsDroppedInTime();
    void passwordGuessingIsSlowedDown();
    void rejectedClientsKeepDescriptorsBounded();
    void furtherClientsAreRefusedWhileOneIsConnected();
    void iacFloodIsIgnored_data();
    void iacFloodIsIgnored();
    void tenMegabytesWithoutALineEnd_data();
    void tenMegabytesWithoutALineEnd();
    void resetByTheClient_data();
    void resetByTheClient();
    void clientThatStopsReadingIsDropped();
    void clientThatReadsKeepsUpWithAHugeBlock_data();
    void clientThatReadsKeepsUpWithAHugeBlock();

private:
    quint16 port() const { return m_fx->consolePort(); }
    FakeGateway &gateway() { return m_fx->gateway; }
    AsyncSocket &consoleSocket() { return w->session().consoleSocket(); }
    qsizetype countLines(const QString &prefix) const;
    bool redLineSince(qsizetype first, const QString &start) const;
    // A fresh client logs in, relays a line to the gateway and sees its echo.
    void consoleStillWorks();

    std::unique_ptr<WindowFixture> m_fx;
    MainWindow *w = nullptr;
};

void tst_FaultsConsole::init()
{
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Exposed, u"me"_s, Password);
    w = m_fx->window();
    QVERIFY(m_fx->connectGateway());
    m_fx->state().uniqueName = u"Me"_s;
}

void tst_FaultsConsole::cleanup()
{
    w = nullptr;
    m_fx.reset();
}

qsizetype tst_FaultsConsole::countLines(const QString &prefix) const
{
    qsizetype n = 0;
    for (const QString &text : logTexts(controlsOf(w).chatLog()))
        n += text.startsWith(prefix) ? 1 : 0;
    return n;
}

bool tst_FaultsConsole::redLineSince(qsizetype first, const QString &start) const
{
    for (qsizetype i = first; i < controlsOf(w).chatLog()->lineCount(); ++i) {
        const ChatLine line = lineBody(controlsOf(w).chatLog(), i);
        if (line.size() == 1 && line.first().color == ChatColor::Red && line.first().text.startsWith(start))
            return true;
    }
    return false;
}

void tst_FaultsConsole::consoleStillWorks()
{
    QTRY_COMPARE_WITH_TIMEOUT(consoleSocket().state(), AsyncSocket::State::Listening, Wait);
    QTRY_VERIFY_WITH_TIMEOUT(!w->session().console().isTurningAway(u"127.0.0.1"_s), Wait);
    TelnetClient client;
    QVERIFY(client.logIn(port(), Password, false, Wait));
    gateway().clearReceived();
    client.type("still here\r\n");
    QVERIFY(gateway().waitForReceived("still here\r\n", Wait));
    QVERIFY(client.waitFor("<Me> still here\r\n", Wait));
    QCOMPARE(lineText(controlsOf(w).chatLog(), controlsOf(w).chatLog()->lineCount() - 1), u"<Me> still here"_s);
    client.socket.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(consoleSocket().state(), AsyncSocket::State::Listening, Wait);
}

void tst_FaultsConsole::thousandConnectCloseCycles()
{
    const qsizetype sockets = openSocketCount();
    const qint64 rss = residentBytes();
    const qsizetype first = controlsOf(w).chatLog()->lineCount();

    for (int i = 0; i < 1000; ++i) {
        TelnetClient client;
        client.socket.connectToHost(QHostAddress::LocalHost, port());
        // After the greeting (before it the console may not have taken the
        // connection yet, see below), by close, abort, reset, and reset in
        // the middle of a password.
        QVERIFY2(QTest::qWaitFor([&] { return !client.received.isEmpty(); }, Wait), qPrintable(QString::number(i)));
        switch (i % 4) {
        case 0:
            client.socket.abort();
            break;
        case 1:
            client.socket.disconnectFromHost();
            break;
        case 2:
            client.type("Sec");
            client.resetHard();
            break;
        case 3:
            client.resetHard();
            break;
        }
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return !w->session().console().client()
                             && consoleSocket().state() == AsyncSocket::State::Listening;
                     },
                     Wait),
                 qPrintable(QString::number(i)));
    }

    // Every client that came got its pair of lines, with the reset's red
    // line between them when it went with one, and nothing else was said.
    const QStringList texts = logTexts(controlsOf(w).chatLog()).mid(first);
    const QString connected = u"Connected to 127.0.0.1 (127.0.0.1)."_s;
    const QString reset = u"Error: The connection is reset by remote side"_s;
    const QString disconnected = u"Disconnected from 127.0.0.1 (127.0.0.1)."_s;
    int clients = 0;
    int resets = 0;
    for (qsizetype i = 0; i < texts.size(); ++clients) {
        QCOMPARE(texts.at(i++), connected);
        if (texts.value(i) == reset) {
            ++resets;
            ++i;
        }
        QCOMPARE(texts.value(i++), disconnected);
    }
    QCOMPARE(clients, 1000);
    // The hard resets at least; an abort with bytes unread is one too.
    QCOMPARE_GE(resets, 500);
    QVERIFY(!w->session().isTelnetLoggedIn());
    // Where the system does not count them (Windows), memory is the check.
    QVERIFY(QTest::qWaitFor([&] { return openSocketCount() <= sockets + 2; }, Wait));
    const qint64 growth = residentBytes() - rss;
    qInfo("1000 cycles: %lld KB more resident, %lld sockets more", growth / 1024, qint64(openSocketCount() - sockets));
    QVERIFY2(!ResidentSizeIsMeaningful || growth < 50 * 1024 * 1024, qPrintable(QString::number(growth)));
    consoleStillWorks();
}

void tst_FaultsConsole::clientsGoneBeforeTheyAreTaken()
{
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    // All reset before the window's loop runs again, so before the console
    // sees any of them: they are nobody's business, not "Connected to  ()." lines.
    for (int i = 0; i < 20; ++i) {
        TelnetClient client;
        client.socket.connectToHost(QHostAddress::LocalHost, port());
        // Blocking, so that the event loop does not run in between.
        QVERIFY(client.socket.waitForConnected(Wait));
        client.resetHard();
    }
    consoleStillWorks();
    const QStringList texts = logTexts(controlsOf(w).chatLog()).mid(first);
    QCOMPARE(texts.value(0), u"Connected to 127.0.0.1 (127.0.0.1)."_s);
    QCOMPARE(texts.count(u"Disconnected from 127.0.0.1 (127.0.0.1)."_s), 1);
    QCOMPARE(texts.filter(u" ()."_s), QStringList());
}

void tst_FaultsConsole::silentClientIsDroppedInTime()
{
    // The attack: a client that connects and never sends the password held
    // the one console slot; the real user was refused for as long as it liked.
    w->session().console().setPasswordTimeout(700ms);
    TelnetClient silent;
    QVERIFY(silent.reachPrompt(port(), Wait));
    const QString peer = u"127.0.0.1 (127.0.0.1)."_s;
    QCOMPARE(lineText(controlsOf(w).chatLog(), controlsOf(w).chatLog()->lineCount() - 1), u"Connected to "_s + peer);

    // The chat goes on while it sits there, nothing reaches it, and the
    // user is refused meanwhile.
    const QByteArray prompt = silent.received;
    gateway().sendLines({"1018 INFO \"while it waits\""});
    TelnetClient user;
    user.socket.connectToHost(QHostAddress::LocalHost, port());
    QVERIFY(user.waitForClose(Wait));
    QCOMPARE(silent.received, prompt);
    QVERIFY(w->session().console().isWaitingForPassword());

    // Then it is dropped as after a wrong password.
    QVERIFY(silent.waitForClose(Wait));
    const QByteArray farewell = withoutTimestamps(silent.received.mid(prompt.size()));
    // After the console's own echo back (CR LF, IAC WONT ECHO).
    QVERIFY2(farewell.startsWith("\r\n\xff\xfc\x01[ts] Disconnected from ") && farewell.endsWith(").\r\n"),
             farewell.constData());
    const QStringList texts = logTexts(controlsOf(w).chatLog());
    QCOMPARE(texts.mid(texts.size() - 3),
             (QStringList{u"while it waits"_s, u"Error: No password from 127.0.0.1 within 0.7 seconds."_s,
                          u"Disconnected from "_s + peer}));
    consoleStillWorks();
}

void tst_FaultsConsole::passwordGuessingIsSlowedDown()
{
    // The attack: an attacker guessing as fast as it can (767 a second),
    // reconnecting at once, also when refused. Here at a tenth of the real
    // delays: its address is turned away after each wrong password for
    // 100 ms, 200 ms, 400 ms, then 400 ms each time.
    TelnetConsole &console = w->session().console();
    console.setRetryDelays(100ms, 400ms);
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    QTcpSocket attacker;
    int guesses = 0;
    int refused = 0;
    QByteArray received;
    bool prompted = false;
    QElapsedTimer clock;
    const auto again = [&] {
        received.clear();
        prompted = false;
        if (clock.elapsed() < 1500)
            attacker.connectToHost(QHostAddress::LocalHost, port());
    };
    connect(&attacker, &QTcpSocket::readyRead, this, [&] {
        received += attacker.readAll();
        if (received.endsWith("Passowrd: ")) {
            attacker.write("guess" + QByteArray::number(++guesses) + "\r\n");
            received.clear();
            prompted = true;
        }
    });
    // Turned away: closed before any prompt.
    connect(&attacker, &QTcpSocket::disconnected, this, [&] {
        if (!prompted)
            ++refused;
        QTimer::singleShot(0, this, again);
    });
    connect(&attacker, &QTcpSocket::errorOccurred, this, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::ConnectionRefusedError) {
            ++refused;
            QTimer::singleShot(0, this, again);
        }
    });
    clock.start();
    again();
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 1500 && attacker.state() == QAbstractSocket::UnconnectedState, Wait);
    const qint64 elapsed = clock.elapsed();

    // No guess before its delay had passed: guess k + 1 comes after the
    // first k delays.
    int allowed = 1;
    for (qint64 spent = 100, delay = 100; spent <= elapsed; delay = qMin<qint64>(delay * 2, 400), spent += delay)
        ++allowed;
    qInfo("%d guesses and %d refused connections in %lld ms", guesses, refused, elapsed);
    QVERIFY2(guesses <= allowed, qPrintable(u"%1 guesses, %2 allowed"_s.arg(guesses).arg(allowed)));
    QVERIFY(guesses >= 2);
    QVERIFY(refused > guesses);
    // Each rejection names the client.
    QCOMPARE(logTexts(controlsOf(w).chatLog()).mid(first).count(u"Error: Password rejected from 127.0.0.1."_s),
             guesses);

    // The right password gets in once the delay is over, and counts as a
    // success: the next wrong one waits the first delay again.
    consoleStillWorks();
    TelnetClient typo;
    QVERIFY(typo.reachPrompt(port(), Wait));
    typo.type("Secrte\r\n");
    QVERIFY(typo.waitForClose(Wait));
    QCOMPARE(console.retryDelay(u"127.0.0.1"_s), 100ms);
}

void tst_FaultsConsole::rejectedClientsKeepDescriptorsBounded()
{
    // The attack: 8 clients, each sending a wrong password and connecting
    // again at once, and never closing what they leave behind. Every
    // rejected connection used to linger for 10 s, up to 1,024 descriptors.
    // Without the delay after a wrong password (which alone keeps them few),
    // so the bound on lingering connections is what is checked.
    const qsizetype baseline = openSocketCount();
    if (baseline < 0)
        QSKIP("this system does not tell how many sockets a process has open");
    w->session().console().setRetryDelays(0ms, 0ms);
    constexpr int Attackers = 8;
    constexpr int Rejections = 320;
    auto attackers = std::make_unique<QObject>();
    QList<QTcpSocket *> left; // connected ones: never read, never closed
    int connecting = 0;
    const auto attackerSockets = [&] {
        return connecting
            + std::count_if(left.cbegin(), left.cend(), [](QTcpSocket *s) { return s->socketDescriptor() != -1; });
    };
    int rejections = 0;
    qsizetype most = 0;
    connect(&w->session(), &ChatSession::chatLineAdded, this, [&](const QString &, const ChatLine &line) {
        if (line.value(0).text.startsWith(u"Error: Password rejected"_s)) {
            ++rejections;
            most = qMax(most, openSocketCount() - baseline - attackerSockets());
        }
    });
    std::function<void()> attack = [&] {
        if (rejections >= Rejections)
            return;
        auto *socket = new QTcpSocket(attackers.get());
        ++connecting;
        connect(socket, &QTcpSocket::connected, this, [&, socket] {
            --connecting;
            left.append(socket);
            // Typed ahead of the prompt; then it stops reading, so it never
            // sees the console's close either.
            socket->setReadBufferSize(1);
            socket->write("wrong\r\n");
            QTimer::singleShot(0, this, attack);
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [&, socket](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::ConnectionRefusedError) {
                --connecting;
                socket->abort();
                socket->deleteLater();
                QTimer::singleShot(0, this, attack);
            }
        });
        socket->connectToHost(QHostAddress::LocalHost, port());
    };
    for (int i = 0; i < Attackers; ++i)
        attack();
    QTRY_VERIFY_WITH_TIMEOUT(rejections >= Rejections, 60000);
    qInfo("%d rejections; at most %lld sockets of the program's own besides the attackers' %lld", rejections,
          qint64(most), qint64(attackerSockets()));
    QVERIFY2(most <= AsyncSocket::MaxLingeringSockets + 4, qPrintable(QString::number(most)));
    attackers.reset();
    consoleStillWorks();
}

void tst_FaultsConsole::furtherClientsAreRefusedWhileOneIsConnected()
{
    TelnetClient first;
    QVERIFY(first.logIn(port(), Password, false, Wait));
    const qsizetype lines = controlsOf(w).chatLog()->lineCount();

    TelnetClient second;
    TelnetClient third;
    second.socket.connectToHost(QHostAddress::LocalHost, port());
    third.socket.connectToHost(QHostAddress::LocalHost, port());
    QVERIFY(second.waitForClose(Wait));
    QVERIFY(third.waitForClose(Wait));
    QVERIFY(second.received.isEmpty());
    QVERIFY(third.received.isEmpty());
    // Nobody is told about them; the first client goes on as before.
    QCOMPARE(controlsOf(w).chatLog()->lineCount(), lines);
    QVERIFY(w->session().isTelnetLoggedIn());
    first.type("first\r\n");
    QVERIFY(gateway().waitForReceived("first\r\n", Wait));
    QVERIFY(first.waitFor("<Me> first\r\n", Wait));

    first.socket.disconnectFromHost();
    consoleStillWorks();
}

void tst_FaultsConsole::iacFloodIsIgnored_data()
{
    QTest::addColumn<bool>("loggedIn");
    // Before the password it costs the client its connection at 16 KiB.
    QTest::newRow("at the password prompt") << false;
    QTest::newRow("logged in") << true;
}

void tst_FaultsConsole::iacFloodIsIgnored()
{
    QFETCH(bool, loggedIn);
    TelnetClient client;
    QVERIFY(loggedIn ? client.logIn(port(), Password, false, Wait) : client.reachPrompt(port(), Wait));
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    const qint64 rss = residentBytes();
    qsizetype maxPending = 0;
    connect(w->session().console().client(), &AsyncSocket::dataArrived, this,
            [&] { maxPending = qMax(maxPending, w->session().console().pendingLineBytes()); });

    // Whole negotiations and subnegotiations, 8 MB of them.
    const QByteArray unit("\xff\xfd\x01\xff\xfb\x03\xff\xfe\x22\xff\xfa\x18\x01\xff\xff\xff\xf0\xff\xf1", 19);
    QByteArray block;
    while (block.size() < 64 * 1024)
        block += unit;
    for (int i = 0; i < 128; ++i)
        client.type(block);
    if (loggedIn) {
        client.type("after\r\n");
        QVERIFY(gateway().waitForReceived("after\r\n", 60000));
    } else {
        client.type("Secret\r\n");
        QVERIFY(client.waitForClose(Wait));
        QVERIFY(!client.received.contains("Password accepted."));
        QVERIFY(redLineSince(first, u"Error: More than 16 KiB from 127.0.0.1 before the password."_s));
    }

    QCOMPARE(maxPending, 0);
    const qint64 growth = residentBytes() - rss;
    qInfo("IAC flood: %lld KB more resident", growth / 1024);
    QVERIFY2(!ResidentSizeIsMeaningful || growth < 50 * 1024 * 1024, qPrintable(QString::number(growth)));
    // Nothing of the flood came back or reached the gateway: the only
    // telnet commands are the console's own around the password.
    QByteArray commands = client.received;
    commands.replace("\xff\xfb\x01\xff\xfb\x03", "").replace("\r\n\xff\xfc\x01", "");
    QVERIFY(!commands.contains('\xff'));
    QCOMPARE(gateway().chatLines(), loggedIn ? QList<QByteArray>{"after"} : QList<QByteArray>());
    client.socket.disconnectFromHost();
    consoleStillWorks();
}

void tst_FaultsConsole::tenMegabytesWithoutALineEnd_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("at the password prompt") << false;
    QTest::newRow("logged in") << true;
}

void tst_FaultsConsole::tenMegabytesWithoutALineEnd()
{
    QFETCH(bool, loggedIn);
    TelnetClient client;
    QVERIFY(loggedIn ? client.logIn(port(), Password, false, Wait) : client.reachPrompt(port(), Wait));
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    const qint64 rss = residentBytes();
    qsizetype maxPending = 0;
    connect(w->session().console().client(), &AsyncSocket::dataArrived, this,
            [&] { maxPending = qMax(maxPending, w->session().console().pendingLineBytes()); });

    const QByteArray block(64 * 1024, 'x');
    for (int i = 0; i < 160; ++i)
        client.type(block);
    client.type("\r\n");

    const QByteArray kept(TelnetLineEditor::MaxLineBytes, 'x');
    if (loggedIn) {
        // The kept beginning of the line is the line, once: too long to send,
        // so the log and the client say so and nothing goes out.
        const QString refused = u"Error: The line is too long to send (%1 bytes; the most is 200)."_s.arg(kept.size());
        QVERIFY(client.waitFor(refused.toLatin1() + "\r\n", 60000));
        QVERIFY(redLineSince(first, refused));
        QVERIFY(waitForQuiet());
        QCOMPARE(gateway().chatLines(), QList<QByteArray>());
    } else {
        // Never the password, however long: cut at the first bound it passes.
        QVERIFY(client.waitForClose(Wait));
        QVERIFY(redLineSince(first, u"Error: More than 16 KiB from 127.0.0.1 before the password."_s)
                || redLineSince(first, u"Error: A line of more than 1 KiB from 127.0.0.1 before the password."_s));
        QCOMPARE(gateway().chatLines(), QList<QByteArray>());
    }
    QVERIFY(maxPending <= TelnetLineEditor::MaxLineBytes);
    const qint64 growth = residentBytes() - rss;
    qInfo("10 MB line: %lld KB more resident, at most %lld bytes pending", growth / 1024, qint64(maxPending));
    QVERIFY2(!ResidentSizeIsMeaningful || growth < 50 * 1024 * 1024, qPrintable(QString::number(growth)));
    client.socket.disconnectFromHost();
    consoleStillWorks();
}

void tst_FaultsConsole::resetByTheClient_data()
{
    QTest::addColumn<bool>("relaying");
    QTest::newRow("during the password prompt") << false;
    QTest::newRow("during a relay") << true;
}

void tst_FaultsConsole::resetByTheClient()
{
    QFETCH(bool, relaying);
    TelnetClient client;
    if (relaying) {
        QVERIFY(client.logIn(port(), Password, false, Wait));
        // The pacing wait is running for this line when the reset comes.
        client.type("last words\r\n");
        QVERIFY(gateway().waitForReceived("last words\r\n", Wait));
    } else {
        QVERIFY(client.reachPrompt(port(), Wait));
        client.type("Sec");
        QTRY_COMPARE_WITH_TIMEOUT(w->session().console().pendingLineBytes(), qsizetype(3), Wait);
    }
    const QString peer = u"Disconnected from 127.0.0.1 (127.0.0.1)."_s;
    client.resetHard();

    QTRY_COMPARE_WITH_TIMEOUT(countLines(peer), qsizetype(1), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(consoleSocket().state(), AsyncSocket::State::Listening, Wait);
    QVERIFY(!w->session().isTelnetLoggedIn());
    if (relaying) {
        // The line went out and its echo still comes, in the log only.
        QTRY_VERIFY_WITH_TIMEOUT(logTexts(controlsOf(w).chatLog()).contains(u"<Me> last words"_s), Wait);
    }
    // The socket's own description, in red, right before the disconnect line.
    const QStringList texts = logTexts(controlsOf(w).chatLog());
    const qsizetype error = texts.indexOf(u"Error: The connection is reset by remote side"_s);
    QVERIFY2(error >= 0, qPrintable(texts.join(u'\n')));
    QVERIFY(redLineSince(error, u"Error: The connection is reset by remote side"_s));
    QCOMPARE(texts.value(error + 1), peer);
    QCOMPARE(texts.count(u"Error: The connection is reset by remote side"_s), 1);
    // Also: what the reset client had half typed does not prefix the next password.
    consoleStillWorks();
}

void tst_FaultsConsole::clientThatStopsReadingIsDropped()
{
    // At once: a fast machine takes the whole burst in before a longer limit is over.
    w->session().console().setStallLimit(0ms);
    TelnetClient reader;
    QVERIFY(reader.logIn(port(), Password, false, Wait));
    // A small window and no reading: what the console sends piles up on our
    // side. (Qt applies socket options only to a connected socket.)
    reader.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    reader.socket.setReadBufferSize(1);
    QObject::disconnect(&reader.socket, &QTcpSocket::readyRead, nullptr, nullptr);
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    const qint64 rss = residentBytes();
    qint64 maxBacklog = 0;
    connect(&w->session().gatewaySocket(), &AsyncSocket::dataArrived, this, [&] {
        if (const AsyncSocket *client = w->session().console().client())
            maxBacklog = qMax(maxBacklog, client->bytesToSend());
    });

    // 100,000 channel lines of about 190 bytes each: 19 MB to mirror.
    const QByteArray text(150, 'w');
    QByteArray burst;
    for (int i = 0; i < 100000; ++i)
        burst += "1005 TALK bob 0010 \"" + QByteArray::number(i) + text + "\"\r\n";
    burst += "1018 INFO \"-- end --\"\r\n";
    gateway().send(burst);
    QTRY_COMPARE_WITH_TIMEOUT(lineText(controlsOf(w).chatLog(), controlsOf(w).chatLog()->lineCount() - 1),
                              u"-- end --"_s, 120000);

    QVERIFY(redLineSince(first, u"Error: The telnet client stopped reading"_s));
    QCOMPARE(countLines(u"Disconnected from 127.0.0.1"_s), 1);
    QVERIFY(!w->session().isTelnetLoggedIn());
    QCOMPARE(consoleSocket().state(), AsyncSocket::State::Listening);
    // Every line is still in the log; the backlog stayed bounded.
    QCOMPARE(controlsOf(w).chatLog()->lineCount() - first, 100001 + 2);
    QVERIFY2(maxBacklog <= TelnetConsole::MaxSendBuffered, qPrintable(QString::number(maxBacklog)));
    const qint64 growth = residentBytes() - rss;
    qInfo("slow reader: dropped; backlog at most %lld KB; %lld KB more resident", maxBacklog / 1024, growth / 1024);
    QVERIFY2(!ResidentSizeIsMeaningful || growth < 150 * 1024 * 1024, qPrintable(QString::number(growth)));
    consoleStillWorks();
}

void tst_FaultsConsole::clientThatReadsKeepsUpWithAHugeBlock_data()
{
    QTest::addColumn<int>("kilobytesPerSecond");
    QTest::newRow("as fast as it can") << 0;
    // Megabytes wait for it on our side for seconds, and it reads all along.
    QTest::newRow("at 2 MB/s") << 2000;
}

void tst_FaultsConsole::clientThatReadsKeepsUpWithAHugeBlock()
{
    QFETCH(int, kilobytesPerSecond);
    const QByteArray end = "] -- end --\r\n";
    ConcurrentReader reader(port(), end, kilobytesPerSecond);
    reader.start();
    QTRY_VERIFY_WITH_TIMEOUT(reader.loggedIn, Wait);
    QVERIFY(w->session().isTelnetLoggedIn());
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    // Far more than the bound, in one piece: the window takes it in at a few
    // passes of its loop, each of which can mirror more than the bound
    // before the loop gets to send any of it.
    const QByteArray text(150, 'r');
    QByteArray burst;
    for (int i = 0; i < 30000; ++i)
        burst += "1005 TALK bob 0010 \"" + QByteArray::number(i) + text + "\"\r\n";
    burst += "1018 INFO \"-- end --\"\r\n";
    gateway().send(burst);
    reader.waitUntilDone();
    QVERIFY2(reader.sawEnd,
             qPrintable(u"closed: %1, stalled: %2, %3 bytes read"_s.arg(reader.closed)
                            .arg(reader.stalled)
                            .arg(reader.received.size())));

    QVERIFY(!redLineSince(first, u"Error: "_s));
    QVERIFY(w->session().isTelnetLoggedIn());
    QCOMPARE(reader.received.count("\r\n"), 30001);
    QVERIFY(reader.received.contains("<bob> 29999" + text + "\r\n"));
}

QTEST_MAIN(tst_FaultsConsole)
#include "tst_faults_console.moc"
