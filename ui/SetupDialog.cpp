#include "ui/SetupDialog.h"

#include "core/ProgramSettings.h"
#include "core/Settings.h"
#include "session/ChatSession.h"
#include "toolkit/FormUtils.h"
#include "toolkit/Twips.h"
#include "toolkit/WindowStacking.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>

using namespace Qt::StringLiterals;

namespace {

// The classic chat gateways by region: address, one blank, region.
const char *const Servers[] = {
    "127.0.0.1 (Localhost)",

    "211.233.0.49 (Asia)",      "211.233.0.50 (Asia)",      "211.233.0.51 (Asia)",      "211.233.0.52 (Asia)",
    "211.233.0.53 (Asia)",      "211.233.0.54 (Asia)",      "211.233.0.55 (Asia)",      "211.233.0.56 (Asia)",
    "211.233.0.57 (Asia)",      "211.233.0.58 (Asia)",      "211.233.0.59 (Asia)",      "211.233.0.60 (Asia)",
    "211.233.0.70 (Asia)",      "211.233.0.71 (Asia)",      "211.233.0.72 (Asia)",      "211.233.0.73 (Asia)",
    "211.233.0.74 (Asia)",      "211.233.0.75 (Asia)",      "211.233.0.76 (Asia)",      "211.233.0.77 (Asia)",
    "211.233.0.78 (Asia)",      "211.233.0.79 (Asia)",      "211.233.0.80 (Asia)",      "211.233.0.81 (Asia)",

    "213.248.106.200 (Europe)", "213.248.106.201 (Europe)", "213.248.106.202 (Europe)", "213.248.106.204 (Europe)",

    "63.240.202.120 (USEast)",  "63.240.202.121 (USEast)",  "63.240.202.122 (USEast)",  "63.240.202.126 (USEast)",
    "63.240.202.127 (USEast)",  "63.240.202.128 (USEast)",  "63.240.202.129 (USEast)",  "63.240.202.130 (USEast)",
    "63.240.202.131 (USEast)",  "63.240.202.134 (USEast)",  "63.240.202.138 (USEast)",  "63.240.202.139 (USEast)",

    "63.241.83.7 (USWest)",     "63.241.83.8 (USWest)",     "63.241.83.9 (USWest)",     "63.241.83.11 (USWest)",
    "63.241.83.12 (USWest)",    "63.241.83.13 (USWest)",    "63.241.83.107 (USWest)",   "63.241.83.108 (USWest)",
    "63.241.83.109 (USWest)",   "63.241.83.110 (USWest)",   "63.241.83.111 (USWest)",   "63.241.83.112 (USWest)",
};

// The dialog's layout, in twips.
struct Place
{
    QWidget *widget;
    int left, top, width, height;
};

constexpr int FrameLeft = 120, FrameTop = 120, FrameWidth = 3135, FrameHeight = 2535;
constexpr int FieldRightMargin = 240; // inside the frame, right of the fields
constexpr int ClientWidth = 3375, ClientHeight = 3255;
constexpr int ButtonTop = 2760, ButtonWidth = 1095, ButtonHeight = 375;
constexpr int ButtonGap = 105; // between Cancel's right edge and OK

SetupDialog::PasswordStorer &passwordStorer()
{
    static SetupDialog::PasswordStorer storer;
    return storer;
}

int px(int twips)
{
    return twipsToPixelsX(twips);
}

int py(int twips)
{
    return twipsToPixelsY(twips);
}

} // namespace

SetupDialog::SetupDialog(ChatSession &session, QWidget *parent, LoadTime loadTime)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint),
      m_session(session)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    m_setupGroup = new QGroupBox(u"&Setup"_s, this);
    m_accountLabel = new QLabel(u"&Username:"_s, m_setupGroup);
    m_accountField = new QLineEdit(m_setupGroup);
    m_passwordLabel = new QLabel(u"&Password:"_s, m_setupGroup);
    m_passwordField = new QLineEdit(m_setupGroup);
    m_serverLabel = new QLabel(u"S&erver:"_s, m_setupGroup);
    m_serverBox = new QComboBox(m_setupGroup);
    m_okButton = new QPushButton(u"&Ok"_s, this);
    m_cancelButton = new QPushButton(u"&Cancel"_s, this);

    m_setupGroup->setObjectName(u"setupGroup"_s);
    m_accountLabel->setObjectName(u"accountLabel"_s);
    m_accountField->setObjectName(u"accountField"_s);
    m_passwordLabel->setObjectName(u"passwordLabel"_s);
    m_passwordField->setObjectName(u"passwordField"_s);
    m_serverLabel->setObjectName(u"serverLabel"_s);
    m_serverBox->setObjectName(u"serverBox"_s);
    m_okButton->setObjectName(u"okButton"_s);
    m_cancelButton->setObjectName(u"cancelButton"_s);

    m_accountLabel->setBuddy(m_accountField);
    m_passwordLabel->setBuddy(m_passwordField);
    m_serverLabel->setBuddy(m_serverBox);
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_accountField->setAccessibleName(u"Username"_s);
    m_passwordField->setAccessibleName(u"Password"_s);
    m_serverBox->setAccessibleName(u"Server"_s);

    m_accountField->installEventFilter(this);
    m_passwordField->installEventFilter(this);
    connect(m_okButton, &QPushButton::clicked, this, &SetupDialog::acceptChanges);
    connect(m_cancelButton, &QPushButton::clicked, this, &SetupDialog::discardChanges);

    m_loadPending = true;
    loadWindow();
    if (loadTime == LoadTime::Now)
        finishLoad();
}

SetupDialog::~SetupDialog() = default;

QStringList SetupDialog::serverList()
{
    QStringList list;
    for (const char *entry : Servers)
        list << QString::fromLatin1(entry);
    return list;
}

QString SetupDialog::addressPart(const QString &entry)
{
    const qsizetype blank = entry.indexOf(u' ');
    return blank < 0 ? entry : entry.left(blank);
}

void SetupDialog::setPasswordStorerForTesting(PasswordStorer storer)
{
    passwordStorer() = std::move(storer);
}

QString SetupDialog::disconnectQuestion()
{
    return u"You are currently not disconnected.  You need to disconnect before continuing.\r\n"
           u"Would you like to disconnect now?"_s;
}

void SetupDialog::loadWindow()
{
    const SessionState &state = m_session.state();
    if (state.alwaysOnTop)
        setStaysOnTop(this, true);
    setWindowTitle(appTitle() + u" Setup"_s);
    m_okButton->setDefault(true);
    m_okButton->setAutoDefault(true);
    // Esc is QDialog's reject(), which done() turns into closing: the cancel button.
    m_accountField->setText(state.username);
    m_passwordField->setText(state.password);
    // Kept for the server list, which may be filled later (finishLoad).
    m_loadedServer = state.server;
    m_accountField->setFocus();
}

void SetupDialog::finishLoad()
{
    if (!m_loadPending)
        return;
    m_loadPending = false;

    // The editable field (its line edit and completer) is most of the
    // server field's cost; the tab order follows it, so it comes after.
    m_serverBox->setEditable(true);
    m_serverBox->setInsertPolicy(QComboBox::NoInsert);
    // An editable field takes Enter for itself; here it presses OK, as in the other fields.
    m_serverBox->installEventFilter(this);
    m_serverBox->lineEdit()->installEventFilter(this);
    // Wide enough for the longest entry, so no address is cut off.
    m_serverBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setTabOrder(m_accountField, m_passwordField);
    setTabOrder(m_passwordField, m_serverBox);
    setTabOrder(m_serverBox, m_okButton);
    setTabOrder(m_okButton, m_cancelButton);

    m_serverBox->addItems(serverList());
    int selected = -1;
    for (int i = 0; i < m_serverBox->count(); ++i) {
        if (addressPart(m_serverBox->itemText(i)) == m_loadedServer) {
            selected = i;
            break;
        }
    }
    m_serverBox->setCurrentIndex(selected);
    // A server in no entry is kept as the field's text, so OK saves it again.
    if (selected < 0)
        m_serverBox->setEditText(m_loadedServer);

    layOutControls();
    centerWindow(this);
}

bool SetupDialog::isLoadFinished() const
{
    return !m_loadPending;
}

void SetupDialog::setVisible(bool visible)
{
    if (visible)
        finishLoad();
    QDialog::setVisible(visible);
}

void SetupDialog::layOutControls()
{
    // The layout's places, grown where the font needs more room: taller
    // controls push the ones below them down, wider ones widen the frame.
    QStyleOptionGroupBox frameOption;
    frameOption.initFrom(m_setupGroup);
    frameOption.text = m_setupGroup->title();
    frameOption.lineWidth = 1;
    frameOption.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    frameOption.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    const int titleRoom =
        m_setupGroup->style()
            ->subControlRect(QStyle::CC_GroupBox, &frameOption, QStyle::SC_GroupBoxContents, m_setupGroup)
            .top()
        + 2;

    const Place inFrame[] = {
        {m_accountLabel, 240, 360, 765, 195},   {m_accountField, 240, 600, 2655, 315},
        {m_passwordLabel, 240, 1080, 735, 195}, {m_passwordField, 240, 1320, 2655, 315},
        {m_serverLabel, 240, 1800, 510, 195},   {m_serverBox, 240, 2040, 2655, 315},
    };
    int shift = qMax(0, titleRoom - py(inFrame[0].top));
    int right = 0;
    for (const Place &place : inFrame) {
        const QSize hint = place.widget->sizeHint();
        const int width = qMax(px(place.width), hint.width());
        const int height = qMax(py(place.height), hint.height());
        place.widget->setGeometry(px(place.left), py(place.top) + shift, width, height);
        shift += height - py(place.height);
        right = qMax(right, px(place.left) + width);
    }
    int frameWidth = qMax(px(FrameWidth), right + px(FieldRightMargin));
    const int frameHeight = py(FrameHeight) + shift;

    const int okWidth = qMax(px(ButtonWidth), m_okButton->sizeHint().width());
    const int cancelWidth = qMax(px(ButtonWidth), m_cancelButton->sizeHint().width());
    const int buttonHeight =
        qMax(py(ButtonHeight), qMax(m_okButton->sizeHint().height(), m_cancelButton->sizeHint().height()));
    // OK ends where the frame ends, Cancel stands before it; widen the frame
    // when the two no longer fit beside each other.
    const int buttonsWidth = cancelWidth + px(ButtonGap) + okWidth;
    frameWidth = qMax(frameWidth, buttonsWidth);
    m_setupGroup->setGeometry(px(FrameLeft), py(FrameTop), frameWidth, frameHeight);

    const int frameRight = px(FrameLeft) + frameWidth;
    const int buttonTop = py(ButtonTop) + shift;
    m_okButton->setGeometry(frameRight - okWidth, buttonTop, okWidth, buttonHeight);
    m_cancelButton->setGeometry(frameRight - okWidth - px(ButtonGap) - cancelWidth, buttonTop, cancelWidth,
                                buttonHeight);

    const int clientWidth = qMax(px(ClientWidth), frameRight + px(ClientWidth - FrameLeft - FrameWidth));
    const int clientHeight = py(ClientHeight) + shift + (buttonHeight - py(ButtonHeight));
    setFixedSize(clientWidth, clientHeight);
}

bool SetupDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && (watched == m_serverBox || watched == m_serverBox->lineEdit())) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & ~Qt::KeypadModifier)
            && m_okButton->isEnabled()) {
            m_okButton->click();
            return true;
        }
    }
    if (event->type() == QEvent::FocusIn) {
        if (watched == m_accountField)
            selectAccountOnFocus();
        else if (watched == m_passwordField)
            selectPasswordOnFocus();
    }
    return QDialog::eventFilter(watched, event);
}

void SetupDialog::selectAccountOnFocus()
{
    selectAllText(m_accountField);
}

void SetupDialog::selectPasswordOnFocus()
{
    selectAllText(m_passwordField);
}

void SetupDialog::acceptChanges()
{
    SessionState &state = m_session.state();
    const QString address = addressPart(m_serverBox->currentText().trimmed());
    const bool changed = address != state.server || m_passwordField->text() != state.password
        || m_accountField->text() != state.username;

    QPointer<SetupDialog> self(this);
    bool reconnect = false;
    if (changed && !m_session.isGatewayClosed()) {
        reconnect = m_session.isConnected();
        QMessageBox question(QMessageBox::Question, appTitle() + u" Error"_s, disconnectQuestion(),
                             QMessageBox::Yes | QMessageBox::No, this);
        question.setDefaultButton(QMessageBox::Yes);
        const int answer = question.exec();
        if (!self)
            return;
        if (answer != QMessageBox::Yes) {
            close();
            return;
        }
        m_session.disconnectForSetup();
    }
    // New settings need the user's own connect (or the reconnect below).
    m_session.stopReconnecting();

    state.username = m_accountField->text();
    writeIniValue(u"Setup"_s, u"Username"_s, state.username, settingsFilePath());
    state.password = m_passwordField->text();
    const PasswordSaveResult saved =
        passwordStorer() ? passwordStorer()(state.password) : storePassword(state.password);
    if (!saved.ok) {
        const QString reason = saved.error.isEmpty() ? u"unknown reason"_s : saved.error;
        m_session.addChatLine(
            {{ChatColor::Red,
              u"Error: The password could not be stored ("_s + reason + u"). It is used until Tervon is closed."_s}});
    }
    state.server = address;
    writeIniValue(u"Setup"_s, u"Server"_s, state.server, settingsFilePath());

    if (reconnect)
        m_session.connectToGateway();
    if (self)
        close();
}

void SetupDialog::showStoredPassword(const QString &loaded, const QString &stored)
{
    if (m_passwordField->text() == loaded)
        m_passwordField->setText(stored);
}

void SetupDialog::discardChanges()
{
    close();
}

void SetupDialog::done(int result)
{
    QDialog::done(result);
    if (!m_unloading)
        close();
}

void SetupDialog::closeEvent(QCloseEvent *event)
{
    if (!m_unloading) {
        m_unloading = true;
        unloadWindow();
    }
    QDialog::closeEvent(event);
}

void SetupDialog::unloadWindow()
{
    returnTopToOwner(this, m_session.state().alwaysOnTop);
}
