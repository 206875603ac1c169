#include "console/TelnetConsole.h"

#include "core/SessionState.h"
#include "core/TextCodec.h"
#include "core/TextUtils.h"
#include "platform/AsyncSocket.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

ChatLine oneSegment(Rgb color, const QString &text)
{
    return {ChatSegment{color, text}};
}

// Compares every character whatever the first difference, so the time taken
// does not tell a client how much of its guess was right. An empty
// configured password matches nothing.
bool isPassword(QStringView typed, QStringView password)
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
    m_passwordTimer.setSingleShot(true);
    m_passwordTimer.setInterval(PasswordTimeout);
    connect(&m_passwordTimer, &QTimer::timeout, this, &TelnetConsole::onPasswordTimeout);
    m_retryTimer.setSingleShot(true);
    // Never sooner than said: coarse timers may fire a little early.
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_retryTimer, &QTimer::timeout, this, &TelnetConsole::onRetryTimeout);
}

void TelnetConsole::setPasswordTimeout(std::chrono::milliseconds timeout)
{
    m_passwordTimer.setInterval(timeout);
}

void TelnetConsole::setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds most)
{
    m_firstRetryDelay = first;
    m_mostRetryDelay = std::max(first, most);
}

void TelnetConsole::startListening()
{
    // A client still connected here is cut without a word: cleared first, so
    // that nothing more is mirrored to it on the way out.
    m_loggedIn = false;
    m_waitingForPassword = false;
    if (!m_socket.isClosed())
        closeSocket();
    // A new gateway connection does not cut the delay after a wrong password
    // short; the console listens on the configured port once it is over.
    if (m_retryTimer.isActive()) {
        m_listenPort = m_port;
        return;
    }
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
    m_retryTimer.stop();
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
    m_mirrorPending.resize(start + units * TextCodec::MaxTerminalBytesPerUnit + 2);
    const Encoding terminal = m_charset.terminalEncoding();
    char *out =
        TextCodec::writeTerminal(m_mirrorPending.data() + start, timestamp, TextCodec::Controls::Keep, terminal);
    for (const ChatSegment &segment : line) {
        // Chat text comes from other members: nobody may drive the remote
        // terminal or the client's telnet, so control characters become
        // spaces, byte 255 is doubled and nothing reaches it as a C1 byte.
        out = TextCodec::writeTerminal(out, segment.text, TextCodec::Controls::AsSpaces, terminal);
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
    m_passwordTimer.stop();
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
        m_log.addChatLine(oneSegment(ChatColor::Red,
                                     u"Error: The telnet console cannot accept the connection: "_s
                                         + m_socket.lastErrorDescription()));
        listenAgain();
        return;
    }
    // Nothing a previous client left half-typed may prefix this one's password.
    m_lineEditor.reset();
    m_charset.reset(m_state.consoleEncoding);
    m_log.addChatLine(oneSegment(
        ChatColor::Yellow, u"Connected to "_s + m_socket.remoteHost() + u" ("_s + m_socket.remoteAddress() + u")."_s));
    send(chatTimestamp() + u"Connected to "_s + m_socket.localHostName() + u" ("_s + m_socket.localAddress()
         + u").\r\n"_s);
    m_waitingForPassword = true;
    m_passwordTimer.start();
    // Scripts wait for this exact text, misspelling included.
    send(chatTimestamp() + u"Passowrd: "_s);
}

void TelnetConsole::onDataArrived()
{
    // Not read in the error state or while the peer is closing; its closed
    // event follows.
    if (!m_socket.isConnected())
        return;
    const QByteArray chunk = m_socket.readAll();
    if (const QByteArray answers = m_charset.feed(chunk); !answers.isEmpty()) {
        flushMirror(); // keeps the order of what the client reads
        sendBytes(answers);
    }
    const QList<QByteArray> lines = m_lineEditor.feed(chunk);
    for (const QByteArray &bytes : lines) {
        // A rejected password closes the connection: what followed it in the
        // same chunk is not for anyone.
        if (!m_socket.isConnected())
            break;
        handleLine(TextCodec::decodeLine(bytes, m_charset.terminalEncoding()));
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
    // A client that goes with a reset rather than in order has still only
    // left: nothing of ours failed.
    if (number == AsyncSocket::ConnectionReset) {
        onClosedByPeer();
        return;
    }
    m_loggedIn = false;
    m_waitingForPassword = false;
    m_log.addChatLine(oneSegment(ChatColor::Red, u"Error: "_s + description));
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
        m_passwordTimer.stop();
        if (isPassword(line, m_state.password)) {
            m_failures = 0;
            m_lastBacklog = m_socket.bytesToSend();
            m_lastProgress.start();
            // Set first: this line is the client's first mirrored one.
            m_loggedIn = true;
            m_log.addChatLine(oneSegment(ChatColor::Yellow, u"Password accepted."_s));
        } else {
            // The rejected text itself is never shown.
            rejectClient(u"Error: Password rejected from "_s + m_socket.remoteAddress() + u'.');
        }
        return;
    }
    if (m_loggedIn)
        emit lineReceived(line);
}

void TelnetConsole::onPasswordTimeout()
{
    if (!m_waitingForPassword || !m_socket.isConnected())
        return;
    m_waitingForPassword = false;
    const auto seconds = std::chrono::duration<double>(m_passwordTimer.intervalAsDuration()).count();
    rejectClient(u"Error: No password from "_s + m_socket.remoteAddress() + u" within "_s
                 + QString::number(seconds, 'g', 3) + u" seconds."_s);
}

void TelnetConsole::rejectClient(const QString &reason)
{
    m_loggedIn = false;
    m_log.addChatLine(oneSegment(ChatColor::Red, reason));
    writeDisconnectLine();
    sendFarewell();
    closeSocket();
    // 1, 2, 4 ... times the first delay, up to the most.
    auto delay = m_firstRetryDelay;
    for (int i = 0; i < m_failures && delay < m_mostRetryDelay; ++i)
        delay *= 2;
    m_failures = std::min(m_failures + 1, 64);
    m_retryTimer.start(std::min(delay, m_mostRetryDelay));
}

void TelnetConsole::onRetryTimeout()
{
    if (m_socket.isClosed())
        listenAgain();
}

void TelnetConsole::send(const QString &text)
{
    flushMirror(); // keeps the order of what the client reads
    sendBytes(TextCodec::toTerminal(text, m_charset.terminalEncoding()));
}

void TelnetConsole::sendBytes(const QByteArray &bytes)
{
    m_socket.send(bytes);
    // Only the mirror can pile up; the few lines sent while logged out come
    // just before a close of our own. A big block mirrors megabytes in one
    // pass, far more than the system takes at once for a remote client that
    // reads well: what counts is whether the client takes anything, over time.
    if (!m_loggedIn)
        return;
    qint64 waiting = m_socket.bytesToSend();
    if (waiting > MaxSendBacklog)
        waiting = m_socket.flushSend();
    // Less is waiting than the last send left plus this one: the system took some.
    const bool took = m_lastBacklog + bytes.size() > waiting;
    m_lastBacklog = waiting;
    if (took || waiting <= MaxSendBacklog)
        m_lastProgress.start();
    const auto mb = [](qint64 count) { return QString::number(count / (1024 * 1024)); };
    if (waiting > MaxSendBuffered) {
        dropSlowReader(u"Error: The telnet client could not keep up and was disconnected (more than "_s
                       + mb(MaxSendBuffered) + u" MB waiting to be sent)."_s);
    } else if (m_lastProgress.elapsed() > m_stallLimit.count()) {
        dropSlowReader(u"Error: The telnet client stopped reading and was disconnected (more than "_s
                       + mb(MaxSendBacklog) + u" MB waiting to be sent)."_s);
    }
}

void TelnetConsole::dropSlowReader(const QString &reason)
{
    // Cleared first: the lines below must not be mirrored to it again.
    m_loggedIn = false;
    m_waitingForPassword = false;
    m_log.addChatLine(oneSegment(ChatColor::Red, reason));
    writeDisconnectLine();
    closeSocket();
    listenAgain();
}

void TelnetConsole::sendFarewell()
{
    send(chatTimestamp() + u"Disconnected from "_s + m_socket.localHostName() + u" ("_s + m_socket.localAddress()
         + u").\r\n"_s);
}

void TelnetConsole::writeDisconnectLine()
{
    m_log.addChatLine(
        oneSegment(ChatColor::Yellow,
                   u"Disconnected from "_s + m_socket.remoteHost() + u" ("_s + m_socket.remoteAddress() + u")."_s));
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
    m_log.addChatLine(oneSegment(ChatColor::Red,
                                 u"Error: The telnet console cannot listen on port "_s + QString::number(port) + u": "_s
                                     + reason + u"."_s));
}
