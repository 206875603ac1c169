// At most one desktop notification per gap, the rest counted into one.

#include "core/NotificationPacer.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Fills the colored segments and also the separate mark, sender and message fields. The unmarked
// line in the first test has segments alone.
ChatLine marked(LineMark mark, const QString &sender, const QString &message)
{
    ChatLine line{{ChatColor::Highlight, sender}, {ChatColor::White, message}};
    line.mark = mark;
    line.sender = sender;
    line.message = message;
    return line;
}

} // namespace

// Each test, and each data row, builds its own pacer, so no gap or count carries over. The tests
// run on real time: QSignalSpy::wait() runs the event loop, without which a timer could not fire.
class TestNotificationPacer : public QObject
{
    Q_OBJECT

private slots:
    void firstAtOnceThenMergedAfterTheGap_data();
    void firstAtOnceThenMergedAfterTheGap();
    void floodGivesOneNotificationPerGap();
    void longTextsAreCut();
    void clearForgetsTheCount();
};

void TestNotificationPacer::firstAtOnceThenMergedAfterTheGap_data()
{
    QTest::addColumn<int>("whispers");
    QTest::addColumn<int>("mentions");
    QTest::addColumn<QString>("merged"); // empty: none follows
    QTest::newRow("nothing more") << 0 << 0 << QString();
    QTest::newRow("one more whisper") << 1 << 0 << u"1 more whisper"_s;
    QTest::newRow("three more whispers") << 3 << 0 << u"3 more whispers"_s;
    QTest::newRow("both kinds") << 2 << 1 << u"2 more whispers, 1 more mention"_s;
    QTest::newRow("mentions only") << 0 << 2 << u"2 more mentions"_s;
}

// The first whisper must be shown inside add() itself; the rest of the burst is held and counted
// by kind. With 2 whispers and 1 mention after it, the second notification reads "2 more whispers,
// 1 more mention".
void TestNotificationPacer::firstAtOnceThenMergedAfterTheGap()
{
    QFETCH(int, whispers);
    QFETCH(int, mentions);
    QFETCH(QString, merged);
    NotificationPacer pacer;
    pacer.setGap(300);
    QSignalSpy shown(&pacer, &NotificationPacer::notificationDue);
    QElapsedTimer clock;
    // Started before the first add(), so the time measured below covers the whole gap.
    clock.start();
    pacer.add(marked(LineMark::Whisper, u"bob"_s, u"psst"_s));
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0), (QVariantList{u"Whisper from bob"_s, u"psst"_s}));
    // Must be neither shown nor counted, or the "nothing more" row would get a second
    // notification.
    pacer.add(ChatLine{{ChatColor::White, u"not marked"_s}});
    for (int i = 0; i < whispers; ++i)
        pacer.add(marked(LineMark::Whisper, u"carl"_s, u"w"_s));
    for (int i = 0; i < mentions; ++i)
        pacer.add(marked(LineMark::Mention, u"dana"_s, u"m"_s));
    QCOMPARE(shown.size(), 1);
    if (merged.isEmpty()) {
        // 500 ms outlasts the 300 ms gap, so a merged notification would have come by then.
        QVERIFY(!shown.wait(500));
        return;
    }
    QVERIFY(shown.wait(2000));
    // Leaves 10 ms of slack below the gap for a timer that fires a little early.
    QVERIFY2(clock.elapsed() >= 290, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(shown.at(1), (QVariantList{u"Tervon"_s, merged}));

    // The gap runs from the merged one: a line right after it waits too.
    pacer.add(marked(LineMark::Mention, u"eve"_s, u"again"_s));
    QCOMPARE(shown.size(), 2);
    QVERIFY(shown.wait(2000));
    // The count starts over after each merged notification, so only eve's line is in this one.
    QCOMPARE(shown.at(2), (QVariantList{u"Tervon"_s, u"1 more mention"_s}));
}

void TestNotificationPacer::floodGivesOneNotificationPerGap()
{
    // A hostile gateway's 10,000 whispers in one go.
    NotificationPacer pacer;
    pacer.setGap(200);
    QSignalSpy shown(&pacer, &NotificationPacer::notificationDue);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 10000; ++i)
        pacer.add(marked(LineMark::Whisper, u"spam%1"_s.arg(i), u"x"_s));
    // The burst has to fit inside one gap, or the single notification expected next would not
    // follow.
    QVERIFY2(clock.elapsed() < 200, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(shown.size(), 1);
    QVERIFY(shown.wait(2000));
    QCOMPARE(shown.size(), 2);
    // 10,000 added, less the one shown at once.
    QCOMPARE(shown.at(1).at(1).toString(), u"9999 more whispers"_s);
    // Nothing is left to count, so two further gaps pass in silence.
    QVERIFY(!shown.wait(400));
}

void TestNotificationPacer::longTextsAreCut()
{
    NotificationPacer pacer;
    QSignalSpy shown(&pacer, &NotificationPacer::notificationDue);
    // 199 characters, then a character outside the BMP that straddles the cut.
    const QString text = QString(199, u'a') + QString::fromUtf16(u"\U0001F600") + u"tail"_s;
    pacer.add(marked(LineMark::Mention, QString(65536, u'n'), text));
    QCOMPARE(shown.size(), 1);
    // The title is cut too, here between plain letters, so it fills the limit exactly.
    QCOMPARE(shown.at(0).at(0).toString().size(), NotificationPacer::MaxTextLength);
    // The emoji is a surrogate pair at indexes 199 and 200. Cutting between its halves would leave
    // half a character, so the whole pair goes and 199 letters remain.
    QCOMPARE(shown.at(0).at(1).toString(), QString(199, u'a'));
}

void TestNotificationPacer::clearForgetsTheCount()
{
    NotificationPacer pacer;
    pacer.setGap(200);
    QSignalSpy shown(&pacer, &NotificationPacer::notificationDue);
    pacer.add(marked(LineMark::Whisper, u"bob"_s, u"one"_s));
    pacer.add(marked(LineMark::Whisper, u"bob"_s, u"two"_s));
    pacer.clear();
    // "one" was shown at once and "two" only counted; after clear() the end of the gap has nothing
    // to report.
    QVERIFY(!shown.wait(500));
    QCOMPARE(shown.size(), 1);
}

// No GUI is needed, but the QCoreApplication this macro creates is: timers and QSignalSpy::wait()
// depend on it.
QTEST_GUILESS_MAIN(TestNotificationPacer)
#include "tst_notificationpacer.moc"
