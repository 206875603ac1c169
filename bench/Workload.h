#pragma once

#include "core/ChatTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

// Deterministic gateway traffic for the benchmark. Every run with the same
// kind, size and seed produces the same bytes, so the client under test and
// the floors it is compared with see exactly the same lines.
class Workload
{
public:
    enum class Kind {
        // A busy channel: about 70% talk (1005), 20% joins and leaves
        // (1002/1003), 10% whispers, emotes and notices (1004/1010/1023/1018),
        // after a short prelude (2010, 1007 and a few hundred 1001).
        Mixed,
        // 1007, then `size` members present (1001), then all of them leaving
        // (1003) in a shuffled order.
        Channel,
        // 1007, `size` members present (1001), a closing 1018.
        Members,
        // The same with one name and `size` product codes.
        OneName,
        // Mixed, with one talk line in ten in UTF-8 Cyrillic and one in ten in
        // Windows-1251 Cyrillic (the client reads with Windows-1251).
        Multilingual,
    };

    Workload(Kind kind, qsizetype size, quint64 seed = 0x7e7f0a5e3c1d2b49ull);

    // Mixed only: one talk line in seven (10% of the lines) names the user.
    // With `nameKnown` false the login reports no name, so the same lines
    // name nobody the client knows: the floor for the cost of marking them.
    void setMentions(bool nameKnown)
    {
        m_mentions = true;
        m_nameKnown = nameKnown;
    }

    qsizetype lineCount() const { return m_lineCount; }
    // Chat-log lines these event lines produce (1001 and 2010 write none).
    qsizetype expectedLogLines() const { return m_expectedLogLines; }
    bool atEnd() const { return m_emitted >= m_lineCount; }

    // Appends whole CR LF-ended lines until `out` has grown by at least
    // `bytes` or the workload is exhausted.
    void appendLines(QByteArray &out, qsizetype bytes);
    QByteArray all();

private:
    void nextLine(QByteArray &out);
    void mixedLine(QByteArray &out);
    QByteArray name(int id) const;
    QByteArray text(int minLength, int spread);
    QByteArray talkText();
    int presentMember();
    quint32 random();
    int below(int n) { return int(random() % quint32(n)); }

    Kind m_kind;
    qsizetype m_size;
    qsizetype m_lineCount = 0;
    qsizetype m_expectedLogLines = 0;
    qsizetype m_emitted = 0;
    quint64 m_state;
    int m_nextId = 0;
    int m_preludeMembers = 0;
    bool m_mentions = false;
    bool m_nameKnown = true;
    std::vector<int> m_present;
    std::vector<int> m_leaveOrder;
};

// Cuts a workload's stream into pieces of exactly `size` bytes (the last may
// be shorter), so lines straddle the pieces as they would across TCP reads.
// The whole stream is made up front: the peer making up its lines is not
// part of what the client is timed on. It is kept to the end, so that
// memory measured across a run is not flattered by its release.
class ChunkFeeder
{
public:
    ChunkFeeder(Workload &workload, qsizetype size) : m_stream(workload.all()), m_size(size) {}
    bool atEnd() const { return m_at >= m_stream.size(); }
    QByteArrayView next();

private:
    QByteArray m_stream;
    qsizetype m_size;
    qsizetype m_at = 0;
};

// The chat-log lines (and nothing else) that event handling would write for
// `stream`, with the program-wide names put back afterwards.
QList<ChatLine> decodeLogLines(const QByteArray &stream);
