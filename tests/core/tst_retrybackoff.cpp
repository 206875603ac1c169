// The waits between tries to reconnect: doubling up to the most, spread at
// random within a fifth either way, and back to the first after a login.

#include "core/RetryBackoff.h"

#include <QSet>
#include <QTest>

class tst_RetryBackoff : public QObject
{
    Q_OBJECT

private slots:
    void delaysDoubleUpToTheMost_data();
    void delaysDoubleUpToTheMost();
    void resetStartsAgain();
};

void tst_RetryBackoff::delaysDoubleUpToTheMost_data()
{
    QTest::addColumn<int>("spread");
    QTest::addColumn<QList<qint64>>("nominal"); // the waits of tries 1, 2, ...
    QTest::newRow("the program's: 5 s to 5 min, a fifth")
        << 20 << QList<qint64>{5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000};
    QTest::newRow("no spread") << 0 << QList<qint64>{5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000};
}

void tst_RetryBackoff::delaysDoubleUpToTheMost()
{
    QFETCH(int, spread);
    QFETCH(QList<qint64>, nominal);
    // Many runs, so that the spread shows its range and never leaves it.
    QSet<qint64> firstDelays;
    for (int run = 0; run < 200; ++run) {
        RetryBackoff backoff(5000, 300000, spread);
        for (qsizetype i = 0; i < nominal.size(); ++i) {
            const qint64 delay = backoff.nextDelayMs();
            const qint64 most = nominal.at(i) * (100 + spread) / 100;
            const qint64 least = nominal.at(i) * (100 - spread) / 100;
            QVERIFY2(delay >= least && delay <= most,
                     qPrintable(QStringLiteral("try %1 waits %2 ms").arg(i + 1).arg(delay)));
            if (i == 0)
                firstDelays.insert(delay);
        }
    }
    if (spread == 0)
        QCOMPARE(firstDelays.size(), 1);
    else
        QVERIFY2(firstDelays.size() > 50, "the waits are not spread");
}

void tst_RetryBackoff::resetStartsAgain()
{
    RetryBackoff backoff(100, 1000, 0);
    QCOMPARE(backoff.nextDelayMs(), 100);
    QCOMPARE(backoff.nextDelayMs(), 200);
    backoff.reset();
    QCOMPARE(backoff.nextDelayMs(), 100);
}

QTEST_GUILESS_MAIN(tst_RetryBackoff)
#include "tst_retrybackoff.moc"
