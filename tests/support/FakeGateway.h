#pragma once

#include "core/FloodRule.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

// The flood rule of the gateway server most used today, as its default
// settings apply it to chat lines: per connection, over a sliding window
// of whole seconds, a line costs rule.unitsOf(its bytes); when the units
// in the window, this line's included, reach refuseAt the line is
// refused with 1019 ERROR "Your message quota has been exceeded!"
// (refused lines still count), and at disconnectAt the client is thrown
// off. A line of more than maxLineBytes is refused for its length without
// counting, one of dropBytes or more is dropped without an answer.
struct GatewayQuota
{
    FloodRule rule{5, 40, 0}; // window and unit size
    int refuseAt = 5;
    int disconnectAt = 10;
    qsizetype maxLineBytes = 200;
    qsizetype dropBytes = 256;
};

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

    quint16 port() const;
    // "127.0.0.1:<port>", ready for the session's server (SessionState::server).
    QString serverAddress() const;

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

    // Applies `quota` to the chat lines of every client from now on.
    void enforceQuota(const GatewayQuota &quota = GatewayQuota());
    // What the rule did to the current client, and when each of its chat
    // lines arrived (ms on clock()).
    int quotaRefusals() const { return m_refusals; }
    bool thrownOff() const { return m_thrownOff; }
    const QList<qint64> &chatLineTimes() const { return m_lineTimes; }
    const QElapsedTimer &clock() const { return m_clock; }

signals:
    void dataReceived();

private:
    void onNewConnection();
    void applyQuota();

    QTcpServer *m_server = nullptr;
    QPointer<QTcpSocket> m_client;
    QByteArray m_received;
    int m_connections = 0;

    QElapsedTimer m_clock;
    bool m_quotaOn = false;
    GatewayQuota m_quota;
    FloodWindow m_window;     // on whole seconds of the wall clock, as the server counts
    qsizetype m_judged = 0;   // received bytes whose lines the rule has seen
    bool m_loginSeen = false; // this connection's login record is complete
    int m_refusals = 0;
    bool m_thrownOff = false;
    QList<qint64> m_lineTimes;
};
