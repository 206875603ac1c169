#include "ui/ChatLog.h"

#include "core/ChatLogStore.h"
#include "core/TextLinks.h"
#include "ui/ChatLogAccessible.h"
#include "ui/ChatLogFindBar.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

using namespace Qt::StringLiterals;

namespace {

// Laid-out lines kept; the ones in sight are never dropped, so a very tall
// viewport may briefly keep more.
constexpr qsizetype LayoutCacheLimit = 512;
constexpr qreal Margin = 2;
// Appends refresh the scroll bar and the picture at most this often: a
// repaint of the visible lines and the bar costs far more than an append,
// so under a stream of small arrivals it must not happen per arrival.
constexpr int FrameMs = 16;

// Right-to-left text keeps to its segment: the last segment (what a member
// said) is laid out between FSI and PDI, so its direction neither reorders
// the name before it nor the next line. The layout's text is the line's
// text with those two marks; positions are translated both ways.
constexpr QChar FirstStrongIsolate(0x2068);
constexpr QChar PopDirectionalIsolate(0x2069);

struct CachedLayout
{
    CachedLayout(const QString &text, const QFont &font, const QPaintDevice *device) : layout(text, font, device) {}

    // A position in the line's text to one in the layout's, and back.
    int toLayout(qsizetype offset) const
    {
        if (isolateStart < 0)
            return int(offset);
        return int(offset) + (offset >= isolateStart) + (offset >= isolateEnd);
    }
    qsizetype fromLayout(int at) const
    {
        if (isolateStart < 0 || at <= isolateStart)
            return at;
        return at <= isolateEnd + 1 ? at - 1 : at - 2;
    }

    QTextLayout layout;
    QList<TextLink> links;
    qreal height = 0;
    quint64 stamp = 0;
    qsizetype isolateStart = -1; // in the line's text; -1: no isolate
    qsizetype isolateEnd = -1;
};

struct PlacedLine
{
    qsizetype index;
    qreal y;
    const CachedLayout *layout;
};

QColor toColor(Rgb rgb)
{
    return QColor(rgb.red(), rgb.green(), rgb.blue());
}

// A line that asks for attention has a bar in the margin before it, the
// height of all its rows: the text itself does not move.
void drawLineMark(QPainter &painter, const ChatLogStore &store, const PlacedLine &line)
{
    if (store.lineMark(line.index) == LineMark::None)
        return;
    painter.fillRect(QRectF(0, line.y, Margin, line.layout->height), toColor(ChatColor::Highlight));
}

// A row of a line in sight, and a place in it.
struct Spot
{
    QTextLine row;
    qreal y;    // the line's top in the viewport
    int offset; // in the line's text
    int at;     // the same in the layout's text
    const CachedLayout *layout;
};

// Runs `run` on the next pass of the event loop after a quiet spell (`last`
// at least a frame ago), else from `timer` when the current frame is over.
void withinFrame(QObject *context, QTimer &timer, const QElapsedTimer &last, const std::function<void()> &run)
{
    const qint64 since = last.isValid() ? last.elapsed() : FrameMs;
    if (since >= FrameMs)
        QMetaObject::invokeMethod(context, run, Qt::QueuedConnection);
    else
        timer.start(int(FrameMs - since));
}

// The log's font sizes, in points, that zooming steps through.
constexpr int ZoomSizes[] = {6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 32, 36, 40, 48, 56, 64, 72};

// Find's "Highlight all" in one line's text.
QList<QTextLayout::FormatRange> highlightRanges(const QString &text, const QString &needle, Qt::CaseSensitivity cs)
{
    QList<QTextLayout::FormatRange> ranges;
    for (qsizetype at = text.indexOf(needle, 0, cs); at >= 0; at = text.indexOf(needle, at + needle.size(), cs)) {
        QTextLayout::FormatRange range;
        range.start = int(at);
        range.length = int(needle.size());
        range.format.setBackground(QColor(0x80, 0x60, 0x00));
        ranges.append(range);
    }
    return ranges;
}

// Qt keeps the first accessible interface it makes for an object, so the
// log's factory must be in place before the widget is.
QWidget *withAccessibility(QWidget *parent)
{
    ChatLogAccessible::installFactory();
    return parent;
}

} // namespace

struct ChatLog::Private
{
    explicit Private(ChatLog *owner) : q(owner) {}

    ChatLog *q;
    ChatLogStore store;

    // The selection's fixed end and its moving one, the caret; a mouse drag
    // or Shift with the keys moves the caret away from the anchor.
    bool dragging = false;
    qsizetype anchor = 0;
    qsizetype caret = 0;
    // The column that Up and Down keep to across short lines, or -1.
    qsizetype goalColumn = -1;

    // Lines from this one on wait to be announced to assistive technology;
    // they moved the caret to the end.
    qsizetype announceFrom = 0;
    bool announceCaretMoved = false;
    bool announceQueued = false;
    QTimer announceTimer;
    QElapsedTimer lastAnnounce;

    // Off while the user reads back: scrolled away from the end, or holding
    // a selection. New lines then leave the view, caret and selection where
    // they are and are counted for the bar that leads back to the end.
    bool followTail = true;
    qsizetype lineLimit = 0;
    // Set when following stopped with the view at the end: the view stays
    // top-anchored where it was, its top line `pinOffset` pixels cut off.
    bool pinned = false;
    qreal pinOffset = 0;
    qsizetype newLines = 0;
    QPushButton *newLinesBar = nullptr;
    ChatLogFindBar *findBar = nullptr;
    // The link a left press came down on; a release on it without a drag opens it.
    QUrl pressedLink;
    ChatLog::UrlOpener openUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    // Find's "Highlight all": marked in the lines in sight as they are painted.
    QString highlight;
    Qt::CaseSensitivity highlightCase = Qt::CaseInsensitive;
    bool refreshQueued = false;
    bool holdUntilPaint = false;
    QTimer frameTimer;
    QElapsedTimer lastRefresh;
    bool settingRange = false;
    mutable std::unordered_map<qsizetype, std::unique_ptr<CachedLayout>> layouts;
    mutable int layoutWidth = -1;
    mutable quint64 pass = 0;

    int wrapWidth() const { return std::max(1, q->viewport()->width() - int(2 * Margin)); }

    // Line i's segment colours; `lastStart` is where its last segment begins.
    QList<QTextLayout::FormatRange> segmentFormats(qsizetype i, qsizetype &lastStart) const
    {
        QList<QTextLayout::FormatRange> formats;
        int start = 0;
        for (qsizetype s = 0, segments = store.segmentCount(i); s < segments; ++s) {
            const int length = int(store.segmentLength(i, s));
            lastStart = start;
            if (length > 0) {
                QTextLayout::FormatRange range;
                range.start = start;
                range.length = length;
                range.format.setForeground(toColor(store.segmentColor(i, s)));
                formats.append(range);
            }
            start += length;
        }
        return formats;
    }

    // Line i's text as drawn, with its colours and text options, not laid out yet.
    std::unique_ptr<CachedLayout> prepareLayout(qsizetype i) const
    {
        // Control characters are shown, not obeyed. A line break inside a
        // line's text is drawn as a mark in its row: starting a row of its own,
        // its rest could pass for a line of its own (a member's text made up
        // to look like a timestamped notice). Each character keeps its place,
        // so positions differ from Text()'s only by the isolate marks below;
        // copies and screen readers get the same marks.
        QString text;
        store.appendShownLineText(text, i);

        qsizetype lastStart = 0;
        QList<QTextLayout::FormatRange> formats = segmentFormats(i, lastStart);
        const qsizetype segments = store.segmentCount(i);
        // Addresses are found in the text as shown, before the isolate marks.
        QList<TextLink> links;
        if (text.contains(u"://"_s) || text.contains(u"www."_s, Qt::CaseInsensitive))
            links = findTextLinks(text);
        const bool isolate = segments > 1 && lastStart < text.size();
        if (isolate) {
            text.insert(lastStart, FirstStrongIsolate);
            text.append(PopDirectionalIsolate);
            formats.last().start += 1;
        }

        auto entry = std::make_unique<CachedLayout>(text, q->font(), q->viewport());
        if (isolate) {
            entry->isolateStart = lastStart;
            entry->isolateEnd = text.size() - 2;
        }
        // Drawn as links over their segments' colours; kept in the layout's positions.
        for (TextLink &link : links) {
            const int from = entry->toLayout(link.start);
            link.length = entry->toLayout(link.start + link.length) - from;
            link.start = from;
            QTextLayout::FormatRange range;
            range.start = int(link.start);
            range.length = int(link.length);
            range.format.setForeground(q->palette().link());
            range.format.setFontUnderline(true);
            formats.append(range);
        }
        entry->links = std::move(links);
        QTextLayout &tl = entry->layout;
        QTextOption option;
        // The timestamp stays on the left whatever the line holds.
        option.setTextDirection(Qt::LeftToRight);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        tl.setTextOption(option);
        tl.setFormats(formats);
        tl.setCacheEnabled(true);
        return entry;
    }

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

        std::unique_ptr<CachedLayout> entry = prepareLayout(i);
        QTextLayout &tl = entry->layout;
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
        const qsizetype n = store.lineCount();
        if (n == 0)
            return placed;
        const qreal height = q->viewport()->height();
        const QScrollBar *bar = q->verticalScrollBar();
        if (followTail || (!pinned && bar->value() >= bar->maximum())) {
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
            qreal y = Margin + (pinned ? pinOffset : 0);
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
        const qsizetype n = store.lineCount();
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

    // The row holding `position` (the end of the text: the last line's
    // end), when that line is in sight.
    std::optional<Spot> spot(qsizetype position) const
    {
        if (position < 0 || position > store.textLength() || store.lineCount() == 0)
            return std::nullopt;
        const qsizetype i = lineOf(position);
        const int offset = int(std::min<qsizetype>(position - store.lineStart(i), store.lineTextLength(i)));
        for (const PlacedLine &p : placeLines()) {
            if (p.index != i)
                continue;
            const QTextLayout &tl = p.layout->layout;
            if (tl.lineCount() == 0)
                break;
            const int at = p.layout->toLayout(offset);
            QTextLine row = tl.lineForTextPosition(at);
            if (!row.isValid())
                row = tl.lineAt(tl.lineCount() - 1);
            return Spot{row, p.y, offset, at, p.layout};
        }
        return std::nullopt;
    }

    // The line holding `position`; the end of the text counts as the last
    // line's, whose CR LF comes before it.
    qsizetype lineOf(qsizetype position) const
    {
        return position >= store.textLength() ? store.lineCount() - 1 : store.lineAt(position);
    }

    // The caret stop after or before `position`: the next or previous
    // character (a grapheme), or with `byWord` word start. A line's CR LF is
    // one step; the end of the text is the step after the last line's end.
    qsizetype step(qsizetype position, bool forward, bool byWord) const
    {
        const qsizetype n = store.lineCount();
        if (n == 0)
            return 0;
        qsizetype i = lineOf(position);
        qsizetype length = store.lineTextLength(i);
        qsizetype offset = std::min(position - store.lineStart(i), length);
        if (forward && offset >= length)
            return i + 1 < n ? store.lineStart(i + 1) : store.textLength();
        if (!forward && offset == 0) {
            if (i == 0)
                return 0;
            --i;
            length = offset = store.lineTextLength(i);
            if (!byWord || offset == 0)
                return store.lineStart(i) + offset;
        }
        const QString text = store.lineText(i);
        QTextBoundaryFinder finder(byWord ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Grapheme, text);
        finder.setPosition(int(offset));
        const auto stop = [&finder, byWord] {
            return !byWord || (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem);
        };
        if (forward) {
            while (finder.toNextBoundary() > 0 && finder.position() < length && !stop()) {}
            return store.lineStart(i) + std::clamp<qsizetype>(finder.position(), offset, length);
        }
        while (finder.toPreviousBoundary() > 0 && !stop()) {}
        return store.lineStart(i) + std::max<qsizetype>(0, finder.position());
    }

    // `lines` lines up (negative) or down from `position`, in the column
    // Up and Down keep to; past the first or last line, the text's start or end.
    qsizetype vertical(qsizetype position, qsizetype lines)
    {
        const qsizetype n = store.lineCount();
        if (n == 0)
            return 0;
        const qsizetype i = lineOf(position);
        const qsizetype j = std::clamp<qsizetype>(i + lines, 0, n - 1);
        if (j == i)
            return lines < 0 ? 0 : store.textLength();
        if (goalColumn < 0)
            goalColumn = std::min(position - store.lineStart(i), store.lineTextLength(i));
        const qsizetype length = store.lineTextLength(j);
        qsizetype offset = std::min(goalColumn, length);
        if (offset > 0 && offset < length) {
            // Never inside a character.
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, store.lineText(j));
            finder.setPosition(int(offset));
            if (!finder.isAtBoundary())
                offset = std::max<qsizetype>(0, finder.toPreviousBoundary());
        }
        return store.lineStart(j) + offset;
    }

    // The link under a viewport point, if any.
    QUrl linkAt(QPointF point) const
    {
        for (const PlacedLine &p : placeLines()) {
            if (point.y() < p.y || point.y() >= p.y + p.layout->height || p.layout->links.isEmpty())
                continue;
            const QTextLayout &tl = p.layout->layout;
            for (int r = 0; r < tl.lineCount(); ++r) {
                const QTextLine row = tl.lineAt(r);
                const qreal x = point.x() - Margin;
                if (point.y() - p.y < row.y() || point.y() - p.y >= row.y() + row.height() || x < 0
                    || x > row.naturalTextWidth())
                    continue;
                const int offset = row.xToCursor(x, QTextLine::CursorOnCharacter);
                for (const TextLink &link : p.layout->links) {
                    if (offset >= link.start && offset < link.start + link.length)
                        return link.url;
                }
            }
        }
        return {};
    }

    qsizetype positionAt(QPointF point) const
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
            if (placed.last().index == store.lineCount() - 1)
                return store.textLength();
            hit = &placed.last();
        }
        const QTextLayout &tl = hit->layout->layout;
        const qsizetype start = store.lineStart(hit->index);
        if (tl.lineCount() == 0)
            return start;
        int row = 0;
        for (int r = 1; r < tl.lineCount(); ++r) {
            if (point.y() - hit->y >= tl.lineAt(r).y())
                row = r;
        }
        return start + hit->layout->fromLayout(tl.lineAt(row).xToCursor(point.x() - Margin));
    }
};

ChatLog::ChatLog(QWidget *parent) : QAbstractScrollArea(withAccessibility(parent)), d(std::make_unique<Private>(this))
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
    viewport()->setMouseTracking(true); // the pointing hand over links
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setRange(0, 0);
    d->frameTimer.setSingleShot(true);
    connect(&d->frameTimer, &QTimer::timeout, this, [this] { refresh(); });
    d->announceTimer.setSingleShot(true);
    connect(&d->announceTimer, &QTimer::timeout, this, [this] { announce(); });
    // F3 and Shift+F3 in the log and its find bar: the next older and newer match.
    for (const bool older : {true, false}) {
        auto *again = new QShortcut(older ? QKeySequence(Qt::Key_F3) : QKeySequence(Qt::SHIFT | Qt::Key_F3), this);
        again->setContext(Qt::WidgetWithChildrenShortcut);
        connect(again, &QShortcut::activated, this, [this, older] {
            if (d->findBar && d->findBar->isVisible())
                d->findBar->findAgain(older);
            else
                openFindBar();
        });
    }
}

ChatLog::~ChatLog() = default;

const ChatLogStore &ChatLog::store() const
{
    return d->store;
}

void ChatLog::appendLine(const QString &timestamp, const ChatLine &segments)
{
    const bool hadSelection = d->store.selectionLength() > 0;
    const bool hold = !d->followTail || hadSelection || d->dragging;
    const qsizetype line = d->store.lineCount();
    if (hold && d->followTail)
        pinView();
    d->store.append(timestamp, segments);
    if (hold) {
        // The appended text lies after every position, so the user's own
        // selection and caret stay valid as they are.
        d->store.select(d->anchor, d->caret);
        d->followTail = false;
        ++d->newLines;
    } else {
        d->anchor = d->caret = d->store.textLength();
        d->goalColumn = -1;
    }
    if (ChatLogAccessible::isAnnouncing()) {
        if (!d->announceQueued) {
            d->announceFrom = line;
            d->announceCaretMoved = false;
            scheduleAnnouncement();
        }
        d->announceCaretMoved = d->announceCaretMoved || !hold;
    }
    scheduleRefresh();
    if (d->lineLimit > 0 && d->store.lineCount() > d->lineLimit)
        dropOldestLines(std::max<qsizetype>(1, d->lineLimit / 10));
}

void ChatLog::setLineLimit(qsizetype limit)
{
    d->lineLimit = std::max<qsizetype>(0, limit);
    if (d->lineLimit > 0 && d->store.lineCount() > d->lineLimit)
        dropOldestLines(d->store.lineCount() - d->lineLimit + std::max<qsizetype>(1, d->lineLimit / 10) - 1);
}

qsizetype ChatLog::lineLimit() const
{
    return d->lineLimit;
}

void ChatLog::dropOldestLines(qsizetype count)
{
    count = std::min(count, d->store.lineCount());
    if (count <= 0)
        return;
    // Assistive technology first hears of every line it has not yet been
    // told of, so that the removal is of text it knows.
    QString removed;
    if (ChatLogAccessible::isAnnouncing()) {
        d->announceTimer.stop();
        announce();
        removed = ChatLogAccessible::linesText(d->store, 0, count - 1);
    }
    const qsizetype chars = d->store.dropFirstLines(count);
    d->anchor = std::max<qsizetype>(0, d->anchor - chars);
    d->caret = std::max<qsizetype>(0, d->caret - chars);
    d->announceFrom = std::max<qsizetype>(0, d->announceFrom - count);
    // The cache is by line index, and every index has moved.
    d->layouts.clear();
    if (!d->followTail) {
        // The lines in sight stay in sight.
        QScrollBar *bar = verticalScrollBar();
        // A held top line that left with the others takes its cut-off part along.
        if (bar->value() < count)
            d->pinOffset = 0;
        d->settingRange = true;
        bar->setValue(int(std::max<qsizetype>(0, bar->value() - count)));
        d->settingRange = false;
    }
    viewport()->update();
    ChatLogAccessible::announceRemoved(this, removed);
    emit oldestLinesDropped(count);
}

qsizetype ChatLog::newLineCount() const
{
    return d->newLines;
}

bool ChatLog::isFollowing() const
{
    return d->followTail;
}

int ChatLog::defaultFontSize()
{
    // A font sized in pixels has no point size: then the common desktop size.
    const int points = QApplication::font().pointSize();
    return points > 0 ? std::clamp(points, MinFontSize, MaxFontSize) : 10;
}

void ChatLog::setFontSize(int points)
{
    points = std::clamp(points, MinFontSize, MaxFontSize);
    if (points == font().pointSize())
        return;
    QFont f = font();
    f.setPointSize(points);
    setFont(f);
}

void ChatLog::zoom(int steps)
{
    const int size = font().pointSize();
    int target = size;
    if (steps > 0) {
        const auto next = std::upper_bound(std::begin(ZoomSizes), std::end(ZoomSizes), size);
        target = next == std::end(ZoomSizes) ? MaxFontSize : *next;
    } else if (steps < 0) {
        const auto at = std::lower_bound(std::begin(ZoomSizes), std::end(ZoomSizes), size);
        target = at == std::begin(ZoomSizes) ? MinFontSize : *(at - 1);
    } else {
        target = defaultFontSize();
    }
    if (target == size)
        return;
    setFontSize(target);
    emit fontZoomed(font().pointSize());
}

void ChatLog::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        if (const int dy = event->angleDelta().y())
            zoom(dy > 0 ? 1 : -1);
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void ChatLog::openFindBar()
{
    if (!d->findBar) {
        d->findBar =
            new ChatLogFindBar(this,
                               {[this](const QString &text, bool older, bool fromEnd, Qt::CaseSensitivity cs) {
                                    return findText(text, older, fromEnd, cs);
                                },
                                [this](const QString &text, Qt::CaseSensitivity cs) { setFindHighlight(text, cs); }});
        d->findBar->setFont(QApplication::font()); // the log's zoom is for its lines
        d->findBar->hide();
        d->findBar->installEventFilter(this);
    }
    d->findBar->open();
}

bool ChatLog::findText(const QString &text, bool older, bool fromEnd, Qt::CaseSensitivity cs)
{
    const ChatLogStore &store = d->store;
    qsizetype from = store.textLength();
    if (!fromEnd) {
        const qsizetype start = store.selectionLength() > 0 ? store.selectionStart() : d->caret;
        from = older ? start : start + (store.selectionLength() > 0 ? 1 : 0);
    }
    qsizetype at = store.find(text, from, older, cs);
    if (at < 0 && !fromEnd)
        at = store.find(text, older ? store.textLength() : 0, older, cs); // round the end
    if (at < 0)
        return false;
    setSelection(at, at + text.size());
    ensureVisible(at);
    return true;
}

void ChatLog::setFindHighlight(const QString &text, Qt::CaseSensitivity cs)
{
    if (text == d->highlight && cs == d->highlightCase)
        return;
    d->highlight = text;
    d->highlightCase = cs;
    viewport()->update();
}

bool ChatLog::eventFilter(QObject *watched, QEvent *event)
{
    // The find bar takes room under the lines while it is shown.
    if (d->findBar && watched == d->findBar && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        setViewportMargins(0, 0, 0, event->type() == QEvent::Show ? d->findBar->sizeHint().height() : 0);
        placeBars();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

void ChatLog::pinView()
{
    d->followTail = false;
    if (!isVisible())
        return;
    // Where the lines are now, anchored at the bottom, becomes a top anchor,
    // so the lines to come leave them in place.
    applyHeld();
    const QList<PlacedLine> placed = d->placeLines();
    if (placed.isEmpty())
        return;
    d->pinned = true;
    d->pinOffset = std::min<qreal>(0, placed.first().y - Margin);
    QScrollBar *bar = verticalScrollBar();
    d->settingRange = true;
    bar->setValue(int(std::min<qsizetype>(placed.first().index, INT_MAX)));
    d->settingRange = false;
}

void ChatLog::followNewest()
{
    d->followTail = true;
    d->pinned = false;
    d->newLines = 0;
    updateNewLinesBar();
    if (!isVisible())
        return;
    applyHeld();
    QScrollBar *bar = verticalScrollBar();
    d->settingRange = true;
    bar->setValue(bar->maximum());
    d->settingRange = false;
    viewport()->update();
}

void ChatLog::updateNewLinesBar()
{
    if (d->newLines == 0) {
        if (d->newLinesBar)
            d->newLinesBar->hide();
        return;
    }
    if (!d->newLinesBar) {
        d->newLinesBar = new QPushButton(this);
        d->newLinesBar->setFont(QApplication::font()); // the log's zoom is for its lines
        d->newLinesBar->setObjectName(u"newLinesBar"_s);
        d->newLinesBar->setCursor(Qt::PointingHandCursor);
        d->newLinesBar->setFocusPolicy(Qt::NoFocus);
        connect(d->newLinesBar, &QPushButton::clicked, this, [this] {
            const qsizetype end = d->store.textLength();
            setSelection(end, end);
            followNewest();
        });
    }
    const QString text = d->newLines == 1 ? u"1 new line"_s : u"%1 new lines"_s.arg(d->newLines);
    if (d->newLinesBar->text() != text) {
        d->newLinesBar->setText(text);
        d->newLinesBar->setAccessibleName(text);
    }
    placeBars();
    d->newLinesBar->show();
    d->newLinesBar->raise();
}

void ChatLog::placeBars()
{
    const QRect area = viewport()->geometry();
    if (d->newLinesBar) {
        const QSize size = d->newLinesBar->sizeHint().boundedTo(area.size());
        d->newLinesBar->setGeometry(area.left() + (area.width() - size.width()) / 2,
                                    area.bottom() + 1 - size.height() - 4, size.width(), size.height());
    }
    if (d->findBar && d->findBar->isVisible())
        d->findBar->setGeometry(area.left(), area.bottom() + 1, area.width(), d->findBar->sizeHint().height());
}

QString ChatLog::text() const
{
    return d->store.text();
}

qsizetype ChatLog::textLength() const
{
    return d->store.textLength();
}

qsizetype ChatLog::lineCount() const
{
    return d->store.lineCount();
}

qsizetype ChatLog::selectionStart() const
{
    return d->store.selectionStart();
}

void ChatLog::setSelectionStart(qsizetype start)
{
    setSelection(start, start);
}

qsizetype ChatLog::selectionLength() const
{
    return d->store.selectionLength();
}

void ChatLog::setSelectionLength(qsizetype length)
{
    const qsizetype start = d->store.selectionStart();
    setSelection(start, start + std::clamp<qsizetype>(length, 0, d->store.textLength() - start));
}

void ChatLog::selectAll()
{
    setSelection(0, d->store.textLength());
}

QString ChatLog::selectedText() const
{
    return d->store.shownSelectedText();
}

void ChatLog::select(qsizetype anchor, qsizetype cursor)
{
    setSelection(anchor, cursor);
}

qsizetype ChatLog::cursorPosition() const
{
    return d->caret;
}

Rgb ChatLog::colorAt(qsizetype position) const
{
    return d->store.colorAt(position);
}

ChatLine ChatLog::lineSegments(qsizetype index) const
{
    return d->store.lineSegments(index);
}

int ChatLog::visualRowCount(qsizetype index) const
{
    if (index < 0 || index >= d->store.lineCount())
        return 0;
    return d->layout(index)->layout.lineCount();
}

bool ChatLog::isLineFullyVisible(qsizetype index) const
{
    const qreal height = viewport()->height();
    for (const PlacedLine &p : d->placeLines()) {
        if (p.index == index)
            return p.y >= 0 && p.y + p.layout->height <= height;
    }
    return false;
}

QPoint ChatLog::pointForPosition(qsizetype position) const
{
    const std::optional<Spot> s = d->spot(position);
    if (!s)
        return QPoint(-1, -1);
    return QPointF(Margin + s->row.cursorToX(s->at), s->y + s->row.y() + s->row.height() / 2).toPoint();
}

QRect ChatLog::characterRect(qsizetype position) const
{
    const ChatLogStore &store = d->store;
    if (position >= store.textLength())
        return {};
    const std::optional<Spot> s = d->spot(position);
    if (!s)
        return {};
    const qsizetype i = store.lineAt(position);
    const qreal from = s->row.cursorToX(s->at);
    qreal to = from + fontMetrics().horizontalAdvance(u' ');
    if (s->offset < store.lineTextLength(i)) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, store.lineText(i));
        finder.setPosition(s->offset);
        to = s->row.cursorToX(s->layout->toLayout(finder.toNextBoundary()));
    }
    const qreal left = Margin + std::min(from, to);
    const qreal width = std::max<qreal>(1, std::abs(to - from));
    return QRectF(left, s->y + s->row.y(), width, s->row.height()).toRect();
}

qsizetype ChatLog::positionAt(const QPoint &point) const
{
    return d->positionAt(point);
}

void ChatLog::ensureVisible(qsizetype position)
{
    const ChatLogStore &store = d->store;
    if (!isVisible() || store.lineCount() == 0)
        return;
    applyHeld(); // the scroll range must take in every line
    const qsizetype i = d->lineOf(std::clamp<qsizetype>(position, 0, store.textLength()));
    const QList<PlacedLine> placed = d->placeLines();
    const qreal height = viewport()->height();
    for (const PlacedLine &p : placed) {
        if (p.index == i && p.y >= 0 && p.y + p.layout->height <= height)
            return;
    }
    // Above the lines in sight it goes to the top; below them, to the bottom.
    qsizetype top = i;
    if (!placed.isEmpty() && i > placed.first().index) {
        const qreal room = height - 2 * Margin;
        qreal used = d->layout(i)->height;
        while (top > 0 && used + d->layout(top - 1)->height <= room)
            used += d->layout(--top)->height;
    }
    verticalScrollBar()->setValue(int(std::min<qsizetype>(top, INT_MAX)));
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

    const ChatLogStore &store = d->store;
    const qsizetype selStart = store.selectionStart();
    const qsizetype selLength = store.selectionLength();
    const qsizetype selEnd = selStart + selLength;
    const QPalette &pal = palette();
    const qreal spaceWidth = fontMetrics().horizontalAdvance(u' ');
    for (const PlacedLine &p : d->placeLines()) {
        if (p.y + p.layout->height < area.top() || p.y > area.bottom() + 1)
            continue;
        const QTextLayout &tl = p.layout->layout;
        const qsizetype start = store.lineStart(p.index);
        const qsizetype textEnd = start + store.lineTextLength(p.index);
        QList<QTextLayout::FormatRange> selections;
        if (!d->highlight.isEmpty())
            selections = highlightRanges(p.layout->layout.text(), d->highlight, d->highlightCase);
        bool lineEndSelected = false;
        if (selLength > 0 && selStart < textEnd + 2 && selEnd > start) {
            const qsizetype from = std::max(selStart, start);
            const qsizetype to = std::min(selEnd, textEnd);
            if (to > from) {
                QTextLayout::FormatRange range;
                range.start = p.layout->toLayout(from - start);
                range.length = p.layout->toLayout(to - start) - range.start;
                range.format.setBackground(pal.highlight());
                range.format.setForeground(pal.highlightedText());
                selections.append(range);
            }
            lineEndSelected = selEnd > textEnd;
        }
        drawLineMark(painter, store, p);
        tl.draw(&painter, QPointF(Margin, p.y), selections, area);
        if (lineEndSelected && tl.lineCount() > 0) {
            // The CR LF has no glyph; mark it like an editor marks a selected line end.
            const QTextLine last = tl.lineAt(tl.lineCount() - 1);
            painter.fillRect(QRectF(Margin + last.naturalTextWidth(), p.y + last.y(), spaceWidth, last.height()),
                             pal.highlight());
        }
    }
    if (hasFocus()) {
        if (const std::optional<Spot> s = d->spot(d->caret))
            painter.fillRect(QRectF(Margin + s->row.cursorToX(s->at), s->y + s->row.y(), 1, s->row.height()),
                             Qt::white);
    }
}

void ChatLog::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    placeBars();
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
        d->pinned = false;
        d->followTail = bar->value() >= bar->maximum();
        if (d->followTail && d->newLines > 0) {
            d->newLines = 0;
            updateNewLinesBar();
        }
    }
    viewport()->update();
}

void ChatLog::setUrlOpener(UrlOpener opener)
{
    d->openUrl = std::move(opener);
}

QUrl ChatLog::linkAt(const QPoint &point) const
{
    return d->linkAt(point);
}

void ChatLog::mousePressEvent(QMouseEvent *event)
{
    d->pressedLink = event->button() == Qt::LeftButton ? d->linkAt(event->position()) : QUrl();
    if (event->button() == Qt::LeftButton) {
        d->dragging = true;
        d->anchor = d->positionAt(event->position());
        setSelection(d->anchor, d->anchor);
    }
    event->accept();
}

void ChatLog::mouseMoveEvent(QMouseEvent *event)
{
    if (!d->dragging || !(event->buttons() & Qt::LeftButton)) {
        if (event->buttons() == Qt::NoButton)
            viewport()->setCursor(d->linkAt(event->position()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
        return;
    }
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
    // A click, not a drag, on the link it was pressed on.
    const QUrl link = std::exchange(d->pressedLink, QUrl());
    if (event->button() == Qt::LeftButton && !link.isEmpty() && d->store.selectionLength() == 0
        && d->linkAt(event->position()) == link && d->openUrl)
        d->openUrl(link);
    emit mouseUp(event->button(), event->globalPosition().toPoint());
}

void ChatLog::mouseDoubleClickEvent(QMouseEvent *event)
{
    const ChatLogStore &store = d->store;
    if (event->button() != Qt::LeftButton || store.lineCount() == 0) {
        mousePressEvent(event);
        return;
    }
    const qsizetype position = d->positionAt(event->position());
    const qsizetype i = position >= store.textLength() ? store.lineCount() - 1 : store.lineAt(position);
    const QString text = store.lineText(i);
    const auto isWordChar = [&text](qsizetype k) { return text[k].isLetterOrNumber() || text[k] == u'_'; };
    qsizetype from = std::min<qsizetype>(position - store.lineStart(i), text.size());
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
    const qsizetype start = store.lineStart(i);
    setSelection(start + from, start + to);
    event->accept();
}

void ChatLog::contextMenuEvent(QContextMenuEvent *event)
{
    // The window shows the log's menu from MouseUp; nothing else may.
    event->accept();
}

void ChatLog::keyPressEvent(QKeyEvent *event)
{
    const std::optional<qsizetype> target = caretTargetFor(event);
    if (!target) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
    const qsizetype goal = vertical ? d->goalColumn : -1;
    setSelection(shift ? d->anchor : *target, *target);
    d->goalColumn = goal;
    ensureVisible(*target);
    if (key == Qt::Key_End && !shift)
        followNewest();
    event->accept();
}

std::optional<qsizetype> ChatLog::caretTargetFor(const QKeyEvent *event) const
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers & ~(Qt::ShiftModifier | Qt::ControlModifier))
        return std::nullopt;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    const ChatLogStore &store = d->store;
    const qsizetype caret = d->caret;
    const qsizetype selStart = store.selectionStart();
    const qsizetype selEnd = selStart + store.selectionLength();
    // Without Shift, Left and Right first close a selection at its start or end.
    const bool collapse = !shift && !ctrl && selEnd > selStart;
    const qsizetype page = std::max(1, verticalScrollBar()->pageStep());
    const qsizetype line = store.lineCount() ? d->lineOf(caret) : -1;
    switch (event->key()) {
    case Qt::Key_Left:
        return collapse ? selStart : d->step(caret, false, ctrl);
    case Qt::Key_Right:
        return collapse ? selEnd : d->step(caret, true, ctrl);
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        if (ctrl)
            return std::nullopt;
        const bool up = event->key() == Qt::Key_Up || event->key() == Qt::Key_PageUp;
        const qsizetype lines = (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) ? 1 : page;
        return d->vertical(caret, up ? -lines : lines);
    }
    case Qt::Key_Home:
        return ctrl ? 0 : (line < 0 ? 0 : store.lineStart(line));
    case Qt::Key_End:
        return ctrl ? store.textLength() : (line < 0 ? 0 : store.lineStart(line) + store.lineTextLength(line));
    default:
        return std::nullopt;
    }
}

void ChatLog::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update(); // the caret shows
}

void ChatLog::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void ChatLog::scheduleRefresh()
{
    if (d->refreshQueued)
        return;
    d->refreshQueued = true;
    if (d->holdUntilPaint && isVisible()) {
        viewport()->update(); // brings the paint that takes it
        return;
    }
    // However many lines arrive meanwhile: on the next pass of the event loop
    // after a quiet spell, else when the current frame is over.
    withinFrame(this, d->frameTimer, d->lastRefresh, [this] { refresh(); });
}

void ChatLog::scheduleAnnouncement()
{
    d->announceQueued = true;
    withinFrame(this, d->announceTimer, d->lastAnnounce, [this] { announce(); });
}

void ChatLog::announce()
{
    if (!d->announceQueued)
        return;
    d->announceQueued = false;
    d->lastAnnounce.start();
    ChatLogAccessible::announceAppended(this, d->announceFrom, d->announceCaretMoved);
}

void ChatLog::setHoldUntilPaint(bool hold)
{
    d->holdUntilPaint = hold;
    if (!hold)
        applyHeld();
}

void ChatLog::applyHeld()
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
    // Once a frame, not once a line: the count is all that changes.
    if (d->newLines > 0)
        updateNewLinesBar();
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
    ChatLogStore &store = d->store;
    anchor = std::clamp<qsizetype>(anchor, 0, store.textLength());
    cursor = std::clamp<qsizetype>(cursor, 0, store.textLength());
    const bool caretMoved = cursor != d->caret;
    const bool hadSelection = store.selectionLength() > 0;
    d->anchor = anchor;
    d->caret = cursor;
    d->goalColumn = -1;
    const bool changed = store.select(anchor, cursor);
    if (changed || (caretMoved && hasFocus()))
        viewport()->update();
    if (changed && (hadSelection || store.selectionLength() > 0)) {
        ChatLogAccessible::announceSelection(this);
        emit selectionChanged();
    }
    if (caretMoved)
        ChatLogAccessible::announceCursor(this);
}
