#include "platform/Winsock.h"

#include <QDialog>
#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Writes down every event of a socket, with the state it was raised in, and
// reads everything on each data arrival as the real handlers do.
struct Recorder
{
    explicit Recorder(Winsock &socket) : socket(socket)
    {
        QObject::connect(&socket, &Winsock::connected, &socket,
                         [this] { log << u"connected@%1"_s.arg(this->socket.State()); });
        QObject::connect(&socket, &Winsock::dataArrival, &socket, [this](qint64 total) {
            if (total != this->socket.BytesReceived())
                log << u"bad-total"_s;
            log << u"data@%1"_s.arg(this->socket.State());
            if (readOnArrival)
                received += this->socket.GetData();
        });
        QObject::connect(&socket, &Winsock::closed, &socket,
                         [this] { log << u"closed@%1"_s.arg(this->socket.State()); });
        QObject::connect(&socket, &Winsock::error, &socket, [this](int number, const QString &text) {
            log << u"error:%1@%2"_s.arg(number).arg(this->socket.State());
            description = text;
        });
    }

    // The log without repeated data arrivals, which depend on how the bytes
    // were cut up on the way.
    QStringList events() const
    {
        QStringList out;
        for (const QString &entry : log) {
            if (out.isEmpty() || out.last() != entry || !entry.startsWith(u"data"_s))
                out << entry;
        }
        return out;
    }

    Winsock &socket;
    bool readOnArrival = true;
    QStringList log;
    QByteArray received;
    QString description;
};

// A port on which nothing listens: taken from the system, then freed.
quint16 refusedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// A peer whose connection is complete before the event loop runs again.
std::unique_ptr<QTcpSocket> connectedPeer(const QHostAddress &address, quint16 port)
{
    auto peer = std::make_unique<QTcpSocket>();
    peer->connectToHost(address, port);
    if (!peer->waitForConnected(5000))
        return nullptr;
    return peer;
}

// The next connection the server takes, whether or not the event loop has
// already queued it.
QTcpSocket *takePeer(QTcpServer &server)
{
    if (!server.hasPendingConnections() && !server.waitForNewConnection(5000))
        return nullptr;
    return server.nextPendingConnection();
}

// Everything a test-side socket receives, from the event loop.
std::shared_ptr<QByteArray> collect(QTcpSocket *socket)
{
    auto bytes = std::make_shared<QByteArray>();
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket, bytes] { *bytes += socket->readAll(); });
    return bytes;
}

// Makes the next abort() send RST instead of FIN.
void armReset(QTcpSocket &socket)
{
    const linger hard{1, 0};
    ::setsockopt(socket.socketDescriptor(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard),
                 sizeof hard);
}

} // namespace

class TestWinsock : public QObject
{
    Q_OBJECT

private slots:
    void connectsAndExchangesBytes_data();
    void connectsAndExchangesBytes();
    void failedConnectIsOneAsynchronousError_data();
    void failedConnectIsOneAsynchronousError();
    void manySmallPiecesArriveWhole();
    void peerCloseIsClosedOnlyAfterAllData_data();
    void peerCloseIsClosedOnlyAfterAllData();
    void sendToResetPeerRaisesNothingInsideTheCall();
    void closeDeliversQueuedBytesAndSilencesEvents_data();
    void closeDeliversQueuedBytesAndSilencesEvents();
    void acceptsOnTheListeningObject();
    void acceptAfterPeerAlreadyClosed();
    void unacceptedRequestIsRefused();
    void listenOnTakenPortFails_data();
    void listenOnTakenPortFails();
    void misuseIsRefusedQuietly();
    void deletedFromItsOwnHandler_data();
    void deletedFromItsOwnHandler();
    void eventsFlowDuringModalDialog();
};

void TestWinsock::connectsAndExchangesBytes_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("stateAfterConnect");
    QTest::newRow("literal address") << u"127.0.0.1"_s << int(Winsock::sckConnecting);
    QTest::newRow("host name") << u"localhost"_s << int(Winsock::sckResolvingHost);
}

void TestWinsock::connectsAndExchangesBytes()
{
    QFETCH(QString, host);
    QFETCH(int, stateAfterConnect);

    QTcpServer peerServer;
    // Dual-stack, so "localhost" reaches it whichever address it resolves to.
    QVERIFY(peerServer.listen(QHostAddress::Any, 0));
    Winsock sock;
    Recorder rec(sock);
    sock.setRemoteHost(host);
    sock.setRemotePort(peerServer.serverPort());
    QVERIFY(sock.Connect());
    QCOMPARE(sock.State(), stateAfterConnect);
    QVERIFY(!sock.Connect());   // not closed: refused, nothing changes
    QCOMPARE(sock.lastErrorNumber(), int(Winsock::sckInvalidOp));

    QTRY_COMPARE(rec.log, QStringList{u"connected@7"_s});
    QTcpSocket *peer = takePeer(peerServer);
    QVERIFY(peer);
    QVERIFY(!sock.RemoteHostIP().startsWith(u"::ffff:"_s));
    QCOMPARE(QHostAddress(sock.RemoteHostIP()).isLoopback(), true);
    QCOMPARE(QHostAddress(sock.LocalIP()).isLoopback(), true);

    const auto fromSock = collect(peer);
    QVERIFY(sock.SendData("\x03\x04name\r\n"_ba));
    QTRY_COMPARE(*fromSock, "\x03\x04name\r\n"_ba);
    peer->write("1005 TALK x 0010 \"hi\"\r\n");
    QTRY_COMPARE(rec.received, "1005 TALK x 0010 \"hi\"\r\n"_ba);
    QCOMPARE(rec.events(), (QStringList{u"connected@7"_s, u"data@7"_s}));

    sock.Close();
    QCOMPARE(sock.State(), int(Winsock::sckClosed));
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(rec.events(), (QStringList{u"connected@7"_s, u"data@7"_s}));
}

void TestWinsock::failedConnectIsOneAsynchronousError_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refusedPort");
    QTest::addColumn<int>("number");
    QTest::newRow("refused") << u"127.0.0.1"_s << true << int(Winsock::sckConnectionRefused);
    QTest::newRow("no host name") << QString() << false << int(Winsock::sckHostNotFound);
    // Rejected before any query goes out: no name server is asked.
    QTest::newRow("unresolvable name") << u"no such host"_s << false << int(Winsock::sckHostNotFound);
}

void TestWinsock::failedConnectIsOneAsynchronousError()
{
    QFETCH(QString, host);
    QFETCH(bool, refusedPort);
    QFETCH(int, number);

    Winsock sock;
    Recorder rec(sock);
    sock.setRemoteHost(host);
    sock.setRemotePort(refusedPort ? ::refusedPort() : 6112);
    QVERIFY(sock.Connect());
    // The caller sees Connect return before any outcome.
    QVERIFY(rec.log.isEmpty());
    QVERIFY(sock.State() != Winsock::sckError);

    QTRY_COMPARE(rec.log, QStringList{u"error:%1@9"_s.arg(number)});
    QVERIFY(!rec.description.isEmpty());
    QCOMPARE(sock.lastErrorNumber(), number);
    QCOMPARE(sock.lastErrorDescription(), rec.description);

    // The handler closes; the next Connect is a fresh attempt with its own error.
    sock.Close();
    QCOMPARE(sock.State(), int(Winsock::sckClosed));
    QVERIFY(sock.Connect());
    QTRY_COMPARE(rec.log.size(), 2);
    QCOMPARE(rec.log.last(), u"error:%1@9"_s.arg(number));
}

void TestWinsock::manySmallPiecesArriveWhole()
{
    QTcpServer peerServer;
    QVERIFY(peerServer.listen(QHostAddress::LocalHost, 0));
    Winsock sock;
    Recorder rec(sock);
    sock.setRemoteHost(u"127.0.0.1"_s);
    sock.setRemotePort(peerServer.serverPort());
    QVERIFY(sock.Connect());
    QTcpSocket *peer = takePeer(peerServer);
    QVERIFY(peer);
    QTRY_COMPARE(sock.State(), int(Winsock::sckConnected));

    // One key at a time, as a telnet client in character mode sends them,
    // with the event loop running between the pieces.
    QByteArray expected;
    for (int i = 0; i < 300; ++i) {
        const QByteArray piece(1, char('a' + i % 26));
        expected += piece;
        peer->write(piece);
        peer->flush();
        if (i % 30 == 0)
            QTRY_COMPARE(rec.received.size(), expected.size());
    }
    QTRY_COMPARE(rec.received, expected);
    QVERIFY(!rec.log.contains(u"bad-total"_s));
    QVERIFY(rec.log.count(u"data@7"_s) > 10);

    // A handler that does not read leaves the bytes waiting, all of them.
    rec.readOnArrival = false;
    peer->write("12");
    peer->flush();
    QTRY_COMPARE(sock.BytesReceived(), 2);
    peer->write("345");
    QTRY_COMPARE(sock.BytesReceived(), 5);
    QCOMPARE(sock.GetData(), "12345"_ba);
    QCOMPARE(sock.BytesReceived(), 0);
}

void TestWinsock::peerCloseIsClosedOnlyAfterAllData_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("reset");
    QTest::newRow("short line then close") << 20 << false;
    QTest::newRow("4 MiB then close") << 4 * 1024 * 1024 << false;
    QTest::newRow("close without data") << 0 << false;
    QTest::newRow("reset") << 0 << true;
}

void TestWinsock::peerCloseIsClosedOnlyAfterAllData()
{
    QFETCH(int, size);
    QFETCH(bool, reset);

    QTcpServer peerServer;
    QVERIFY(peerServer.listen(QHostAddress::LocalHost, 0));
    Winsock sock;
    Recorder rec(sock);
    sock.setRemoteHost(u"127.0.0.1"_s);
    sock.setRemotePort(peerServer.serverPort());
    QVERIFY(sock.Connect());
    QTcpSocket *peer = takePeer(peerServer);
    QVERIFY(peer);
    QTRY_COMPARE(sock.State(), int(Winsock::sckConnected));

    QByteArray payload(size, 'x');
    for (int i = 0; i < size; i += 997)
        payload[i] = char('0' + i % 10);
    if (reset) {
        armReset(*peer);
        peer->abort();
    } else {
        peer->write(payload);
        peer->disconnectFromHost();   // FIN once everything is written
    }

    QTRY_VERIFY_WITH_TIMEOUT(rec.log.contains(u"closed@8"_s), 10000);
    QCOMPARE(rec.received, payload);
    const QStringList expected = size > 0
            ? QStringList{u"connected@7"_s, u"data@7"_s, u"closed@8"_s}
            : QStringList{u"connected@7"_s, u"closed@8"_s};
    QCOMPARE(rec.events(), expected);
    QCOMPARE(sock.State(), int(Winsock::sckClosing));
    QVERIFY(!sock.SendData("late"_ba));

    // Nothing else follows, not even once the handler has closed.
    sock.Close();
    QCOMPARE(sock.State(), int(Winsock::sckClosed));
    QTest::qWait(50);
    QCOMPARE(rec.events(), expected);
}

// The handlers send from inside other handlers (the chat-log mirror); an
// event raised from inside SendData would run them re-entrantly.
void TestWinsock::sendToResetPeerRaisesNothingInsideTheCall()
{
    QTcpServer peerServer;
    QVERIFY(peerServer.listen(QHostAddress::LocalHost, 0));
    Winsock sock;
    Recorder rec(sock);
    sock.setRemoteHost(u"127.0.0.1"_s);
    sock.setRemotePort(peerServer.serverPort());
    QVERIFY(sock.Connect());
    QTcpSocket *peer = takePeer(peerServer);
    QVERIFY(peer);
    QTRY_COMPARE(sock.State(), int(Winsock::sckConnected));

    armReset(*peer);
    peer->abort();
    QThread::msleep(50);   // the reset arrives; our event loop has not seen it
    sock.SendData("one"_ba);
    sock.SendData("two"_ba);
    QCOMPARE(rec.log, QStringList{u"connected@7"_s});
    QTRY_COMPARE(rec.events(), (QStringList{u"connected@7"_s, u"closed@8"_s}));
}

void TestWinsock::closeDeliversQueuedBytesAndSilencesEvents_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("deleteAfterClose");
    // More than the system takes at once: the rest goes out after Close.
    QTest::newRow("3 MiB") << 3 * 1024 * 1024 << false;
    // The window closing and going away right after its last line.
    QTest::newRow("one line, then deleted") << 0 << true;
}

void TestWinsock::closeDeliversQueuedBytesAndSilencesEvents()
{
    QFETCH(int, size);
    QFETCH(bool, deleteAfterClose);

    QTcpServer peerServer;
    QVERIFY(peerServer.listen(QHostAddress::LocalHost, 0));
    auto sock = std::make_unique<Winsock>();
    Recorder rec(*sock);
    sock->setRemoteHost(u"127.0.0.1"_s);
    sock->setRemotePort(peerServer.serverPort());
    QVERIFY(sock->Connect());
    QTcpSocket *peer = takePeer(peerServer);
    QVERIFY(peer);
    QTRY_COMPARE(sock->State(), int(Winsock::sckConnected));

    // The peer is still talking when the close comes; that must not cost it
    // the end of what was sent to it.
    const QByteArray farewell = QByteArray(size, 'f') + "Disconnected.\r\n";
    QVERIFY(sock->SendData(farewell));
    peer->write("still talking");
    sock->Close();
    QCOMPARE(sock->State(), int(Winsock::sckClosed));
    QVERIFY(!sock->SendData("x"_ba));
    QCOMPARE(sock->BytesReceived(), 0);
    if (deleteAfterClose)
        sock.reset();

    const auto got = collect(peer);
    QTRY_VERIFY_WITH_TIMEOUT(peer->state() == QAbstractSocket::UnconnectedState, 10000);
    *got += peer->readAll();
    QCOMPARE(got->size(), farewell.size());
    QVERIFY(*got == farewell);
    QCOMPARE(rec.events(), QStringList{u"connected@7"_s});
}

void TestWinsock::acceptsOnTheListeningObject()
{
    Winsock sock;
    Recorder rec(sock);
    QList<int> requests;
    QObject::connect(&sock, &Winsock::connectionRequest, &sock, [&](int id) {
        requests << id;
        QCOMPARE(sock.State(), int(Winsock::sckListening));
        sock.Close();
        QVERIFY(sock.Accept(id));
    });

    sock.setLocalPort(0);
    QVERIFY(sock.Listen());
    QCOMPARE(sock.State(), int(Winsock::sckListening));
    const quint16 port = sock.LocalPort();
    QVERIFY(port != 0);

    auto client = connectedPeer(QHostAddress::LocalHost, port);
    QVERIFY(client);
    QTRY_COMPARE(sock.State(), int(Winsock::sckConnected));
    QCOMPARE(requests.size(), 1);
    // IPv4 peers of the dual-stack listener, without the mapped prefix.
    QCOMPARE(sock.RemoteHostIP(), u"127.0.0.1"_s);
    QCOMPARE(sock.RemoteHost(), u"127.0.0.1"_s);
    QCOMPARE(sock.RemotePort(), client->localPort());
    QCOMPARE(sock.LocalIP(), u"127.0.0.1"_s);
    QVERIFY(!sock.LocalHostName().isEmpty());

    const auto fromSock = collect(client.get());
    QVERIFY(sock.SendData("Passowrd: "_ba));
    QTRY_COMPARE(*fromSock, "Passowrd: "_ba);
    client->write("secret\r\n");
    QTRY_COMPARE(rec.received, "secret\r\n"_ba);

    // Not listening while it carries the connection: a second client is refused.
    QTcpSocket second;
    QSignalSpy secondError(&second, &QAbstractSocket::errorOccurred);
    second.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(secondError.size(), 1);
    QCOMPARE(second.error(), QAbstractSocket::ConnectionRefusedError);
    QCOMPARE(requests.size(), 1);

    // The client leaves; listening again reuses the chosen port.
    client->disconnectFromHost();
    QTRY_COMPARE(rec.log.last(), u"closed@8"_s);
    QCOMPARE(sock.RemoteHostIP(), u"127.0.0.1"_s);   // still there for the disconnect line
    sock.Close();
    QVERIFY(sock.Listen());
    QCOMPARE(sock.LocalPort(), port);
    auto third = connectedPeer(QHostAddress::LocalHost, port);
    QVERIFY(third);
    QTRY_COMPARE(sock.State(), int(Winsock::sckConnected));
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests[0] != requests[1]);

    // IPv6 clients reach the same listener, where the machine has IPv6.
    sock.Close();
    QVERIFY(sock.Listen());
    auto v6 = connectedPeer(QHostAddress::LocalHostIPv6, port);
    if (!v6)
        QSKIP("no IPv6 loopback here");
    QTRY_COMPARE(sock.State(), int(Winsock::sckConnected));
    QCOMPARE(sock.RemoteHostIP(), u"::1"_s);
}

void TestWinsock::acceptAfterPeerAlreadyClosed()
{
    Winsock sock;
    Recorder rec(sock);
    QObject::connect(&sock, &Winsock::connectionRequest, &sock, [&](int id) {
        sock.Close();
        QVERIFY(sock.Accept(id));
        // Nothing is raised from inside the handler.
        QCOMPARE(rec.log, QStringList());
    });
    QVERIFY(sock.Listen());

    // The client connects, sends and closes before the listener hears of it.
    auto client = connectedPeer(QHostAddress::LocalHost, sock.LocalPort());
    QVERIFY(client);
    client->write("abc\r\n");
    QVERIFY(client->flush());
    client->disconnectFromHost();

    QTRY_COMPARE(rec.events(), (QStringList{u"data@7"_s, u"closed@8"_s}));
    QCOMPARE(rec.received, "abc\r\n"_ba);
    QCOMPARE(sock.RemoteHostIP(), u"127.0.0.1"_s);
}

void TestWinsock::unacceptedRequestIsRefused()
{
    Winsock sock;
    int requests = 0;
    QObject::connect(&sock, &Winsock::connectionRequest, &sock, [&](int id) {
        ++requests;
        // A handler that takes another's id, or accepts while listening, fails cleanly.
        QVERIFY(!sock.Accept(id + 1000));
        QVERIFY(!sock.Accept(id));
        QCOMPARE(sock.lastErrorNumber(), int(Winsock::sckInvalidOp));
    });
    QVERIFY(sock.Listen());

    auto client = connectedPeer(QHostAddress::LocalHost, sock.LocalPort());
    QVERIFY(client);
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(requests, 1);
    QCOMPARE(sock.State(), int(Winsock::sckListening));
}

void TestWinsock::listenOnTakenPortFails_data()
{
    QTest::addColumn<bool>("takenByWinsock");
    QTest::newRow("by another listener on every address") << true;
    QTest::newRow("by a program on the loopback address") << false;
}

void TestWinsock::listenOnTakenPortFails()
{
    QFETCH(bool, takenByWinsock);

    Winsock first;
    QTcpServer other;
    quint16 port = 0;
    if (takenByWinsock) {
        QVERIFY(first.Listen());
        port = first.LocalPort();
    } else {
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        port = other.serverPort();
    }

    Winsock sock;
    Recorder rec(sock);
    sock.setLocalPort(port);
    QVERIFY(!sock.Listen());
    QCOMPARE(sock.lastErrorNumber(), int(Winsock::sckAddressInUse));
    QVERIFY(!sock.lastErrorDescription().isEmpty());
    QCOMPARE(sock.State(), int(Winsock::sckClosed));
    QCOMPARE(sock.LocalPort(), port);
    QTest::qWait(20);
    QVERIFY(rec.log.isEmpty());   // reported to the caller, not as an event

    // Free again: the same object listens there.
    first.Close();
    other.close();
    QVERIFY(sock.Listen());
    QCOMPARE(sock.LocalPort(), port);
}

void TestWinsock::misuseIsRefusedQuietly()
{
    Winsock sock;
    Recorder rec(sock);
    QVERIFY(!sock.SendData("x"_ba));
    QCOMPARE(sock.lastErrorNumber(), int(Winsock::sckBadState));
    QVERIFY(!sock.Accept(1));
    QCOMPARE(sock.GetData(), QByteArray());
    sock.Close();   // closing a closed socket is harmless
    QCOMPARE(sock.State(), int(Winsock::sckClosed));

    QVERIFY(sock.Listen());
    QVERIFY(!sock.SendData("x"_ba));
    QVERIFY(!sock.Listen());
    QVERIFY(!sock.Connect());
    sock.Close();

    sock.setRemoteHost(u"127.0.0.1"_s);
    sock.setRemotePort(refusedPort());
    QVERIFY(sock.Connect());
    QVERIFY(!sock.SendData("x"_ba));
    QVERIFY(!sock.Listen());
    // Closed before the outcome: the attempt's error never arrives.
    sock.Close();
    QTest::qWait(50);
    QVERIFY(rec.log.isEmpty());
}

void TestWinsock::deletedFromItsOwnHandler_data()
{
    QTest::addColumn<QString>("during");
    QTest::newRow("connected") << u"connected"_s;
    QTest::newRow("data arrival") << u"data"_s;
    QTest::newRow("closed") << u"closed"_s;
    QTest::newRow("error") << u"error"_s;
    QTest::newRow("connection request") << u"request"_s;
    QTest::newRow("accepted connection's data") << u"accepted-data"_s;
}

// A window closing while a message box of a handler is open takes its
// sockets with it; nothing may run on the deleted object afterwards.
void TestWinsock::deletedFromItsOwnHandler()
{
    QFETCH(QString, during);

    QTcpServer peerServer;
    QVERIFY(peerServer.listen(QHostAddress::LocalHost, 0));
    QPointer<Winsock> sock = new Winsock;
    bool handled = false;
    auto kill = [&] {
        handled = true;
        delete sock.data();
    };
    if (during == u"connected"_s)
        QObject::connect(sock, &Winsock::connected, sock, kill);
    if (during == u"data"_s || during == u"accepted-data"_s)
        QObject::connect(sock, &Winsock::dataArrival, sock, kill);
    if (during == u"closed"_s)
        QObject::connect(sock, &Winsock::closed, sock, kill);
    if (during == u"error"_s)
        QObject::connect(sock, &Winsock::error, sock, kill);
    if (during == u"request"_s)
        QObject::connect(sock, &Winsock::connectionRequest, sock, kill);
    if (during == u"accepted-data"_s) {
        QObject::connect(sock, &Winsock::connectionRequest, sock, [&](int id) {
            sock->Close();
            sock->Accept(id);
        });
    }

    std::unique_ptr<QTcpSocket> client;
    QTcpSocket *peer = nullptr;
    if (during == u"request"_s || during == u"accepted-data"_s) {
        QVERIFY(sock->Listen());
        client = connectedPeer(QHostAddress::LocalHost, sock->LocalPort());
        QVERIFY(client);
        client->write("hello");
        client->disconnectFromHost();
    } else {
        sock->setRemoteHost(u"127.0.0.1"_s);
        sock->setRemotePort(during == u"error"_s ? refusedPort() : peerServer.serverPort());
        QVERIFY(sock->Connect());
        if (during != u"error"_s) {
            peer = takePeer(peerServer);
            QVERIFY(peer);
            if (during == u"data"_s)
                peer->write("hello");
            if (during == u"closed"_s)
                peer->disconnectFromHost();
        }
    }
    QTRY_VERIFY(handled);
    QVERIFY(sock.isNull());
    QTest::qWait(50);   // whatever was still queued runs without the object
}

void TestWinsock::eventsFlowDuringModalDialog()
{
    QTcpServer peerServer;
    QVERIFY(peerServer.listen(QHostAddress::LocalHost, 0));
    Winsock sock;
    Recorder rec(sock);
    sock.setRemoteHost(u"127.0.0.1"_s);
    sock.setRemotePort(peerServer.serverPort());
    QVERIFY(sock.Connect());
    QTcpSocket *peer = takePeer(peerServer);
    QVERIFY(peer);
    QTRY_COMPARE(sock.State(), int(Winsock::sckConnected));

    QDialog box;
    QObject::connect(&sock, &Winsock::dataArrival, &box, &QDialog::accept);
    QTimer::singleShot(0, peer, [peer] { peer->write("while the box is open"); });
    QTimer::singleShot(5000, &box, &QDialog::reject);   // a bound, should it hang
    QCOMPARE(box.exec(), int(QDialog::Accepted));
    QCOMPARE(rec.received, "while the box is open"_ba);
}

QTEST_MAIN(TestWinsock)
#include "tst_winsock.moc"
