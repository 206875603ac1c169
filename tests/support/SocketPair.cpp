/*
 * Joins an AsyncSocket to a QTcpSocket through a loopback server, waiting first for the accept and
 * then for the connecting end, and finds a port by having the system assign one.
 */
#include "support/SocketPair.h"

#include "platform/AsyncSocket.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

QTcpSocket *connectToLoopbackPeer(AsyncSocket &socket, QTcpServer &server, int timeoutMs)
{
    if (!server.isListening() && !server.listen(QHostAddress::LocalHost, 0))
        return nullptr;
    socket.setRemoteHost(QStringLiteral("127.0.0.1"));
    socket.setRemotePort(server.serverPort());
    if (!socket.connectToHost())
        return nullptr;
    // The connection may already be queued in the server, or not yet.
    if (!server.hasPendingConnections() && !server.waitForNewConnection(timeoutMs))
        return nullptr;
    QTcpSocket *peer = server.nextPendingConnection();
    if (!peer || !QTest::qWaitFor([&socket] { return socket.isConnected(); }, timeoutMs))
        return nullptr;
    return peer;
}

unsigned short unusedLoopbackPort()
{
    // The listener closes when this goes out of scope, so the port is only reserved until the
    // return.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}
