#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;

// The asynchronous TCP socket component: one class, of which the gateway
// client (wskBNet) and the telnet console (wskTelnet) are both instances.
// By turns a client, a listener, or the carrier of an accepted connection.
// All events are delivered on the UI thread.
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

    explicit Winsock(QObject *parent = nullptr);
    ~Winsock() override;

    int State() const;

    QString RemoteHost() const;             // as set, or the peer's host name once accepted
    void setRemoteHost(const QString &host);
    quint16 RemotePort() const;
    void setRemotePort(quint16 port);
    QString RemoteHostIP() const;           // the peer's address
    quint16 LocalPort() const;              // after Listen on port 0: the port chosen
    void setLocalPort(quint16 port);
    QString LocalHostName() const;          // this machine's host name
    QString LocalIP() const;                // this machine's address

    // Starts name resolution and connecting; the outcome is connected() or error().
    // Returns false (and does nothing) when the socket is not closed.
    bool Connect();
    // Listens on LocalPort on every local address. Returns false when it
    // cannot (port taken, ...); lastErrorNumber()/lastErrorDescription() say why.
    bool Listen();
    // Carries the pending connection `requestId` on this object, which must not
    // be listening. Only valid inside a connectionRequest handler.
    bool Accept(int requestId);
    // Queues the bytes in one piece. Returns false when not connected.
    bool SendData(const QByteArray &bytes);
    // Everything received and not yet read.
    QByteArray GetData();
    qint64 BytesReceived() const;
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
    Private *d;
};
