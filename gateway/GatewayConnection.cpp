#include "gateway/GatewayConnection.h"

#include "core/ChatTypes.h"
#include "core/SessionState.h"
#include "core/TextCodec.h"
#include "gateway/GatewayEvents.h"

#include <QPointer>

using namespace Qt::StringLiterals;

GatewayConnection::GatewayConnection(AsyncSocket &socket, ChatSink &sink, SessionState &state, QObject *parent)
    : QObject(parent), m_socket(socket), m_sink(sink), m_state(state)
{
    connect(&m_socket, &AsyncSocket::connected, this, &GatewayConnection::onConnected);
    connect(&m_socket, &AsyncSocket::dataArrived, this, &GatewayConnection::onDataArrived);
    connect(&m_socket, &AsyncSocket::closedByPeer, this, &GatewayConnection::onClosedByPeer);
    connect(&m_socket, &AsyncSocket::errorOccurred, this, &GatewayConnection::onErrorOccurred);
    m_loginTimer.setSingleShot(true);
    m_loginTimer.setInterval(LoginTimeout);
    connect(&m_loginTimer, &QTimer::timeout, this,
            [this] { failLogin(u"Error: The gateway did not answer the login."_s, true); });
}

void GatewayConnection::open()
{
    if (!m_socket.isClosed())
        return;

    if (m_state.server.trimmed().isEmpty()) {
        m_sink.addChatLine({{ChatColor::Red, u"Error: No server is set. Choose one in File, Setup."_s}});
        return;
    }
    const Protocol::ServerAddress address = Protocol::parseServerAddress(m_state.server);
    if (!address.valid || address.host.isEmpty()) {
        m_sink.addChatLine(
            {{ChatColor::Red,
              u"Error: \""_s + m_state.server + u"\" is not a server address. Choose one in File, Setup."_s}});
        return;
    }

    if (!loginFits() || !loginEncodes())
        return;

    // A tail left over from the last connection must not join the new stream.
    m_framer.reset();
    m_nameSeen = m_channelSeen = m_loggedIn = false;
    m_socket.setRemoteHost(address.host);
    m_socket.setRemotePort(address.port);
    m_socket.connectToHost();
}

void GatewayConnection::close()
{
    if (!m_socket.isClosed())
        closeAndReport();
}

bool GatewayConnection::sendLine(const QString &text)
{
    return m_socket.isConnected() && m_socket.send(Protocol::chatLineBytes(text, m_state.encoding));
}

bool GatewayConnection::loginFits()
{
    QString field;
    if (!Protocol::fitsLoginRecord(m_state.username))
        field = u"account name"_s;
    else if (!Protocol::fitsLoginRecord(m_state.password))
        field = u"password"_s;
    else
        return true;
    m_sink.addChatLine({{ChatColor::Red,
                         u"Error: The "_s + field
                             + u" holds a line break or a NUL character, so it was not sent."
                               u" Correct it in File, Setup."_s}});
    return false;
}

bool GatewayConnection::loginEncodes()
{
    // Sent otherwise than typed, a name or password is a failed login that
    // counts against the account: refuse it here instead.
    QString field;
    if (!TextCodec::canEncode(m_state.username, m_state.encoding))
        field = u"account name"_s;
    else if (!TextCodec::canEncode(m_state.password, m_state.encoding))
        field = u"password"_s;
    else
        return true;
    m_sink.addChatLine(
        {{ChatColor::Red,
          u"Error: The "_s + field + u" holds characters that "_s + TextCodec::encodingName(m_state.encoding)
              + u" cannot carry, so it was not sent. Choose another encoding in View, Encoding,"
                u" or correct it in File, Setup."_s}});
    return false;
}

void GatewayConnection::onConnected()
{
    // The password may have changed while connecting (the credential store's answer).
    if (!loginFits() || !loginEncodes()) {
        closeAndReport();
        return;
    }
    m_socket.send(Protocol::loginRecord(m_state.username, m_state.password, m_state.encoding));
    // A far end that vanished says nothing: without probes the connection
    // would look alive for hours.
    m_socket.setKeepAlive(KeepAliveIdleSeconds, KeepAliveIntervalSeconds, KeepAliveProbes);
    m_loginTimer.start();
    // Before the console restarts, so a logged-in telnet client still sees it.
    m_sink.addChatLine({{ChatColor::Yellow, u"Connected to Battle.net ("_s + m_state.server + u")."_s}});
    emit established();
}

void GatewayConnection::onDataArrived()
{
    const AsyncSocket::State state = m_socket.state();
    if (state == AsyncSocket::State::Error || state == AsyncSocket::State::Closing)
        return;
    m_framer.setEncoding(m_state.encoding);
    const QStringList lines = m_framer.feed(m_socket.readAll());
    bool refused = false;
    m_sink.beginEventBlock();
    for (const QString &line : lines) {
        if (!m_loggedIn && isLoginRefusal(line)) {
            refused = true;
            break;
        }
        handleEventLine(line, m_sink, m_state);
    }
    m_sink.endEventBlock();
    if (refused) {
        failLogin(u"Error: The gateway refused the login (account name or password)."_s, false);
        return;
    }
    if (!m_loggedIn && m_nameSeen && m_channelSeen) {
        m_loggedIn = true;
        m_loginTimer.stop();
        emit loggedIn();
    }
}

bool GatewayConnection::isLoginRefusal(QStringView line)
{
    // The server most used today answers a wrong password or an unknown
    // account with this plain line and a new prompt, and keeps the
    // connection open: it is no numbered event.
    if (line == u"Login failed.")
        return true;
    if (line.startsWith(u"2010 "))
        m_nameSeen = true;
    else if (line.startsWith(u"1007 "))
        m_channelSeen = true;
    return false;
}

void GatewayConnection::failLogin(const QString &error, bool mayRetry)
{
    if (!m_socket.isConnected())
        return;
    m_loginTimer.stop();
    const QPointer<GatewayConnection> self(this);
    m_sink.addChatLine({{ChatColor::Red, error}});
    emit lost(false);
    if (!self)
        return;
    closeAndReport();
    emit ended(mayRetry);
}

void GatewayConnection::onClosedByPeer()
{
    const QPointer<GatewayConnection> self(this);
    emit lost(true);
    if (!self)
        return;
    // The gateway ended a live connection, so there is always something to
    // report, whatever state the socket reads by now.
    closeAndReport();
    emit ended(true);
}

void GatewayConnection::onErrorOccurred(int number, const QString &description)
{
    // A box shown here runs its own event loop: this object may be gone when
    // it returns.
    const QPointer<GatewayConnection> self(this);
    emit socketError(number, description);
    if (!self)
        return;

    m_sink.addChatLine({{ChatColor::Red, u"Error: "_s + description}});
    // Read after the box: the socket may have been closed meanwhile.
    if (!m_socket.isClosed()) {
        emit lost(false);
        if (!self)
            return;
        closeAndReport();
    }
    emit ended(true);
}

void GatewayConnection::closeAndReport()
{
    m_loginTimer.stop();
    m_socket.close();
    m_sink.addChatLine({{ChatColor::Yellow, u"Disconnected from Battle.net ("_s + m_state.server + u")."_s}});
    emit closed();
}
