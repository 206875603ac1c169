#include "ui/frmAbout.h"

#include "core/ProgramSettings.h"
#include "core/SessionState.h"
#include "toolkit/FormUtils.h"
#include "toolkit/basWin32API.h"
#include "ui/Forms.h"
#include "ui/ImageList.h"
#include "ui/frmMain.h"
#include "version.h"

#include <QCloseEvent>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>

using namespace Qt::StringLiterals;

namespace {

// The form's layout, in twips.
constexpr int ClientWidth = 5430, ClientHeight = 3870;
constexpr int LabelLeft = 1560, LabelHeight = 195;
constexpr int LabelTops[] = {120, 360, 720, 1080, 1320};
constexpr int CommentsTop = 1680, CommentsWidth = 3735, CommentsHeight = 1215;
constexpr int LineLeft = 120, LineTop = 3000, LineRight = 5280;
constexpr int ReleaseLeft = 120, ReleaseTop = 3120, ReleaseWidth = 3975, ReleaseHeight = 615;
constexpr int OkLeft = 4200, OkTop = 3360, OkWidth = 1095, OkHeight = 375;
constexpr int PictureLeft = 120, PictureTop = 120;

int px(int twips)
{
    return TwipsToPixelsX(twips);
}

int py(int twips)
{
    return TwipsToPixelsY(twips);
}

} // namespace

frmAbout::frmAbout(const SessionState &state, QWidget *parent, LoadTime loadTime)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint),
      m_state(state)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    cmdOk = new QPushButton(u"&Ok"_s, this);
    picAbout = new QLabel(this);
    lblTitle = new QLabel(this);
    lblDescription = new QLabel(this);
    lblVersion = new QLabel(this);
    lblCopyright = new QLabel(this);
    lblTrademark = new QLabel(this);
    txtComments = new QPlainTextEdit(this);
    linSeperator = new QFrame(this);
    lblRelease = new QLabel(this);

    cmdOk->setObjectName(u"cmdOk"_s);
    picAbout->setObjectName(u"picAbout"_s);
    lblTitle->setObjectName(u"lblTitle"_s);
    lblDescription->setObjectName(u"lblDescription"_s);
    lblVersion->setObjectName(u"lblVersion"_s);
    lblCopyright->setObjectName(u"lblCopyright"_s);
    lblTrademark->setObjectName(u"lblTrademark"_s);
    txtComments->setObjectName(u"txtComments"_s);
    linSeperator->setObjectName(u"linSeperator"_s);
    lblRelease->setObjectName(u"lblRelease"_s);

    picAbout->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    picAbout->setLineWidth(2);
    picAbout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    linSeperator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    txtComments->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtComments->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtComments->setTabChangesFocus(true);
    txtComments->setAccessibleName(u"Comments"_s);
    lblRelease->setWordWrap(true);
    lblRelease->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblRelease->setText(releaseNotice());

    setTabOrder(cmdOk, txtComments);
    connect(cmdOk, &QPushButton::clicked, this, &frmAbout::cmdOk_Click);

    m_loadPending = true;
    Form_Load();
    if (loadTime == LoadTime::Now)
        finishLoad();
}

frmAbout::~frmAbout() = default;

QString frmAbout::versionLine()
{
    return u"Version %1.%2.%3"_s.arg(Version::Major).arg(Version::Minor).arg(Version::Revision);
}

QString frmAbout::releaseNotice()
{
    return u"Tervon is free software under the MIT License: you may use, copy, change and pass it "
           u"on if the copyright and licence notice go with it. It comes with no warranty."_s;
}

void frmAbout::Form_Load()
{
    if (m_state.alwaysOnTop)
        SetWindowPos(this, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    setWindowTitle(u"About "_s + appTitle());

    picAbout->setFocusPolicy(Qt::NoFocus);
    // The picture itself is decoded when the box is first shown (showEvent):
    // the box is made hidden at start-up and most sessions never open it.

    lblTitle->setText(appTitle());
    lblDescription->setText(QString::fromUtf8(Version::Description));
    lblVersion->setText(versionLine());
    lblCopyright->setText(QString::fromUtf8(Version::Copyright));
    lblTrademark->setText(QString::fromUtf8(Version::Trademark));
    for (QLabel *label : {lblTitle, lblDescription, lblVersion, lblCopyright, lblTrademark})
        label->setTextFormat(Qt::PlainText);

    QPalette face = txtComments->palette();
    face.setColor(QPalette::Base, cmdOk->palette().color(QPalette::Button));
    txtComments->setPalette(face);
    txtComments->setReadOnly(true);
    txtComments->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    txtComments->setFocusPolicy(Qt::StrongFocus);

    cmdOk->setDefault(true);
    cmdOk->setAutoDefault(true);
    // Esc is QDialog's reject(), which done() turns into closing: OK is also the cancel button.
    cmdOk->setFocus();
}

void frmAbout::finishLoad()
{
    if (!m_loadPending)
        return;
    m_loadPending = false;
    // Laying out the text is most of the box's cost; it is fixed, so it may wait.
    txtComments->setPlainText(QString::fromUtf8(Version::Comments));
    layOutControls();
    centerWindow(this);
}

bool frmAbout::isLoadFinished() const
{
    return !m_loadPending;
}

void frmAbout::setVisible(bool visible)
{
    if (visible)
        finishLoad();
    QDialog::setVisible(visible);
}

void frmAbout::layOutControls()
{
    // The layout's places, grown where the font needs more room: a taller
    // label line pushes everything below it down, a wider label widens the
    // box to its right.
    // Sized to the picture rather than converted from twips, so the picture
    // fills the box exactly at any screen density.
    QImageReader reader;
    openAsPng(reader, u":/about.png"_s);
    const QSize onFile = reader.size(); // from the file's header, without decoding
    const QSize picture = onFile.isValid() ? onFile : QSize(85, 181);
    const int border = picAbout->frameWidth();
    picAbout->setGeometry(px(PictureLeft), py(PictureTop), picture.width() + 2 * border, picture.height() + 2 * border);

    QLabel *const labels[] = {lblTitle, lblDescription, lblVersion, lblCopyright, lblTrademark};
    int shift = 0;
    int right = 0;
    for (int i = 0; i < 5; ++i) {
        QLabel *label = labels[i];
        // An empty text keeps its line, so the controls below stay put. Its
        // size hint is a line with its leading, which a line of text lacks.
        const int textHeight = label->text().isEmpty() ? 0 : label->sizeHint().height();
        const int height = qMax(py(LabelHeight), qMax(textHeight, label->fontMetrics().height()));
        const int width = label->sizeHint().width();
        label->setGeometry(px(LabelLeft), py(LabelTops[i]) + shift, width, height);
        shift += height - py(LabelHeight);
        right = qMax(right, px(LabelLeft) + width);
    }
    const int clientWidth = qMax(px(ClientWidth), right + px(ClientWidth - LineRight));
    const int wider = clientWidth - px(ClientWidth);

    txtComments->setGeometry(px(LabelLeft), py(CommentsTop) + shift, px(CommentsWidth) + wider, py(CommentsHeight));
    const int lineHeight = linSeperator->sizeHint().height() > 0 ? linSeperator->sizeHint().height() : 2;
    linSeperator->setGeometry(px(LineLeft), py(LineTop) + shift - lineHeight / 2, px(LineRight) - px(LineLeft) + wider,
                              lineHeight);

    const int releaseWidth = px(ReleaseWidth) + wider;
    const int releaseHeight = qMax(py(ReleaseHeight), lblRelease->heightForWidth(releaseWidth));
    lblRelease->setGeometry(px(ReleaseLeft), py(ReleaseTop) + shift, releaseWidth, releaseHeight);

    const int okWidth = qMax(px(OkWidth), cmdOk->sizeHint().width());
    const int okHeight = qMax(py(OkHeight), cmdOk->sizeHint().height());
    const int okRight = px(OkLeft + OkWidth) + wider;
    cmdOk->setGeometry(okRight - okWidth, py(OkTop) + shift, okWidth, okHeight);

    const int bottomMargin = py(ClientHeight) - py(OkTop + OkHeight);
    const int bottom = qMax(lblRelease->geometry().bottom(), cmdOk->geometry().bottom()) + 1;
    const int clientHeight = qMax(py(ClientHeight) + shift, bottom + bottomMargin);
    setFixedSize(clientWidth, clientHeight);
}

void frmAbout::cmdOk_Click()
{
    close();
}

// Esc comes here first, and close() then leads to closeEvent(). The Ok button goes the other way:
// QDialog's closeEvent() rejects a visible dialog, which calls done() again. By then m_unloading
// is set, so the box is not closed a second time.
void frmAbout::done(int result)
{
    QDialog::done(result);
    if (!m_unloading)
        close();
}

void frmAbout::closeEvent(QCloseEvent *event)
{
    if (!m_unloading) {
        // Set before the base class handler runs, because that handler can re-enter done().
        m_unloading = true;
        Form_Unload();
    }
    QDialog::closeEvent(event);
}

void frmAbout::showEvent(QShowEvent *event)
{
    if (picAbout->pixmap().isNull()) {
        picAbout->setPixmap(readPng(u":/about.png"_s));
    }
    QDialog::showEvent(event);
}

// The main window gives up its topmost place before it opens this box (mnuAbout_Click); this puts
// it back when the option is on.
void frmAbout::Form_Unload()
{
    // Not while the main window itself is going away.
    if (m_state.alwaysOnTop && frmMainForm && frmMainForm->isVisible())
        SetWindowPos(frmMainForm, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}
