#pragma once

#include "console/AddressBackoff.h"
#include "console/TelnetCharset.h"
#include "console/TelnetLineEditor.h"
#include "core/ChatTypes.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

class AsyncSocket;
struct SessionState;

// The telnet console: greeting, password, mirror and relay, one client at a
// time, on the connection its listener hands over.
class TelnetConsole : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 9798;

    // A client with more than MaxSendBacklog waiting to be sent to it that
    // takes none of it for StallLimit has stopped reading, and is
    // disconnected. One that reads, but slower than the channel talks, is
    // disconnected at MaxSendBuffered, so a busy channel cannot grow our
    // memory without bound. What one pass of the event loop mirrors waits
    // for the client's next reads: only its reading decides.
    static constexpr qint64 MaxSendBacklog = 1024 * 1024;
    static constexpr qint64 MaxSendBuffered = 32 * 1024 * 1024;
    static constexpr std::chrono::milliseconds StallLimit{30000};

    // `log` takes the console's chat-log lines; the password is state.password.
    TelnetConsole(AsyncSocket &listener, ChatLogSink &log, const SessionState &state, QObject *parent = nullptr);
    ~TelnetConsole() override;

    // The port startListening uses; tests set 0 for an ephemeral one and
    // read it back from the listener's localPort().
    void setPort(quint16 port) { m_port = port; }

    // A client that has not given the right password this long after it
    // connected is dropped as after a wrong password, so that nobody can
    // hold the one console slot by saying nothing; once someone else has
    // been turned away meanwhile, already this long after it connected.
    static constexpr std::chrono::milliseconds PasswordTimeout{60000};
    static constexpr std::chrono::milliseconds ContestedPasswordTimeout{10000};
    // After a wrong password the console turns the client's address away
    // until a delay has passed, doubled with each failure in a row up to the
    // most and back to the first after a right password: a typo costs a
    // second, guessing gets about one try a minute. Other addresses are let
    // in meanwhile, so a guesser does not lock the owner out.
    static constexpr std::chrono::milliseconds FirstRetryDelay{1000};
    static constexpr std::chrono::milliseconds MostRetryDelay{60000};
    // What a client may make the console read before the right password:
    // past either it is dropped as after a wrong one, so that a stranger
    // cannot make it parse without end.
    static constexpr qsizetype MaxBytesBeforeLogin = 16 * 1024; // telnet commands included
    static constexpr qsizetype MaxLineBeforeLogin = 1024;
    // An Escape key alone is told from the start of an arrow or function
    // key's sequence by nothing following it for this long.
    static constexpr std::chrono::milliseconds LoneEscapeTimeout{100};
    // Tests and the benchmark use shorter ones.
    void setPasswordTimeout(std::chrono::milliseconds timeout) { m_passwordTimeout = timeout; }
    void setContestedPasswordTimeout(std::chrono::milliseconds timeout) { m_contestedTimeout = timeout; }
    void setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds most);
    void setStallLimit(std::chrono::milliseconds limit) { m_stallLimit = limit; }
    void setLoneEscapeTimeout(std::chrono::milliseconds timeout) { m_escapeTimer.setInterval(timeout); }
    // The last byte from the client was an ESC, still waiting for what follows it.
    bool isAfterLoneEscape() const { return m_lineEditor.isAfterLoneEscape(); }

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
    // The connection of the client that holds the console, if any.
    const AsyncSocket *client() const { return m_client.get(); }
    AsyncSocket *client() { return m_client.get(); }
    bool isClientConnected() const;
    bool isWaitingForPassword() const { return m_waitingForPassword; }
    // A client from `address` is turned away for the delay after a wrong
    // password; the last delay the address was given.
    bool isTurningAway(const QString &address) const { return m_backoff.isWaiting(address); }
    std::chrono::milliseconds retryDelay(const QString &address) const { return m_backoff.delay(address); }
    // Bytes of the line the client is typing (bounded by the line editor).
    qsizetype pendingLineBytes() const { return m_lineEditor.pending().size(); }

signals:
    // A logged-in client's complete line, for the gateway.
    void lineReceived(const QString &line);

private:
    void onNewConnection();
    void takeClient(std::unique_ptr<AsyncSocket> client);
    void onDataArrived();
    void onClosedByPeer();
    void onClientError(int number, const QString &description);
    void onListenerError(int number, const QString &description);

    void handleLine(const QString &line);
    // Telnet options around the password: the console echoes (nothing) while
    // it is typed, so the client shows none of it.
    void offerEcho();
    void endPasswordEcho();
    void watchLoneEscape();
    // Before the password: false, and the client dropped, past the bounds.
    bool takeBeforeLogin(qsizetype chunkBytes);
    bool keepsLineBound(qsizetype lineBytes);
    void onPasswordTimeout();
    // Someone was turned away while the place is held: a client still at
    // the prompt has less time left.
    void hurryHolder();
    // `reason`: the red line; then the farewell, the close, and the delay
    // for the client's address.
    void rejectClient(const QString &reason);
    void send(const QString &text);
    void sendBytes(const QByteArray &bytes);
    void flushMirror();
    void closeClient();
    void dropSlowReader(const QString &reason);
    void sendFarewell();
    void writeDisconnectLine();
    void listenAgain();
    void listenOn(quint16 port);

    AsyncSocket &m_listener;
    std::unique_ptr<AsyncSocket> m_client;
    // The last client's connection, closed; kept until the next one, as its
    // own signal may still be on the stack when it is closed.
    std::unique_ptr<AsyncSocket> m_closedClient;
    // The client's name and address, for the lines written once it has gone.
    QString m_clientHost;
    QString m_clientAddress;
    ChatLogSink &m_log;
    const SessionState &m_state;
    TelnetLineEditor m_lineEditor;
    TelnetCharset m_charset; // the client's terminal encoding
    bool m_loggedIn = false;
    bool m_waitingForPassword = false;
    quint16 m_port = DefaultPort;
    // The port the last successful listen got; listening again after a
    // logged-in client reuses it.
    quint16 m_listenPort = DefaultPort;
    QTimer m_passwordTimer;
    std::chrono::milliseconds m_passwordTimeout = PasswordTimeout;
    std::chrono::milliseconds m_contestedTimeout = ContestedPasswordTimeout;
    // The limit the client at the prompt has now, and since when it is there.
    std::chrono::milliseconds m_passwordLimit = PasswordTimeout;
    QElapsedTimer m_clientClock;
    qsizetype m_bytesBeforeLogin = 0;
    AddressBackoff m_backoff;
    QTimer m_escapeTimer;
    std::chrono::milliseconds m_stallLimit = StallLimit;
    // What the socket held after the last send, and when the client last
    // took some of it (or had little waiting).
    qint64 m_lastBacklog = 0;
    QElapsedTimer m_lastProgress;
    // Mirrored lines not yet handed to the socket: at most a chunk and a line.
    QByteArray m_mirrorPending;
    static constexpr qsizetype MirrorChunk = 16 * 1024;
};
