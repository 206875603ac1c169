#include "ui/ChatLog.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHash>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

// Line texts are packed into chunks of this size; a line never straddles two,
// and a line longer than this gets a chunk of its own.
constexpr qsizetype ChunkBytes = 256 * 1024;
// Set in LineRecord::chunk when the line's text is stored as UTF-16 rather
// than Latin-1 (one byte a character).
constexpr quint32 WideFlag = 0x80000000u;
// A colour index meaning "look the colour up in the overflow table"; the log
// uses a handful of colours, so this only guards against odd callers.
constexpr quint8 OverflowColour = 0xff;
// Laid-out lines kept; the ones in sight are never dropped, so a very tall
// viewport may briefly keep more.
constexpr qsizetype LayoutCacheLimit = 512;
constexpr qreal Margin = 2;
// Appends refresh the scroll bar and the picture at most this often: a
// repaint of the visible lines and the bar costs far more than an append,
// so under a stream of small arrivals it must not happen per arrival.
constexpr int FrameMs = 16;

struct LineRecord
{
    qint64 charStart;    // position of the line's first character in Text()
    qint64 firstSegment; // index into the segment arrays; the timestamp comes first
    quint32 chunk;       // chunk index, | WideFlag for UTF-16 text
    quint32 offset;      // byte offset of the text in its chunk
};

struct CachedLayout
{
    CachedLayout(const QString &text, const QFont &font, const QPaintDevice *device)
        : layout(text, font, device)
    {
    }

    QTextLayout layout;
    qreal height = 0;
    quint64 stamp = 0;
};

struct PlacedLine
{
    qsizetype index;
    qreal y;
    const CachedLayout *layout;
};

bool isLatin1(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xff; });
}

QColor opaque(QRgb rgb)
{
    return QColor(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

} // namespace

struct ChatLog::Private
{
    explicit Private(ChatLog *owner) : q(owner) {}

    ChatLog *q;

    // The store.
    QList<QByteArray> chunks;
    QList<LineRecord> lines;
    QList<quint32> segmentLength;
    QList<quint8> segmentColour;
    QList<QRgb> palette;
    QHash<qint64, QRgb> overflowColours;
    qint64 textLength = 0;

    // Selection; a mouse drag keeps its anchor here.
    qint64 selStart = 0;
    qint64 selLength = 0;
    bool dragging = false;
    qint64 anchor = 0;

    // The view.
    bool followTail = true;
    bool refreshQueued = false;
    bool holdUntilPaint = false;
    QTimer frameTimer;
    QElapsedTimer lastRefresh;
    bool settingRange = false;
    mutable std::unordered_map<qsizetype, std::unique_ptr<CachedLayout>> layouts;
    mutable int layoutWidth = -1;
    mutable quint64 pass = 0;

    qsizetype lineAt(qint64 position) const
    {
        const auto it = std::upper_bound(lines.cbegin(), lines.cend(), position,
                                         [](qint64 p, const LineRecord &r) { return p < r.charStart; });
        return qsizetype(it - lines.cbegin()) - 1;
    }

    // Position just after the line's CR LF.
    qint64 lineEnd(qsizetype i) const
    {
        return i + 1 < lines.size() ? lines[i + 1].charStart : textLength;
    }

    qsizetype textLengthOf(qsizetype i) const { return lineEnd(i) - lines[i].charStart - 2; }

    qint64 segmentEnd(qsizetype i) const
    {
        return i + 1 < lines.size() ? lines[i + 1].firstSegment : segmentLength.size();
    }

    QRgb colour(qint64 segment) const
    {
        const quint8 c = segmentColour[segment];
        return c == OverflowColour ? overflowColours.value(segment) : palette[c];
    }

    quint8 colourIndex(QRgb rgb, qint64 segment)
    {
        const qsizetype i = palette.indexOf(rgb);
        if (i >= 0)
            return quint8(i);
        if (palette.size() < OverflowColour) {
            palette.append(rgb);
            return quint8(palette.size() - 1);
        }
        overflowColours.insert(segment, rgb);
        return OverflowColour;
    }

    void appendText(QString &out, qsizetype i) const
    {
        const qsizetype n = textLengthOf(i);
        if (n == 0)
            return;
        const LineRecord &r = lines[i];
        const char *src = chunks[r.chunk & ~WideFlag].constData() + r.offset;
        if (r.chunk & WideFlag) {
            const qsizetype at = out.size();
            out.resize(at + n);
            std::memcpy(out.data() + at, src, size_t(n) * 2);
        } else {
            out.append(QLatin1String(src, n));
        }
    }

    QString lineText(qsizetype i) const
    {
        QString text;
        appendText(text, i);
        return text;
    }

    int wrapWidth() const { return std::max(1, q->viewport()->width() - int(2 * Margin)); }

    const CachedLayout *layout(qsizetype i) const
    {
        const int width = wrapWidth();
        if (width != layoutWidth) {
            layouts.clear();
            layoutWidth = width;
        }
        if (const auto it = layouts.find(i); it != layouts.end()) {
            it->second->stamp = pass;
            return it->second.get();
        }
        if (qsizetype(layouts.size()) >= LayoutCacheLimit)
            std::erase_if(layouts, [this](const auto &entry) { return entry.second->stamp != pass; });

        // Control characters are shown, not obeyed, except that an embedded
        // line feed breaks the row; the mapping is one to one, so cursor
        // positions in the layout stay positions in Text().
        QString text = lineText(i);
        for (QChar &c : text) {
            if (c == u'\n')
                c = QChar::LineSeparator;
            else if (c.unicode() < 0x20 && c != u'\t')
                c = u' ';
        }

        QList<QTextLayout::FormatRange> formats;
        int start = 0;
        for (qint64 s = lines[i].firstSegment, end = segmentEnd(i); s < end; ++s) {
            const int length = int(segmentLength[s]);
            if (length > 0) {
                QTextLayout::FormatRange range;
                range.start = start;
                range.length = length;
                range.format.setForeground(opaque(colour(s)));
                formats.append(range);
            }
            start += length;
        }

        auto entry = std::make_unique<CachedLayout>(text, q->font(), q->viewport());
        QTextLayout &tl = entry->layout;
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        tl.setTextOption(option);
        tl.setFormats(formats);
        tl.setCacheEnabled(true);
        qreal y = 0;
        tl.beginLayout();
        for (QTextLine row = tl.createLine(); row.isValid(); row = tl.createLine()) {
            row.setLeadingIncluded(true);
            row.setLineWidth(width);
            row.setPosition(QPointF(0, y));
            y += row.height();
        }
        tl.endLayout();
        entry->height = std::max<qreal>(y, q->fontMetrics().lineSpacing());
        entry->stamp = pass;
        const CachedLayout *result = entry.get();
        layouts.emplace(i, std::move(entry));
        return result;
    }

    // Scroll value v (top-anchored) shows line v at the top. At the maximum,
    // or while following the newest line, the view is anchored at the bottom
    // so the newest line is wholly in sight -- unless everything fits, in
    // which case the lines start at the top.
    QList<PlacedLine> placeLines() const
    {
        ++pass;
        QList<PlacedLine> placed;
        const qsizetype n = lines.size();
        if (n == 0)
            return placed;
        const qreal height = q->viewport()->height();
        const QScrollBar *bar = q->verticalScrollBar();
        if (followTail || bar->value() >= bar->maximum()) {
            qreal y = height - Margin;
            for (qsizetype i = n; i > 0 && y > 0;) {
                const CachedLayout *l = layout(--i);
                y -= l->height;
                placed.append({i, y, l});
            }
            std::reverse(placed.begin(), placed.end());
            if (!placed.isEmpty() && placed.first().index == 0 && placed.first().y > Margin) {
                const qreal shift = Margin - placed.first().y;
                for (PlacedLine &p : placed)
                    p.y += shift;
            }
        } else {
            qreal y = Margin;
            for (qsizetype i = std::clamp<qsizetype>(bar->value(), 0, n - 1); i < n && y < height; ++i) {
                const CachedLayout *l = layout(i);
                placed.append({i, y, l});
                y += l->height;
            }
        }
        return placed;
    }

    // The first line of the last page: the smallest index from which all
    // lines to the end fit, or the last line when even it alone does not.
    // Only the lines of that page are laid out.
    qsizetype tailStart() const
    {
        ++pass;
        const qsizetype n = lines.size();
        const qreal room = q->viewport()->height() - 2 * Margin;
        qreal used = 0;
        qsizetype i = n;
        while (i > 0) {
            const qreal h = layout(i - 1)->height;
            if (used + h > room)
                break;
            used += h;
            --i;
        }
        return i == n ? std::max<qsizetype>(0, n - 1) : i;
    }

    qint64 positionAt(QPointF point) const
    {
        const QList<PlacedLine> placed = placeLines();
        if (placed.isEmpty())
            return 0;
        const PlacedLine *hit = nullptr;
        if (point.y() < placed.first().y) {
            hit = &placed.first();
        } else {
            for (const PlacedLine &p : placed) {
                if (point.y() < p.y + p.layout->height) {
                    hit = &p;
                    break;
                }
            }
        }
        if (!hit) {
            // Below the newest line: the very end, so a drag can take its CR LF.
            if (placed.last().index == lines.size() - 1)
                return textLength;
            hit = &placed.last();
        }
        const QTextLayout &tl = hit->layout->layout;
        const qint64 start = lines[hit->index].charStart;
        if (tl.lineCount() == 0)
            return start;
        int row = 0;
        for (int r = 1; r < tl.lineCount(); ++r) {
            if (point.y() - hit->y >= tl.lineAt(r).y())
                row = r;
        }
        return start + tl.lineAt(row).xToCursor(point.x() - Margin);
    }
};

ChatLog::ChatLog(QWidget *parent)
    : QAbstractScrollArea(parent), d(new Private(this))
{
    setAccessibleName(u"Chat log"_s);
    // Shown once there is something to scroll, as a rich-text box does. Its
    // coming narrows the lines, which only adds rows, so it never goes again
    // until the window widens; the resize recomputes the range at the new
    // width. (Shown from the start, its gradient would also be the first
    // paint's most costly part.)
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window pops its own menu on MouseUp; right presses must reach us.
    setContextMenuPolicy(Qt::PreventContextMenu);
    viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setRange(0, 0);
    d->frameTimer.setSingleShot(true);
    connect(&d->frameTimer, &QTimer::timeout, this, [this] { refresh(); });
}

ChatLog::~ChatLog()
{
    delete d;
}

void ChatLog::AppendLine(const QString &timestamp, const ChatLine &segments)
{
    qsizetype chars = timestamp.size();
    bool wide = !isLatin1(timestamp);
    for (const ChatSegment &s : segments) {
        chars += s.text.size();
        wide = wide || !isLatin1(s.text);
    }
    const qsizetype bytes = wide ? chars * 2 : chars;

    LineRecord record{d->textLength, d->segmentLength.size(), 0, 0};
    if (bytes > 0) {
        QByteArray *chunk = d->chunks.isEmpty() ? nullptr : &d->chunks.last();
        // UTF-16 text starts on an even offset.
        qsizetype pad = (wide && chunk && chunk->size() % 2) ? 1 : 0;
        if (!chunk || chunk->capacity() - chunk->size() < bytes + pad) {
            QByteArray fresh;
            fresh.reserve(std::max(ChunkBytes, bytes));
            d->chunks.append(std::move(fresh));
            chunk = &d->chunks.last();
            pad = 0;
        }
        if (pad)
            chunk->append('\0');
        record.chunk = quint32(d->chunks.size() - 1) | (wide ? WideFlag : 0);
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
    d->lines.append(record);

    d->segmentColour.append(d->colourIndex(ChatColor::Grey, d->segmentLength.size()));
    d->segmentLength.append(quint32(timestamp.size()));
    for (const ChatSegment &s : segments) {
        d->segmentColour.append(d->colourIndex(s.color, d->segmentLength.size()));
        d->segmentLength.append(quint32(s.text.size()));
    }

    // The CR LF takes the colour of the last segment (grey with none).
    d->textLength += chars + 2;
    d->selStart = d->textLength;
    d->selLength = 0;
    d->dragging = false;
    d->followTail = true;
    scheduleRefresh();
}

QString ChatLog::Text() const
{
    QString text;
    text.reserve(d->textLength);
    for (qsizetype i = 0; i < d->lines.size(); ++i) {
        d->appendText(text, i);
        text += u"\r\n";
    }
    return text;
}

qsizetype ChatLog::TextLength() const
{
    return d->textLength;
}

qsizetype ChatLog::LineCount() const
{
    return d->lines.size();
}

qsizetype ChatLog::SelStart() const
{
    return d->selStart;
}

void ChatLog::SetSelStart(qsizetype start)
{
    setSelection(std::clamp<qint64>(start, 0, d->textLength), std::clamp<qint64>(start, 0, d->textLength));
}

qsizetype ChatLog::SelLength() const
{
    return d->selLength;
}

void ChatLog::SetSelLength(qsizetype length)
{
    setSelection(d->selStart, d->selStart + std::clamp<qint64>(length, 0, d->textLength - d->selStart));
}

void ChatLog::SelectAll()
{
    setSelection(0, d->textLength);
}

QString ChatLog::SelectedText() const
{
    QString out;
    if (d->selLength <= 0)
        return out;
    out.reserve(d->selLength);
    const qint64 s = d->selStart;
    const qint64 e = d->selStart + d->selLength;
    QString full;
    for (qsizetype i = d->lineAt(s); i < d->lines.size() && d->lines[i].charStart < e; ++i) {
        full.clear();
        d->appendText(full, i);
        full += u"\r\n";
        const qint64 start = d->lines[i].charStart;
        const qint64 from = std::max(s, start) - start;
        const qint64 to = std::min(e, d->lineEnd(i)) - start;
        out += QStringView(full).mid(from, to - from);
    }
    return out;
}

QRgb ChatLog::ColorAt(qsizetype position) const
{
    if (position < 0 || position >= d->textLength)
        return 0;
    const qsizetype i = d->lineAt(position);
    const qint64 offset = position - d->lines[i].charStart;
    const qint64 end = d->segmentEnd(i);
    qint64 reached = 0;
    for (qint64 s = d->lines[i].firstSegment; s < end; ++s) {
        reached += d->segmentLength[s];
        if (offset < reached)
            return d->colour(s);
    }
    return d->colour(end - 1);
}

ChatLine ChatLog::LineSegments(qsizetype index) const
{
    ChatLine line;
    if (index < 0 || index >= d->lines.size())
        return line;
    const QString text = d->lineText(index);
    qsizetype at = 0;
    for (qint64 s = d->lines[index].firstSegment, end = d->segmentEnd(index); s < end; ++s) {
        const qsizetype length = d->segmentLength[s];
        line.append({d->colour(s), text.mid(at, length)});
        at += length;
    }
    return line;
}

int ChatLog::VisualRowCount(qsizetype index) const
{
    if (index < 0 || index >= d->lines.size())
        return 0;
    return d->layout(index)->layout.lineCount();
}

bool ChatLog::IsLineFullyVisible(qsizetype index) const
{
    const qreal height = viewport()->height();
    for (const PlacedLine &p : d->placeLines()) {
        if (p.index == index)
            return p.y >= 0 && p.y + p.layout->height <= height;
    }
    return false;
}

QPoint ChatLog::PointForPosition(qsizetype position) const
{
    if (position < 0 || position > d->textLength || d->lines.isEmpty())
        return QPoint(-1, -1);
    const qsizetype i = position == d->textLength ? d->lines.size() - 1 : d->lineAt(position);
    const int offset = int(std::min<qint64>(position - d->lines[i].charStart, d->textLengthOf(i)));
    for (const PlacedLine &p : d->placeLines()) {
        if (p.index != i)
            continue;
        const QTextLayout &tl = p.layout->layout;
        if (tl.lineCount() == 0)
            break;
        QTextLine row = tl.lineForTextPosition(offset);
        if (!row.isValid())
            row = tl.lineAt(tl.lineCount() - 1);
        return QPointF(Margin + row.cursorToX(offset), p.y + row.y() + row.height() / 2).toPoint();
    }
    return QPoint(-1, -1);
}

void ChatLog::paintEvent(QPaintEvent *event)
{
    // Only when the window did not take it before its paint; the scroll bar
    // then follows with one more.
    if (d->refreshQueued && d->holdUntilPaint)
        refresh();
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, Qt::black);

    const qint64 selEnd = d->selStart + d->selLength;
    const QPalette &pal = palette();
    const qreal spaceWidth = fontMetrics().horizontalAdvance(u' ');
    for (const PlacedLine &p : d->placeLines()) {
        if (p.y + p.layout->height < area.top() || p.y > area.bottom() + 1)
            continue;
        const QTextLayout &tl = p.layout->layout;
        const qint64 start = d->lines[p.index].charStart;
        const qint64 textEnd = start + d->textLengthOf(p.index);
        QList<QTextLayout::FormatRange> selections;
        bool lineEndSelected = false;
        if (d->selLength > 0 && d->selStart < textEnd + 2 && selEnd > start) {
            const qint64 from = std::max(d->selStart, start);
            const qint64 to = std::min(selEnd, textEnd);
            if (to > from) {
                QTextLayout::FormatRange range;
                range.start = int(from - start);
                range.length = int(to - from);
                range.format.setBackground(pal.highlight());
                range.format.setForeground(pal.highlightedText());
                selections.append(range);
            }
            lineEndSelected = selEnd > textEnd;
        }
        tl.draw(&painter, QPointF(Margin, p.y), selections, area);
        if (lineEndSelected && tl.lineCount() > 0) {
            // The CR LF has no glyph; mark it like an editor marks a selected line end.
            const QTextLine last = tl.lineAt(tl.lineCount() - 1);
            painter.fillRect(QRectF(Margin + last.naturalTextWidth(), p.y + last.y(), spaceWidth, last.height()),
                             pal.highlight());
        }
    }
}

void ChatLog::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void ChatLog::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    updateScrollRange();
}

void ChatLog::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        d->layouts.clear();
        updateScrollRange();
    }
}

void ChatLog::scrollContentsBy(int, int)
{
    if (!d->settingRange) {
        const QScrollBar *bar = verticalScrollBar();
        d->followTail = bar->value() >= bar->maximum();
    }
    viewport()->update();
}

void ChatLog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        d->dragging = true;
        d->anchor = d->positionAt(event->position());
        setSelection(d->anchor, d->anchor);
    }
    event->accept();
}

void ChatLog::mouseMoveEvent(QMouseEvent *event)
{
    if (!d->dragging || !(event->buttons() & Qt::LeftButton))
        return;
    // Dragging past an edge scrolls a line per move.
    QScrollBar *bar = verticalScrollBar();
    if (event->position().y() < 0)
        bar->setValue(bar->value() - 1);
    else if (event->position().y() > viewport()->height())
        bar->setValue(bar->value() + 1);
    setSelection(d->anchor, d->positionAt(event->position()));
}

void ChatLog::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && d->dragging) {
        d->dragging = false;
        setSelection(d->anchor, d->positionAt(event->position()));
    }
    emit MouseUp(event->button(), event->globalPosition().toPoint());
}

void ChatLog::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || d->lines.isEmpty()) {
        mousePressEvent(event);
        return;
    }
    const qint64 position = d->positionAt(event->position());
    const qsizetype i = position >= d->textLength ? d->lines.size() - 1 : d->lineAt(position);
    const QString text = d->lineText(i);
    const auto isWordChar = [&text](qsizetype k) { return text[k].isLetterOrNumber() || text[k] == u'_'; };
    qsizetype from = std::min<qint64>(position - d->lines[i].charStart, text.size());
    qsizetype to = from;
    while (from > 0 && isWordChar(from - 1))
        --from;
    while (to < text.size() && isWordChar(to))
        ++to;
    d->dragging = false;
    if (from == to) {
        mousePressEvent(event);
        return;
    }
    const qint64 start = d->lines[i].charStart;
    setSelection(start + from, start + to);
    event->accept();
}

void ChatLog::contextMenuEvent(QContextMenuEvent *event)
{
    // The window shows the log's menu from MouseUp; nothing else may.
    event->accept();
}

void ChatLog::scheduleRefresh()
{
    if (d->refreshQueued)
        return;
    d->refreshQueued = true;
    if (d->holdUntilPaint && isVisible()) {
        viewport()->update();   // brings the paint that takes it
        return;
    }
    // However many lines arrive meanwhile: on the next pass of the event loop
    // after a quiet spell, else when the current frame is over.
    const qint64 since = d->lastRefresh.isValid() ? d->lastRefresh.elapsed() : FrameMs;
    if (since >= FrameMs)
        QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
    else
        d->frameTimer.start(int(FrameMs - since));
}

void ChatLog::SetHoldUntilPaint(bool hold)
{
    d->holdUntilPaint = hold;
    if (!hold)
        ApplyHeld();
}

void ChatLog::ApplyHeld()
{
    if (!d->refreshQueued)
        return;
    d->frameTimer.stop();
    refresh();
}

void ChatLog::refresh()
{
    d->refreshQueued = false;
    d->lastRefresh.start();
    updateScrollRange();
}

void ChatLog::updateScrollRange()
{
    if (!isVisible())
        return; // showEvent catches up
    QScrollBar *bar = verticalScrollBar();
    d->settingRange = true;
    bar->setRange(0, int(std::min<qsizetype>(d->tailStart(), INT_MAX)));
    bar->setPageStep(std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing())));
    if (d->followTail)
        bar->setValue(bar->maximum());
    d->settingRange = false;
    viewport()->update();
}

void ChatLog::setSelection(qsizetype anchor, qsizetype cursor)
{
    const qint64 start = std::min(anchor, cursor);
    const qint64 length = std::max(anchor, cursor) - start;
    if (start == d->selStart && length == d->selLength)
        return;
    d->selStart = start;
    d->selLength = length;
    viewport()->update();
}
