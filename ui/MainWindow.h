#pragma once

#include "ui/ImageList.h"
#include "ui/InputLine.h"

#include <QList>
#include <QMainWindow>

#include <optional>

class AttentionAlerts;
class ChatLog;
class ChatSession;
class NickList;
class RepaintPacer;
class QAction;
class QLabel;
class QMenu;
class QMessageBox;

// The main window: the view of a chat session (chat log, member list,
// caption, boxes) and the place of the user's commands, which it forwards to
// the session. Constructing it runs loadWindow, which shows it. Controls are
// public so that the dialogs and the tests can reach them by their names.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The session must outlive the window.
    explicit MainWindow(ChatSession &session, QWidget *parent = nullptr);

    ChatSession &session() const { return m_session; }

    // Controls.
    ChatLog *chatLog = nullptr;
    NickList *memberList = nullptr;
    ImageList memberPictures;
    QLabel *channelLabel = nullptr;
    InputLine *inputLine = nullptr;

    // Menu items.
    QMenu *fileMenu = nullptr;
    QAction *connectAction = nullptr;
    QAction *disconnectAction = nullptr;
    QAction *setupAction = nullptr;
    QAction *exitAction = nullptr;
    QMenu *editMenu = nullptr;
    QAction *copyAction = nullptr;
    QAction *selectAllAction = nullptr;
    QMenu *viewMenu = nullptr;
    QAction *alwaysOnTopAction = nullptr;
    QMenu *helpMenu = nullptr;
    QAction *aboutAction = nullptr;
    QMenu *chatLogMenu = nullptr;
    QAction *chatLogCopyAction = nullptr;
    QAction *chatLogSelectAllAction = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the session reports (the log's lines and the member list's
    // changes go straight to those controls).
    // Inside an event block the caption is rewritten once, at its end, as the
    // block's last call would have left it.
    void setChannelCaption(const QString &channel);
    void beginEventBlock();
    void endEventBlock();
    void showSocketError(int number, const QString &description);
    // The send queue's length, in the input line's placeholder and its accessible description.
    void showWaitingLines(qsizetype count);

    // Menu commands.
    void connectToGateway();
    void disconnectFromGateway();
    void updateFileMenu();
    void updateEditMenu();
    void updateChatLogMenu();
    void copySelection();
    void selectWholeLog();
    void toggleAlwaysOnTop();
    void addNotificationsItem(); // View > Notifications
    void setNotificationsOn(bool on);
    void showSetup();
    void showAbout();
    void exitProgram();

    void buildControls();
    void buildMenus();
    void loadWindow();
    void placeControls();
    void unloadWindow();
    void handleChatLogClick(Qt::MouseButton button, const QPoint &globalPos);
    // Enter on a typed line: sent when connected, else the question whether to connect.
    void sendTypedLine(const QString &text);
    void appendMemberName();
    // The member menu, on a right-click or the menu key over the list.
    void buildMemberMenu();
    void showMemberMenu(int position, const QPoint &globalPos);
    // Enter on a member: its name in place of the input line's text.
    void putMemberIntoInputLine();

    void copyLogSelection();
    void selectLogText();
    int actionPosition() const; // 1-based, 0 for none
    std::optional<QString> captionFor(const QString &channel, int count) const;
    // Runs one of our message boxes modally and deletes it; unloadWindow
    // dismisses any that are still open. Returns the button chosen.
    int execBox(QMessageBox *box);

    ChatSession &m_session;
    QWidget *m_client = nullptr; // the client area; controls are placed on it by hand
    int m_nickWidth = 0;         // member list and label width, fixed at load
    int m_labelHeight = 0;
    int m_inputHeight = 0;
    bool m_unloaded = false;

    // The caption calls of the current event block, with the member count each saw.
    struct CaptionRequest
    {
        QString channel;
        int count;
    };
    bool m_inEventBlock = false;
    RepaintPacer *m_pacer = nullptr;
    AttentionAlerts *m_alerts = nullptr;
    QMenu *m_memberMenu = nullptr;
    QAction *m_squelchAction = nullptr;
    QString m_menuMember; // the member the menu was opened on
    bool m_menuMemberSquelched = false;
    QAction *m_notificationsAction = nullptr;
    QList<CaptionRequest> m_captionRequests;
};
