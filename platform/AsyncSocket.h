#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// The asynchronous TCP socket component: one class, of which the gateway
// client, the telnet console's listener and each connection it accepts are
// instances. A client or a listener by turns; a listener hands each client
// that connects over as a connected socket of its own.
// All events are delivered on the UI thread, from the event loop, never from
// inside a call on the object.
//
// Event order: a peer's orderly close is the closed event only; a reset by
// the peer on a connected socket is the error event ConnectionReset (10054)
// on Linux and Windows, where the two can be told apart (elsewhere the closed
// event); either way every byte that arrived before it, and that the system
// kept (Windows may drop what was still unread), has been announced by
// dataArrived first. An error is the error event only. The handler of either
// normally calls close().
class AsyncSocket : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Closed,
        Listening,
        ResolvingHost,
        Connecting,
        Connected,
        Closing, // the peer has closed; the closed event is on its way
        Error,
    };
    Q_ENUM(State)

    // The error numbers, Winsock's own where one exists: users know them
    // from the error box and the red lines, and search for them.
    enum ErrorNumber {
        PermissionDenied = 10013,
        MessageTooBig = 10040,
        OperationNotSupported = 10045,
        AddressInUse = 10048,
        AddressNotAvailable = 10049,
        NetworkSubsystemFailed = 10050,
        NetworkUnreachable = 10051,
        ConnectionReset = 10054,
        NoBufferSpace = 10055,
        TimedOut = 10060,
        ConnectionRefused = 10061,
        HostUnreachable = 10065,
        HostNotFound = 11001,
        // Misuse of the object itself; only ever in lastErrorNumber(), never an event.
        BadState = 40006,
        InvalidArgument = 40014,
        InvalidOperation = 40020,
    };

    // close() lets a connection hand over what was sent for a while (see the
    // .cpp); at most this many closed connections of one object, or of one
    // listener and the connections it handed over, do at a time: past it the
    // oldest is aborted.
    static constexpr int MaxLingeringSockets = 16;

    explicit AsyncSocket(QObject *parent = nullptr);
    ~AsyncSocket() override;

    State state() const;
    bool isClosed() const { return state() == State::Closed; }
    bool isConnected() const { return state() == State::Connected; }

    QString remoteHost() const; // as set, or the peer's address once accepted
    void setRemoteHost(const QString &host);
    quint16 remotePort() const;
    void setRemotePort(quint16 port);
    QString remoteAddress() const; // the peer's address; kept after close
    quint16 localPort() const;     // after listen on port 0: the port chosen
    void setLocalPort(quint16 port);
    QString localHostName() const; // this machine's host name
    QString localAddress() const;  // this machine's address (the connection's, when connected)

    // Name resolution for connectToHost in place of the system's, for tests:
    // given a host name, the addresses it has (none: it is not found). The
    // answer is delivered from the event loop. An empty function restores the
    // system's resolver; literal addresses never ask.
    using Resolver = std::function<QList<QHostAddress>(const QString &host)>;
    void setResolver(Resolver resolver);

    // Starts name resolution and connecting; the outcome is connected() or errorOccurred().
    // Returns false (and does nothing) when the socket is not closed.
    bool connectToHost();
    // Listens on localPort on every local address. Returns false when it
    // cannot (port taken, ...); lastErrorNumber()/lastErrorDescription() say
    // why and the state stays closed. No event is raised for it.
    bool listen();
    // The client that newConnection announces, as a connected socket whose
    // remote host is its address (a reverse lookup would block). Only inside
    // a newConnection handler, once: a connection not taken there is refused
    // when the handler returns. Null otherwise.
    std::unique_ptr<AsyncSocket> nextPendingConnection();
    // Queues the bytes in one piece. Returns false when not connected.
    bool send(const QByteArray &bytes);
    // Bytes queued by send that the system has not taken yet (they are
    // held in this process); 0 when not connected.
    qint64 bytesToSend() const;
    // Hands the system what it takes of them now; returns what is still
    // waiting. Events it causes arrive from the event loop, as for send.
    qint64 flushSend();
    // Everything received and not yet read.
    QByteArray readAll();
    qint64 bytesAvailable() const;
    // Ends the connection or the listening; the state is closed at once and no
    // further event of the old connection arrives. Bytes already queued by
    // send are still delivered to the peer.
    void close();

    // TCP keep-alive on the connected socket, so that a peer that vanished
    // ends the connection: the first probe after `idleSeconds` of silence,
    // then one each `intervalSeconds`, and the error after `probes`
    // unanswered ones, where the system lets those be set. False when not
    // connected.
    bool setKeepAlive(int idleSeconds, int intervalSeconds, int probes);
    // What the system holds for the connected socket (0 where it does not
    // tell); all off when not connected.
    struct KeepAlive
    {
        bool on = false;
        int idleSeconds = 0;
        int intervalSeconds = 0;
        int probes = 0;
    };
    KeepAlive keepAlive() const;

    int lastErrorNumber() const;
    QString lastErrorDescription() const;

signals:
    void connected();
    void dataArrived(qint64 bytesTotal);
    void closedByPeer(); // orderly; never also an error
    void errorOccurred(int number, const QString &description);
    // Listening: a client has connected; see nextPendingConnection.
    void newConnection();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
