/*
 * Wires the gateway connection, the telnet console, the log file and three timers together by
 * signals. An accepted line passes through sendLine(), the queue, sendWaiting() and transmit(),
 * and unless it is a command its echo returns through addChatLine(), where screen, console and
 * disk branch off. Gateway signals drive the rest: established clears the flood count, lost
 * empties the queue, ended decides on another try. Both disconnect commands depend on order: the
 * wish to be connected goes first, the queue is emptied while the console can still show it, and
 * the gateway closes last.
 */
#include "session/ChatSession.h"

#include "core/TextCodec.h"
#include "core/TextUtils.h"
#include "gateway/Protocol.h"
#include "session/LineLimit.h"

#include <QDateTime>

#include <utility>

using namespace Qt::StringLiterals;

// The state and the sockets are declared before the two connections built on them, so they are
// constructed first and destroyed last.
ChatSession::ChatSession(QObject *parent)
    : QObject(parent), m_gateway(m_gatewaySocket, *this, m_state), m_console(m_consoleSocket, *this, m_state)
{
    m_pacingTimer.setSingleShot(true);
    m_pacingTimer.setInterval(PacingIntervalMs);
    connect(&m_pacingTimer, &QTimer::timeout, this, &ChatSession::onPacingTick);
    // Exact: the wait is computed to the millisecond, and one early would only wait again.
    m_sendTimer.setSingleShot(true);
    m_sendTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_sendTimer, &QTimer::timeout, this, &ChatSession::onSendTimer);
    m_clock.start();

    // Directly connected slots run in the order of connecting, so the flood count is cleared
    // before the console starts listening.
    connect(&m_gateway, &GatewayConnection::established, this, &ChatSession::onEstablished);
    connect(&m_gateway, &GatewayConnection::established, &m_console, &TelnetConsole::startListening);
    connect(&m_gateway, &GatewayConnection::lost, this, &ChatSession::onGatewayLost);
    connect(&m_gateway, &GatewayConnection::socketError, this, &ChatSession::onSocketError);
    connect(&m_gateway, &GatewayConnection::ended, this, &ChatSession::onGatewayEnded);
    // Only a completed login resets the waits; a connection that is merely established and then
    // lost does not.
    connect(&m_gateway, &GatewayConnection::loggedIn, this, [this] {
        m_backoff.reset();
        emit channelLiveChanged(true);
    });
    connect(&m_gateway, &GatewayConnection::closed, this, [this] { emit channelLiveChanged(false); });
    connect(&m_logFile, &ChatLogFile::failed, this, [this](const QString &message) {
        addChatLine({{ChatColor::Red, message}});
    });
    // A timed try goes through openGateway() too, so it also respects a pending password.
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &ChatSession::openGateway);
    connect(&m_console, &TelnetConsole::lineReceived, this, &ChatSession::onConsoleLine);
}

ChatSession::~ChatSession()
{
    // While every member is still there: a failing write reports through addChatLine.
    m_logFile.flush();
    // The stamp and the queues are declared after m_logFile and destroyed before it; a failure
    // reported later would reach addChatLine() without them.
    m_logFile.disconnect(this);
}

void ChatSession::connectToGateway()
{
    // The waiting try would otherwise still fire after this one.
    m_retryTimer.stop();
    m_wantConnected = true;
    openGateway();
}

void ChatSession::openGateway()
{
    if (m_passwordPending) {
        m_connectWhenPasswordKnown = true;
        return;
    }
    m_gateway.open();
}

void ChatSession::setStoredPasswordPending(bool pending)
{
    m_passwordPending = pending;
    // The exchange clears the request as it reads it, so several connects asked for meanwhile
    // become one, and a second `false` opens nothing.
    if (!pending && std::exchange(m_connectWhenPasswordKnown, false))
        m_gateway.open();
}

void ChatSession::stopReconnecting()
{
    m_wantConnected = false;
    m_retryTimer.stop();
}

void ChatSession::setReconnectEnabled(bool on)
{
    // m_wantConnected is left alone: switched on again, the setting covers the next connection
    // that ends, but a try stopped here is not rearmed.
    m_state.reconnect = on;
    if (!on)
        m_retryTimer.stop();
}

void ChatSession::disconnectFromGateway()
{
    stopReconnecting();
    m_connectWhenPasswordKnown = false;
    dropWaitingLines();
    m_console.dropClient(TelnetConsole::Farewell::Send, TelnetConsole::Afterwards::StayClosed);
    m_gateway.close();
}

void ChatSession::disconnectForSetup()
{
    stopReconnecting();
    dropWaitingLines();
    m_console.dropClient(TelnetConsole::Farewell::Send, TelnetConsole::Afterwards::Listen);
    // The drop's events may have closed the gateway meanwhile; close() asks again.
    m_gateway.close();
}

void ChatSession::closeForExit()
{
    stopReconnecting();
    m_connectWhenPasswordKnown = false;
    // Closes the socket itself, not through m_gateway. The queue below is likewise cleared
    // directly, without the red line or the signal of dropWaitingLines().
    if (!m_gatewaySocket.isClosed())
        m_gatewaySocket.close();
    m_console.closeForExit();
    m_pacingTimer.stop();
    m_pendingEchoes.clear();
    m_sendTimer.stop();
    m_waiting.clear();
    m_logFile.flush();
}

// True means accepted, not yet sent: the line may still wait and be dropped if the connection ends
// first.
bool ChatSession::sendLine(const QString &line)
{
    if (!m_gatewaySocket.isConnected())
        return false;
    // Longer lines are refused by the server, or relayed cut or not at all
    // while the sender's log would show them as said.
    if (const qsizetype bytes = TextCodec::wireSize(line, m_state.encoding); bytes > m_state.lineLimit) {
        addChatLine({{ChatColor::Red, lineTooLongText(bytes, m_state.lineLimit)}});
        return false;
    }
    if (m_waiting.size() >= MaxWaitingLines) {
        addChatLine(
            {{ChatColor::Red,
              u"Error: %1 lines are already waiting to be sent; the line was not sent."_s.arg(MaxWaitingLines)}});
        return false;
    }
    const qsizetype before = m_waiting.size();
    m_waiting.append(line);
    // While the timer runs the head waits, and so does everything behind it.
    if (!m_sendTimer.isActive())
        sendWaiting();
    // A line that goes straight out takes the queue from 0 to 1 and back to 0, so nothing is
    // emitted; one that has to wait leaves 1, which is.
    if (m_waiting.size() != before)
        emit waitingLinesChanged(m_waiting.size());
    return true;
}

void ChatSession::onSendTimer()
{
    const qsizetype before = m_waiting.size();
    sendWaiting();
    if (m_waiting.size() != before)
        emit waitingLinesChanged(m_waiting.size());
}

void ChatSession::sendWaiting()
{
    const FloodRule &rule = m_state.flood;
    // Set on each run, so a changed flood rule applies from the next attempt.
    m_sent.setLength(rule.senderWindowMs());
    while (!m_waiting.isEmpty() && m_gatewaySocket.isConnected()) {
        // With the rule off nothing is spent, so these lines do not count if it is switched on
        // later.
        if (!rule.isOff()) {
            const int units = rule.unitsOf(TextCodec::wireSize(m_waiting.constFirst(), m_state.encoding));
            const qint64 now = m_clock.elapsed();
            const qint64 due = m_sent.timeWhenFits(now, units, rule.units);
            if (due > now) {
                // With now at 1000 and due at 1400 the timer runs 400 ms. The head stays queued
                // and its units unspent until it really goes.
                m_sendTimer.start(int(due - now));
                break;
            }
            m_sent.spend(now, units);
        }
        // The line is taken out before transmit() runs, so its reference stays valid even if a
        // handler empties the queue.
        transmit(m_waiting.takeFirst());
    }
}

void ChatSession::transmit(const QString &line)
{
    // Noted first, so the grey line stands above the echo it explains.
    noteUtf8Fallback(line);
    m_gateway.sendLine(line);
    // The pacing wait is a continuation on the timer, not a nested event
    // loop. A line sent while a wait runs queues behind it even when no
    // client is logged in any more, so echoes keep the order of sending.
    if (m_console.isLoggedIn() || m_pacingTimer.isActive()) {
        // The first waiting echo starts the timer and later ones do not restart it: lines sent at
        // 0, 40 and 90 ms all appear at about 100.
        m_pendingEchoes.append(line);
        if (!m_pacingTimer.isActive())
            m_pacingTimer.start();
        return;
    }
    echo(line);
}

void ChatSession::noteUtf8Fallback(const QString &line)
{
    const Encoding chosen = m_state.encoding;
    // Only the last encoding noted is remembered, so after notes for one and then another, a
    // fallback under the first is noted again.
    if (m_fallbackNoted == chosen || TextCodec::sendingEncoding(line, chosen) == chosen)
        return;
    m_fallbackNoted = chosen;
    addChatLine({{ChatColor::Grey,
                  u"A line held characters that "_s + TextCodec::encodingName(chosen)
                      + u" lacks, so it was sent in UTF-8; so are the lines like it."_s}});
}

void ChatSession::dropWaitingLines()
{
    m_sendTimer.stop();
    const qsizetype count = m_waiting.size();
    if (count == 0)
        return;
    m_waiting.clear();
    emit waitingLinesChanged(0);
    addChatLine({{ChatColor::Red,
                  count == 1 ? u"Error: 1 line was not sent."_s : u"Error: %1 lines were not sent."_s.arg(count)}});
}

void ChatSession::onEstablished()
{
    // The server counts per connection.
    m_sent.clear();
}

void ChatSession::onGatewayLost(bool byGateway)
{
    // Before the client is dropped, so that a client still logged in gets the red line too.
    dropWaitingLines();
    m_console.dropClient(byGateway ? TelnetConsole::Farewell::Skip : TelnetConsole::Farewell::Send,
                         TelnetConsole::Afterwards::StayClosed);
}

void ChatSession::onSocketError(int number, const QString &description)
{
    if (!willRetry())
        emit socketError(number, description);
}

void ChatSession::onGatewayEnded(bool mayRetry)
{
    if (!mayRetry)
        m_wantConnected = false;
    if (!willRetry())
        return;
    const qint64 delay = m_backoff.nextDelayMs();
    m_retryTimer.start(std::chrono::milliseconds(delay));
    // Rounded up to whole seconds: 1000 ms gives 1, 1500 ms gives 2.
    const qint64 seconds = (delay + 999) / 1000;
    addChatLine({{ChatColor::Yellow,
                  seconds == 1 ? u"Reconnecting in 1 second."_s : u"Reconnecting in %1 seconds."_s.arg(seconds)}});
}

void ChatSession::onConsoleLine(const QString &line)
{
    // sendLine() refuses silently when not connected, so the message is written here; its other
    // refusals write their own.
    if (!m_gatewaySocket.isConnected()) {
        addChatLine({{ChatColor::Red, u"Error: Not connected to Battle.net; the line was not sent."_s}});
        return;
    }
    sendLine(line);
}

void ChatSession::onPacingTick()
{
    // Taken out as a whole first: a line sent by a handler during the loop joins a new list and
    // starts the timer again.
    const QList<QString> echoes = std::exchange(m_pendingEchoes, {});
    for (const QString &line : echoes)
        echo(line);
}

void ChatSession::echo(const QString &line)
{
    if (line.startsWith(u'/'))
        return;
    // The name is read when the echo is written, so a delayed echo shows the name current at the
    // tick.
    addChatLine({{ChatColor::Cyan, u"<"_s + m_state.uniqueName + u"> "_s}, {ChatColor::White, line}});
}

void ChatSession::addChatLine(const ChatLine &line)
{
    // The text changes once a second; building it costs more than storing a line.
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    // Unequal rather than later, so a clock set back also gets a new stamp.
    if (second != m_stampSecond) {
        m_stampSecond = second;
        m_stamp = chatTimestamp(QDateTime::fromSecsSinceEpoch(second));
    }
    emit chatLineAdded(m_stamp, line);
    m_console.mirror(m_stamp, line);
    if (m_state.logToDisk) {
        // Compared for each logged line, so a folder changed in the state takes effect with the
        // next one.
        if (m_logFile.folder() != m_state.logFolder)
            m_logFile.setFolder(m_state.logFolder);
        m_logFile.append(m_state.username, m_state.server, m_stamp, line);
    }
}

// Like the sink calls below, this is neither mirrored to the console nor logged.
void ChatSession::addNick(const QString &key, const QString &text, int icon)
{
    emit nickAdded(key, text, icon);
}

void ChatSession::removeNick(const QString &name)
{
    emit nickRemoved(name);
}

void ChatSession::updateNickIcon(const QString &name, int icon)
{
    emit nickIconUpdated(name, icon);
}

void ChatSession::clearNicks()
{
    emit nicksCleared();
}

void ChatSession::setChannelCaption(const QString &channel)
{
    emit channelCaptionChanged(channel);
}

// No depth is counted: each start and end is passed on as it comes.
void ChatSession::beginEventBlock()
{
    emit eventBlockStarted();
}

void ChatSession::endEventBlock()
{
    emit eventBlockFinished();
}
