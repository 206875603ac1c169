// The flood rule's arithmetic, which the send queue paces by and the fake
// gateway enforces with: units per line, and when a line fits the window.

#include "core/FloodRule.h"

#include <QTest>

class TestFloodRule : public QObject
{
    Q_OBJECT

private slots:
    void unitsPerLine_data();
    void unitsPerLine();
    void timeWhenFits_data();
    void timeWhenFits();
};

void TestFloodRule::unitsPerLine_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("units");
    QTest::newRow("empty still counts") << 0 << 1;
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("40 bytes") << 40 << 1;
    QTest::newRow("41 bytes") << 41 << 2;
    QTest::newRow("200 bytes") << 200 << 5;
    QTest::newRow("255 bytes") << 255 << 7;
}

void TestFloodRule::unitsPerLine()
{
    QFETCH(int, bytes);
    QFETCH(int, units);
    QCOMPARE(FloodRule().unitsOf(bytes), units);
}

using Spent = QList<QPair<qint64, int>>; // when, units

void TestFloodRule::timeWhenFits_data()
{
    QTest::addColumn<Spent>("spent");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<int>("units");
    QTest::addColumn<qint64>("due");
    // A window of 6000 ms and a limit of 4 units, as the sender's defaults.
    QTest::newRow("nothing spent") << Spent{} << qint64(10) << 1 << qint64(10);
    QTest::newRow("fits beside three") << Spent{{0, 1}, {1, 1}, {2, 1}} << qint64(3) << 1 << qint64(3);
    QTest::newRow("fifth waits for the first")
        << Spent{{0, 1}, {1, 1}, {2, 1}, {3, 1}} << qint64(4) << 1 << qint64(6000);
    QTest::newRow("two units wait for the oldest to leave room")
        << Spent{{0, 1}, {1000, 1}, {2000, 1}} << qint64(2500) << 2 << qint64(6000);
    QTest::newRow("three units wait until one unit is left")
        << Spent{{0, 1}, {1000, 1}, {2000, 1}, {3000, 1}} << qint64(3500) << 3 << qint64(8000);
    QTest::newRow("expired entries do not count")
        << Spent{{0, 1}, {1, 1}, {2, 1}, {3, 1}} << qint64(6003) << 4 << qint64(6003);
    // More than the limit at once: it goes once the window is empty, never waits for ever.
    QTest::newRow("oversized line, empty window") << Spent{} << qint64(7) << 5 << qint64(7);
    QTest::newRow("oversized line waits for an empty window")
        << Spent{{0, 1}, {500, 2}} << qint64(600) << 7 << qint64(6500);
}

void TestFloodRule::timeWhenFits()
{
    QFETCH(Spent, spent);
    QFETCH(qint64, now);
    QFETCH(int, units);
    QFETCH(qint64, due);
    const FloodRule rule;
    FloodWindow window(rule.senderWindowMs());
    QCOMPARE(window.length(), qint64(6000));
    for (const auto &[at, cost] : spent)
        window.spend(at, cost);
    QCOMPARE(window.timeWhenFits(now, units, rule.units), due);
    // And once there, it does fit.
    window.spend(due, units);
    QVERIFY(window.spentAt(due) <= rule.units || window.spentAt(due) == units);
}

QTEST_GUILESS_MAIN(TestFloodRule)
#include "tst_floodrule.moc"
