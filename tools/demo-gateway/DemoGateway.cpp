#include "DemoGateway.h"

#include "core/TextCodec.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

// What the client sends and what it is answered.
//
//   client:  0x03 0x04 account CRLF password CRLF     (the login record)
//            line CRLF                               (talk, or a command when it starts with "/")
//   gateway: code SP word SP fields... CRLF          (one event line each)
//
//   2010 NAME Alice                       the unique name, once after the login
//   1018 INFO "Welcome ..."               information
//   1007 CHANNEL "Tervon Demo"            channel entered; 1001 USER lines follow, the user first
//   1001 USER Zed 0012 [WAR3]             member present: name, hex flags, product in brackets
//   1002 JOIN Mira 0010 [STAR]            member joined
//   1003 LEAVE Mira 0010                  member left
//   1004 WHISPER Zed 0012 "text"          whisper to the user
//   1005 TALK Zed 0012 "text"             channel talk (never sent back to its speaker)
//   1009 USER Mira 0012                   member's flags changed
//   1010 WHISPER Zed 0012 "text"          the user's whisper, as delivered
//   1019 ERROR "That is not a valid command."
//   1023 EMOTE Alice 0010 "waves"         action, to everyone in the channel
//
// Lines from the client end at CR, LF or CR LF, so a hand-typed session from
// nc or telnet works too.

namespace Demo {

namespace {

constexpr int UserFlags = 0x10; // "no UDP", as every chat-gateway user has
constexpr int OperatorFlag = 0x02;
constexpr int MaxPresentCast = 9;
constexpr int MinPresentCast = 3;
constexpr qint64 ReadBufferBytes = 64 * 1024;

// Pads to at least four hexadecimal digits in upper case, so 0x12 becomes "0012" and 0x1A would
// become "001A".
QString flagsText(int flags)
{
    return u"%1"_s.arg(flags, 4, 16, QLatin1Char('0')).toUpper();
}

// Wraps the text as it is; quotes inside it are not escaped.
QString quoted(const QString &text)
{
    return u'"' + text + u'"';
}

bool isPlainText(const QString &text)
{
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

bool isValidName(const QString &name)
{
    return !name.isEmpty() && name.size() <= DemoGateway::MaxAccountLength && isPlainText(name) && !name.contains(u' ');
}

// Texts without the placeholder are used as they are, so no arg() here.
QString fill(QString text, const QString &name)
{
    // replace() does not look again at what it has inserted, so a name that itself contains "%1"
    // comes through unchanged.
    return text.replace(u"%1"_s, name);
}

// Drops leading spaces only; a text made up of spaces gives an empty result.
QString skipSpaces(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == u' ')
        ++start;
    return text.mid(start);
}

const QStringList &talkLines()
{
    static const QStringList lines{
        u"anyone up for a 2v2?"_s,
        u"gg all"_s,
        u"brb, coffee"_s,
        u"which ladder map is everyone playing this week?"_s,
        u"lag is terrible tonight"_s,
        u"does anyone still play on the old patch?"_s,
        u"finally hit level 40 on my necro"_s,
        u"that last game was wild"_s,
        u"who wants to trade for a Shako?"_s,
        u"lol"_s,
        u"is the realm down or is it just me?"_s,
        u"heading out soon, see you all later"_s,
    };
    return lines;
}

const QStringList &emoteLines()
{
    static const QStringList lines{
        u"waves."_s,  u"is looking for a team."_s,   u"stretches and yawns."_s, u"is away for a moment."_s,
        u"cheers!"_s, u"hums the Tristram theme."_s,
    };
    return lines;
}

// "%1" stands for the listener's name and is filled in by fill(); a line without it is valid too.
const QStringList &whisperLines()
{
    static const QStringList lines{
        u"Hi %1, welcome to the demo channel!"_s,
        u"%1, want to join a game later?"_s,
        u"psst %1, try /join Elsewhere and come back."_s,
        u"Hey %1, you can whisper me back with /w and my name."_s,
    };
    return lines;
}

const QStringList &whisperReplies()
{
    static const QStringList lines{
        u"Got your message, %1."_s,
        u"Sure thing!"_s,
        u"Busy in a game right now, talk later."_s,
        u"Ha, good one %1."_s,
    };
    return lines;
}

const QStringList &mentionReplies()
{
    static const QStringList lines{
        u"%1: yes?"_s,
        u"%1: agreed."_s,
        u"%1: hah, fair point."_s,
        u"%1: not sure about that."_s,
    };
    return lines;
}

const QStringList &greetingReplies()
{
    static const QStringList lines{
        u"hi %1!"_s,
        u"hey %1, welcome."_s,
        u"o/ %1"_s,
    };
    return lines;
}

// Only the first word counts and it must match exactly apart from case: "Hello all" is a greeting,
// "hello, all" is not, because its first word keeps the comma.
bool isGreeting(const QString &text)
{
    const QString word = text.section(u' ', 0, 0).toLower();
    static const QStringList greetings{u"hi"_s, u"hello"_s, u"hey"_s, u"yo"_s, u"o/"_s};
    return greetings.contains(word);
}

} // namespace

class Session : public QObject
{
public:
    // Moves forward only: Account, Password, Chat. Closing can follow from each of them and is
    // final; a closing session gets no more lines and its input is ignored.
    enum class State { Account, Password, Chat, Closing };

    Session(QTcpSocket *client, QObject *parent) : QObject(parent), socket(client) { socket->setParent(this); }

    QTcpSocket *socket;
    State state = State::Account;
    QByteArray pending;
    bool discarding = false;
    bool afterCR = false;
    QString account;
    QString name;
    QString channel; // as shown
    QString key;     // case-folded, for comparisons
    // Ticket from a counter that only grows; it puts the members of a channel in order of arrival.
    quint64 entered = 0;
    // Replies scheduled for this client and not yet due, held against MaxPendingReplies.
    int pendingReplies = 0;
};

DemoGateway::DemoGateway(const Options &options, QObject *parent)
    : QObject(parent),
      m_options(options),
      m_server(new QTcpServer(this)),
      m_scriptTimer(new QTimer(this)),
      m_random(options.seed != 0 ? options.seed : QRandomGenerator::global()->generate())
{
    m_cast = {
        {"Zed", 0x12, "WAR3", true, 0}, // the channel operator, who never leaves
        {"Mira", 0x10, "STAR", true, 0},
        {"Korrigan", 0x10, "SEXP", true, 0},
        {"Pell", 0x14, "W2BN", true, 0}, // a speaker
        {"Quill", 0x10, "D2DV", true, 0},
        {"Ysolde", 0x10, "D2XP", false, 0},
        {"Bram", 0x10, "DRTL", false, 0},
        {"Nessa", 0x10, "CHAT", false, 0},
        {"Tamsin", 0x10, "JSTR", false, 0},
        {"Orrin", 0x10, "SSHR", false, 0},
        {"Vex", 0x10, "DSHR", false, 0},
        {"Fennick", 0x10, "W3XP", false, 0},   // a product the client has no picture for
        {"Archivist", 0x11, "CHAT", false, 0}, // a Blizzard representative
    };
    for (CastMember &member : m_cast)
        member.currentFlags = member.flags;

    m_scriptTimer->setSingleShot(true);
    connect(m_scriptTimer, &QTimer::timeout, this, [this] {
        scriptStep();
        armScript();
    });
    connect(m_server, &QTcpServer::newConnection, this, &DemoGateway::onNewConnection);
}

DemoGateway::~DemoGateway()
{
    // The list is emptied and each socket's signals are cut before anything is deleted; otherwise
    // a socket closing during its destruction could call dropSession() on a half-destroyed
    // gateway.
    const QList<Session *> sessions = m_sessions;
    m_sessions.clear();
    for (Session *session : sessions) {
        session->socket->disconnect();
        delete session;
    }
}

QString DemoGateway::demoChannel()
{
    return u"Tervon Demo"_s;
}

// Binds to the loopback address only, so other machines cannot connect. Port 0 lets the system
// choose a free port, which serverPort() then reports.
bool DemoGateway::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 DemoGateway::serverPort() const
{
    return m_server->serverPort();
}

QString DemoGateway::errorString() const
{
    return m_server->errorString();
}

// Counts connections that are still logging in as well, the same number that is held against
// maxClients.
int DemoGateway::clientCount() const
{
    return int(m_sessions.size());
}

int DemoGateway::pendingReplies() const
{
    int pending = 0;
    for (const Session *session : m_sessions)
        pending += session->pendingReplies;
    return pending;
}

QStringList DemoGateway::presentCast() const
{
    QStringList names;
    for (const CastMember &member : m_cast) {
        if (member.present)
            names.append(QLatin1String(member.name));
    }
    return names;
}

void DemoGateway::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        if (m_sessions.size() >= m_options.maxClients) {
            socket->write(TextCodec::toWire(u"1019 ERROR \"The demo gateway is full.\"\r\n"_s));
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            continue;
        }
        // Qt reads at most this much ahead; each readyRead drains it.
        socket->setReadBufferSize(ReadBufferBytes);
        auto *session = new Session(socket, this);
        m_sessions.append(session);
        connect(socket, &QTcpSocket::readyRead, session, [this, session] { onReadyRead(session); });
        connect(socket, &QTcpSocket::disconnected, session, [this, session] { dropSession(session); });
        QTimer::singleShot(m_options.loginTimeoutMs, session, [this, session] {
            if (session->state == Session::State::Account || session->state == Session::State::Password)
                closeAfterError(session, u"Login timed out."_s);
        });
    }
}

// Works byte by byte, because a read may hold part of a line or several lines. The state is
// checked again for each byte: a line handled earlier in the same read may have closed the
// session, and what follows must then be ignored.
void DemoGateway::onReadyRead(Session *session)
{
    const QByteArray data = session->socket->readAll();
    for (const char c : data) {
        if (session->state == Session::State::Closing)
            return;
        // The flag is cleared whatever comes next, but only an LF is swallowed. "a CR LF b" thus
        // gives one line before b, while "a LF LF b" gives "a" and an empty line.
        if (session->afterCR) {
            session->afterCR = false;
            if (c == '\n')
                continue;
        }
        if (c == '\r' || c == '\n') {
            session->afterCR = c == '\r';
            // An overlong line is answered only now, at its end, so it causes one error however
            // long it was. In chat the client may carry on; during login the connection is closed.
            if (session->discarding) {
                session->discarding = false;
                if (session->state == Session::State::Chat)
                    sendError(session, u"That line is too long."_s);
                else
                    closeAfterError(session, u"That line is too long."_s);
            } else {
                handleLine(session, session->pending);
            }
            session->pending.clear();
            continue;
        }
        if (session->discarding)
            continue;
        // A line of exactly MaxLineBytes is still accepted; the next byte that is not a line end
        // makes it too long, and what was collected is thrown away.
        if (session->pending.size() >= MaxLineBytes) {
            session->discarding = true;
            session->pending.clear();
            continue;
        }
        session->pending.append(c);
    }
}

void DemoGateway::handleLine(Session *session, const QByteArray &raw)
{
    switch (session->state) {
    case Session::State::Account:
        handleAccount(session, raw);
        break;
    case Session::State::Password:
        handlePassword(session, raw);
        break;
    case Session::State::Chat:
        handleChat(session, TextCodec::decodeLine(raw, Encoding::Windows1252));
        break;
    case Session::State::Closing:
        break;
    }
}

void DemoGateway::handleAccount(Session *session, const QByteArray &raw)
{
    // The record opens with 0x03 0x04; a hand-typed login leaves them out.
    QByteArrayView bytes(raw);
    if (bytes.startsWith('\x03'))
        bytes = bytes.sliced(1);
    if (bytes.startsWith('\x04'))
        bytes = bytes.sliced(1);
    const QString account = TextCodec::decodeLine(bytes, Encoding::Windows1252);
    // Names travel as single words in every event line.
    if (!isValidName(account)) {
        closeAfterError(session, u"Invalid account name."_s);
        return;
    }
    session->account = account;
    session->state = Session::State::Password;
}

void DemoGateway::handlePassword(Session *session, const QByteArray &raw)
{
    if (TextCodec::decodeLine(raw, Encoding::Windows1252) != m_options.password) {
        closeAfterError(session, u"Invalid password."_s);
        return;
    }
    logIn(session);
}

void DemoGateway::logIn(Session *session)
{
    // The name is settled here and not when the account arrives, because only sessions in Chat
    // hold a name. Two clients logging in at once with the same account are told apart by who
    // finishes first.
    session->name = uniqueName(session->account);
    session->state = Session::State::Chat;
    send(session, u"2010 NAME "_s + session->name);
    send(session, u"1018 INFO \"Welcome to the Tervon demo gateway.\""_s);
    send(session, u"1018 INFO \"The members here are scripted; nothing you type leaves this machine.\""_s);
    send(session, u"1018 INFO \"Try /join <channel>, /w <name> <message> and /me <action>.\""_s);
    joinChannel(session, demoChannel());
}

void DemoGateway::handleChat(Session *session, const QString &text)
{
    if (text.isEmpty())
        return;
    if (text.startsWith(u'/'))
        handleCommand(session, text);
    else
        talk(session, text);
}

void DemoGateway::handleCommand(Session *session, const QString &text)
{
    const qsizetype space = text.indexOf(u' ');
    // For "/join Foo" the space is at 5, so four characters from position 1 give "join" and the
    // arguments are "Foo". Without a space, -1 takes the rest of the line.
    const QString word = text.mid(1, space < 0 ? -1 : space - 1).toLower();
    const QString args = space < 0 ? QString() : text.mid(space + 1);

    if (word == u"join" || word == u"j") {
        const QString channel = args.trimmed();
        if (channel.isEmpty())
            sendError(session, u"What channel do you want to join?"_s);
        else if (channel.size() > MaxChannelNameLength || !isPlainText(channel))
            sendError(session, u"That is not a valid channel name."_s);
        else
            joinChannel(session, channel);
    } else if (word == u"w" || word == u"whisper" || word == u"m" || word == u"msg") {
        whisper(session, args);
    } else if (word == u"me" || word == u"emote") {
        emote(session, args);
    } else {
        sendError(session, u"That is not a valid command."_s);
    }
}

// The order of steps matters. The old channel hears LEAVE while the session still carries the old
// key, then the key changes, then the user gets the channel line and member list, and the others
// hear JOIN last. Joining the current channel again only repeats the list to the user, with no
// LEAVE or JOIN to the others.
void DemoGateway::joinChannel(Session *session, const QString &wanted)
{
    const QString key = channelKey(wanted);
    // Looked up before the session's own channel changes, so rejoining "Elsewhere" as "ELSEWHERE"
    // keeps the first spelling.
    const QString spelling = channelSpelling(key, wanted);
    const bool rejoin = session->key == key;
    if (!session->key.isEmpty() && !rejoin)
        sendToChannel(session->key, userLine(1003, session, false), session);

    session->key = key;
    session->channel = spelling;
    // Drawn anew even on a rejoin, which moves the user to the end of the order others see.
    session->entered = ++m_entrySequence;

    send(session, u"1007 CHANNEL "_s + quoted(spelling));
    send(session, userLine(1001, session, true));
    const bool demo = key == channelKey(demoChannel());
    if (demo) {
        for (const CastMember &member : std::as_const(m_cast)) {
            if (member.present)
                send(session, castLine(1001, member, true));
        }
    }
    for (Session *other : sessionsIn(key)) {
        if (other != session)
            send(session, userLine(1001, other, true));
    }
    if (!rejoin)
        sendToChannel(key, userLine(1002, session, true), session);

    // About every second arrival in the demo channel is greeted by a present member.
    if (demo && !rejoin && bounded(0, 1) == 1)
        scheduleReply(session, randomPresent(true), false, fill(pick(greetingReplies()), session->name));
    // Needed after every join: this may have been the first user to enter the demo channel or the
    // last to leave it.
    updateScriptTimer();
}

void DemoGateway::whisper(Session *session, const QString &args)
{
    const QString rest = skipSpaces(args);
    const qsizetype space = rest.indexOf(u' ');
    const QString target = rest.left(space < 0 ? rest.size() : space);
    const QString text = space < 0 ? QString() : rest.mid(space + 1);
    if (target.isEmpty()) {
        sendError(session, u"Who do you want to whisper to?"_s);
        return;
    }
    if (text.isEmpty()) {
        sendError(session, u"What do you want to say?"_s);
        return;
    }

    const int castIndex = presentCastIndex(target);
    if (castIndex >= 0) {
        const CastMember &member = m_cast.at(castIndex);
        send(session,
             u"1010 WHISPER %1 %2 %3"_s.arg(QLatin1String(member.name), flagsText(member.currentFlags), quoted(text)));
        scheduleReply(session, castIndex, true, fill(pick(whisperReplies()), session->name));
        return;
    }
    if (Session *other = sessionNamed(target)) {
        send(session, u"1010 WHISPER %1 %2 %3"_s.arg(other->name, flagsText(UserFlags), quoted(text)));
        send(other, u"1004 WHISPER %1 %2 %3"_s.arg(session->name, flagsText(UserFlags), quoted(text)));
        return;
    }
    sendError(session, u"That user is not logged on."_s);
}

void DemoGateway::emote(Session *session, const QString &text)
{
    sendToChannel(session->key, u"1023 EMOTE %1 %2 %3"_s.arg(session->name, flagsText(UserFlags), quoted(text)));
}

void DemoGateway::talk(Session *session, const QString &text)
{
    // The client shows its own line itself; only the others hear it.
    sendToChannel(session->key, u"1005 TALK %1 %2 %3"_s.arg(session->name, flagsText(UserFlags), quoted(text)),
                  session);
    if (session->key != channelKey(demoChannel()))
        return;

    for (int i = 0; i < m_cast.size(); ++i) {
        const CastMember &member = m_cast.at(i);
        if (member.present && text.contains(QLatin1String(member.name), Qt::CaseInsensitive)) {
            scheduleReply(session, i, false, fill(pick(mentionReplies()), session->name));
            return;
        }
    }
    if (isGreeting(text))
        scheduleReply(session, randomPresent(true), false, fill(pick(greetingReplies()), session->name));
    else if (bounded(1, 3) == 1)
        scheduleReply(session, randomPresent(true), false, fill(pick(mentionReplies()), session->name));
}

// Drops the reply silently when there is no member to speak (index -1) or too many replies are
// waiting, so fast typing cannot pile up timers.
void DemoGateway::scheduleReply(Session *session, int castIndex, bool whisper, const QString &text)
{
    if (castIndex < 0 || session->pendingReplies >= MaxPendingReplies)
        return;
    ++session->pendingReplies;
    const int delay = bounded(m_options.replyMinMs, m_options.replyMaxMs);
    // The session is the context: a reply to a client that has gone is never run.
    QTimer::singleShot(delay, session, [this, session, castIndex, whisper, text] {
        // Counted down before the checks below, so that a reply that is not sent still frees its
        // place.
        --session->pendingReplies;
        // Read when the reply is due, not when it was scheduled: the member may have left or
        // changed flags meanwhile. A channel reply is also dropped if the user has moved
        // elsewhere, while a whisper reaches them in any channel.
        const CastMember &member = m_cast.at(castIndex);
        if (!member.present || session->state != Session::State::Chat)
            return;
        const QString name = QLatin1String(member.name);
        const QString flags = flagsText(member.currentFlags);
        if (whisper)
            send(session, u"1004 WHISPER %1 %2 %3"_s.arg(name, flags, quoted(text)));
        else if (session->key == channelKey(demoChannel()))
            sendToChannel(session->key, u"1005 TALK %1 %2 %3"_s.arg(name, flags, quoted(text)));
    });
}

void DemoGateway::send(Session *session, const QString &line)
{
    if (session->state == Session::State::Closing)
        return;
    QTcpSocket *socket = session->socket;
    if (socket->bytesToWrite() > MaxQueuedBytes) {
        // A client that stops reading would make its queue grow without end.
        session->state = Session::State::Closing;
        QMetaObject::invokeMethod(
            session, [this, session] { dropSession(session); }, Qt::QueuedConnection);
        return;
    }
    // As a server of today: Windows-1252 where it holds the line, else UTF-8.
    const Encoding encoding = TextCodec::sendingEncoding(line, Encoding::Windows1252, TextCodec::Controls::Keep);
    socket->write(TextCodec::encode(line, encoding) + "\r\n");
}

// Loops over the copy that sessionsIn() returns, so the sending cannot disturb the list being
// walked.
void DemoGateway::sendToChannel(const QString &channelKey, const QString &line, const Session *except)
{
    for (Session *session : sessionsIn(channelKey)) {
        if (session != except)
            send(session, line);
    }
}

void DemoGateway::sendError(Session *session, const QString &text)
{
    send(session, u"1019 ERROR "_s + quoted(text));
}

void DemoGateway::closeAfterError(Session *session, const QString &text)
{
    sendError(session, text);
    session->state = Session::State::Closing;
    session->socket->disconnectFromHost(); // after the error line has gone out
}

void DemoGateway::dropSession(Session *session)
{
    if (!m_sessions.removeOne(session))
        return;
    const bool wasInChannel = session->state == Session::State::Chat
        || (session->state == Session::State::Closing && !session->key.isEmpty());
    session->state = Session::State::Closing;
    QObject::disconnect(session->socket, nullptr, session, nullptr);
    if (wasInChannel)
        sendToChannel(session->key, userLine(1003, session, false), session);
    session->socket->abort();
    session->deleteLater();
    updateScriptTimer();
}

// With "Zed" in the cast, a user of that account becomes "Zed#2" and the next one "Zed#3". Case is
// ignored, so "zed" gives "zed#2". The search ends because only finitely many names are taken.
QString DemoGateway::uniqueName(const QString &account) const
{
    if (!nameTaken(account))
        return account;
    for (int n = 2;; ++n) {
        const QString candidate = account + u'#' + QString::number(n);
        if (!nameTaken(candidate))
            return candidate;
    }
}

bool DemoGateway::nameTaken(const QString &name) const
{
    // The whole cast counts, present or not, so a member who comes back later
    // never shares the user's name.
    for (const CastMember &member : m_cast) {
        if (name.compare(QLatin1String(member.name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return sessionNamed(name) != nullptr;
}

// Returns -1 for an unknown name and for a member who is absent at the moment.
int DemoGateway::presentCastIndex(const QString &name) const
{
    for (int i = 0; i < m_cast.size(); ++i) {
        if (m_cast.at(i).present && name.compare(QLatin1String(m_cast.at(i).name), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Sessions still logging in or closing are passed over, so a name is free again as soon as its
// holder starts closing.
Session *DemoGateway::sessionNamed(const QString &name) const
{
    for (Session *session : m_sessions) {
        if (session->state == Session::State::Chat && name.compare(session->name, Qt::CaseInsensitive) == 0)
            return session;
    }
    return nullptr;
}

// Returns only sessions in Chat, in order of entry, so a closing one gets no channel lines and is
// missing from member lists.
QList<Session *> DemoGateway::sessionsIn(const QString &channelKey) const
{
    QList<Session *> sessions;
    for (Session *session : m_sessions) {
        if (session->state == Session::State::Chat && session->key == channelKey)
            sessions.append(session);
    }
    std::sort(sessions.begin(), sessions.end(),
              [](const Session *a, const Session *b) { return a->entered < b->entered; });
    return sessions;
}

// Whoever opened a channel sets its spelling for those who join later; the demo channel keeps its
// own. The typed form is used only if nobody is there.
QString DemoGateway::channelSpelling(const QString &channelKey, const QString &typed) const
{
    if (channelKey == DemoGateway::channelKey(demoChannel()))
        return demoChannel();
    for (const Session *session : m_sessions) {
        if (session->state == Session::State::Chat && session->key == channelKey)
            return session->channel;
    }
    return typed;
}

QString DemoGateway::channelKey(const QString &channel)
{
    return channel.toCaseFolded();
}

QString DemoGateway::userLine(int code, const Session *session, bool withProduct) const
{
    const char *word = code == 1001 ? "USER" : code == 1002 ? "JOIN" : "LEAVE";
    QString line =
        u"%1 %2 %3 %4"_s.arg(QString::number(code), QLatin1String(word), session->name, flagsText(UserFlags));
    if (withProduct)
        line += u" [CHAT]"_s;
    return line;
}

QString DemoGateway::castLine(int code, const CastMember &member, bool withProduct) const
{
    const char *word = code == 1001 ? "USER" : code == 1002 ? "JOIN" : code == 1003 ? "LEAVE" : "USER";
    QString line = u"%1 %2 %3 %4"_s.arg(QString::number(code), QLatin1String(word), QLatin1String(member.name),
                                        flagsText(member.currentFlags));
    if (withProduct)
        line += u" ["_s + QLatin1String(member.product) + u']';
    return line;
}

// The list must not be empty, since index 0 is read even then.
QString DemoGateway::pick(const QStringList &texts)
{
    return texts.at(bounded(0, int(texts.size()) - 1));
}

// The limits are cumulative, so out of 100 steps about 35 are talk, 15 emotes, 15 joins, 13
// leaves, 8 whispers and 14 flag changes. A step that is not possible falls back to another one.
void DemoGateway::scriptStep()
{
    const int roll = bounded(1, 100);
    if (roll <= 35)
        scriptTalk();
    else if (roll <= 50)
        scriptEmote();
    else if (roll <= 65)
        scriptJoin();
    else if (roll <= 78)
        scriptLeave();
    else if (roll <= 86)
        scriptWhisper();
    else
        scriptFlags();
}

void DemoGateway::scriptJoin()
{
    QList<int> absent;
    for (int i = 0; i < m_cast.size(); ++i) {
        if (!m_cast.at(i).present)
            absent.append(i);
    }
    // With nobody left to bring in, or nine members present, a line of talk takes the place of the
    // join.
    if (absent.isEmpty() || presentCast().size() >= MaxPresentCast) {
        scriptTalk();
        return;
    }
    CastMember &member = m_cast[absent.at(bounded(0, int(absent.size()) - 1))];
    member.present = true;
    member.currentFlags = member.flags;
    sendToChannel(channelKey(demoChannel()), castLine(1002, member, true));
}

void DemoGateway::scriptLeave()
{
    // At three members or fewer somebody joins instead. This cannot go round in circles, because
    // scriptJoin() falls back to talk and never to a leave.
    if (presentCast().size() <= MinPresentCast) {
        scriptJoin();
        return;
    }
    const int index = randomPresent(false);
    if (index < 0) {
        scriptTalk();
        return;
    }
    CastMember &member = m_cast[index];
    // Built before the flags are reset, so a member who leaves as operator is shown leaving with
    // 0012; on return the original flags apply.
    sendToChannel(channelKey(demoChannel()), castLine(1003, member, false));
    member.present = false;
    member.currentFlags = member.flags;
}

void DemoGateway::scriptTalk()
{
    const int index = randomPresent(true);
    if (index < 0)
        return;
    const CastMember &member = m_cast.at(index);
    sendToChannel(channelKey(demoChannel()),
                  u"1005 TALK %1 %2 %3"_s.arg(QLatin1String(member.name), flagsText(member.currentFlags),
                                              quoted(pick(talkLines()))));
}

void DemoGateway::scriptEmote()
{
    const int index = randomPresent(true);
    if (index < 0)
        return;
    const CastMember &member = m_cast.at(index);
    sendToChannel(channelKey(demoChannel()),
                  u"1023 EMOTE %1 %2 %3"_s.arg(QLatin1String(member.name), flagsText(member.currentFlags),
                                               quoted(pick(emoteLines()))));
}

void DemoGateway::scriptWhisper()
{
    const QList<Session *> listeners = sessionsIn(channelKey(demoChannel()));
    const int index = randomPresent(true);
    if (listeners.isEmpty() || index < 0) {
        scriptTalk();
        return;
    }
    Session *session = listeners.at(bounded(0, int(listeners.size()) - 1));
    const CastMember &member = m_cast.at(index);
    send(session,
         u"1004 WHISPER %1 %2 %3"_s.arg(QLatin1String(member.name), flagsText(member.currentFlags),
                                        quoted(fill(pick(whisperLines()), session->name))));
}

void DemoGateway::scriptFlags()
{
    // The operator hands out or takes back operator status.
    const int index = randomPresent(false);
    if (index < 0) {
        scriptTalk();
        return;
    }
    CastMember &member = m_cast[index];
    // Flips one bit and leaves the others alone: 0x10 becomes 0x12 and next time 0x10 again, while
    // Pell's 0x14 becomes 0x16.
    member.currentFlags ^= OperatorFlag;
    sendToChannel(channelKey(demoChannel()), castLine(1009, member, false));
}

void DemoGateway::armScript()
{
    m_scriptTimer->start(bounded(m_options.scriptMinMs, m_options.scriptMaxMs));
}

// Called whenever a session joins a channel or is dropped. A running timer is left alone, so new
// arrivals do not put off the next step; a scriptMinMs of 0 or less switches the script off.
void DemoGateway::updateScriptTimer()
{
    const bool wanted = m_options.scriptMinMs > 0 && !sessionsIn(channelKey(demoChannel())).isEmpty();
    if (wanted && !m_scriptTimer->isActive())
        armScript();
    else if (!wanted)
        m_scriptTimer->stop();
}

// Without the operator the search starts at index 1, which keeps index 0 from being picked to
// leave or to have its flags changed. Returns -1 if nobody qualifies.
int DemoGateway::randomPresent(bool includeOperator)
{
    QList<int> present;
    for (int i = includeOperator ? 0 : 1; i < m_cast.size(); ++i) {
        if (m_cast.at(i).present)
            present.append(i);
    }
    if (present.isEmpty())
        return -1;
    return present.at(bounded(0, int(present.size()) - 1));
}

// Both ends are included: bounded(1, 3) gives 1, 2 or 3, as the generator's own upper limit is
// exclusive and one is added. An empty or reversed range returns low without drawing a number.
int DemoGateway::bounded(int low, int high)
{
    if (high <= low)
        return low;
    return int(m_random.bounded(low, high + 1));
}

} // namespace Demo
