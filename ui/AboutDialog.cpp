/*
 * Builds the About box in stages, so that one made early costs little. The constructor makes the
 * controls and loadWindow fills in the short texts; finishLoad adds the comments and the geometry,
 * and showEvent the picture. Closing runs through done and closeEvent, which can call each other,
 * so m_unloading marks that the unload has begun and lets it run once. After that the box deletes
 * itself.
 */
#include "ui/AboutDialog.h"

#include "core/ProgramSettings.h"
#include "core/SessionState.h"
#include "toolkit/FormUtils.h"
#include "toolkit/Twips.h"
#include "toolkit/WindowStacking.h"
#include "ui/ImageList.h"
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

// The box's layout, in twips.
constexpr int ClientWidth = 5430, ClientHeight = 3870;
constexpr int LabelLeft = 1560, LabelHeight = 195;
// One top for each entry of the labels array in layOutControls, in the same order; change the two
// together.
constexpr int LabelTops[] = {120, 360, 720, 1080, 1320};
constexpr int CommentsTop = 1680, CommentsWidth = 3735, CommentsHeight = 1215;
// LineRight also sets the margin at the right: ClientWidth - LineRight = 150 twips stay free
// beside the widest label.
constexpr int LineLeft = 120, LineTop = 3000, LineRight = 5280;
constexpr int ReleaseLeft = 120, ReleaseTop = 3120, ReleaseWidth = 3975, ReleaseHeight = 615;
constexpr int OkLeft = 4200, OkTop = 3360, OkWidth = 1095, OkHeight = 375;
constexpr int PictureLeft = 120, PictureTop = 120;

int px(int twips)
{
    return twipsToPixelsX(twips);
}

int py(int twips)
{
    return twipsToPixelsY(twips);
}

} // namespace

// CustomizeWindowHint drops the default title bar buttons, so the box gets only the hints listed
// here.
AboutDialog::AboutDialog(const SessionState &state, QWidget *parent, LoadTime loadTime)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint),
      m_state(state)
{
    // The box has to be created with new, and a plain pointer to it is dead once it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    m_okButton = new QPushButton(u"&Ok"_s, this);
    m_pictureLabel = new QLabel(this);
    m_titleLabel = new QLabel(this);
    m_descriptionLabel = new QLabel(this);
    m_versionLabel = new QLabel(this);
    m_copyrightLabel = new QLabel(this);
    m_trademarkLabel = new QLabel(this);
    m_commentsField = new QPlainTextEdit(this);
    m_separatorLine = new QFrame(this);
    m_releaseLabel = new QLabel(this);

    m_okButton->setObjectName(u"okButton"_s);
    m_pictureLabel->setObjectName(u"pictureLabel"_s);
    m_titleLabel->setObjectName(u"titleLabel"_s);
    m_descriptionLabel->setObjectName(u"descriptionLabel"_s);
    m_versionLabel->setObjectName(u"versionLabel"_s);
    m_copyrightLabel->setObjectName(u"copyrightLabel"_s);
    m_trademarkLabel->setObjectName(u"trademarkLabel"_s);
    m_commentsField->setObjectName(u"commentsField"_s);
    m_separatorLine->setObjectName(u"separatorLine"_s);
    m_releaseLabel->setObjectName(u"releaseLabel"_s);

    m_pictureLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_pictureLabel->setLineWidth(2);
    m_pictureLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_separatorLine->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    m_commentsField->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_commentsField->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_commentsField->setTabChangesFocus(true);
    m_commentsField->setAccessibleName(u"Comments"_s);
    m_releaseLabel->setWordWrap(true);
    m_releaseLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_releaseLabel->setText(releaseNotice());

    setTabOrder(m_okButton, m_commentsField);
    connect(m_okButton, &QPushButton::clicked, this, &AboutDialog::acceptChanges);

    // Stays true until finishLoad runs, whether that is called from here, from setVisible or by
    // the code that made the box.
    m_loadPending = true;
    loadWindow();
    if (loadTime == LoadTime::Now)
        finishLoad();
}

AboutDialog::~AboutDialog() = default;

QString AboutDialog::versionLine()
{
    return u"Version %1.%2.%3"_s.arg(Version::Major).arg(Version::Minor).arg(Version::Revision);
}

QString AboutDialog::releaseNotice()
{
    return u"Tervon is free software under the MIT License: you may use, copy, change and pass it "
           u"on if the copyright and licence notice go with it. It comes with no warranty."_s;
}

// Needs the controls, so it runs after they are made. What it sets here is also what
// layOutControls measures later, such as the label texts.
void AboutDialog::loadWindow()
{
    if (m_state.alwaysOnTop)
        setStaysOnTop(this, true);
    setWindowTitle(u"About "_s + appTitle());

    m_pictureLabel->setFocusPolicy(Qt::NoFocus);
    // The picture itself is decoded when the box is first shown (showEvent):
    // the box is made hidden at start-up and most sessions never open it.

    m_titleLabel->setText(appTitle());
    m_descriptionLabel->setText(QString::fromUtf8(Version::Description));
    m_versionLabel->setText(versionLine());
    m_copyrightLabel->setText(QString::fromUtf8(Version::Copyright));
    m_trademarkLabel->setText(QString::fromUtf8(Version::Trademark));
    // By default a label takes text that looks like markup as rich text; these show each character
    // as it is.
    for (QLabel *label : {m_titleLabel, m_descriptionLabel, m_versionLabel, m_copyrightLabel, m_trademarkLabel})
        label->setTextFormat(Qt::PlainText);

    QPalette face = m_commentsField->palette();
    face.setColor(QPalette::Base, m_okButton->palette().color(QPalette::Button));
    m_commentsField->setPalette(face);
    // setReadOnly sets the interaction flags anew, so the call that allows selection by keyboard
    // has to follow it.
    m_commentsField->setReadOnly(true);
    m_commentsField->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_commentsField->setFocusPolicy(Qt::StrongFocus);

    m_okButton->setDefault(true);
    m_okButton->setAutoDefault(true);
    // Esc is QDialog's reject(), which done() turns into closing: OK is also the cancel button.
    m_okButton->setFocus();
}

void AboutDialog::finishLoad()
{
    if (!m_loadPending)
        return;
    m_loadPending = false;
    // Laying out the text is most of the box's cost; it is fixed, so it may wait.
    m_commentsField->setPlainText(QString::fromUtf8(Version::Comments));
    // Fixes the size of the box, so centring comes after it.
    layOutControls();
    centerWindow(this);
}

bool AboutDialog::isLoadFinished() const
{
    return !m_loadPending;
}

// show() and exec() both pass through here, so the geometry is ready before the window appears.
// Hiding does not load anything.
void AboutDialog::setVisible(bool visible)
{
    if (visible)
        finishLoad();
    QDialog::setVisible(visible);
}

void AboutDialog::layOutControls()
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
    // The frame is drawn inside the label, so it is added on both sides: with a line width of 2, a
    // picture of 85 x 181 needs a label of 89 x 185.
    const int border = m_pictureLabel->frameWidth();
    m_pictureLabel->setGeometry(px(PictureLeft), py(PictureTop), picture.width() + 2 * border,
                                picture.height() + 2 * border);

    QLabel *const labels[] = {m_titleLabel, m_descriptionLabel, m_versionLabel, m_copyrightLabel, m_trademarkLabel};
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
        // At 15 twips to the pixel a label line is 13 pixels high. If the first two labels need 16
        // each, shift is 3 and then 6, and the third label starts 6 pixels lower.
        shift += height - py(LabelHeight);
        right = qMax(right, px(LabelLeft) + width);
    }
    // At 15 twips to the pixel the box is 362 pixels wide and the right margin 10. A label ending
    // at 400 makes it 410, so wider is 48: the comments, the line and the notice grow by that much
    // and the button moves right. With short labels wider is 0.
    const int clientWidth = qMax(px(ClientWidth), right + px(ClientWidth - LineRight));
    const int wider = clientWidth - px(ClientWidth);

    m_commentsField->setGeometry(px(LabelLeft), py(CommentsTop) + shift, px(CommentsWidth) + wider, py(CommentsHeight));
    // Half of the line's height goes above LineTop, so a thicker line stays centred there. 2
    // serves a style that gives no height.
    const int lineHeight = m_separatorLine->sizeHint().height() > 0 ? m_separatorLine->sizeHint().height() : 2;
    m_separatorLine->setGeometry(px(LineLeft), py(LineTop) + shift - lineHeight / 2,
                                 px(LineRight) - px(LineLeft) + wider, lineHeight);

    const int releaseWidth = px(ReleaseWidth) + wider;
    // The height of wrapped text depends on its width, so releaseWidth has to be final first.
    const int releaseHeight = qMax(py(ReleaseHeight), m_releaseLabel->heightForWidth(releaseWidth));
    m_releaseLabel->setGeometry(px(ReleaseLeft), py(ReleaseTop) + shift, releaseWidth, releaseHeight);

    const int okWidth = qMax(px(OkWidth), m_okButton->sizeHint().width());
    const int okHeight = qMax(py(OkHeight), m_okButton->sizeHint().height());
    // The right edge is fixed and a wider button grows to the left: at 15 twips to the pixel it
    // ends at 353, so one of 80 pixels instead of 73 starts at 273 instead of 280.
    const int okRight = px(OkLeft + OkWidth) + wider;
    m_okButton->setGeometry(okRight - okWidth, py(OkTop) + shift, okWidth, okHeight);

    const int bottomMargin = py(ClientHeight) - py(OkTop + OkHeight);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. A notice or button that
    // grew beyond shift makes the box taller, with the same margin below.
    const int bottom = qMax(m_releaseLabel->geometry().bottom(), m_okButton->geometry().bottom()) + 1;
    const int clientHeight = qMax(py(ClientHeight) + shift, bottom + bottomMargin);
    setFixedSize(clientWidth, clientHeight);
}

// Closing a visible box goes through reject(), so even OK leaves the result Rejected; callers
// cannot tell the two apart.
void AboutDialog::acceptChanges()
{
    close();
}

// QDialog::done() hides the box without a close event, so close() is called to send one and run
// the unload. When closeEvent led here, that is already under way.
void AboutDialog::done(int result)
{
    QDialog::done(result);
    if (!m_unloading)
        close();
}

void AboutDialog::closeEvent(QCloseEvent *event)
{
    // The flag is set before QDialog::closeEvent, which rejects a box still visible and so enters
    // done() again.
    if (!m_unloading) {
        m_unloading = true;
        unloadWindow();
    }
    QDialog::closeEvent(event);
}

void AboutDialog::showEvent(QShowEvent *event)
{
    // A later showing finds the pixmap in place. The label was sized from the file's header, so
    // setting the picture moves nothing.
    if (m_pictureLabel->pixmap().isNull()) {
        m_pictureLabel->setPixmap(readPng(u":/about.png"_s));
    }
    QDialog::showEvent(event);
}

// m_state is a reference, so this passes the setting as it is at closing, which may differ from
// what loadWindow saw.
void AboutDialog::unloadWindow()
{
    returnTopToOwner(this, m_state.alwaysOnTop);
}
