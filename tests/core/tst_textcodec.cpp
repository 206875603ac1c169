/*
 * Checks how text becomes bytes and back for two receivers: the wire, and a telnet terminal that
 * must not get stray control bytes. The plain fromWire and toWire follow Windows-1252, while
 * decodeLine, encode and sendingEncoding are told which encoding to use. Table-driven tests come
 * in pairs: the _data slot adds columns and rows, and the test slot of the same name runs once per
 * row. The other tests sweep bytes or characters in loops and check a round trip, a slower
 * reference or a rule on the output. The tests share no state, so their order does not matter.
 */
#include "core/TextCodec.h"

#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace TextCodec;

// The data tables have Encoding columns, and QTest keeps each cell by its meta-type, so the enum
// has to be known to Qt's type system.
Q_DECLARE_METATYPE(Encoding)

class TestTextCodec : public QObject
{
    Q_OBJECT

private slots:
    // QTest finds its tests among the private slots by name. A slot ending in _data is not run as
    // a test; it must keep the exact name of the slot it feeds.
    void codecRoundTripsEveryByte();
    void codecHighTable();
    void encodeUnencodable_data();
    void encodeUnencodable();
    void encodeLongMixedText();
    void terminalBytes_data();
    void terminalBytes();
    void terminalNeverGetsC1OrALoneIac();

    void decodeLine_data();
    void decodeLine();
    void longFourByteLine();
    void everyCodePageRoundTripsEveryByte();
    void encodingNames();
    void sending_data();
    void sending();
    void wireSize_data();
    void wireSize();
    void terminalInAnEncoding_data();
    void terminalInAnEncoding();
    void utf8TerminalNeverGetsC1();
};

// Going through all 256 values in one text also proves that no two bytes share a character: if
// they did, one of them would come back as the other.
void TestTextCodec::codecRoundTripsEveryByte()
{
    QByteArray all(256, Qt::Uninitialized);
    // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    const QString text = fromWire(all);
    // The lookups below go up to index 0xff, so the size is checked first; a failed QCOMPARE
    // leaves the test.
    QCOMPARE(text.size(), 256);
    QCOMPARE(toWire(text), all);
    // ASCII and 0xA0-0xFF are the code points of the same number.
    for (int i : {0, 9, 13, 0x41, 0x7f, 0xa0, 0xe9, 0xff})
        QCOMPARE(text.at(i).unicode(), char16_t(i));
}

// Bytes 0x80 to 0x9F are where Windows-1252 parts from Latin-1. Byte 0x80 becomes U+20AC, while
// the five bytes the code page leaves undefined (81, 8D, 8F, 90, 9D) become the C1 code points of
// the same number, so that they survive a round trip.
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
    // U+0081 and U+009D do have a byte, since fromWire gives exactly these characters for the
    // undefined bytes 0x81 and 0x9D.
    QTest::newRow("C1 undefined bytes") << QString::fromUtf16(u"\u0081\u009d") << QByteArray("\x81\x9d");
    // The emoji is two UTF-16 units but one character: the text has four units and the result
    // three bytes.
    QTest::newRow("one ? per character") << QString::fromUtf16(u"x\U0001F600y") << QByteArray("x?y");
    // The literal is split because a hex escape takes every hex digit that follows; joined, the
    // letter b would become part of \xd800.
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
    // The slow reference: each character goes through toWire by itself. A surrogate pair is passed
    // whole, as its halves on their own would give two question marks instead of one.
    const auto oneByOne = [](QStringView text, Controls controls) {
        QByteArray bytes;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            const char16_t c = text[i].unicode();
            // The test is on the code point, not on the byte. The euro sign is U+20AC and stays,
            // although its byte 0x80 lies in the control range.
            if (controls == Controls::AsSpaces && (c < 0x20 || (c >= 0x7F && c < 0xA0)))
                bytes += ' ';
            else
                bytes += toWire(text.sliced(i, pair ? 2 : 1));
            i += pair ? 1 : 0;
        }
        return bytes;
    };
    // Lengths run from 0 to 40. Odd seeds put a special at every fifth step and even seeds at
    // every thirteenth, starting at a place that shifts with the seed. Seed 5 gives a euro sign
    // followed by "bcde". Specials are never neighbours, so the two lone surrogates cannot meet
    // and form a pair.
    for (int seed = 0; seed < 300; ++seed) {
        QString text;
        const int length = seed % 41;
        for (int i = 0; i < length; ++i)
            text += (i * 7 + seed) % (seed % 2 ? 5 : 13) == 0 ? specials.at((i + seed) % specials.size())
                                                              : QString(QChar(u'a' + i % 26));
        for (Controls controls : {Controls::Keep, Controls::AsSpaces}) {
            // The array starts with an "x" to show that appendToWire adds behind what is already
            // there.
            QByteArray appended("x");
            appendToWire(appended, text, controls);
            QCOMPARE(appended, "x" + oneByOne(text, controls));
            // The terminal's form is the wire's with its own bytes replaced.
            QByteArray terminal(text.size() * MaxTerminalBytesPerUnit, '\0');
            // writeTerminal returns the end of what it wrote, so the distance from the start is
            // the length. The buffer must be sized for the worst case beforehand, since the
            // function gets only a bare pointer and no size.
            terminal.truncate(writeTerminal(terminal.data(), text, controls) - terminal.constData());
            QByteArray expected;
            // Each wire byte is turned back into its character and converted alone. A euro sign
            // goes to byte 0x80, back to U+20AC and then to "EUR"; a character already lost to '?'
            // stays '?'.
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
    // In Windows-1252 this character is byte 0x9B, which an 8-bit terminal takes as CSI, so that
    // "[2J" behind it would clear the screen.
    QTest::newRow("CSI from U+203A") << QString::fromUtf16(u"\u203a[2J") << QByteArray(">[2J");
    QTest::newRow("plain forms") << QString::fromUtf16(
        u"\u20ac \u2026 \u2018\u2019\u201a \u201c\u201d\u201e \u2013\u2014 \u2022 \u2122")
                                 << QByteArray("EUR ... ''' \"\"\" -- * TM");
    QTest::newRow("letters") << QString::fromUtf16(u"\u0160\u0161\u017d\u017e\u0152\u0153\u0178\u0192")
                             << QByteArray("SsZzOEoeYf");
    QTest::newRow("no obvious form") << QString::fromUtf16(u"\u2021\u2030") << QByteArray("??");
    // The wire keeps these bytes, but a terminal would read them as C1 controls, so here each
    // becomes '?'.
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
    // Decoding bytes cannot produce U+0080, as byte 0x80 gives the euro sign, so code points of
    // this kind are added directly.
    const QString text = fromWire(all) + QString::fromUtf16(u"\u0080\u0085\u009b\U0001F600");
    for (Controls controls : {Controls::Keep, Controls::AsSpaces}) {
        QByteArray bytes(text.size() * MaxTerminalBytesPerUnit, '\0');
        bytes.truncate(writeTerminal(bytes.data(), text, controls) - bytes.constData());
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            // Without the cast a signed char would make 0x9B negative, and the comparison with
            // 0x80 would let every C1 byte pass.
            const auto b = uchar(bytes[i]);
            QVERIFY2(b < 0x80 || b > 0x9F, qPrintable(QString::number(i)));
            if (b == 0xFF) {
                QVERIFY(i + 1 < bytes.size() && uchar(bytes[i + 1]) == 0xFF);
                // Stepping over the second half of a pair makes an odd run fail: of three bytes
                // 255, the third has no partner.
                ++i;
            }
        }
    }
}

// The chosen encoding is only a fallback: a line that is valid UTF-8 is read as UTF-8 whatever was
// chosen.
void TestTextCodec::decodeLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Encoding>("chosen");
    QTest::addColumn<QString>("text");
    const QString privet = u"Привет"_s;
    QTest::newRow("ASCII") << QByteArray("1005 TALK Ann 0010 \"hi\"") << Encoding::Windows1251
                           << u"1005 TALK Ann 0010 \"hi\""_s;
    QTest::newRow("UTF-8 over 1252") << QByteArray("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82")
                                     << Encoding::Windows1252 << privet;
    QTest::newRow("UTF-8 over 1251") << privet.toUtf8() << Encoding::Windows1251 << privet;
    QTest::newRow("1251") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << Encoding::Windows1251 << privet;
    // A wrong choice of code page cannot be noticed. The same six bytes are valid in both pages
    // and simply come out as six other letters.
    QTest::newRow("1251 read as 1252") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << Encoding::Windows1252
                                       << u"Ïðèâåò"_s;
    QTest::newRow("KOI8-R") << QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4") << Encoding::Koi8R << privet;
    // The letter d is written as \x64 because a plain d would be swallowed by the escape before
    // it.
    QTest::newRow("ISO-8859-2") << QByteArray("\xa3\xf3\x64\xbc") << Encoding::Iso8859_2 << u"Łódź"_s;
    QTest::newRow("not UTF-8, UTF-8 chosen") << QByteArray("caf\xe9") << Encoding::Utf8 << u"café"_s;
    // Whatever is not well-formed UTF-8 is read with the code page, whole.
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf") << Encoding::Windows1252 << u"aÀ¯"_s;
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << Encoding::Windows1252 << u"à€¯"_s;
    QTest::newRow("surrogate in UTF-8") << QByteArray("\xed\xa0\x80") << Encoding::Windows1252
                                        << QString::fromUtf16(u"í\u00a0€");
    // These four bytes would mean U+110000, the first value past the end of Unicode.
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << Encoding::Windows1252
                                    << QString::fromUtf16(u"ô\u0090€€");
    QTest::newRow("lone continuation") << QByteArray("x\x80y") << Encoding::Windows1251 << u"xЂy"_s;
    // One broken sequence decides for the whole line: the first two bytes are a good é, yet they
    // too are read as two characters.
    QTest::newRow("cut at the end") << QByteArray("\xc3\xa9\xc3") << Encoding::Windows1252 << u"Ã©Ã"_s;
    QTest::newRow("cut before ASCII") << QByteArray("\xe2\x82 ok") << Encoding::Windows1252 << u"â‚ ok"_s;
    // The explicit lengths are needed because construction from a bare pointer would stop at the
    // NUL.
    QTest::newRow("NUL kept") << QByteArray("a\0\xc3\xa9", 4) << Encoding::Windows1252
                              << QString::fromUtf16(u"a\u0000é", 3);
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80!") << Encoding::Windows1252
                                << QString::fromUtf16(u"\U0001F600!");
    QTest::newRow("empty") << QByteArray("") << Encoding::Windows1252 << u""_s;
}

void TestTextCodec::decodeLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Encoding, chosen);
    QFETCH(QString, text);
    // The qualified name is required: inside the class, plain decodeLine means this test slot.
    QCOMPARE(TextCodec::decodeLine(bytes, chosen), text);
}

void TestTextCodec::longFourByteLine()
{
    // 64 KiB of four-byte characters, whole and then one byte short.
    QByteArray bytes;
    // 16384 characters of four bytes make 65536 bytes, and of two UTF-16 units each make 32768
    // units.
    for (int i = 0; i < 16 * 1024; ++i)
        bytes += "\xf0\x9f\x98\x80";
    const QString text = TextCodec::decodeLine(bytes, Encoding::Windows1252);
    QCOMPARE(text.size(), 32 * 1024);
    QCOMPARE(text.toUtf8(), bytes);
    // Only the last character is damaged, but all 65535 remaining bytes must now go through the
    // code page.
    bytes.chop(1);
    const QString fallback = TextCodec::decodeLine(bytes, Encoding::Windows1252);
    QCOMPARE(fallback.size(), bytes.size()); // one character per byte, none lost
    QCOMPARE(toWire(fallback), bytes);
}

void TestTextCodec::everyCodePageRoundTripsEveryByte()
{
    for (const Encoding encoding : allEncodings()) {
        if (encoding == Encoding::Utf8)
            continue;
        // A new set for each encoding, because different pages share characters such as ASCII.
        // Within one page a repeated character would leave encode unable to tell which byte was
        // meant.
        QSet<QChar> seen;
        for (int b = 0; b < 256; ++b) {
            const QByteArray byte(1, char(b)); // one byte alone is never UTF-8 above 127
            const QString text = TextCodec::decodeLine(byte, encoding);
            QCOMPARE(text.size(), 1);
            QVERIFY2(!seen.contains(text.at(0)), qPrintable(encodingName(encoding) + QString::number(b)));
            seen.insert(text.at(0));
            QVERIFY(canEncode(text, encoding));
            QCOMPARE(encode(text, encoding), byte);
        }
    }
}

void TestTextCodec::encodingNames()
{
    for (const Encoding encoding : allEncodings())
        QCOMPARE(encodingFromName(encodingName(encoding)), encoding);
    // Spaces around a name are ignored. A name that is unknown or empty gives no value instead of
    // a default, so the choice of a fallback is left to the caller.
    QCOMPARE(encodingFromName(u" windows-1251 "), Encoding::Windows1251);
    QCOMPARE(encodingFromName(u"utf-8"), Encoding::Utf8);
    QCOMPARE(encodingFromName(u"CP949"), std::nullopt);
    QCOMPARE(encodingFromName(u""), std::nullopt);
    QCOMPARE(encodingName(Encoding::Koi8R), u"KOI8-R"_s);
}

void TestTextCodec::sending_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Encoding>("chosen");
    QTest::addColumn<Encoding>("sent");
    QTest::addColumn<QByteArray>("bytes");
    const QString privet = u"Привет"_s;
    QTest::newRow("1252 as ever") << u"café € “hi”"_s << Encoding::Windows1252 << Encoding::Windows1252
                                  << QByteArray("caf\xe9 \x80 \x93hi\x94");
    QTest::newRow("1251") << privet << Encoding::Windows1251 << Encoding::Windows1251
                          << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2");
    // A line is never mixed: the single é moves the Cyrillic letters to UTF-8 as well, giving 12 +
    // 1 + 2 = 15 bytes.
    QTest::newRow("1251 lacks é: all UTF-8")
        << privet + u" é"_s << Encoding::Windows1251 << Encoding::Utf8 << (privet + u" é"_s).toUtf8();
    QTest::newRow("1252 lacks Cyrillic") << u"ok "_s + privet << Encoding::Windows1252 << Encoding::Utf8
                                         << (u"ok "_s + privet).toUtf8();
    QTest::newRow("KOI8-R") << privet << Encoding::Koi8R << Encoding::Koi8R << QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4");
    QTest::newRow("ISO-8859-2") << u"Łódź"_s << Encoding::Iso8859_2 << Encoding::Iso8859_2
                                << QByteArray("\xa3\xf3\x64\xbc");
    QTest::newRow("1253") << u"Γειά"_s << Encoding::Windows1253 << Encoding::Windows1253
                          << QByteArray("\xc3\xe5\xe9\xdc");
    QTest::newRow("1255") << u"שלום"_s << Encoding::Windows1255 << Encoding::Windows1255
                          << QByteArray("\xf9\xec\xe5\xed");
    QTest::newRow("UTF-8, emoji") << QString::fromUtf16(u"a\U0001F600") << Encoding::Utf8 << Encoding::Utf8
                                  << QByteArray("a\xf0\x9f\x98\x80");
    QTest::newRow("1252, emoji") << QString::fromUtf16(u"a\U0001F600") << Encoding::Windows1252 << Encoding::Utf8
                                 << QByteArray("a\xf0\x9f\x98\x80");
    // Half a surrogate pair has no form in UTF-8 either, so '?' is sent and the encoding stays as
    // chosen.
    QTest::newRow("UTF-8, lone surrogate") << QString::fromUtf16(u"a\xd800"
                                                                 u"b")
                                           << Encoding::Utf8 << Encoding::Utf8 << QByteArray("a?b");
    // Controls go as spaces in every encoding, so they never force UTF-8.
    QTest::newRow("controls") << QString::fromUtf16(u"\u0085a\tb\u009b") << Encoding::Windows1251
                              << Encoding::Windows1251 << QByteArray(" a b ");
}

void TestTextCodec::sending()
{
    QFETCH(QString, text);
    QFETCH(Encoding, chosen);
    QFETCH(Encoding, sent);
    QFETCH(QByteArray, bytes);
    QCOMPARE(sendingEncoding(text, chosen), sent);
    QCOMPARE(encode(text, sent, Controls::AsSpaces), bytes);
    // wireSize is given the chosen encoding, not the one sent, so it has to work out the change to
    // UTF-8 itself to match the real length.
    QCOMPARE(TextCodec::wireSize(text, chosen), bytes.size());
}

void TestTextCodec::wireSize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Encoding>("chosen");
    QTest::addColumn<int>("bytes");
    QTest::newRow("ASCII") << QString(256, u'a') << Encoding::Utf8 << 256;
    QTest::newRow("Cyrillic in 1251") << QString(128, u'ж') << Encoding::Windows1251 << 128;
    QTest::newRow("Cyrillic in UTF-8") << QString(128, u'ж') << Encoding::Utf8 << 256;
    // Windows-1252 has no ж, so the size is that of the UTF-8 fallback: 128 letters of two bytes.
    QTest::newRow("Cyrillic in 1252 goes UTF-8") << QString(128, u'ж') << Encoding::Windows1252 << 256;
    QTest::newRow("CJK") << QString(10, u'中') << Encoding::Utf8 << 30;
    QTest::newRow("emoji") << QString::fromUtf16(u"\U0001F600\U0001F600") << Encoding::Windows1252 << 8;
}

void TestTextCodec::wireSize()
{
    QFETCH(QString, text);
    QFETCH(Encoding, chosen);
    QFETCH(int, bytes);
    QCOMPARE(TextCodec::wireSize(text, chosen), bytes);
}

void TestTextCodec::terminalInAnEncoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Encoding>("terminal");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("UTF-8 letters") << u"Grüße € 中 ש"_s << Encoding::Utf8 << u"Grüße € 中 ש"_s.toUtf8();
    QTest::newRow("UTF-8 emoji") << QString::fromUtf16(u"\U0001F600") << Encoding::Utf8
                                 << QByteArray("\xf0\x9f\x98\x80");
    // No data byte 255 in UTF-8: nothing for the client's telnet to take as IAC.
    QTest::newRow("UTF-8 y-umlaut") << u"\u00ff\u00fa"_s << Encoding::Utf8 << QByteArray("\xc3\xbf\xc3\xba");
    // In UTF-8 these would be C2 9B and C2 85, which a UTF-8 terminal still obeys as controls, so
    // valid UTF-8 alone is not enough.
    QTest::newRow("UTF-8 C1") << QString::fromUtf16(u"\u009b[2J\u0085") << Encoding::Utf8 << QByteArray("?[2J?");
    QTest::newRow("UTF-8 lone surrogate") << QString::fromUtf16(u"\xdc00") << Encoding::Utf8 << QByteArray("?");
    // In Windows-1251 byte 255 is the letter я, so ordinary Russian text needs the doubling.
    QTest::newRow("1251 IAC doubled") << u"Привет я"_s << Encoding::Windows1251
                                      << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2 \xff\xff");
    QTest::newRow("1251 no C1 byte") << u"Ђ…"_s << Encoding::Windows1251 << QByteArray("??");
    // Unlike sending, terminal output never changes to UTF-8 for a missing character; it shows '?'
    // instead.
    QTest::newRow("KOI8-R lacks é") << u"é"_s << Encoding::Koi8R << QByteArray("?");
    QTest::newRow("1252 as before") << u"€ é"_s << Encoding::Windows1252 << QByteArray("EUR \xe9");
}

void TestTextCodec::terminalInAnEncoding()
{
    QFETCH(QString, text);
    QFETCH(Encoding, terminal);
    QFETCH(QByteArray, bytes);
    QCOMPARE(toTerminal(text, terminal), bytes);
}

void TestTextCodec::utf8TerminalNeverGetsC1()
{
    // Every BMP character but the surrogates, in both modes: no C1 control
    // as UTF-8 (C2 80..C2 9F), no byte 255, and within the room promised.
    QString text;
    // A char16_t counter would wrap from 0xFFFF to 0 and loop forever.
    for (char32_t c = 0; c < 0x10000; ++c) {
        if (!QChar::isSurrogate(c))
            text += QChar(char16_t(c));
    }
    for (Controls controls : {Controls::Keep, Controls::AsSpaces}) {
        QByteArray bytes(text.size() * MaxTerminalBytesPerUnit, '\0');
        bytes.truncate(writeTerminal(bytes.data(), text, controls, Encoding::Utf8) - bytes.constData());
        QVERIFY(isUtf8(bytes));
        QVERIFY(!bytes.contains('\xff'));
        // C2 only occurs as a lead byte in valid UTF-8, which was checked above, so a next byte
        // below A0 can only be 80 to 9F, a C1 control.
        for (qsizetype i = 0; i + 1 < bytes.size(); ++i)
            QVERIFY2(!(uchar(bytes[i]) == 0xC2 && uchar(bytes[i + 1]) < 0xA0), qPrintable(QString::number(i)));
    }
}

QTEST_GUILESS_MAIN(TestTextCodec)
#include "tst_textcodec.moc"
