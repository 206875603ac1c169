#include "toolkit/WindowStacking.h"

#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QWindow>

class TestWin32Api : public QObject
{
    Q_OBJECT

private slots:
    void topmostSwitchLeavesWindowInPlace();
    void topmostBeforeFirstShow();
    void twipsToPixels_data();
    void twipsToPixels();
};

// The flag changes and nothing else: still shown, same place and size, same
// native window, the other flags untouched.
void TestWin32Api::topmostSwitchLeavesWindowInPlace()
{
    QDialog window;
    window.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *child = new QLabel(QStringLiteral("x"), &window);
    window.setGeometry(120, 130, 321, 234);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect geometry = window.geometry();
    const QWindow *handle = window.windowHandle();
    const WId id = window.winId();
    const Qt::WindowFlags before = window.windowFlags();
    QVERIFY(!IsWindowTopmost(&window));

    for (bool onTop : {true, false, true}) {
        // A child stands for its window, as the toolkit's callers may pass one.
        QWidget *target = onTop ? static_cast<QWidget *>(&window) : child;
        SetWindowPos(target, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        QCOMPARE(IsWindowTopmost(&window), onTop);
        QCOMPARE(IsWindowTopmost(child), onTop);
        QCOMPARE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), onTop);
        QCOMPARE(window.windowFlags() & ~Qt::WindowStaysOnTopHint, before);
        QVERIFY(window.isVisible());
        QCOMPARE(window.geometry(), geometry);
        QCOMPARE(window.windowHandle(), handle);
        QCOMPARE(window.winId(), id);
    }
    // Repeating a state changes nothing.
    SetWindowPos(&window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    QVERIFY(IsWindowTopmost(&window));
    QVERIFY(window.isVisible());
    QCOMPARE(window.geometry(), geometry);
}

void TestWin32Api::topmostBeforeFirstShow()
{
    QWidget window;
    window.resize(200, 100);
    SetWindowPos(&window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    QVERIFY(IsWindowTopmost(&window));
    QVERIFY(!window.isVisible()); // not shown by it either
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(window.size(), QSize(200, 100));

    SetWindowPos(nullptr, HWND_TOPMOST, 0, 0, 0, 0, 0); // harmless
    QVERIFY(!IsWindowTopmost(nullptr));
}

void TestWin32Api::twipsToPixels_data()
{
    QTest::addColumn<int>("twips");
    QTest::addColumn<int>("pixels");
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("one pixel") << 15 << 1;
    QTest::newRow("just under half") << 7 << 0;
    QTest::newRow("just over half") << 8 << 1;
    QTest::newRow("1.47 px") << 22 << 1;
    QTest::newRow("1.53 px") << 23 << 2;
    QTest::newRow("one inch") << 1440 << 96;
    QTest::newRow("a form width") << 9600 << 640;
    QTest::newRow("negative") << -23 << -2;
}

void TestWin32Api::twipsToPixels()
{
    QFETCH(int, twips);
    QFETCH(int, pixels);
    QCOMPARE(TwipsPerPixelX(), 15);
    QCOMPARE(TwipsPerPixelY(), 15);
    QCOMPARE(TwipsToPixelsX(twips), pixels);
    QCOMPARE(TwipsToPixelsY(twips), pixels);
}

QTEST_MAIN(TestWin32Api)
#include "tst_windowstacking.moc"
