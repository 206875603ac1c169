#pragma once

#include "gateway/Protocol.h"
#include "platform/AsyncSocket.h"

#include <QObject>
#include <QTimer>

#include <chrono>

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

    // The gateway has this long from the TCP connect to complete the login
    // (the user's name and a channel); then the connection ends. Tests
    // shorten it.
    static constexpr std::chrono::milliseconds LoginTimeout{30000};
    void setLoginTimeout(std::chrono::milliseconds timeout) { m_loginTimer.setInterval(timeout); }
    // Whether this connection has completed its login.
    bool isLoggedIn() const { return m_loggedIn; }

    // TCP keep-alive of the gateway socket.
    static constexpr int KeepAliveIdleSeconds = 60;
    static constexpr int KeepAliveIntervalSeconds = 10;
    static constexpr int KeepAliveProbes = 6;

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
    // The gateway has named the user and a channel on this connection.
    void loggedIn();
    // The connection has been closed, whoever closed it; after the
    // "Disconnected from Battle.net" line.
    void closed();
    // The connection ended without close() being asked for: the gateway
    // closed or failed it, a connect failed, the login timed out or was
    // refused. Last of all. `mayRetry`: false when the gateway refused the
    // login, which a new try would not mend.
    void ended(bool mayRetry);

private:
    void onConnected();
    void onDataArrived();
    void onClosedByPeer();
    void onErrorOccurred(int number, const QString &description);
    void closeAndReport();
    // Whether the account name and password can be sent; the red line if not.
    bool loginFits();
    // Notes what a line brings to the login; true when it is the refusal.
    bool isLoginRefusal(QStringView line);
    // Ends the connection for a failed login, with its red line.
    void failLogin(const QString &error, bool mayRetry);
    // Whether the chosen encoding carries them; the red line if not.
    bool loginEncodes();

    AsyncSocket &m_socket;
    ChatSink &m_sink;
    SessionState &m_state;
    Protocol::LineFramer m_framer;
    QTimer m_loginTimer;
    bool m_nameSeen = false;
    bool m_channelSeen = false;
    bool m_loggedIn = false;
};
