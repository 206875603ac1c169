#include "toolkit/Twips.h"
#include "toolkit/WindowStacking.h"

#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QWindow>

class TestWindowStacking : public QObject
{
    Q_OBJECT

private slots:
    void topmostSwitchLeavesWindowInPlace();
    void topmostBeforeFirstShow();
    void dialogReturnsTheTopToItsOwner_data();
    void dialogReturnsTheTopToItsOwner();
    void twipsToPixels_data();
    void twipsToPixels();
};

// The flag changes and nothing else: still shown, same place and size, same
// native window, the other flags untouched.
void TestWindowStacking::topmostSwitchLeavesWindowInPlace()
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
    QVERIFY(!staysOnTop(&window));

    for (bool onTop : {true, false, true}) {
        // A child stands for its window, as the toolkit's callers may pass one.
        QWidget *target = onTop ? static_cast<QWidget *>(&window) : child;
        setStaysOnTop(target, onTop);
        QCOMPARE(staysOnTop(&window), onTop);
        QCOMPARE(staysOnTop(child), onTop);
        QCOMPARE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), onTop);
        QCOMPARE(window.windowFlags() & ~Qt::WindowStaysOnTopHint, before);
        QVERIFY(window.isVisible());
        QCOMPARE(window.geometry(), geometry);
        QCOMPARE(window.windowHandle(), handle);
        QCOMPARE(window.winId(), id);
    }
    // Repeating a state changes nothing.
    setStaysOnTop(&window, true);
    QVERIFY(staysOnTop(&window));
    QVERIFY(window.isVisible());
    QCOMPARE(window.geometry(), geometry);
}

void TestWindowStacking::topmostBeforeFirstShow()
{
    QWidget window;
    window.resize(200, 100);
    setStaysOnTop(&window, true);
    QVERIFY(staysOnTop(&window));
    QVERIFY(!window.isVisible()); // not shown by it either
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(window.size(), QSize(200, 100));

    setStaysOnTop(nullptr, true); // harmless
    QVERIFY(!staysOnTop(nullptr));
}

void TestWindowStacking::dialogReturnsTheTopToItsOwner_data()
{
    QTest::addColumn<bool>("ownerOnTop");
    QTest::addColumn<bool>("ownerShown");
    QTest::addColumn<bool>("onTopAfter");
    QTest::newRow("owner on top, shown") << true << true << true;
    QTest::newRow("owner on top, closing") << true << false << false;
    QTest::newRow("owner not on top") << false << true << false;
}

void TestWindowStacking::dialogReturnsTheTopToItsOwner()
{
    QFETCH(bool, ownerOnTop);
    QFETCH(bool, ownerShown);
    QFETCH(bool, onTopAfter);
    QWidget owner;
    owner.resize(200, 100);
    auto *dialog = new QDialog(&owner);
    if (ownerShown) {
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
    }
    QVERIFY(!staysOnTop(&owner));
    returnTopToOwner(dialog, ownerOnTop);
    QCOMPARE(staysOnTop(&owner), onTopAfter);
    QVERIFY(!staysOnTop(dialog));

    // A dialog of no window has no owner to give the top to.
    QDialog alone;
    returnTopToOwner(&alone, true);
    QVERIFY(!staysOnTop(&alone));
    returnTopToOwner(nullptr, true);
}

void TestWindowStacking::twipsToPixels_data()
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
    QTest::newRow("a window width") << 9600 << 640;
    QTest::newRow("negative") << -23 << -2;
}

void TestWindowStacking::twipsToPixels()
{
    QFETCH(int, twips);
    QFETCH(int, pixels);
    QCOMPARE(twipsPerPixelX(), 15);
    QCOMPARE(twipsPerPixelY(), 15);
    QCOMPARE(twipsToPixelsX(twips), pixels);
    QCOMPARE(twipsToPixelsY(twips), pixels);
}

QTEST_MAIN(TestWindowStacking)
#include "tst_windowstacking.moc"
