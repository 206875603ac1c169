#pragma once

#include "core/ChatTypes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// The chat log's content: lines of coloured segments, only ever appended,
// and the selection in them. Positions count characters of text(), in which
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

    QString text() const;
    qsizetype textLength() const { return m_textLength; }
    qsizetype lineCount() const { return m_lines.size(); }

    // The selection; the start is where it begins, whichever way it was made.
    qsizetype selectionStart() const { return m_selStart; }
    qsizetype selectionLength() const { return m_selLength; }
    // Selects between the two positions (either order), clamped to the text.
    // Returns whether the selection changed.
    bool select(qsizetype anchor, qsizetype cursor);
    // The selected characters of text() (CR LF line ends).
    QString selectedText() const;

    // The colour of the character at `position` (a CR LF has its line's last
    // segment's); black outside the text.
    Rgb colorAt(qsizetype position) const;
    // Line `index` as [grey timestamp, segments...] without its CR LF.
    ChatLine lineSegments(qsizetype index) const;

    // By line, for views: where it starts in text(), its text without CR LF
    // and that text's length, and the line holding `position`.
    qsizetype lineStart(qsizetype index) const { return m_lines[index].charStart; }
    QString lineText(qsizetype index) const;
    // Appends that text to `out`, without a string of its own.
    void appendLineText(QString &out, qsizetype index) const;
    qsizetype lineTextLength(qsizetype index) const { return lineEnd(index) - m_lines[index].charStart - 2; }
    qsizetype lineAt(qsizetype position) const;
    LineMark lineMark(qsizetype index) const;
    // The segments of line `index`, timestamp first: their count, and each
    // one's length and colour.
    qsizetype segmentCount(qsizetype index) const { return segmentEnd(index) - m_lines[index].firstSegment; }
    qsizetype segmentLength(qsizetype index, qsizetype segment) const
    {
        return m_segmentLength[m_lines[index].firstSegment + segment];
    }
    Rgb segmentColor(qsizetype index, qsizetype segment) const { return colour(m_lines[index].firstSegment + segment); }

private:
    struct LineRecord
    {
        qint64 charStart;    // position of the line's first character in text()
        qint64 firstSegment; // index into the segment arrays; the timestamp comes first
        quint32 chunk;       // chunk index, | WideFlag for UTF-16 text, | the mark
        quint32 offset;      // byte offset of the text in its chunk
    };

    // Position just after the line's CR LF.
    qint64 lineEnd(qsizetype index) const
    {
        return index + 1 < m_lines.size() ? m_lines[index + 1].charStart : m_textLength;
    }
    qint64 segmentEnd(qsizetype index) const
    {
        return index + 1 < m_lines.size() ? m_lines[index + 1].firstSegment : m_segmentLength.size();
    }
    Rgb colour(qint64 segment) const;
    quint8 colourIndex(Rgb rgb, qint64 segment);

    QList<QByteArray> m_chunks;
    QList<LineRecord> m_lines;
    QList<quint32> m_segmentLength;
    QList<quint8> m_segmentColour;
    QList<Rgb> m_palette;
    QHash<qint64, Rgb> m_overflowColours;
    qint64 m_textLength = 0;

    qint64 m_selStart = 0;
    qint64 m_selLength = 0;
};
