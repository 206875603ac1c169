/*
 * Makes reproducible gateway traffic from one seeded generator, cuts it into pieces for feeding a
 * client, and decodes it into chat-log lines for comparison. The constructor fixes the number of
 * lines and the log lines they should yield before any text exists. After that nextLine() makes
 * one line per call, choosing its form from the running index and the kind, while mixedLine() also
 * tracks who is in the channel. Random choices all advance the same state, so one added or dropped
 * draw changes everything after it. Mentions have to be set before the first line is taken,
 * because that line already depends on them.
 */
#include "Workload.h"

#include "core/SessionState.h"
#include "core/TextCodec.h"
#include "gateway/GatewayEvents.h"
#include "gateway/Protocol.h"

#include <algorithm>

namespace {

const char *const Syllables[] = {"Ka",  "Zed", "Mor", "Li",  "Tho", "Vex", "Ra",  "Nul",
                                 "Ice", "Dra", "Kor", "Sil", "Ul",  "Py",  "Quo", "Ash"};
const char *const Words[] = {"hey",    "anyone", "up",   "for",   "a",    "game",  "of",   "ladder",  "tonight", "gg",
                             "lol",    "that",   "was",  "close", "need", "one",   "more", "player",  "map",     "lost",
                             "temple", "brb",    "rush", "nope",  "team", "melee", "join", "channel", "ok",      "sure",
                             "haha",   "what",   "is",   "your",  "best", "build", "order"};
// Mostly listed products, now and then one the client does not know.
const char *const Products[] = {"STAR", "SEXP", "SEXP", "W2BN", "D2DV", "D2XP", "D2XP",
                                "WAR3", "WAR3", "CHAT", "DRTL", "JSTR", "W3XP"};
const char *const Notices[] = {"\"Welcome to Battle.net!\"", "\"This server is hosted by the benchmark.\"",
                               "\"There are currently 123 users in Public Chat 1.\"", "\"No one hears you.\""};
// UTF-8 in the source; the Windows-1251 forms are made from them.
const char *const CyrillicWords[] = {"привет", "кто",    "играет", "сегодня", "карта", "команда", "да",      "нет",
                                     "хорошо", "быстро", "ещё",    "один",    "игрок", "канал",   "спасибо", "пока"};

// Steps through the 16 words by 7, which shares no factor with 16, so no word repeats within 16.
// With `pick` 3 and three words the indices are 3, 10 and 1 (17 % 16). The same `pick` gives the
// same words in either encoding.
QByteArray cyrillicText(int words, int pick, bool utf8)
{
    // Converted once, on the first call, and kept in the order of CyrillicWords, so that one index
    // serves both forms.
    static const auto inCodePage = [] {
        QList<QByteArray> list;
        for (const char *word : CyrillicWords)
            list.append(TextCodec::encode(QString::fromUtf8(word), Encoding::Windows1251));
        return list;
    }();
    QByteArray t;
    for (int i = 0; i < words; ++i) {
        if (i > 0)
            t += ' ';
        const int w = (pick + i * 7) % int(std::size(CyrillicWords));
        t += utf8 ? QByteArray(CyrillicWords[w]) : inCodePage.at(w);
    }
    return t;
}

constexpr int PreludeMembers = 200;
constexpr int MinMembers = 50;
constexpr int MaxMembers = 1000;

} // namespace

// A zero seed becomes 1, because the shifts and xors in random() would keep a zero state at zero
// for good.
Workload::Workload(Kind kind, qsizetype size, quint64 seed) : m_kind(kind), m_size(size), m_state(seed ? seed : 1)
{
    if (kind == Kind::Members || kind == Kind::OneName) {
        m_lineCount = 2 + size;
        m_expectedLogLines = 2;
    } else if (kind == Kind::Channel) {
        m_lineCount = 1 + 2 * size;
        // The 1007 and each leave write a log line; the members listed at the start write none.
        m_expectedLogLines = 1 + size;
        m_leaveOrder.resize(size_t(size));
        for (int i = 0; i < int(size); ++i)
            m_leaveOrder[size_t(i)] = i;
        // Fisher-Yates shuffle from the top down; below(i + 1) may return i itself, which leaves
        // that entry in place.
        for (int i = int(size) - 1; i > 0; --i)
            std::swap(m_leaveOrder[size_t(i)], m_leaveOrder[size_t(below(i + 1))]);
    } else {
        // A tenth of the lines, at most 200, list members already present. Size 30 gives 3 of
        // them, 30 lines in all and 1 + (30 - 2 - 3) = 26 log lines. Sizes under 2 are raised to
        // the two opening lines.
        m_preludeMembers = int(std::clamp<qsizetype>(size / 10, 0, PreludeMembers));
        m_lineCount = std::max<qsizetype>(size, 2 + m_preludeMembers);
        // 2010 writes nothing, 1007 one line, each 1001 nothing, every later line one.
        m_expectedLogLines = 1 + (m_lineCount - 2 - m_preludeMembers);
    }
}

quint32 Workload::random()
{
    // xorshift64*: fast, and the same sequence on every machine.
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    return quint32((m_state * 0x2545F4914F6CDD1Dull) >> 32);
}

// The number at the end keeps names distinct even when the syllables recur after 256 ids. Id 18
// gives "MorZed18".
QByteArray Workload::name(int id) const
{
    QByteArray n = Syllables[id % 16];
    n += Syllables[(id / 16) % 16];
    n += QByteArray::number(id);
    return n;
}

// Adds whole words until the drawn length is reached, so the result can run a few characters past
// it; the extra 12 reserved bytes cover a space and the longest word.
QByteArray Workload::text(int minLength, int spread)
{
    const int length = minLength + below(spread);
    QByteArray t;
    t.reserve(length + 12);
    while (t.size() < length) {
        if (!t.isEmpty())
            t += ' ';
        t += Words[below(int(std::size(Words)))];
    }
    return t;
}

QByteArray Workload::talkText()
{
    if (m_kind != Kind::Multilingual)
        return text(8, 60);
    const int roll = below(10);
    // Roll 0 gives UTF-8, roll 1 Windows-1251, and the other eight plain words.
    if (roll < 2)
        return cyrillicText(2 + below(8), below(1000), roll == 0);
    return text(8, 60);
}

// Needs at least one member present, since below(0) would divide by zero; mixedLine() ensures this
// by forcing a join into an empty channel.
int Workload::presentMember()
{
    return m_present[size_t(below(int(m_present.size())))];
}

void Workload::appendLines(QByteArray &out, qsizetype bytes)
{
    const qsizetype goal = out.size() + bytes;
    while (out.size() < goal && !atEnd())
        nextLine(out);
}

QByteArray Workload::all()
{
    QByteArray out;
    while (!atEnd())
        appendLines(out, 1 << 20);
    return out;
}

// Call only while atEnd() is false: past the end, the Channel kind would index beyond
// m_leaveOrder.
void Workload::nextLine(QByteArray &out)
{
    const qsizetype index = m_emitted++;
    if (m_kind == Kind::Members || m_kind == Kind::OneName) {
        if (index == 0) {
            out += "1007 CHANNEL \"Op Bench\"\r\n";
        } else if (index <= m_size) {
            const int id = int(index - 1);
            if (m_kind == Kind::Members)
                out += "1001 USER " + name(id) + " 0010 [" + Products[id % std::size(Products)] + "]\r\n";
            else
                out += "1001 USER Zed 0010 [P" + QByteArray::number(id) + "]\r\n";
        } else {
            out += "1018 INFO \"-- end --\"\r\n";
        }
        return;
    }
    if (m_kind == Kind::Channel) {
        if (index == 0) {
            out += "1007 CHANNEL \"Op Bench\"\r\n";
        } else if (index <= m_size) {
            const int id = int(index - 1);
            out += "1001 USER " + name(id) + " 0010 [" + Products[id % std::size(Products)] + "]\r\n";
        } else {
            // With 3 members, indices 4 to 6 map to slots 0 to 2 of the shuffled order.
            out += "1003 LEAVE " + name(m_leaveOrder[size_t(index - 1 - m_size)]) + "\r\n";
        }
        return;
    }

    if (index == 0) {
        out += m_nameKnown ? "2010 NAME BenchUser\r\n" : "2010 NAME\r\n";
    } else if (index == 1) {
        out += "1007 CHANNEL \"Public Chat 1\"\r\n";
    } else if (index < 2 + m_preludeMembers) {
        const int id = m_nextId++;
        m_present.push_back(id);
        out += "1001 USER " + name(id) + " 0010 [" + Products[below(int(std::size(Products)))] + "]\r\n";
    } else {
        mixedLine(out);
    }
}

void Workload::mixedLine(QByteArray &out)
{
    int roll = below(100);
    // Keep the channel's size in a plausible band.
    if (roll >= 70 && roll < 90) {
        // Only rolls that are already a join or a leave are redirected, so the share of talk stays
        // the same.
        if (m_present.size() < size_t(MinMembers))
            roll = 70;
        else if (m_present.size() > size_t(MaxMembers))
            roll = 80;
    }
    // Talk and most other lines need a member to name, so an empty channel gets a join whatever
    // was rolled.
    if (m_present.empty() && (roll < 70 || roll >= 80))
        roll = 70;

    if (roll < 70) {
        const bool op = below(100) < 3;
        QByteArray said = talkText();
        // The two forms differ in letter case and position. The draws don't depend on whether the
        // login reports the name, so both variants carry the same talk.
        if (m_mentions && below(7) == 0)
            said = below(2) ? "benchuser, " + said : said + " BenchUser";
        out += "1005 TALK " + name(presentMember()) + (op ? " 0012 \"" : " 0010 \"") + said + "\"\r\n";
    } else if (roll < 80) {
        const int id = m_nextId++;
        m_present.push_back(id);
        out += "1002 JOIN " + name(id) + " 0010 [" + Products[below(int(std::size(Products)))] + "]\r\n";
    } else if (roll < 90) {
        const size_t at = size_t(below(int(m_present.size())));
        const int id = m_present[at];
        // Filling the gap with the last entry avoids shifting the rest; order doesn't matter, as
        // members are picked at random.
        m_present[at] = m_present.back();
        m_present.pop_back();
        out += "1003 LEAVE " + name(id) + "\r\n";
    } else {
        // Rolls 90 to 99 split unevenly: two whispers in, two out, three emotes and three notices.
        switch (roll % 4) {
        case 0: {
            const QByteArray from = below(10) == 0 ? QByteArray("BenchUser") : name(presentMember());
            out += "1004 WHISPER " + from + " 0010 \"" + text(8, 40) + "\"\r\n";
            break;
        }
        case 1:
            out += "1010 WHISPERTO " + name(presentMember()) + " 0010 \"" + text(8, 40) + "\"\r\n";
            break;
        case 2:
            out += "1023 EMOTE " + name(presentMember()) + " 0010 \"" + text(6, 30) + "\"\r\n";
            break;
        default:
            out += QByteArray("1018 INFO ") + Notices[below(int(std::size(Notices)))] + "\r\n";
            break;
        }
    }
}

// The view points into the feeder's own stream, so it is valid only while the feeder lives. A
// stream of 10000 bytes in pieces of 4096 gives 4096, 4096 and 1808; at the end the piece is
// empty.
QByteArrayView ChunkFeeder::next()
{
    const QByteArrayView piece = QByteArrayView(m_stream).sliced(m_at, std::min(m_size, m_stream.size() - m_at));
    m_at += piece.size();
    return piece;
}

namespace {

class LogOnlySink : public ChatSink
{
public:
    void addChatLine(const ChatLine &line) override { lines.append(line); }
    void addNick(const QString &, const QString &, int) override {}
    void removeNick(const QString &) override {}
    void updateNickIcon(const QString &, int) override {}
    void clearNicks() override {}
    void setChannelCaption(const QString &) override {}

    QList<ChatLine> lines;
};

} // namespace

// Starts from fresh state and a fresh framer, so the result depends only on `stream` and not on
// earlier calls.
QList<ChatLine> decodeLogLines(const QByteArray &stream)
{
    SessionState state;
    LogOnlySink sink;
    Protocol::LineFramer framer;
    for (const QString &line : framer.feed(stream))
        handleEventLine(line, sink, state);
    return sink.lines;
}
