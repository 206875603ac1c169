#include "console/AddressBackoff.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class tst_AddressBackoff : public QObject
{
    Q_OBJECT

private slots:
    void addressesCountedTogether_data();
    void addressesCountedTogether();
    void oldestFailureIsForgottenPastTheBound();
};

void tst_AddressBackoff::addressesCountedTogether_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("together");

    QTest::newRow("same IPv4 address") << u"192.0.2.7"_s << u"192.0.2.7"_s << true;
    QTest::newRow("IPv4 neighbours") << u"192.0.2.7"_s << u"192.0.2.8"_s << false;
    QTest::newRow("IPv4 as mapped IPv6") << u"::ffff:192.0.2.7"_s << u"192.0.2.7"_s << true;
    QTest::newRow("same IPv6 /64") << u"2001:db8:1:2::1"_s << u"2001:db8:1:2:ffff:ffff:ffff:ffff"_s << true;
    QTest::newRow("next IPv6 /64") << u"2001:db8:1:2::1"_s << u"2001:db8:1:3::1"_s << false;
    QTest::newRow("IPv6 loopback and IPv4 loopback") << u"::1"_s << u"127.0.0.1"_s << false;
}

void tst_AddressBackoff::addressesCountedTogether()
{
    QFETCH(QString, failing);
    QFETCH(QString, other);
    QFETCH(bool, together);

    AddressBackoff backoff;
    backoff.setDelays(60s, 60s);
    QCOMPARE(backoff.fail(failing), 60s);
    QVERIFY(backoff.isWaiting(failing));
    QCOMPARE(backoff.isWaiting(other), together);
    QCOMPARE(backoff.delay(other), together ? 60s : 0s);
    // A right password from any address of the block forgives the block.
    backoff.forgive(other);
    QCOMPARE(backoff.isWaiting(failing), !together);
}

void tst_AddressBackoff::oldestFailureIsForgottenPastTheBound()
{
    // A guesser walking its addresses costs a bounded table; the address
    // that failed longest ago is the one let go, whatever order they came in.
    AddressBackoff backoff;
    backoff.setDelays(60s, 60s);
    const auto address = [](int i) { return u"10.0.%1.%2"_s.arg(i / 256).arg(i % 256); };
    for (int i = 0; i < AddressBackoff::MaxAddresses; ++i)
        backoff.fail(address(i));
    QCOMPARE(backoff.size(), AddressBackoff::MaxAddresses);
    // The first fails again: now the second is the oldest.
    backoff.fail(address(0));
    backoff.fail(u"192.0.2.1"_s);
    QCOMPARE(backoff.size(), AddressBackoff::MaxAddresses);
    QVERIFY(backoff.isWaiting(address(0)));
    QVERIFY(!backoff.isWaiting(address(1)));
    QVERIFY(backoff.isWaiting(address(2)));
    QVERIFY(backoff.isWaiting(u"192.0.2.1"_s));
}

QTEST_APPLESS_MAIN(tst_AddressBackoff)
#include "tst_addressbackoff.moc"
