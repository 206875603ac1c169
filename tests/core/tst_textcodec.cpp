#include "core/TextCodec.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace TextCodec;

class TestTextCodec : public QObject
{
    Q_OBJECT

private slots:
    void codecRoundTripsEveryByte();
    void codecHighTable();
    void encodeUnencodable_data();
    void encodeUnencodable();
    void encodeLongMixedText();
    void terminalBytes_data();
    void terminalBytes();
    void terminalNeverGetsC1OrALoneIac();
};

void TestTextCodec::codecRoundTripsEveryByte()
{
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    const QString text = fromWire(all);
    QCOMPARE(text.size(), 256);
    QCOMPARE(toWire(text), all);
    // ASCII and 0xA0-0xFF are the code points of the same number.
    for (int i : {0, 9, 13, 0x41, 0x7f, 0xa0, 0xe9, 0xff})
        QCOMPARE(text.at(i).unicode(), char16_t(i));
}

void TestTextCodec::codecHighTable()
{
    const QString text = fromWire("\x80\x81\x8a\x8d\x8f\x90\x92\x99\x9d\x9f");
    QCOMPARE(text, QString::fromUtf16(u"\u20ac\u0081\u0160\u008d\u008f\u0090\u2019\u2122\u009d\u0178"));
}

void TestTextCodec::encodeUnencodable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("euro and quotes") << QString::fromUtf16(u"\u20ac \u201chi\u201d") << QByteArray("\x80 \x93hi\x94");
    QTest::newRow("latin-1") << QString::fromUtf16(u"caf\u00e9 \u00ff") << QByteArray("caf\xe9 \xff");
    QTest::newRow("beyond latin-1") << QString::fromUtf16(u"a\u0100b\u4e2dc") << QByteArray("a?b?c");
    // U+0080 has no byte of its own: byte 0x80 is the euro sign.
    QTest::newRow("C1 without a byte") << QString::fromUtf16(u"\u0080\u0098") << QByteArray("??");
    QTest::newRow("C1 undefined bytes") << QString::fromUtf16(u"\u0081\u009d") << QByteArray("\x81\x9d");
    QTest::newRow("one ? per character") << QString::fromUtf16(u"x\U0001F600y") << QByteArray("x?y");
    QTest::newRow("lone surrogates") << QString::fromUtf16(u"a\xd800"
                                                           u"b\xdc00")
                                     << QByteArray("a?b?");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestTextCodec::encodeUnencodable()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(toWire(text), bytes);
}

void TestTextCodec::encodeLongMixedText()
{
    // Long texts take a faster path through runs of plain ASCII; whatever the
    // mix, and wherever a special character falls, the bytes must be those
    // of encoding one character at a time.
    const QList<QString> specials = {QString(QChar(0x09)),   QString(QChar(0x7F)),
                                     QString(QChar(0x85)),   QString(QChar(0x81)),
                                     QString(QChar(0xE9)),   QString(QChar(0x20AC)),
                                     QString(QChar(0x4E2D)), QString(QChar(0xD800)),
                                     QString(QChar(0xDC00)), QString::fromUtf16(u"\U0001F600")};
    const auto oneByOne = [](QStringView text, Controls controls) {
        QByteArray bytes;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            const char16_t c = text[i].unicode();
            if (controls == Controls::AsSpaces && (c < 0x20 || (c >= 0x7F && c < 0xA0)))
                bytes += ' ';
            else
                bytes += toWire(text.sliced(i, pair ? 2 : 1));
            i += pair ? 1 : 0;
        }
        return bytes;
    };
    for (int seed = 0; seed < 300; ++seed) {
        QString text;
        const int length = seed % 41;
        for (int i = 0; i < length; ++i)
            text += (i * 7 + seed) % (seed % 2 ? 5 : 13) == 0 ? specials.at((i + seed) % specials.size())
                                                              : QString(QChar(u'a' + i % 26));
        for (Controls controls : {Controls::Keep, Controls::AsSpaces}) {
            QByteArray appended("x");
            appendToWire(appended, text, controls);
            QCOMPARE(appended, "x" + oneByOne(text, controls));
            // The terminal's form is the wire's with its own bytes replaced.
            QByteArray terminal(text.size() * MaxTerminalBytesPerUnit, '\0');
            terminal.truncate(writeTerminal(terminal.data(), text, controls) - terminal.constData());
            QByteArray expected;
            for (const char b : oneByOne(text, controls))
                expected += toTerminal(fromWire(QByteArrayView(&b, 1)));
            QCOMPARE(terminal, expected);
        }
    }
}

void TestTextCodec::terminalBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // A member who says "\xff\xfa" must not start a subnegotiation.
    QTest::newRow("IAC SB") << fromWire("\xff\xfa") << QByteArray("\xff\xff\xfa");
    QTest::newRow("IAC IAC") << fromWire("a\xff\xff"
                                         "b")
                             << QByteArray("a\xff\xff\xff\xff"
                                           "b");
    QTest::newRow("CSI from U+203A") << QString::fromUtf16(u"\u203a[2J") << QByteArray(">[2J");
    QTest::newRow("plain forms") << QString::fromUtf16(
        u"\u20ac \u2026 \u2018\u2019\u201a \u201c\u201d\u201e \u2013\u2014 \u2022 \u2122")
                                 << QByteArray("EUR ... ''' \"\"\" -- * TM");
    QTest::newRow("letters") << QString::fromUtf16(u"\u0160\u0161\u017d\u017e\u0152\u0153\u0178\u0192")
                             << QByteArray("SsZzOEoeYf");
    QTest::newRow("no obvious form") << QString::fromUtf16(u"\u2021\u2030") << QByteArray("??");
    QTest::newRow("undefined bytes") << fromWire("\x81\x8d\x8f\x90\x9d") << QByteArray("?????");
    QTest::newRow("latin-1 unchanged") << QString::fromUtf16(u"Gr\u00fc\u00dfe \u00a0\u00fe")
                                       << QByteArray("Gr\xfc\xdf"
                                                     "e \xa0\xfe");
    QTest::newRow("line end kept") << u"Passowrd: \r\n"_s << QByteArray("Passowrd: \r\n");
}

void TestTextCodec::terminalBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(toTerminal(text), bytes);
}

void TestTextCodec::terminalNeverGetsC1OrALoneIac()
{
    // Every character the gateway can send, and C1 code points, either way.
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    const QString text = fromWire(all) + QString::fromUtf16(u"\u0080\u0085\u009b\U0001F600");
    for (Controls controls : {Controls::Keep, Controls::AsSpaces}) {
        QByteArray bytes(text.size() * MaxTerminalBytesPerUnit, '\0');
        bytes.truncate(writeTerminal(bytes.data(), text, controls) - bytes.constData());
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const auto b = uchar(bytes[i]);
            QVERIFY2(b < 0x80 || b > 0x9F, qPrintable(QString::number(i)));
            if (b == 0xFF) {
                QVERIFY(i + 1 < bytes.size() && uchar(bytes[i + 1]) == 0xFF);
                ++i;
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestTextCodec)
#include "tst_textcodec.moc"
