#pragma once

#include "console/TelnetConsole.h"
#include "core/ChatLogFile.h"
#include "core/ChatTypes.h"
#include "core/RetryBackoff.h"
#include "core/SessionState.h"
#include "gateway/GatewayConnection.h"
#include "platform/AsyncSocket.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <optional>

// One chat session: the gateway connection and the telnet console with
// their sockets, the state they share, sending with its pacing, and the
// chat log's lines (timestamped, and mirrored to a logged-in telnet client).
// The windows call the commands below and show what the signals report.
//
// Every chat line goes through one queue, first in, first out, so that the
// gateway's flood rule (state.flood) is never broken: a line that fits goes
// out at once, a burst waits. Lines are never reordered, merged, split or
// dropped while the connection lasts; when it ends, what still waits is not
// sent and one red line says how many.
class ChatSession : public QObject, public ChatSink
{
    Q_OBJECT

public:
    explicit ChatSession(QObject *parent = nullptr);
    ~ChatSession() override;

    SessionState &state() { return m_state; }
    const SessionState &state() const { return m_state; }

    // File > Connect (also the input line's question and Setup's
    // reconnect). Does nothing unless the gateway connection is closed.
    // While the stored password is on its way, the connect waits for it.
    // A try to reconnect that waits is made at once instead.
    //
    // From then on, while state.reconnect is on, a connection that ends
    // without the user asking (closed, reset, failed, a connect refused, the
    // login unanswered) is tried again after the back-off's wait, with a
    // yellow line saying when; a completed login resets the wait. A refused
    // login, Disconnect, Setup's save and the window's unload stop the tries.
    void connectToGateway();
    // Stops the tries to reconnect, and one that waits.
    void stopReconnecting();
    // A try to reconnect waits for its time.
    bool isReconnectPending() const { return m_retryTimer.isActive(); }
    // File > Reconnect Automatically; off stops a try that waits.
    void setReconnectEnabled(bool on);
    // The waits between tries; tests shorten them.
    void setRetryBackoff(const RetryBackoff &backoff) { m_backoff = backoff; }
    // The time the gateway has to complete a login; tests shorten it.
    void setLoginTimeout(std::chrono::milliseconds timeout) { m_gateway.setLoginTimeout(timeout); }
    // Start-up has asked the credential store (true) or has its answer, or
    // has stopped waiting for it (false). A connect asked for meanwhile goes
    // ahead once it is false, so the login never carries the stale fallback.
    void setStoredPasswordPending(bool pending);
    bool isStoredPasswordPending() const { return m_passwordPending; }
    // File > Disconnect: a logged-in telnet client gets its farewell and the
    // console stays closed; then the gateway connection is closed, with its
    // line, if it is not closed already.
    void disconnectFromGateway();
    // Setup's disconnect: the same, but the console listens again at once.
    void disconnectForSetup();
    // The main window unloads: the gateway connection and a logged-in
    // client's are closed without a word, and waiting echoes are dropped.
    void closeForExit();

    // A line for the gateway, CR LF added, as the input line sends it: into
    // the send queue, out as soon as the flood rule allows. Its echo is
    // written when it goes on the wire; while a telnet client is logged in
    // the echo waits for the next tick of the pacing timer (echoes waiting
    // together come out at that one tick, in the order their lines were
    // sent); a line starting with "/" has none. False, and nothing queued,
    // when not connected, when the line has more bytes than state.lineLimit
    // or when MaxWaitingLines already wait (a red line says so then; a
    // logged-in console client gets it too, as every log line).
    bool sendLine(const QString &line);
    // Lines in the send queue, not yet on the wire.
    qsizetype waitingLines() const { return m_waiting.size(); }

    AsyncSocket::State gatewayState() const { return m_gatewaySocket.state(); }
    bool isConnected() const { return m_gatewaySocket.isConnected(); }
    // Connected, and the gateway has named the user and a channel.
    bool isLoggedIn() const { return isConnected() && m_gateway.isLoggedIn(); }
    bool isGatewayClosed() const { return m_gatewaySocket.isClosed(); }
    bool isTelnetLoggedIn() const { return m_console.isLoggedIn(); }
    // An echo is waiting for the pacing timer's tick.
    bool isPacing() const { return m_pacingTimer.isActive(); }

    // The console's port (9798); tests use 0 for an ephemeral one.
    void setConsolePort(quint16 port) { m_console.setPort(port); }

    // The parts, for tests and the benchmark.
    AsyncSocket &gatewaySocket() { return m_gatewaySocket; }
    AsyncSocket &consoleSocket() { return m_consoleSocket; }
    const TelnetConsole &console() const { return m_console; }
    TelnetConsole &console() { return m_console; }
    // The chat log on disk, written while state.logToDisk is on.
    ChatLogFile &logFile() { return m_logFile; }
    const ChatLogFile &logFile() const { return m_logFile; }

    static constexpr int PacingIntervalMs = 100;
    // The queue's bound: a telnet client can relay faster than any server lets lines out.
    static constexpr qsizetype MaxWaitingLines = 100;

    // ChatSink: the log's lines are timestamped here and mirrored to the
    // telnet client; the rest goes straight to the signals.
    void addChatLine(const ChatLine &line) override;
    void addNick(const QString &key, const QString &text, int icon) override;
    void removeNick(const QString &name) override;
    void updateNickIcon(const QString &name, int icon) override;
    void clearNicks() override;
    void setChannelCaption(const QString &channel) override;
    void beginEventBlock() override;
    void endEventBlock() override;

signals:
    void chatLineAdded(const QString &timestamp, const ChatLine &line);
    void nickAdded(const QString &key, const QString &text, int icon);
    void nickRemoved(const QString &name);
    void nickIconUpdated(const QString &name, int icon);
    void nicksCleared();
    void channelCaptionChanged(const QString &channel);
    void eventBlockStarted();
    void eventBlockFinished();
    // The gateway socket failed. A handler may show a modal box: the red
    // line and the close follow once it returns.
    // Not sent while a try to reconnect will follow: the red line says it.
    void socketError(int number, const QString &description);
    // The member list and the caption show a live channel (true: this
    // connection's login is complete) or the last one of a connection that
    // has ended (false).
    void channelLiveChanged(bool live);
    // The number of lines in the send queue changed.
    void waitingLinesChanged(qsizetype count);

private:
    void onGatewayLost(bool byGateway);
    void onGatewayEnded(bool mayRetry);
    void onSocketError(int number, const QString &description);
    // The connect itself, for the user's command and for a try alike.
    void openGateway();
    bool willRetry() const { return m_wantConnected && m_state.reconnect; }
    void onConsoleLine(const QString &line);
    void onPacingTick();
    void echo(const QString &line);
    void onEstablished();
    // Sends what the flood rule lets out now; arms the queue's timer for the rest.
    void sendWaiting();
    void onSendTimer();
    // On the wire, and the echo written or waiting for the pacing tick.
    void transmit(const QString &line);
    // The grey note, once per chosen encoding, that a line went in UTF-8.
    void noteUtf8Fallback(const QString &line);
    // The connection has ended: the queue is emptied, with a red line.
    void dropWaitingLines();

    SessionState m_state;
    AsyncSocket m_gatewaySocket;
    AsyncSocket m_consoleSocket;
    GatewayConnection m_gateway;
    TelnetConsole m_console;
    ChatLogFile m_logFile;
    QTimer m_pacingTimer;
    // Echoes waiting for the pacing tick, in the order their lines were sent.
    QList<QString> m_pendingEchoes;

    // The send queue, oldest first; the timer runs while its head waits.
    QList<QString> m_waiting;
    QTimer m_sendTimer;
    QElapsedTimer m_clock;
    FloodWindow m_sent; // on m_clock, per connection
    std::optional<Encoding> m_fallbackNoted;

    // The user wants the connection up: set by Connect, cleared by what stops the tries.
    bool m_wantConnected = false;
    RetryBackoff m_backoff;
    QTimer m_retryTimer;

    bool m_passwordPending = false;
    bool m_connectWhenPasswordKnown = false;

    // The last timestamp built, and the second it is for.
    qint64 m_stampSecond = -1;
    QString m_stamp;
};
