#include "platform/AsyncSocket.h"
#include "support/SocketPair.h"
#include "support/TestHelpers.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QMetaEnum>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

QString stateName(const AsyncSocket &socket)
{
    return QString::fromLatin1(QMetaEnum::fromType<AsyncSocket::State>().valueToKey(int(socket.state())));
}

// Writes down every event of a socket, with the state it was raised in, and
// reads everything on each data arrival as the real handlers do.
struct Recorder
{
    explicit Recorder(AsyncSocket &watched) : socket(watched)
    {
        QObject::connect(&socket, &AsyncSocket::connected, &socket,
                         [this] { log << u"connected@%1"_s.arg(stateName(this->socket)); });
        QObject::connect(&socket, &AsyncSocket::dataArrived, &socket, [this](qint64 total) {
            if (total != this->socket.bytesAvailable())
                log << u"bad-total"_s;
            log << u"data@%1"_s.arg(stateName(this->socket));
            if (readOnArrival)
                received += this->socket.readAll();
        });
        QObject::connect(&socket, &AsyncSocket::closedByPeer, &socket,
                         [this] { log << u"closed@%1"_s.arg(stateName(this->socket)); });
        QObject::connect(&socket, &AsyncSocket::errorOccurred, &socket, [this](int number, const QString &text) {
            log << u"error:%1@%2"_s.arg(number).arg(stateName(this->socket));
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

    AsyncSocket &socket;
    bool readOnArrival = true;
    QStringList log;
    QByteArray received;
    QString description;
};

// A peer whose connection is complete before the event loop runs again.
std::unique_ptr<QTcpSocket> connectedPeer(const QHostAddress &address, quint16 port)
{
    auto peer = std::make_unique<QTcpSocket>();
    peer->connectToHost(address, port);
    if (!peer->waitForConnected(5000))
        return nullptr;
    return peer;
}

// Everything a test-side socket receives, from the event loop.
std::shared_ptr<QByteArray> collect(QTcpSocket *socket)
{
    auto bytes = std::make_shared<QByteArray>();
    QObject::connect(socket, &QIODevice::readyRead, socket, [socket, bytes] { *bytes += socket->readAll(); });
    return bytes;
}

} // namespace

class TestAsyncSocket : public QObject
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
    void listenerHandsOverConnectedSockets();
    void handOverAfterPeerAlreadyClosed();
    void connectionNotTakenIsRefused();
    void listenOnTakenPortFails_data();
    void listenOnTakenPortFails();
    void misuseIsRefusedQuietly();
    void deletedFromItsOwnHandler_data();
    void deletedFromItsOwnHandler();
    void eventsFlowDuringModalDialog();
};

void TestAsyncSocket::connectsAndExchangesBytes_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<AsyncSocket::State>("stateAfterConnect");
    QTest::newRow("literal address") << u"127.0.0.1"_s << AsyncSocket::State::Connecting;
    // Resolved by a stand-in for the system's resolver: no name server is asked.
    QTest::newRow("host name") << u"gateway.test"_s << AsyncSocket::State::ResolvingHost;
}

void TestAsyncSocket::connectsAndExchangesBytes()
{
    QFETCH(QString, host);
    QFETCH(AsyncSocket::State, stateAfterConnect);

    QTcpServer peerServer;
    QVERIFY(peerServer.listen(QHostAddress::LocalHost, 0));
    AsyncSocket sock;
    Recorder rec(sock);
    QStringList asked;
    sock.setResolver([&asked](const QString &name) {
        asked << name;
        return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
    });
    sock.setRemoteHost(host);
    sock.setRemotePort(peerServer.serverPort());
    QVERIFY(sock.connectToHost());
    QCOMPARE(sock.state(), stateAfterConnect);
    QVERIFY(!sock.connectToHost()); // not closed: refused, nothing changes
    QCOMPARE(sock.lastErrorNumber(), int(AsyncSocket::InvalidOperation));

    QTRY_COMPARE(rec.log, QStringList{u"connected@Connected"_s});
    QCOMPARE(asked, stateAfterConnect == AsyncSocket::State::ResolvingHost ? QStringList{host} : QStringList());
    QTcpSocket *peer = peerServer.nextPendingConnection();
    QVERIFY(peer || (peerServer.waitForNewConnection(5000) && (peer = peerServer.nextPendingConnection())));
    QVERIFY(!sock.remoteAddress().startsWith(u"::ffff:"_s));
    QCOMPARE(QHostAddress(sock.remoteAddress()).isLoopback(), true);
    QCOMPARE(QHostAddress(sock.localAddress()).isLoopback(), true);

    const auto fromSock = collect(peer);
    QVERIFY(sock.send("\x03\x04name\r\n"_ba));
    QTRY_COMPARE(*fromSock, "\x03\x04name\r\n"_ba);
    peer->write("1005 TALK x 0010 \"hi\"\r\n");
    QTRY_COMPARE(rec.received, "1005 TALK x 0010 \"hi\"\r\n"_ba);
    QCOMPARE(rec.events(), (QStringList{u"connected@Connected"_s, u"data@Connected"_s}));

    sock.close();
    QCOMPARE(sock.state(), AsyncSocket::State::Closed);
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(rec.events(), (QStringList{u"connected@Connected"_s, u"data@Connected"_s}));
}

void TestAsyncSocket::failedConnectIsOneAsynchronousError_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refusedPort");
    QTest::addColumn<int>("number");
    QTest::newRow("refused") << u"127.0.0.1"_s << true << int(AsyncSocket::ConnectionRefused);
    QTest::newRow("no host name") << QString() << false << int(AsyncSocket::HostNotFound);
    // Rejected before any query goes out: no name server is asked.
    QTest::newRow("malformed name") << u"no such host"_s << false << int(AsyncSocket::HostNotFound);
    // A name the resolver does not know, from a stand-in for the system's.
    QTest::newRow("unknown name") << u"nowhere.test"_s << false << int(AsyncSocket::HostNotFound);
}

void TestAsyncSocket::failedConnectIsOneAsynchronousError()
{
    QFETCH(QString, host);
    QFETCH(bool, refusedPort);
    QFETCH(int, number);

    AsyncSocket sock;
    Recorder rec(sock);
    if (host.endsWith(u".test"_s))
        sock.setResolver([](const QString &) { return QList<QHostAddress>(); });
    sock.setRemoteHost(host);
    sock.setRemotePort(refusedPort ? unusedLoopbackPort() : 6112);
    QVERIFY(sock.connectToHost());
    // The caller sees Connect return before any outcome.
    QVERIFY(rec.log.isEmpty());
    QVERIFY(sock.state() != AsyncSocket::State::Error);

    QTRY_COMPARE(rec.log, QStringList{u"error:%1@Error"_s.arg(number)});
    QVERIFY(!rec.description.isEmpty());
    QCOMPARE(sock.lastErrorNumber(), number);
    QCOMPARE(sock.lastErrorDescription(), rec.description);

    // The handler closes; the next Connect is a fresh attempt with its own error.
    sock.close();
    QCOMPARE(sock.state(), AsyncSocket::State::Closed);
    QVERIFY(sock.connectToHost());
    QTRY_COMPARE(rec.log.size(), 2);
    QCOMPARE(rec.log.last(), u"error:%1@Error"_s.arg(number));
}

void TestAsyncSocket::manySmallPiecesArriveWhole()
{
    QTcpServer peerServer;
    AsyncSocket sock;
    Recorder rec(sock);
    QTcpSocket *peer = connectToLoopbackPeer(sock, peerServer);
    QVERIFY(peer);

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
    QVERIFY(rec.log.count(u"data@Connected"_s) > 10);

    // A handler that does not read leaves the bytes waiting, all of them.
    rec.readOnArrival = false;
    peer->write("12");
    peer->flush();
    QTRY_COMPARE(sock.bytesAvailable(), 2);
    peer->write("345");
    QTRY_COMPARE(sock.bytesAvailable(), 5);
    QCOMPARE(sock.readAll(), "12345"_ba);
    QCOMPARE(sock.bytesAvailable(), 0);
}

void TestAsyncSocket::peerCloseIsClosedOnlyAfterAllData_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("reset");
    QTest::newRow("short line then close") << 20 << false;
    QTest::newRow("4 MiB then close") << 4 * 1024 * 1024 << false;
    QTest::newRow("close without data") << 0 << false;
    QTest::newRow("reset") << 0 << true;
    QTest::newRow("short line then reset") << 20 << true;
}

void TestAsyncSocket::peerCloseIsClosedOnlyAfterAllData()
{
    QFETCH(int, size);
    QFETCH(bool, reset);

    QTcpServer peerServer;
    AsyncSocket sock;
    Recorder rec(sock);
    QTcpSocket *peer = connectToLoopbackPeer(sock, peerServer);
    QVERIFY(peer);

    QByteArray payload(size, 'x');
    for (int i = 0; i < size; i += 997)
        payload[i] = char('0' + i % 10);
    if (reset) {
        // What is written before the reset is on the wire before it.
        peer->write(payload);
        peer->flush();
        TestHelpers::abortWithReset(*peer);
    } else {
        peer->write(payload);
        peer->disconnectFromHost(); // FIN once everything is written
    }

    // A reset is an error, as the system reports it, not an orderly close.
    const QString ending = reset ? u"error:10054@Error"_s : u"closed@Closing"_s;
    QTRY_VERIFY_WITH_TIMEOUT(rec.log.contains(ending), 10000);
    QCOMPARE(rec.received, payload);
    const QStringList expected = size > 0 ? QStringList{u"connected@Connected"_s, u"data@Connected"_s, ending}
                                          : QStringList{u"connected@Connected"_s, ending};
    QCOMPARE(rec.events(), expected);
    QCOMPARE(sock.state(), reset ? AsyncSocket::State::Error : AsyncSocket::State::Closing);
    QVERIFY(!sock.send("late"_ba));

    // Nothing else follows, not even once the handler has closed.
    sock.close();
    QCOMPARE(sock.state(), AsyncSocket::State::Closed);
    QVERIFY(TestHelpers::waitForQuiet());
    QCOMPARE(rec.events(), expected);
}

// The handlers send from inside other handlers (the chat-log mirror); an
// event raised from inside send() would run them re-entrantly.
void TestAsyncSocket::sendToResetPeerRaisesNothingInsideTheCall()
{
    QTcpServer peerServer;
    AsyncSocket sock;
    Recorder rec(sock);
    QTcpSocket *peer = connectToLoopbackPeer(sock, peerServer);
    QVERIFY(peer);

    TestHelpers::abortWithReset(*peer);
    QThread::msleep(50); // the reset arrives; our event loop has not seen it
    sock.send("one"_ba);
    sock.send("two"_ba);
    QCOMPARE(rec.log, QStringList{u"connected@Connected"_s});
    QTRY_COMPARE(rec.events(), (QStringList{u"connected@Connected"_s, u"error:10054@Error"_s}));
}

void TestAsyncSocket::closeDeliversQueuedBytesAndSilencesEvents_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("deleteAfterClose");
    // More than the system takes at once: the rest goes out after Close.
    QTest::newRow("3 MiB") << 3 * 1024 * 1024 << false;
    // The window closing and going away right after its last line.
    QTest::newRow("one line, then deleted") << 0 << true;
}

void TestAsyncSocket::closeDeliversQueuedBytesAndSilencesEvents()
{
    QFETCH(int, size);
    QFETCH(bool, deleteAfterClose);
    // With little queued, our close reaches the peer right after its own
    // "still talking" has gone out.
    SKIP_UNDER_WINE_IF(size == 0, TestHelpers::WineMissesConnectionEnd);

    QTcpServer peerServer;
    auto sock = std::make_unique<AsyncSocket>();
    Recorder rec(*sock);
    QTcpSocket *peer = connectToLoopbackPeer(*sock, peerServer);
    QVERIFY(peer);

    // The peer is still talking when the close comes; that must not cost it
    // the end of what was sent to it.
    const QByteArray farewell = QByteArray(size, 'f') + "Disconnected.\r\n";
    QVERIFY(sock->send(farewell));
    peer->write("still talking");
    sock->close();
    QCOMPARE(sock->state(), AsyncSocket::State::Closed);
    QVERIFY(!sock->send("x"_ba));
    QCOMPARE(sock->bytesAvailable(), 0);
    if (deleteAfterClose)
        sock.reset();

    const auto got = collect(peer);
    QTRY_VERIFY_WITH_TIMEOUT(peer->state() == QAbstractSocket::UnconnectedState, 10000);
    *got += peer->readAll();
    QCOMPARE(got->size(), farewell.size());
    QVERIFY(*got == farewell);
    QCOMPARE(rec.events(), QStringList{u"connected@Connected"_s});
}

void TestAsyncSocket::listenerHandsOverConnectedSockets()
{
    AsyncSocket listener;
    std::unique_ptr<AsyncSocket> sock;
    std::unique_ptr<Recorder> rec;
    int announced = 0;
    QObject::connect(&listener, &AsyncSocket::newConnection, &listener, [&] {
        ++announced;
        QCOMPARE(listener.state(), AsyncSocket::State::Listening);
        sock = listener.nextPendingConnection();
        QVERIFY(sock);
        QCOMPARE(sock->state(), AsyncSocket::State::Connected);
        // Once per connection.
        QVERIFY(!listener.nextPendingConnection());
        rec = std::make_unique<Recorder>(*sock);
        listener.close();
    });

    listener.setLocalPort(0);
    QVERIFY(listener.listen());
    QCOMPARE(listener.state(), AsyncSocket::State::Listening);
    const quint16 port = listener.localPort();
    QVERIFY(port != 0);

    auto client = connectedPeer(QHostAddress::LocalHost, port);
    QVERIFY(client);
    QTRY_COMPARE(announced, 1);
    QCOMPARE(listener.state(), AsyncSocket::State::Closed);
    // IPv4 peers of the dual-stack listener, without the mapped prefix.
    QCOMPARE(sock->remoteAddress(), u"127.0.0.1"_s);
    QCOMPARE(sock->remoteHost(), u"127.0.0.1"_s);
    QCOMPARE(sock->remotePort(), client->localPort());
    QCOMPARE(sock->localAddress(), u"127.0.0.1"_s);
    QVERIFY(!sock->localHostName().isEmpty());

    const auto fromSock = collect(client.get());
    QVERIFY(sock->send("Passowrd: "_ba));
    QTRY_COMPARE(*fromSock, "Passowrd: "_ba);
    client->write("secret\r\n");
    QTRY_COMPARE(rec->received, "secret\r\n"_ba);

    // The handler stopped listening: a second client is refused.
    QTcpSocket second;
    QSignalSpy secondError(&second, &QAbstractSocket::errorOccurred);
    second.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(secondError.size(), 1);
    QCOMPARE(second.error(), QAbstractSocket::ConnectionRefusedError);
    QCOMPARE(announced, 1);

    // The client leaves; listening again reuses the chosen port.
    client->disconnectFromHost();
    QTRY_COMPARE(rec->log.last(), u"closed@Closing"_s);
    QCOMPARE(sock->remoteAddress(), u"127.0.0.1"_s); // still there for the disconnect line
    sock->close();
    QVERIFY(listener.listen());
    QCOMPARE(listener.localPort(), port);
    auto third = connectedPeer(QHostAddress::LocalHost, port);
    QVERIFY(third);
    QTRY_COMPARE(announced, 2);
    QCOMPARE(sock->remotePort(), third->localPort());

    // IPv6 clients reach the same listener, where the machine has IPv6.
    QVERIFY(listener.listen());
    auto v6 = connectedPeer(QHostAddress::LocalHostIPv6, port);
    if (!v6)
        QSKIP("no IPv6 loopback here");
    QTRY_COMPARE(announced, 3);
    QCOMPARE(sock->remoteAddress(), u"::1"_s);
}

void TestAsyncSocket::handOverAfterPeerAlreadyClosed()
{
    AsyncSocket listener;
    std::unique_ptr<AsyncSocket> sock;
    std::unique_ptr<Recorder> rec;
    QObject::connect(&listener, &AsyncSocket::newConnection, &listener, [&] {
        sock = listener.nextPendingConnection();
        QVERIFY(sock);
        rec = std::make_unique<Recorder>(*sock);
        listener.close();
    });
    QVERIFY(listener.listen());

    // The client connects, sends and closes before the listener hears of it.
    auto client = connectedPeer(QHostAddress::LocalHost, listener.localPort());
    QVERIFY(client);
    client->write("abc\r\n");
    QVERIFY(client->flush());
    client->disconnectFromHost();

    // Nothing is raised from inside the handler: all of it comes afterwards.
    QTRY_VERIFY(rec);
    QTRY_COMPARE(rec->events(), (QStringList{u"data@Connected"_s, u"closed@Closing"_s}));
    QCOMPARE(rec->received, "abc\r\n"_ba);
    QCOMPARE(sock->remoteAddress(), u"127.0.0.1"_s);
}

void TestAsyncSocket::connectionNotTakenIsRefused()
{
    AsyncSocket sock;
    int announced = 0;
    QObject::connect(&sock, &AsyncSocket::newConnection, &sock, [&] { ++announced; });
    QVERIFY(sock.listen());

    auto client = connectedPeer(QHostAddress::LocalHost, sock.localPort());
    QVERIFY(client);
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(announced, 1);
    QCOMPARE(sock.state(), AsyncSocket::State::Listening);
    // Outside the handler there is nothing to take.
    QVERIFY(!sock.nextPendingConnection());
    QCOMPARE(sock.lastErrorNumber(), int(AsyncSocket::InvalidOperation));
}

void TestAsyncSocket::listenOnTakenPortFails_data()
{
    QTest::addColumn<bool>("takenByOurSocket");
    QTest::newRow("by another listener on every address") << true;
    QTest::newRow("by a program on the loopback address") << false;
}

void TestAsyncSocket::listenOnTakenPortFails()
{
    QFETCH(bool, takenByOurSocket);

    AsyncSocket first;
    QTcpServer other;
    quint16 port = 0;
    if (takenByOurSocket) {
        QVERIFY(first.listen());
        port = first.localPort();
    } else {
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        port = other.serverPort();
    }

    AsyncSocket sock;
    Recorder rec(sock);
    sock.setLocalPort(port);
    QVERIFY(!sock.listen());
    QCOMPARE(sock.lastErrorNumber(), int(AsyncSocket::AddressInUse));
    QVERIFY(!sock.lastErrorDescription().isEmpty());
    QCOMPARE(sock.state(), AsyncSocket::State::Closed);
    QCOMPARE(sock.localPort(), port);
    QVERIFY(TestHelpers::waitForQuiet());
    QVERIFY(rec.log.isEmpty()); // reported to the caller, not as an event

    // Free again: the same object listens there.
    first.close();
    other.close();
    QVERIFY(sock.listen());
    QCOMPARE(sock.localPort(), port);
}

void TestAsyncSocket::misuseIsRefusedQuietly()
{
    AsyncSocket sock;
    Recorder rec(sock);
    QVERIFY(!sock.send("x"_ba));
    QCOMPARE(sock.lastErrorNumber(), int(AsyncSocket::BadState));
    QVERIFY(!sock.nextPendingConnection());
    QCOMPARE(sock.readAll(), QByteArray());
    sock.close(); // closing a closed socket is harmless
    QCOMPARE(sock.state(), AsyncSocket::State::Closed);

    QVERIFY(sock.listen());
    QVERIFY(!sock.send("x"_ba));
    QVERIFY(!sock.listen());
    QVERIFY(!sock.connectToHost());
    sock.close();

    sock.setRemoteHost(u"127.0.0.1"_s);
    sock.setRemotePort(unusedLoopbackPort());
    QVERIFY(sock.connectToHost());
    QVERIFY(!sock.send("x"_ba));
    QVERIFY(!sock.listen());
    // Closed before the outcome: the attempt's error never arrives.
    sock.close();
    QVERIFY(TestHelpers::waitForQuiet());
    QVERIFY(rec.log.isEmpty());
}

void TestAsyncSocket::deletedFromItsOwnHandler_data()
{
    QTest::addColumn<QString>("during");
    QTest::newRow("connected") << u"connected"_s;
    QTest::newRow("data arrival") << u"data"_s;
    QTest::newRow("closed") << u"closed"_s;
    QTest::newRow("error") << u"error"_s;
    QTest::newRow("new connection") << u"request"_s;
    QTest::newRow("handed-over connection's data") << u"accepted-data"_s;
}

// A window closing while a message box of a handler is open takes its
// sockets with it; nothing may run on the deleted object afterwards.
void TestAsyncSocket::deletedFromItsOwnHandler()
{
    QFETCH(QString, during);

    QTcpServer peerServer;
    QVERIFY(peerServer.listen(QHostAddress::LocalHost, 0));
    QPointer<AsyncSocket> sock = new AsyncSocket;
    AsyncSocket listener;
    bool handled = false;
    auto kill = [&] {
        handled = true;
        delete sock.data();
    };
    if (during == u"connected"_s)
        QObject::connect(sock, &AsyncSocket::connected, sock, kill);
    if (during == u"data"_s)
        QObject::connect(sock, &AsyncSocket::dataArrived, sock, kill);
    if (during == u"closed"_s)
        QObject::connect(sock, &AsyncSocket::closedByPeer, sock, kill);
    if (during == u"error"_s)
        QObject::connect(sock, &AsyncSocket::errorOccurred, sock, kill);
    if (during == u"request"_s)
        QObject::connect(sock, &AsyncSocket::newConnection, sock, kill);
    if (during == u"accepted-data"_s) {
        QObject::connect(&listener, &AsyncSocket::newConnection, &listener, [&] {
            delete sock.data();
            sock = listener.nextPendingConnection().release();
            QObject::connect(sock, &AsyncSocket::dataArrived, sock, kill);
            listener.close();
        });
    }

    std::unique_ptr<QTcpSocket> client;
    QTcpSocket *peer = nullptr;
    if (during == u"request"_s || during == u"accepted-data"_s) {
        AsyncSocket &listening = during == u"request"_s ? *sock : listener;
        QVERIFY(listening.listen());
        client = connectedPeer(QHostAddress::LocalHost, listening.localPort());
        QVERIFY(client);
        client->write("hello");
        client->disconnectFromHost();
    } else {
        sock->setRemoteHost(u"127.0.0.1"_s);
        sock->setRemotePort(during == u"error"_s ? unusedLoopbackPort() : peerServer.serverPort());
        QVERIFY(sock->connectToHost());
        if (during != u"error"_s) {
            if (!peerServer.hasPendingConnections())
                QVERIFY(peerServer.waitForNewConnection(5000));
            peer = peerServer.nextPendingConnection();
            QVERIFY(peer);
            if (during == u"data"_s)
                peer->write("hello");
            if (during == u"closed"_s)
                peer->disconnectFromHost();
        }
    }
    QTRY_VERIFY(handled);
    QVERIFY(sock.isNull());
    // Whatever was still queued runs without the object.
    QVERIFY(TestHelpers::waitForQuiet());
}

void TestAsyncSocket::eventsFlowDuringModalDialog()
{
    QTcpServer peerServer;
    AsyncSocket sock;
    Recorder rec(sock);
    QTcpSocket *peer = connectToLoopbackPeer(sock, peerServer);
    QVERIFY(peer);

    // The event loop a modal dialog or message box runs while it is open.
    QEventLoop box;
    QObject::connect(&sock, &AsyncSocket::dataArrived, &box, [&box] { box.exit(1); });
    QTimer::singleShot(0, peer, [peer] { peer->write("while the box is open"); });
    QTimer::singleShot(5000, &box, [&box] { box.exit(0); }); // a bound, should it hang
    QCOMPARE(box.exec(QEventLoop::DialogExec), 1);
    QCOMPARE(rec.received, "while the box is open"_ba);
}

QTEST_MAIN(TestAsyncSocket)
#include "tst_asyncsocket.moc"
