/*
 * Drives a NickList through joins, leaves and icon changes and compares what it then holds with
 * rows written as "key:icon". fill() turns such entries into addNick() calls and rows() reads the
 * list back, so the data tables state before and after in one format. A key is a name, an & and a
 * product code: addNick() tells rows apart by the whole key, while removeNick() and
 * updateNickIcon() find them by the part before the first &. Positions and picture numbers count
 * from 1. The picture list is loaded once and lent by pointer to the lists that the tests build.
 */
#include "ui/NickList.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Rows as "key:icon", in list order.
QStringList rows(const NickList &list)
{
    QStringList out;
    // Positions run from 1 up to and including count(), unlike the rows of a Qt model.
    for (int i = 1; i <= list.count(); ++i)
        out << list.itemKey(i) + u':' + QString::number(list.itemIcon(i));
    return out;
}

// Fills a list from "key:icon" entries; the text is the key's name part.
void fill(NickList &list, const QStringList &entries)
{
    for (const QString &entry : entries) {
        // The last colon splits off the icon, so a colon inside the key would stay part of the
        // key.
        const qsizetype colon = entry.lastIndexOf(u':');
        const QString key = entry.left(colon);
        // For "A&B&STAR:10" this adds the key "A&B&STAR" with the text "A" and icon 10.
        list.addNick(key, key.section(u'&', 0, 0), entry.mid(colon + 1).toInt());
    }
}

// True at the first pixel that is not fully transparent. A null image has no pixels and gives
// false, so a picture that failed to load is caught as well.
bool hasInk(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}

} // namespace

class TestNickList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pictures();
    void unreadablePicture_data();
    void unreadablePicture();
    void addNick();
    void addNickListedKeyUpdatesRow();
    void removeNick_data();
    void removeNick();
    void updateNickIcon_data();
    void updateNickIcon();
    void rowsLeavingOtherwiseAreForgotten();
    void rowShowsItsPicture();
    void largeChannel();
    void oneNameWithManyProducts();

private:
    // Lists keep using this through the pointer given to setImageList(). As a member of the test
    // object it outlives the lists, which are locals of the test functions.
    ImageList images;
};

void TestNickList::initTestCase()
{
    loadNickPictures(images);
}

void TestNickList::pictures()
{
    // No test here sets a size on this list, so 28 by 14 has to be in place once
    // loadNickPictures() has run.
    QCOMPARE(images.imageSize(), QSize(28, 14));
    QCOMPARE(images.count(), 18);
    QCOMPARE(images.key(1), u"Blizzard Employee"_s);
    QCOMPARE(images.key(13), u"StarCraft: Brood War"_s);
    QCOMPARE(images.key(18), u"Unknown"_s);
    QCOMPARE(images.indexOf(u"Diablo II"_s), 15);
    // Lookup respects case. As indexes start at 1, 0 is free to mean "not found".
    QCOMPARE(images.indexOf(u"diablo ii"_s), 0);
    // 0 and 19 lie just outside the 18 entries; both give a null picture.
    QVERIFY(images.picture(0).isNull());
    QVERIFY(images.picture(19).isNull());

    // Holds the pictures already checked, with picture j + 1 at index j. Each new one is compared
    // with all before it, so a picture listed under two keys fails with both keys in the message.
    QList<QImage> seen;
    for (int i = 1; i <= 18; ++i) {
        // The device pixel ratio is passed explicitly, so the image is 28 by 14 pixels whatever
        // screen the test runs on.
        const QImage image = images.picture(i).pixmap(QSize(28, 14), 1.0).toImage();
        QCOMPARE(image.size(), QSize(28, 14));
        QVERIFY2(hasInk(image), qPrintable(images.key(i)));
        // Drawn for high-density screens too, not scaled up from 1x.
        const QImage sharp = images.picture(i).pixmap(QSize(28, 14), 2.0).toImage();
        // The requested size is in logical pixels: at ratio 2.0, 28 by 14 becomes 56 by 28 real
        // ones.
        QCOMPARE(sharp.size(), QSize(56, 28));
        QVERIFY(sharp != image.scaled(56, 28));
        for (int j = 0; j < seen.size(); ++j)
            QVERIFY2(seen.at(j) != image, qPrintable(images.key(j + 1) + u" = "_s + images.key(i)));
        seen << image;
    }
}

void TestNickList::unreadablePicture_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("missing") << u":/no-such-picture.png"_s;
    QTest::newRow("not PNG") << u":/tervon.svg"_s;
}

void TestNickList::unreadablePicture()
{
    QFETCH(QString, file);
    // Declared before the NickList below and so destroyed after it, which keeps the pointer passed
    // to setImageList() valid for the list's whole life.
    ImageList broken;
    broken.setImageSize(QSize(28, 14));
    broken.addPicture(u"Broken"_s, file);
    broken.addPicture(u"Good"_s, u":/nick-101.png"_s);

    // Drawn on first use: it stays a null picture, asked once or again,
    // while its key keeps its place and the next entry still draws.
    QVERIFY(broken.picture(1).isNull());
    QVERIFY(broken.picture(1).isNull());
    QCOMPARE(broken.count(), 2);
    QCOMPARE(broken.key(1), u"Broken"_s);
    QCOMPARE(broken.indexOf(u"Broken"_s), 1);
    QVERIFY(!broken.picture(2).isNull());

    // A row marked with it is listed without a picture.
    NickList list;
    list.setImageList(&broken);
    list.addNick(u"Zed&STAR"_s, u"Zed"_s, 1);
    // The icon number is still reported as 1; the failed load shows in itemPicture() alone.
    QCOMPARE(rows(list), QStringList{u"Zed&STAR:1"_s});
    QVERIFY(list.itemPicture(1).isNull());
}

void TestNickList::addNick()
{
    NickList list;
    list.setImageList(&images);
    list.addNick(u"Zed&STAR"_s, u"Zed"_s, 10);
    list.addNick(u"amy&CHAT"_s, u"amy"_s, 7);
    // The same name with another product is a row of its own. The icon is taken as given: 2 stays
    // 2, although the product SEXP has picture 13.
    list.addNick(u"Zed&SEXP"_s, u"Zed"_s, 2);
    list.addNick(u"Odd&W2BN"_s, u"Odd"_s, 19);

    QCOMPARE(list.count(), 4);
    // Rows keep the order in which they were added, without sorting. The parentheses around the
    // braced list stop its commas from splitting the macro's arguments.
    QCOMPARE(rows(list), (QStringList{u"Zed&STAR:10"_s, u"amy&CHAT:7"_s, u"Zed&SEXP:2"_s, u"Odd&W2BN:19"_s}));
    QCOMPARE(list.itemText(1), u"Zed"_s);
    QCOMPARE(list.itemText(2), u"amy"_s);
    // 0 and 5 are the positions just outside the four rows; both give an empty text instead of
    // failing.
    QCOMPARE(list.itemText(0), QString());
    QCOMPARE(list.itemText(5), QString());

    const QImage shown = list.itemPicture(2).pixmap(QSize(28, 14), 1.0).toImage();
    QCOMPARE(shown, images.picture(7).pixmap(QSize(28, 14), 1.0).toImage());
    // Outside 1..18: no picture, the index still reported.
    QVERIFY(list.itemPicture(4).isNull());
}

void TestNickList::addNickListedKeyUpdatesRow()
{
    NickList list;
    list.setImageList(&images);
    fill(list, {u"Zed&STAR:10"_s, u"Bob&CHAT:7"_s});
    list.addNick(u"Zed&STAR"_s, u"Zed (again)"_s, 2);

    // The second addNick() with a listed key replaces icon and text in place: the row stays first
    // and the count stays 2.
    QCOMPARE(rows(list), (QStringList{u"Zed&STAR:2"_s, u"Bob&CHAT:7"_s}));
    // The new text does not change how the row is found. The removal below still uses "Zed", the
    // name in the key.
    QCOMPARE(list.itemText(1), u"Zed (again)"_s);

    // Only one row was ever listed: one removal empties the name.
    list.removeNick(u"Zed"_s);
    list.removeNick(u"Zed"_s);
    QCOMPARE(rows(list), QStringList{u"Bob&CHAT:7"_s});
}

void TestNickList::removeNick_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("after");

    const QStringList twice{u"Zed&STAR:10"_s, u"Bob&CHAT:7"_s, u"Zed&SEXP:13"_s};
    // One call takes one row, the first match in list order, so Zed&SEXP stays.
    QTest::newRow("listed twice: first goes") << twice << u"Zed"_s << QStringList{u"Bob&CHAT:7"_s, u"Zed&SEXP:13"_s};
    QTest::newRow("case matters") << QStringList{u"Zed&STAR:10"_s, u"zed&STAR:10"_s} << u"Zed"_s
                                  << QStringList{u"zed&STAR:10"_s};
    QTest::newRow("other case not found") << QStringList{u"Zed&STAR:10"_s} << u"ZED"_s << QStringList{u"Zed&STAR:10"_s};
    // The name of "A&B&STAR" is "A", the part before the first &. Asking for "A&B" therefore
    // matches nothing, and the next row finds it by "A".
    QTest::newRow("full name with & not found")
        << QStringList{u"A&B&STAR:10"_s} << u"A&B"_s << QStringList{u"A&B&STAR:10"_s};
    QTest::newRow("name with & found by first part") << QStringList{u"A&B&STAR:10"_s} << u"A"_s << QStringList{};
    QTest::newRow("one item, match") << QStringList{u"Zed&STAR:10"_s} << u"Zed"_s << QStringList{};
    QTest::newRow("one item, no match") << QStringList{u"Zed&STAR:10"_s} << u"Amy"_s << QStringList{u"Zed&STAR:10"_s};
    QTest::newRow("empty list") << QStringList{} << u"Zed"_s << QStringList{};
    // An empty name is no wildcard: it matches the key "&CHAT", whose name part is empty, and
    // leaves Zed alone.
    QTest::newRow("empty name") << QStringList{u"&CHAT:7"_s, u"Zed&STAR:10"_s} << QString()
                                << QStringList{u"Zed&STAR:10"_s};
}

void TestNickList::removeNick()
{
    QFETCH(QStringList, before);
    QFETCH(QString, name);
    QFETCH(QStringList, after);

    NickList list;
    list.setImageList(&images);
    fill(list, before);
    list.removeNick(name);
    QCOMPARE(rows(list), after);
    QCOMPARE(list.count(), after.size());
}

void TestNickList::updateNickIcon_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QStringList>("after");

    // Icon 0 is a request, not a picture: it restores the one that belongs to the product code,
    // here 13 for SEXP.
    QTest::newRow("0 gives the product picture")
        << QStringList{u"Zed&SEXP:2"_s} << u"Zed"_s << 0 << QStringList{u"Zed&SEXP:13"_s};
    // Product codes respect case too, so "chat" is not CHAT (7) and falls back to 18, the unknown
    // picture.
    QTest::newRow("lower-case code is unknown")
        << QStringList{u"Zed&chat:2"_s} << u"Zed"_s << 0 << QStringList{u"Zed&chat:18"_s};
    // Unlike removeNick(), which stops at the first match, an update reaches every row of the
    // name, even with another name's row in between.
    QTest::newRow("2 on every match") << QStringList{u"Zed&STAR:10"_s, u"Bob&CHAT:7"_s, u"Zed&WAR3:17"_s} << u"Zed"_s
                                      << 2 << QStringList{u"Zed&STAR:2"_s, u"Bob&CHAT:7"_s, u"Zed&WAR3:2"_s};
    // The picture is worked out once, from the first match: SEXP gives 13, and Zed&WAR3 gets 13 as
    // well, not the 17 of its own code.
    QTest::newRow("0: first match decides for all")
        << QStringList{u"Zed&SEXP:2"_s, u"Bob&CHAT:2"_s, u"Zed&WAR3:2"_s} << u"Zed"_s << 0
        << QStringList{u"Zed&SEXP:13"_s, u"Bob&CHAT:2"_s, u"Zed&WAR3:13"_s};
    QTest::newRow("case matters") << QStringList{u"Zed&STAR:10"_s, u"zed&STAR:10"_s} << u"zed"_s << 5
                                  << QStringList{u"Zed&STAR:10"_s, u"zed&STAR:5"_s};
    QTest::newRow("full name with & not found")
        << QStringList{u"A&B&STAR:10"_s} << u"A&B"_s << 2 << QStringList{u"A&B&STAR:10"_s};
    // The product is read from behind the first &, where "B&STAR" begins. That is no known code,
    // so the result is 18 and not the 10 of STAR.
    QTest::newRow("name with &: product after first &")
        << QStringList{u"A&B&STAR:10"_s} << u"A"_s << 0 << QStringList{u"A&B&STAR:18"_s};
    QTest::newRow("one item, no match") << QStringList{u"Zed&STAR:10"_s} << u"Amy"_s << 2
                                        << QStringList{u"Zed&STAR:10"_s};
    QTest::newRow("empty list") << QStringList{} << u"Zed"_s << 0 << QStringList{};
}

void TestNickList::updateNickIcon()
{
    QFETCH(QStringList, before);
    QFETCH(QString, name);
    QFETCH(int, icon);
    QFETCH(QStringList, after);

    NickList list;
    list.setImageList(&images);
    fill(list, before);
    list.updateNickIcon(name, icon);
    QCOMPARE(rows(list), after);
    // Comparing the pictures as well as the numbers shows that a changed icon also reaches what
    // the row displays.
    for (int i = 1; i <= list.count(); ++i) {
        const QImage shown = list.itemPicture(i).pixmap(QSize(28, 14), 1.0).toImage();
        QCOMPARE(shown, images.picture(list.itemIcon(i)).pixmap(QSize(28, 14), 1.0).toImage());
    }
}

void TestNickList::rowsLeavingOtherwiseAreForgotten()
{
    NickList list;
    list.setImageList(&images);
    fill(list, {u"Zed&STAR:10"_s, u"Bob&CHAT:7"_s});

    list.clear();
    QCOMPARE(list.count(), 0);
    // Both names went with clear(). These calls must find nothing; a lookup that still knew the
    // old rows would act on positions that no longer exist.
    list.removeNick(u"Zed"_s);
    list.updateNickIcon(u"Bob"_s, 2);
    fill(list, {u"Zed&STAR:10"_s});
    QCOMPARE(rows(list), QStringList{u"Zed&STAR:10"_s});

    // A removed row leaves no trace in the lookups: its key can be listed
    // again, behind the rows that stayed.
    list.clear();
    fill(list, {u"Zed&STAR:10"_s, u"Bob&CHAT:7"_s, u"Zed&SEXP:13"_s});
    list.removeNick(u"Zed"_s);
    // Zed&STAR has just gone, so this changes Zed&SEXP alone, from 13 to 2.
    list.updateNickIcon(u"Zed"_s, 2);
    list.addNick(u"Zed&STAR"_s, u"Zed"_s, 3);
    QCOMPARE(rows(list), (QStringList{u"Bob&CHAT:7"_s, u"Zed&SEXP:2"_s, u"Zed&STAR:3"_s}));
    // Zed&STAR was listed again behind Zed&SEXP, so the first match is now Zed&SEXP, and that is
    // the row to go.
    list.removeNick(u"Zed"_s);
    QCOMPARE(rows(list), (QStringList{u"Bob&CHAT:7"_s, u"Zed&STAR:3"_s}));
}

void TestNickList::rowShowsItsPicture()
{
    NickList list;
    list.setImageList(&images);
    list.resize(200, 100);
    list.setColumnWidth(0, 180);
    list.addNick(u"Zed&D2XP"_s, u"Zed"_s, 16);
    list.show();
    // The list has to be on screen before its viewport is grabbed.
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    QCOMPARE(list.iconSize(), QSize(28, 14));
    QCOMPARE(list.accessibleName(), u"Members"_s);
    const QRect row = list.itemRect(1);
    const QImage grab = list.viewport()->grab(row).toImage();
    // The picture's edge colour appears somewhere in the row.
    bool found = false;
    const QImage picture = images.picture(16).pixmap(QSize(28, 14), 1.0).toImage();
    // The reference colour is taken from the top row of the picture, at column 14 of 28.
    const QRgb edge = picture.pixel(14, 0);
    // Looks for an exact match in the leftmost 60 pixels of the row and stops at the first hit, so
    // the test does not depend on the picture's exact offset.
    for (int y = 0; y < grab.height() && !found; ++y)
        for (int x = 0; x < qMin(grab.width(), 60) && !found; ++x)
            found = grab.pixel(x, y) == edge;
    QVERIFY(found);
}

void TestNickList::largeChannel()
{
    NickList list;
    list.setImageList(&images);
    const int members = 5000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < members; ++i)
        list.addNick(u"member%1&STAR"_s.arg(i), u"member%1"_s.arg(i), 10);
    QCOMPARE(list.count(), members);
    // member4999 joined last and is at position 5000, so this finds a name at the far end of the
    // list.
    list.updateNickIcon(u"member4999"_s, 2);
    QCOMPARE(list.itemIcon(members), 2);
    // Newest first: the worst order for any search from the top.
    for (int i = members - 1; i >= 0; --i)
        list.removeNick(u"member%1"_s.arg(i));
    // Read before the remaining checks; it covers the joins, the one update and the removals.
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(list.count(), 0);
    qInfo("5000 members in and out: %lld ms", elapsed);
    // ~0.1 s here; a scan comparing every row's name per removal takes ~2.5 s.
    QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
}

void TestNickList::oneNameWithManyProducts()
{
    // The attack: one name joining with thousands of product codes; every
    // join walked the name's rows. (Its cost is a benchmark figure.)
    NickList list;
    list.setImageList(&images);
    constexpr int Rows = 20000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < Rows; ++i)
        list.addNick(u"Zed&P%1"_s.arg(i), u"Zed"_s, 18);
    // This time is logged without a limit; the test's checks are about rows and their order.
    qInfo("%d rows of one name: %lld ms", Rows, timer.elapsed());
    QCOMPARE(list.count(), Rows);
    // A listed key, far down the name's rows, is the same row again.
    list.addNick(u"Zed&P12345"_s, u"Zed"_s, 3);
    QCOMPARE(list.count(), Rows);
    // P0 is at position 1, so P12345 is at 12346.
    QCOMPARE(list.itemIcon(12346), 3);
    // Leaving takes the first of them; the next join goes after the last.
    list.removeNick(u"Zed"_s);
    list.removeNick(u"Zed"_s);
    list.addNick(u"Zed&P0"_s, u"Zed"_s, 7);
    // Two removals took P0 and P1, and P0 came back as a new row at the end: 20000 - 2 + 1 =
    // 19999. P2 is now first.
    QCOMPARE(list.count(), Rows - 1);
    QCOMPARE(list.itemKey(1), u"Zed&P2"_s);
    QCOMPARE(list.itemKey(Rows - 1), u"Zed&P0"_s);
    list.updateNickIcon(u"Zed"_s, 2);
    QCOMPARE(list.itemIcon(1), 2);
    QCOMPARE(list.itemIcon(Rows - 1), 2);
    // One row goes per call, so it takes as many calls as there are rows to empty the name.
    for (int i = 0; i < Rows - 1; ++i)
        list.removeNick(u"Zed"_s);
    QCOMPARE(list.count(), 0);
    // Nothing of the name is left behind.
    list.addNick(u"Zed&P1"_s, u"Zed"_s, 10);
    QCOMPARE(list.count(), 1);
    QCOMPARE(list.itemIcon(1), 10);
}

// Widgets and pixmaps need a full GUI application, hence not the GUI-less main.
QTEST_MAIN(TestNickList)
#include "tst_nicklist.moc"
