#pragma once

#include "ui/ImageList.h"
#include "ui/InputLine.h"

#include <QList>
#include <QMainWindow>
#include <QUrl>

#include <functional>
#include <optional>

class AboutDialog;
class AttentionAlerts;
class ChatLog;
class ChatSession;
class MainWindowLayout;
class NickList;
class RepaintPacer;
class SetupDialog;
class QAction;
class QDialog;
class QLabel;
class QMenu;
class QMessageBox;
class QUrl;

// The main window: the view of a chat session (chat log, member list,
// caption, boxes) and the place of the user's commands, which it forwards to
// the session. Constructing it runs loadWindow, which shows it. Its controls
// and menu items carry object names, by which tests and tools find them.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The session must outlive the window.
    explicit MainWindow(ChatSession &session, QWidget *parent = nullptr);

    ChatSession &session() const { return m_session; }

    // The window's dialogs are its children: made ahead by start-up (for
    // their deferred loads) and handed over here, or made by the menu when
    // none is there. Each deletes itself when it closes.
    void adoptDialog(QDialog *dialog);
    // The dialog made and not yet gone, or nullptr.
    SetupDialog *setupDialog() const;
    AboutDialog *aboutDialog() const;

    // File > Open Log Folder hands the folder to this in place of the
    // desktop, for tests; an empty function restores the desktop.
    using FolderOpener = std::function<bool(const QUrl &)>;
    static void setFolderOpenerForTesting(FolderOpener opener);

protected:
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
    // Copy's items: enabled while the log holds a selection.
    void updateCopyActions();
    void updateChatLogMenu();
    void copySelection();
    void selectWholeLog();
    void toggleAlwaysOnTop();
    void setReconnecting(bool on);
    void openLogFolder();
    void addNotificationsItem(); // View > Notifications
    void setNotificationsOn(bool on);
    // The log's font: from [Setup] Font and Font Size at load, and View > Font....
    void applyLogFontSettings();
    void chooseLogFont();
    void showSetup();
    void showAbout();
    void exitProgram();

    void buildControls();
    void buildMenus();
    void buildFileMenu();
    void buildEditMenu();
    void buildViewMenu();
    void buildChatLogMenu();
    void nameMenuItems();
    void connectCopyEnabling();
    void addLogFontItems();
    void loadWindow();
    void setUpMemberList(int columnWidth);
    void setUpInputLine();
    void unloadWindow();
    // The chat log's cap; the first trim leaves a notice line.
    void noteOldestLinesDropped();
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
    int chosenMemberPosition() const; // 1-based, 0 for none
    std::optional<QString> captionFor(const QString &channel, int count) const;
    // Runs one of our message boxes modally and deletes it; unloadWindow
    // dismisses any that are still open. Returns the button chosen.
    int execBox(QMessageBox *box);

    // Controls.
    ChatLog *m_chatLog = nullptr;
    NickList *m_memberList = nullptr;
    ImageList m_memberPictures;
    QLabel *m_channelLabel = nullptr;
    InputLine *m_inputLine = nullptr;

    // Menu items.
    QMenu *m_fileMenu = nullptr;
    QAction *m_connectAction = nullptr;
    QAction *m_disconnectAction = nullptr;
    QAction *m_setupAction = nullptr;
    QAction *m_exitAction = nullptr;
    QMenu *m_editMenu = nullptr;
    QAction *m_copyAction = nullptr;
    QAction *m_selectAllAction = nullptr;
    QMenu *m_viewMenu = nullptr;
    QAction *m_alwaysOnTopAction = nullptr;
    QMenu *m_helpMenu = nullptr;
    QAction *m_aboutAction = nullptr;
    QMenu *m_chatLogMenu = nullptr;
    QAction *m_chatLogCopyAction = nullptr;
    QAction *m_chatLogSelectAllAction = nullptr;

    ChatSession &m_session;
    QWidget *m_client = nullptr; // the client area
    MainWindowLayout *m_layout = nullptr;
    bool m_unloaded = false;
    QAction *m_reconnectAction = nullptr;
    QAction *m_openLogFolderAction = nullptr;
    bool m_dropNoticeShown = false;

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

    // The log's menu: the link it was opened over, and the item that copies it.
    QAction *m_copyLinkAction = nullptr;
    QUrl m_contextLink;
};
