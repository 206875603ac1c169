/*
 * Runs the same random calls on two member lists, one inside BeginBatch/EndBatch and one without,
 * and demands equal results. The rows callers can read are compared after each operation, even in
 * mid-batch, while the rows on view are compared only after EndBatch, because they may lag until
 * then. The seeds are fixed, so a failure message's seed and block lead back to the same run.
 */
#include "ui/NickList.h"

#include <QRandomGenerator>
#include <QTest>

// Inside a received block the member list defers its changes to the view;
// whatever happens in the block, callers and the view must see exactly what
// immediate calls would have given.
class TestNickListBatch : public QObject
{
    Q_OBJECT

private slots:
    void batchGivesTheSameRowsAsImmediateCalls();
};

using namespace Qt::StringLiterals;

namespace {

QStringList rows(const NickList &list)
{
    // Rows count from 1 here, but from 0 in the view below. Key, icon and text are joined so that
    // one comparison covers content and order.
    QStringList out;
    for (int i = 1; i <= list.Count(); ++i)
        out << list.ItemKey(i) + u':' + QString::number(list.ItemIcon(i)) + u':' + list.ItemText(i);
    return out;
}

QStringList viewRows(const NickList &list)
{
    QStringList out;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        out << list.topLevelItem(i)->text(0);
    return out;
}

} // namespace

void TestNickListBatch::batchGivesTheSameRowsAsImmediateCalls()
{
    // Names that differ only in case, contain "&", or are prefixes of others;
    // product codes in and outside the table.
    const QStringList names = {u"a"_s, u"b"_s, u"Zed"_s, u"zed"_s, u"x&y"_s, u"x"_s};
    const QStringList products = {u"STAR"_s, u"SEXP"_s, u"CHAT"_s, u"chat"_s};

    for (int seed = 0; seed < 150; ++seed) {
        NickList batched;
        NickList plain;
        batched.show();
        plain.show();
        QRandomGenerator rng(seed);
        for (int block = 0; block < 6; ++block) {
            batched.BeginBatch();
            // Can be 0, so empty batches are covered too.
            const int operations = rng.bounded(40);
            for (int i = 0; i < operations; ++i) {
                const QString name = names.at(rng.bounded(names.size()));
                // The name "x&y" gives a key such as "x&y&STAR", where the first "&" does not end
                // the name.
                const QString key = name + u'&' + products.at(rng.bounded(products.size()));
                const int icon = rng.bounded(19);
                // Only odd seeds can reach the default case, and there one in eight clears the
                // lists, about one operation in 40. Even seeds let the lists fill up undisturbed.
                switch (rng.bounded(seed % 2 ? 5 : 4)) {
                case 0:
                case 1:
                    // The operation's number in the text makes a repeated add of the same key
                    // visible.
                    batched.AddNick(key, name + QString::number(i), icon);
                    plain.AddNick(key, name + QString::number(i), icon);
                    break;
                case 2:
                    batched.RemoveNick(name);
                    plain.RemoveNick(name);
                    break;
                case 3:
                    // Multiples of 3 become 0, so icon 0 turns up often: 9 gives 0, 10 stays 10.
                    batched.UpdateNickIcon(name, icon % 3 ? icon : 0);
                    plain.UpdateNickIcon(name, icon % 3 ? icon : 0);
                    break;
                default:
                    if (rng.bounded(8) == 0) {
                        batched.Clear();
                        plain.Clear();
                    }
                    break;
                }
                QVERIFY2(rows(batched) == rows(plain), qPrintable(u"seed %1, inside block %2"_s.arg(seed).arg(block)));
            }
            batched.EndBatch();
            QVERIFY2(rows(batched) == rows(plain), qPrintable(u"seed %1, after block %2"_s.arg(seed).arg(block)));
            QVERIFY2(viewRows(batched) == viewRows(plain), qPrintable(u"seed %1, view after block %2"_s.arg(seed).arg(block)));
        }
    }
}

QTEST_MAIN(TestNickListBatch)
#include "tst_nicklistbatch.moc"
