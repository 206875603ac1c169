#pragma once

#include "core/Encodings.h"

#include <QComboBox>
#include <QList>

#include <functional>

class QAction;
class QKeyEvent;

// The line the user types into, with the lines sent before in its drop-down
// list (newest first, HistorySize entries, empty ones included). It keeps its
// own rules: the typing length, what a paste or drop may put in, and which
// editing shortcuts it leaves to the window's menus. Enter on a non-empty
// line is reported as lineEntered; what is done with it is the window's.
class InputLine : public QComboBox
{
    Q_OBJECT

public:
    static constexpr int HistorySize = 50;
    // Character keys are refused from this length on.
    static constexpr int MaxTypedLength = 256;

    explicit InputLine(QWidget *parent = nullptr);

    // The window's menu shortcuts that win over the line edit's own keys:
    // `always` whatever is selected, `copy` only while `otherSelection` says
    // that something else (the log) has a selection. Without one anywhere,
    // copy does nothing here, so that the clipboard keeps what it has.
    void setMenuShortcuts(const QList<const QAction *> &always, const QAction *copy,
                          std::function<bool()> otherSelection);

    // The names Tab completes: those that begin with `prefix` (letter case
    // ignored), in the member list's order.
    void setNameSource(std::function<QStringList(QStringView prefix)> matches);

    // The encoding the line would be sent in, which its lengths are counted in.
    void setWireEncoding(std::function<Encoding()> current);
    Encoding wireEncoding() const { return m_wireEncoding ? m_wireEncoding() : Encoding::Windows1252; }
    // The bytes `text` takes on the wire in that encoding.
    qsizetype wireSize(QStringView text) const;

    // The most bytes a line may have on the wire (SessionState::lineLimit).
    // A longer line shows in red, and a paste is cut to stay within it.
    void setLineLimit(int bytes);
    int lineLimit() const { return m_lineLimit; }
    bool isOverLimit() const { return m_overLimit; }
    // Counts the line again, as after a change of the encoding.
    void refreshLength() { showLength(); }

    // HistorySize empty entries and an empty line.
    void resetHistory();
    // `line` becomes the newest entry; the oldest falls off.
    void addToHistory(const QString &line);

signals:
    // Enter with text in the line; the text stays until the receiver changes it.
    void lineEntered(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Who takes a key while the line has the focus.
    enum class KeyOwner { Menu, Line, Nobody };
    KeyOwner ownerOf(const QKeyEvent *key) const;
    // True when the key is used up here.
    bool handleKeyPress(const QKeyEvent *key);
    // A paste or drop was cut to the line limit (`bytes`) or the length rule.
    void showPasteCut(bool bytes);
    void showLength();
    // Tab: completes the word before the caret to a member's name, or the
    // next one on a second Tab. False when there is nothing to complete, so
    // that Tab moves the focus.
    bool completeName();
    // Up (older) and Down (newer) through the lines sent, as in a shell:
    // past the newest, the line being typed before comes back.
    bool recallHistory(int step);

    QList<const QAction *> m_menuShortcuts;
    const QAction *m_copyAction = nullptr;
    std::function<bool()> m_otherSelection;
    std::function<QStringList(QStringView)> m_nameSource;
    std::function<Encoding()> m_wireEncoding;

    // The last completion, while the line is as it left it: Tab again takes the next name.
    struct Completion
    {
        QStringList names;
        qsizetype index = 0;
        qsizetype start = 0; // where the word began
        QString text;        // the line as the completion left it
        int cursor = -1;
    };
    Completion m_completion;

    int m_lineLimit = 200;
    bool m_overLimit = false;
    // Inside an event by which the user edits (a key, a drop, a click, the
    // context menu): only then is a paste cut to the line limit, never a
    // text the program sets.
    int m_userEvents = 0;
    bool m_completing = false;

    int m_recalled = -1; // the history entry shown, -1 for the line being typed
    QString m_draft;     // that line, while an entry is shown
};
