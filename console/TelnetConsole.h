#pragma once

#include "app/ChatTypes.h"
#include "console/TelnetLineEditor.h"

#include <QObject>

class Winsock;

// The telnet console on wskTelnet: greeting, password, mirror and relay,
// one client at a time.
class TelnetConsole : public QObject
{
    Q_OBJECT

public:
    // The console's port; tests set 0 to listen on an ephemeral one and read
    // it back from wskTelnet.LocalPort().
    static quint16 Port;

    // A client that lets more than this wait to be sent to it (it has stopped
    // reading) is disconnected, so a busy channel cannot grow our memory.
    static constexpr qint64 MaxSendBacklog = 1024 * 1024;

    TelnetConsole(Winsock &wskTelnet, ChatWindow &window, QObject *parent = nullptr);

    // Gateway connected: close whatever is there (no line), listen on Port.
    // A listener that cannot start gives a red "Error: " line.
    void StartListener();

    // The telnet drop: only when a client is logged in. Writes the
    // disconnect line, sends the farewell line if asked, closes, and
    // listens again if asked.
    void Drop(bool farewell, bool relisten);

    // Main window unloading: closes a logged-in client's connection, silently.
    void CloseOnUnload();

    // The plain-text copy of a chat-log line, sent while a client is logged in.
    void Mirror(const QString &timestamp, const ChatLine &line);

    // Handlers on wskTelnet (connected by the constructor).
    void wskTelnet_ConnectionRequest(int requestId);
    void wskTelnet_DataArrival(qint64 bytesTotal);
    void wskTelnet_Close();
    void wskTelnet_Error(int number, const QString &description);

    bool WaitingForPassword() const { return blnTelnetWaitPassword; }
    // Bytes of the line the client is typing (bounded by the line editor).
    qsizetype PendingLineBytes() const { return strTelnetBuffer.Pending().size(); }

private:
    void HandleLine(const QString &line);
    void RejectPassword();
    void Send(const QString &text);
    void SendBytes(const QByteArray &bytes);
    void FlushMirror();
    void CloseSocket();
    void DropSlowReader();
    void SendFarewell();
    void WriteDisconnectLine();
    void Relisten();
    void ListenOn(quint16 port);

    Winsock &wskTelnet;
    ChatWindow &m_window;
    TelnetLineEditor strTelnetBuffer;
    bool blnTelnetWaitPassword = false;
    // The port the last successful listen got; re-listening after a client reuses it.
    quint16 m_listenPort;
    // Mirrored lines not yet handed to the socket: at most a chunk and a line.
    QByteArray m_mirrorPending;
    static constexpr qsizetype MirrorChunk = 16 * 1024;
};
