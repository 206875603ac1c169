#pragma once

#include "core/ChatTypes.h"

#include <QEvent>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class ChatLog;
class QMenu;

namespace TestHelpers {

// A window's control or menu item by its object name; fails the calling
// test (and returns nullptr) when there is none of that type.
template <class T>
T *child(const QObject *window, const char *name)
{
    T *found = window ? window->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    if (!found)
        qWarning("No %s named %s", T::staticMetaObject.className(), name);
    return found;
}

// A chat-log line without its timestamp: the segments as written.
ChatLine lineBody(const ChatLog *log, qsizetype index);
// The same, as one text.
QString lineText(const ChatLog *log, qsizetype index);
// Every line's text, oldest first.
QStringList logTexts(const ChatLog *log);

// Opens `menu` as a user does (its about-to-show handlers run) and closes it
// again without choosing anything. False when it never showed.
bool openAndCloseMenu(QMenu *menu);

struct MessageBoxRecord
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Answers the next `count` message boxes that open with `answer` (a click
// on that button, as soon as the box is shown) and records what they showed.
// With QMessageBox::NoButton the boxes are recorded and left open.
class MessageBoxAnswerer : public QObject
{
public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer, int count = 1);
    ~MessageBoxAnswerer() override;

    int seenCount() const { return int(m_seen.size()); }
    const QList<MessageBoxRecord> &seen() const { return m_seen; }
    MessageBoxRecord last() const { return m_seen.value(m_seen.size() - 1); }
    // The last box recorded, while it is still open.
    QMessageBox *openBox() const { return m_open; }
    bool waitForBox(int timeoutMs = 5000) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QMessageBox::StandardButton m_answer;
    int m_remaining;
    QList<MessageBoxRecord> m_seen;
    QPointer<QMessageBox> m_open;
};

} // namespace TestHelpers
