#include "ui/ImageList.h"
#include "ui/NickList.h"
#include "ui/NickModel.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

// Inside a received block the member list defers its changes to the view;
// whatever happens in the block, callers and the view must see exactly what
// immediate calls would have given.
class TestNickListBatch : public QObject
{
    Q_OBJECT

private slots:
    void batchGivesTheSameRowsAsImmediateCalls_data();
    void batchGivesTheSameRowsAsImmediateCalls();
    void inputTakesHeldChangesFirst();
    void modelKeepsTheModelRules();
    void thousandsComeAndGoInOneBlock();
};

using namespace Qt::StringLiterals;

namespace {

QStringList rows(const NickList &list)
{
    QStringList out;
    for (int i = 1; i <= list.count(); ++i)
        out << list.itemKey(i) + u':' + QString::number(list.itemIcon(i)) + u':' + list.itemText(i);
    return out;
}

QStringList viewRows(const NickList &list)
{
    QStringList out;
    const QAbstractItemModel *model = list.model();
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, 0).data().toString();
    return out;
}

// Held changes go to the view with its next paint.
bool viewCatchesUp(const NickList &batched, const NickList &plain)
{
    return QTest::qWaitFor([&] { return viewRows(batched) == viewRows(plain); }, 2000);
}

} // namespace

void TestNickListBatch::batchGivesTheSameRowsAsImmediateCalls_data()
{
    QTest::addColumn<bool>("held");
    QTest::addColumn<int>("seeds");
    QTest::newRow("taken at the end of each block") << false << 150;
    QTest::newRow("held until the next paint") << true << 40;
}

void TestNickListBatch::batchGivesTheSameRowsAsImmediateCalls()
{
    QFETCH(bool, held);
    QFETCH(int, seeds);
    // Names that differ only in case, contain "&", or are prefixes of others;
    // product codes in and outside the table.
    const QStringList names = {u"a"_s, u"b"_s, u"Zed"_s, u"zed"_s, u"x&y"_s, u"x"_s};
    const QStringList products = {u"STAR"_s, u"SEXP"_s, u"CHAT"_s, u"chat"_s};

    for (int seed = 0; seed < seeds; ++seed) {
        NickList batched;
        NickList plain;
        batched.setHoldUntilPaint(held);
        batched.show();
        plain.show();
        QRandomGenerator rng(seed);
        for (int block = 0; block < 6; ++block) {
            batched.beginBatch();
            const int operations = rng.bounded(40);
            for (int i = 0; i < operations; ++i) {
                const QString name = names.at(rng.bounded(names.size()));
                const QString key = name + u'&' + products.at(rng.bounded(products.size()));
                const int icon = rng.bounded(19);
                switch (rng.bounded(seed % 2 ? 5 : 4)) {
                case 0:
                case 1:
                    batched.addNick(key, name + QString::number(i), icon);
                    plain.addNick(key, name + QString::number(i), icon);
                    break;
                case 2:
                    batched.removeNick(name);
                    plain.removeNick(name);
                    break;
                case 3:
                    batched.updateNickIcon(name, icon % 3 ? icon : 0);
                    plain.updateNickIcon(name, icon % 3 ? icon : 0);
                    break;
                default:
                    if (rng.bounded(8) == 0) {
                        batched.clear();
                        plain.clear();
                    }
                    break;
                }
                QVERIFY2(rows(batched) == rows(plain), qPrintable(u"seed %1, inside block %2"_s.arg(seed).arg(block)));
            }
            batched.endBatch();
            QVERIFY2(rows(batched) == rows(plain), qPrintable(u"seed %1, after block %2"_s.arg(seed).arg(block)));
            QVERIFY2(held ? viewCatchesUp(batched, plain) : viewRows(batched) == viewRows(plain),
                     qPrintable(u"seed %1, view after block %2"_s.arg(seed).arg(block)));
        }
    }
}

void TestNickListBatch::inputTakesHeldChangesFirst()
{
    NickList list;
    list.setHoldUntilPaint(true);
    list.resize(200, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.addNick(u"a&CHAT"_s, u"a"_s, 7);
    list.addNick(u"b&CHAT"_s, u"b"_s, 7);
    QTRY_COMPARE(viewRows(list), (QStringList{u"a"_s, u"b"_s}));

    list.beginBatch();
    list.removeNick(u"a"_s);
    list.endBatch();
    QCOMPARE(list.count(), 1);
    QCOMPARE(viewRows(list), (QStringList{u"a"_s, u"b"_s})); // held, not yet painted

    // A click on the first row lands on the row that is first now.
    const QRect first = list.visualRect(list.model()->index(0, 0));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, first.center());
    QCOMPARE(viewRows(list), QStringList{u"b"_s});
    QCOMPARE(list.currentPosition(), 1);
    QCOMPARE(list.itemText(list.selectedPosition()), u"b"_s);
}

// Every change the member list makes, deferred or not, as Qt's model checker
// sees it: a broken insertion or removal range fails the test at once.
void TestNickListBatch::modelKeepsTheModelRules()
{
    ImageList images;
    images.setImageSize(QSize(28, 14));
    loadNickPictures(images);
    NickModel model;
    model.setImages(&images);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    QRandomGenerator random(7);
    const QStringList names{u"Zed"_s, u"Ann"_s, u"Bob"_s, u"a&b"_s, u"zed"_s};
    const QStringList products{u"STAR"_s, u"CHAT"_s, u"W2BN"_s};
    for (int step = 0; step < 3000; ++step) {
        const QString name = names.at(random.bounded(int(names.size())));
        switch (random.bounded(12)) {
        case 0:
            model.setDeferring(random.bounded(2));
            break;
        case 1:
            model.flush();
            break;
        case 2:
            model.updateIcon(name, random.bounded(3) * 2);
            break;
        case 3:
            if (random.bounded(40) == 0)
                model.clear();
            break;
        case 4:
        case 5:
        case 6:
            model.remove(name);
            break;
        default:
            model.add(name + u'&' + products.at(random.bounded(int(products.size()))), name, random.bounded(20));
            break;
        }
        // Without anything deferred, the view's rows are the list's rows.
        if (!model.hasDeferred()) {
            QCOMPARE(model.rowCount(), model.count());
            for (int row = 0; row < model.rowCount(); ++row)
                QCOMPARE(model.index(row).data().toString(), model.textAt(row + 1));
        }
    }
}

void TestNickListBatch::thousandsComeAndGoInOneBlock()
{
    // Each leave of a row held back in the block used to scan all the held rows.
    NickList list;
    list.show();
    constexpr int Members = 20000;
    QElapsedTimer timer;
    timer.start();
    list.beginBatch();
    for (int i = 0; i < Members; ++i)
        list.addNick(u"u%1&STAR"_s.arg(i), u"u%1"_s.arg(i), 10);
    QCOMPARE(list.count(), Members);
    for (int i = 0; i < Members; i += 2)
        list.removeNick(u"u%1"_s.arg(i));
    // Positions count only the rows still listed.
    QCOMPARE(list.count(), Members / 2);
    QCOMPARE(list.itemKey(1), u"u1&STAR"_s);
    QCOMPARE(list.itemKey(Members / 2), u"u%1&STAR"_s.arg(Members - 1));
    list.endBatch();
    qInfo("%d joins and %d leaves in one block: %lld ms", Members, Members / 2, timer.elapsed());
    QCOMPARE(list.count(), Members / 2);
    QCOMPARE(viewRows(list).size(), Members / 2);
    QCOMPARE(viewRows(list).first(), u"u1"_s);
}

QTEST_MAIN(TestNickListBatch)
#include "tst_nicklistbatch.moc"
