#include "ui/ChannelCaption.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestCaption : public QObject
{
    Q_OBJECT

private slots:
    void labelText_data();
    void labelText();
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
    QTest::newRow("exact width does not fit") << u"Lobby"_s << 5 << 63 << true << u"L... (5)"_s;
    QTest::newRow("cut from the end") << u"The Void Brood War Chat"_s << 12 << 120 << true
                                      << u"The Void ... (12)"_s;
    QTest::newRow("one digit") << u"The Void Brood War Chat"_s << 5 << 120 << true
                               << u"The Void B... (5)"_s;
    QTest::newRow("three digits cost two characters") << u"The Void Brood War Chat"_s << 100 << 120
                                                      << true << u"The Void... (100)"_s;
    QTest::newRow("one character left") << u"Lobby"_s << 5 << 57 << true << u"L... (5)"_s;
    QTest::newRow("nothing fits") << u"Lobby"_s << 5 << 56 << false << QString();
    QTest::newRow("zero width") << u"Lobby"_s << 0 << 0 << false << QString();
    QTest::newRow("empty channel") << QString() << 0 << 100 << true << u" (0)"_s;
    QTest::newRow("empty channel too narrow") << QString() << 3 << 28 << false << QString();
    QTest::newRow("pair kept whole") << u"ab\U0001F600cdefg"_s << 1 << 78 << true << u"ab\U0001F600... (1)"_s;
    QTest::newRow("pair never split") << u"ab\U0001F600cdefg"_s << 1 << 77 << true << u"ab... (1)"_s;
}

void TestCaption::labelText()
{
    QFETCH(QString, channel);
    QFETCH(int, count);
    QFETCH(int, labelWidth);
    QFETCH(bool, fits);
    QFETCH(QString, expected);

    const auto width = [](const QString &text) { return int(text.size()) * 7; };
    const std::optional<QString> text = ChannelLabelText(channel, count, labelWidth, width);
    QCOMPARE(text.has_value(), fits);
    if (fits)
        QCOMPARE(*text, expected);
}

QTEST_APPLESS_MAIN(TestCaption)
#include "tst_caption.moc"
