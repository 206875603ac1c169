#pragma once

#include "gateway/Protocol.h"

#include <QObject>

class ChatWindow;
class TelnetConsole;
class Winsock;

// Opens and closes the one gateway connection on wskBNet, handles its
// events and starts / drops the telnet console with it.
class Connection : public QObject
{
    Q_OBJECT

public:
    Connection(Winsock &wskBNet, TelnetConsole &console, ChatWindow &window, QObject *parent = nullptr);

    // Does nothing while connected or in transition; refuses an empty or
    // malformed strServer with a red "Error: " line.
    void mnuConnect_Click();
    void mnuDisconnect_Click();

    // Handlers on wskBNet (connected by the constructor).
    void wskBNet_Connect();
    void wskBNet_DataArrival(qint64 bytesTotal);
    void wskBNet_Close();
    void wskBNet_Error(int number, const QString &description);

private:
    // Closes wskBNet and writes the yellow "Disconnected from Battle.net" line.
    void closeGateway();

    Winsock &m_bnet;
    TelnetConsole &m_console;
    ChatWindow &m_window;
    Protocol::LineFramer m_framer;
};
