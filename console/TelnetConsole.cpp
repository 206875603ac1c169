#include "console/TelnetConsole.h"

#include "app/TextUtils.h"
#include "app/basMain.h"
#include "gateway/Protocol.h"
#include "platform/Winsock.h"

using namespace Qt::StringLiterals;

quint16 TelnetConsole::Port = 9798;

namespace {

ChatLine OneSegment(QRgb color, const QString &text)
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

TelnetConsole::TelnetConsole(Winsock &socket, ChatWindow &window, QObject *parent)
    : QObject(parent), wskTelnet(socket), m_window(window), m_listenPort(Port)
{
    connect(&wskTelnet, &Winsock::connectionRequest, this, &TelnetConsole::wskTelnet_ConnectionRequest);
    connect(&wskTelnet, &Winsock::dataArrival, this, &TelnetConsole::wskTelnet_DataArrival);
    connect(&wskTelnet, &Winsock::closed, this, &TelnetConsole::wskTelnet_Close);
    connect(&wskTelnet, &Winsock::error, this, &TelnetConsole::wskTelnet_Error);
}

void TelnetConsole::StartListener()
{
    // A client still connected here is cut without a word.
    if (wskTelnet.State() != Winsock::sckClosed)
        CloseSocket();
    blnTelnetLoggedIn = false;
    blnTelnetWaitPassword = false;
    ListenOn(Port);
}

void TelnetConsole::Drop(bool farewell, bool relisten)
{
    if (!blnTelnetLoggedIn || wskTelnet.State() == Winsock::sckClosed)
        return;
    // Cleared first, so the disconnect line is not mirrored.
    blnTelnetLoggedIn = false;
    blnTelnetWaitPassword = false;
    WriteDisconnectLine();
    if (farewell)
        SendFarewell();
    CloseSocket();
    if (relisten)
        Relisten();
}

void TelnetConsole::CloseOnUnload()
{
    if (!blnTelnetLoggedIn)
        return;
    blnTelnetLoggedIn = false;
    if (wskTelnet.State() != Winsock::sckClosed)
        CloseSocket();
}

void TelnetConsole::Mirror(const QString &timestamp, const ChatLine &line)
{
    if (!blnTelnetLoggedIn || wskTelnet.State() != Winsock::sckConnected)
        return;
    // This runs for every line of the log: the bytes go straight into one
    // buffer that is handed to the socket once per pass of the event loop,
    // or once it holds a chunk.
    if (m_mirrorPending.isEmpty()) {
        m_mirrorPending.reserve(MirrorChunk);
        QMetaObject::invokeMethod(this, &TelnetConsole::FlushMirror, Qt::QueuedConnection);
    }
    qsizetype most = timestamp.size() + 2;
    for (const ChatSegment &segment : line)
        most += segment.text.size();
    const qsizetype start = m_mirrorPending.size();
    m_mirrorPending.resize(start + most);
    char *out = Protocol::WriteWire(m_mirrorPending.data() + start, timestamp);
    for (const ChatSegment &segment : line) {
        // Chat text comes from other members: its control characters become
        // spaces so that nobody can drive the remote terminal (8-bit
        // terminals take C1 controls as escape starters).
        out = Protocol::WriteWire(out, segment.text, Protocol::Controls::AsSpaces);
    }
    *out++ = '\r';
    *out++ = '\n';
    m_mirrorPending.truncate(out - m_mirrorPending.constData());
    // A huge block must not pile up here: past a chunk it goes to the socket,
    // whose backlog is what bounds a client that stops reading.
    if (m_mirrorPending.size() >= MirrorChunk)
        FlushMirror();
}

void TelnetConsole::FlushMirror()
{
    if (m_mirrorPending.isEmpty())
        return;
    const QByteArray bytes = std::exchange(m_mirrorPending, {});
    if (wskTelnet.State() == Winsock::sckConnected)
        SendBytes(bytes);
}

void TelnetConsole::CloseSocket()
{
    // What was mirrored before the close goes out before it, as every other line.
    FlushMirror();
    wskTelnet.Close();
}

void TelnetConsole::wskTelnet_ConnectionRequest(int requestId)
{
    // Listening stops while a client is here, so a request now would be a
    // stray one; taking it would cut the client that is already connected.
    const int state = wskTelnet.State();
    if (state == Winsock::sckConnected || state == Winsock::sckClosing)
        return;

    CloseSocket();
    if (!wskTelnet.Accept(requestId)) {
        m_window.AddChat(OneSegment(ChatColor::Red,
                                    u"Error: The telnet console cannot accept the connection: "_s
                                        + wskTelnet.lastErrorDescription()));
        Relisten();
        return;
    }
    // Nothing a previous client left half-typed may prefix this one's password.
    strTelnetBuffer.Reset();
    m_window.AddChat(OneSegment(ChatColor::Yellow,
                                u"Connected to "_s + wskTelnet.RemoteHost() + u" ("_s
                                    + wskTelnet.RemoteHostIP() + u")."_s));
    Send(Timestamp() + u"Connected to "_s + wskTelnet.LocalHostName() + u" ("_s
         + wskTelnet.LocalIP() + u").\r\n"_s);
    blnTelnetWaitPassword = true;
    // Scripts wait for this exact text, misspelling included.
    Send(Timestamp() + u"Passowrd: "_s);
}

void TelnetConsole::wskTelnet_DataArrival(qint64 bytesTotal)
{
    Q_UNUSED(bytesTotal);
    // Not read in the error state or while the peer is closing; its closed
    // event follows.
    if (wskTelnet.State() != Winsock::sckConnected)
        return;
    const QList<QByteArray> lines = strTelnetBuffer.Feed(wskTelnet.GetData());
    for (const QByteArray &bytes : lines) {
        // A rejected password closes the connection: what followed it in the
        // same chunk is not for anyone.
        if (wskTelnet.State() != Winsock::sckConnected)
            break;
        HandleLine(Protocol::FromWire(bytes));
    }
}

void TelnetConsole::wskTelnet_Close()
{
    blnTelnetLoggedIn = false;
    blnTelnetWaitPassword = false;
    if (wskTelnet.State() == Winsock::sckClosed)
        return;
    WriteDisconnectLine();
    CloseSocket();
    Relisten();
}

void TelnetConsole::wskTelnet_Error(int number, const QString &description)
{
    Q_UNUSED(number);
    blnTelnetLoggedIn = false;
    blnTelnetWaitPassword = false;
    m_window.AddChat(OneSegment(ChatColor::Red, u"Error: "_s + description));
    const int state = wskTelnet.State();
    if (state != Winsock::sckClosed) {
        // A listener that fails has no peer to name.
        if (state != Winsock::sckListening)
            WriteDisconnectLine();
        CloseSocket();
    }
    Relisten();
}

void TelnetConsole::HandleLine(const QString &line)
{
    if (blnTelnetWaitPassword) {
        // One attempt per connection.
        blnTelnetWaitPassword = false;
        if (IsPassword(line, strPassword)) {
            // Set first: this line is the client's first mirrored one.
            blnTelnetLoggedIn = true;
            m_window.AddChat(OneSegment(ChatColor::Yellow, u"Password accepted."_s));
        } else {
            RejectPassword();
        }
        return;
    }
    if (blnTelnetLoggedIn)
        m_window.RelayLine(line);
}

void TelnetConsole::RejectPassword()
{
    // The rejected text itself is never shown.
    blnTelnetLoggedIn = false;
    m_window.AddChat(OneSegment(ChatColor::Red, u"Error: Password rejected."_s));
    WriteDisconnectLine();
    SendFarewell();
    CloseSocket();
    Relisten();
}

void TelnetConsole::Send(const QString &text)
{
    FlushMirror();   // keeps the order of what the client reads
    SendBytes(Protocol::ToWire(text));
}

void TelnetConsole::SendBytes(const QByteArray &bytes)
{
    wskTelnet.SendData(bytes);
    // Only the mirror can pile up; the few lines sent while the flag is clear
    // come just before a close of our own. Lines queue up within one pass of
    // the event loop however fast the client reads, so only what the system
    // will not take even now counts.
    if (blnTelnetLoggedIn && wskTelnet.BytesToSend() > MaxSendBacklog && wskTelnet.FlushSend() > MaxSendBacklog)
        DropSlowReader();
}

void TelnetConsole::DropSlowReader()
{
    // Cleared first: the lines below must not be mirrored to it again.
    blnTelnetLoggedIn = false;
    blnTelnetWaitPassword = false;
    m_window.AddChat(OneSegment(ChatColor::Red,
                                u"Error: The telnet client stopped reading and was disconnected (more than "_s
                                    + QString::number(MaxSendBacklog / (1024 * 1024))
                                    + u" MB waiting to be sent)."_s));
    WriteDisconnectLine();
    CloseSocket();
    Relisten();
}

void TelnetConsole::SendFarewell()
{
    Send(Timestamp() + u"Disconnected from "_s + wskTelnet.LocalHostName() + u" ("_s
         + wskTelnet.LocalIP() + u").\r\n"_s);
}

void TelnetConsole::WriteDisconnectLine()
{
    m_window.AddChat(OneSegment(ChatColor::Yellow,
                                u"Disconnected from "_s + wskTelnet.RemoteHost() + u" ("_s
                                    + wskTelnet.RemoteHostIP() + u")."_s));
}

void TelnetConsole::Relisten()
{
    ListenOn(m_listenPort);
}

void TelnetConsole::ListenOn(quint16 port)
{
    if (wskTelnet.State() != Winsock::sckClosed)
        CloseSocket();
    wskTelnet.setLocalPort(port);
    if (wskTelnet.Listen()) {
        m_listenPort = wskTelnet.LocalPort();
        return;
    }
    // The console stays closed; the next gateway connection tries again.
    QString reason = wskTelnet.lastErrorDescription();
    if (reason.endsWith(u'.'))
        reason.chop(1);
    m_window.AddChat(OneSegment(ChatColor::Red,
                                u"Error: The telnet console cannot listen on port "_s
                                    + QString::number(port) + u": "_s + reason + u"."_s));
}
