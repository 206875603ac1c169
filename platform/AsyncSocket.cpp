#include "platform/AsyncSocket.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QNetworkInterface>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, whose types it uses.
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>
#endif

#include <functional>
#include <utility>

using namespace Qt::StringLiterals;

// How the component works:
// - One QTcpSocket (client or accepted connection) or one QTcpServer at a
//   time; our own state variable follows their signals.
// - Received bytes are moved out of the QTcpSocket into `inbox` on every
//   readyRead, so nothing is left behind in Qt's buffer when the socket goes
//   away; readAll() hands the inbox over.
// - close() detaches the internals at once (the state reads closed, no event
//   of the old connection follows) but lets a connected socket deliver what
//   send() queued before it closes, within a bounded time, and no more than
//   MaxLingeringSockets of them at once. A listener and the connections it
//   hands over share one such pool, so that the bound holds for the
//   listener's clients together, and a lingering socket outlives the object
//   of its connection.
// - Internals are deleted with deleteLater while one of their own signals may
//   be on the stack: a handler may close or even delete this object.
// - `generation` counts close() calls; a queued delivery or a multi-step
//   sequence stops when it sees that the connection it belonged to is gone.
// - Qt reports a reset by the peer on a connected socket as if the peer had
//   closed in order, and closes its descriptor at once. A second descriptor
//   of the same socket (the reset probe) keeps the connection readable until
//   we have looked: on Linux its TCP state, closed after a reset, close-wait
//   after an orderly close; on Windows the socket itself, which after a reset
//   is no longer connected (wine) or fails a read with the reset (Windows).

namespace {

// A closed socket may keep flushing queued bytes for this long.
constexpr int LingerMs = 10000;

#ifdef Q_OS_WIN
using NativeSocket = SOCKET;
constexpr int ShutSending = SD_SEND;
#else
using NativeSocket = int;
constexpr int ShutSending = SHUT_WR;
#endif

// Closed connections still handing their last bytes over, oldest first.
// They belong to no object of ours: each goes once it is done, and whatever
// is left goes with the last socket object sharing the pool.
struct LingerPool
{
    LingerPool() = default;
    LingerPool(const LingerPool &) = delete;
    LingerPool &operator=(const LingerPool &) = delete;
    ~LingerPool()
    {
        for (const QPointer<QTcpSocket> &s : std::as_const(sockets))
            delete s.data();
    }

    QList<QPointer<QTcpSocket>> sockets;
};

struct ErrorInfo
{
    int number;
    QString description;
};

// Qt's socket errors in the AsyncSocket numbers users know, with the texts they
// know them by:
//   ConnectionRefused, ProxyConnectionRefused         10061
//   RemoteHostClosed (before connected), ProxyClosed  10054
//   HostNotFound, ProxyNotFound                       11001
//   SocketTimeout, ProxyConnectionTimeout             10060
//   AddressInUse                                      10048
//   SocketAddressNotAvailable                         10049
//   SocketAccess                                      10013
//   SocketResource                                    10055
//   DatagramTooLarge                                  10040
//   UnsupportedSocketOperation                        10045
//   Network: by Qt's text, 10060 timed out, 10051 network unreachable,
//            10065 host unreachable, else            10050
//   anything else                                     10050, with Qt's text
// A reset by the peer on a connected socket is not in this table: Qt reports
// it like an orderly close; the reset probe tells it apart, and it is then
// delivered as the error event 10054.
ErrorInfo mapError(QAbstractSocket::SocketError error, const QString &qtText)
{
    using E = QAbstractSocket::SocketError;
    switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
        return {AsyncSocket::ConnectionRefused, u"Connection is forcefully rejected"_s};
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
        return {AsyncSocket::ConnectionReset, u"The connection is reset by remote side"_s};
    case E::HostNotFoundError:
    case E::ProxyNotFoundError:
        return {AsyncSocket::HostNotFound, u"Authoritative answer: Host not found"_s};
    case E::SocketTimeoutError:
    case E::ProxyConnectionTimeoutError:
        return {AsyncSocket::TimedOut, u"Connection timed out"_s};
    case E::AddressInUseError:
        return {AsyncSocket::AddressInUse, u"Address in use"_s};
    case E::SocketAddressNotAvailableError:
        return {AsyncSocket::AddressNotAvailable, u"Address not available from the local machine"_s};
    case E::SocketAccessError:
        return {AsyncSocket::PermissionDenied, u"Permission denied"_s};
    case E::SocketResourceError:
        return {AsyncSocket::NoBufferSpace, u"No buffer space is available"_s};
    case E::DatagramTooLargeError:
        return {AsyncSocket::MessageTooBig, u"Datagram is too large to fit into buffer"_s};
    case E::UnsupportedSocketOperationError:
        return {AsyncSocket::OperationNotSupported, u"Operation not supported"_s};
    case E::NetworkError:
        // Qt folds several system errors into this one; its (untranslated)
        // text is the only thing that still tells them apart.
        if (qtText.contains(u"timed out"_s, Qt::CaseInsensitive))
            return {AsyncSocket::TimedOut, u"Connection timed out"_s};
        if (qtText.contains(u"Network unreachable"_s, Qt::CaseInsensitive))
            return {AsyncSocket::NetworkUnreachable, u"The network cannot be reached from this host at this time"_s};
        if (qtText.contains(u"Host unreachable"_s, Qt::CaseInsensitive))
            return {AsyncSocket::HostUnreachable, u"No route to host"_s};
        break;
    default:
        break;
    }
    return {AsyncSocket::NetworkSubsystemFailed, qtText.isEmpty() ? u"Network subsystem failed"_s : qtText};
}

// IPv4 peers of a dual-stack listener show up as "::ffff:a.b.c.d".
QString addressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    return address.toString();
}

} // namespace

struct AsyncSocket::Private
{
    explicit Private(AsyncSocket *owner) : q(owner) {}

    AsyncSocket *q;
    State state = State::Closed;
    QString remoteHost;
    quint16 remotePort = 0;
    QString remoteAddress;
    quint16 localPort = 0;

    QTcpSocket *socket = nullptr;
    QTcpServer *server = nullptr;
    // The connection taken from the server while its newConnection is handled.
    QTcpSocket *pending = nullptr;

    QByteArray inbox;
    std::shared_ptr<LingerPool> lingering = std::make_shared<LingerPool>();
    Resolver resolver;
    int lastErrorNumber = 0;
    QString lastErrorDescription;

    quint64 generation = 0;
    qintptr resetProbe = -1; // a descriptor, or on Windows a SOCKET; -1 for none
    int callbackDepth = 0;   // > 0 while a signal of socket or server is on the stack
    // > 0 inside connectToHost() or send(): what Qt raises synchronously in
    // there is handled from the event loop instead, so that no event reaches
    // a handler while its caller is still in the middle of the call.
    int inCall = 0;

    void setLastError(int number, const QString &description)
    {
        lastErrorNumber = number;
        lastErrorDescription = description;
    }

    void attach(QTcpSocket *s);
    void adoptAccepted(QTcpSocket *s);
    void retire(QTcpSocket *s);
    bool pull();
    void post(std::function<void()> fn);

    void onStateChanged(QAbstractSocket::SocketState socketState);
    void onConnected();
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError socketError);
    void handleSocketError(QAbstractSocket::SocketError socketError, const QString &text);
    void onDisconnected();
    void onPeerClosed();
    void raiseError(const ErrorInfo &info);
    void armResetProbe();
    void releaseResetProbe();
    bool peerHasReset() const;
    bool takePeerReset();
    void onNewConnection();
    void onAcceptError(QAbstractSocket::SocketError socketError);
};

namespace {

// Counts how deep we are inside a signal of our own internals; survives the
// deletion of the AsyncSocket from inside that signal.
class CallbackScope
{
public:
    explicit CallbackScope(AsyncSocket *q, int &depth) : m_guard(q), m_depth(depth) { ++m_depth; }
    ~CallbackScope()
    {
        if (m_guard)
            --m_depth;
    }
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;

private:
    QPointer<AsyncSocket> m_guard;
    int &m_depth;
};

} // namespace

void AsyncSocket::Private::attach(QTcpSocket *s)
{
    socket = s;
    s->setParent(q);
    QObject::connect(s, &QAbstractSocket::stateChanged, q,
                     [this](QAbstractSocket::SocketState st) { onStateChanged(st); });
    QObject::connect(s, &QAbstractSocket::connected, q, [this] { onConnected(); });
    QObject::connect(s, &QIODevice::readyRead, q, [this] { onReadyRead(); });
    QObject::connect(s, &QAbstractSocket::errorOccurred, q,
                     [this](QAbstractSocket::SocketError e) { onSocketError(e); });
    QObject::connect(s, &QAbstractSocket::disconnected, q, [this] { onDisconnected(); });
}

void AsyncSocket::Private::adoptAccepted(QTcpSocket *s)
{
    attach(s);
    state = State::Connected;
    remoteAddress = addressText(s->peerAddress());
    // A reverse lookup would block or arrive after the handler has used the name.
    remoteHost = remoteAddress;
    remotePort = s->peerPort();
    localPort = s->localPort();
    armResetProbe();
    if (s->bytesAvailable() == 0 && s->state() == QAbstractSocket::ConnectedState)
        return;
    // Whatever happened before the hand-over is delivered from the event loop.
    post([this] {
        if (state != State::Connected || !socket)
            return;
        const QPointer<AsyncSocket> self(q);
        const quint64 gen = generation;
        if (pull()) {
            emit q->dataArrived(inbox.size());
            if (!self || generation != gen || state != State::Connected)
                return;
        }
        if (socket->state() != QAbstractSocket::ConnectedState)
            onPeerClosed();
    });
}

void AsyncSocket::Private::retire(QTcpSocket *s)
{
    releaseResetProbe();
    s->disconnect(q);
    // send() only buffers: hand the system what it takes before the socket
    // goes, also when the peer has already closed its side. What it takes at
    // once survives even the deletion of this object right after close().
    if (s->state() == QAbstractSocket::ConnectedState)
        s->flush();
    if (state == State::Connected && s->state() == QAbstractSocket::ConnectedState) {
        // A graceful close: once Qt has handed every queued byte to the
        // system, only our sending side is shut, so the peer reads all of it
        // and then the end; the socket goes when the peer has closed too.
        // Whatever the peer still sends meanwhile is read and dropped: unread
        // bytes at close would make the system reset the connection and the
        // peer could lose the end of what we sent.
        QObject::connect(s, &QIODevice::readyRead, s, [s] { s->readAll(); });
        QObject::connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QAbstractSocket::errorOccurred, s, &QObject::deleteLater);
        auto shutSending = [s] {
            if (s->bytesToWrite() == 0 && s->state() == QAbstractSocket::ConnectedState)
                ::shutdown(static_cast<NativeSocket>(s->socketDescriptor()), ShutSending);
        };
        if (s->bytesToWrite() == 0)
            shutSending();
        else
            QObject::connect(s, &QIODevice::bytesWritten, s, shutSending);
        QTimer::singleShot(LingerMs, s, [s] {
            s->abort();
            s->deleteLater();
        });
        // Outlives this object: the console lets a rejected client's object
        // go at once.
        s->setParent(nullptr);
        // Peers that never close (clients rejected one after another) must
        // not pile up sockets: past the bound the oldest is given up.
        QList<QPointer<QTcpSocket>> &pool = lingering->sockets;
        pool.removeIf([](const QPointer<QTcpSocket> &p) { return p.isNull(); });
        pool.append(s);
        while (pool.size() > MaxLingeringSockets) {
            if (QTcpSocket *oldest = pool.takeFirst()) {
                oldest->abort();
                oldest->deleteLater();
            }
        }
        return;
    }
    // Aborting a socket from inside its own signal is left to its destructor.
    if (callbackDepth == 0)
        s->abort();
    s->deleteLater();
}

bool AsyncSocket::Private::pull()
{
    if (!socket || socket->bytesAvailable() <= 0)
        return false;
    inbox += socket->readAll();
    return true;
}

void AsyncSocket::Private::post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(
        q,
        [this, gen = generation, fn = std::move(fn)] {
            if (generation == gen)
                fn();
        },
        Qt::QueuedConnection);
}

void AsyncSocket::Private::onStateChanged(QAbstractSocket::SocketState socketState)
{
    const bool attempting = inCall > 0 || state == State::ResolvingHost || state == State::Connecting;
    if (!attempting)
        return;
    if (socketState == QAbstractSocket::HostLookupState)
        state = State::ResolvingHost;
    else if (socketState == QAbstractSocket::ConnectingState)
        state = State::Connecting;
}

void AsyncSocket::Private::onConnected()
{
    if (inCall > 0) {
        post([this] { onConnected(); });
        return;
    }
    CallbackScope scope(q, callbackDepth);
    state = State::Connected;
    if (socket)
        remoteAddress = addressText(socket->peerAddress());
    armResetProbe();
    emit q->connected();
}

void AsyncSocket::Private::onReadyRead()
{
    if (inCall > 0) {
        post([this] { onReadyRead(); });
        return;
    }
    CallbackScope scope(q, callbackDepth);
    if (state != State::Connected)
        return;
    if (pull())
        emit q->dataArrived(inbox.size());
}

void AsyncSocket::Private::onSocketError(QAbstractSocket::SocketError socketError)
{
    if (inCall > 0) {
        const QString text = socket ? socket->errorString() : QString();
        post([this, socketError, text] { handleSocketError(socketError, text); });
        return;
    }
    handleSocketError(socketError, socket ? socket->errorString() : QString());
}

void AsyncSocket::Private::handleSocketError(QAbstractSocket::SocketError socketError, const QString &text)
{
    CallbackScope scope(q, callbackDepth);
    if (socketError == QAbstractSocket::RemoteHostClosedError && state == State::Connected) {
        onPeerClosed();
        return;
    }
#ifdef Q_OS_WIN
    // Windows reports a send to a connection the peer has reset as a network
    // error ("Unable to write"): the same reset as the one a read finds.
    if (socketError == QAbstractSocket::NetworkError && state == State::Connected && peerHasReset()) {
        onPeerClosed();
        return;
    }
#endif
    // Already reported as a close or an error: one event per ending.
    if (state == State::Closing || state == State::Error || state == State::Closed)
        return;
    raiseError(mapError(socketError, text));
}

void AsyncSocket::Private::onDisconnected()
{
    if (inCall > 0) {
        post([this] { onDisconnected(); });
        return;
    }
    CallbackScope scope(q, callbackDepth);
    if (state == State::Connected)
        onPeerClosed();
}

void AsyncSocket::Private::onPeerClosed()
{
    // Looked at before the data is handed out: its handler may close us.
    const bool reset = takePeerReset();
    const QPointer<AsyncSocket> self(q);
    const quint64 gen = generation;
    if (pull()) {
        emit q->dataArrived(inbox.size());
        // The handler may have closed, reopened or deleted us.
        if (!self || generation != gen || state != State::Connected)
            return;
    }
    if (reset) {
        raiseError(mapError(QAbstractSocket::RemoteHostClosedError, QString()));
        return;
    }
    state = State::Closing;
    emit q->closedByPeer();
}

void AsyncSocket::Private::armResetProbe()
{
    releaseResetProbe();
    if (!socket || socket->socketDescriptor() == -1)
        return;
#if defined(Q_OS_LINUX)
    resetProbe = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
#elif defined(Q_OS_WIN)
    // The documented way to a second descriptor of a socket, here for this
    // very process.
    WSAPROTOCOL_INFOW info = {};
    if (::WSADuplicateSocketW(SOCKET(socket->socketDescriptor()), ::GetCurrentProcessId(), &info) != 0)
        return;
    const SOCKET probe = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (probe == INVALID_SOCKET)
        return;
    // Looking must never wait (the mode is the socket's, and Qt's is so already).
    u_long nonBlocking = 1;
    ::ioctlsocket(probe, FIONBIO, &nonBlocking);
    resetProbe = qintptr(probe);
#endif
}

void AsyncSocket::Private::releaseResetProbe()
{
    if (resetProbe != -1) {
#if defined(Q_OS_LINUX)
        ::close(int(resetProbe));
#elif defined(Q_OS_WIN)
        ::closesocket(SOCKET(resetProbe));
#endif
    }
    resetProbe = -1;
}

bool AsyncSocket::Private::peerHasReset() const
{
    bool reset = false;
    if (resetProbe != -1) {
#if defined(Q_OS_LINUX)
        tcp_info info{};
        socklen_t size = sizeof info;
        reset = ::getsockopt(int(resetProbe), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_CLOSE;
#elif defined(Q_OS_WIN)
        // After an orderly close the socket is still connected, its peer
        // known, and a read finds the end (0) or data; after a reset Windows
        // fails the read with the reset, wine (which reads 0 then) no longer
        // knows the peer.
        const SOCKET probe = SOCKET(resetProbe);
        char next = 0;
        if (::recv(probe, &next, 1, MSG_PEEK) == SOCKET_ERROR) {
            const int error = ::WSAGetLastError();
            reset = error == WSAECONNRESET || error == WSAECONNABORTED;
        }
        if (!reset) {
            sockaddr_storage peer = {};
            int size = sizeof peer;
            reset = ::getpeername(probe, reinterpret_cast<sockaddr *>(&peer), &size) == SOCKET_ERROR
                && ::WSAGetLastError() == WSAENOTCONN;
        }
#endif
    }
    return reset;
}

bool AsyncSocket::Private::takePeerReset()
{
    const bool reset = peerHasReset();
    releaseResetProbe();
    return reset;
}

void AsyncSocket::Private::raiseError(const ErrorInfo &info)
{
    releaseResetProbe();
    state = State::Error;
    setLastError(info.number, info.description);
    emit q->errorOccurred(info.number, info.description);
}

void AsyncSocket::Private::onNewConnection()
{
    CallbackScope scope(q, callbackDepth);
    const QPointer<AsyncSocket> self(q);
    const QPointer<QTcpServer> srv(server);
    // One announcement per client; once the handler has stopped listening,
    // the rest are refused.
    while (self && state == State::Listening && srv && server == srv.data() && srv->hasPendingConnections()) {
        QTcpSocket *s = srv->nextPendingConnection();
        if (!s)
            break;
        // Reset by the peer before it could be taken: there is nobody to
        // serve, and not even its address can be read any more.
        if (s->peerAddress().isNull()) {
            s->abort();
            s->deleteLater();
            continue;
        }
        // Kept alive when the handler closes (and deletes) the server.
        s->setParent(q);
        pending = s;
        emit q->newConnection();
        if (!self)
            return;
        if (QTcpSocket *refused = std::exchange(pending, nullptr)) {
            refused->abort();
            refused->deleteLater();
        }
    }
}

void AsyncSocket::Private::onAcceptError(QAbstractSocket::SocketError socketError)
{
    CallbackScope scope(q, callbackDepth);
    if (state != State::Listening)
        return;
    raiseError(mapError(socketError, server ? server->errorString() : QString()));
}

AsyncSocket::AsyncSocket(QObject *parent) : QObject(parent), d(std::make_unique<Private>(this)) {}

AsyncSocket::~AsyncSocket()
{
    // Deleted from a handler while an internal is emitting: that internal
    // must outlive its own emission.
    const bool busy = d->callbackDepth > 0;
    d->releaseResetProbe();
    auto dispose = [this, busy](QObject *obj) {
        obj->disconnect(this);
        if (busy) {
            obj->setParent(nullptr);
            obj->deleteLater();
        } else {
            delete obj;
        }
    };
    if (d->socket) {
        // What send() buffered and the system takes now is not lost with us.
        if (d->socket->state() == QAbstractSocket::ConnectedState)
            d->socket->flush();
        dispose(d->socket);
    }
    if (d->server)
        dispose(d->server);
    if (d->pending)
        dispose(d->pending);
}

AsyncSocket::State AsyncSocket::state() const
{
    return d->state;
}

QString AsyncSocket::remoteHost() const
{
    return d->remoteHost;
}

void AsyncSocket::setRemoteHost(const QString &host)
{
    d->remoteHost = host;
}

quint16 AsyncSocket::remotePort() const
{
    return d->remotePort;
}

void AsyncSocket::setRemotePort(quint16 port)
{
    d->remotePort = port;
}

QString AsyncSocket::remoteAddress() const
{
    return d->remoteAddress;
}

quint16 AsyncSocket::localPort() const
{
    return d->localPort;
}

void AsyncSocket::setLocalPort(quint16 port)
{
    d->localPort = port;
}

QString AsyncSocket::localHostName() const
{
    return QHostInfo::localHostName();
}

QString AsyncSocket::localAddress() const
{
    if ((d->state == State::Connected || d->state == State::Closing) && d->socket) {
        const QHostAddress local = d->socket->localAddress();
        if (!local.isNull())
            return addressText(local);
    }
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return u"127.0.0.1"_s;
}

bool AsyncSocket::connectToHost()
{
    if (d->state != State::Closed) {
        d->setLastError(InvalidOperation, u"Invalid operation at current state"_s);
        return false;
    }
    d->inbox.clear();
    d->remoteAddress.clear();
    auto *s = new QTcpSocket(this);
    d->attach(s);
    const bool literal = !QHostAddress(d->remoteHost).isNull();
    d->state = literal ? State::Connecting : State::ResolvingHost;
    if (!literal && d->resolver) {
        d->post([this, s] {
            const QList<QHostAddress> addresses = d->resolver(d->remoteHost);
            if (addresses.isEmpty()) {
                d->handleSocketError(QAbstractSocket::HostNotFoundError, QString());
                return;
            }
            d->state = State::Connecting;
            ++d->inCall;
            s->connectToHost(addresses.first(), d->remotePort);
            --d->inCall;
        });
        return true;
    }
    // Qt may fail (or, for a cached name, succeed) synchronously in here.
    ++d->inCall;
    s->connectToHost(d->remoteHost, d->remotePort);
    --d->inCall;
    return true;
}

void AsyncSocket::setResolver(Resolver resolver)
{
    d->resolver = std::move(resolver);
}

bool AsyncSocket::listen()
{
    if (d->state != State::Closed) {
        d->setLastError(InvalidOperation, u"Invalid operation at current state"_s);
        return false;
    }
    auto *srv = new QTcpServer(this);
    // Any is dual-stack in Qt 6: IPv4 and IPv6 clients alike.
    if (!srv->listen(QHostAddress::Any, d->localPort)) {
        const ErrorInfo info = mapError(srv->serverError(), srv->errorString());
        d->setLastError(info.number, info.description);
        delete srv;
        return false;
    }
    d->server = srv;
    d->localPort = srv->serverPort();
    d->state = State::Listening;
    connect(srv, &QTcpServer::newConnection, this, [this] { d->onNewConnection(); });
    connect(srv, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError e) { d->onAcceptError(e); });
    return true;
}

std::unique_ptr<AsyncSocket> AsyncSocket::nextPendingConnection()
{
    QTcpSocket *s = std::exchange(d->pending, nullptr);
    if (!s) {
        d->setLastError(InvalidOperation, u"Invalid operation at current state"_s);
        return nullptr;
    }
    auto connection = std::make_unique<AsyncSocket>();
    connection->d->lingering = d->lingering;
    connection->d->adoptAccepted(s);
    return connection;
}

bool AsyncSocket::send(const QByteArray &bytes)
{
    if (d->state != State::Connected || !d->socket) {
        d->setLastError(BadState, u"Wrong protocol or connection state for the requested transaction or request"_s);
        return false;
    }
    // Only buffered: Qt hands it to the system from the event loop, one write
    // for everything queued meanwhile (a mirrored line each is a system call
    // otherwise). close() and the destructor flush what is still here.
    ++d->inCall;
    const bool queued = d->socket->write(bytes) == bytes.size();
    --d->inCall;
    return queued;
}

qint64 AsyncSocket::bytesToSend() const
{
    return d->socket ? d->socket->bytesToWrite() : 0;
}

qint64 AsyncSocket::flushSend()
{
    if (d->state == State::Connected && d->socket && d->socket->bytesToWrite() > 0) {
        ++d->inCall;
        d->socket->flush();
        --d->inCall;
    }
    return bytesToSend();
}

QByteArray AsyncSocket::readAll()
{
    return std::exchange(d->inbox, QByteArray());
}

qint64 AsyncSocket::bytesAvailable() const
{
    return d->inbox.size();
}

void AsyncSocket::close()
{
    ++d->generation;
    if (d->server) {
        d->server->disconnect(this);
        d->server->close();
        d->server->deleteLater();
        d->server = nullptr;
    }
    if (d->socket) {
        d->retire(d->socket);
        d->socket = nullptr;
    }
    d->inbox.clear();
    d->state = State::Closed;
}

int AsyncSocket::lastErrorNumber() const
{
    return d->lastErrorNumber;
}

QString AsyncSocket::lastErrorDescription() const
{
    return d->lastErrorDescription;
}

// ---- keep-alive ------------------------------------------------------------

namespace {

#ifdef Q_OS_WIN
using OptionLength = int;
#else
using OptionLength = socklen_t;
#endif

bool setTcpOption(qintptr descriptor, int level, int option, int value)
{
    return ::setsockopt(static_cast<NativeSocket>(descriptor), level, option, reinterpret_cast<const char *>(&value),
                        OptionLength(sizeof value))
        == 0;
}

int tcpOption(qintptr descriptor, int level, int option)
{
    int value = 0;
    OptionLength length = sizeof value;
    if (::getsockopt(static_cast<NativeSocket>(descriptor), level, option, reinterpret_cast<char *>(&value), &length)
        != 0)
        return 0;
    return value;
}

} // namespace

bool AsyncSocket::setKeepAlive(int idleSeconds, int intervalSeconds, int probes)
{
    if (!isConnected() || !d->socket || d->socket->socketDescriptor() == -1)
        return false;
    const qintptr fd = d->socket->socketDescriptor();
    bool ok = setTcpOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef Q_OS_WIN
    // The idle time and the interval in one call; the system keeps its own
    // count of probes (10).
    tcp_keepalive values{1, ULONG(idleSeconds) * 1000, ULONG(intervalSeconds) * 1000};
    DWORD returned = 0;
    ok =
        ::WSAIoctl(SOCKET(fd), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) == 0
        && ok;
#endif
#ifdef TCP_KEEPIDLE
    ok = setTcpOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds) && ok;
#elif !defined(Q_OS_WIN)
    Q_UNUSED(idleSeconds)
#endif
#ifdef TCP_KEEPINTVL
    ok = setTcpOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds) && ok;
#elif !defined(Q_OS_WIN)
    Q_UNUSED(intervalSeconds)
#endif
#ifdef TCP_KEEPCNT
    ok = setTcpOption(fd, IPPROTO_TCP, TCP_KEEPCNT, probes) && ok;
#else
    Q_UNUSED(probes)
#endif
    return ok;
}

AsyncSocket::KeepAlive AsyncSocket::keepAlive() const
{
    KeepAlive result;
    if (!isConnected() || !d->socket || d->socket->socketDescriptor() == -1)
        return result;
    const qintptr fd = d->socket->socketDescriptor();
    result.on = tcpOption(fd, SOL_SOCKET, SO_KEEPALIVE) != 0;
#ifdef TCP_KEEPIDLE
    result.idleSeconds = tcpOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
#endif
#ifdef TCP_KEEPINTVL
    result.intervalSeconds = tcpOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
#endif
#ifdef TCP_KEEPCNT
    result.probes = tcpOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
#endif
    return result;
}
