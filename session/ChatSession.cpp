#include "session/ChatSession.h"

#include "core/TextUtils.h"

#include <QDateTime>

#include <utility>

using namespace Qt::StringLiterals;

ChatSession::ChatSession(QObject *parent)
    : QObject(parent)
    , m_gateway(m_gatewaySocket, *this, m_state)
    , m_console(m_consoleSocket, *this, m_state)
{
    m_pacingTimer.setSingleShot(true);
    m_pacingTimer.setInterval(PacingIntervalMs);
    connect(&m_pacingTimer, &QTimer::timeout, this, &ChatSession::onPacingTick);

    connect(&m_gateway, &GatewayConnection::established, &m_console, &TelnetConsole::startListening);
    connect(&m_gateway, &GatewayConnection::lost, this, &ChatSession::onGatewayLost);
    connect(&m_gateway, &GatewayConnection::socketError, this, &ChatSession::socketError);
    connect(&m_console, &TelnetConsole::lineReceived, this, &ChatSession::onConsoleLine);
}

ChatSession::~ChatSession() = default;

void ChatSession::connectToGateway()
{
    m_gateway.open();
}

void ChatSession::disconnectFromGateway()
{
    m_console.dropClient(TelnetConsole::Farewell::Send, TelnetConsole::Afterwards::StayClosed);
    m_gateway.close();
}

void ChatSession::disconnectForSetup()
{
    m_console.dropClient(TelnetConsole::Farewell::Send, TelnetConsole::Afterwards::Listen);
    // The drop's events may have closed the gateway meanwhile; close() asks again.
    m_gateway.close();
}

void ChatSession::closeForExit()
{
    if (!m_gatewaySocket.isClosed())
        m_gatewaySocket.close();
    m_console.closeForExit();
    m_pacingTimer.stop();
    m_pendingEchoes.clear();
}

void ChatSession::sendLine(const QString &line)
{
    m_gateway.sendLine(line);
    // The pacing wait is a continuation on the timer, not a nested event
    // loop. A line sent while a wait runs queues behind it even when no
    // client is logged in any more, so echoes keep the order of sending.
    if (m_console.isLoggedIn() || m_pacingTimer.isActive()) {
        m_pendingEchoes.append(line);
        if (!m_pacingTimer.isActive())
            m_pacingTimer.start();
        return;
    }
    echo(line);
}

void ChatSession::onGatewayLost(bool byGateway)
{
    m_console.dropClient(byGateway ? TelnetConsole::Farewell::Skip : TelnetConsole::Farewell::Send,
                         TelnetConsole::Afterwards::StayClosed);
}

void ChatSession::onConsoleLine(const QString &line)
{
    if (!m_gatewaySocket.isConnected()) {
        AddChat({{ChatColor::Red, u"Error: Not connected to Battle.net; the line was not sent."_s}});
        return;
    }
    sendLine(line);
}

void ChatSession::onPacingTick()
{
    const QList<QString> echoes = std::exchange(m_pendingEchoes, {});
    for (const QString &line : echoes)
        echo(line);
}

void ChatSession::echo(const QString &line)
{
    if (line.startsWith(u'/'))
        return;
    AddChat({{ChatColor::Cyan, u"<"_s + m_state.uniqueName + u"> "_s}, {ChatColor::White, line}});
}

void ChatSession::AddChat(const ChatLine &line)
{
    // The text changes once a second; building it costs more than storing a line.
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    if (second != m_stampSecond) {
        m_stampSecond = second;
        m_stamp = Timestamp(QDateTime::fromSecsSinceEpoch(second));
    }
    emit chatLineAdded(m_stamp, line);
    m_console.mirror(m_stamp, line);
}

void ChatSession::AddNick(const QString &key, const QString &text, int icon)
{
    emit nickAdded(key, text, icon);
}

void ChatSession::RemoveNick(const QString &name)
{
    emit nickRemoved(name);
}

void ChatSession::UpdateNickIcon(const QString &name, int icon)
{
    emit nickIconUpdated(name, icon);
}

void ChatSession::ClearNicks()
{
    emit nicksCleared();
}

void ChatSession::SetChannelCaption(const QString &channel)
{
    emit channelCaptionChanged(channel);
}

void ChatSession::BeginEventBlock()
{
    emit eventBlockStarted();
}

void ChatSession::EndEventBlock()
{
    emit eventBlockFinished();
}
