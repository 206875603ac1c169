// The telnet console under hostile and broken clients, on the real main
// window with a fake gateway: what the chat log shows, that memory and
// sockets stay bounded, and that a later client still logs in and relays.

#include "support/FakeGateway.h"
#include "support/TestHelpers.h"

#include "app/basMain.h"
#include "console/TelnetConsole.h"
#include "console/TelnetLineEditor.h"
#include "ui/ChatLog.h"
#include "ui/Forms.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace TestHelpers;

namespace {

constexpr int Wait = 20000;   // generous: the sanitizer build runs these too

qsizetype openSockets()
{
    qsizetype n = 0;
    const QDir fds(u"/proc/self/fd"_s);
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(fd));
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 && qstrncmp(target, "socket:", 7) == 0)
            ++n;
    }
    return n;
}

// A hard reset (RST), not the orderly close abort() may send.
void resetHard(QTcpSocket &socket)
{
    const linger hard{1, 0};
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    socket.abort();
}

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
    bool waitFor(const QByteArray &text, int timeoutMs = Wait)
    {
        return QTest::qWaitFor([&] { return received.contains(text); }, timeoutMs);
    }
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return waitFor("Passowrd: ");
    }
    bool logIn(quint16 port)
    {
        if (!connectTo(port))
            return false;
        socket.write("Secret\r\n");
        return waitFor("Password accepted.\r\n");
    }
    bool waitForClose()
    {
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, Wait);
    }
};

} // namespace

class tst_FaultsConsole : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void thousandConnectCloseCycles();
    void clientsGoneBeforeTheyAreTaken();
    void silentClientHoldsTheConsoleUntilItLeaves();
    void furtherClientsAreRefusedWhileOneIsConnected();
    void iacFloodIsIgnored();
    void tenMegabytesWithoutALineEnd_data();
    void tenMegabytesWithoutALineEnd();
    void resetByTheClient_data();
    void resetByTheClient();
    void clientThatStopsReadingIsDropped();
    void clientThatReadsKeepsUpWithAHugeBlock();

private:
    quint16 port() const { return w->wskTelnet.LocalPort(); }
    qsizetype countLines(const QString &prefix) const;
    bool redLineSince(qsizetype first, const QString &start) const;
    // A fresh client logs in, relays a line to the gateway and sees its echo.
    void consoleStillWorks();

    std::unique_ptr<ScratchFolder> m_folder;
    std::unique_ptr<FakeGateway> m_gateway;
    frmMain *w = nullptr;
};

void tst_FaultsConsole::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void tst_FaultsConsole::init()
{
    ResetGlobals();
    m_folder = std::make_unique<ScratchFolder>();
    m_gateway = std::make_unique<FakeGateway>();
    w = CreateMainWindow();
    strUsername = u"me"_s;
    strPassword = u"Secret"_s;
    strServer = m_gateway->serverAddress();
    w->mnuConnect_Click();
    QVERIFY(m_gateway->waitForLoginRecord());
    strUniqueName = u"Me"_s;
    QTRY_COMPARE(w->wskTelnet.State(), int(Winsock::sckListening));
}

void tst_FaultsConsole::cleanup()
{
    delete frmMainForm.data();
    w = nullptr;
    m_gateway.reset();
    m_folder.reset();
}

qsizetype tst_FaultsConsole::countLines(const QString &prefix) const
{
    qsizetype n = 0;
    for (const QString &text : LogTexts(w->rtfChat))
        n += text.startsWith(prefix) ? 1 : 0;
    return n;
}

bool tst_FaultsConsole::redLineSince(qsizetype first, const QString &start) const
{
    for (qsizetype i = first; i < w->rtfChat->LineCount(); ++i) {
        const ChatLine line = LineBody(w->rtfChat, i);
        if (line.size() == 1 && line.first().color == ChatColor::Red && line.first().text.startsWith(start))
            return true;
    }
    return false;
}

void tst_FaultsConsole::consoleStillWorks()
{
    QTRY_COMPARE_WITH_TIMEOUT(w->wskTelnet.State(), int(Winsock::sckListening), Wait);
    Client client;
    QVERIFY(client.logIn(port()));
    m_gateway->clearReceived();
    client.socket.write("still here\r\n");
    QVERIFY(m_gateway->waitForReceived("still here\r\n", Wait));
    QVERIFY(client.waitFor("<Me> still here\r\n"));
    QCOMPARE(LineText(w->rtfChat, w->rtfChat->LineCount() - 1), u"<Me> still here"_s);
    client.socket.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(w->wskTelnet.State(), int(Winsock::sckListening), Wait);
}

void tst_FaultsConsole::thousandConnectCloseCycles()
{
    const qsizetype sockets = openSockets();
    const qint64 rss = ResidentBytes();
    const qsizetype first = w->rtfChat->LineCount();

    for (int i = 0; i < 1000; ++i) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port());
        // After the greeting (before it the console may not have taken the
        // connection yet, see below), by close, abort, reset, and reset in
        // the middle of a password.
        QVERIFY2(QTest::qWaitFor([&] { return client.bytesAvailable() > 0; }, Wait), qPrintable(QString::number(i)));
        switch (i % 4) {
        case 0:
            client.abort();
            break;
        case 1:
            client.disconnectFromHost();
            break;
        case 2:
            client.write("Sec");
            client.flush();
            resetHard(client);
            break;
        case 3:
            resetHard(client);
            break;
        }
        QVERIFY2(QTest::qWaitFor([&] {
                     return w->rtfChat->LineCount() == first + 2 * (i + 1)
                            && w->wskTelnet.State() == Winsock::sckListening;
                 }, Wait),
                 qPrintable(QString::number(i)));
    }

    // Every client that came got its pair of lines, and nothing else was said.
    const QStringList texts = LogTexts(w->rtfChat).mid(first);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString expected = (i % 2 ? u"Disconnected from"_s : u"Connected to"_s) + u" 127.0.0.1 (127.0.0.1)."_s;
        QCOMPARE(texts.at(i), expected);
    }
    QVERIFY(!blnTelnetLoggedIn);
    QVERIFY(QTest::qWaitFor([&] { return openSockets() <= sockets + 2; }, Wait));
    const qint64 growth = ResidentBytes() - rss;
    qInfo("1000 cycles: %lld KB more resident, %lld sockets more", growth / 1024, qint64(openSockets() - sockets));
    QVERIFY2(!ResidentSizeIsMeaningful || growth < 50 * 1024 * 1024, qPrintable(QString::number(growth)));
    consoleStillWorks();
}

void tst_FaultsConsole::clientsGoneBeforeTheyAreTaken()
{
    const qsizetype first = w->rtfChat->LineCount();
    // All reset before the window's loop runs again, so before the console
    // sees any of them: they are nobody's business, not "Connected to  ()." lines.
    for (int i = 0; i < 20; ++i) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port());
        QVERIFY(client.waitForConnected(Wait));
        resetHard(client);
    }
    consoleStillWorks();
    const QStringList texts = LogTexts(w->rtfChat).mid(first);
    QCOMPARE(texts.value(0), u"Connected to 127.0.0.1 (127.0.0.1)."_s);
    QCOMPARE(texts.count(u"Disconnected from 127.0.0.1 (127.0.0.1)."_s), 1);
    QCOMPARE(texts.filter(u" ()."_s), QStringList());
}

void tst_FaultsConsole::silentClientHoldsTheConsoleUntilItLeaves()
{
    Client silent;
    QVERIFY(silent.connectTo(port()));
    const QString peer = u"127.0.0.1 (127.0.0.1)."_s;
    QCOMPARE(LineText(w->rtfChat, w->rtfChat->LineCount() - 1), u"Connected to "_s + peer);

    // The chat goes on while it sits there, and nothing reaches it.
    const QByteArray prompt = silent.received;
    m_gateway->sendLines({"1018 INFO \"while it waits\""});
    QTRY_COMPARE_WITH_TIMEOUT(LineText(w->rtfChat, w->rtfChat->LineCount() - 1), u"while it waits"_s, Wait);
    QTest::qWait(200);
    QCOMPARE(silent.received, prompt);
    QVERIFY(w->console->WaitingForPassword());

    silent.socket.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(LineText(w->rtfChat, w->rtfChat->LineCount() - 1), u"Disconnected from "_s + peer, Wait);
    consoleStillWorks();
}

void tst_FaultsConsole::furtherClientsAreRefusedWhileOneIsConnected()
{
    Client first;
    QVERIFY(first.logIn(port()));
    const qsizetype lines = w->rtfChat->LineCount();

    Client second;
    Client third;
    second.socket.connectToHost(QHostAddress::LocalHost, port());
    third.socket.connectToHost(QHostAddress::LocalHost, port());
    QVERIFY(second.waitForClose());
    QVERIFY(third.waitForClose());
    QVERIFY(second.received.isEmpty());
    QVERIFY(third.received.isEmpty());
    // Nobody is told about them; the first client goes on as before.
    QCOMPARE(w->rtfChat->LineCount(), lines);
    QVERIFY(blnTelnetLoggedIn);
    first.socket.write("first\r\n");
    QVERIFY(m_gateway->waitForReceived("first\r\n", Wait));
    QVERIFY(first.waitFor("<Me> first\r\n"));

    first.socket.disconnectFromHost();
    consoleStillWorks();
}

void tst_FaultsConsole::iacFloodIsIgnored()
{
    Client client;
    QVERIFY(client.connectTo(port()));
    const qint64 rss = ResidentBytes();
    qsizetype maxPending = 0;
    connect(&w->wskTelnet, &Winsock::dataArrival, this,
            [&] { maxPending = qMax(maxPending, w->console->PendingLineBytes()); });

    // Whole negotiations and subnegotiations, 8 MB of them, before the password.
    const QByteArray unit("\xff\xfd\x01\xff\xfb\x03\xff\xfe\x22\xff\xfa\x18\x01\xff\xff\xff\xf0\xff\xf1", 19);
    QByteArray block;
    while (block.size() < 64 * 1024)
        block += unit;
    for (int i = 0; i < 128; ++i)
        client.socket.write(block);
    client.socket.write("Secret\r\n");
    QVERIFY(client.waitFor("Password accepted.\r\n", 60000));

    QCOMPARE(maxPending, 0);
    const qint64 growth = ResidentBytes() - rss;
    qInfo("IAC flood: %lld KB more resident", growth / 1024);
    QVERIFY2(!ResidentSizeIsMeaningful || growth < 50 * 1024 * 1024, qPrintable(QString::number(growth)));
    // Nothing of the flood came back or reached the gateway.
    QVERIFY(!client.received.contains('\xff'));
    QCOMPARE(m_gateway->chatLines(), QList<QByteArray>());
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
    Client client;
    QVERIFY(loggedIn ? client.logIn(port()) : client.connectTo(port()));
    const qsizetype first = w->rtfChat->LineCount();
    const qint64 rss = ResidentBytes();
    qsizetype maxPending = 0;
    connect(&w->wskTelnet, &Winsock::dataArrival, this,
            [&] { maxPending = qMax(maxPending, w->console->PendingLineBytes()); });

    const QByteArray block(64 * 1024, 'x');
    for (int i = 0; i < 160; ++i)
        client.socket.write(block);
    client.socket.write("\r\n");

    const QByteArray kept(TelnetLineEditor::MaxLineBytes, 'x');
    if (loggedIn) {
        // The kept beginning of the line is what goes out, once.
        QVERIFY(m_gateway->waitForReceived(kept + "\r\n", 60000));
        QCOMPARE(m_gateway->chatLines().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(LineText(w->rtfChat, w->rtfChat->LineCount() - 1), u"<Me> "_s + QString::fromLatin1(kept),
                                  Wait);
    } else {
        // Never the password, however long.
        QVERIFY(client.waitForClose());
        QVERIFY(redLineSince(first, u"Error: Password rejected."_s));
        QCOMPARE(m_gateway->chatLines(), QList<QByteArray>());
    }
    QVERIFY(maxPending <= TelnetLineEditor::MaxLineBytes);
    const qint64 growth = ResidentBytes() - rss;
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
    Client client;
    if (relaying) {
        QVERIFY(client.logIn(port()));
        // The pacing wait is running for this line when the reset comes.
        client.socket.write("last words\r\n");
        client.socket.flush();
        QVERIFY(m_gateway->waitForReceived("last words\r\n", Wait));
    } else {
        QVERIFY(client.connectTo(port()));
        client.socket.write("Sec");
        client.socket.flush();
        QTRY_COMPARE_WITH_TIMEOUT(w->console->PendingLineBytes(), qsizetype(3), Wait);
    }
    const QString peer = u"Disconnected from 127.0.0.1 (127.0.0.1)."_s;
    resetHard(client.socket);

    QTRY_COMPARE_WITH_TIMEOUT(countLines(peer), qsizetype(1), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(w->wskTelnet.State(), int(Winsock::sckListening), Wait);
    QVERIFY(!blnTelnetLoggedIn);
    if (relaying) {
        // The line went out and its echo still comes, in the log only.
        QTRY_VERIFY_WITH_TIMEOUT(LogTexts(w->rtfChat).contains(u"<Me> last words"_s), Wait);
    }
    QVERIFY(!redLineSince(0, u"Error: "_s));
    // Also: what the reset client had half typed does not prefix the next password.
    consoleStillWorks();
}

void tst_FaultsConsole::clientThatStopsReadingIsDropped()
{
    Client reader;
    // A small window and no reading: what the console sends piles up on our side.
    reader.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    QVERIFY(reader.logIn(port()));
    reader.socket.setReadBufferSize(1);
    QObject::disconnect(&reader.socket, &QTcpSocket::readyRead, nullptr, nullptr);
    const qsizetype first = w->rtfChat->LineCount();
    const qint64 rss = ResidentBytes();
    qint64 maxBacklog = 0;
    connect(&w->wskBNet, &Winsock::dataArrival, this,
            [&] { maxBacklog = qMax(maxBacklog, w->wskTelnet.BytesToSend()); });

    // 100,000 channel lines of about 190 bytes each: 19 MB to mirror.
    const QByteArray text(150, 'w');
    QByteArray burst;
    for (int i = 0; i < 100000; ++i)
        burst += "1005 TALK bob 0010 \"" + QByteArray::number(i) + text + "\"\r\n";
    burst += "1018 INFO \"-- end --\"\r\n";
    m_gateway->send(burst);
    QTRY_COMPARE_WITH_TIMEOUT(LineText(w->rtfChat, w->rtfChat->LineCount() - 1), u"-- end --"_s, 120000);

    QVERIFY(redLineSince(first, u"Error: The telnet client stopped reading"_s));
    QCOMPARE(countLines(u"Disconnected from 127.0.0.1"_s), 1);
    QVERIFY(!blnTelnetLoggedIn);
    QCOMPARE(w->wskTelnet.State(), int(Winsock::sckListening));
    // Every line is still in the log; the backlog never passed the bound by
    // more than the line that crossed it.
    QCOMPARE(w->rtfChat->LineCount() - first, 100001 + 2);
    QVERIFY2(maxBacklog <= TelnetConsole::MaxSendBacklog + 1024, qPrintable(QString::number(maxBacklog)));
    const qint64 growth = ResidentBytes() - rss;
    qInfo("slow reader: dropped; backlog at most %lld KB; %lld KB more resident", maxBacklog / 1024, growth / 1024);
    QVERIFY2(!ResidentSizeIsMeaningful || growth < 150 * 1024 * 1024, qPrintable(QString::number(growth)));
    consoleStillWorks();
}

void tst_FaultsConsole::clientThatReadsKeepsUpWithAHugeBlock()
{
    Client reader;
    QVERIFY(reader.logIn(port()));
    reader.received.clear();
    const qsizetype first = w->rtfChat->LineCount();
    // Far more than the bound, in one piece: the window takes it in at one
    // pass of its loop, so the mirror queues it all before anything is sent.
    const QByteArray text(150, 'r');
    QByteArray burst;
    for (int i = 0; i < 30000; ++i)
        burst += "1005 TALK bob 0010 \"" + QByteArray::number(i) + text + "\"\r\n";
    burst += "1018 INFO \"-- end --\"\r\n";
    m_gateway->send(burst);
    QVERIFY(reader.waitFor("] -- end --\r\n", 120000));

    QVERIFY(!redLineSince(first, u"Error: "_s));
    QVERIFY(blnTelnetLoggedIn);
    QCOMPARE(reader.received.count("\r\n"), 30001);
    QVERIFY(reader.received.contains("<bob> 29999" + text + "\r\n"));
}

QTEST_MAIN(tst_FaultsConsole)
#include "tst_faults_console.moc"
