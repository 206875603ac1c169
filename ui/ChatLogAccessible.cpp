#include "ui/ChatLogAccessible.h"

#include "core/ChatLogStore.h"
#include "ui/ChatLog.h"

#include <QAccessible>
#include <QRect>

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
    const auto it = std::ranges::partition_point(
        lines, [&store, offset](qsizetype i) { return lineOffset(store, i) <= offset; });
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

int toInt(qsizetype value)
{
    return int(std::min<qsizetype>(value, INT_MAX));
}

// Lines `first` to `last` of the accessible text.
QString linesText(const ChatLogStore &store, qsizetype first, qsizetype last)
{
    QString text;
    text.reserve(lineOffset(store, last + 1) - lineOffset(store, first));
    for (qsizetype i = first; i <= last; ++i) {
        text += store.lineText(i);
        text += u'\n';
    }
    return text;
}

// A few lines of the log's text, for Qt's own boundary rules (the base
// class's, which read the whole text). The rest of the interface is unused.
class TextExcerpt final : public QAccessibleTextInterface
{
public:
    explicit TextExcerpt(QString text) : m_text(std::move(text)) {}

    QString text(int startOffset, int endOffset) const override
    {
        return m_text.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(m_text.size()); }

    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        return {};
    }

private:
    QString m_text;
};

QAccessibleInterface *chatLogFactory(const QString &className, QObject *object)
{
    if (className == u"ChatLog"_s) {
        if (auto *log = qobject_cast<ChatLog *>(object))
            return new ChatLogAccessible(log);
    }
    return nullptr;
}

} // namespace

ChatLogAccessible::ChatLogAccessible(ChatLog *log)
    : QAccessibleWidget(log, QAccessible::EditableText)
{
}

void ChatLogAccessible::installFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(chatLogFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void ChatLogAccessible::announceAppended(ChatLog *log, qsizetype firstLine)
{
    if (!QAccessible::isActive())
        return;
    const ChatLogStore &store = log->store();
    if (firstLine < 0 || firstLine >= store.lineCount())
        return;
    QAccessibleTextInsertEvent event(log, toInt(lineOffset(store, firstLine)),
                                     linesText(store, firstLine, store.lineCount() - 1));
    QAccessible::updateAccessibility(&event);
}

void ChatLogAccessible::announceCursor(ChatLog *log)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextCursorEvent event(log, toInt(offsetOf(log->store(), log->CursorPosition())));
    QAccessible::updateAccessibility(&event);
}

void ChatLogAccessible::announceSelection(ChatLog *log)
{
    if (!QAccessible::isActive())
        return;
    const ChatLogStore &store = log->store();
    const qsizetype start = store.selectionStart();
    QAccessibleTextSelectionEvent event(log, toInt(offsetOf(store, start)),
                                        toInt(offsetOf(store, start + store.selectionLength())));
    event.setCursorPosition(toInt(offsetOf(store, log->CursorPosition())));
    QAccessible::updateAccessibility(&event);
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

void ChatLogAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void ChatLogAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex != 0)
        return;
    const qsizetype caret = log()->CursorPosition();
    log()->Select(caret, caret);
}

void ChatLogAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    log()->Select(positionOf(store(), startOffset), positionOf(store(), endOffset));
}

int ChatLogAccessible::cursorPosition() const
{
    return toInt(offsetOf(store(), log()->CursorPosition()));
}

void ChatLogAccessible::setCursorPosition(int position)
{
    const qsizetype at = positionOf(store(), position);
    log()->Select(at, at);
    log()->EnsureVisible(at);
}

QString ChatLogAccessible::text(int startOffset, int endOffset) const
{
    const ChatLogStore &s = store();
    const qsizetype count = textCount(s);
    const qsizetype start = std::clamp<qsizetype>(startOffset, 0, count);
    const qsizetype end = std::clamp<qsizetype>(endOffset, start, count);
    QString out;
    if (start == end)
        return out;
    out.reserve(end - start);
    QString line;
    for (qsizetype i = lineOfOffset(s, start); i < s.lineCount() && lineOffset(s, i) < end; ++i) {
        line = s.lineText(i);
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
    if (side == Side::At && offset == -1)
        offset = toInt(count);
    if (count == 0 || offset < 0 || offset > count)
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
        const TextExcerpt excerpt(linesText(s, first, last));
        const int local = int(offset - base);
        int from = -1;
        int to = -1;
        QString found;
        switch (side) {
        case Side::Before:
            found = excerpt.QAccessibleTextInterface::textBeforeOffset(local, boundaryType, &from, &to);
            break;
        case Side::At:
            found = excerpt.QAccessibleTextInterface::textAtOffset(local, boundaryType, &from, &to);
            break;
        case Side::After:
            found = excerpt.QAccessibleTextInterface::textAfterOffset(local, boundaryType, &from, &to);
            break;
        }
        const bool none = from < 0;
        const bool moreBefore = first > 0 && (none ? side != Side::After : from == 0);
        const bool moreAfter = last < lastLine && (none ? side != Side::Before : to >= excerpt.characterCount());
        if (!moreBefore && !moreAfter) {
            if (!none) {
                *startOffset = int(base + from);
                *endOffset = int(base + to);
            }
            return found;
        }
        if (moreBefore)
            first = std::max<qsizetype>(0, first - grow);
        if (moreAfter)
            last = std::min(lastLine, last + grow);
    }
}

QString ChatLogAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int *startOffset, int *endOffset) const
{
    return boundaryText(Side::Before, offset, boundaryType, startOffset, endOffset);
}

QString ChatLogAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int *startOffset, int *endOffset) const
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
    const QRect rect = log()->CharacterRect(positionOf(store(), offset));
    if (!rect.isValid())
        return {};
    return QRect(log()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int ChatLogAccessible::offsetAtPoint(const QPoint &point) const
{
    const QWidget *viewport = log()->viewport();
    const QPoint local = viewport->mapFromGlobal(point);
    if (!viewport->rect().contains(local) || store().lineCount() == 0)
        return -1;
    return toInt(offsetOf(store(), log()->PositionAt(local)));
}

void ChatLogAccessible::scrollToSubstring(int startIndex, int)
{
    log()->EnsureVisible(positionOf(store(), startIndex));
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
    Rgb colour = segments > 0 ? s.segmentColor(i, segments - 1) : ChatColor::Grey;
    qsizetype at = 0;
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
    return u"color:rgb(%1,%2,%3);background-color:rgb(0,0,0);"_s.arg(colour.red()).arg(colour.green()).arg(
        colour.blue());
}
