#include "ui/frmMain.h"

#include "core/ProgramSettings.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "session/ChatSession.h"
#include "toolkit/FormUtils.h"
#include "toolkit/basWin32API.h"
#include "ui/ChannelCaption.h"
#include "ui/ChatLog.h"
#include "ui/Forms.h"
#include "ui/NickList.h"
#include "ui/RepaintPacer.h"
#include "ui/frmAbout.h"
#include "ui/frmSetup.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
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
#include <QValidator>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr int HistorySize = 50;
constexpr int MaxTypedLength = 256;    // keys are refused from this length on
constexpr int MaxAppendedLength = 255; // a double-clicked name may grow the line to this

// Design sizes, in twips.
constexpr int ClientWidthTwips = 9480;
constexpr int ClientHeightTwips = 6795;
constexpr int LabelHeightTwips = 195;

// The character code a key press delivers to a KeyPress handler, or -1 for
// keys that are not characters (arrows, Delete, function keys, shortcuts).
int keyAsciiOf(const QKeyEvent *key)
{
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Delete:
        // Some platforms give it the text DEL; it edits, it types nothing.
        return -1;
    default:
        break;
    }
    if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return -1;
    const QString text = key->text();
    if (text.isEmpty())
        return -1;
    return text.at(0).unicode();
}

// Every change of the input line passes here, whatever made it (a paste by
// key, menu or middle button, a drop, an input method): what it put in is
// made what Enter sends, at most as long as typing could make the line.
class InputLineValidator : public QValidator
{
public:
    InputLineValidator(QLineEdit *edit, std::function<void()> cut)
        : QValidator(edit), m_previousLength(edit->text().size()), m_cut(std::move(cut))
    {
        connect(edit, &QLineEdit::textChanged, this, [this](const QString &text) { m_previousLength = text.size(); });
    }

    State validate(QString &input, int &pos) const override
    {
        CleanedLine line = cleanInputLine(input, pos, m_previousLength, MaxTypedLength);
        if (line.text != input) {
            input = std::move(line.text);
            pos = int(line.cursor);
        }
        // After the edit has finished: the notice may move the focus.
        if (line.cut)
            QMetaObject::invokeMethod(const_cast<InputLineValidator *>(this), m_cut, Qt::QueuedConnection);
        return Acceptable;
    }

private:
    qsizetype m_previousLength;
    std::function<void()> m_cut;
};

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

frmMain::frmMain(ChatSession &session, QWidget *parent) : QMainWindow(parent), m_session(session)
{
    m_pacer = new RepaintPacer(this, [this] {
        if (lvwNickList)
            lvwNickList->applyHeld();
        if (rtfChat)
            rtfChat->applyHeld();
    });
    buildControls();
    // The member list and the log take a frame's changes at once, just
    // before the window is painted.
    lvwNickList->setHoldUntilPaint(true);
    rtfChat->setHoldUntilPaint(true);
    buildMenus();

    connect(&m_session, &ChatSession::chatLineAdded, rtfChat, &ChatLog::appendLine);
    connect(&m_session, &ChatSession::nickAdded, lvwNickList, &NickList::addNick);
    connect(&m_session, &ChatSession::nickRemoved, lvwNickList, &NickList::removeNick);
    connect(&m_session, &ChatSession::nickIconUpdated, lvwNickList, &NickList::updateNickIcon);
    connect(&m_session, &ChatSession::nicksCleared, lvwNickList, &NickList::clear);
    connect(&m_session, &ChatSession::channelCaptionChanged, this, &frmMain::setChannelCaption);
    connect(&m_session, &ChatSession::eventBlockStarted, this, &frmMain::beginEventBlock);
    connect(&m_session, &ChatSession::eventBlockFinished, this, &frmMain::endEventBlock);
    connect(&m_session, &ChatSession::socketError, this, &frmMain::showSocketError);
    connect(&m_session, &ChatSession::waitingLinesChanged, this, &frmMain::showWaitingLines);

    Form_Load();
}

void frmMain::buildControls()
{
    m_client = new QWidget(this);
    setCentralWidget(m_client);

    rtfChat = new ChatLog(m_client);
    lvwNickList = new NickList(m_client);
    lblChannelName = new QLabel(m_client);
    lblChannelName->setAccessibleName(u"Channel"_s);
    lblChannelName->setTextFormat(Qt::PlainText);
    cboChat = new QComboBox(m_client);
    cboChat->setAccessibleName(u"Message"_s);
    cboChat->setEditable(true);
    // The history is managed by hand; Enter must never add or pick entries,
    // and inline completion would send text the user did not type.
    cboChat->setInsertPolicy(QComboBox::NoInsert);
    cboChat->setCompleter(nullptr);
    cboChat->setMaxVisibleItems(12);
    cboChat->setValidator(new InputLineValidator(cboChat->lineEdit(), [this] { showPasteCut(); }));

    // The keyboard reaches every pane with Tab, in reading order; F6 moves
    // between the log and the input line from anywhere in the window, also
    // from a full input line, which takes no key (Tab included).
    QWidget::setTabOrder(rtfChat, lvwNickList);
    QWidget::setTabOrder(lvwNickList, cboChat);
    auto *switchPane = new QShortcut(QKeySequence(Qt::Key_F6), this);
    connect(switchPane, &QShortcut::activated, this, [this] {
        if (rtfChat->hasFocus())
            cboChat->setFocus(Qt::ShortcutFocusReason);
        else
            rtfChat->setFocus(Qt::ShortcutFocusReason);
    });

    connect(rtfChat, &ChatLog::mouseUp, this, &frmMain::rtfChat_MouseUp);
    connect(lvwNickList, &NickList::doubleClick, this, [this] { lvwNickList_DblClick(); });
    connect(lvwNickList, &NickList::itemClick, this, &frmMain::lvwNickList_ItemClick);

    m_client->installEventFilter(this);
    cboChat->installEventFilter(this);
    cboChat->lineEdit()->installEventFilter(this);
    lvwNickList->installEventFilter(this);

    // The two sizes are the whole icon, drawn by hand for those sizes.
    QIcon icon;
    for (const QString &file : {u":/tervon-16.png"_s, u":/tervon-32.png"_s})
        icon.addPixmap(readPng(file));
    setWindowIcon(icon);
}

void frmMain::buildMenus()
{
    mnuFile = menuBar()->addMenu(u"&File"_s);
    mnuConnect = mnuFile->addAction(u"&Connect"_s);
    mnuDisconnect = mnuFile->addAction(u"&Disconnect"_s);
    mnuFile->addSeparator();
    mnuSetup = mnuFile->addAction(u"&Setup..."_s);
    mnuFile->addSeparator();
    mnuExit = mnuFile->addAction(u"E&xit"_s);

    mnuEdit = menuBar()->addMenu(u"&Edit"_s);
    mnuCopy = mnuEdit->addAction(u"&Copy"_s);
    mnuCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    mnuEdit->addSeparator();
    mnuSelectAll = mnuEdit->addAction(u"Select &All"_s);
    mnuSelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));

    mnuView = menuBar()->addMenu(u"&View"_s);
    mnuAlwaysOnTop = mnuView->addAction(u"Always On &Top"_s);
    mnuAlwaysOnTop->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    mnuAlwaysOnTop->setCheckable(true);

    mnuHelp = menuBar()->addMenu(u"&Help"_s);
    mnuAbout = mnuHelp->addAction(u"&About..."_s);

    // Owned by the window but never put into the menu bar: it only pops up.
    pop_rtfChat = new QMenu(u"rtfChat"_s, this);
    popCopy = pop_rtfChat->addAction(u"&Copy"_s);
    pop_rtfChat->addSeparator();
    popSelectAll = pop_rtfChat->addAction(u"Select &All"_s);

    connect(mnuFile, &QMenu::aboutToShow, this, &frmMain::mnuFile_Click);
    connect(mnuEdit, &QMenu::aboutToShow, this, &frmMain::mnuEdit_Click);
    connect(pop_rtfChat, &QMenu::aboutToShow, this, &frmMain::pop_rtfChat_Click);
    connect(mnuConnect, &QAction::triggered, this, &frmMain::mnuConnect_Click);
    connect(mnuDisconnect, &QAction::triggered, this, &frmMain::mnuDisconnect_Click);
    connect(mnuSetup, &QAction::triggered, this, &frmMain::mnuSetup_Click);
    connect(mnuExit, &QAction::triggered, this, &frmMain::mnuExit_Click);
    connect(mnuCopy, &QAction::triggered, this, &frmMain::mnuCopy_Click);
    connect(mnuSelectAll, &QAction::triggered, this, &frmMain::mnuSelectAll_Click);
    connect(popCopy, &QAction::triggered, this, &frmMain::mnuCopy_Click);
    connect(popSelectAll, &QAction::triggered, this, &frmMain::mnuSelectAll_Click);
    connect(mnuAbout, &QAction::triggered, this, &frmMain::mnuAbout_Click);
    // The toolkit flips the check mark before the handler runs; the handler
    // decides by the mark as it was, so put it back first.
    connect(mnuAlwaysOnTop, &QAction::triggered, this, [this](bool checked) {
        mnuAlwaysOnTop->setChecked(!checked);
        mnuAlwaysOnTop_Click();
    });
}

void frmMain::Form_Load()
{
    setWindowTitle(appTitle());

    // The pictures come first: the member list's width is read from them.
    imlNickList.setImageSize(QSize(28, 14));
    loadNickPictures(imlNickList);
    lvwNickList->setImageList(&imlNickList);

    const int clientWidth = TwipsToPixelsX(ClientWidthTwips);
    const int clientHeight = TwipsToPixelsY(ClientHeightTwips);
    const int labelTwips = TwipsToPixelsY(LabelHeightTwips);
    const int w12 = QFontMetrics(font()).horizontalAdvance(QString(12, u'W'));
    const int pictureWidth = imlNickList.imageSize().width();
    m_nickWidth = pictureWidth + 32 + w12;
    m_labelHeight = labelTwips + 3;
    m_inputHeight = cboChat->sizeHint().height();
    const int logWidth = qMax(0, clientWidth - m_nickWidth);
    const int logHeight = qMax(0, clientHeight - m_inputHeight);

    lvwNickList->setGeometry(logWidth, 6 + labelTwips, m_nickWidth,
                             qMax(0, clientHeight - (m_labelHeight + m_inputHeight + 3)));
    lvwNickList->setHeaderHidden(true);
    lvwNickList->header()->setStretchLastSection(false);
    lvwNickList->setColumnWidth(0, pictureWidth + 6 + w12);
    lvwNickList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvwNickList->setRootIsDecorated(false);
    {
        QPalette palette = lvwNickList->palette();
        palette.setColor(QPalette::Base, QColor(0, 0, 0));
        palette.setColor(QPalette::Window, QColor(0, 0, 0));
        palette.setColor(QPalette::Text, QColor(255, 255, 255));
        lvwNickList->setPalette(palette);
    }

    // ChatLog is read-only on black by itself.
    rtfChat->setGeometry(0, 0, logWidth, logHeight);

    lblChannelName->setGeometry(logWidth, 3, m_nickWidth, m_labelHeight);
    lblChannelName->setAlignment(Qt::AlignCenter);
    lblChannelName->clear();

    cboChat->setGeometry(0, logHeight, clientWidth, m_inputHeight);
    {
        QPalette palette = cboChat->palette();
        palette.setColor(QPalette::Base, QColor(0, 0, 0));
        palette.setColor(QPalette::Text, QColor(255, 255, 255));
        // The style's placeholder colour is made for a light field.
        palette.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
        cboChat->setPalette(palette);
        cboChat->lineEdit()->setPalette(palette);
    }
    cboChat->clear();
    for (int i = 0; i < HistorySize; ++i)
        cboChat->addItem(QString());
    cboChat->setEditText(QString());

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
        mnuAlwaysOnTop_Click();

    // Showing raises the first resize.
    show();
    cboChat->setFocus();

    // "Auto Connect" (off unless set) logs in as soon as the window is up, as
    // the demo's settings do; from the event loop, so Main has finished first.
    if (iniValueIsOn(readIniValue(u"Setup"_s, u"Auto Connect"_s, settingsFilePath())))
        QTimer::singleShot(0, this, &frmMain::mnuConnect_Click);
}

void frmMain::Form_Resize()
{
    // Each step on its own: one that would need a negative size is skipped
    // and the others still run.
    const int W = m_client->width();
    const int H = m_client->height();

    if (W - m_nickWidth >= 0)
        rtfChat->resize(W - m_nickWidth, rtfChat->height());
    if (H - m_inputHeight >= 0)
        rtfChat->resize(rtfChat->width(), H - m_inputHeight);
    lblChannelName->move(rtfChat->width(), lblChannelName->y());
    lblChannelName->resize(m_nickWidth, lblChannelName->height());
    lvwNickList->move(rtfChat->width(), lvwNickList->y());
    const int listHeight = H - (lblChannelName->height() + m_inputHeight + 3);
    if (listHeight >= 0)
        lvwNickList->resize(lvwNickList->width(), listHeight);
    cboChat->move(cboChat->x(), rtfChat->height());
    cboChat->resize(W, cboChat->height());
}

void frmMain::Form_Unload()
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

void frmMain::resizeEvent(QResizeEvent *event)
{
    // The client area's own resize (eventFilter) drives the layout: by then
    // the menu bar has taken its share.
    QMainWindow::resizeEvent(event);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    Form_Unload();
    event->accept();
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_client && event->type() == QEvent::Resize) {
        Form_Resize();
        return false;
    }

    if (cboChat && (watched == cboChat || watched == cboChat->lineEdit())) {
        if (event->type() == QEvent::ShortcutOverride) {
            // The line edit would take Ctrl+Y as Redo, and Ctrl+A and Ctrl+C
            // for its own text; the menu's shortcuts win (not accepting the
            // override lets the shortcut fire).
            switch (inputLineKey(static_cast<QKeyEvent *>(event))) {
            case InputLineKey::Menu:
                return true;
            case InputLineKey::Nothing:
                event->accept();
                return true;
            case InputLineKey::Own:
                return false;
            }
            return false;
        }
        if (event->type() == QEvent::KeyPress) {
            // A menu shortcut that did not fire has its item disabled: it does nothing here either.
            if (inputLineKey(static_cast<QKeyEvent *>(event)) != InputLineKey::Own)
                return true;
            // Keys reach the line edit first; one it ignores bounces to the
            // combo and comes through here again. Enter is always eaten, so
            // it is handled once; for other keys a second pass changes nothing.
            const int code = keyAsciiOf(static_cast<QKeyEvent *>(event));
            if (code < 0)
                return false;
            int KeyAscii = code;
            cboChat_KeyPress(KeyAscii);
            return KeyAscii == 0 || code == 13;
        }
        return false;
    }

    if (watched == lvwNickList && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            lvwNickList_KeyPress(13);
        return false;
    }

    return QMainWindow::eventFilter(watched, event);
}

// ---- what the session reports -----------------------------------------------

std::optional<QString> frmMain::channelLabel(const QString &channel, int count) const
{
    const QFontMetrics metrics(font());
    return channelLabelText(channel, count, lblChannelName->width(),
                            [&metrics](const QString &text) { return metrics.horizontalAdvance(text); });
}

void frmMain::setChannelCaption(const QString &channel)
{
    if (m_inEventBlock) {
        m_captionRequests.append({channel, lvwNickList->count()});
        return;
    }
    setWindowTitle(appTitle() + u" - "_s + channel);
    if (const std::optional<QString> label = channelLabel(channel, lvwNickList->count()))
        lblChannelName->setText(*label);
}

void frmMain::beginEventBlock()
{
    m_inEventBlock = true;
    lvwNickList->beginBatch();
}

void frmMain::endEventBlock()
{
    m_inEventBlock = false;
    lvwNickList->endBatch();
    m_pacer->noteActivity();
    const QList<CaptionRequest> requests = std::exchange(m_captionRequests, {});
    if (requests.isEmpty())
        return;
    setWindowTitle(appTitle() + u" - "_s + requests.last().channel);
    // A call whose label does not fit leaves the text of the last one that
    // did, so look back from the end; measuring text is what this saves.
    for (qsizetype i = requests.size() - 1; i >= 0; --i) {
        if (const std::optional<QString> label = channelLabel(requests.at(i).channel, requests.at(i).count)) {
            lblChannelName->setText(*label);
            return;
        }
    }
}

frmMain::InputLineKey frmMain::inputLineKey(const QKeyEvent *key) const
{
    const QKeySequence pressed(key->keyCombination());
    const auto is = [&pressed](const QAction *action) {
        return action && action->shortcut().matches(pressed) == QKeySequence::ExactMatch;
    };
    if (is(mnuAlwaysOnTop) || is(mnuSelectAll))
        return InputLineKey::Menu;
    if (!is(mnuCopy))
        return InputLineKey::Own;
    if (rtfChat->selectionLength() > 0)
        return InputLineKey::Menu;
    if (cboChat->lineEdit()->hasSelectedText())
        return InputLineKey::Own;
    // Nothing selected anywhere, as after a selection in the log, which its
    // mouse-up has copied already: the clipboard keeps it.
    return InputLineKey::Nothing;
}

void frmMain::showWaitingLines(qsizetype count)
{
    const QString text = waitingText(count);
    cboChat->lineEdit()->setPlaceholderText(text);
    cboChat->setAccessibleDescription(text);
    cboChat->lineEdit()->setAccessibleDescription(text);
}

void frmMain::showPasteCut()
{
    if (m_unloaded)
        return;
    const QString text = u"The pasted text was cut to %1 characters: the line holds no more."_s.arg(MaxTypedLength);
    QToolTip::showText(cboChat->mapToGlobal(QPoint(0, -cboChat->height())), text, cboChat);
}

void frmMain::showSocketError(int number, const QString &description)
{
    auto *box = new QMessageBox(QMessageBox::Warning, appTitle() + u" WinSock Error"_s,
                                u"Error: "_s + QString::number(number) + u"\nDescription: "_s + description,
                                QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    execBox(box);
}

// ---- menus -------------------------------------------------------------------

void frmMain::mnuConnect_Click()
{
    m_session.connectToGateway();
}

void frmMain::mnuDisconnect_Click()
{
    m_session.disconnectFromGateway();
}

void frmMain::mnuFile_Click()
{
    switch (m_session.gatewayState()) {
    case AsyncSocket::State::Closed:
        mnuConnect->setEnabled(true);
        mnuDisconnect->setEnabled(false);
        break;
    case AsyncSocket::State::Connected:
        mnuConnect->setEnabled(false);
        mnuDisconnect->setEnabled(true);
        break;
    default:
        // In transition: both keep what they had.
        break;
    }
}

void frmMain::mnuEdit_Click()
{
    const bool hasSelection = rtfChat->selectionLength() > 0;
    const bool hasText = rtfChat->textLength() > 0;
    mnuCopy->setEnabled(hasSelection);
    popCopy->setEnabled(hasSelection);
    mnuSelectAll->setEnabled(hasText);
    popSelectAll->setEnabled(hasText);
}

void frmMain::pop_rtfChat_Click()
{
    mnuEdit_Click();
}

void frmMain::mnuCopy_Click()
{
    copyAction();
}

void frmMain::mnuSelectAll_Click()
{
    selectAllAction();
}

void frmMain::copyAction()
{
    setClipboardText(rtfChat->selectedText());
    rtfChat->setSelectionLength(0);
}

void frmMain::selectAllAction()
{
    rtfChat->selectAll();
}

void frmMain::rtfChat_MouseUp(Qt::MouseButton button, const QPoint &globalPos)
{
    switch (button) {
    case Qt::LeftButton:
        copyAction();
        cboChat->setFocus();
        break;
    case Qt::RightButton:
        mnuEdit_Click();
        pop_rtfChat->popup(globalPos);
        break;
    default:
        break;
    }
}

void frmMain::mnuAlwaysOnTop_Click()
{
    if (mnuAlwaysOnTop->isChecked()) {
        setOnTopOf(this, HWND_NOTOPMOST);
        m_session.state().alwaysOnTop = false;
        writeIniValue(u"Setup"_s, u"On Top"_s, u"0"_s, settingsFilePath());
        mnuAlwaysOnTop->setChecked(false);
    } else {
        setOnTopOf(this, HWND_TOPMOST);
        m_session.state().alwaysOnTop = true;
        writeIniValue(u"Setup"_s, u"On Top"_s, u"-1"_s, settingsFilePath());
        mnuAlwaysOnTop->setChecked(true);
    }
}

void frmMain::mnuSetup_Click()
{
    if (m_unloaded)
        return;
    setOnTopOf(this, HWND_NOTOPMOST);
    if (!frmSetupForm)
        frmSetupForm = new frmSetup(m_session, this);
    else if (frmSetupForm->parentWidget() != this)
        frmSetupForm->setParent(this, frmSetupForm->windowFlags() | Qt::Dialog);
    if (!frmSetupForm->isVisible())
        frmSetupForm->exec();
}

void frmMain::mnuAbout_Click()
{
    if (m_unloaded)
        return;
    setOnTopOf(this, HWND_NOTOPMOST);
    if (!frmAboutForm)
        frmAboutForm = new frmAbout(m_session.state(), this);
    else if (frmAboutForm->parentWidget() != this)
        frmAboutForm->setParent(this, frmAboutForm->windowFlags() | Qt::Dialog);
    if (!frmAboutForm->isVisible())
        frmAboutForm->exec();
}

void frmMain::mnuExit_Click()
{
    close();
}

int frmMain::execBox(QMessageBox *box)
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

void frmMain::cboChat_KeyPress(int &KeyAscii)
{
    const QString text = cboChat->currentText();
    if (text.size() >= MaxTypedLength) {
        KeyAscii = 0;
        return;
    }
    if (KeyAscii != 13 || text.isEmpty())
        return;

    if (m_session.isConnected()) {
        // Refused only when the queue is full; the line stays for another try.
        if (!m_session.sendLine(text))
            return;
        // The history and the emptied line use the line as sent; keys typed
        // before its echo can no longer change either.
        for (int i = HistorySize - 1; i >= 1; --i)
            cboChat->setItemText(i, cboChat->itemText(i - 1));
        cboChat->setItemText(0, text);
        cboChat->setEditText(QString());
        return;
    }

    auto *box = new QMessageBox(QMessageBox::Question, appTitle() + u" Error"_s,
                                u"You are currently not connected.  You need to be connected to send messages.\n"
                                u"Would you like to connect now?"_s,
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::Yes);
    QPointer<frmMain> self(this);
    const int answer = execBox(box);
    if (!self || m_unloaded)
        return;
    if (answer == QMessageBox::Yes)
        mnuConnect_Click();
}

// ---- member list actions -------------------------------------------------------

int frmMain::actionPosition() const
{
    if (lvwNickList->count() == 0)
        return 0;
    if (const int selected = lvwNickList->selectedPosition())
        return selected;
    // Items but no selection: the current item stands in for it, if any.
    return lvwNickList->currentPosition();
}

void frmMain::lvwNickList_DblClick()
{
    const int position = actionPosition();
    if (position == 0)
        return;
    const QString name = lvwNickList->itemText(position);
    const QString text = cboChat->currentText();
    if (text.size() + 1 + name.size() > MaxAppendedLength)
        return;
    cboChat->setEditText(text + name + u' ');
    cboChat->setFocus();
}

void frmMain::lvwNickList_ItemClick(int position)
{
    if (position > 0)
        lvwNickList->setToolTip(lvwNickList->itemText(position));
}

void frmMain::lvwNickList_KeyPress(int KeyAscii)
{
    if (KeyAscii != 13)
        return;
    const int position = actionPosition();
    if (position == 0)
        return;
    cboChat->setEditText(lvwNickList->itemText(position));
    cboChat->setFocus();
}
