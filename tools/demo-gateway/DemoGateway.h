#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace Demo {

class Session;

// A trial chat gateway on loopback: takes the login record, reports the
// unique name, puts the user into "Tervon Demo" with a scripted cast, answers
// the few commands a user tries first and relays talk between connected
// clients. One process, a handful of clients, every buffer bounded; not a
// server for real use.
class DemoGateway : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString password = QStringLiteral("demo");
        int maxClients = 8;
        quint32 seed = 0; // 0: a random seed
        // Gap between two scripted events; 0 turns the script off (tests).
        int scriptMinMs = 2000;
        int scriptMaxMs = 5000;
        // Delay of a cast member's answer to a whisper or a line of talk.
        int replyMinMs = 700;
        int replyMaxMs = 2200;
        // A client that has not logged in by then is closed.
        int loginTimeoutMs = 30000;
    };

    static constexpr qsizetype MaxLineBytes = 4096;
    // Output a client does not read is dropped with the client past this.
    static constexpr qint64 MaxQueuedBytes = 256 * 1024;
    static constexpr int MaxPendingReplies = 3;
    static constexpr int MaxChannelNameLength = 31;
    static constexpr int MaxAccountLength = 24;

    explicit DemoGateway(const Options &options, QObject *parent = nullptr);
    ~DemoGateway() override;

    static QString demoChannel();

    // Listens on 127.0.0.1 only; port 0 picks a free one.
    bool listen(quint16 port);
    quint16 serverPort() const;
    QString errorString() const;

    int clientCount() const;
    // Answers of the cast still on their way, to every client.
    int pendingReplies() const;
    // Names of the cast members now in the demo channel, in listing order.
    QStringList presentCast() const;
    // Runs one scripted event at once (the timer calls it too).
    void scriptStep();

private:
    struct CastMember
    {
        const char *name;
        int flags;
        const char *product;
        bool present;
        int currentFlags;
    };

    void onNewConnection();
    void onReadyRead(Session *session);
    void handleLine(Session *session, const QByteArray &raw);
    void handleAccount(Session *session, const QByteArray &raw);
    void handlePassword(Session *session, const QByteArray &raw);
    void handleChat(Session *session, const QString &text);
    void handleCommand(Session *session, const QString &text);
    void logIn(Session *session);

    void joinChannel(Session *session, const QString &wanted);
    void whisper(Session *session, const QString &args);
    void emote(Session *session, const QString &text);
    void talk(Session *session, const QString &text);

    // Cast members answer later; bounded per client so a flood queues nothing.
    void scheduleReply(Session *session, int castIndex, bool whisper, const QString &text);

    void send(Session *session, const QString &line);
    void sendToChannel(const QString &channelKey, const QString &line, const Session *except = nullptr);
    void sendError(Session *session, const QString &text);
    void closeAfterError(Session *session, const QString &text);
    void dropSession(Session *session);

    QString uniqueName(const QString &account) const;
    bool nameTaken(const QString &name) const;
    int presentCastIndex(const QString &name) const;
    Session *sessionNamed(const QString &name) const;
    QList<Session *> sessionsIn(const QString &channelKey) const;
    QString channelSpelling(const QString &channelKey, const QString &typed) const;
    static QString channelKey(const QString &channel);

    QString userLine(int code, const Session *session, bool withProduct) const;
    QString castLine(int code, const CastMember &member, bool withProduct) const;
    QString pick(const QStringList &texts);

    void scriptJoin();
    void scriptLeave();
    void scriptTalk();
    void scriptEmote();
    void scriptWhisper();
    void scriptFlags();
    void armScript();
    void updateScriptTimer();
    int randomPresent(bool includeOperator);
    int bounded(int low, int high); // inclusive

    Options m_options;
    QTcpServer *m_server = nullptr;
    QTimer *m_scriptTimer = nullptr;
    QList<Session *> m_sessions;
    QList<CastMember> m_cast;
    QRandomGenerator m_random;
    quint64 m_entrySequence = 0;
};

} // namespace Demo
