#pragma once

#include "core/ChatTypes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// The chat log's content: lines of coloured segments, appended at the end
// and dropped from the start, and the selection in them. Positions count characters of text(), in which
// every line is "timestamp + segment texts + CR LF"; the timestamp is the
// line's first segment, in grey.
//
// Kept compact for logs of millions of lines: the texts live in shared byte
// chunks (one byte a character when the line is Latin-1), the segments as
// lengths and small colour indexes. An append costs the same at any size.
class ChatLogStore
{
public:
    ChatLogStore();

    // Appends one line: the timestamp in grey, each segment in its colour,
    // CR LF. The selection becomes an empty one at the end.
    void append(const QString &timestamp, const ChatLine &segments);

    // Drops the oldest `count` lines (all of them at most); positions after
    // them move down by the characters dropped, which it returns, and the
    // selection keeps to its characters (what of it was dropped is gone).
    qsizetype dropFirstLines(qsizetype count);

    QString text() const;
    qsizetype textLength() const { return m_textLength; }
    qsizetype lineCount() const { return m_lines.size(); }

    // Searching the lines' texts as stored, never across a line end: the
    // position in text() where a match of `needle` starts, or -1. Forward,
    // the first match starting at or after `from`; backward, the last one
    // starting before it. countMatches counts the matches that do not overlap.
    qsizetype find(QStringView needle, qsizetype from, bool backward, Qt::CaseSensitivity cs) const;
    qsizetype countMatches(QStringView needle, Qt::CaseSensitivity cs) const;

    // The selection; the start is where it begins, whichever way it was made.
    qsizetype selectionStart() const { return m_selStart; }
    qsizetype selectionLength() const { return m_selLength; }
    // Selects between the two positions (either order), clamped to the text.
    // Returns whether the selection changed.
    bool select(qsizetype anchor, qsizetype cursor);
    // The selected characters of text() (CR LF line ends).
    QString selectedText() const;
    // The same as the log shows it: what a copy takes (see shownChar).
    QString shownSelectedText() const;

    // How a character of a line's text is shown, so that the screen, the
    // clipboard and assistive technology get one and the same text: a line
    // break inside a line as "↵", another control character as its control
    // picture ("␀" for NUL), everything else as it is. One character for one,
    // so positions stay positions of text().
    static QChar shownChar(QChar c);
    // Line `index`'s text as shown, appended to `out`.
    void appendShownLineText(QString &out, qsizetype index) const;

    // The colour of the character at `position` (a CR LF has its line's last
    // segment's); black outside the text.
    Rgb colorAt(qsizetype position) const;
    // Line `index` as [grey timestamp, segments...] without its CR LF.
    ChatLine lineSegments(qsizetype index) const;

    // By line, for views: where it starts in text(), its text without CR LF
    // and that text's length, and the line holding `position`.
    qsizetype lineStart(qsizetype index) const { return m_lines[index].charStart - m_charBase; }
    QString lineText(qsizetype index) const;
    // Appends that text to `out`, without a string of its own.
    void appendLineText(QString &out, qsizetype index) const;
    qsizetype lineTextLength(qsizetype index) const { return lineEnd(index) - lineStart(index) - 2; }
    qsizetype lineAt(qsizetype position) const;
    LineMark lineMark(qsizetype index) const;
    // The segments of line `index`, timestamp first: their count, and each
    // one's length and colour.
    qsizetype segmentCount(qsizetype index) const { return segmentEnd(index) - firstSegment(index); }
    qsizetype segmentLength(qsizetype index, qsizetype segment) const
    {
        return m_segmentLength[firstSegment(index) + segment];
    }
    Rgb segmentColor(qsizetype index, qsizetype segment) const { return colour(firstSegment(index) + segment); }

private:
    // Every count below is since the log began: dropping lines moves the
    // bases, not the records.
    struct LineRecord
    {
        qint64 charStart;    // m_charBase + the line's first position in text()
        qint64 firstSegment; // m_segmentBase + its first index in the segment arrays; the timestamp comes first
        quint32 chunk;       // m_chunkBase + its index in m_chunks, | WideFlag for UTF-16 text, | the mark
        quint32 offset;      // byte offset of the text in its chunk
    };

    qint64 firstSegment(qsizetype index) const { return m_lines[index].firstSegment - m_segmentBase; }
    // Position just after the line's CR LF.
    qint64 lineEnd(qsizetype index) const { return index + 1 < m_lines.size() ? lineStart(index + 1) : m_textLength; }
    qint64 segmentEnd(qsizetype index) const
    {
        return index + 1 < m_lines.size() ? firstSegment(index + 1) : m_segmentLength.size();
    }
    Rgb colour(qint64 segment) const;
    // The selection's text, each line's text written by `appendText`.
    QString selectionText(void (ChatLogStore::*appendText)(QString &, qsizetype) const) const;
    // The start of a line's text in its chunk.
    const char *lineBytes(const LineRecord &record) const;
    // Where in line `index`'s text `needle` matches (-1 for nowhere): the
    // first match at or after `from`, or with `backward` the last one
    // starting before `from`.
    struct Needle;
    qsizetype matchInLine(qsizetype index, const Needle &needle, qsizetype from, bool backward) const;
    quint8 colourIndex(Rgb rgb, qint64 segment);

    QList<QByteArray> m_chunks;
    QList<LineRecord> m_lines;
    QList<quint32> m_segmentLength;
    QList<quint8> m_segmentColour;
    QList<Rgb> m_palette;
    QHash<qint64, Rgb> m_overflowColours;
    qint64 m_textLength = 0;
    qint64 m_charBase = 0;
    qint64 m_segmentBase = 0;
    quint32 m_chunkBase = 0;

    qint64 m_selStart = 0;
    qint64 m_selLength = 0;
};
