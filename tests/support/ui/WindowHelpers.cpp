#include "support/ui/WindowHelpers.h"

#include "ui/ChatLog.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace TestHelpers {

ChatLine lineBody(const ChatLog *log, qsizetype index)
{
    ChatLine line = log->lineSegments(index);
    if (!line.isEmpty())
        line.removeFirst();
    return line;
}

QString lineText(const ChatLog *log, qsizetype index)
{
    QString text;
    for (const ChatSegment &segment : lineBody(log, index))
        text += segment.text;
    return text;
}

QStringList logTexts(const ChatLog *log)
{
    QStringList texts;
    for (qsizetype i = 0; i < log->lineCount(); ++i)
        texts.append(lineText(log, i));
    return texts;
}

bool openAndCloseMenu(QMenu *menu)
{
    const QWidget *anchor = menu->parentWidget();
    menu->popup(anchor ? anchor->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0));
    const bool shown = QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000);
    menu->close();
    return shown;
}

MessageBoxAnswerer::MessageBoxAnswerer(QMessageBox::StandardButton answer, int count)
    : m_answer(answer), m_remaining(count)
{
    qApp->installEventFilter(this);
}

MessageBoxAnswerer::~MessageBoxAnswerer()
{
    qApp->removeEventFilter(this);
}

bool MessageBoxAnswerer::waitForBox(int timeoutMs) const
{
    return QTest::qWaitFor([this] { return !m_seen.isEmpty(); }, timeoutMs);
}

bool MessageBoxAnswerer::eventFilter(QObject *watched, QEvent *event)
{
    // Once the count is used up, further boxes are neither recorded nor answered: with a count of
    // 1 the second box stays open.
    if (event->type() != QEvent::Show || m_remaining <= 0)
        return false;
    auto *box = qobject_cast<QMessageBox *>(watched);
    if (!box)
        return false;
    --m_remaining;
    MessageBoxRecord record;
    record.title = box->windowTitle();
    record.text = box->text();
    record.icon = box->icon();
    record.buttons = box->standardButtons();
    // Without a default button the record keeps NoButton.
    if (QPushButton *button = box->defaultButton())
        record.defaultButton = box->standardButton(button);
    m_seen.append(record);
    m_open = box;
    if (m_answer != QMessageBox::NoButton) {
        const QMessageBox::StandardButton answer = m_answer;
        // The box may be deleted before the click, hence the guard. A box that lacks the wanted
        // button is left open.
        QPointer<QMessageBox> guard(box);
        // Answer once the box's own event loop runs, as a user would.
        QTimer::singleShot(0, box, [guard, answer] {
            if (guard && guard->button(answer))
                guard->button(answer)->click();
        });
    }
    // Returning false lets the box handle its own show event.
    return false;
}

} // namespace TestHelpers
