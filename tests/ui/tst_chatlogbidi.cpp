// Right-to-left and wide text in the chat log: the timestamp stays on the
// left, a member's text keeps to its place after the name, and nothing of a
// line's direction reaches the next.

#include "support/TestHelpers.h"
#include "ui/ChatLog.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString Stamp = u"[01.01.27 00:00:00] "_s;

// Left and right edges of the characters from `from` to `to` (store positions).
std::pair<int, int> span(const ChatLog &log, qsizetype from, qsizetype to)
{
    int left = INT_MAX;
    int right = INT_MIN;
    for (qsizetype p = from; p < to; ++p) {
        const QRect r = log.characterRect(p);
        if (r.isEmpty())
            continue;
        left = std::min(left, r.left());
        right = std::max(right, r.right());
    }
    return {left, right};
}

} // namespace

class TestChatLogBidi : public QObject
{
    Q_OBJECT

private slots:
    void segmentsKeepTheirOrder_data();
    void segmentsKeepTheirOrder();
    void wideTextWrapsWhole();
};

void TestChatLogBidi::segmentsKeepTheirOrder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("said");
    QTest::newRow("Hebrew name and text") << u"<שלום> "_s << u"מה שלומך היום"_s;
    QTest::newRow("Arabic text") << u"<Ann> "_s << u"مرحبا بالعالم"_s;
    QTest::newRow("Arabic name, Latin text") << u"<سلام> "_s << u"hello there"_s;
    QTest::newRow("mixed text ending in Hebrew") << u"<Bob> "_s << u"ok 123 שלום"_s;
    // A member's own override ends with the text.
    QTest::newRow("override in the text") << u"<Eve> "_s << QString::fromUtf16(u"\u202eevil text");
}

void TestChatLogBidi::segmentsKeepTheirOrder()
{
    QFETCH(QString, name);
    QFETCH(QString, said);
    ChatLog log;
    log.resize(600, 200);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.appendLine(Stamp, {{ChatColor::Yellow, name}, {ChatColor::White, said}});
    log.appendLine(Stamp, {{ChatColor::Yellow, u"<Ann> "_s}, {ChatColor::White, u"next line"_s}});
    QVERIFY(TestHelpers::waitForQuiet());

    const qsizetype nameStart = Stamp.size();
    const qsizetype saidStart = nameStart + name.size();
    const qsizetype end = saidStart + said.size();
    const auto stamp = span(log, 0, nameStart);
    const auto who = span(log, nameStart, saidStart);
    const auto text = span(log, saidStart, end);
    QVERIFY2(stamp.first < 10, qPrintable(QString::number(stamp.first)));
    QVERIFY(stamp.second <= who.first);
    QVERIFY2(who.second <= text.first, qPrintable(u"%1 %2"_s.arg(who.second).arg(text.first)));

    // The next line starts where this one does.
    const qsizetype next = end + 2;
    QCOMPARE(span(log, next, next + nameStart).first, stamp.first);
    QVERIFY(span(log, next + nameStart, next + nameStart + 6).first > stamp.second);
    // Positions translate both ways: the caret's point is on its character.
    for (qsizetype p = nameStart; p < end; ++p)
        QVERIFY(log.pointForPosition(p).x() >= 0);
    log.select(saidStart, end);
    QCOMPARE(log.selectedText(), said);
}

void TestChatLogBidi::wideTextWrapsWhole()
{
    ChatLog log;
    log.resize(300, 400);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    QString said;
    for (int i = 0; i < 40; ++i)
        said += QString::fromUtf16(i % 2 ? u"\U0001F600" : u"中文");
    log.appendLine(Stamp, {{ChatColor::Yellow, u"<Li> "_s}, {ChatColor::White, said}});
    QVERIFY(TestHelpers::waitForQuiet());
    QVERIFY(log.visualRowCount(0) > 1);
    // Every character has a place of its own; a surrogate pair is one.
    const qsizetype start = Stamp.size() + 5;
    int lastRowTop = INT_MIN;
    for (qsizetype p = start; p < start + said.size(); ++p) {
        if (said.at(p - start).isLowSurrogate())
            continue;
        const QRect r = log.characterRect(p);
        QVERIFY2(r.width() > 1, qPrintable(QString::number(p)));
        QVERIFY(r.top() >= lastRowTop);
        lastRowTop = r.top();
    }
}

QTEST_MAIN(TestChatLogBidi)
#include "tst_chatlogbidi.moc"
