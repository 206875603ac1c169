#pragma once

#include "core/ChatTypes.h"

#include <QAbstractScrollArea>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class ChatLogStore;

// chatLog: the read-only chat log on a black background, a view of a
// ChatLogStore, which holds the lines and the selection. Lines are
// appended; past the line limit the oldest leave in blocks. Positions count characters of text(), in which
// every line is "timestamp + segment texts + CR LF".
//
// Only the lines in sight are laid out, lazily at paint time, so an append
// costs the same at any log size. The vertical scroll bar counts logical
// lines. After appends, the scroll bar and the picture catch up on the next
// pass of the event loop, or at most one frame (16 ms) later while lines
// keep arriving.
//
// With the focus, the log shows a caret that the arrow keys, Home, End and
// the page keys move (Ctrl for words and for the whole text), and Shift
// selects with them. Assistive technology reads it as a read-only text
// (ChatLogAccessible) and hears of appended lines as one insertion on the
// next pass of the event loop, so the lines of a received block go together;
// while lines keep arriving, at most once a frame, so a flood does not drown
// the accessibility bus. Hidden or minimised, the log still announces.
class ChatLog : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit ChatLog(QWidget *parent = nullptr);
    ~ChatLog() override;

    // Appends one line: the timestamp in grey, each segment in its colour,
    // CR LF. Following the newest line (at the end, nothing selected), the
    // caret goes to the end and the line comes into view. While the user
    // reads back (scrolled away, or a selection or drag in progress), the
    // view, caret and selection stay and the line is counted in the
    // "N new lines" bar (newLinesBar) at the bottom.
    void appendLine(const QString &timestamp, const ChatLine &segments);

    // Lines appended since following stopped; 0 while following.
    qsizetype newLineCount() const;
    bool isFollowing() const;
    // Back to the newest line, as the bar's click, End or scrolling to the
    // end does: the count goes, the view goes to the end and follows.
    void followNewest();

    const ChatLogStore &store() const;

    // At most `limit` lines stay (0: no limit). An append past it drops the
    // oldest tenth of the limit at once, so trims are rare; positions,
    // the selection, the caret and the view move with the text that stays,
    // and assistive technology hears of the removal.
    void setLineLimit(qsizetype limit);
    qsizetype lineLimit() const;

    QString text() const;
    qsizetype textLength() const;
    qsizetype lineCount() const;

    // Setting the start empties the selection, as a rich-text box does.
    qsizetype selectionStart() const;
    void setSelectionStart(qsizetype start);
    qsizetype selectionLength() const;
    void setSelectionLength(qsizetype length);
    void selectAll();
    // The selected characters of text() (CR LF line ends), with control
    // characters as the marks the log draws for them: what a copy takes.
    QString selectedText() const;
    // Selects from `anchor` to `cursor` (either order, clamped to the text);
    // the caret goes to `cursor`.
    void select(qsizetype anchor, qsizetype cursor);
    // The caret: the end of the selection that moves, or the insertion point.
    qsizetype cursorPosition() const;

    // Read-back for tests: the colour of the character at `position`, and
    // line `index` as [grey timestamp, segments...] without its CR LF.
    Rgb colorAt(qsizetype position) const;
    ChatLine lineSegments(qsizetype index) const;

    // View read-back for tests: wrapped rows of line `index` at the current
    // width; whether the line is wholly inside the viewport; the viewport
    // point of the character boundary at `position` (middle of its row), or
    // (-1, -1) when that line is not in sight.
    int visualRowCount(qsizetype index) const;
    bool isLineFullyVisible(qsizetype index) const;
    QPoint pointForPosition(qsizetype position) const;
    // The viewport rectangle of the character at `position` (a line's CR LF
    // as one space's width), or an empty one when that line is not in sight.
    QRect characterRect(qsizetype position) const;
    // The position nearest to a viewport point, as a click there takes it.
    qsizetype positionAt(const QPoint &point) const;
    // Scrolls as little as needed to bring the line holding `position`
    // wholly into sight.
    void ensureVisible(qsizetype position);

    // Web addresses in the lines are drawn as links; a click opens one with
    // this (the desktop's browser, unless a test puts a stand-in).
    using UrlOpener = std::function<void(const QUrl &)>;
    void setUrlOpener(UrlOpener opener);
    // The link under a viewport point, or an empty URL.
    QUrl linkAt(const QPoint &point) const;

    // The lines' font size, from 6 to 72 points: zoom(1) one step larger,
    // zoom(-1) smaller, zoom(0) back to the default size, as Ctrl with the
    // wheel does too; those send fontZoomed.
    static constexpr int MinFontSize = 6;
    static constexpr int MaxFontSize = 72;
    static int defaultFontSize();
    void setFontSize(int points);
    void zoom(int steps);

    // The find bar (findBar) under the lines; Edit > Find... opens it.
    void openFindBar();
    // Selects the next match of `text` and brings it into sight: from the
    // newest line back (`fromEnd`), or from the selection or caret to the
    // next older (`older`) or newer one, round the end. False when there is none.
    bool findText(const QString &text, bool older, bool fromEnd, Qt::CaseSensitivity cs);
    // Marks every match of `text` in the lines in sight; empty for none.
    void setFindHighlight(const QString &text, Qt::CaseSensitivity cs);

    // On its own the log catches up with appends (scroll range, newest line
    // in view) on the next pass of the event loop, at most once a frame.
    // With this on, a shown log leaves that for applyHeld, which its window
    // calls just before it paints, so the lines laid out for the scroll range
    // are the ones that paint draws; the log's own paint is the fallback.
    void setHoldUntilPaint(bool hold);
    void applyHeld();

signals:
    // The selection became another one, empty or not.
    void selectionChanged();
    // The user zoomed the lines to this size.
    void fontZoomed(int points);
    // Sent on every mouse release over the log, after the selection is final.
    void mouseUp(Qt::MouseButton button, const QPoint &globalPos);
    // The oldest `count` lines have left the log.
    void oldestLinesDropped(qsizetype count);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void dropOldestLines(qsizetype count);
    // Where a caret key moves the caret to; none for a key the log leaves alone.
    std::optional<qsizetype> caretTargetFor(const QKeyEvent *event) const;
    void scheduleRefresh();
    void refresh();
    void scheduleAnnouncement();
    void announce();
    void updateScrollRange();
    void setSelection(qsizetype anchor, qsizetype cursor);
    void pinView();
    void updateNewLinesBar();
    void placeBars();

    struct Private;
    std::unique_ptr<Private> d;
};
