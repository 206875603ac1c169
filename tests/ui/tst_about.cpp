/*
 * Runs the About box through its texts, layout, picture, keyboard handling, closing and stacking,
 * with each test opening its own box through openAbout(). The fixture built in init() lends the
 * box its session state, so cleanup() takes the box down before the fixture. Opening only
 * constructs the dialog; tests that need painting, focus or key presses show it and wait for the
 * window first. The expected texts and numbers come from the Version constants, so a new release
 * changes both sides together, apart from the few literals.
 */
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"
#include "toolkit/Twips.h"
#include "toolkit/WindowStacking.h"
#include "ui/AboutDialog.h"
#include "ui/MainWindow.h"
#include "version.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using TestHelpers::controlsOf;

// Qt Test calls init() and cleanup() around every test and around every data row, so no box or
// fixture is shared between two of them.
class TestAbout : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void textsFromTheMetadata();
    void emptyTrademarkKeepsItsLine();
    void pictureUnscaledInItsBorder();
    void commentsScrollAndCannotBeEdited();
    void tabOrder();
    void noControlClipsItsText();
    void closing_data();
    void closing();
    void topmostWithTheMainWindow();

private:
    AboutDialog *openAbout();

    // The box on its own; the main window only where a test makes it.
    std::unique_ptr<WindowFixture> m_fx;
    // The box opened last, gone by the end of the test.
    QPointer<AboutDialog> m_about;
};

void TestAbout::init()
{
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Later);
}

void TestAbout::cleanup()
{
    // A box that was closed has deleted itself and left the pointer null, and deleting null does
    // nothing. One still open goes here, while the state it was given exists.
    delete m_about.data();
    m_fx.reset();
}

// The box is returned unshown. m_about follows just the latest one, so a test that opens a second
// box has to see the first one gone before it calls this again.
AboutDialog *TestAbout::openAbout()
{
    m_about = new AboutDialog(m_fx->state(), m_fx->window());
    return m_about;
}

void TestAbout::textsFromTheMetadata()
{
    AboutDialog *about = openAbout();
    QCOMPARE(about->windowTitle(), u"About Tervon"_s);
    QCOMPARE(controlsOf(about).titleLabel()->text(), u"Tervon"_s);
    QCOMPARE(controlsOf(about).titleLabel()->text(), QString::fromUtf8(Version::Title));
    QCOMPARE(controlsOf(about).descriptionLabel()->text(), QString::fromUtf8(Version::Description));
    QCOMPARE(controlsOf(about).copyrightLabel()->text(), QString::fromUtf8(Version::Copyright));
    QCOMPARE(controlsOf(about).trademarkLabel()->text(), QString::fromUtf8(Version::Trademark));
    QCOMPARE(controlsOf(about).commentsField()->toPlainText(), QString::fromUtf8(Version::Comments));
    QVERIFY(!controlsOf(about).descriptionLabel()->text().isEmpty());
    QVERIFY(!controlsOf(about).commentsField()->toPlainText().isEmpty());

    // Plain decimal numbers, as the build's project version gives them.
    QCOMPARE(controlsOf(about).versionLabel()->text(),
             u"Version %1.%2.%3"_s.arg(Version::Major).arg(Version::Minor).arg(Version::Revision));
    // No part may have a leading zero: "Version 0.10.2" matches, "Version 1.02.3" does not.
    QVERIFY(QRegularExpression(u"^Version (0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$"_s)
                .match(controlsOf(about).versionLabel()->text())
                .hasMatch());

    QVERIFY(controlsOf(about).releaseLabel()->text().contains(u"MIT License"_s));
    QVERIFY(controlsOf(about).okButton()->isDefault());
    // closing() depends on this attribute: it waits for the box to delete itself.
    QVERIFY(about->testAttribute(Qt::WA_DeleteOnClose));
}

void TestAbout::emptyTrademarkKeepsItsLine()
{
    AboutDialog *about = openAbout();
    if (Version::Trademark[0] != '\0')
        QSKIP("this build has a trademark text");
    QVERIFY(controlsOf(about).trademarkLabel()->text().isEmpty());
    // Its line is still there: the comments start below it as below any label.
    const int lineHeight = controlsOf(about).copyrightLabel()->height();
    QCOMPARE(controlsOf(about).trademarkLabel()->height(), lineHeight);
    // bottom() is the last row inside a rectangle, so a label at y 100 with height 20 ends at 119
    // and the next may start at 120. Greater than is therefore enough to rule out an overlap.
    QVERIFY(controlsOf(about).trademarkLabel()->y() > controlsOf(about).copyrightLabel()->geometry().bottom());
    // The gap is 360 - 195 = 165 twips, which is 11 pixels at 96 dpi (1440 twips to the inch).
    QVERIFY(controlsOf(about).commentsField()->y()
            >= controlsOf(about).trademarkLabel()->geometry().bottom() + twipsToPixelsY(360 - 195));
}

void TestAbout::pictureUnscaledInItsBorder()
{
    AboutDialog *about = openAbout();
    const QImage art(u":/about.png"_s);
    QCOMPARE(art.size(), QSize(85, 181));
    QCOMPARE(controlsOf(about).pictureLabel()->frameShadow(), QFrame::Sunken);
    QCOMPARE(controlsOf(about).pictureLabel()->frameWidth(), 2);
    // The frame takes 2 pixels on each side: 85 + 4 = 89 wide and 181 + 4 = 185 high, which leaves
    // the contents exactly the size of the picture.
    QCOMPARE(controlsOf(about).pictureLabel()->size(), QSize(89, 185));
    QCOMPARE(controlsOf(about).pictureLabel()->contentsRect(), QRect(2, 2, 85, 181));
    QCOMPARE(controlsOf(about).pictureLabel()->focusPolicy(), Qt::NoFocus);

    about->show();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    // The grab leaves out the frame, so only picture pixels are compared. Both images are brought
    // to one format first, because QImage counts images of different formats as unequal.
    const QImage shown =
        controlsOf(about).pictureLabel()->grab(QRect(2, 2, 85, 181)).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), QSize(85, 181));
    QCOMPARE(shown, art.convertToFormat(QImage::Format_RGB32));
}

void TestAbout::commentsScrollAndCannotBeEdited()
{
    AboutDialog *about = openAbout();
    QPlainTextEdit *comments = controlsOf(about).commentsField();
    QVERIFY(comments->isReadOnly());
    QCOMPARE(comments->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(comments->palette().color(QPalette::Base),
             controlsOf(about).okButton()->palette().color(QPalette::Button));

    about->show();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    // Typing, deleting and pasting are each tried against this copy; the text must come through
    // all three unchanged.
    const QString text = comments->toPlainText();
    comments->setFocus();
    QTest::keyClicks(comments, u"typed"_s);
    QTest::keyClick(comments, Qt::Key_Backspace);
    QTest::keyClick(comments, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(comments->toPlainText(), text);

    // A text longer than the field scrolls.
    comments->setPlainText(text.repeated(5));
    // Without a range to scroll, the Page Down check below could not succeed whatever the key did.
    QVERIFY(comments->verticalScrollBar()->maximum() > 0);
    QTest::keyClick(comments, Qt::Key_PageDown);
    QVERIFY(comments->verticalScrollBar()->value() > 0);
}

void TestAbout::tabOrder()
{
    AboutDialog *about = openAbout();
    about->show();
    // focusWidget() is null while no window of the program is active, so the keys must wait for
    // activation.
    QVERIFY(QTest::qWaitForWindowActive(about));
    QCOMPARE(QApplication::focusWidget(), controlsOf(about).okButton());
    QList<QWidget *> order;
    // Four presses go round the two stops twice, which shows that the text field passes Tab on and
    // that the chain closes. They end on the OK button, from where Backtab must lead to the
    // comments.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget();
    }
    QCOMPARE(order,
             (QList<QWidget *>{controlsOf(about).commentsField(), controlsOf(about).okButton(),
                               controlsOf(about).commentsField(), controlsOf(about).okButton()}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), controlsOf(about).commentsField());
}

void TestAbout::noControlClipsItsText()
{
    AboutDialog *about = openAbout();
    for (QLabel *label :
         {controlsOf(about).titleLabel(), controlsOf(about).descriptionLabel(), controlsOf(about).versionLabel(),
          controlsOf(about).copyrightLabel(), controlsOf(about).trademarkLabel()}) {
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->objectName()));
        QVERIFY2(label->height() >= label->sizeHint().height(), qPrintable(label->objectName()));
        // geometry() is in the parent's coordinates, which for a direct child are the dialog's
        // own, so it can be held against rect().
        QVERIFY2(about->rect().contains(label->geometry()), qPrintable(label->objectName()));
        QVERIFY2(label->x() > controlsOf(about).pictureLabel()->geometry().right(), qPrintable(label->objectName()));
    }
    QLabel *release = controlsOf(about).releaseLabel();
    // The height this label needs depends on how its text breaks, so it is asked for at the width
    // the label really has.
    QVERIFY(release->height() >= release->heightForWidth(release->width()));
    for (QWidget *control : QList<QWidget *>{controlsOf(about).pictureLabel(), controlsOf(about).commentsField(),
                                             controlsOf(about).separatorLine(), release, controlsOf(about).okButton()})
        QVERIFY2(about->rect().contains(control->geometry()), qPrintable(control->objectName()));
    QVERIFY(controlsOf(about).okButton()->width() >= controlsOf(about).okButton()->sizeHint().width());
    QVERIFY(release->geometry().right() < controlsOf(about).okButton()->x());
    QVERIFY(controlsOf(about).separatorLine()->geometry().bottom() < release->y());
    QVERIFY(controlsOf(about).commentsField()->geometry().bottom() < controlsOf(about).separatorLine()->y());
}

void TestAbout::closing_data()
{
    QTest::addColumn<int>("key");
    // 0 is no key: closing() takes it as the sign to click the button instead.
    QTest::newRow("button") << 0;
    QTest::newRow("enter") << int(Qt::Key_Return);
    QTest::newRow("escape") << int(Qt::Key_Escape);
}

void TestAbout::closing()
{
    QFETCH(int, key);
    QPointer<AboutDialog> about = openAbout();
    about->show();
    QVERIFY(QTest::qWaitForWindowActive(about));
    if (key == 0)
        controlsOf(about).okButton()->click();
    else
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    // Straight after closing, the box may be gone already or hidden and waiting for its deferred
    // deletion. Both are accepted here; the next line lets the event loop run until the deletion
    // has happened.
    QVERIFY(!about.isNull() ? !about->isVisible() : true);
    QTRY_VERIFY(about.isNull());
}

void TestAbout::topmostWithTheMainWindow()
{
    MainWindow *w = m_fx->createWindow();
    QVERIFY(w);
    QPointer<AboutDialog> first = openAbout();
    QVERIFY(!staysOnTop(first));
    first->close();
    QTRY_VERIFY(first.isNull());

    m_fx->state().alwaysOnTop = true;
    // The window loses its flag while the setting stays on, so a box on top must have taken that
    // from the state and not from the window.
    setStaysOnTop(w, false);
    QPointer<AboutDialog> about = openAbout();
    QVERIFY(staysOnTop(about));
    controlsOf(about).okButton()->click();
    // Checked without waiting: the main window must be on top again by the time click() returns.
    QVERIFY(staysOnTop(w));
    QTRY_VERIFY(about.isNull());
}

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
