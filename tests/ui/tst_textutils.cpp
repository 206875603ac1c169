/*
 * Fixes the exact results of the text helpers and of the form helpers for centring and selecting,
 * mostly through tables whose rows each cover one case. Several test methods bear the name of the
 * function they test and hide it, hence the leading :: on those calls. The two split functions run
 * on the same table and are also compared with each other, so a change of rule has to be made in
 * both. Length and speed are tested on generated text instead.
 */
#include "core/TextUtils.h"
#include "toolkit/FormUtils.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QWidget>

using namespace Qt::StringLiterals;

class TextUtilsTest : public QObject
{
    Q_OBJECT

private slots:
    void takeToken_data();
    void takeToken();
    void splitText_data();
    void splitText();
    // Sharing the table obliges its rows to use a delimiter of one character, as the view version
    // takes a single character.
    void splitTextViews_data() { splitText_data(); }
    void splitTextViews();
    void splitTextBeyondSixteenBits();
    void splitTextIsLinear();
    void hexToLong_data();
    void hexToLong();
    void timestamp_data();
    void timestamp();
    void cleanInputLine_data();
    void cleanInputLine();
    void centerOffset_data();
    void centerOffset();
    void centerFormOnScreen();
    void selectAllText_data();
    void selectAllText();
};

// The text is cut at the first delimiter, which is dropped. An empty token has two meanings: ",ab"
// and plain "ab" both give an empty token and leave "ab".
void TextUtilsTest::takeToken_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("rest");

    QTest::newRow("middle") << u"ab,cd,ef"_s << u"ab"_s << u"cd,ef"_s;
    QTest::newRow("at start") << u",ab"_s << QString() << u"ab"_s;
    QTest::newRow("at end") << u"ab,"_s << u"ab"_s << QString();
    QTest::newRow("none: text unchanged") << u"abc"_s << QString() << u"abc"_s;
    QTest::newRow("empty") << QString() << QString() << QString();
}

void TextUtilsTest::takeToken()
{
    QFETCH(QString, text);
    QFETCH(QString, token);
    QFETCH(QString, rest);

    // Shortens its argument in place, so the next line checks what is left in the same variable.
    QCOMPARE(::takeToken(text, u","), token);
    QCOMPARE(text, rest);
}

// Tokens are taken from the front until the limit is reached or, after the first one, an empty
// token turns up; whatever is left then becomes the last piece. A limit of -1 means no limit. Each
// row expects at least two pieces, even the one for empty text.
void TextUtilsTest::splitText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected");

    const QString comma = u","_s;
    QTest::newRow("a,b,c -1") << u"a,b,c"_s << comma << -1 << QStringList{u"a"_s, u"b"_s, u"c"_s};
    QTest::newRow("a,b,c 1") << u"a,b,c"_s << comma << 1 << QStringList{u"a"_s, u"b,c"_s};
    QTest::newRow("a,b,c,d 2") << u"a,b,c,d"_s << comma << 2 << QStringList{u"a"_s, u"b"_s, u"c,d"_s};
    // After "a" the rest is ",b,c". The next token is empty, which ends the splitting with its
    // delimiter already dropped, so "b,c" stays whole although there is no limit.
    QTest::newRow("a,,b,c -1") << u"a,,b,c"_s << comma << -1 << QStringList{u"a"_s, u"b,c"_s};
    QTest::newRow(",a -1") << u",a"_s << comma << -1 << QStringList{QString(), u"a"_s};
    // With no delimiter the first token is empty and the whole text is the remainder, so the text
    // is found in the second piece, not the first.
    QTest::newRow("abc -1") << u"abc"_s << comma << -1 << QStringList{QString(), u"abc"_s};
    QTest::newRow("abc 3") << u"abc"_s << comma << 3 << QStringList{QString(), u"abc"_s};
    QTest::newRow("empty -1") << QString() << comma << -1 << QStringList{QString(), QString()};
    QTest::newRow("empty 2") << QString() << comma << 2 << QStringList{QString(), QString()};
    QTest::newRow("a,b, -1") << u"a,b,"_s << comma << -1 << QStringList{u"a"_s, u"b"_s, QString()};
    // After "a" no delimiter is left in "b", so the splitting ends there and the unused part of
    // the limit adds no empty pieces.
    QTest::newRow("limit above token count") << u"a,b"_s << comma << 5 << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("limit 0 acts as 1") << u"a,b,c"_s << comma << 0 << QStringList{u"a"_s, u"b,c"_s};
    QTest::newRow("limit -5 acts as 1") << u"a,b,c"_s << comma << -5 << QStringList{u"a"_s, u"b,c"_s};
    // The first token is empty and is kept, leaving ",a". The second is empty too and ends the
    // splitting, so it adds no piece of its own and "a" is the remainder.
    QTest::newRow(",,a 2: second delimiter consumed") << u",,a"_s << comma << 2 << QStringList{QString(), u"a"_s};
    QTest::newRow("more tokens than eight")
        << u"a,b,c,d,e,f,g,h,i,j"_s << comma << -1
        << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s, u"h"_s, u"i"_s, u"j"_s};

    // The gateway's own uses.
    QTest::newRow("event line keeps its text whole")
        << u"1005 TALK Someone 0010 \"hello  there, world\""_s << u" "_s << 4
        << QStringList{u"1005"_s, u"TALK"_s, u"Someone"_s, u"0010"_s, u"\"hello  there, world\""_s};
    QTest::newRow("no space, limit 1: empty code")
        << u"garbage"_s << u" "_s << 1 << QStringList{QString(), u"garbage"_s};
    QTest::newRow("ends in CR: empty last")
        << u"1018 INFO \"x\"\r"_s << u"\r"_s << -1 << QStringList{u"1018 INFO \"x\""_s, QString()};
}

void TextUtilsTest::splitText()
{
    QFETCH(QString, text);
    QFETCH(QString, delimiter);
    QFETCH(int, limit);
    QFETCH(QStringList, expected);

    // Unlike takeToken(), splitText() must leave its input as it was.
    const QString before = text;
    QCOMPARE(::splitText(text, delimiter, limit), expected);
    QCOMPARE(text, before);
}

void TextUtilsTest::splitTextViews()
{
    QFETCH(QString, text);
    QFETCH(QString, delimiter);
    QFETCH(int, limit);
    QFETCH(QStringList, expected);
    // front() below needs a character to return, and a longer delimiter would silently be tested
    // by its first character alone.
    QCOMPARE(delimiter.size(), 1);

    // Left-overs of an earlier split must not survive.
    TextPieces pieces{u"stale", u"pieces", u"left", u"over"};
    ::splitTextViews(text, delimiter.front(), limit, pieces);
    // The pieces are views that own no characters, so text has to stay alive and unchanged while
    // they are read. Copying them to strings allows a comparison with the expected list.
    QStringList copied;
    for (const QStringView piece : pieces)
        copied.append(piece.toString());
    // For "abc" two pieces are expected; had the four old ones been kept, there would be six.
    QCOMPARE(copied, expected);
    QCOMPARE(copied, ::splitText(text, delimiter, limit));
}

void TextUtilsTest::splitTextBeyondSixteenBits()
{
    // Past the original 16-bit counters the same rules simply go on.
    const QString longPiece(40000, u'x');
    // 40000 is above 32767, the largest signed 16-bit number, so both the piece's length and the
    // delimiter's position exceed it.
    QCOMPARE(::splitText(longPiece + u' ' + longPiece, u" ", -1), (QStringList{longPiece, longPiece}));
    QString rest = longPiece + u",tail"_s;
    QCOMPARE(::takeToken(rest, u","), longPiece);
    QCOMPARE(rest, u"tail"_s);

    QStringList tokens;
    // Gives the numbers 1 to 10 in turn. No token is empty, which matters because an empty one
    // would end the split early.
    for (int i = 0; i < 40000; ++i)
        tokens.append(QString::number(i % 10 + 1));
    const QStringList split = ::splitText(tokens.join(u' '), u" ", -1);
    QCOMPARE(split.size(), 40000);
    QCOMPARE(split.first(), u"1"_s);
    // Index 39998 holds "9" and the last one "10", so a result shifted by one place would show.
    QCOMPARE(split.at(39998), tokens.at(39998));
    QCOMPARE(split.last(), tokens.last());
}

void TextUtilsTest::splitTextIsLinear()
{
    // A copy of the remainder per token would take minutes here.
    QString text;
    for (int i = 0; i < 500000; ++i)
        text += u"ab "_s;
    QElapsedTimer timer;
    timer.start();
    const QStringList split = ::splitText(text, u" ", -1);
    // 500000 tokens, plus the empty remainder after the final space.
    QCOMPARE(split.size(), 500001);
    // The text has 1.5 million characters, so copying the remainder for each token would move
    // about 750000 characters on average, half a million times.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(u"took %1 ms"_s.arg(timer.elapsed())));
}

// Each character moves the value up by four bits and adds its digit; bits pushed beyond the 32nd
// are lost. No input is rejected, so a result of 0 may also come from text without a single hex
// digit.
void TextUtilsTest::hexToLong_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("expected");

    QTest::newRow("0010") << u"0010"_s << 16;
    QTest::newRow("0002") << u"0002"_s << 2;
    QTest::newRow("ff") << u"ff"_s << 255;
    QTest::newRow("mixed case") << u"aBcD"_s << 0xabcd;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("largest") << u"7FFFFFFF"_s << 2147483647;
    QTest::newRow("leading zeros beyond 8 digits") << u"0000000000000010"_s << 16;
    // Beyond the accepted range: the low 32 bits, read as signed.
    QTest::newRow("80000000 wraps") << u"80000000"_s << qint32(-2147483647 - 1);
    QTest::newRow("FFFFFFFF wraps") << u"FFFFFFFF"_s << -1;
    // The leading 1 stands for bit 32 and falls away, which leaves hex 10, that is 16.
    QTest::newRow("nine digits keep the low 32 bits") << u"100000010"_s << 16;
    QTest::newRow("very long") << QString(1000, u'F') << -1;
    // A non-hex character is the digit 0 in its place.
    QTest::newRow("G counts as 0") << u"1G"_s << 16;
    // "x" is no prefix mark but a zero digit: the digits 0, 0, 1, 0 give 16.
    QTest::newRow("0x10") << u"0x10"_s << 16;
    QTest::newRow("blank") << u" 1"_s << 1;
    // This is the Arabic-Indic digit one. Unicode-aware digit tests would accept it as 1, but only
    // the Latin characters count here.
    QTest::newRow("non-Latin digit") << u"\u0661"_s << 0;
}

void TextUtilsTest::hexToLong()
{
    QFETCH(QString, text);
    QFETCH(qint32, expected);
    QCOMPARE(::hexToLong(text), expected);
}

void TextUtilsTest::timestamp_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("expected");

    // Day, month and hours are padded to two digits and the year is cut to two. The space after
    // the bracket is part of the result.
    QTest::newRow("padded") << QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)) << u"[05.03.24 07:08:09] "_s;
    QTest::newRow("24-hour") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)) << u"[31.12.99 23:59:59] "_s;
}

void TextUtilsTest::timestamp()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, expected);
    QCOMPARE(chatTimestamp(when), expected);
    // The same moment given in UTC still prints local time.
    QCOMPARE(chatTimestamp(when.toUTC()), expected);
}

void TextUtilsTest::centerOffset_data()
{
    QTest::addColumn<int>("screen");
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("expected");

    // 9001 - 3000 = 6001, and half of that is 3000.5.
    QTest::newRow("fraction dropped") << 9001 << 3000 << 3000;
    QTest::newRow("exact") << 800 << 200 << 300;
    QTest::newRow("same size") << 800 << 800 << 0;
    QTest::newRow("larger window: negative") << 800 << 1000 << -100;
    // 801 - 1000 = -199, halved to -99.5. Integer division gives -99, while rounding down would
    // give -100.
    QTest::newRow("negative fraction toward zero") << 801 << 1000 << -99;
}

void TextUtilsTest::centerOffset()
{
    QFETCH(int, screen);
    QFETCH(int, window);
    QFETCH(int, expected);
    QCOMPARE(::centerOffset(screen, window), expected);
}

void TextUtilsTest::centerFormOnScreen()
{
    // The full screen area, not the part left free by panels, so centerWindow() must ignore panels
    // as well.
    const QRect area = QGuiApplication::primaryScreen()->geometry();
    // The odd sizes bring the rounding into play. The second window is 101 wider than the screen,
    // so without a frame it has to start 50 pixels left of the screen's edge: -101 / 2 = -50.
    for (const QSize size : {QSize(301, 201), QSize(area.width() + 101, 50)}) {
        QWidget window;
        window.resize(size);
        centerWindow(&window);
        // The area's own corner is added because a primary screen need not start at 0,0.
        QCOMPARE(window.frameGeometry().topLeft(),
                 QPoint(area.left() + (area.width() - window.frameGeometry().width()) / 2,
                        area.top() + (area.height() - window.frameGeometry().height()) / 2));
    }
}

void TextUtilsTest::selectAllText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("text") << u"useast.battle.net"_s;
}

void TextUtilsTest::selectAllText()
{
    QFETCH(QString, text);
    QLineEdit field;
    field.setText(text);
    // Starts from the middle of the text, so a selection that merely ran from the cursor to the
    // end would fail.
    field.setCursorPosition(int(text.size() / 2));
    ::selectAllText(&field);
    QCOMPARE(field.selectedText(), text);
    // An empty field can have no selection, and selectionStart() then returns -1, so that case is
    // checked by the cursor instead.
    if (text.isEmpty()) {
        QVERIFY(!field.hasSelectedText());
        QCOMPARE(field.cursorPosition(), 0);
    } else {
        QCOMPARE(field.selectionStart(), 0);
        QCOMPARE(field.selectionLength(), int(text.size()));
    }
}

// Control characters and line separators become spaces, with CR LF counting as one, and the cursor
// moves along with the text. The result may be 256 long, or as long as the line was before the
// edit if that is more. What is too much is removed just before the cursor, at the end of the new
// text. "cut" reports that removal alone, not a CR LF that shrank to one space.
void TextUtilsTest::cleanInputLine_data()
{
    QTest::addColumn<QString>("text"); // after the edit
    QTest::addColumn<int>("cursor");   // the edit's end
    QTest::addColumn<int>("previous"); // the length before it
    QTest::addColumn<QString>("cleaned");
    QTest::addColumn<int>("cursorAfter");
    QTest::addColumn<bool>("cut");

    QTest::newRow("plain text stays") << u"hello"_s << 5 << 0 << u"hello"_s << 5 << false;
    QTest::newRow("LF") << u"a\nb"_s << 3 << 0 << u"a b"_s << 3 << false;
    QTest::newRow("CR") << u"a\rb"_s << 3 << 0 << u"a b"_s << 3 << false;
    QTest::newRow("CR LF is one space") << u"a\r\nb"_s << 4 << 0 << u"a b"_s << 3 << false;
    QTest::newRow("LF CR is two") << u"a\n\rb"_s << 4 << 0 << u"a  b"_s << 4 << false;
    QTest::newRow("TAB") << u"a\tb"_s << 3 << 0 << u"a b"_s << 3 << false;
    // The length is given because the embedded NUL would otherwise end the text. The literal is
    // split since c, d and e are hex digits and would be read as part of the escape before them.
    QTest::newRow("NUL, ESC, DEL, C1") << QStringView(u"a\0b\x1b"
                                                      u"c\x7f"
                                                      u"d\x85"
                                                      u"e",
                                                      9)
                                              .toString()
                                       << 9 << 0 << u"a b c d e"_s << 9 << false;
    QTest::newRow("Unicode line separator") << QString::fromUtf16(u"a\u2028b") << 3 << 0 << u"a b"_s << 3 << false;
    // With the line feed turned into a space, "/join" is ordinary text in the middle of the one
    // line.
    QTest::newRow("hidden command") << u"hi\n/join Elsewhere"_s << 18 << 0 << u"hi /join Elsewhere"_s << 18 << false;
    QTest::newRow("leading line end") << u"\r\n/join x"_s << 9 << 0 << u" /join x"_s << 8 << false;
    // A cursor inside the pair ends up behind the single space that replaces it.
    QTest::newRow("cursor between CR and LF") << u"a\r\nb"_s << 2 << 0 << u"a b"_s << 2 << false;
    QTest::newRow("pasted in the middle") << u"ab\r\ncd"_s << 4 << 4 << u"ab cd"_s << 3 << false;
    QTest::newRow("two CR LF before the cursor") << u"a\r\n\r\nb"_s << 5 << 2 << u"a  b"_s << 3 << false;
    QTest::newRow("lines copied on Windows") << u"line1\r\nline2\r\n"_s << 14 << 0 << u"line1 line2 "_s << 12 << false;
    QTest::newRow("256 is allowed") << QString(256, u'x') << 256 << 200 << QString(256, u'x') << 256 << false;
    // 264 characters are 8 too many. The 8 before the cursor at 260 go, so two of the ten "p"
    // stay, "tail" is untouched and the cursor ends at 252.
    QTest::newRow("over-long paste is cut at its end") << QString(250, u'x') + QString(10, u'p') + u"tail"_s << 260
                                                       << 254 << QString(250, u'x') + u"pptail"_s << 252 << true;
    // The pair first becomes one space, leaving 258 characters; the two too many are then "yz".
    // Measuring before cleaning would have cut three.
    QTest::newRow("cut after cleaning") << QString(255, u'x') + u"\r\nyz"_s << 259 << 255 << QString(255, u'x') + u" "_s
                                        << 256 << true;
    QTest::newRow("cut after several CR LF") << QString(250, u'x') + u"\r\na\r\nb\r\nc\r\n"_s << 262 << 250
                                             << QString(250, u'x') + u" a b c"_s << 256 << true;
    // The line had 300 characters before the edit, so 300 is the limit here: "abc" is removed but
    // the old text is not cut down to 256.
    QTest::newRow("a line already longer only never grows")
        << QString(300, u'x') + u"abc"_s << 303 << 300 << QString(300, u'x') << 300 << true;
    // 257 units are one too many, but removing one would leave half of the emoji's pair, so both
    // go and 255 remain.
    QTest::newRow("a surrogate pair is not split")
        << QString(255, u'x') + QString::fromUtf16(u"\U0001F600") << 257 << 255 << QString(255, u'x') << 255 << true;
}

void TextUtilsTest::cleanInputLine()
{
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(int, previous);
    QFETCH(QString, cleaned);
    QFETCH(int, cursorAfter);
    QFETCH(bool, cut);
    const CleanedLine line = ::cleanInputLine(text, cursor, previous, 256);
    QCOMPARE(line.text, cleaned);
    // The cast is needed because QCOMPARE wants the same type on both sides.
    QCOMPARE(line.cursor, qsizetype(cursorAfter));
    QCOMPARE(line.cut, cut);
}

QTEST_MAIN(TextUtilsTest)
#include "tst_textutils.moc"
