#pragma once

#include "app/ChatTypes.h"
#include "platform/Winsock.h"
#include "ui/NickList.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <optional>

class ChatLog;
class Connection;
class TelnetConsole;
class RepaintPacer;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QMessageBox;

// The main window: owner of every control of the chat client. Constructing
// it runs Form_Load, which shows it. Controls are public so that the dialogs
// and the tests can reach them by their names.
class frmMain : public QMainWindow, public ChatWindow
{
    Q_OBJECT

public:
    explicit frmMain(QWidget *parent = nullptr);
    ~frmMain() override;

    // ChatSink / ChatWindow
    void AddChat(const ChatLine &line) override;
    void AddNick(const QString &key, const QString &text, int icon) override;
    void RemoveNick(const QString &name) override;
    void UpdateNickIcon(const QString &name, int icon) override;
    void ClearNicks() override;
    // Inside an event block the caption is rewritten once, at its end, as the
    // block's last call would have left it.
    void SetChannelCaption(const QString &channel) override;
    void BeginEventBlock() override;
    void EndEventBlock() override;
    void ShowWinsockError(int number, const QString &description) override;
    void RelayLine(const QString &line) override;

    // Sends a chat line to the gateway (CR LF added) and echoes it unless it
    // starts with "/". While a telnet client is logged in the echo waits for
    // the next tick of tmrDelay (the pacing wait); echoes waiting together
    // come out at that one tick, in the order their lines were sent. Shared
    // by the input line and the telnet console.
    void SendChatLine(const QString &line);

    // Menu commands (also reached from the dialogs and the input line).
    void mnuConnect_Click();
    void mnuDisconnect_Click();
    void mnuFile_Click();
    void mnuEdit_Click();
    void pop_rtfChat_Click();
    void mnuCopy_Click();
    void mnuSelectAll_Click();
    void mnuAlwaysOnTop_Click();
    void mnuSetup_Click();
    void mnuAbout_Click();
    void mnuExit_Click();

    // Controls.
    ChatLog *rtfChat = nullptr;
    NickList *lvwNickList = nullptr;
    ImageList imlNickList;
    QLabel *lblChannelName = nullptr;
    QComboBox *cboChat = nullptr;
    Winsock wskBNet;
    Winsock wskTelnet;
    QTimer tmrDelay;

    Connection *connection = nullptr;
    TelnetConsole *console = nullptr;

    // Menu items.
    QMenu *mnuFile = nullptr;
    QAction *mnuConnect = nullptr;
    QAction *mnuDisconnect = nullptr;
    QAction *mnuSetup = nullptr;
    QAction *mnuExit = nullptr;
    QMenu *mnuEdit = nullptr;
    QAction *mnuCopy = nullptr;
    QAction *mnuSelectAll = nullptr;
    QMenu *mnuView = nullptr;
    QAction *mnuAlwaysOnTop = nullptr;
    QMenu *mnuHelp = nullptr;
    QAction *mnuAbout = nullptr;
    QMenu *pop_rtfChat = nullptr;
    QAction *popCopy = nullptr;
    QAction *popSelectAll = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void Form_Load();
    void Form_Resize();
    void Form_Unload();
    void rtfChat_MouseUp(Qt::MouseButton button, const QPoint &globalPos);
    void cboChat_KeyPress(int &KeyAscii);
    void tmrDelay_Timer();
    void lvwNickList_DblClick();
    void lvwNickList_ItemClick(int position);
    void lvwNickList_KeyPress(int KeyAscii);

    void copyAction();
    void selectAllAction();
    void echo(const QString &line);
    int actionPosition() const;   // 1-based, 0 for none
    std::optional<QString> channelLabel(const QString &channel, int count) const;
    // Runs one of our message boxes modally and deletes it; Form_Unload
    // dismisses any that are still open. Returns the button chosen.
    int execBox(QMessageBox *box);

    QWidget *m_client = nullptr;     // the client area; controls are placed on it by hand
    int m_nickWidth = 0;             // member list and label width, fixed at load
    int m_labelHeight = 0;
    int m_inputHeight = 0;
    bool m_unloaded = false;

    // Echoes waiting for the tick of tmrDelay, in the order their lines were sent.
    QList<QString> m_pendingEchoes;

    // The caption calls of the current event block, with the member count each saw.
    struct CaptionRequest
    {
        QString channel;
        int count;
    };
    bool m_inEventBlock = false;
    RepaintPacer *m_pacer = nullptr;
    QList<CaptionRequest> m_captionRequests;

    // The last timestamp built, and the second it is for.
    qint64 m_stampSecond = -1;
    QString m_stamp;
};
