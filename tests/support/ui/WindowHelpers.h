#pragma once

#include "core/ChatTypes.h"
#include "ui/AboutDialog.h"
#include "ui/ChatLog.h"
#include "ui/MainWindow.h"
#include "ui/NickList.h"
#include "ui/SetupDialog.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>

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

// The controls and menu items of a window, each looked up by its object
// name when asked for, so a window made anew is found as well.
class MainWindowControls
{
public:
    explicit MainWindowControls(const QObject *window) : m_window(window) {}

    ChatLog *chatLog() const { return child<ChatLog>(m_window, "chatLog"); }
    NickList *memberList() const { return child<NickList>(m_window, "memberList"); }
    QLabel *channelLabel() const { return child<QLabel>(m_window, "channelLabel"); }
    QComboBox *inputLine() const { return child<QComboBox>(m_window, "inputLine"); }
    QMenu *fileMenu() const { return child<QMenu>(m_window, "fileMenu"); }
    QAction *connectAction() const { return child<QAction>(m_window, "connectAction"); }
    QAction *disconnectAction() const { return child<QAction>(m_window, "disconnectAction"); }
    QAction *setupAction() const { return child<QAction>(m_window, "setupAction"); }
    QAction *exitAction() const { return child<QAction>(m_window, "exitAction"); }
    QMenu *editMenu() const { return child<QMenu>(m_window, "editMenu"); }
    QAction *copyAction() const { return child<QAction>(m_window, "copyAction"); }
    QAction *selectAllAction() const { return child<QAction>(m_window, "selectAllAction"); }
    QMenu *viewMenu() const { return child<QMenu>(m_window, "viewMenu"); }
    QAction *alwaysOnTopAction() const { return child<QAction>(m_window, "alwaysOnTopAction"); }
    QMenu *helpMenu() const { return child<QMenu>(m_window, "helpMenu"); }
    QAction *aboutAction() const { return child<QAction>(m_window, "aboutAction"); }
    QMenu *chatLogMenu() const { return child<QMenu>(m_window, "chatLogMenu"); }
    QAction *chatLogCopyAction() const { return child<QAction>(m_window, "chatLogCopyAction"); }
    QAction *chatLogSelectAllAction() const { return child<QAction>(m_window, "chatLogSelectAllAction"); }

private:
    const QObject *m_window;
};

class SetupDialogControls
{
public:
    explicit SetupDialogControls(const QObject *window) : m_window(window) {}

    QGroupBox *setupGroup() const { return child<QGroupBox>(m_window, "setupGroup"); }
    QLabel *accountLabel() const { return child<QLabel>(m_window, "accountLabel"); }
    QLineEdit *accountField() const { return child<QLineEdit>(m_window, "accountField"); }
    QLabel *passwordLabel() const { return child<QLabel>(m_window, "passwordLabel"); }
    QLineEdit *passwordField() const { return child<QLineEdit>(m_window, "passwordField"); }
    QLabel *serverLabel() const { return child<QLabel>(m_window, "serverLabel"); }
    QComboBox *serverBox() const { return child<QComboBox>(m_window, "serverBox"); }
    QPushButton *okButton() const { return child<QPushButton>(m_window, "okButton"); }
    QPushButton *cancelButton() const { return child<QPushButton>(m_window, "cancelButton"); }

private:
    const QObject *m_window;
};

class AboutDialogControls
{
public:
    explicit AboutDialogControls(const QObject *window) : m_window(window) {}

    QPushButton *okButton() const { return child<QPushButton>(m_window, "okButton"); }
    QLabel *pictureLabel() const { return child<QLabel>(m_window, "pictureLabel"); }
    QLabel *titleLabel() const { return child<QLabel>(m_window, "titleLabel"); }
    QLabel *descriptionLabel() const { return child<QLabel>(m_window, "descriptionLabel"); }
    QLabel *versionLabel() const { return child<QLabel>(m_window, "versionLabel"); }
    QLabel *copyrightLabel() const { return child<QLabel>(m_window, "copyrightLabel"); }
    QLabel *trademarkLabel() const { return child<QLabel>(m_window, "trademarkLabel"); }
    QPlainTextEdit *commentsField() const { return child<QPlainTextEdit>(m_window, "commentsField"); }
    QFrame *separatorLine() const { return child<QFrame>(m_window, "separatorLine"); }
    QLabel *releaseLabel() const { return child<QLabel>(m_window, "releaseLabel"); }

private:
    const QObject *m_window;
};

inline MainWindowControls controlsOf(const MainWindow *window)
{
    return MainWindowControls(window);
}

inline SetupDialogControls controlsOf(const SetupDialog *dialog)
{
    return SetupDialogControls(dialog);
}

inline AboutDialogControls controlsOf(const AboutDialog *dialog)
{
    return AboutDialogControls(dialog);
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
