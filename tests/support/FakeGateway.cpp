/*
 * Plays the server's end of a chat connection on loopback for tests. Each new socket becomes the
 * current client and resets the per-connection state; its bytes are then collected in one buffer,
 * run through the quota rule and announced with a signal. The login record and chat lines are
 * parsed from that buffer again on every call, and the waits poll those results while Qt's event
 * loop runs, without which nothing arrives.
 */
#include "FakeGateway.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "support/TestHelpers.h"

FakeGateway::FakeGateway(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeGateway::onNewConnection);
    m_server->listen(QHostAddress::LocalHost, 0);
    m_clock.start();
}

FakeGateway::~FakeGateway()
{
    // The socket is a child of m_server, which ~QObject deletes after this class's own members are
    // gone, so the connection is ended here while they still exist.
    if (m_client)
        m_client->abort();
}

quint16 FakeGateway::port() const
{
    return m_server->serverPort();
}

QString FakeGateway::serverAddress() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

bool FakeGateway::hasClient() const
{
    // A socket still closing after closeClient() no longer counts as a client.
    return m_client && m_client->state() == QAbstractSocket::ConnectedState;
}

int FakeGateway::connectionCount() const
{
    return m_connections;
}

QByteArray FakeGateway::received() const
{
    return m_received;
}

QByteArray FakeGateway::loginRecord() const
{
    if (!m_received.startsWith("\x03\x04"))
        return {};
    // The search starts past the two prefix bytes. For 03 04 "Me" CR LF "pw" CR LF, first is 4,
    // second is 8 and the record is 10 bytes.
    const qsizetype first = m_received.indexOf("\r\n", 2);
    if (first < 0)
        return {};
    const qsizetype second = m_received.indexOf("\r\n", first + 2);
    if (second < 0)
        return {};
    return m_received.left(second + 2);
}

QList<QByteArray> FakeGateway::chatLines() const
{
    QList<QByteArray> lines;
    // With no login record in the buffer, as after clearReceived(), this starts at 0. An
    // unfinished last line is left out.
    qsizetype pos = loginRecord().size();
    for (;;) {
        const qsizetype end = m_received.indexOf("\r\n", pos);
        if (end < 0)
            break;
        lines.append(m_received.mid(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

void FakeGateway::clearReceived()
{
    m_received.clear();
    // m_judged is an offset into m_received, so the two are reset together; m_loginSeen stays set,
    // and later lines are judged from byte 0.
    m_judged = 0;
}

bool FakeGateway::waitForClient(int timeoutMs)
{
    return QTest::qWaitFor([this] { return hasClient(); }, timeoutMs);
}

bool FakeGateway::waitForLoginRecord(int timeoutMs)
{
    return QTest::qWaitFor([this] { return !loginRecord().isEmpty(); }, timeoutMs);
}

bool FakeGateway::waitForReceived(const QByteArray &needle, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_received.contains(needle); }, timeoutMs);
}

bool FakeGateway::waitForChatLines(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return chatLines().size() >= count; }, timeoutMs);
}

bool FakeGateway::waitForDisconnect(int timeoutMs)
{
    return QTest::qWaitFor([this] { return !hasClient(); }, timeoutMs);
}

void FakeGateway::send(const QByteArray &bytes)
{
    if (!m_client)
        return;
    m_client->write(bytes);
    m_client->flush();
}

void FakeGateway::sendLines(const QList<QByteArray> &lines)
{
    QByteArray bytes;
    for (const QByteArray &line : lines)
        bytes += line + "\r\n";
    send(bytes);
}

void FakeGateway::closeClient()
{
    if (m_client)
        m_client->disconnectFromHost();
}

void FakeGateway::resetClient()
{
    if (!m_client)
        return;
    TestHelpers::abortWithReset(*m_client);
}

void FakeGateway::enforceQuota(const GatewayQuota &quota)
{
    m_quotaOn = true;
    m_quota = quota;
    m_window.setLength(quota.rule.windowSeconds);
}

void FakeGateway::applyQuota()
{
    if (!m_quotaOn)
        return;
    // Chat lines follow the login record; once it is complete, everything
    // received counts, also after clearReceived().
    if (!m_loginSeen) {
        const qsizetype login = loginRecord().size();
        if (login == 0)
            return;
        m_loginSeen = true;
        m_judged = qMax(m_judged, login);
    }
    for (;;) {
        // An unfinished line leaves m_judged at its start, so the next read takes it up again
        // whole.
        const qsizetype end = m_received.indexOf("\r\n", m_judged);
        if (end < 0 || !m_client)
            return;
        const qsizetype bytes = end - m_judged;
        m_judged = end + 2;
        m_lineTimes.append(m_clock.elapsed());
        // Tested before maxLineBytes, which such a line exceeds too. By default 200 bytes go on to
        // the window, 201 to 255 get the length error, and 256 get silence.
        if (bytes >= m_quota.dropBytes)
            continue;
        if (bytes > m_quota.maxLineBytes) {
            send("1019 ERROR \"Your line length quota has been exceeded!\"\r\n");
            continue;
        }
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        m_window.spend(second, m_quota.rule.unitsOf(bytes));
        const int spent = m_window.spentAt(second);
        // By default a total of 4 passes, 5 to 9 is refused, and 10 is refused and then
        // disconnected.
        if (spent < m_quota.refuseAt)
            continue;
        ++m_refusals;
        send("1019 ERROR \"Your message quota has been exceeded!\"\r\n");
        if (spent >= m_quota.disconnectAt) {
            m_thrownOff = true;
            // disconnectFromHost() lets pending writes go out first, so the refusal is still sent.
            closeClient();
            return;
        }
    }
}

void FakeGateway::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_client) {
            // Cut off first, so that aborting the old socket cannot call back into this object.
            m_client->disconnect(this);
            m_client->abort();
            m_client->deleteLater();
        }
        m_client = socket;
        m_received.clear();
        m_judged = 0;
        m_loginSeen = false;
        m_window.clear();
        m_refusals = 0;
        m_thrownOff = false;
        m_lineTimes.clear();
        ++m_connections;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (socket != m_client)
                return;
            m_received += socket->readAll();
            // Runs before the signal, so its receivers see up-to-date refusal counts and line
            // times.
            applyQuota();
            emit dataReceived();
        });
        // Deletion clears the QPointer m_client, while the received bytes and counters stay
        // readable until the next client.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}
