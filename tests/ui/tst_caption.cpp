/*
 * Tests channelLabelText(), which joins a channel name and a count into a caption and shortens the
 * name until the caption is narrower than the label. The function that measures text is passed in,
 * so the tests give each character a fixed width and need neither a font nor an application
 * object. One test compares the resulting texts, the other bounds how often and on how long a text
 * the measuring is done.
 */
#include "ui/ChannelCaption.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestCaption : public QObject
{
    Q_OBJECT

private slots:
    void labelText_data();
    void labelText();
    void longNameCostsAFewShortMeasurements_data();
    void longNameCostsAFewShortMeasurements();
};

void TestCaption::labelText_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("labelWidth");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QString>("expected");

    // Every UTF-16 unit is 7 px wide.
    QTest::newRow("normal form fits") << u"Lobby"_s << 5 << 64 << true << u"Lobby (5)"_s;
    // "Lobby (5)" is 9 units or 63 px, and a caption must be narrower than the label, not equal to
    // it. "Lo... (5)" is 63 px as well, so one letter is left, at 56 px.
    QTest::newRow("exact width does not fit") << u"Lobby"_s << 5 << 63 << true << u"L... (5)"_s;
    QTest::newRow("cut from the end") << u"The Void Brood War Chat"_s << 12 << 120 << true << u"The Void ... (12)"_s;
    QTest::newRow("one digit") << u"The Void Brood War Chat"_s << 5 << 120 << true << u"The Void B... (5)"_s;
    // At 120 px there is room for 17 units (119 px). "... (100)" takes 9 of them and leaves 8 for
    // the name, where "... (5)" leaves 10.
    QTest::newRow("three digits cost two characters")
        << u"The Void Brood War Chat"_s << 100 << 120 << true << u"The Void... (100)"_s;
    QTest::newRow("one character left") << u"Lobby"_s << 5 << 57 << true << u"L... (5)"_s;
    QTest::newRow("nothing fits") << u"Lobby"_s << 5 << 56 << false << QString();
    QTest::newRow("zero width") << u"Lobby"_s << 0 << 0 << false << QString();
    QTest::newRow("empty channel") << QString() << 0 << 100 << true << u" (0)"_s;
    QTest::newRow("empty channel too narrow") << QString() << 3 << 28 << false << QString();
    QTest::newRow("pair kept whole") << u"ab\U0001F600cdefg"_s << 1 << 78 << true << u"ab\U0001F600... (1)"_s;
    // "ab" with half of the pair would take 70 px and fit, but it would leave a lone surrogate, so
    // the cut moves back to before the pair.
    QTest::newRow("pair never split") << u"ab\U0001F600cdefg"_s << 1 << 77 << true << u"ab... (1)"_s;
    // One unit with "... (1)" would fit at 56 px, but the whole pair needs 63 px, which is not
    // less than the label, so there is no caption.
    QTest::newRow("pair as the first character") << u"\U0001F600cdefg"_s << 1 << 63 << false << QString();
    QTest::newRow("name at the framing bound")
        << QString(65000, u'W') << 7 << 120 << true << QString(10, u'W') + u"... (7)"_s;
    QTest::newRow("name as long as the label is wide")
        << QString(120, u'W') << 7 << 120 << true << QString(10, u'W') + u"... (7)"_s;
    // Zero-width characters (U+200B here) past the label's room in units are
    // not measured: such a name is shortened where its whole would fit.
    QTest::newRow("zero-width characters past the room")
        << QString(200, QChar(0x200B)) + u"x"_s << 1 << 120 << true << QString(120, QChar(0x200B)) + u"... (1)"_s;
    QTest::newRow("zero-width characters within the room")
        << QString(100, QChar(0x200B)) + u"x"_s << 1 << 120 << true << QString(100, QChar(0x200B)) + u"x (1)"_s;
}

void TestCaption::labelText()
{
    QFETCH(QString, channel);
    QFETCH(int, count);
    QFETCH(int, labelWidth);
    QFETCH(bool, fits);
    QFETCH(QString, expected);

    const auto width = [](const QString &text) { return int(text.size() - text.count(QChar(0x200B))) * 7; };
    const std::optional<QString> text = channelLabelText(channel, count, labelWidth, width);
    QCOMPARE(text.has_value(), fits);
    if (fits)
        QCOMPARE(*text, expected);
}

void TestCaption::longNameCostsAFewShortMeasurements_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("labelWidth");
    // The attack's names: every later block measured them once per character.
    QTest::newRow("8,000 characters") << 8000 << 180;
    QTest::newRow("60,000 characters") << 60000 << 180;
    QTest::newRow("65,000 characters, a wide label") << 65000 << 2000;
}

void TestCaption::longNameCostsAFewShortMeasurements()
{
    QFETCH(int, length);
    QFETCH(int, labelWidth);
    int calls = 0;
    qsizetype longest = 0;
    const auto width = [&](const QString &text) {
        ++calls;
        longest = qMax(longest, text.size());
        return int(text.size()) * 12;
    };
    const std::optional<QString> text = channelLabelText(QString(length, u'W'), 12345, labelWidth, width);
    QVERIFY(text.has_value());
    // At 180 px there is room for 14 units of 12 px. "... (12345)" takes 11, which leaves three
    // letters of the name.
    QVERIFY(text->endsWith(u"W... (12345)"_s));
    QCOMPARE_LT(int(text->size()) * 12, labelWidth);
    // A bisection over what the label can hold, never the whole name.
    QCOMPARE_LE(calls, 16);
    // Measuring the whole name even once would break this bound, however few the calls are.
    QCOMPARE_LE(longest, qsizetype(labelWidth) + 12);
}

QTEST_APPLESS_MAIN(TestCaption)
#include "tst_caption.moc"
