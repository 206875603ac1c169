#include "ui/InputLine.h"

#include "core/TextCodec.h"
#include "core/TextUtils.h"
#include "session/LineLimit.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QToolTip>
#include <QValidator>

using namespace Qt::StringLiterals;

namespace {

bool isEnter(const QKeyEvent *key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

// Keys that type something, Enter and Backspace among them; not the ones
// that move the caret, delete forward or are shortcuts.
bool typesCharacter(const QKeyEvent *key)
{
    if (isEnter(key) || key->key() == Qt::Key_Backspace)
        return true;
    // Some platforms give Delete the text DEL; it edits, it types nothing.
    if (key->key() == Qt::Key_Delete)
        return false;
    if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    return !key->text().isEmpty();
}

// Every change of the line passes here, whatever made it (a paste by key,
// menu or middle button, a drop, an input method): what it put in is made
// what Enter sends, at most as long as typing could make the line; and what
// the user pastes is cut so that the line stays within the line limit.
class PastedTextValidator : public QValidator
{
public:
    PastedTextValidator(InputLine *line, std::function<bool()> userEdit, std::function<void(bool)> cut)
        : QValidator(line),
          m_line(line),
          m_previousLength(line->lineEdit()->text().size()),
          m_previousBytes(line->wireSize(line->lineEdit()->text())),
          m_userEdit(std::move(userEdit)),
          m_cut(std::move(cut))
    {
        connect(line->lineEdit(), &QLineEdit::textChanged, this, [this](const QString &text) {
            m_previousLength = text.size();
            m_previousBytes = m_line->wireSize(text);
        });
    }

    State validate(QString &input, int &pos) const override
    {
        const Encoding encoding = m_line->wireEncoding();
        CleanedLine line = cleanInputLine(input, pos, m_previousBytes, InputLine::MaxTypedLength, encoding);
        bool bytes = false;
        // More than one character put in at once: a paste, not typing. It is
        // cut to the line limit, but never into the text that was there.
        if (line.text.size() > m_previousLength + 1 && m_userEdit()
            && m_line->wireSize(line.text) > m_line->lineLimit()) {
            line = cleanInputLine(input, pos, m_previousBytes,
                                  std::min<qsizetype>(m_line->lineLimit(), InputLine::MaxTypedLength), encoding);
            bytes = true;
        }
        if (line.text != input) {
            input = std::move(line.text);
            pos = int(line.cursor);
        }
        // After the edit has finished: the notice may move the focus.
        if (line.cut)
            QMetaObject::invokeMethod(
                const_cast<PastedTextValidator *>(this), [this, bytes] { m_cut(bytes); }, Qt::QueuedConnection);
        return Acceptable;
    }

private:
    InputLine *m_line;
    qsizetype m_previousLength;
    qsizetype m_previousBytes;
    std::function<bool()> m_userEdit;
    std::function<void(bool)> m_cut;
};

// The combo's line edit, counting the events by which the user edits (keys,
// drops, clicks, the context menu, input methods) while they are handled.
class UserEditLine : public QLineEdit
{
public:
    UserEditLine(int &userEvents, QWidget *parent) : QLineEdit(parent), m_userEvents(userEvents) {}

protected:
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::Drop:
        case QEvent::MouseButtonRelease:
        case QEvent::ContextMenu:
        case QEvent::InputMethod: {
            ++m_userEvents;
            const bool used = QLineEdit::event(event);
            --m_userEvents;
            return used;
        }
        default:
            return QLineEdit::event(event);
        }
    }

private:
    int &m_userEvents;
};

} // namespace

InputLine::InputLine(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setLineEdit(new UserEditLine(m_userEvents, this));
    // The history is managed by hand; Enter must never add or pick entries,
    // and inline completion would send text the user did not type.
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    setMaxVisibleItems(12);
    lineEdit()->setValidator(new PastedTextValidator(
        this, [this] { return m_userEvents > 0 && !m_completing; }, [this](bool bytes) { showPasteCut(bytes); }));
    connect(lineEdit(), &QLineEdit::textChanged, this, &InputLine::showLength);
    installEventFilter(this);
    lineEdit()->installEventFilter(this);
    // Typing into a recalled line makes it the line being typed.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { m_recalled = -1; });
}

void InputLine::setMenuShortcuts(const QList<const QAction *> &always, const QAction *copy,
                                 std::function<bool()> otherSelection)
{
    m_menuShortcuts = always;
    m_copyAction = copy;
    m_otherSelection = std::move(otherSelection);
}

void InputLine::setNameSource(std::function<QStringList(QStringView prefix)> matches)
{
    m_nameSource = std::move(matches);
}

void InputLine::setLineLimit(int bytes)
{
    m_lineLimit = bytes;
    showLength();
}

void InputLine::showLength()
{
    const qsizetype bytes = wireSize(currentText());
    const bool over = bytes > m_lineLimit;
    if (over)
        lineEdit()->setToolTip(lineTooLongText(bytes, m_lineLimit).mid(7)); // without "Error: "
    if (over == m_overLimit)
        return;
    m_overLimit = over;
    // Red on the black line, before Enter is pressed; the text stays to be shortened.
    QPalette colours = lineEdit()->palette();
    colours.setColor(QPalette::Text, over ? QColor(255, 0, 0) : QColor(255, 255, 255));
    lineEdit()->setPalette(colours);
    if (!over)
        lineEdit()->setToolTip(QString());
}

void InputLine::resetHistory()
{
    clear();
    for (int i = 0; i < HistorySize; ++i)
        addItem(QString());
    setEditText(QString());
}

void InputLine::addToHistory(const QString &line)
{
    for (int i = HistorySize - 1; i >= 1; --i)
        setItemText(i, itemText(i - 1));
    setItemText(0, line);
    m_recalled = -1;
}

bool InputLine::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != this && watched != lineEdit())
        return QComboBox::eventFilter(watched, event);

    if (event->type() == QEvent::ShortcutOverride) {
        // The line edit would take Ctrl+Y as Redo, and Ctrl+A and Ctrl+C for
        // its own text; the menus' shortcuts win (not accepting the override
        // lets the shortcut fire).
        switch (ownerOf(static_cast<QKeyEvent *>(event))) {
        case KeyOwner::Menu:
            return true;
        case KeyOwner::Nobody:
            event->accept();
            return true;
        case KeyOwner::Line:
            return false;
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // A menu shortcut that did not fire has its item disabled: it does nothing here either.
        if (ownerOf(key) != KeyOwner::Line)
            return true;
        // Keys reach the line edit first; one it ignores bounces to the combo
        // and comes through here again. Enter is always used up, so it is
        // handled once; for other keys a second pass changes nothing.
        return handleKeyPress(key);
    }
    return QComboBox::eventFilter(watched, event);
}

InputLine::KeyOwner InputLine::ownerOf(const QKeyEvent *key) const
{
    const QKeySequence pressed(key->keyCombination());
    const auto is = [&pressed](const QAction *action) {
        return action && action->shortcut().matches(pressed) == QKeySequence::ExactMatch;
    };
    for (const QAction *action : m_menuShortcuts) {
        if (is(action))
            return KeyOwner::Menu;
    }
    if (!is(m_copyAction))
        return KeyOwner::Line;
    if (m_otherSelection && m_otherSelection())
        return KeyOwner::Menu;
    if (lineEdit()->hasSelectedText())
        return KeyOwner::Line;
    // Nothing selected anywhere, as after a selection in the log, which its
    // mouse-up has copied already: the clipboard keeps it.
    return KeyOwner::Nobody;
}

bool InputLine::handleKeyPress(const QKeyEvent *key)
{
    if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier)
        return completeName();
    // Alt+Down still opens the list.
    if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && key->modifiers() == Qt::NoModifier)
        return recallHistory(key->key() == Qt::Key_Up ? 1 : -1);
    if (!typesCharacter(key))
        return false;
    const QString text = currentText();
    if (isEnter(key)) {
        if (!text.isEmpty())
            emit lineEntered(text);
        return true;
    }
    // Only what would make the line longer is stopped: Backspace always
    // works, and so does a character that takes a selection's place.
    // Counted in wire bytes: a character that would pass the limit is stopped too.
    return key->key() != Qt::Key_Backspace && !lineEdit()->hasSelectedText()
        && (wireSize(text) >= MaxTypedLength || wireSize(text + key->text()) > MaxTypedLength);
}

bool InputLine::completeName()
{
    QLineEdit *edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    Completion &c = m_completion;
    const bool cycling = !c.names.isEmpty() && text == c.text && cursor == c.cursor;
    qsizetype replaced = 0; // characters the new name takes the place of
    if (cycling) {
        replaced = cursor - c.start;
        c.index = (c.index + 1) % c.names.size();
    } else {
        // The word is what follows the last space before the caret: a name's
        // "#" or "@" part is part of it.
        const qsizetype start = text.lastIndexOf(u' ', cursor - 1) + 1;
        const QStringView word = QStringView(text).mid(start, cursor - start);
        if (word.isEmpty() || !m_nameSource)
            return false;
        QStringList names = m_nameSource(word);
        // A name that would make the line longer than typing could is left out.
        names.removeIf(
            [&](const QString &name) { return text.size() - word.size() + name.size() + 1 > MaxTypedLength; });
        if (names.isEmpty())
            return false;
        c = Completion{std::move(names), 0, start, {}, -1};
        replaced = word.size();
    }
    // As an edit of its own, so that Ctrl+Z takes it back.
    m_completing = true;
    edit->setSelection(int(c.start), int(replaced));
    edit->insert(c.names.at(c.index) + u' ');
    m_completing = false;
    c.text = edit->text();
    c.cursor = edit->cursorPosition();
    return true;
}

void InputLine::setWireEncoding(std::function<Encoding()> current)
{
    m_wireEncoding = std::move(current);
    showLength();
}

qsizetype InputLine::wireSize(QStringView text) const
{
    return TextCodec::wireSize(text, wireEncoding());
}

bool InputLine::recallHistory(int step)
{
    const int next = m_recalled + step;
    if (next < -1 || next >= count() || (next >= 0 && itemText(next).isEmpty()))
        return true; // nothing older (or newer): the line stays as it is
    if (m_recalled == -1)
        m_draft = currentText();
    m_recalled = next;
    setEditText(next == -1 ? m_draft : itemText(next));
    lineEdit()->end(false);
    return true;
}

void InputLine::showPasteCut(bool bytes)
{
    // Queued from the edit: the window may have closed since.
    if (!window()->isVisible())
        return;
    const QString text = bytes
        ? u"The pasted text was cut to %1 bytes: a longer line cannot be sent."_s.arg(m_lineLimit)
        : u"The pasted text was cut to %1 characters: the line holds no more."_s.arg(MaxTypedLength);
    QToolTip::showText(mapToGlobal(QPoint(0, -height())), text, this);
}
