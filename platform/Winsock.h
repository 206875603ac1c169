#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

// The asynchronous TCP socket component: one class, of which the gateway
// client (wskBNet) and the telnet console (wskTelnet) are both instances.
// By turns a client, a listener, or the carrier of an accepted connection.
// All events are delivered on the UI thread, from the event loop, never from
// inside a call on the object.
//
// Event order: a peer's close (orderly or reset) is the closed event only;
// every byte that arrived before it has been announced by dataArrival first.
// An error is the error event only. The handler of either normally calls Close().
class Winsock : public QObject
{
    Q_OBJECT

public:
    enum StateValue {
        sckClosed = 0,
        sckOpen = 1,
        sckListening = 2,
        sckConnectionPending = 3,
        sckResolvingHost = 4,
        sckHostResolved = 5,
        sckConnecting = 6,
        sckConnected = 7,
        sckClosing = 8,   // the peer has closed; the closed event is on its way
        sckError = 9,
    };

    // The error numbers, Winsock's own where one exists.
    enum ErrorNumber {
        sckPermissionDenied = 10013,
        sckMsgTooBig = 10040,
        sckOperationNotSupported = 10045,
        sckAddressInUse = 10048,
        sckAddressNotAvailable = 10049,
        sckNetworkSubsystemFailed = 10050,
        sckNetworkUnreachable = 10051,
        sckConnectionReset = 10054,
        sckNoBufferSpace = 10055,
        sckTimedout = 10060,
        sckConnectionRefused = 10061,
        sckHostUnreachable = 10065,
        sckHostNotFound = 11001,
        // Misuse of the object itself; only ever in lastErrorNumber(), never an event.
        sckBadState = 40006,
        sckInvalidArg = 40014,
        sckInvalidOp = 40020,
    };

    explicit Winsock(QObject *parent = nullptr);
    ~Winsock() override;

    int State() const;

    QString RemoteHost() const;             // as set, or the peer's address once accepted
    void setRemoteHost(const QString &host);
    quint16 RemotePort() const;
    void setRemotePort(quint16 port);
    QString RemoteHostIP() const;           // the peer's address; kept after Close
    quint16 LocalPort() const;              // after Listen on port 0: the port chosen
    void setLocalPort(quint16 port);
    QString LocalHostName() const;          // this machine's host name
    QString LocalIP() const;                // this machine's address (the connection's, when connected)

    // Starts name resolution and connecting; the outcome is connected() or error().
    // Returns false (and does nothing) when the socket is not closed.
    bool Connect();
    // Listens on LocalPort on every local address. Returns false when it
    // cannot (port taken, ...); lastErrorNumber()/lastErrorDescription() say
    // why and the state stays closed. No event is raised for it.
    bool Listen();
    // Carries the pending connection `requestId` on this object, which must not
    // be listening. Only valid inside a connectionRequest handler: a request
    // that is not accepted there is refused when the handler returns.
    bool Accept(int requestId);
    // Queues the bytes in one piece. Returns false when not connected.
    bool SendData(const QByteArray &bytes);
    // Bytes queued by SendData that the system has not taken yet (they are
    // held in this process); 0 when not connected.
    qint64 BytesToSend() const;
    // Hands the system what it takes of them now; returns what is still
    // waiting. Events it causes arrive from the event loop, as for SendData.
    qint64 FlushSend();
    // Everything received and not yet read.
    QByteArray GetData();
    qint64 BytesReceived() const;
    // Ends the connection or the listening; the state is closed at once and no
    // further event of the old connection arrives. Bytes already queued by
    // SendData are still delivered to the peer.
    void Close();

    int lastErrorNumber() const;
    QString lastErrorDescription() const;

signals:
    void connected();
    void dataArrival(qint64 bytesTotal);
    void closed();                                   // by the peer; never also an error
    void error(int number, const QString &description);
    void connectionRequest(int requestId);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
