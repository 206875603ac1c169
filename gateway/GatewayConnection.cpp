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
    m_sink.beginEventBlock();
    for (const QString &line : lines)
        handleEventLine(line, m_sink, m_state);
    m_sink.endEventBlock();
}

void GatewayConnection::onClosedByPeer()
{
    emit lost(true);
    // The gateway ended a live connection, so there is always something to
    // report, whatever state the socket reads by now.
    closeAndReport();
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
    if (m_socket.isClosed())
        return;
    emit lost(false);
    if (!self)
        return;
    closeAndReport();
}

void GatewayConnection::closeAndReport()
{
    m_socket.close();
    m_sink.addChatLine({{ChatColor::Yellow, u"Disconnected from Battle.net ("_s + m_state.server + u")."_s}});
}
