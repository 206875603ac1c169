/*
 * Installs the application's style once for the run, then compares icons it hands out with those
 * of the base style beneath it. Both sides are rendered through image() at the same size, scale
 * and pixel format, so that only the picture can differ. One test goes through a real menu bar,
 * the other asks the style directly.
 */
#include "ui/AppStyle.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>
#include <QToolButton>

// The application's style hands out the overflow button's picture on first
// use; what the button shows must be the platform style's own picture.
class TestAppStyle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { installAppStyle(); }
    void overflowButtonShowsTheStylesPicture();
    void otherPicturesAreTheStylesOwn();
};

namespace {

QImage image(const QIcon &icon)
{
    return icon.pixmap(QSize(16, 16), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

const QStyle *baseStyle()
{
    // The cast is unchecked and holds only after initTestCase() has installed the style.
    return static_cast<const AppStyle *>(QApplication::style())->baseStyle();
}

} // namespace

void TestAppStyle::overflowButtonShowsTheStylesPicture()
{
    QVERIFY(dynamic_cast<AppStyle *>(QApplication::style()));
    QMainWindow window;
    // Twelve menus cannot fit into a window 160 pixels wide, which makes the menu bar show its
    // overflow button.
    for (int i = 0; i < 12; ++i)
        window.menuBar()->addMenu(QStringLiteral("Menu number %1").arg(i));
    window.resize(160, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *overflow = window.menuBar()->findChild<QToolButton *>(QStringLiteral("qt_menubar_ext_button"));
    QVERIFY(overflow);
    QTRY_VERIFY(overflow->isVisible());
    const QImage shown = image(overflow->icon());
    // Two null images would compare equal, so the comparison below needs this first.
    QVERIFY(!shown.isNull());
    QCOMPARE(shown, image(baseStyle()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)));
    // Copies of the icon draw the same picture.
    const QIcon copy = overflow->icon();
    QCOMPARE(image(copy), shown);
}

void TestAppStyle::otherPicturesAreTheStylesOwn()
{
    for (const auto which :
         {QStyle::SP_MessageBoxQuestion, QStyle::SP_DialogOkButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        QCOMPARE(image(QApplication::style()->standardIcon(which)), image(baseStyle()->standardIcon(which)));
    }
}

QTEST_MAIN(TestAppStyle)
#include "tst_appstyle.moc"
