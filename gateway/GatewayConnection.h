#pragma once

#include "gateway/Protocol.h"
#include "platform/AsyncSocket.h"

#include <QObject>

class ChatSink;
struct SessionState;

// The one connection to the chat gateway: opening it, the login record,
// every received block into event lines, and its closing, each reported in
// the chat log. What goes with it on the telnet console is the owner's; the
// signals say when.
class GatewayConnection : public QObject
{
    Q_OBJECT

public:
    GatewayConnection(AsyncSocket &socket, ChatSink &sink, SessionState &state, QObject *parent = nullptr);

    // Starts connecting to state.server. Does nothing unless closed (a second
    // attempt would be refused by the socket anyway); refuses an empty or
    // malformed server, and an account name or password that cannot stand in
    // the login record (Protocol::fitsLoginRecord) or that the chosen encoding
    // cannot carry, with a red "Error: " line.
    void open();
    // Closes the connection and writes the yellow "Disconnected from
    // Battle.net (server)." line; does nothing when it is already closed.
    void close();

    // One chat line, CR LF added. False when not connected.
    bool sendLine(const QString &text);

signals:
    // Up: the login record has gone out and the "Connected to Battle.net"
    // line is written.
    void established();
    // The connection is lost, after the error box and the red line in the
    // case of an error; emitted before the "Disconnected from Battle.net"
    // line. `byGateway`: the gateway closed it (rather than an error).
    void lost(bool byGateway);
    // The socket failed. Emitted first: a handler may show a modal box, and
    // the red line and the close follow once it returns.
    void socketError(int number, const QString &description);

private:
    void onConnected();
    void onDataArrived();
    void onClosedByPeer();
    void onErrorOccurred(int number, const QString &description);
    void closeAndReport();
    // Whether the account name and password can be sent; the red line if not.
    bool loginFits();
    // Whether the chosen encoding carries them; the red line if not.
    bool loginEncodes();

    AsyncSocket &m_socket;
    ChatSink &m_sink;
    SessionState &m_state;
    Protocol::LineFramer m_framer;
};
