#include "gateway/Connection.h"

#include "app/ChatTypes.h"
#include "app/basMain.h"
#include "console/TelnetConsole.h"
#include "gateway/GatewayEvents.h"
#include "platform/Winsock.h"

#include <QPointer>

using namespace Qt::StringLiterals;

Connection::Connection(Winsock &wskBNet, TelnetConsole &console, ChatWindow &window, QObject *parent)
    : QObject(parent)
    , m_bnet(wskBNet)
    , m_console(console)
    , m_window(window)
{
    connect(&m_bnet, &Winsock::connected, this, &Connection::wskBNet_Connect);
    connect(&m_bnet, &Winsock::dataArrival, this, &Connection::wskBNet_DataArrival);
    connect(&m_bnet, &Winsock::closed, this, &Connection::wskBNet_Close);
    connect(&m_bnet, &Winsock::error, this, &Connection::wskBNet_Error);
}

void Connection::mnuConnect_Click()
{
    // Connected or on its way there (resolving, connecting, closing): a
    // second attempt would be refused by the socket anyway.
    if (m_bnet.State() != Winsock::sckClosed)
        return;

    if (strServer.trimmed().isEmpty()) {
        m_window.AddChat({{ChatColor::Red, u"Error: No server is set. Choose one in File, Setup."_s}});
        return;
    }
    const Protocol::ServerAddress address = Protocol::ParseServerAddress(strServer);
    if (!address.valid || address.host.isEmpty()) {
        m_window.AddChat({{ChatColor::Red,
                           u"Error: \""_s + strServer + u"\" is not a server address. Choose one in File, Setup."_s}});
        return;
    }

    // A tail left over from the last connection must not join the new stream.
    m_framer.Reset();
    m_bnet.setRemoteHost(address.host);
    m_bnet.setRemotePort(address.port);
    m_bnet.Connect();
}

void Connection::mnuDisconnect_Click()
{
    m_console.Drop(true, false);
    if (m_bnet.State() != Winsock::sckClosed)
        closeGateway();
}

void Connection::wskBNet_Connect()
{
    m_bnet.SendData(Protocol::LoginRecord(strUsername, strPassword));
    // Before the listener starts, so a logged-in telnet client still sees it.
    m_window.AddChat({{ChatColor::Yellow, u"Connected to Battle.net ("_s + strServer + u")."_s}});
    m_console.StartListener();
}

void Connection::wskBNet_DataArrival(qint64 bytesTotal)
{
    Q_UNUSED(bytesTotal);
    const int state = m_bnet.State();
    if (state == Winsock::sckError || state == Winsock::sckClosing)
        return;
    const QStringList lines = m_framer.Feed(m_bnet.GetData());
    m_window.BeginEventBlock();
    for (const QString &line : lines)
        HandleEventLine(line, m_window);
    m_window.EndEventBlock();
}

void Connection::wskBNet_Close()
{
    m_console.Drop(false, false);
    // The gateway ended a live connection, so there is always something to
    // report, whatever state the socket reads by now.
    closeGateway();
}

void Connection::wskBNet_Error(int number, const QString &description)
{
    // The box runs its own event loop: the window (and this object with it)
    // may be gone when it returns.
    QPointer<Connection> self(this);
    m_window.ShowWinsockError(number, description);
    if (!self)
        return;

    m_window.AddChat({{ChatColor::Red, u"Error: "_s + description}});
    // Read after the box: the socket may have been closed meanwhile.
    if (m_bnet.State() == Winsock::sckClosed)
        return;
    m_console.Drop(true, false);
    closeGateway();
}

void Connection::closeGateway()
{
    m_bnet.Close();
    m_window.AddChat({{ChatColor::Yellow, u"Disconnected from Battle.net ("_s + strServer + u")."_s}});
}
