#include "FakeGateway.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "support/TestHelpers.h"

FakeGateway::FakeGateway(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeGateway::onNewConnection);
    m_server->listen(QHostAddress::LocalHost, 0);
}

FakeGateway::~FakeGateway()
{
    if (m_client)
        m_client->abort();
}

bool FakeGateway::isListening() const
{
    return m_server->isListening();
}

quint16 FakeGateway::port() const
{
    return m_server->serverPort();
}

QString FakeGateway::serverAddress() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void FakeGateway::stopListening()
{
    m_server->close();
}

bool FakeGateway::hasClient() const
{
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
    TestHelpers::AbortWithReset(*m_client);
}

void FakeGateway::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_client) {
            m_client->disconnect(this);
            m_client->abort();
            m_client->deleteLater();
        }
        m_client = socket;
        m_received.clear();
        ++m_connections;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (socket != m_client)
                return;
            m_received += socket->readAll();
            emit dataReceived();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            if (socket == m_client)
                emit clientDisconnected();
        });
        emit clientConnected();
    }
}
