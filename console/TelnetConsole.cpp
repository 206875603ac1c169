#include "console/TelnetConsole.h"

#include "core/SessionState.h"
#include "core/TextUtils.h"
#include "gateway/Protocol.h"
#include "platform/AsyncSocket.h"

using namespace Qt::StringLiterals;

namespace {

ChatLine OneSegment(Rgb color, const QString &text)
{
    return {ChatSegment{color, text}};
}

// Compares every character whatever the first difference, so the time taken
// does not tell a client how much of its guess was right. An empty
// configured password matches nothing.
bool IsPassword(QStringView typed, QStringView password)
{
    const qsizetype length = qMax(typed.size(), password.size());
    uint difference = typed.size() != password.size() ? 1 : 0;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t a = i < typed.size() ? typed[i].unicode() : 0;
        const char16_t b = i < password.size() ? password[i].unicode() : 0;
        difference |= uint(a ^ b);
    }
    return difference == 0 && !password.isEmpty();
}

} // namespace

TelnetConsole::TelnetConsole(AsyncSocket &socket, ChatLogSink &log, const SessionState &state, QObject *parent)
    : QObject(parent), m_socket(socket), m_log(log), m_state(state)
{
    connect(&m_socket, &AsyncSocket::connectionRequested, this, &TelnetConsole::onConnectionRequested);
    connect(&m_socket, &AsyncSocket::dataArrived, this, &TelnetConsole::onDataArrived);
    connect(&m_socket, &AsyncSocket::closedByPeer, this, &TelnetConsole::onClosedByPeer);
    connect(&m_socket, &AsyncSocket::errorOccurred, this, &TelnetConsole::onErrorOccurred);
}

void TelnetConsole::startListening()
{
    // A client still connected here is cut without a word.
    if (!m_socket.isClosed())
        closeSocket();
    m_loggedIn = false;
    m_waitingForPassword = false;
    listenOn(m_port);
}

void TelnetConsole::dropClient(Farewell farewell, Afterwards afterwards)
{
    if (!m_loggedIn || m_socket.isClosed())
        return;
    // Cleared first, so the disconnect line is not mirrored.
    m_loggedIn = false;
    m_waitingForPassword = false;
    writeDisconnectLine();
    if (farewell == Farewell::Send)
        sendFarewell();
    closeSocket();
    if (afterwards == Afterwards::Listen)
        listenAgain();
}

void TelnetConsole::closeForExit()
{
    if (!m_loggedIn)
        return;
    m_loggedIn = false;
    if (!m_socket.isClosed())
        closeSocket();
}

void TelnetConsole::mirror(const QString &timestamp, const ChatLine &line)
{
    if (!m_loggedIn || !m_socket.isConnected())
        return;
    // This runs for every line of the log: the bytes go straight into one
    // buffer that is handed to the socket once per pass of the event loop,
    // or once it holds a chunk.
    if (m_mirrorPending.isEmpty()) {
        m_mirrorPending.reserve(MirrorChunk);
        QMetaObject::invokeMethod(this, &TelnetConsole::flushMirror, Qt::QueuedConnection);
    }
    qsizetype units = timestamp.size();
    for (const ChatSegment &segment : line)
        units += segment.text.size();
    const qsizetype start = m_mirrorPending.size();
    m_mirrorPending.resize(start + units * Protocol::MaxTerminalBytesPerUnit + 2);
    char *out = Protocol::writeTerminal(m_mirrorPending.data() + start, timestamp);
    for (const ChatSegment &segment : line) {
        // Chat text comes from other members: nobody may drive the remote
        // terminal or the client's telnet, so control characters become
        // spaces, byte 255 is doubled and nothing reaches it as a C1 byte.
        out = Protocol::writeTerminal(out, segment.text, Protocol::Controls::AsSpaces);
    }
    *out++ = '\r';
    *out++ = '\n';
    m_mirrorPending.truncate(out - m_mirrorPending.constData());
    // A huge block must not pile up here: past a chunk it goes to the socket,
    // whose backlog is what bounds a client that stops reading.
    if (m_mirrorPending.size() >= MirrorChunk)
        flushMirror();
}

void TelnetConsole::flushMirror()
{
    if (m_mirrorPending.isEmpty())
        return;
    const QByteArray bytes = std::exchange(m_mirrorPending, {});
    if (m_socket.isConnected())
        sendBytes(bytes);
}

void TelnetConsole::closeSocket()
{
    // What was mirrored before the close goes out before it, as every other line.
    flushMirror();
    m_socket.close();
}

void TelnetConsole::onConnectionRequested(int requestId)
{
    // Listening stops while a client is here, so a request now would be a
    // stray one; taking it would cut the client that is already connected.
    const AsyncSocket::State state = m_socket.state();
    if (state == AsyncSocket::State::Connected || state == AsyncSocket::State::Closing)
        return;

    closeSocket();
    if (!m_socket.accept(requestId)) {
        m_log.AddChat(OneSegment(ChatColor::Red, u"Error: The telnet console cannot accept the connection: "_s
                                                     + m_socket.lastErrorDescription()));
        listenAgain();
        return;
    }
    // Nothing a previous client left half-typed may prefix this one's password.
    m_lineEditor.reset();
    m_log.AddChat(OneSegment(ChatColor::Yellow, u"Connected to "_s + m_socket.remoteHost() + u" ("_s
                                                    + m_socket.remoteAddress() + u")."_s));
    send(Timestamp() + u"Connected to "_s + m_socket.localHostName() + u" ("_s + m_socket.localAddress()
         + u").\r\n"_s);
    m_waitingForPassword = true;
    // Scripts wait for this exact text, misspelling included.
    send(Timestamp() + u"Passowrd: "_s);
}

void TelnetConsole::onDataArrived()
{
    // Not read in the error state or while the peer is closing; its closed
    // event follows.
    if (!m_socket.isConnected())
        return;
    const QList<QByteArray> lines = m_lineEditor.feed(m_socket.readAll());
    for (const QByteArray &bytes : lines) {
        // A rejected password closes the connection: what followed it in the
        // same chunk is not for anyone.
        if (!m_socket.isConnected())
            break;
        handleLine(Protocol::fromWire(bytes));
    }
}

void TelnetConsole::onClosedByPeer()
{
    m_loggedIn = false;
    m_waitingForPassword = false;
    if (m_socket.isClosed())
        return;
    writeDisconnectLine();
    closeSocket();
    listenAgain();
}

void TelnetConsole::onErrorOccurred(int number, const QString &description)
{
    Q_UNUSED(number);
    m_loggedIn = false;
    m_waitingForPassword = false;
    m_log.AddChat(OneSegment(ChatColor::Red, u"Error: "_s + description));
    const AsyncSocket::State state = m_socket.state();
    if (state != AsyncSocket::State::Closed) {
        // A listener that fails has no peer to name.
        if (state != AsyncSocket::State::Listening)
            writeDisconnectLine();
        closeSocket();
    }
    listenAgain();
}

void TelnetConsole::handleLine(const QString &line)
{
    if (m_waitingForPassword) {
        // One attempt per connection.
        m_waitingForPassword = false;
        if (IsPassword(line, m_state.password)) {
            // Set first: this line is the client's first mirrored one.
            m_loggedIn = true;
            m_log.AddChat(OneSegment(ChatColor::Yellow, u"Password accepted."_s));
        } else {
            rejectPassword();
        }
        return;
    }
    if (m_loggedIn)
        emit lineReceived(line);
}

void TelnetConsole::rejectPassword()
{
    // The rejected text itself is never shown.
    m_loggedIn = false;
    m_log.AddChat(OneSegment(ChatColor::Red, u"Error: Password rejected."_s));
    writeDisconnectLine();
    sendFarewell();
    closeSocket();
    listenAgain();
}

void TelnetConsole::send(const QString &text)
{
    flushMirror();   // keeps the order of what the client reads
    sendBytes(Protocol::toTerminal(text));
}

void TelnetConsole::sendBytes(const QByteArray &bytes)
{
    m_socket.send(bytes);
    // Only the mirror can pile up; the few lines sent while logged out come
    // just before a close of our own. Lines queue up within one pass of the
    // event loop however fast the client reads, so only what the system will
    // not take even now counts.
    if (m_loggedIn && m_socket.bytesToSend() > MaxSendBacklog && m_socket.flushSend() > MaxSendBacklog)
        dropSlowReader();
}

void TelnetConsole::dropSlowReader()
{
    // Cleared first: the lines below must not be mirrored to it again.
    m_loggedIn = false;
    m_waitingForPassword = false;
    m_log.AddChat(OneSegment(ChatColor::Red,
                             u"Error: The telnet client stopped reading and was disconnected (more than "_s
                                 + QString::number(MaxSendBacklog / (1024 * 1024)) + u" MB waiting to be sent)."_s));
    writeDisconnectLine();
    closeSocket();
    listenAgain();
}

void TelnetConsole::sendFarewell()
{
    send(Timestamp() + u"Disconnected from "_s + m_socket.localHostName() + u" ("_s + m_socket.localAddress()
         + u").\r\n"_s);
}

void TelnetConsole::writeDisconnectLine()
{
    m_log.AddChat(OneSegment(ChatColor::Yellow, u"Disconnected from "_s + m_socket.remoteHost() + u" ("_s
                                                    + m_socket.remoteAddress() + u")."_s));
}

void TelnetConsole::listenAgain()
{
    listenOn(m_listenPort);
}

void TelnetConsole::listenOn(quint16 port)
{
    if (!m_socket.isClosed())
        closeSocket();
    m_socket.setLocalPort(port);
    if (m_socket.listen()) {
        m_listenPort = m_socket.localPort();
        return;
    }
    // The console stays closed; the next gateway connection tries again.
    QString reason = m_socket.lastErrorDescription();
    if (reason.endsWith(u'.'))
        reason.chop(1);
    m_log.AddChat(OneSegment(ChatColor::Red, u"Error: The telnet console cannot listen on port "_s
                                                 + QString::number(port) + u": "_s + reason + u"."_s));
}
