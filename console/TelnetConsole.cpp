#include "console/TelnetConsole.h"

#include "console/TelnetCommands.h"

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

TelnetConsole::TelnetConsole(AsyncSocket &listener, ChatLogSink &log, const SessionState &state, QObject *parent)
    : QObject(parent), m_listener(listener), m_log(log), m_state(state)
{
    connect(&m_listener, &AsyncSocket::newConnection, this, &TelnetConsole::onNewConnection);
    connect(&m_listener, &AsyncSocket::errorOccurred, this, &TelnetConsole::onListenerError);
    m_passwordTimer.setSingleShot(true);
    connect(&m_passwordTimer, &QTimer::timeout, this, &TelnetConsole::onPasswordTimeout);
    m_escapeTimer.setSingleShot(true);
    m_escapeTimer.setInterval(LoneEscapeTimeout);
    connect(&m_escapeTimer, &QTimer::timeout, this, [this] { m_lineEditor.dropLoneEscape(); });
}

void TelnetConsole::setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds most)
{
    m_backoff.setDelays(first, most);
}

void TelnetConsole::startListening()
{
    // A client still connected here is cut without a word: cleared first, so
    // that nothing more is mirrored to it on the way out.
    m_loggedIn = false;
    m_waitingForPassword = false;
    closeClient();
    // The delays after wrong passwords go on: a new gateway connection does
    // not cut them short.
    listenOn(m_port);
}

TelnetConsole::~TelnetConsole() = default;

void TelnetConsole::dropClient(Farewell farewell, Afterwards afterwards)
{
    if (!m_loggedIn || !m_client)
        return;
    // Cleared first, so the disconnect line is not mirrored.
    m_loggedIn = false;
    m_waitingForPassword = false;
    writeDisconnectLine();
    if (farewell == Farewell::Send)
        sendFarewell();
    closeClient();
    if (afterwards == Afterwards::Listen)
        listenAgain();
}

void TelnetConsole::closeForExit()
{
    if (!m_loggedIn)
        return;
    m_loggedIn = false;
    closeClient();
}

void TelnetConsole::mirror(const QString &timestamp, const ChatLine &line)
{
    if (!m_loggedIn || !isClientConnected())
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
    if (isClientConnected())
        sendBytes(bytes);
}

void TelnetConsole::closeClient()
{
    m_passwordTimer.stop();
    m_escapeTimer.stop();
    // What was mirrored before the close goes out before it, as every other line.
    flushMirror();
    if (!m_client)
        return;
    m_client->disconnect(this);
    m_client->close();
    // This may run inside one of the client's own signals: the object goes
    // with the next client's, or with the console.
    m_closedClient = std::move(m_client);
}

void TelnetConsole::takeClient(std::unique_ptr<AsyncSocket> client)
{
    m_closedClient.reset();
    m_client = std::move(client);
    m_clientHost = m_client->remoteHost();
    m_clientAddress = m_client->remoteAddress();
    connect(m_client.get(), &AsyncSocket::dataArrived, this, &TelnetConsole::onDataArrived);
    connect(m_client.get(), &AsyncSocket::closedByPeer, this, &TelnetConsole::onClosedByPeer);
    connect(m_client.get(), &AsyncSocket::errorOccurred, this, &TelnetConsole::onClientError);
}

void TelnetConsole::onNewConnection()
{
    // Turned away (dropped at once, with a reset) while another client holds
    // the place, and for the delay after its address gave a wrong password.
    std::unique_ptr<AsyncSocket> client = m_listener.nextPendingConnection();
    if (!client)
        return;
    if (m_client) {
        hurryHolder();
        return;
    }
    if (m_backoff.isWaiting(client->remoteAddress()))
        return;
    takeClient(std::move(client));
    // Nothing a previous client left half-typed may prefix this one's password.
    m_lineEditor.reset();
    m_charset.reset(m_state.consoleEncoding);
    m_log.addChatLine(
        oneSegment(ChatColor::Yellow, u"Connected to "_s + m_clientHost + u" ("_s + m_clientAddress + u")."_s));
    send(chatTimestamp() + u"Connected to "_s + m_client->localHostName() + u" ("_s + m_client->localAddress()
         + u").\r\n"_s);
    m_waitingForPassword = true;
    m_bytesBeforeLogin = 0;
    m_clientClock.start();
    m_passwordLimit = m_passwordTimeout;
    m_passwordTimer.start(m_passwordLimit);
    offerEcho();
    // Scripts wait for this exact text, misspelling included.
    send(chatTimestamp() + u"Passowrd: "_s);
}

void TelnetConsole::onDataArrived()
{
    // Not read in the error state or while the peer is closing; its closed
    // event follows.
    if (!isClientConnected())
        return;
    const QByteArray chunk = m_client->readAll();
    if (!takeBeforeLogin(chunk.size()))
        return;
    if (const QByteArray answers = m_charset.feed(chunk); !answers.isEmpty()) {
        flushMirror(); // keeps the order of what the client reads
        sendBytes(answers);
    }
    const QList<QByteArray> lines = m_lineEditor.feed(chunk);
    for (const QByteArray &bytes : lines) {
        // A rejected password closes the connection: what followed it in the
        // same chunk is not for anyone.
        if (!isClientConnected() || !keepsLineBound(bytes.size()))
            break;
        handleLine(TextCodec::decodeLine(bytes, m_charset.terminalEncoding()));
    }
    if (isClientConnected() && !keepsLineBound(m_lineEditor.pending().size()))
        return;
    watchLoneEscape();
}

bool TelnetConsole::takeBeforeLogin(qsizetype chunkBytes)
{
    if (!m_waitingForPassword)
        return true;
    m_bytesBeforeLogin += chunkBytes;
    if (m_bytesBeforeLogin <= MaxBytesBeforeLogin)
        return true;
    m_waitingForPassword = false;
    endPasswordEcho();
    rejectClient(
        u"Error: More than %1 KiB from %2 before the password."_s.arg(MaxBytesBeforeLogin / 1024).arg(m_clientAddress));
    return false;
}

bool TelnetConsole::keepsLineBound(qsizetype lineBytes)
{
    if (!m_waitingForPassword || lineBytes <= MaxLineBeforeLogin)
        return true;
    m_waitingForPassword = false;
    endPasswordEcho();
    rejectClient(u"Error: A line of more than %1 KiB from %2 before the password."_s.arg(MaxLineBeforeLogin / 1024)
                     .arg(m_clientAddress));
    return false;
}

void TelnetConsole::watchLoneEscape()
{
    // A key's sequence comes in one write of the client's; a pause after an
    // ESC means the Escape key alone.
    if (isClientConnected() && m_lineEditor.isAfterLoneEscape())
        m_escapeTimer.start();
    else
        m_escapeTimer.stop();
}

void TelnetConsole::onClosedByPeer()
{
    m_loggedIn = false;
    m_waitingForPassword = false;
    if (!m_client)
        return;
    writeDisconnectLine();
    closeClient();
    listenAgain();
}

void TelnetConsole::onClientError(int, const QString &description)
{
    // A reset by the client too: the user sees how the connection ended.
    m_loggedIn = false;
    m_waitingForPassword = false;
    m_log.addChatLine(oneSegment(ChatColor::Red, u"Error: "_s + description));
    if (m_client) {
        writeDisconnectLine();
        closeClient();
    }
    listenAgain();
}

void TelnetConsole::onListenerError(int, const QString &description)
{
    // A listener that fails has no peer to name.
    m_log.addChatLine(oneSegment(ChatColor::Red, u"Error: "_s + description));
    m_listener.close();
    listenAgain();
}

void TelnetConsole::handleLine(const QString &line)
{
    if (m_waitingForPassword) {
        // One attempt per connection.
        m_waitingForPassword = false;
        m_passwordTimer.stop();
        endPasswordEcho();
        if (isPassword(line, m_state.password)) {
            m_backoff.forgive(m_clientAddress);
            // One client at a time: while it is logged in, others are refused.
            m_listener.close();
            m_lastBacklog = m_client->bytesToSend();
            m_lastProgress.start();
            // Set first: this line is the client's first mirrored one.
            m_loggedIn = true;
            m_log.addChatLine(oneSegment(ChatColor::Yellow, u"Password accepted."_s));
        } else {
            // The rejected text itself is never shown.
            rejectClient(u"Error: Password rejected from "_s + m_clientAddress + u'.');
        }
        return;
    }
    if (m_loggedIn)
        emit lineReceived(line);
}

void TelnetConsole::offerEcho()
{
    // IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD: a telnet client stops
    // echoing locally and sends each key as typed. Clients that ignore
    // options show these bytes at worst; the password works the same.
    using namespace Telnet;
    sendBytes(negotiation(WILL, OptionEcho) + negotiation(WILL, OptionSuppressGoAhead));
}

void TelnetConsole::endPasswordEcho()
{
    // The Enter the client did not show, then its own echo back (IAC WONT
    // ECHO), unless it never let us take it over.
    QByteArray bytes = QByteArrayLiteral("\r\n");
    if (!m_lineEditor.clientRefusedEcho())
        bytes += Telnet::negotiation(Telnet::WONT, Telnet::OptionEcho);
    sendBytes(bytes);
}

void TelnetConsole::onPasswordTimeout()
{
    if (!m_waitingForPassword || !isClientConnected())
        return;
    m_waitingForPassword = false;
    endPasswordEcho();
    const auto seconds = std::chrono::duration<double>(m_passwordLimit).count();
    rejectClient(u"Error: No password from "_s + m_clientAddress + u" within "_s + QString::number(seconds, 'g', 3)
                 + u" seconds."_s);
}

void TelnetConsole::rejectClient(const QString &reason)
{
    m_loggedIn = false;
    m_log.addChatLine(oneSegment(ChatColor::Red, reason));
    writeDisconnectLine();
    sendFarewell();
    closeClient();
    m_backoff.fail(m_clientAddress);
    listenAgain();
}

void TelnetConsole::hurryHolder()
{
    if (!m_waitingForPassword || m_passwordLimit <= m_contestedTimeout)
        return;
    m_passwordLimit = m_contestedTimeout;
    const auto held = std::chrono::milliseconds(m_clientClock.elapsed());
    // Past it already: dropped from the event loop, not inside the listener's signal.
    m_passwordTimer.start(std::max(m_contestedTimeout - held, std::chrono::milliseconds(0)));
}

void TelnetConsole::send(const QString &text)
{
    flushMirror(); // keeps the order of what the client reads
    sendBytes(TextCodec::toTerminal(text, m_charset.terminalEncoding()));
}

void TelnetConsole::sendBytes(const QByteArray &bytes)
{
    if (!m_client)
        return;
    m_client->send(bytes);
    // Only the mirror can pile up; the few lines sent while logged out come
    // just before a close of our own. A big block mirrors megabytes in one
    // pass, far more than the system takes at once for a remote client that
    // reads well: what counts is whether the client takes anything, over time.
    if (!m_loggedIn)
        return;
    qint64 waiting = m_client->bytesToSend();
    if (waiting > MaxSendBacklog)
        waiting = m_client->flushSend();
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
    closeClient();
    listenAgain();
}

void TelnetConsole::sendFarewell()
{
    if (!m_client)
        return;
    send(chatTimestamp() + u"Disconnected from "_s + m_client->localHostName() + u" ("_s + m_client->localAddress()
         + u").\r\n"_s);
}

void TelnetConsole::writeDisconnectLine()
{
    m_log.addChatLine(
        oneSegment(ChatColor::Yellow, u"Disconnected from "_s + m_clientHost + u" ("_s + m_clientAddress + u")."_s));
}

void TelnetConsole::listenAgain()
{
    // Listening goes on while nobody is logged in.
    if (m_listener.isClosed())
        listenOn(m_listenPort);
}

void TelnetConsole::listenOn(quint16 port)
{
    if (!m_listener.isClosed())
        m_listener.close();
    m_listener.setLocalPort(port);
    if (m_listener.listen()) {
        m_listenPort = m_listener.localPort();
        return;
    }
    // The console stays closed; the next gateway connection tries again.
    QString reason = m_listener.lastErrorDescription();
    if (reason.endsWith(u'.'))
        reason.chop(1);
    m_log.addChatLine(oneSegment(ChatColor::Red,
                                 u"Error: The telnet console cannot listen on port "_s + QString::number(port) + u": "_s
                                     + reason + u"."_s));
}

bool TelnetConsole::isClientConnected() const
{
    return m_client && m_client->isConnected();
}
