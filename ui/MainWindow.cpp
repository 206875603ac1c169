#include "ui/MainWindow.h"

#include "core/ProgramSettings.h"
#include "core/SessionState.h"
#include "core/Settings.h"
#include "core/TextCodec.h"
#include "core/TextUtils.h"
#include "session/ChatSession.h"
#include "toolkit/FormUtils.h"
#include "toolkit/WindowStacking.h"
#include "ui/AboutDialog.h"
#include "ui/AttentionAlerts.h"
#include "ui/ChannelCaption.h"
#include "ui/ChatLog.h"
#include "ui/MainWindowLayout.h"
#include "ui/NickList.h"
#include "ui/RepaintPacer.h"
#include "ui/SetupDialog.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QValidator>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// A double-clicked name may grow the input line to this.
constexpr int MaxAppendedLength = InputLine::MaxTypedLength - 1;

QString waitingText(qsizetype count)
{
    if (count <= 0)
        return QString();
    return count == 1 ? u"1 line waiting"_s : u"%1 lines waiting"_s.arg(count);
}

// View > Encoding: what lines are sent in, and the code page of received
// lines that are not UTF-8. A choice takes effect at once and is kept in
// the settings file's "Encoding" key.
void addEncodingMenu(QMenu *viewMenu, SessionState &state, InputLine *inputLine)
{
    QMenu *menu = viewMenu->addMenu(u"&Encoding"_s);
    menu->setObjectName(u"encodingMenu"_s);
    auto *group = new QActionGroup(menu);
    for (const Encoding encoding : TextCodec::allEncodings()) {
        const QString name = TextCodec::encodingName(encoding);
        QAction *action = menu->addAction(name);
        action->setObjectName(u"encodingAction"_s + QString(name).remove(u'-'));
        action->setCheckable(true);
        group->addAction(action);
        QObject::connect(action, &QAction::triggered, menu, [&state, encoding, inputLine] {
            state.encoding = encoding;
            // As with "On Top", the choice holds for this run even if the file cannot be written.
            saveEncoding(encoding);
            // A line's wire bytes change with the encoding: the input line's count follows at once.
            inputLine->refreshLength();
        });
    }
    // The mark follows the session's choice, whoever set it.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, &state] {
        const QString checked = u"encodingAction"_s + TextCodec::encodingName(state.encoding).remove(u'-');
        for (QAction *action : menu->actions())
            action->setChecked(action->objectName() == checked);
    });
}

MainWindow::FolderOpener &folderOpener()
{
    static MainWindow::FolderOpener opener;
    return opener;
}

} // namespace

MainWindow::MainWindow(ChatSession &session, QWidget *parent) : QMainWindow(parent), m_session(session)
{
    m_pacer = new RepaintPacer(this, [this] {
        if (m_memberList)
            m_memberList->applyHeld();
        if (m_chatLog)
            m_chatLog->applyHeld();
    });
    m_alerts = new AttentionAlerts(this);
    buildControls();
    // The member list and the log take a frame's changes at once, just
    // before the window is painted.
    m_memberList->setHoldUntilPaint(true);
    m_chatLog->setHoldUntilPaint(true);
    buildMenus();

    connect(&m_session, &ChatSession::chatLineAdded, m_chatLog, &ChatLog::appendLine);
    connect(&m_session, &ChatSession::chatLineAdded, m_alerts,
            [this](const QString &, const ChatLine &line) { m_alerts->takeLine(line); });
    connect(&m_session, &ChatSession::nickAdded, m_memberList, &NickList::addNick);
    connect(&m_session, &ChatSession::nickRemoved, m_memberList, &NickList::removeNick);
    connect(&m_session, &ChatSession::nickIconUpdated, m_memberList, &NickList::updateNickIcon);
    connect(&m_session, &ChatSession::nicksCleared, m_memberList, &NickList::clear);
    connect(&m_session, &ChatSession::channelCaptionChanged, this, &MainWindow::setChannelCaption);
    connect(&m_session, &ChatSession::eventBlockStarted, this, &MainWindow::beginEventBlock);
    connect(&m_session, &ChatSession::eventBlockFinished, this, &MainWindow::endEventBlock);
    connect(&m_session, &ChatSession::socketError, this, &MainWindow::showSocketError);
    connect(&m_session, &ChatSession::waitingLinesChanged, this, &MainWindow::showWaitingLines);
    connect(&m_session, &ChatSession::channelLiveChanged, m_memberList,
            [this](bool live) { m_memberList->setGreyed(!live); });
    connect(m_chatLog, &ChatLog::oldestLinesDropped, this, &MainWindow::noteOldestLinesDropped);

    loadWindow();
}

void MainWindow::buildControls()
{
    m_client = new QWidget(this);
    setCentralWidget(m_client);

    m_chatLog = new ChatLog(m_client);
    m_chatLog->setObjectName(u"chatLog"_s);
    m_memberList = new NickList(m_client);
    m_memberList->setObjectName(u"memberList"_s);
    m_channelLabel = new QLabel(m_client);
    m_channelLabel->setObjectName(u"channelLabel"_s);
    m_channelLabel->setAccessibleName(u"Channel"_s);
    m_channelLabel->setTextFormat(Qt::PlainText);
    m_inputLine = new InputLine(m_client);
    m_inputLine->setObjectName(u"inputLine"_s);
    m_inputLine->setAccessibleName(u"Message"_s);
    connect(m_inputLine, &InputLine::lineEntered, this, &MainWindow::sendTypedLine);
    // The session outlives the window, which the line may still ask while it goes.
    m_inputLine->setWireEncoding([&state = m_session.state()] { return state.encoding; });
    m_inputLine->setNameSource([this](QStringView prefix) {
        QStringList names;
        for (int position = 1, count = m_memberList->count(); position <= count; ++position) {
            QString name = m_memberList->itemText(position);
            if (name.startsWith(prefix, Qt::CaseInsensitive))
                names.append(std::move(name));
        }
        return names;
    });

    // The keyboard reaches every pane with Tab, in reading order; F6 moves
    // between the log and the input line from anywhere in the window, also
    // from a full input line, which takes no key (Tab included).
    QWidget::setTabOrder(m_chatLog, m_memberList);
    QWidget::setTabOrder(m_memberList, m_inputLine);
    auto *switchPane = new QShortcut(QKeySequence(Qt::Key_F6), this);
    connect(switchPane, &QShortcut::activated, this, [this] {
        if (m_chatLog->hasFocus())
            m_inputLine->setFocus(Qt::ShortcutFocusReason);
        else
            m_chatLog->setFocus(Qt::ShortcutFocusReason);
    });

    connect(m_chatLog, &ChatLog::mouseUp, this, &MainWindow::handleChatLogClick);
    connect(m_memberList, &NickList::memberDoubleClicked, this, [this] { appendMemberName(); });
    connect(m_memberList, &NickList::memberMenuRequested, this, &MainWindow::showMemberMenu);

    m_memberList->installEventFilter(this);

    // The two sizes are the whole icon, drawn by hand for those sizes.
    QIcon icon;
    for (const QString &file : {u":/tervon-16.png"_s, u":/tervon-32.png"_s})
        icon.addPixmap(readPng(file));
    setWindowIcon(icon);
}

void MainWindow::buildMenus()
{
    buildFileMenu();
    buildEditMenu();
    buildViewMenu();
    m_helpMenu = menuBar()->addMenu(u"&Help"_s);
    m_aboutAction = m_helpMenu->addAction(u"&About..."_s);
    connect(m_aboutAction, &QAction::triggered, this, &MainWindow::showAbout);
    buildChatLogMenu();

    // Ctrl+Y and Ctrl+A are the menus' in the input line too, and Ctrl+C while the log has a selection.
    m_inputLine->setMenuShortcuts({m_alwaysOnTopAction, m_selectAllAction}, m_copyAction,
                                  [this] { return m_chatLog->selectionLength() > 0; });
    // Copy follows the selection at once, so its shortcut works whether or
    // not a menu was opened since.
    connectCopyEnabling();
    nameMenuItems();
}

void MainWindow::buildFileMenu()
{
    m_fileMenu = menuBar()->addMenu(u"&File"_s);
    m_connectAction = m_fileMenu->addAction(u"&Connect"_s);
    m_disconnectAction = m_fileMenu->addAction(u"&Disconnect"_s);
    m_fileMenu->addSeparator();
    // Staying connected, and the log on disk, between Disconnect and Setup.
    m_reconnectAction = m_fileMenu->addAction(u"Reconnect &Automatically"_s);
    m_reconnectAction->setObjectName(u"reconnectAction"_s);
    m_reconnectAction->setCheckable(true);
    m_reconnectAction->setChecked(m_session.state().reconnect);
    m_openLogFolderAction = m_fileMenu->addAction(u"Open &Log Folder"_s);
    m_openLogFolderAction->setObjectName(u"openLogFolderAction"_s);
    m_fileMenu->addSeparator();
    m_setupAction = m_fileMenu->addAction(u"&Setup..."_s);
    m_fileMenu->addSeparator();
    m_exitAction = m_fileMenu->addAction(u"E&xit"_s);

    connect(m_fileMenu, &QMenu::aboutToShow, this, &MainWindow::updateFileMenu);
    connect(m_connectAction, &QAction::triggered, this, &MainWindow::connectToGateway);
    connect(m_disconnectAction, &QAction::triggered, this, &MainWindow::disconnectFromGateway);
    connect(m_reconnectAction, &QAction::triggered, this, &MainWindow::setReconnecting);
    connect(m_openLogFolderAction, &QAction::triggered, this, &MainWindow::openLogFolder);
    connect(m_setupAction, &QAction::triggered, this, &MainWindow::showSetup);
    connect(m_exitAction, &QAction::triggered, this, &MainWindow::exitProgram);
}

void MainWindow::buildEditMenu()
{
    m_editMenu = menuBar()->addMenu(u"&Edit"_s);
    m_copyAction = m_editMenu->addAction(u"&Copy"_s);
    m_copyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    m_editMenu->addSeparator();
    m_selectAllAction = m_editMenu->addAction(u"Select &All"_s);
    m_selectAllAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    // Edit > Find...: the log's find bar.
    m_editMenu->addSeparator();
    QAction *findAction = m_editMenu->addAction(u"&Find..."_s);
    findAction->setObjectName(u"findAction"_s);
    findAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));

    connect(m_editMenu, &QMenu::aboutToShow, this, &MainWindow::updateEditMenu);
    connect(m_copyAction, &QAction::triggered, this, &MainWindow::copySelection);
    connect(m_selectAllAction, &QAction::triggered, this, &MainWindow::selectWholeLog);
    connect(findAction, &QAction::triggered, m_chatLog, &ChatLog::openFindBar);
}

void MainWindow::buildViewMenu()
{
    m_viewMenu = menuBar()->addMenu(u"&View"_s);
    m_alwaysOnTopAction = m_viewMenu->addAction(u"Always On &Top"_s);
    m_alwaysOnTopAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    m_alwaysOnTopAction->setCheckable(true);
    // The toolkit flips the check mark before the handler runs; the handler
    // decides by the mark as it was, so put it back first.
    connect(m_alwaysOnTopAction, &QAction::triggered, this, [this](bool checked) {
        m_alwaysOnTopAction->setChecked(!checked);
        toggleAlwaysOnTop();
    });
    addEncodingMenu(m_viewMenu, m_session.state(), m_inputLine);
    // View > Zoom In / Zoom Out / Reset Zoom and Font...: the log's lines.
    addLogFontItems();
    addNotificationsItem();
}

void MainWindow::buildChatLogMenu()
{
    // Owned by the window but never put into the menu bar: it only pops up.
    m_chatLogMenu = new QMenu(u"chatLog"_s, this);
    m_chatLogCopyAction = m_chatLogMenu->addAction(u"&Copy"_s);
    m_chatLogMenu->addSeparator();
    m_chatLogSelectAllAction = m_chatLogMenu->addAction(u"Select &All"_s);
    // Over a link: "Copy Link Address", shown only there.
    m_copyLinkAction = new QAction(u"Copy &Link Address"_s, m_chatLogMenu);
    m_copyLinkAction->setObjectName(u"chatLogCopyLinkAction"_s);
    m_chatLogMenu->insertAction(m_chatLogCopyAction, m_copyLinkAction);
    m_copyLinkAction->setVisible(false);

    connect(m_chatLogMenu, &QMenu::aboutToShow, this, &MainWindow::updateChatLogMenu);
    connect(m_chatLogCopyAction, &QAction::triggered, this, &MainWindow::copySelection);
    connect(m_chatLogSelectAllAction, &QAction::triggered, this, &MainWindow::selectWholeLog);
    connect(m_copyLinkAction, &QAction::triggered, this, [this] { setClipboardText(m_contextLink.toString()); });
}

// Tests and tools find the menus and their items by name.
void MainWindow::nameMenuItems()
{
    m_fileMenu->setObjectName(u"fileMenu"_s);
    m_connectAction->setObjectName(u"connectAction"_s);
    m_disconnectAction->setObjectName(u"disconnectAction"_s);
    m_setupAction->setObjectName(u"setupAction"_s);
    m_exitAction->setObjectName(u"exitAction"_s);
    m_editMenu->setObjectName(u"editMenu"_s);
    m_copyAction->setObjectName(u"copyAction"_s);
    m_selectAllAction->setObjectName(u"selectAllAction"_s);
    m_viewMenu->setObjectName(u"viewMenu"_s);
    m_alwaysOnTopAction->setObjectName(u"alwaysOnTopAction"_s);
    m_helpMenu->setObjectName(u"helpMenu"_s);
    m_aboutAction->setObjectName(u"aboutAction"_s);
    m_chatLogMenu->setObjectName(u"chatLogMenu"_s);
    m_chatLogCopyAction->setObjectName(u"chatLogCopyAction"_s);
    m_chatLogSelectAllAction->setObjectName(u"chatLogSelectAllAction"_s);
}

void MainWindow::connectCopyEnabling()
{
    connect(m_chatLog, &ChatLog::selectionChanged, this, &MainWindow::updateCopyActions);
    connect(m_inputLine->lineEdit(), &QLineEdit::selectionChanged, this, &MainWindow::updateCopyActions);
    // Select All comes on with the first line.
    connect(&m_session, &ChatSession::chatLineAdded, this, [this] {
        if (!m_selectAllAction->isEnabled()) {
            m_selectAllAction->setEnabled(true);
            m_chatLogSelectAllAction->setEnabled(true);
        }
    });
    updateCopyActions();
}

void MainWindow::addLogFontItems()
{
    m_viewMenu->addSeparator();
    const struct
    {
        const char16_t *text;
        const char *name;
        QList<QKeySequence> keys;
        int steps;
    } zooms[] = {
        {u"Zoom &In",
         "zoomInAction",
         {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         1},
        {u"Zoom &Out", "zoomOutAction", {QKeySequence(Qt::CTRL | Qt::Key_Minus)}, -1},
        {u"&Reset Zoom", "resetZoomAction", {QKeySequence(Qt::CTRL | Qt::Key_0)}, 0},
    };
    for (const auto &z : zooms) {
        QAction *action = m_viewMenu->addAction(QString::fromUtf16(z.text));
        action->setObjectName(QString::fromLatin1(z.name));
        action->setShortcuts(z.keys);
        connect(action, &QAction::triggered, m_chatLog, [this, steps = z.steps] { m_chatLog->zoom(steps); });
    }
    QAction *fontAction = m_viewMenu->addAction(u"&Font..."_s);
    fontAction->setObjectName(u"fontAction"_s);
    connect(fontAction, &QAction::triggered, this, &MainWindow::chooseLogFont);
    connect(m_chatLog, &ChatLog::fontZoomed, this, [this](int points) {
        writeIniValue(u"Setup"_s, u"Font Size"_s, QString::number(points), settingsFilePath());
    });
}

void MainWindow::loadWindow()
{
    setWindowTitle(appTitle());

    // The pictures come first: the member list's width is read from them.
    m_memberPictures.setImageSize(QSize(28, 14));
    loadNickPictures(m_memberPictures);
    m_memberList->setImageList(&m_memberPictures);
    // Nothing is live until a login completes.
    m_memberList->setGreyed(!m_session.isLoggedIn());
    m_chatLog->setLineLimit(m_session.state().logLines);

    const int nameWidth = QFontMetrics(font()).horizontalAdvance(QString(12, u'W'));
    const int pictureWidth = m_memberPictures.imageSize().width();
    m_layout = new MainWindowLayout(m_client, {m_chatLog, m_channelLabel, m_memberList, m_inputLine},
                                    pictureWidth + 32 + nameWidth, m_inputLine->sizeHint().height());
    // ChatLog is read-only on black by itself.
    setUpMemberList(pictureWidth + 6 + nameWidth);
    m_channelLabel->setAlignment(Qt::AlignCenter);
    m_channelLabel->clear();
    setUpInputLine();

    m_inputLine->setLineLimit(m_session.state().lineLimit);

    // The client area starts at its design size; the menu bar comes on top.
    resize(m_layout->sizeHint() + QSize(0, menuBar()->sizeHint().height()));
    // On a small or strongly scaled screen the design size may not fit:
    // never start larger than the screen's free area.
    if (const QScreen *screen = this->screen()) {
        const QSize room = screen->availableGeometry().size();
        if (width() > room.width() || height() > room.height())
            resize(qMin(width(), room.width()), qMin(height(), room.height()));
    }

    centerWindow(this);

    // The item has no check mark yet, so a non-zero setting turns it on
    // (and writes "-1" back).
    m_session.state().alwaysOnTop = iniValueIsOn(readIniValue(u"Setup"_s, u"On Top"_s, settingsFilePath()));
    if (m_session.state().alwaysOnTop)
        toggleAlwaysOnTop();
    applyLogFontSettings();

    // Showing raises the first resize.
    show();
    m_inputLine->setFocus();

    // "Auto Connect" (off unless set) logs in as soon as the window is up, as
    // the demo's settings do; from the event loop, so start-up has finished first.
    if (iniValueIsOn(readIniValue(u"Setup"_s, u"Auto Connect"_s, settingsFilePath())))
        QTimer::singleShot(0, this, &MainWindow::connectToGateway);
}

void MainWindow::setUpMemberList(int columnWidth)
{
    m_memberList->setHeaderHidden(true);
    m_memberList->header()->setStretchLastSection(false);
    m_memberList->setColumnWidth(0, columnWidth);
    m_memberList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_memberList->setRootIsDecorated(false);
    QPalette palette = m_memberList->palette();
    palette.setColor(QPalette::Base, QColor(0, 0, 0));
    palette.setColor(QPalette::Window, QColor(0, 0, 0));
    palette.setColor(QPalette::Text, QColor(255, 255, 255));
    m_memberList->setPalette(palette);
}

void MainWindow::setUpInputLine()
{
    QPalette palette = m_inputLine->palette();
    palette.setColor(QPalette::Base, QColor(0, 0, 0));
    palette.setColor(QPalette::Text, QColor(255, 255, 255));
    // The style's placeholder colour is made for a light field.
    palette.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    m_inputLine->setPalette(palette);
    m_inputLine->lineEdit()->setPalette(palette);
    m_inputLine->resetHistory();
}

void MainWindow::unloadWindow()
{
    if (m_unloaded)
        return;
    m_unloaded = true;

    m_session.closeForExit();

    // Message boxes still open, ours or a dialog's, return as if dismissed;
    // their callers find the window unloaded and stop.
    bool boxOpen = false;
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *box = qobject_cast<QMessageBox *>(window);
        if (box && box->isVisible()) {
            boxOpen = true;
            box->reject();
        }
    }

    // A dialog closes through its own close step and deletes itself -- but
    // not while its own question is still unwinding on the stack: it would
    // pull the box out from under that code. Then it goes with this window.
    for (QDialog *dialog : {static_cast<QDialog *>(setupDialog()), static_cast<QDialog *>(aboutDialog())}) {
        if (!dialog)
            continue;
        if (boxOpen)
            dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->close();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    unloadWindow();
    event->accept();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_memberList && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            putMemberIntoInputLine();
        return false;
    }

    return QMainWindow::eventFilter(watched, event);
}

// ---- what the session reports -----------------------------------------------

std::optional<QString> MainWindow::captionFor(const QString &channel, int count) const
{
    const QFontMetrics metrics(font());
    return channelLabelText(channel, count, m_channelLabel->width(),
                            [&metrics](const QString &text) { return metrics.horizontalAdvance(text); });
}

void MainWindow::setChannelCaption(const QString &channel)
{
    if (m_inEventBlock) {
        m_captionRequests.append({channel, m_memberList->count()});
        return;
    }
    setWindowTitle(appTitle() + u" - "_s + channel);
    if (const std::optional<QString> label = captionFor(channel, m_memberList->count()))
        m_channelLabel->setText(*label);
}

void MainWindow::beginEventBlock()
{
    m_inEventBlock = true;
    m_memberList->beginBatch();
}

void MainWindow::endEventBlock()
{
    m_inEventBlock = false;
    m_memberList->endBatch();
    m_pacer->noteActivity();
    const QList<CaptionRequest> requests = std::exchange(m_captionRequests, {});
    if (requests.isEmpty())
        return;
    setWindowTitle(appTitle() + u" - "_s + requests.last().channel);
    // A call whose label does not fit leaves the text of the last one that
    // did, so look back from the end; measuring text is what this saves.
    for (qsizetype i = requests.size() - 1; i >= 0; --i) {
        if (const std::optional<QString> label = captionFor(requests.at(i).channel, requests.at(i).count)) {
            m_channelLabel->setText(*label);
            return;
        }
    }
}

void MainWindow::showWaitingLines(qsizetype count)
{
    const QString text = waitingText(count);
    m_inputLine->lineEdit()->setPlaceholderText(text);
    m_inputLine->setAccessibleDescription(text);
    m_inputLine->lineEdit()->setAccessibleDescription(text);
}

void MainWindow::showSocketError(int number, const QString &description)
{
    auto *box = new QMessageBox(QMessageBox::Warning, appTitle() + u" WinSock Error"_s,
                                u"Error: "_s + QString::number(number) + u"\nDescription: "_s + description,
                                QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    execBox(box);
}

// ---- menus -------------------------------------------------------------------

void MainWindow::connectToGateway()
{
    m_session.connectToGateway();
}

void MainWindow::disconnectFromGateway()
{
    m_session.disconnectFromGateway();
}

void MainWindow::updateFileMenu()
{
    switch (m_session.gatewayState()) {
    case AsyncSocket::State::Closed:
        m_connectAction->setEnabled(true);
        // Disconnect also stops a try to reconnect that waits.
        m_disconnectAction->setEnabled(m_session.isReconnectPending());
        break;
    case AsyncSocket::State::Connected:
        m_connectAction->setEnabled(false);
        m_disconnectAction->setEnabled(true);
        break;
    default:
        // In transition: both keep what they had.
        break;
    }
}

void MainWindow::updateCopyActions()
{
    const bool hasSelection = m_chatLog->selectionLength() > 0;
    m_copyAction->setEnabled(hasSelection);
    m_chatLogCopyAction->setEnabled(hasSelection);
}

void MainWindow::updateEditMenu()
{
    const bool hasText = m_chatLog->textLength() > 0;
    updateCopyActions();
    m_selectAllAction->setEnabled(hasText);
    m_chatLogSelectAllAction->setEnabled(hasText);
}

void MainWindow::updateChatLogMenu()
{
    updateEditMenu();
}

void MainWindow::copySelection()
{
    copyLogSelection();
}

void MainWindow::selectWholeLog()
{
    selectLogText();
}

void MainWindow::copyLogSelection()
{
    setClipboardText(m_chatLog->selectedText());
    m_chatLog->setSelectionLength(0);
}

void MainWindow::selectLogText()
{
    m_chatLog->selectAll();
}

void MainWindow::handleChatLogClick(Qt::MouseButton button, const QPoint &globalPos)
{
    switch (button) {
    case Qt::LeftButton:
        copyLogSelection();
        m_inputLine->setFocus();
        break;
    case Qt::RightButton:
        m_contextLink = m_chatLog->linkAt(m_chatLog->viewport()->mapFromGlobal(globalPos));
        m_copyLinkAction->setVisible(!m_contextLink.isEmpty());
        updateEditMenu();
        m_chatLogMenu->popup(globalPos);
        break;
    default:
        break;
    }
}

void MainWindow::toggleAlwaysOnTop()
{
    const bool onTop = !m_alwaysOnTopAction->isChecked();
    setStaysOnTop(this, onTop);
    m_session.state().alwaysOnTop = onTop;
    writeIniValue(u"Setup"_s, u"On Top"_s, onTop ? u"-1"_s : u"0"_s, settingsFilePath());
    m_alwaysOnTopAction->setChecked(onTop);
}

void MainWindow::setReconnecting(bool on)
{
    m_session.setReconnectEnabled(on);
    writeIniValue(u"Setup"_s, u"Reconnect"_s, on ? u"1"_s : u"0"_s, settingsFilePath());
}

void MainWindow::setFolderOpenerForTesting(FolderOpener opener)
{
    folderOpener() = std::move(opener);
}

void MainWindow::openLogFolder()
{
    const SessionState &state = m_session.state();
    // The account's own folder once it has one, else the folder above.
    QString folder = m_session.logFile().accountFolder(state.username, state.server);
    if (!QDir(folder).exists())
        folder = state.logFolder;
    QDir().mkpath(folder);
    const QUrl url = QUrl::fromLocalFile(folder);
    const bool opened = folderOpener() ? folderOpener()(url) : QDesktopServices::openUrl(url);
    if (!opened)
        m_session.addChatLine(
            {{ChatColor::Red,
              u"Error: The log folder "_s + QDir::toNativeSeparators(folder) + u" could not be opened."_s}});
}

void MainWindow::noteOldestLinesDropped()
{
    if (std::exchange(m_dropNoticeShown, true))
        return;
    const bool onDisk = m_session.state().logToDisk && !m_session.logFile().hasFailed();
    // In the window only: the file and the console have every line.
    m_chatLog->appendLine(
        chatTimestamp(),
        {{ChatColor::Yellow, onDisk ? u"Older lines are in the log folder."_s : u"Older lines were dropped."_s}});
}

void MainWindow::addNotificationsItem()
{
    // Alerts for whispers and mentions while the window is not active; on unless the settings say 0.
    m_notificationsAction = m_viewMenu->addAction(u"&Notifications"_s);
    m_notificationsAction->setObjectName(u"notificationsAction"_s);
    m_notificationsAction->setCheckable(true);
    m_notificationsAction->setChecked(m_session.state().notify);
    m_alerts->setEnabled(m_session.state().notify);
    connect(m_notificationsAction, &QAction::toggled, this, &MainWindow::setNotificationsOn);
}

void MainWindow::setNotificationsOn(bool on)
{
    m_session.state().notify = on;
    m_alerts->setEnabled(on);
    writeIniValue(u"Setup"_s, u"Notify"_s, on ? u"1"_s : u"0"_s, settingsFilePath());
}

void MainWindow::applyLogFontSettings()
{
    // A family the system lacks, or a size that is not a whole number of
    // points from 6 to 72, keeps the default.
    QFont font = m_chatLog->font();
    const QString family = readIniValue(u"Setup"_s, u"Font"_s, settingsFilePath()).trimmed();
    if (!family.isEmpty() && QFontDatabase::hasFamily(family))
        font.setFamily(family);
    bool ok = false;
    const int size = readIniValue(u"Setup"_s, u"Font Size"_s, settingsFilePath()).trimmed().toInt(&ok);
    font.setPointSize(ok && size >= ChatLog::MinFontSize && size <= ChatLog::MaxFontSize ? size
                                                                                         : ChatLog::defaultFontSize());
    m_chatLog->setFont(font);
}

void MainWindow::chooseLogFont()
{
    bool ok = false;
    QFont font = QFontDialog::getFont(&ok, m_chatLog->font(), this, u"Font"_s);
    if (!ok || m_unloaded)
        return;
    if (font.pointSize() < ChatLog::MinFontSize || font.pointSize() > ChatLog::MaxFontSize)
        font.setPointSize(std::clamp(font.pointSize(), ChatLog::MinFontSize, ChatLog::MaxFontSize));
    m_chatLog->setFont(font);
    writeIniValue(u"Setup"_s, u"Font"_s, font.family(), settingsFilePath());
    writeIniValue(u"Setup"_s, u"Font Size"_s, QString::number(font.pointSize()), settingsFilePath());
}

void MainWindow::showSetup()
{
    if (m_unloaded)
        return;
    // The dialog takes the top band while it is open (returnTopToOwner).
    setStaysOnTop(this, false);
    SetupDialog *dialog = setupDialog();
    if (!dialog)
        dialog = new SetupDialog(m_session, this);
    if (!dialog->isVisible())
        dialog->exec();
}

void MainWindow::showAbout()
{
    if (m_unloaded)
        return;
    // The dialog takes the top band while it is open (returnTopToOwner).
    setStaysOnTop(this, false);
    AboutDialog *dialog = aboutDialog();
    if (!dialog)
        dialog = new AboutDialog(m_session.state(), this);
    if (!dialog->isVisible())
        dialog->exec();
}

void MainWindow::adoptDialog(QDialog *dialog)
{
    if (dialog && dialog->parent() != this)
        dialog->setParent(this, dialog->windowFlags() | Qt::Dialog);
}

SetupDialog *MainWindow::setupDialog() const
{
    return findChild<SetupDialog *>(QString(), Qt::FindDirectChildrenOnly);
}

AboutDialog *MainWindow::aboutDialog() const
{
    return findChild<AboutDialog *>(QString(), Qt::FindDirectChildrenOnly);
}

void MainWindow::exitProgram()
{
    close();
}

int MainWindow::execBox(QMessageBox *box)
{
    QPointer<QMessageBox> guard(box);
    const int answer = box->exec();
    // The box is our child: if it is gone, so is this window.
    if (!guard)
        return QMessageBox::NoButton;
    delete guard.data();
    return answer;
}

// ---- input line --------------------------------------------------------------

void MainWindow::sendTypedLine(const QString &text)
{
    if (m_session.isConnected()) {
        // Refused only when the queue is full; the line stays for another try.
        if (!m_session.sendLine(text))
            return;
        // The history and the emptied line use the line as sent; keys typed
        // before its echo can no longer change either.
        m_inputLine->addToHistory(text);
        m_inputLine->setEditText(QString());
        return;
    }

    auto *box = new QMessageBox(QMessageBox::Question, appTitle() + u" Error"_s,
                                u"You are currently not connected.  You need to be connected to send messages.\n"
                                u"Would you like to connect now?"_s,
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::Yes);
    QPointer<MainWindow> self(this);
    const int answer = execBox(box);
    if (!self || m_unloaded)
        return;
    if (answer == QMessageBox::Yes)
        connectToGateway();
}

// ---- member list actions -------------------------------------------------------

int MainWindow::chosenMemberPosition() const
{
    if (m_memberList->count() == 0)
        return 0;
    if (const int selected = m_memberList->selectedPosition())
        return selected;
    // Items but no selection: the current item stands in for it, if any.
    return m_memberList->currentPosition();
}

void MainWindow::appendMemberName()
{
    const int position = chosenMemberPosition();
    if (position == 0)
        return;
    const QString name = m_memberList->itemText(position);
    const QString text = m_inputLine->currentText();
    if (text.size() + 1 + name.size() > MaxAppendedLength)
        return;
    // As an edit, so that Ctrl+Z takes it back.
    m_inputLine->lineEdit()->end(false);
    m_inputLine->lineEdit()->insert(name + u' ');
    m_inputLine->setFocus();
}

void MainWindow::buildMemberMenu()
{
    m_memberMenu = new QMenu(u"memberMenu"_s, this);
    m_memberMenu->setObjectName(u"memberMenu"_s);
    QAction *whisper = m_memberMenu->addAction(u"&Whisper"_s);
    whisper->setObjectName(u"whisperAction"_s);
    QAction *insertName = m_memberMenu->addAction(u"&Insert Name"_s);
    insertName->setObjectName(u"insertNameAction"_s);
    QAction *copyName = m_memberMenu->addAction(u"&Copy Name"_s);
    copyName->setObjectName(u"copyNameAction"_s);
    m_memberMenu->addSeparator();
    m_squelchAction = m_memberMenu->addAction(u"&Squelch"_s);
    m_squelchAction->setObjectName(u"squelchAction"_s);

    // Each an edit of the input line of its own, so that Ctrl+Z takes it back.
    connect(whisper, &QAction::triggered, this, [this] {
        QLineEdit *edit = m_inputLine->lineEdit();
        edit->setCursorPosition(0);
        edit->insert(u"/w "_s + m_menuMember + u' ');
        edit->end(false);
        m_inputLine->setFocus();
    });
    connect(insertName, &QAction::triggered, this, [this] {
        m_inputLine->lineEdit()->insert(m_menuMember + u' ');
        m_inputLine->setFocus();
    });
    connect(copyName, &QAction::triggered, this, [this] { setClipboardText(m_menuMember); });
    // Through the send queue like any typed line; the gateway's answer says how it went.
    connect(m_squelchAction, &QAction::triggered, this,
            [this] { m_session.sendLine((m_menuMemberSquelched ? u"/unsquelch "_s : u"/squelch "_s) + m_menuMember); });
}

void MainWindow::showMemberMenu(int position, const QPoint &globalPos)
{
    if (!m_memberMenu)
        buildMemberMenu();
    m_menuMember = m_memberList->itemText(position);
    // The squelched picture (the 0x20 flag) is what the list knows of it.
    m_menuMemberSquelched = m_memberList->itemIcon(position) == 5;
    m_squelchAction->setText(m_menuMemberSquelched ? u"&Unsquelch"_s : u"&Squelch"_s);
    m_squelchAction->setEnabled(m_session.isConnected());
    m_memberMenu->popup(globalPos);
}

void MainWindow::putMemberIntoInputLine()
{
    const int position = chosenMemberPosition();
    if (position == 0)
        return;
    // The typed text is replaced as an edit, so that Ctrl+Z brings it back.
    m_inputLine->lineEdit()->selectAll();
    m_inputLine->lineEdit()->insert(m_memberList->itemText(position));
    m_inputLine->setFocus();
}
