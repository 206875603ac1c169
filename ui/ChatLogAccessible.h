#pragma once

#include <QAccessibleWidget>
#include <QString>

class ChatLog;
class ChatLogStore;

// The chat log as assistive technology reads it: a read-only, multi-line
// text named "Chat log". Its text is the log's Text() with each line's CR LF
// given as one "\n", the line end screen readers look for, and control
// characters as the marks the screen shows (ChatLogStore::shownChar), so no
// text can pose as a line of its own; offsets count that text's characters. Every answer comes from the store and, for the
// geometry, from the lines in sight, so a log of any size answers at once.
class ChatLogAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit ChatLogAccessible(ChatLog *log);

    // Makes Qt ask here for every ChatLog's interface. Idempotent; the log
    // calls it before it is built, so no interface is made for it before.
    static void installFactory();

    // Whether a client is active (QAccessible::isActive()). What the log
    // tells assistive technology below returns at once, having built
    // nothing, while none is. The lines from `firstLine` to the last were
    // appended; they may have moved the caret to the end.
    static bool isAnnouncing();
    static void announceAppended(ChatLog *log, qsizetype firstLine, bool caretMoved);
    // The accessible text of lines `first` to `last`, each with its "\n".
    static QString linesText(const ChatLogStore &store, qsizetype first, qsizetype last);
    // The log's oldest lines, whose accessible text was `removed`, are gone
    // from its start.
    static void announceRemoved(ChatLog *log, const QString &removed);
    static void announceCursor(ChatLog *log);
    static void announceSelection(ChatLog *log);

    // Tests hear the announcements through this, active or not: Qt's
    // offscreen platform has no accessibility and never becomes active.
    // nullptr goes back to Qt's delivery.
    static void setUpdateHandlerForTesting(QAccessible::UpdateHandler handler);

    // QAccessibleInterface
    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    // The viewport and the scroll bar are the text's own parts, not objects
    // of their own; a reader would take children for embedded objects.
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;

    // QAccessibleTextInterface: one selection at most, as in the log.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    // The colour of the segment holding `offset`, on the log's black.
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    enum class Side { Before, At, After };
    QString boundaryText(Side side, int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const;
    ChatLog *log() const;
    const ChatLogStore &store() const;
};
