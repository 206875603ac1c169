#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;

// An in-process stand-in for the chat gateway: listens on an ephemeral
// loopback port, takes one client at a time, records every byte the client
// sends and sends scripted lines back. A newer client replaces the older one.
class FakeGateway : public QObject
{
    Q_OBJECT

public:
    explicit FakeGateway(QObject *parent = nullptr);
    ~FakeGateway() override;

    bool isListening() const;
    quint16 port() const;
    // "127.0.0.1:<port>", ready for strServer.
    QString serverAddress() const;
    // Stops accepting; the port is then refused (the client is kept).
    void stopListening();

    bool hasClient() const;
    int connectionCount() const;

    // Everything the current client has sent so far.
    QByteArray received() const;
    // The login record at the start of received(): 0x03 0x04 name CR LF
    // password CR LF. Empty until it is complete.
    QByteArray loginRecord() const;
    // The CR LF-terminated lines after the login record (without CR LF).
    QList<QByteArray> chatLines() const;
    void clearReceived();

    // Bounded waits for the tests (they pump the test's own event loop).
    bool waitForClient(int timeoutMs = 5000);
    bool waitForLoginRecord(int timeoutMs = 5000);
    bool waitForReceived(const QByteArray &needle, int timeoutMs = 5000);
    bool waitForChatLines(int count, int timeoutMs = 5000);
    bool waitForDisconnect(int timeoutMs = 5000);

    // Writes bytes to the client as one piece (flushed at once).
    void send(const QByteArray &bytes);
    // Each line followed by CR LF, all in one piece.
    void sendLines(const QList<QByteArray> &lines);
    // Orderly close (FIN) and hard reset (RST) of the current client.
    void closeClient();
    void resetClient();

signals:
    void clientConnected();
    void dataReceived();
    void clientDisconnected();

private:
    void onNewConnection();

    QTcpServer *m_server = nullptr;
    QPointer<QTcpSocket> m_client;
    QByteArray m_received;
    int m_connections = 0;
};
