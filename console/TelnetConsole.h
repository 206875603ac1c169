#pragma once

#include "core/ChatTypes.h"
#include "console/TelnetLineEditor.h"

#include <QObject>

class AsyncSocket;
struct SessionState;

// The telnet console: greeting, password, mirror and relay, one client at a
// time, on a socket that is by turns the listener and the connection.
class TelnetConsole : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 9798;

    // A client that lets more than this wait to be sent to it (it has stopped
    // reading) is disconnected, so a busy channel cannot grow our memory.
    static constexpr qint64 MaxSendBacklog = 1024 * 1024;

    // `log` takes the console's chat-log lines; the password is state.password.
    TelnetConsole(AsyncSocket &socket, ChatLogSink &log, const SessionState &state, QObject *parent = nullptr);

    // The port startListening uses; tests set 0 for an ephemeral one and
    // read it back from the socket's localPort().
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }

    // The gateway is up: whatever is there is closed without a word, then
    // the console listens. A listener that cannot start gives a red line.
    void startListening();

    // Ending a logged-in client's connection; a listener, or a client still
    // at the password prompt, is left as it is.
    enum class Farewell { Send, Skip };
    enum class Afterwards { Listen, StayClosed };
    void dropClient(Farewell farewell, Afterwards afterwards);

    // The main window is unloading: a logged-in client's connection is
    // closed, silently.
    void closeForExit();

    // The plain-text copy of a chat-log line, sent while a client is logged in.
    void mirror(const QString &timestamp, const ChatLine &line);

    bool isLoggedIn() const { return m_loggedIn; }
    bool isWaitingForPassword() const { return m_waitingForPassword; }
    // Bytes of the line the client is typing (bounded by the line editor).
    qsizetype pendingLineBytes() const { return m_lineEditor.pending().size(); }

signals:
    // A logged-in client's complete line, for the gateway.
    void lineReceived(const QString &line);

private:
    void onConnectionRequested(int requestId);
    void onDataArrived();
    void onClosedByPeer();
    void onErrorOccurred(int number, const QString &description);

    void handleLine(const QString &line);
    void rejectPassword();
    void send(const QString &text);
    void sendBytes(const QByteArray &bytes);
    void flushMirror();
    void closeSocket();
    void dropSlowReader();
    void sendFarewell();
    void writeDisconnectLine();
    void listenAgain();
    void listenOn(quint16 port);

    AsyncSocket &m_socket;
    ChatLogSink &m_log;
    const SessionState &m_state;
    TelnetLineEditor m_lineEditor;
    bool m_loggedIn = false;
    bool m_waitingForPassword = false;
    quint16 m_port = DefaultPort;
    // The port the last successful listen got; listening again after a client reuses it.
    quint16 m_listenPort = DefaultPort;
    // Mirrored lines not yet handed to the socket: at most a chunk and a line.
    QByteArray m_mirrorPending;
    static constexpr qsizetype MirrorChunk = 16 * 1024;
};
