#pragma once

class AsyncSocket;
class QTcpServer;
class QTcpSocket;

// Connects `socket` to a peer that `server` (listening on loopback for the
// call, when it is not already) accepts, and waits until both ends are up.
// Returns the peer, owned by the server, or nullptr when it did not work.
QTcpSocket *connectToLoopbackPeer(AsyncSocket &socket, QTcpServer &server, int timeoutMs = 5000);

// A port on which nothing listens: taken from the system, then freed.
unsigned short unusedLoopbackPort();
