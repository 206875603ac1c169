/*
 * Presents the chat log to assistive technology as one flat text and turns changes in the log into
 * accessibility events. Clients speak in character offsets, which positionOf() maps to positions
 * in the store and offsetOf() maps back. Both rest on lineOffset(), so the one "\n" it counts per
 * line and the one appendLines() writes must stay in step. Text is built from the store as a query
 * needs it, and boundaryText() runs Qt's boundary rules over a growing excerpt. The announcements
 * read the log as it stands, so changes come first, but removed text has to be collected
 * beforehand.
 */
#include "ui/ChatLogAccessible.h"

#include "core/ChatLogStore.h"
#include "ui/ChatLog.h"

#include <QAccessible>
#include <QRect>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>
#include <ranges>

using namespace Qt::StringLiterals;

namespace {

// Offsets of the accessible text are the store's positions less one for
// every CR LF before them. Line `index`'s text starts at lineOffset(index);
// lineCount() stands for the end of the text.
qsizetype lineOffset(const ChatLogStore &store, qsizetype index)
{
    // With the lines "ab" and "cde" the store holds 9 characters and the second line starts at 4,
    // so its offset is 4 - 1 = 3 and the end is 9 - 2 = 7.
    return index < store.lineCount() ? store.lineStart(index) - index : store.textLength() - store.lineCount();
}

qsizetype textCount(const ChatLogStore &store)
{
    return store.textLength() - store.lineCount();
}

// The line whose text or "\n" holds `offset` (the last line for the end).
qsizetype lineOfOffset(const ChatLogStore &store, qsizetype offset)
{
    const auto lines = std::views::iota(qsizetype(0), store.lineCount());
    const auto it =
        std::ranges::partition_point(lines, [&store, offset](qsizetype i) { return lineOffset(store, i) <= offset; });
    return std::max<qsizetype>(0, *it - 1);
}

// A position between a CR and its LF counts as the CR's.
qsizetype offsetOf(const ChatLogStore &store, qsizetype position)
{
    if (position >= store.textLength())
        return textCount(store);
    if (position <= 0)
        return 0;
    const qsizetype i = store.lineAt(position);
    // The min() puts a position on the CR or the LF at the line's "\n": in "ab\r\n", positions 2
    // and 3 both give offset 2.
    return lineOffset(store, i) + std::min(position - store.lineStart(i), store.lineTextLength(i));
}

qsizetype positionOf(const ChatLogStore &store, qsizetype offset)
{
    if (offset >= textCount(store))
        return store.textLength();
    if (offset <= 0)
        return 0;
    const qsizetype i = lineOfOffset(store, offset);
    return store.lineStart(i) + (offset - lineOffset(store, i));
}

// Qt's accessibility interface counts in int, the store in qsizetype; a larger value stays at
// INT_MAX instead of wrapping to a negative offset.
int toInt(qsizetype value)
{
    return int(std::min<qsizetype>(value, INT_MAX));
}

// Lines `first` to `last` of the accessible text.
void appendLines(QString &text, const ChatLogStore &store, qsizetype first, qsizetype last)
{
    // lineOffset(last + 1) also works for the last line, where it stands for the end. Growing to
    // at least twice the capacity keeps repeated appends to one buffer from reallocating each
    // time.
    const qsizetype needed = text.size() + lineOffset(store, last + 1) - lineOffset(store, first);
    if (needed > text.capacity())
        text.reserve(std::max(needed, 2 * text.capacity()));
    for (qsizetype i = first; i <= last; ++i) {
        store.appendShownLineText(text, i);
        text += u'\n';
    }
}

QString linesText(const ChatLogStore &store, qsizetype first, qsizetype last)
{
    QString text;
    appendLines(text, store, first, last);
    return text;
}

// Qt's rules for boundaries, as QAccessibleTextInterface's own
// implementation applies them to a whole text -- which never returns for a
// word at the text's start when it begins with no letter, nor for a word or
// sentence ending at its very end: here the finder stops at either end.
QString lineBoundary(int side, const QString &text, int offset, int *startOffset, int *endOffset)
{
    const int length = int(text.size());
    if (side > 0) {
        // The next line starts after the first "\n" at or after the offset: in "ab\ncde\n", offset
        // 1 finds the one at 2 and moves to 3, giving 3 to 7. From the last line it moves to the
        // text's length, where the range is empty.
        offset = int(text.indexOf(QChar::LineFeed, std::min(offset, length - 1)));
        if (offset < 0)
            return {}; // after the last line comes nothing
        ++offset;
    } else if (side < 0) {
        // This lands on the previous line's own "\n", which the search below counts to that line:
        // offset 4 in "ab\ncde\n" goes to 2, giving 0 to 3. The max() is needed because
        // lastIndexOf() takes -1 for the last character.
        offset = int(text.lastIndexOf(QChar::LineFeed, std::max(offset - 1, 0)));
        if (offset < 0)
            return {}; // before the first line comes nothing
    }
    *startOffset = offset > 0 ? int(text.lastIndexOf(QChar::LineFeed, offset - 1)) + 1 : 0;
    *endOffset = int(text.indexOf(QChar::LineFeed, std::min(offset, length - 1))) + 1;
    // Without a closing "\n" the search gives -1 + 1 = 0, and the line ends with the text.
    if (*endOffset <= 0 || *endOffset > length)
        *endOffset = length;
    return text.mid(*startOffset, *endOffset - *startOffset);
}

// `side` -1 before, 0 at, 1 after the offset.
QString qtBoundary(int side, const QString &text, int offset, QAccessible::TextBoundaryType boundaryType,
                   int *startOffset, int *endOffset)
{
    *startOffset = *endOffset = -1;
    const int length = int(text.size());
    if (text.isEmpty() || offset < 0 || offset > length)
        return {};
    if (boundaryType == QAccessible::LineBoundary || boundaryType == QAccessible::ParagraphBoundary)
        return lineBoundary(side, text, offset, startOffset, endOffset);
    if (side == 0 && offset == length && boundaryType == QAccessible::CharBoundary)
        return {};

    const QTextBoundaryFinder::BoundaryType type = boundaryType == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
        : boundaryType == QAccessible::SentenceBoundary ? QTextBoundaryFinder::Sentence
                                                        : QTextBoundaryFinder::Grapheme;
    QTextBoundaryFinder boundary(type, text);
    boundary.setPosition(offset);
    // Word boundaries also fall between two punctuation marks, where no word starts or ends; those
    // are mere break opportunities and are passed over.
    const auto atItemEdge = [&boundary] {
        return boundary.boundaryReasons() & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem);
    };
    // The next item edge, or the end of the text.
    const auto toNextEdge = [&boundary, &atItemEdge, length] {
        while (true) {
            const qsizetype next = boundary.toNextBoundary();
            if (next < 0 || next >= length)
                return length;
            if (atItemEdge())
                return int(next);
        }
    };

    // The first loop settles the answer's end, staying put if the offset is an edge already, and
    // the second its start. Gaps between words count as items too: in "hi there", the word before
    // offset 5 is the space from 2 to 3. With nothing before, the finder steps to -1, and
    // boundaryText() reads a negative start as no answer.
    if (side < 0) {
        while (!atItemEdge() && boundary.toPreviousBoundary() > 0) {}
        *endOffset = int(boundary.position());
        while (boundary.toPreviousBoundary() > 0 && !atItemEdge()) {}
        *startOffset = int(boundary.position());
        return text.mid(*startOffset, *endOffset - *startOffset);
    }
    if (side > 0) {
        *startOffset = toNextEdge();
        *endOffset = *startOffset < length ? toNextEdge() : length;
        // No further item was found before the end. Reporting none, not an empty range, lets
        // boundaryText() try a larger excerpt.
        if (*startOffset == *endOffset) {
            *startOffset = *endOffset = -1;
            return {};
        }
        return text.mid(*startOffset, *endOffset - *startOffset);
    }
    while (!atItemEdge() && boundary.toPreviousBoundary() > 0) {}
    *startOffset = std::max(0, int(boundary.position()));
    // Stepping back from 0 leaves the finder at -1, where it has no next boundary, so it is set
    // again before the end is sought. In "hi there", offset 5 goes back to 3 and gives 3 to 8.
    boundary.setPosition(*startOffset);
    *endOffset = toNextEdge();
    return text.mid(*startOffset, *endOffset - *startOffset);
}

QAccessible::UpdateHandler testHandler = nullptr;

bool announcing()
{
    return testHandler || QAccessible::isActive();
}

// The callers' events live on their stacks, so a handler must be done with the event when it
// returns and must not delete it.
void announce(QAccessibleEvent *event)
{
    if (testHandler)
        testHandler(event);
    else
        QAccessible::updateAccessibility(event);
}

QAccessibleInterface *chatLogFactory(const QString &className, QObject *object)
{
    // Qt asks with the object's class name and then with those of its base classes, so a class
    // derived from ChatLog gets here as well. A nullptr leaves the object to other factories.
    if (className == u"ChatLog"_s) {
        if (auto *log = qobject_cast<ChatLog *>(object))
            return new ChatLogAccessible(log);
    }
    return nullptr;
}

} // namespace

// The role alone would suggest a text one can type into; state() corrects that.
ChatLogAccessible::ChatLogAccessible(ChatLog *log) : QAccessibleWidget(log, QAccessible::EditableText) {}

void ChatLogAccessible::installFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(chatLogFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void ChatLogAccessible::setUpdateHandlerForTesting(QAccessible::UpdateHandler handler)
{
    testHandler = handler;
}

bool ChatLogAccessible::isAnnouncing()
{
    return announcing();
}

// The lines must be in the store already: their text is read back from it, and the insert offset
// is that of `firstLine` in the grown text. With `firstLine` out of range nothing is announced,
// not even a moved caret.
void ChatLogAccessible::announceAppended(ChatLog *log, qsizetype firstLine, bool caretMoved)
{
    if (!announcing())
        return;
    const ChatLogStore &store = log->store();
    if (firstLine < 0 || firstLine >= store.lineCount())
        return;
    // A flood's announcements are large: one buffer, kept from one to the
    // next, spares fresh memory (and its page faults) each time.
    static QString inserted;
    inserted.resize(0);
    appendLines(inserted, store, firstLine, store.lineCount() - 1);
    {
        // Sent before the caret's event, whose offset may lie in text that a client learns of
        // through this insertion.
        QAccessibleTextInsertEvent event(log, toInt(lineOffset(store, firstLine)), inserted);
        announce(&event);
    }
    // Only a reader in the log follows the caret to the end; while the user
    // reads back, the caret stays where it was put.
    if (caretMoved && log->hasFocus())
        announceCursor(log);
}

// To be called while the lines are still in the store, since announceRemoved() cannot rebuild
// them. The leading :: picks the function above; without it the member would call itself.
QString ChatLogAccessible::linesText(const ChatLogStore &store, qsizetype first, qsizetype last)
{
    return ::linesText(store, first, last);
}

void ChatLogAccessible::announceRemoved(ChatLog *log, const QString &removed)
{
    if (!announcing() || removed.isEmpty())
        return;
    QAccessibleTextRemoveEvent event(log, 0, removed);
    announce(&event);
}

void ChatLogAccessible::announceCursor(ChatLog *log)
{
    if (!announcing())
        return;
    QAccessibleTextCursorEvent event(log, toInt(offsetOf(log->store(), log->cursorPosition())));
    announce(&event);
}

void ChatLogAccessible::announceSelection(ChatLog *log)
{
    if (!announcing())
        return;
    const ChatLogStore &store = log->store();
    const qsizetype start = store.selectionStart();
    QAccessibleTextSelectionEvent event(log, toInt(offsetOf(store, start)),
                                        toInt(offsetOf(store, start + store.selectionLength())));
    // The event's constructor takes the selection's end for the caret, but the caret can be at the
    // start, so the log's own is set instead.
    event.setCursorPosition(toInt(offsetOf(store, log->cursorPosition())));
    announce(&event);
}

ChatLog *ChatLogAccessible::log() const
{
    return static_cast<ChatLog *>(widget());
}

const ChatLogStore &ChatLogAccessible::store() const
{
    return log()->store();
}

void *ChatLogAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The result travels as void *, and the text interface is a second base class with its own
    // address inside the object. Without the cast a client would use the wrong address.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State ChatLogAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.editable = false;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

// childCount(), child() and indexOfChild() have to agree that there are no children.
int ChatLogAccessible::childCount() const
{
    return 0;
}

QAccessibleInterface *ChatLogAccessible::child(int) const
{
    return nullptr;
}

int ChatLogAccessible::indexOfChild(const QAccessibleInterface *) const
{
    return -1;
}

void ChatLogAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    const ChatLogStore &s = store();
    if (selectionIndex != 0 || s.selectionLength() == 0)
        return;
    *startOffset = toInt(offsetOf(s, s.selectionStart()));
    *endOffset = toInt(offsetOf(s, s.selectionStart() + s.selectionLength()));
}

int ChatLogAccessible::selectionCount() const
{
    return store().selectionLength() > 0 ? 1 : 0;
}

// With one selection at most, adding one replaces the current one.
void ChatLogAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void ChatLogAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex != 0)
        return;
    const qsizetype caret = log()->cursorPosition();
    log()->select(caret, caret);
}

void ChatLogAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    // The offsets are not put in order: a start beyond the end reaches select() that way round.
    log()->select(positionOf(store(), startOffset), positionOf(store(), endOffset));
}

int ChatLogAccessible::cursorPosition() const
{
    return toInt(offsetOf(store(), log()->cursorPosition()));
}

void ChatLogAccessible::setCursorPosition(int position)
{
    const qsizetype at = positionOf(store(), position);
    log()->select(at, at);
    log()->ensureVisible(at);
}

QString ChatLogAccessible::text(int startOffset, int endOffset) const
{
    const ChatLogStore &s = store();
    const qsizetype count = textCount(s);
    // `start` is the lower bound for `end`, so a reversed range comes out empty.
    const qsizetype start = std::clamp<qsizetype>(startOffset, 0, count);
    const qsizetype end = std::clamp<qsizetype>(endOffset, start, count);
    QString out;
    if (start == end)
        return out;
    out.reserve(end - start);
    QString line;
    for (qsizetype i = lineOfOffset(s, start); i < s.lineCount() && lineOffset(s, i) < end; ++i) {
        line.clear();
        s.appendShownLineText(line, i);
        line += u'\n';
        const qsizetype base = lineOffset(s, i);
        const qsizetype from = std::max(start, base) - base;
        const qsizetype to = std::min(end, base + line.size()) - base;
        out += QStringView(line).mid(from, to - from);
    }
    return out;
}

// Qt's rules for characters, words, sentences and lines, run over the few
// lines around the offset instead of the whole text. Every rule breaks after
// a "\n", so an excerpt that starts and ends at line starts gives the same
// answers as the whole text wherever an answer stays inside it; one that
// reaches an edge of the excerpt is asked again over a larger one.
QString ChatLogAccessible::boundaryText(Side side, int offset, QAccessible::TextBoundaryType boundaryType,
                                        int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = -1;
    const ChatLogStore &s = store();
    const qsizetype count = textCount(s);
    if (offset == -1 && side != Side::After)
        offset = toInt(count); // the end, as in Qt's rules
    if (count == 0 || offset < 0 || offset > count)
        return {};
    // Nothing before the start nor after the end.
    if ((side == Side::Before && offset == 0) || (side == Side::After && offset == count))
        return {};
    // No character, so no word or sentence, at the very end (Qt's rules
    // would never return there).
    if (side == Side::At && offset == count
        && (boundaryType == QAccessible::WordBoundary || boundaryType == QAccessible::SentenceBoundary))
        return {};
    if (boundaryType == QAccessible::NoBoundary) {
        if (side != Side::At)
            return {};
        *startOffset = 0;
        *endOffset = toInt(count);
        return text(0, *endOffset);
    }

    const qsizetype lastLine = s.lineCount() - 1;
    const qsizetype line = lineOfOffset(s, offset);
    qsizetype first = std::max<qsizetype>(0, line - 2);
    qsizetype last = std::min(lastLine, line + 2);
    for (qsizetype grow = 4;; grow *= 2) {
        const qsizetype base = lineOffset(s, first);
        const QString excerpt = linesText(s, first, last);
        int from = -1;
        int to = -1;
        const int where = side == Side::Before ? -1 : side == Side::At ? 0 : 1;
        const QString found = qtBoundary(where, excerpt, int(offset - base), boundaryType, &from, &to);
        const bool none = from < 0;
        // An answer from the excerpt's first character may really start earlier, and one up to its
        // last may go on. No answer calls for more text on the side searched, or on both for the
        // offset itself.
        const bool moreBefore = first > 0 && (none ? side != Side::After : from == 0);
        const bool moreAfter = last < lastLine && (none ? side != Side::Before : to >= excerpt.size());
        if (!moreBefore && !moreAfter) {
            *startOffset = from < 0 ? from : int(base + from);
            *endOffset = to < 0 ? to : int(base + to);
            return found;
        }
        if (moreBefore)
            first = std::max<qsizetype>(0, first - grow);
        if (moreAfter)
            last = std::min(lastLine, last + grow);
    }
}

QString ChatLogAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                            int *endOffset) const
{
    return boundaryText(Side::Before, offset, boundaryType, startOffset, endOffset);
}

QString ChatLogAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                           int *endOffset) const
{
    return boundaryText(Side::After, offset, boundaryType, startOffset, endOffset);
}

QString ChatLogAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                        int *endOffset) const
{
    return boundaryText(Side::At, offset, boundaryType, startOffset, endOffset);
}

int ChatLogAccessible::characterCount() const
{
    return toInt(textCount(store()));
}

QRect ChatLogAccessible::characterRect(int offset) const
{
    if (offset < 0 || offset >= textCount(store()))
        return {};
    // The log answers in viewport coordinates, accessibility clients expect screen ones. An
    // invalid rectangle is returned as a null one.
    const QRect rect = log()->characterRect(positionOf(store(), offset));
    if (!rect.isValid())
        return {};
    return QRect(log()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

// The way back from characterRect(): a screen point becomes an offset, or -1 outside the viewport
// or in an empty log.
int ChatLogAccessible::offsetAtPoint(const QPoint &point) const
{
    const QWidget *viewport = log()->viewport();
    const QPoint local = viewport->mapFromGlobal(point);
    if (!viewport->rect().contains(local) || store().lineCount() == 0)
        return -1;
    return toInt(offsetOf(store(), log()->positionAt(local)));
}

void ChatLogAccessible::scrollToSubstring(int startIndex, int)
{
    log()->ensureVisible(positionOf(store(), startIndex));
}

QString ChatLogAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    const ChatLogStore &s = store();
    const qsizetype count = textCount(s);
    *startOffset = *endOffset = -1;
    if (offset < 0 || offset >= count)
        return {};
    const qsizetype i = lineOfOffset(s, offset);
    const qsizetype base = lineOffset(s, i);
    const qsizetype inLine = offset - base;
    const qsizetype segments = s.segmentCount(i);
    // The "\n" is a run of its own, in the last segment's colour.
    qsizetype from = s.lineTextLength(i);
    qsizetype to = from + 1;
    // This stands for the "\n" unless the loop finds a segment; a line without segments has no
    // colour to lend and gets grey.
    Rgb colour = segments > 0 ? s.segmentColor(i, segments - 1) : ChatColor::Grey;
    qsizetype at = 0;
    // `at` is where segment k starts. With segments of 3 and 5 characters, place 4 is not below 3
    // but is below 8, so the run is 3 to 8; place 8, the "\n", matches none and keeps 8 to 9.
    for (qsizetype k = 0; k < segments; ++k) {
        const qsizetype length = s.segmentLength(i, k);
        if (inLine < at + length) {
            from = at;
            to = at + length;
            colour = s.segmentColor(i, k);
            break;
        }
        at += length;
    }
    *startOffset = toInt(base + from);
    *endOffset = toInt(base + to);
    QString attributes =
        u"color:rgb(%1,%2,%3);background-color:rgb(0,0,0);"_s.arg(colour.red()).arg(colour.green()).arg(colour.blue());
    // The log's mark has no characters of its own; a reader learns of it here.
    switch (s.lineMark(i)) {
    case LineMark::Mention:
        attributes += u"mark:mention;"_s;
        break;
    case LineMark::Whisper:
        attributes += u"mark:whisper;"_s;
        break;
    case LineMark::None:
        break;
    }
    return attributes;
}
