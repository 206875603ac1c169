#include "core/ChatLogStore.h"

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Line texts are packed into chunks of this size; a line never straddles two,
// and a line longer than this gets a chunk of its own.
constexpr qsizetype ChunkBytes = 256 * 1024;
// Set in LineRecord::chunk when the line's text is stored as UTF-16 rather
// than Latin-1 (one byte a character).
constexpr quint32 WideFlag = 0x80000000u;
// The line's mark, in the two bits below it.
constexpr quint32 MarkShift = 29;
constexpr quint32 MarkBits = 0x3u << MarkShift;
constexpr quint32 ChunkBits = ~(WideFlag | MarkBits);
// A colour index meaning "look the colour up in the overflow table"; the log
// uses a handful of colours, so this only guards against odd callers.
constexpr quint8 OverflowColour = 0xff;

bool isLatin1(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xff; });
}

} // namespace

namespace {

using ByteMap = std::array<uchar, 256>;

const ByteMap &identityMap()
{
    static const ByteMap map = [] {
        ByteMap m{};
        for (int b = 0; b < 256; ++b)
            m[b] = uchar(b);
        return m;
    }();
    return map;
}

// Each Latin-1 character's case fold, where that is Latin-1 too (only µ's is not).
const ByteMap &foldMap()
{
    static const ByteMap map = [] {
        ByteMap m{};
        for (int b = 0; b < 256; ++b) {
            const char16_t f = QChar(char16_t(b)).toCaseFolded().unicode();
            m[b] = f <= 0xff ? uchar(f) : uchar(b);
        }
        return m;
    }();
    return map;
}

} // namespace

// A find text in the forms the lines are searched in: as it is for UTF-16
// lines, and for the Latin-1 lines that most are, as the bytes that each
// line byte, mapped to itself or to its case fold, is compared with.
struct ChatLogStore::Needle
{
    Needle(QStringView text, Qt::CaseSensitivity sensitivity) : utf16(text), cs(sensitivity)
    {
        const QString form = cs == Qt::CaseSensitive ? text.toString() : text.toString().toCaseFolded();
        latin1Ok = form.size() == text.size() && isLatin1(form);
        if (!latin1Ok)
            return;
        bytes = form.toLatin1();
        map = cs == Qt::CaseSensitive ? &identityMap() : &foldMap();
        for (int b = 0; b < 256; ++b) {
            if ((*map)[b] != uchar(bytes[0]))
                continue;
            if (starts < 2)
                start[starts] = uchar(b);
            ++starts;
        }
    }

    // The first match in `line` at or after `from`, or -1.
    qsizetype findIn(const uchar *line, qsizetype n, qsizetype from) const
    {
        const qsizetype m = bytes.size();
        const auto *q = reinterpret_cast<const uchar *>(bytes.constData());
        const ByteMap &fold = *map;
        const auto matchesAt = [&](qsizetype at) {
            for (qsizetype k = 1; k < m; ++k) {
                if (fold[line[at + k]] != q[k])
                    return false;
            }
            return true;
        };
        qsizetype i = from;
#if defined(__SSE2__)
        // Sixteen bytes at a time for the first character, the rest only
        // where it is. (Three bytes folding to one character: none in
        // Latin-1, but then the plain loop below takes every byte.)
        if (starts == 1 || starts == 2) {
            const __m128i a = _mm_set1_epi8(char(start[0]));
            const __m128i b = _mm_set1_epi8(char(start[starts - 1]));
            for (; i + 16 <= n && i <= n - m; i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + i));
                unsigned bits = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b))));
                while (bits) {
                    const qsizetype at = i + __builtin_ctz(bits);
                    if (at > n - m)
                        return -1;
                    if (matchesAt(at))
                        return at;
                    bits &= bits - 1;
                }
            }
        }
#endif
        for (; i <= n - m; ++i) {
            if (fold[line[i]] == q[0] && matchesAt(i))
                return i;
        }
        return -1;
    }

    QStringView utf16;
    Qt::CaseSensitivity cs;
    bool latin1Ok = false;
    QByteArray bytes;
    const ByteMap *map = nullptr;
    uchar start[2] = {0, 0};
    int starts = 0;
};

ChatLogStore::ChatLogStore() = default;

void ChatLogStore::append(const QString &timestamp, const ChatLine &segments)
{
    qsizetype chars = timestamp.size();
    bool wide = !isLatin1(timestamp);
    for (const ChatSegment &s : segments) {
        chars += s.text.size();
        wide = wide || !isLatin1(s.text);
    }
    const qsizetype bytes = wide ? chars * 2 : chars;

    LineRecord record{m_charBase + m_textLength, m_segmentBase + m_segmentLength.size(), 0, 0};
    if (bytes > 0) {
        QByteArray *chunk = m_chunks.isEmpty() ? nullptr : &m_chunks.last();
        // UTF-16 text starts on an even offset.
        qsizetype pad = (wide && chunk && chunk->size() % 2) ? 1 : 0;
        if (!chunk || chunk->capacity() - chunk->size() < bytes + pad) {
            QByteArray fresh;
            fresh.reserve(std::max(ChunkBytes, bytes));
            m_chunks.append(std::move(fresh));
            chunk = &m_chunks.last();
            pad = 0;
        }
        if (pad)
            chunk->append('\0');
        record.chunk = (m_chunkBase + quint32(m_chunks.size() - 1)) | (wide ? WideFlag : 0);
        record.offset = quint32(chunk->size());
        const auto put = [chunk, wide](QStringView text) {
            if (wide) {
                chunk->append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
                return;
            }
            const qsizetype at = chunk->size();
            chunk->resize(at + text.size());
            char *dst = chunk->data() + at;
            for (QChar c : text)
                *dst++ = char(c.unicode());
        };
        put(timestamp);
        for (const ChatSegment &s : segments)
            put(s.text);
    }
    record.chunk |= quint32(segments.mark) << MarkShift;
    m_lines.append(record);

    m_segmentColour.append(colourIndex(ChatColor::Grey, m_segmentLength.size()));
    m_segmentLength.append(quint32(timestamp.size()));
    for (const ChatSegment &s : segments) {
        m_segmentColour.append(colourIndex(s.color, m_segmentLength.size()));
        m_segmentLength.append(quint32(s.text.size()));
    }

    // The CR LF takes the colour of the last segment (grey with none).
    m_textLength += chars + 2;
    m_selStart = m_textLength;
    m_selLength = 0;
}

qsizetype ChatLogStore::dropFirstLines(qsizetype count)
{
    count = std::clamp<qsizetype>(count, 0, m_lines.size());
    if (count == 0)
        return 0;
    const qint64 chars = lineEnd(count - 1);
    const qint64 segments = segmentEnd(count - 1);
    // Into fresh arrays with room for as many again: a QList that lost its
    // front would grow anew at its end, to twice the size, and a log kept at
    // its limit by repeated drops would take twice the memory it needs.
    const auto keepTail = [](auto &list, qsizetype from, qsizetype room) {
        std::remove_reference_t<decltype(list)> kept;
        kept.reserve(list.size() - from + room);
        kept.append(list.sliced(from));
        list.swap(kept);
    };
    keepTail(m_lines, count, count);
    keepTail(m_segmentLength, segments, segments);
    keepTail(m_segmentColour, segments, segments);
    if (!m_overflowColours.isEmpty()) {
        const qint64 firstKept = m_segmentBase + segments;
        m_overflowColours.removeIf([firstKept](const auto &entry) { return entry.key() < firstKept; });
    }
    m_charBase += chars;
    m_segmentBase += segments;
    m_textLength -= chars;
    // The chunks before the first kept line's are free; the last one is the
    // one appends fill, so it stays even when it holds no line any more.
    // A line without text has no chunk; chunks fill in order, so the first
    // line with text holds the first chunk needed.
    quint32 firstChunk = m_chunkBase + quint32(std::max<qsizetype>(0, m_chunks.size() - 1));
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (lineTextLength(i) > 0) {
            firstChunk = m_lines[i].chunk & ChunkBits;
            break;
        }
    }
    if (const qsizetype drop = qsizetype(firstChunk - m_chunkBase); drop > 0) {
        m_chunks.remove(0, drop);
        m_chunkBase = firstChunk;
    }

    const qint64 selEnd = std::max<qint64>(0, m_selStart + m_selLength - chars);
    m_selStart = std::max<qint64>(0, m_selStart - chars);
    m_selLength = selEnd - m_selStart;
    return chars;
}

QString ChatLogStore::text() const
{
    QString text;
    text.reserve(m_textLength);
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        appendLineText(text, i);
        text += u"\r\n";
    }
    return text;
}

bool ChatLogStore::select(qsizetype anchor, qsizetype cursor)
{
    anchor = std::clamp<qint64>(anchor, 0, m_textLength);
    cursor = std::clamp<qint64>(cursor, 0, m_textLength);
    const qint64 start = std::min(anchor, cursor);
    const qint64 length = std::max(anchor, cursor) - start;
    if (start == m_selStart && length == m_selLength)
        return false;
    m_selStart = start;
    m_selLength = length;
    return true;
}

QString ChatLogStore::selectedText() const
{
    return selectionText(&ChatLogStore::appendLineText);
}

QString ChatLogStore::selectionText(void (ChatLogStore::*appendText)(QString &, qsizetype) const) const
{
    QString out;
    if (m_selLength <= 0)
        return out;
    out.reserve(m_selLength);
    const qint64 s = m_selStart;
    const qint64 e = m_selStart + m_selLength;
    QString full;
    for (qsizetype i = lineAt(s); i < m_lines.size() && lineStart(i) < e; ++i) {
        full.clear();
        (this->*appendText)(full, i);
        full += u"\r\n";
        const qint64 start = lineStart(i);
        const qint64 from = std::max(s, start) - start;
        const qint64 to = std::min(e, lineEnd(i)) - start;
        out += QStringView(full).mid(from, to - from);
    }
    return out;
}

Rgb ChatLogStore::colorAt(qsizetype position) const
{
    if (position < 0 || position >= m_textLength)
        return {};
    const qsizetype i = lineAt(position);
    const qint64 offset = position - lineStart(i);
    const qint64 end = segmentEnd(i);
    qint64 reached = 0;
    for (qint64 s = firstSegment(i); s < end; ++s) {
        reached += m_segmentLength[s];
        if (offset < reached)
            return colour(s);
    }
    return colour(end - 1);
}

ChatLine ChatLogStore::lineSegments(qsizetype index) const
{
    ChatLine line;
    if (index < 0 || index >= m_lines.size())
        return line;
    const QString text = lineText(index);
    qsizetype at = 0;
    for (qint64 s = firstSegment(index), end = segmentEnd(index); s < end; ++s) {
        const qsizetype length = m_segmentLength[s];
        line.append({colour(s), text.mid(at, length)});
        at += length;
    }
    line.mark = lineMark(index);
    return line;
}

QString ChatLogStore::lineText(qsizetype index) const
{
    QString text;
    appendLineText(text, index);
    return text;
}

qsizetype ChatLogStore::lineAt(qsizetype position) const
{
    const auto it = std::upper_bound(m_lines.cbegin(), m_lines.cend(), m_charBase + position,
                                     [](qint64 p, const LineRecord &r) { return p < r.charStart; });
    return qsizetype(it - m_lines.cbegin()) - 1;
}

LineMark ChatLogStore::lineMark(qsizetype index) const
{
    return LineMark((m_lines[index].chunk & MarkBits) >> MarkShift);
}

Rgb ChatLogStore::colour(qint64 segment) const
{
    const quint8 c = m_segmentColour[segment];
    return c == OverflowColour ? m_overflowColours.value(m_segmentBase + segment) : m_palette[c];
}

quint8 ChatLogStore::colourIndex(Rgb rgb, qint64 segment)
{
    const qsizetype i = m_palette.indexOf(rgb);
    if (i >= 0)
        return quint8(i);
    if (m_palette.size() < OverflowColour) {
        m_palette.append(rgb);
        return quint8(m_palette.size() - 1);
    }
    m_overflowColours.insert(m_segmentBase + segment, rgb);
    return OverflowColour;
}

const char *ChatLogStore::lineBytes(const LineRecord &record) const
{
    return m_chunks[(record.chunk & ChunkBits) - m_chunkBase].constData() + record.offset;
}

void ChatLogStore::appendLineText(QString &out, qsizetype index) const
{
    const qsizetype n = lineTextLength(index);
    if (n == 0)
        return;
    const LineRecord &r = m_lines[index];
    const char *src = lineBytes(r);
    if (r.chunk & WideFlag) {
        const qsizetype at = out.size();
        out.resize(at + n);
        std::memcpy(out.data() + at, src, size_t(n) * 2);
    } else {
        out.append(QLatin1String(src, n));
    }
}

QChar ChatLogStore::shownChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= 0x20 && u != 0x7f && u != 0x85 && u != 0x2028 && u != 0x2029)
        return c;
    switch (u) {
    case u'\t':
        return c; // drawn as space to the next stop, and copied as what it is
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x85:
    case 0x2028:
    case 0x2029:
        return QChar(0x21B5); // ↵
    case 0x7f:
        return QChar(0x2421); // ␡
    default:
        return QChar(char16_t(0x2400 + u)); // ␀ to ␟
    }
}

void ChatLogStore::appendShownLineText(QString &out, qsizetype index) const
{
    const qsizetype from = out.size();
    appendLineText(out, index);
    // Most lines hold no control character: a scan, and no write.
    QChar *const begin = out.data() + from;
    QChar *const end = out.data() + out.size();
    for (QChar *c = begin; c != end; ++c) {
        const char16_t u = c->unicode();
        if (u < 0x20 || u == 0x7f || u == 0x85 || u == 0x2028 || u == 0x2029)
            *c = shownChar(*c);
    }
}

QString ChatLogStore::shownSelectedText() const
{
    return selectionText(&ChatLogStore::appendShownLineText);
}

qsizetype ChatLogStore::matchInLine(qsizetype index, const Needle &needle, qsizetype from, bool backward) const
{
    const qsizetype n = lineTextLength(index);
    const qsizetype size = needle.utf16.size();
    if (n < size || (backward ? from < 1 : from > n - size))
        return -1;
    const LineRecord &r = m_lines[index];
    const char *src = lineBytes(r);
    if (r.chunk & WideFlag) {
        const QStringView line(reinterpret_cast<const QChar *>(src), n);
        return backward ? line.lastIndexOf(needle.utf16, std::min(from - 1, n - size), needle.cs)
                        : line.indexOf(needle.utf16, from, needle.cs);
    }
    if (needle.latin1Ok) {
        const auto *line = reinterpret_cast<const uchar *>(src);
        if (!backward)
            return needle.findIn(line, n, from);
        // Lines are short: the last match before `from` is the last of the forward ones.
        qsizetype last = -1;
        for (qsizetype at = needle.findIn(line, n, 0); at >= 0 && at < from; at = needle.findIn(line, n, at + 1))
            last = at;
        return last;
    }
    // A text beyond Latin-1 matches a Latin-1 line only by case (µ and the
    // like), which Qt's slower comparison decides.
    if (needle.cs == Qt::CaseSensitive)
        return -1;
    const QLatin1StringView line(src, n);
    return backward ? line.lastIndexOf(needle.utf16, std::min(from - 1, n - size), needle.cs)
                    : line.indexOf(needle.utf16, from, needle.cs);
}

qsizetype ChatLogStore::find(QStringView needle, qsizetype from, bool backward, Qt::CaseSensitivity cs) const
{
    if (needle.isEmpty() || m_lines.isEmpty())
        return -1;
    const Needle n(needle, cs);
    from = std::clamp<qint64>(from, 0, m_textLength);
    qsizetype i = from >= m_textLength ? m_lines.size() - 1 : lineAt(from);
    qsizetype offset = from - lineStart(i);
    while (i >= 0 && i < m_lines.size()) {
        const qsizetype at = matchInLine(i, n, offset, backward);
        if (at >= 0)
            return lineStart(i) + at;
        if (backward) {
            if (--i >= 0)
                offset = lineTextLength(i) + 1;
        } else {
            ++i;
            offset = 0;
        }
    }
    return -1;
}

qsizetype ChatLogStore::countMatches(QStringView needle, Qt::CaseSensitivity cs) const
{
    if (needle.isEmpty())
        return 0;
    const Needle n(needle, cs);
    qsizetype count = 0;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        for (qsizetype at = matchInLine(i, n, 0, false); at >= 0; at = matchInLine(i, n, at + needle.size(), false))
            ++count;
    }
    return count;
}
