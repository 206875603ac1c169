#pragma once

#include "app/ChatTypes.h"

#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>

class ChatLog;
class QTcpSocket;
class frmMain;

namespace TestHelpers {

// Puts the program-wide state back to its start-up values and makes the
// telnet console listen on an ephemeral port (read it from wskTelnet.LocalPort()).
void ResetGlobals();

// A scratch program folder: tervon.ini is read and written there while it lives.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    QString path() const;
    QString settingsPath() const;
    QByteArray settingsContent() const;
    void writeSettings(const QByteArray &content) const;

private:
    QTemporaryDir m_dir;
};

// Creates the main window as Main does (it shows itself) and waits until it is exposed.
frmMain *CreateMainWindow();

// A chat-log line without its timestamp: the segments as written.
ChatLine LineBody(const ChatLog *log, qsizetype index);
// The same, as one text.
QString LineText(const ChatLog *log, qsizetype index);
// Every line's text, oldest first.
QStringList LogTexts(const ChatLog *log);

// Connects `client` to the console on `port`, waits for the prompt, types the
// password and CR LF, and waits for "Password accepted.". Returns whether it worked.
bool LogInTelnet(QTcpSocket &client, quint16 port, const QString &password, int timeoutMs = 5000);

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

// AddressSanitizer keeps freed memory in quarantine, so resident size says
// nothing about our own growth there; tests check pending sizes instead.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ResidentSizeIsMeaningful = false;
#else
inline constexpr bool ResidentSizeIsMeaningful = true;
#endif

// This process's resident size, from /proc/self/statm (0 where unreadable).
qint64 ResidentBytes();

// Counts the paint events of the objects it is installed on.
struct PaintCounter : QObject
{
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace TestHelpers
