#include "ui/MainWindow.h"

#include "core/ProgramSettings.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "session/ChatSession.h"
#include "toolkit/FormUtils.h"
#include "toolkit/WindowStacking.h"
#include "ui/AboutDialog.h"
#include "ui/AttentionAlerts.h"
#include "ui/ChannelCaption.h"
#include "ui/ChatLog.h"
#include "ui/Forms.h"
#include "ui/NickList.h"
#include "ui/RepaintPacer.h"
#include "ui/SetupDialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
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

using namespace Qt::StringLiterals;

namespace {

// A double-clicked name may grow the input line to this.
constexpr int MaxAppendedLength = InputLine::MaxTypedLength - 1;

// Design sizes, in twips.
constexpr int ClientWidthTwips = 9480;
constexpr int ClientHeightTwips = 6795;
constexpr int LabelHeightTwips = 195;

QString waitingText(qsizetype count)
{
    if (count <= 0)
        return QString();
    return count == 1 ? u"1 line waiting"_s : u"%1 lines waiting"_s.arg(count);
}

void setOnTopOf(QWidget *window, int insertAfter)
{
    SetWindowPos(window, insertAfter, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

} // namespace

MainWindow::MainWindow(ChatSession &session, QWidget *parent) : QMainWindow(parent), m_session(session)
{
    m_pacer = new RepaintPacer(this, [this] {
        if (memberList)
            memberList->applyHeld();
        if (chatLog)
            chatLog->applyHeld();
    });
    m_alerts = new AttentionAlerts(this);
    buildControls();
    // The member list and the log take a frame's changes at once, just
    // before the window is painted.
    memberList->setHoldUntilPaint(true);
    chatLog->setHoldUntilPaint(true);
    buildMenus();

    connect(&m_session, &ChatSession::chatLineAdded, chatLog, &ChatLog::appendLine);
    connect(&m_session, &ChatSession::chatLineAdded, m_alerts,
            [this](const QString &, const ChatLine &line) { m_alerts->takeLine(line); });
    connect(&m_session, &ChatSession::nickAdded, memberList, &NickList::addNick);
    connect(&m_session, &ChatSession::nickRemoved, memberList, &NickList::removeNick);
    connect(&m_session, &ChatSession::nickIconUpdated, memberList, &NickList::updateNickIcon);
    connect(&m_session, &ChatSession::nicksCleared, memberList, &NickList::clear);
    connect(&m_session, &ChatSession::channelCaptionChanged, this, &MainWindow::setChannelCaption);
    connect(&m_session, &ChatSession::eventBlockStarted, this, &MainWindow::beginEventBlock);
    connect(&m_session, &ChatSession::eventBlockFinished, this, &MainWindow::endEventBlock);
    connect(&m_session, &ChatSession::socketError, this, &MainWindow::showSocketError);
    connect(&m_session, &ChatSession::waitingLinesChanged, this, &MainWindow::showWaitingLines);

    loadWindow();
}

void MainWindow::buildControls()
{
    m_client = new QWidget(this);
    setCentralWidget(m_client);

    chatLog = new ChatLog(m_client);
    chatLog->setObjectName(u"chatLog"_s);
    memberList = new NickList(m_client);
    memberList->setObjectName(u"memberList"_s);
    channelLabel = new QLabel(m_client);
    channelLabel->setObjectName(u"channelLabel"_s);
    channelLabel->setAccessibleName(u"Channel"_s);
    channelLabel->setTextFormat(Qt::PlainText);
    inputLine = new InputLine(m_client);
    inputLine->setObjectName(u"inputLine"_s);
    inputLine->setAccessibleName(u"Message"_s);
    connect(inputLine, &InputLine::lineEntered, this, &MainWindow::sendTypedLine);
    inputLine->setNameSource([this](QStringView prefix) {
        QStringList names;
        for (int position = 1, count = memberList->count(); position <= count; ++position) {
            QString name = memberList->itemText(position);
            if (name.startsWith(prefix, Qt::CaseInsensitive))
                names.append(std::move(name));
        }
        return names;
    });

    // The keyboard reaches every pane with Tab, in reading order; F6 moves
    // between the log and the input line from anywhere in the window, also
    // from a full input line, which takes no key (Tab included).
    QWidget::setTabOrder(chatLog, memberList);
    QWidget::setTabOrder(memberList, inputLine);
    auto *switchPane = new QShortcut(QKeySequence(Qt::Key_F6), this);
    connect(switchPane, &QShortcut::activated, this, [this] {
        if (chatLog->hasFocus())
            inputLine->setFocus(Qt::ShortcutFocusReason);
        else
            chatLog->setFocus(Qt::ShortcutFocusReason);
    });

    connect(chatLog, &ChatLog::mouseUp, this, &MainWindow::handleChatLogClick);
    connect(memberList, &NickList::doubleClick, this, [this] { appendMemberName(); });
    connect(memberList, &NickList::memberMenuRequested, this, &MainWindow::showMemberMenu);

    m_client->installEventFilter(this);
    memberList->installEventFilter(this);

    // The two sizes are the whole icon, drawn by hand for those sizes.
    QIcon icon;
    for (const QString &file : {u":/tervon-16.png"_s, u":/tervon-32.png"_s})
        icon.addPixmap(readPng(file));
    setWindowIcon(icon);
}

void MainWindow::buildMenus()
{
    fileMenu = menuBar()->addMenu(u"&File"_s);
    connectAction = fileMenu->addAction(u"&Connect"_s);
    disconnectAction = fileMenu->addAction(u"&Disconnect"_s);
    fileMenu->addSeparator();
    setupAction = fileMenu->addAction(u"&Setup..."_s);
    fileMenu->addSeparator();
    exitAction = fileMenu->addAction(u"E&xit"_s);

    editMenu = menuBar()->addMenu(u"&Edit"_s);
    copyAction = editMenu->addAction(u"&Copy"_s);
    copyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    editMenu->addSeparator();
    selectAllAction = editMenu->addAction(u"Select &All"_s);
    selectAllAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));

    viewMenu = menuBar()->addMenu(u"&View"_s);
    alwaysOnTopAction = viewMenu->addAction(u"Always On &Top"_s);
    alwaysOnTopAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    alwaysOnTopAction->setCheckable(true);
    addNotificationsItem();

    helpMenu = menuBar()->addMenu(u"&Help"_s);
    aboutAction = helpMenu->addAction(u"&About..."_s);

    // Owned by the window but never put into the menu bar: it only pops up.
    chatLogMenu = new QMenu(u"chatLog"_s, this);
    chatLogCopyAction = chatLogMenu->addAction(u"&Copy"_s);
    chatLogMenu->addSeparator();
    chatLogSelectAllAction = chatLogMenu->addAction(u"Select &All"_s);

    // Ctrl+Y and Ctrl+A are the menus' in the input line too, and Ctrl+C while the log has a selection.
    inputLine->setMenuShortcuts({alwaysOnTopAction, selectAllAction}, copyAction,
                                [this] { return chatLog->selectionLength() > 0; });

    connect(fileMenu, &QMenu::aboutToShow, this, &MainWindow::updateFileMenu);
    connect(editMenu, &QMenu::aboutToShow, this, &MainWindow::updateEditMenu);
    connect(chatLogMenu, &QMenu::aboutToShow, this, &MainWindow::updateChatLogMenu);
    connect(connectAction, &QAction::triggered, this, &MainWindow::connectToGateway);
    connect(disconnectAction, &QAction::triggered, this, &MainWindow::disconnectFromGateway);
    connect(setupAction, &QAction::triggered, this, &MainWindow::showSetup);
    connect(exitAction, &QAction::triggered, this, &MainWindow::exitProgram);
    connect(copyAction, &QAction::triggered, this, &MainWindow::copySelection);
    connect(selectAllAction, &QAction::triggered, this, &MainWindow::selectWholeLog);
    connect(chatLogCopyAction, &QAction::triggered, this, &MainWindow::copySelection);
    connect(chatLogSelectAllAction, &QAction::triggered, this, &MainWindow::selectWholeLog);
    connect(aboutAction, &QAction::triggered, this, &MainWindow::showAbout);
    // The toolkit flips the check mark before the handler runs; the handler
    // decides by the mark as it was, so put it back first.
    connect(alwaysOnTopAction, &QAction::triggered, this, [this](bool checked) {
        alwaysOnTopAction->setChecked(!checked);
        toggleAlwaysOnTop();
    });

    // Tests and tools find the menus and their items by name.
    fileMenu->setObjectName(u"fileMenu"_s);
    connectAction->setObjectName(u"connectAction"_s);
    disconnectAction->setObjectName(u"disconnectAction"_s);
    setupAction->setObjectName(u"setupAction"_s);
    exitAction->setObjectName(u"exitAction"_s);
    editMenu->setObjectName(u"editMenu"_s);
    copyAction->setObjectName(u"copyAction"_s);
    selectAllAction->setObjectName(u"selectAllAction"_s);
    viewMenu->setObjectName(u"viewMenu"_s);
    alwaysOnTopAction->setObjectName(u"alwaysOnTopAction"_s);
    helpMenu->setObjectName(u"helpMenu"_s);
    aboutAction->setObjectName(u"aboutAction"_s);
    chatLogMenu->setObjectName(u"chatLogMenu"_s);
    chatLogCopyAction->setObjectName(u"chatLogCopyAction"_s);
    chatLogSelectAllAction->setObjectName(u"chatLogSelectAllAction"_s);
}

void MainWindow::loadWindow()
{
    setWindowTitle(appTitle());

    // The pictures come first: the member list's width is read from them.
    memberPictures.setImageSize(QSize(28, 14));
    loadNickPictures(memberPictures);
    memberList->setImageList(&memberPictures);

    const int clientWidth = TwipsToPixelsX(ClientWidthTwips);
    const int clientHeight = TwipsToPixelsY(ClientHeightTwips);
    const int labelTwips = TwipsToPixelsY(LabelHeightTwips);
    const int w12 = QFontMetrics(font()).horizontalAdvance(QString(12, u'W'));
    const int pictureWidth = memberPictures.imageSize().width();
    m_nickWidth = pictureWidth + 32 + w12;
    m_labelHeight = labelTwips + 3;
    m_inputHeight = inputLine->sizeHint().height();
    const int logWidth = qMax(0, clientWidth - m_nickWidth);
    const int logHeight = qMax(0, clientHeight - m_inputHeight);

    memberList->setGeometry(logWidth, 6 + labelTwips, m_nickWidth,
                            qMax(0, clientHeight - (m_labelHeight + m_inputHeight + 3)));
    memberList->setHeaderHidden(true);
    memberList->header()->setStretchLastSection(false);
    memberList->setColumnWidth(0, pictureWidth + 6 + w12);
    memberList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    memberList->setRootIsDecorated(false);
    {
        QPalette palette = memberList->palette();
        palette.setColor(QPalette::Base, QColor(0, 0, 0));
        palette.setColor(QPalette::Window, QColor(0, 0, 0));
        palette.setColor(QPalette::Text, QColor(255, 255, 255));
        memberList->setPalette(palette);
    }

    // ChatLog is read-only on black by itself.
    chatLog->setGeometry(0, 0, logWidth, logHeight);

    channelLabel->setGeometry(logWidth, 3, m_nickWidth, m_labelHeight);
    channelLabel->setAlignment(Qt::AlignCenter);
    channelLabel->clear();

    inputLine->setGeometry(0, logHeight, clientWidth, m_inputHeight);
    {
        QPalette palette = inputLine->palette();
        palette.setColor(QPalette::Base, QColor(0, 0, 0));
        palette.setColor(QPalette::Text, QColor(255, 255, 255));
        // The style's placeholder colour is made for a light field.
        palette.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
        inputLine->setPalette(palette);
        inputLine->lineEdit()->setPalette(palette);
    }
    inputLine->resetHistory();
    inputLine->setLineLimit(m_session.state().lineLimit);

    // The client area starts at 9480 x 6795 twips; the menu bar comes on top.
    resize(clientWidth, clientHeight + menuBar()->sizeHint().height());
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

    // Showing raises the first resize.
    show();
    inputLine->setFocus();

    // "Auto Connect" (off unless set) logs in as soon as the window is up, as
    // the demo's settings do; from the event loop, so Main has finished first.
    if (iniValueIsOn(readIniValue(u"Setup"_s, u"Auto Connect"_s, settingsFilePath())))
        QTimer::singleShot(0, this, &MainWindow::connectToGateway);
}

void MainWindow::placeControls()
{
    // Each step on its own: one that would need a negative size is skipped
    // and the others still run.
    const int W = m_client->width();
    const int H = m_client->height();

    if (W - m_nickWidth >= 0)
        chatLog->resize(W - m_nickWidth, chatLog->height());
    if (H - m_inputHeight >= 0)
        chatLog->resize(chatLog->width(), H - m_inputHeight);
    channelLabel->move(chatLog->width(), channelLabel->y());
    channelLabel->resize(m_nickWidth, channelLabel->height());
    memberList->move(chatLog->width(), memberList->y());
    const int listHeight = H - (channelLabel->height() + m_inputHeight + 3);
    if (listHeight >= 0)
        memberList->resize(memberList->width(), listHeight);
    inputLine->move(inputLine->x(), chatLog->height());
    inputLine->resize(W, inputLine->height());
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
    for (QDialog *dialog : {static_cast<QDialog *>(frmSetupForm.data()), static_cast<QDialog *>(frmAboutForm.data())}) {
        if (!dialog)
            continue;
        if (boxOpen) {
            dialog->setAttribute(Qt::WA_DeleteOnClose, false);
            if (dialog->parent() != this)
                dialog->setParent(this, dialog->windowFlags());
        }
        dialog->close();
    }
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    // The client area's own resize (eventFilter) drives the layout: by then
    // the menu bar has taken its share.
    QMainWindow::resizeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    unloadWindow();
    event->accept();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_client && event->type() == QEvent::Resize) {
        placeControls();
        return false;
    }

    if (watched == memberList && event->type() == QEvent::KeyPress) {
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
    return channelLabelText(channel, count, channelLabel->width(),
                            [&metrics](const QString &text) { return metrics.horizontalAdvance(text); });
}

void MainWindow::setChannelCaption(const QString &channel)
{
    if (m_inEventBlock) {
        m_captionRequests.append({channel, memberList->count()});
        return;
    }
    setWindowTitle(appTitle() + u" - "_s + channel);
    if (const std::optional<QString> label = captionFor(channel, memberList->count()))
        channelLabel->setText(*label);
}

void MainWindow::beginEventBlock()
{
    m_inEventBlock = true;
    memberList->beginBatch();
}

void MainWindow::endEventBlock()
{
    m_inEventBlock = false;
    memberList->endBatch();
    m_pacer->noteActivity();
    const QList<CaptionRequest> requests = std::exchange(m_captionRequests, {});
    if (requests.isEmpty())
        return;
    setWindowTitle(appTitle() + u" - "_s + requests.last().channel);
    // A call whose label does not fit leaves the text of the last one that
    // did, so look back from the end; measuring text is what this saves.
    for (qsizetype i = requests.size() - 1; i >= 0; --i) {
        if (const std::optional<QString> label = captionFor(requests.at(i).channel, requests.at(i).count)) {
            channelLabel->setText(*label);
            return;
        }
    }
}

void MainWindow::showWaitingLines(qsizetype count)
{
    const QString text = waitingText(count);
    inputLine->lineEdit()->setPlaceholderText(text);
    inputLine->setAccessibleDescription(text);
    inputLine->lineEdit()->setAccessibleDescription(text);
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
        connectAction->setEnabled(true);
        disconnectAction->setEnabled(false);
        break;
    case AsyncSocket::State::Connected:
        connectAction->setEnabled(false);
        disconnectAction->setEnabled(true);
        break;
    default:
        // In transition: both keep what they had.
        break;
    }
}

void MainWindow::updateEditMenu()
{
    const bool hasSelection = chatLog->selectionLength() > 0;
    const bool hasText = chatLog->textLength() > 0;
    copyAction->setEnabled(hasSelection);
    chatLogCopyAction->setEnabled(hasSelection);
    selectAllAction->setEnabled(hasText);
    chatLogSelectAllAction->setEnabled(hasText);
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
    setClipboardText(chatLog->selectedText());
    chatLog->setSelectionLength(0);
}

void MainWindow::selectLogText()
{
    chatLog->selectAll();
}

void MainWindow::handleChatLogClick(Qt::MouseButton button, const QPoint &globalPos)
{
    switch (button) {
    case Qt::LeftButton:
        copyLogSelection();
        inputLine->setFocus();
        break;
    case Qt::RightButton:
        updateEditMenu();
        chatLogMenu->popup(globalPos);
        break;
    default:
        break;
    }
}

void MainWindow::toggleAlwaysOnTop()
{
    if (alwaysOnTopAction->isChecked()) {
        setOnTopOf(this, HWND_NOTOPMOST);
        m_session.state().alwaysOnTop = false;
        writeIniValue(u"Setup"_s, u"On Top"_s, u"0"_s, settingsFilePath());
        alwaysOnTopAction->setChecked(false);
    } else {
        setOnTopOf(this, HWND_TOPMOST);
        m_session.state().alwaysOnTop = true;
        writeIniValue(u"Setup"_s, u"On Top"_s, u"-1"_s, settingsFilePath());
        alwaysOnTopAction->setChecked(true);
    }
}

void MainWindow::addNotificationsItem()
{
    // Alerts for whispers and mentions while the window is not active; on unless the settings say 0.
    m_notificationsAction = viewMenu->addAction(u"&Notifications"_s);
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

void MainWindow::showSetup()
{
    if (m_unloaded)
        return;
    setOnTopOf(this, HWND_NOTOPMOST);
    if (!frmSetupForm)
        frmSetupForm = new SetupDialog(m_session, this);
    else if (frmSetupForm->parentWidget() != this)
        frmSetupForm->setParent(this, frmSetupForm->windowFlags() | Qt::Dialog);
    if (!frmSetupForm->isVisible())
        frmSetupForm->exec();
}

void MainWindow::showAbout()
{
    if (m_unloaded)
        return;
    setOnTopOf(this, HWND_NOTOPMOST);
    if (!frmAboutForm)
        frmAboutForm = new AboutDialog(m_session.state(), this);
    else if (frmAboutForm->parentWidget() != this)
        frmAboutForm->setParent(this, frmAboutForm->windowFlags() | Qt::Dialog);
    if (!frmAboutForm->isVisible())
        frmAboutForm->exec();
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
        inputLine->addToHistory(text);
        inputLine->setEditText(QString());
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

int MainWindow::actionPosition() const
{
    if (memberList->count() == 0)
        return 0;
    if (const int selected = memberList->selectedPosition())
        return selected;
    // Items but no selection: the current item stands in for it, if any.
    return memberList->currentPosition();
}

void MainWindow::appendMemberName()
{
    const int position = actionPosition();
    if (position == 0)
        return;
    const QString name = memberList->itemText(position);
    const QString text = inputLine->currentText();
    if (text.size() + 1 + name.size() > MaxAppendedLength)
        return;
    // As an edit, so that Ctrl+Z takes it back.
    inputLine->lineEdit()->end(false);
    inputLine->lineEdit()->insert(name + u' ');
    inputLine->setFocus();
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
        QLineEdit *edit = inputLine->lineEdit();
        edit->setCursorPosition(0);
        edit->insert(u"/w "_s + m_menuMember + u' ');
        edit->end(false);
        inputLine->setFocus();
    });
    connect(insertName, &QAction::triggered, this, [this] {
        inputLine->lineEdit()->insert(m_menuMember + u' ');
        inputLine->setFocus();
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
    m_menuMember = memberList->itemText(position);
    // The squelched picture (the 0x20 flag) is what the list knows of it.
    m_menuMemberSquelched = memberList->itemIcon(position) == 5;
    m_squelchAction->setText(m_menuMemberSquelched ? u"&Unsquelch"_s : u"&Squelch"_s);
    m_squelchAction->setEnabled(m_session.isConnected());
    m_memberMenu->popup(globalPos);
}

void MainWindow::putMemberIntoInputLine()
{
    const int position = actionPosition();
    if (position == 0)
        return;
    // The typed text is replaced as an edit, so that Ctrl+Z brings it back.
    inputLine->lineEdit()->selectAll();
    inputLine->lineEdit()->insert(memberList->itemText(position));
    inputLine->setFocus();
}
