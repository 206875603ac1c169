/*
 * A search bar that does no searching itself: it hands the field's text and the options to the two
 * functions of its Target. Typing, Match case, the Next and Previous buttons and Enter all end in
 * search(), which calls `find`, shows the outcome in the status label and then refreshes the
 * highlighting, so that the marks follow the text last searched for.
 */
#include "ui/ChatLogFindBar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

// Longer texts match no line of the log anyway; this keeps a paste bounded.
constexpr int MaxFindLength = 1024;

QToolButton *makeButton(QWidget *parent, const QString &name, const QString &text)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setAccessibleName(text);
    // Tab reaches the button, but a click leaves the focus where it is, so typing can go on in the
    // field.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

ChatLogFindBar::ChatLogFindBar(QWidget *log, Target target)
    : QWidget(log),
      m_target(std::move(target)),
      m_field(new QLineEdit(this)),
      m_matchCase(new QCheckBox(u"Match case"_s, this)),
      m_highlightAll(new QCheckBox(u"Highlight all"_s, this)),
      m_status(new QLabel(this))
{
    setObjectName(u"findBar"_s);
    setAutoFillBackground(true);
    m_field->setObjectName(u"findField"_s);
    m_field->setAccessibleName(u"Find in chat log"_s);
    m_field->setPlaceholderText(u"Find"_s);
    m_field->setMaxLength(MaxFindLength);
    // The filter sees the field's keys before the field does, which lets eventFilter() take Enter
    // and Escape.
    m_field->installEventFilter(this);
    m_matchCase->setObjectName(u"findMatchCase"_s);
    m_highlightAll->setObjectName(u"findHighlightAll"_s);
    m_status->setObjectName(u"findStatus"_s);
    m_status->setTextFormat(Qt::PlainText);
    QToolButton *previous = makeButton(this, u"findPreviousButton"_s, u"Previous"_s);
    QToolButton *next = makeButton(this, u"findNextButton"_s, u"Next"_s);
    QToolButton *closer = makeButton(this, u"findCloseButton"_s, u"Close"_s);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(m_field, 1);
    layout->addWidget(next);
    layout->addWidget(previous);
    layout->addWidget(m_matchCase);
    layout->addWidget(m_highlightAll);
    layout->addWidget(m_status);
    layout->addWidget(closer);

    // Each edit searches again from the end, since the current match need not fit the changed
    // text. textEdited reports the user's changes, not those made by setText().
    connect(m_field, &QLineEdit::textEdited, this, [this] { search(true, true); });
    connect(next, &QToolButton::clicked, this, [this] { findAgain(true); });
    connect(previous, &QToolButton::clicked, this, [this] { findAgain(false); });
    connect(closer, &QToolButton::clicked, this, &ChatLogFindBar::close);
    connect(m_matchCase, &QCheckBox::toggled, this, [this] { search(true, true); });
    connect(m_highlightAll, &QCheckBox::toggled, this, &ChatLogFindBar::updateHighlight);
}

void ChatLogFindBar::open()
{
    show();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
    updateHighlight();
}

void ChatLogFindBar::close()
{
    hide();
    // The empty text clears the marks while the "Highlight all" box keeps its state, so open() can
    // bring them back. The focus then goes to the parent, which therefore must not be null.
    m_target.highlight(QString(), Qt::CaseInsensitive);
    parentWidget()->setFocus(Qt::OtherFocusReason);
}

void ChatLogFindBar::findAgain(bool older)
{
    search(older, false);
}

bool ChatLogFindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            findAgain(!(key->modifiers() & Qt::ShiftModifier));
            // Returning true stops the key here, so the field does not handle it as well.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatLogFindBar::search(bool older, bool fromEnd)
{
    const QString text = m_field->text();
    // An empty field counts as found without calling `find`, so clearing the text also clears "Not
    // found".
    const bool found = text.isEmpty() || m_target.find(text, older, fromEnd, caseSensitivity());
    m_status->setText(found ? QString() : u"Not found"_s);
    updateHighlight();
}

void ChatLogFindBar::updateHighlight()
{
    m_target.highlight(m_highlightAll->isChecked() ? m_field->text() : QString(), caseSensitivity());
}

Qt::CaseSensitivity ChatLogFindBar::caseSensitivity() const
{
    return m_matchCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}
