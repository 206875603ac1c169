#include "support/ui/WindowFixture.h"
#include "toolkit/basWin32API.h"
#include "ui/Forms.h"
#include "ui/frmAbout.h"
#include "ui/frmMain.h"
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
    frmAbout *openAbout();

    // The box on its own; the main window only where a test makes it.
    std::unique_ptr<WindowFixture> m_fx;
};

void TestAbout::init()
{
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Later);
}

void TestAbout::cleanup()
{
    m_fx.reset();
}

frmAbout *TestAbout::openAbout()
{
    frmAboutForm = new frmAbout(m_fx->state(), m_fx->window());
    return frmAboutForm;
}

void TestAbout::textsFromTheMetadata()
{
    frmAbout *about = openAbout();
    QCOMPARE(about->windowTitle(), u"About Tervon"_s);
    QCOMPARE(about->lblTitle->text(), u"Tervon"_s);
    QCOMPARE(about->lblTitle->text(), QString::fromUtf8(Version::Title));
    QCOMPARE(about->lblDescription->text(), QString::fromUtf8(Version::Description));
    QCOMPARE(about->lblCopyright->text(), QString::fromUtf8(Version::Copyright));
    QCOMPARE(about->lblTrademark->text(), QString::fromUtf8(Version::Trademark));
    QCOMPARE(about->txtComments->toPlainText(), QString::fromUtf8(Version::Comments));
    QVERIFY(!about->lblDescription->text().isEmpty());
    QVERIFY(!about->txtComments->toPlainText().isEmpty());

    // Plain decimal numbers, as the build's project version gives them.
    QCOMPARE(about->lblVersion->text(),
             u"Version %1.%2.%3"_s.arg(Version::Major).arg(Version::Minor).arg(Version::Revision));
    QVERIFY(QRegularExpression(u"^Version (0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$"_s)
                .match(about->lblVersion->text())
                .hasMatch());

    QVERIFY(about->lblRelease->text().contains(u"MIT License"_s));
    QVERIFY(about->cmdOk->isDefault());
    QVERIFY(about->testAttribute(Qt::WA_DeleteOnClose));
}

void TestAbout::emptyTrademarkKeepsItsLine()
{
    frmAbout *about = openAbout();
    if (Version::Trademark[0] != '\0')
        QSKIP("this build has a trademark text");
    QVERIFY(about->lblTrademark->text().isEmpty());
    // Its line is still there: the comments start below it as below any label.
    const int lineHeight = about->lblCopyright->height();
    QCOMPARE(about->lblTrademark->height(), lineHeight);
    QVERIFY(about->lblTrademark->y() > about->lblCopyright->geometry().bottom());
    QVERIFY(about->txtComments->y() >= about->lblTrademark->geometry().bottom() + TwipsToPixelsY(360 - 195));
}

void TestAbout::pictureUnscaledInItsBorder()
{
    frmAbout *about = openAbout();
    const QImage art(u":/about.png"_s);
    QCOMPARE(art.size(), QSize(85, 181));
    QCOMPARE(about->picAbout->frameShadow(), QFrame::Sunken);
    QCOMPARE(about->picAbout->frameWidth(), 2);
    QCOMPARE(about->picAbout->size(), QSize(89, 185));
    QCOMPARE(about->picAbout->contentsRect(), QRect(2, 2, 85, 181));
    QCOMPARE(about->picAbout->focusPolicy(), Qt::NoFocus);

    about->show();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    const QImage shown = about->picAbout->grab(QRect(2, 2, 85, 181)).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), QSize(85, 181));
    QCOMPARE(shown, art.convertToFormat(QImage::Format_RGB32));
}

void TestAbout::commentsScrollAndCannotBeEdited()
{
    frmAbout *about = openAbout();
    QPlainTextEdit *comments = about->txtComments;
    QVERIFY(comments->isReadOnly());
    QCOMPARE(comments->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(comments->palette().color(QPalette::Base), about->cmdOk->palette().color(QPalette::Button));

    about->show();
    QVERIFY(QTest::qWaitForWindowExposed(about));
    const QString text = comments->toPlainText();
    comments->setFocus();
    QTest::keyClicks(comments, u"typed"_s);
    QTest::keyClick(comments, Qt::Key_Backspace);
    QTest::keyClick(comments, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(comments->toPlainText(), text);

    // A text longer than the field scrolls.
    comments->setPlainText(text.repeated(5));
    QVERIFY(comments->verticalScrollBar()->maximum() > 0);
    QTest::keyClick(comments, Qt::Key_PageDown);
    QVERIFY(comments->verticalScrollBar()->value() > 0);
}

void TestAbout::tabOrder()
{
    frmAbout *about = openAbout();
    about->show();
    QVERIFY(QTest::qWaitForWindowActive(about));
    QCOMPARE(QApplication::focusWidget(), about->cmdOk);
    QList<QWidget *> order;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget();
    }
    QCOMPARE(order, (QList<QWidget *>{about->txtComments, about->cmdOk, about->txtComments, about->cmdOk}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), about->txtComments);
}

void TestAbout::noControlClipsItsText()
{
    frmAbout *about = openAbout();
    for (QLabel *label :
         {about->lblTitle, about->lblDescription, about->lblVersion, about->lblCopyright, about->lblTrademark}) {
        QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->objectName()));
        QVERIFY2(label->height() >= label->sizeHint().height(), qPrintable(label->objectName()));
        QVERIFY2(about->rect().contains(label->geometry()), qPrintable(label->objectName()));
        QVERIFY2(label->x() > about->picAbout->geometry().right(), qPrintable(label->objectName()));
    }
    QLabel *release = about->lblRelease;
    QVERIFY(release->height() >= release->heightForWidth(release->width()));
    for (QWidget *control :
         QList<QWidget *>{about->picAbout, about->txtComments, about->linSeperator, release, about->cmdOk})
        QVERIFY2(about->rect().contains(control->geometry()), qPrintable(control->objectName()));
    QVERIFY(about->cmdOk->width() >= about->cmdOk->sizeHint().width());
    QVERIFY(release->geometry().right() < about->cmdOk->x());
    QVERIFY(about->linSeperator->geometry().bottom() < release->y());
    QVERIFY(about->txtComments->geometry().bottom() < about->linSeperator->y());
}

void TestAbout::closing_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("button") << 0;
    QTest::newRow("enter") << int(Qt::Key_Return);
    QTest::newRow("escape") << int(Qt::Key_Escape);
}

void TestAbout::closing()
{
    QFETCH(int, key);
    QPointer<frmAbout> about = openAbout();
    about->show();
    QVERIFY(QTest::qWaitForWindowActive(about));
    if (key == 0)
        about->cmdOk->click();
    else
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QVERIFY(!about.isNull() ? !about->isVisible() : true);
    QTRY_VERIFY(about.isNull());
}

void TestAbout::topmostWithTheMainWindow()
{
    frmMain *w = m_fx->createWindow();
    QVERIFY(w);
    QPointer<frmAbout> first = openAbout();
    QVERIFY(!IsWindowTopmost(first));
    first->close();
    QTRY_VERIFY(first.isNull());

    m_fx->state().alwaysOnTop = true;
    SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    QPointer<frmAbout> about = openAbout();
    QVERIFY(IsWindowTopmost(about));
    about->cmdOk->click();
    QVERIFY(IsWindowTopmost(w));
    QTRY_VERIFY(about.isNull());
}

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
