/*
 * Checks the bytes sent at login and for chat, the parsing of server addresses, and the way
 * received bytes become lines and then events. Received blocks go through LineFramer::feed(),
 * which returns the finished lines; each of these goes to handleEventLine(), which updates the
 * SessionState and calls the sink. TCP may break the stream anywhere, so the split tests cut one
 * stream in many places and demand the uncut result. A framer carries state from one feed() to the
 * next, so each replay starts with a new one.
 */
#include "core/SessionState.h"
#include "gateway/GatewayEvents.h"
#include "gateway/Protocol.h"
#include "support/RecordingSink.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace Protocol;

namespace {

// A channel's worth of traffic: every handled code, CR LF and lone CR
// endings, spaces inside texts, a word after a product code, 8-bit bytes.
const QByteArray kStream = "2010 NAME Zed\r\n"
                           "1018 INFO \"Welcome to Battle.net!\"\r\n"
                           "1007 CHANNEL \"Public Chat 1\"\r\n"
                           "1001 USER Zed 0010 [CHAT]\r\n"
                           "1001 USER Ann 0012 [STAR]\r"
                           "1001 USER Bob 0000 [D2XP] extra words\r\n"
                           "1002 JOIN Cy 0000 [JSTR]\r\n"
                           "1005 TALK Ann 0012 \"hello there,  all\"\r"
                           "1005 TALK Bob 0010 \"caf\xe9 \x80 5\"\r\n"
                           "1009 USER Bob 0020\r\n"
                           "1003 LEAVE Cy\r\n"
                           "1004 WHISPER Zed 0010 \"note to self\"\r\n"
                           "1004 WHISPER Ann 0012 \"psst\"\r\n"
                           "1010 WHISPER Ann 0012 \"back at you\"\r\n"
                           "1019 ERROR \"That user is not logged on.\"\r\n"
                           "1023 EMOTE Zed 0010 \"waves\"\r\n"
                           "1023 EMOTE Ann 0012 \"bows\"\r"
                           "2000 NULL\r\n"
                           "\n1018 INFO \"only one LF is dropped\"\r\n"
                           " 1002 JOIN Ghost 0000 [STAR]\r\n"
                           "\r\n"
                           "1007 CHANNEL \"Op Zed\"\r\n"
                           "1001 USER Zed 0012 [CHAT]\r\n"
                           "1018 INFO \"unfinished";

// All that a replay leaves behind and the split test compares: the sink's calls in order, the
// final nick rows, and the channel and own name from the state.
struct Outcome
{
    QStringList log;
    QStringList rows;
    QString channel;
    QString unique;
};

// Sink, state and framer are new on each call, so the outcome depends on the blocks alone. Lines
// are handled before the next block is fed, as they would be on a live connection. The views do
// not own their bytes; the caller's array must outlive the call.
Outcome replayBlocks(const QList<QByteArrayView> &blocks)
{
    SessionState state;
    RecordingSink sink;
    LineFramer framer;
    for (QByteArrayView block : blocks) {
        for (const QString &line : framer.feed(block))
            handleEventLine(line, sink, state);
    }
    return {sink.log, sink.nickRows(), state.channel, state.uniqueName};
}

// Framing without the event handler, for tests that compare the lines themselves.
QStringList frameAll(const QList<QByteArrayView> &blocks)
{
    LineFramer framer;
    QStringList lines;
    for (QByteArrayView block : blocks)
        lines += framer.feed(block);
    return lines;
}

} // namespace

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void sentBytes();
    void serverAddress_data();
    void serverAddress();

    void framing_data();
    void framing();
    void framingKeepsIncompleteTail();
    void framingIsIndependentOfSplits();
    void eventsAreIndependentOfSplits();
    void longLineIsBoundedAndDropped();
    void longLineDroppedHoweverItArrives_data();
    void longLineDroppedHoweverItArrives();

    void products_data();
    void products();
    void pictures_data();
    void pictures();
    void enclosedFields_data();
    void enclosedFields();
};

void TestProtocol::sentBytes()
{
    // Two bytes, 03 and 04, come first; then name and password, each closed by CR LF.
    QCOMPARE(loginRecord(u"Zed"_s, u"secret"_s), QByteArray("\x03\x04Zed\r\nsecret\r\n"));
    // The e with an acute accent goes out as the single byte E9. The "d" is written \x64 because a
    // hex escape takes in every hex digit that follows, so "\xe9d" would be read as one escape. An
    // empty password still sends its CR LF.
    QCOMPARE(loginRecord(QString::fromUtf16(u"Z\u00e9d"), QString()), QByteArray("\x03\x04Z\xe9\x64\r\n\r\n"));
    QCOMPARE(chatLineBytes(u"/join Op Zed"_s), QByteArray("/join Op Zed\r\n"));
    // A character Windows-1252 lacks sends the whole line in UTF-8, never "?".
    QCOMPARE(chatLineBytes(QString::fromUtf16(u"5 \u20ac \u4e2d")), QByteArray("5 \xe2\x82\xac \xe4\xb8\xad\r\n"));
    // Windows-1252 does have the euro sign, as byte 80. In the line before, the same sign took
    // three bytes because the Chinese character forced the whole line into UTF-8.
    QCOMPARE(chatLineBytes(QString::fromUtf16(u"5 \u20ac")), QByteArray("5 \x80\r\n"));
}

// Valid texts come first, then those to be refused. Without a port the result is 6112. For refused
// texts the host and port columns are fillers that are not compared.
void TestProtocol::serverAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("name") << u"useast.example.net"_s << true << u"useast.example.net"_s << 6112;
    QTest::newRow("trimmed") << u"  10.0.0.1 \t"_s << true << u"10.0.0.1"_s << 6112;
    QTest::newRow("name:port") << u"localhost:40000"_s << true << u"localhost"_s << 40000;
    QTest::newRow("port 1") << u"h:1"_s << true << u"h"_s << 1;
    QTest::newRow("port 65535") << u"h:65535"_s << true << u"h"_s << 65535;
    // Read as decimal despite the leading zero: "080" is port 80.
    QTest::newRow("leading zero port") << u"h:080"_s << true << u"h"_s << 80;
    QTest::newRow("[v6]:port") << u"[::1]:6200"_s << true << u"::1"_s << 6200;
    QTest::newRow("[v6]") << u"[fe80::1]"_s << true << u"fe80::1"_s << 6112;
    // Several colons without brackets make the whole text the host, so the "7" at the end is not
    // taken for a port. An IPv6 address needs brackets to carry one.
    QTest::newRow("bare v6") << u"2001:db8::7"_s << true << u"2001:db8::7"_s << 6112;
    QTest::newRow("bare v6 loopback") << u"::1"_s << true << u"::1"_s << 6112;

    QTest::newRow("empty") << QString() << false << QString() << 6112;
    QTest::newRow("spaces") << u"   "_s << false << QString() << 6112;
    QTest::newRow("port 0") << u"h:0"_s << false << QString() << 6112;
    QTest::newRow("port 65536") << u"h:65536"_s << false << QString() << 6112;
    // Too large for any integer type the parser could use, so overflow must end in refusal and not
    // wrap round to some valid port.
    QTest::newRow("huge port") << u"h:99999999999999999999"_s << false << QString() << 6112;
    QTest::newRow("empty port") << u"h:"_s << false << QString() << 6112;
    // QString's number conversion accepts a leading plus, so converting successfully is not enough
    // to make a port valid.
    QTest::newRow("signed port") << u"h:+80"_s << false << QString() << 6112;
    QTest::newRow("port with letters") << u"h:80a"_s << false << QString() << 6112;
    QTest::newRow("no host") << u":6112"_s << false << QString() << 6112;
    QTest::newRow("unclosed bracket") << u"[::1:6112"_s << false << QString() << 6112;
    // After the closing bracket the text must end or go on with a colon.
    QTest::newRow("junk after bracket") << u"[::1]6112"_s << false << QString() << 6112;
    QTest::newRow("empty brackets") << u"[]:6112"_s << false << QString() << 6112;
}

void TestProtocol::serverAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    const ServerAddress address = parseServerAddress(text);
    QCOMPARE(address.valid, valid);
    // The host and port of a refused address are left open, so callers have to look at valid
    // first.
    if (valid) {
        QCOMPARE(address.host, host);
        QCOMPARE(int(address.port), port);
    }
}

void TestProtocol::framing_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("two CR LF lines") << QByteArray("1018 INFO \"a\"\r\n1019 ERROR \"b\"\r\n")
                                     << QStringList{u"1018 INFO \"a\""_s, u"1019 ERROR \"b\""_s};
    QTest::newRow("CR alone") << QByteArray("a\rb\r") << QStringList{u"a"_s, u"b"_s};
    // The LF right after the CR belongs to the line end; the second LF is the first character of
    // the next line.
    QTest::newRow("one LF dropped, not two") << QByteArray("a\r\n\nb\r") << QStringList{u"a"_s, u"\nb"_s};
    // Three CRs end three empty lines, and the LF after the second CR is dropped.
    QTest::newRow("empty lines kept") << QByteArray("\r\r\n\r") << QStringList{QString(), QString(), QString()};
    QTest::newRow("LF alone ends nothing") << QByteArray("a\nb\r") << QStringList{u"a\nb"_s};
    QTest::newRow("leading space kept") << QByteArray(" 1002 JOIN x\r\n") << QStringList{u" 1002 JOIN x"_s};
    // The length is given because the constructor would otherwise stop at the NUL. The five bytes
    // are "a", NUL, "b", FF and CR.
    QTest::newRow("NUL and 0xFF") << QByteArray("a\0b\xff\r", 5) << QStringList{u"a\u0000b\u00ff"_s};
    // Text without its CR is not returned; it waits for a later feed().
    QTest::newRow("no CR") << QByteArray("1018 INFO \"x\"") << QStringList();
}

void TestProtocol::framing()
{
    QFETCH(QByteArray, block);
    QFETCH(QStringList, lines);
    LineFramer framer;
    QCOMPARE(framer.feed(block), lines);
}

void TestProtocol::framingKeepsIncompleteTail()
{
    LineFramer framer;
    QCOMPARE(framer.feed("1005 TALK Ann 0010 \"hel"), QStringList());
    // The 20 bytes up to and including the quote, plus "hel".
    QCOMPARE(framer.pendingBytes(), 23);
    // The line is put together from the kept tail and the new block.
    QCOMPARE(framer.feed("lo\"\r"), QStringList{u"1005 TALK Ann 0010 \"hello\""_s});
    // CR at the end of one block, its LF at the start of the next.
    QCOMPARE(framer.feed("\n1003 LEAVE Ann\r"), QStringList{u"1003 LEAVE Ann"_s});
    framer.feed("half a line");
    // Drops the half line, so it cannot run into the first line of a new connection.
    framer.reset();
    QCOMPARE(framer.pendingBytes(), 0);
    QCOMPARE(framer.feed("new\r"), QStringList{u"new"_s});
}

// Cuts the stream at every position, both ends included so that an empty block is fed too, then
// feeds it byte by byte.
void TestProtocol::framingIsIndependentOfSplits()
{
    const QStringList whole = frameAll({kStream});
    // Counts the empty line and the two odd lines that start with LF or a blank, but not the
    // unfinished text at the end.
    QCOMPARE(whole.size(), 23);
    QCOMPARE(whole.at(18), u"\n1018 INFO \"only one LF is dropped\""_s);
    for (qsizetype cut = 0; cut <= kStream.size(); ++cut) {
        const QByteArrayView s(kStream);
        QCOMPARE(frameAll({s.first(cut), s.sliced(cut)}), whole);
    }
    QList<QByteArrayView> bytes;
    for (qsizetype i = 0; i < kStream.size(); ++i)
        bytes.append(QByteArrayView(kStream).sliced(i, 1));
    QCOMPARE(frameAll(bytes), whole);
}

void TestProtocol::eventsAreIndependentOfSplits()
{
    const Outcome whole = replayBlocks({kStream});
    // The stream really exercises the handler: second channel, its one row.
    QCOMPARE(whole.channel, u"Op Zed"_s);
    QCOMPARE(whole.unique, u"Zed"_s);
    // Only the second channel's user is left, so the CHANNEL line cleared the earlier rows. Flags
    // 0012, read as hex, hold the operator bit 0x02, whose picture in pictures_data() is 2.
    QCOMPARE(whole.rows, QStringList{u"Zed&CHAT|Zed|2"_s});
    // Received bytes are read as Windows-1252: E9 becomes the accented e and 80 the euro sign.
    QVERIFY(whole.log.contains(u"addChatLine [yellow]<Bob> [white]caf\u00e9 \u20ac 5"_s));
    // Both blanks survive, so the text is taken whole and not put together from split words.
    QVERIFY(whole.log.contains(u"addChatLine [white]<Ann> hello there,  all"_s));
    // The framer keeps the blank in front of 1002, and the handler then ignores the line.
    QVERIFY(!whole.log.join(u'\n').contains(u"Ghost"_s));
    QVERIFY(!whole.log.join(u'\n').contains(u"unfinished"_s));
    // An LF in front of the code makes the handler ignore the line in the same way.
    QVERIFY(!whole.log.join(u'\n').contains(u"only one LF"_s));

    const QByteArrayView s(kStream);
    for (qsizetype cut = 0; cut <= kStream.size(); ++cut) {
        const Outcome split = replayBlocks({s.first(cut), s.sliced(cut)});
        // The log is compared as a whole, so a call that is repeated, missing or out of order
        // shows up even where the final state is the same.
        QCOMPARE(split.log, whole.log);
        QCOMPARE(split.rows, whole.rows);
        QCOMPARE(split.channel, whole.channel);
        QCOMPARE(split.unique, whole.unique);
    }
    // And three-way splits around the CR LF pairs, where a framer would go wrong first.
    for (qsizetype cr = s.indexOf('\r'); cr >= 0; cr = s.indexOf('\r', cr + 1)) {
        // The CR is a block of its own, so its LF opens the third block. For a lone CR the third
        // block opens with text instead, and its first character must not be lost.
        const Outcome split = replayBlocks({s.first(cr), s.sliced(cr, 1), s.sliced(cr + 1)});
        QCOMPARE(split.log, whole.log);
    }
}

// A peer that does not end its line must not make the buffer grow without limit. The bound is
// checked after every block, and the line is dropped up to its CR instead of being returned in
// part.
void TestProtocol::longLineIsBoundedAndDropped()
{
    LineFramer framer;
    // The finished line comes out at once; the start of the TALK line stays pending and grows in
    // the loop.
    QCOMPARE(framer.feed("1018 INFO \"before\"\r\n1005 TALK Ann 0010 \""), QStringList{u"1018 INFO \"before\""_s});
    const QByteArray chunk(4096, 'x');
    for (int i = 0; i < 256; ++i) { // 1 MiB without a line end
        QCOMPARE(framer.feed(chunk), QStringList());
        QVERIFY(framer.pendingBytes() <= LineFramer::MaxPendingBytes);
    }
    // The long line's end is not read as a line; the next one is handled.
    QCOMPARE(framer.feed("1003 LEAVE x\"\r\n1018 INFO \"after\"\r\n"), QStringList{u"1018 INFO \"after\""_s});
    QCOMPARE(framer.feed("1003 LEAVE Ann\r"), QStringList{u"1003 LEAVE Ann"_s});

    // The same, one byte per arrival, as a slow peer would send it.
    for (qsizetype i = 0; i < LineFramer::MaxPendingBytes + 10; ++i) {
        QCOMPARE(framer.feed("z"), QStringList());
        QVERIFY(framer.pendingBytes() <= LineFramer::MaxPendingBytes);
    }
    // The loop went 10 bytes past the bound. The buffer was emptied when the bound was crossed,
    // and later bytes are thrown away without being stored.
    QCOMPARE(framer.pendingBytes(), 0);
    // This CR ends the dropped line: nothing is returned, but discarding stops.
    QCOMPARE(framer.feed("z\r"), QStringList());
    // The dropped line's LF arrives in a new block and is still removed, so the CR of a discarded
    // line counts like any other.
    QCOMPARE(framer.feed("\n1018 INFO \"after\"\r"), QStringList{u"1018 INFO \"after\""_s});
}

// The bound covers the text before the CR, so exactly MaxPendingBytes is kept and one byte more is
// not.
void TestProtocol::longLineDroppedHoweverItArrives_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("kept");
    QTest::newRow("at the bound") << int(LineFramer::MaxPendingBytes) << true;
    QTest::newRow("one over") << int(LineFramer::MaxPendingBytes) + 1 << false;
    // Fed as one block, this line has its CR in view from the start. Checking only what is left
    // over after a block would let it through.
    QTest::newRow("far over") << 5 * int(LineFramer::MaxPendingBytes) << false;
}

void TestProtocol::longLineDroppedHoweverItArrives()
{
    QFETCH(int, length);
    QFETCH(bool, kept);
    const QByteArray stream = QByteArray(length, 'y') + "\r\nnext\r\n";
    // The short line after the long one must come out in every case, which shows that dropping
    // stops at the right CR.
    const QStringList expected = kept ? QStringList{QString(length, u'y'), u"next"_s} : QStringList{u"next"_s};
    const QByteArrayView s(stream);
    QCOMPARE(frameAll({s}), expected);
    // A cut well inside the line; it needs a stream of at least 1000 bytes.
    QCOMPARE(frameAll({s.first(1000), s.sliced(1000)}), expected);
    // Cuts just before the CR, so the whole line is pending with no end in sight. At the bound the
    // buffer is then exactly full, and the line must still be kept.
    QCOMPARE(frameAll({s.first(length), s.sliced(length)}), expected);
    // The last letter arrives together with the CR, so the length has to be checked over both
    // blocks.
    QCOMPARE(frameAll({s.first(length - 1), s.sliced(length - 1)}), expected);
    // Cuts between CR and LF, so the LF has to be dropped from the start of the second block after
    // a kept line and a discarded one alike.
    QCOMPARE(frameAll({s.first(length + 1), s.sliced(length + 1)}), expected);
}

// The known codes have pictures 7 to 17 in row order; everything else gets 18 and "Unknown".
void TestProtocol::products_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("picture");
    QTest::addColumn<QString>("joinName");

    QTest::newRow("CHAT") << u"CHAT"_s << 7 << u"chat"_s;
    QTest::newRow("DRTL") << u"DRTL"_s << 8 << u"Diablo"_s;
    QTest::newRow("DSHR") << u"DSHR"_s << 9 << u"Diablo: Shareware"_s;
    QTest::newRow("STAR") << u"STAR"_s << 10 << u"StarCraft"_s;
    QTest::newRow("SSHR") << u"SSHR"_s << 11 << u"StarCraft: Shareware"_s;
    QTest::newRow("JSTR") << u"JSTR"_s << 12 << u"Japanese Starcraft"_s;
    QTest::newRow("SEXP") << u"SEXP"_s << 13 << u"StarCraft: Brood War"_s;
    QTest::newRow("W2BN") << u"W2BN"_s << 14 << u"Warcraft II Battle.net Edition"_s;
    QTest::newRow("D2DV") << u"D2DV"_s << 15 << u"Diablo II"_s;
    QTest::newRow("D2XP") << u"D2XP"_s << 16 << u"Diablo II: Lord of Destruction"_s;
    QTest::newRow("WAR3") << u"WAR3"_s << 17 << u"Warcraft III: Reign of Chaos"_s;
    // The code must match exactly, so other case, a part of a code or an extra letter all count as
    // unknown.
    QTest::newRow("lower case") << u"chat"_s << 18 << u"Unknown"_s;
    QTest::newRow("prefix") << u"STA"_s << 18 << u"Unknown"_s;
    QTest::newRow("longer") << u"STARX"_s << 18 << u"Unknown"_s;
    QTest::newRow("empty") << QString() << 18 << u"Unknown"_s;
}

void TestProtocol::products()
{
    QFETCH(QString, code);
    QFETCH(int, picture);
    QFETCH(QString, joinName);
    const Product product = lookupProduct(code);
    QCOMPARE(product.picture, picture);
    QCOMPARE(QString::fromLatin1(product.joinName), joinName);
}

// Where several flags are set, the full selection takes the one with the higher picture: 0x0a
// (operator 2, sysop 4) gives 4 and 0x22 gives 5. The short selection looks only at operator and
// squelched, and squelched wins.
void TestProtocol::pictures_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("full");
    QTest::addColumn<int>("brief");

    // Full selection with product STAR (10); the short one ignores products.
    QTest::newRow("none") << 0x00 << 10 << 0;
    QTest::newRow("0x10 not examined") << 0x10 << 10 << 0;
    QTest::newRow("blizzard") << 0x01 << 1 << 0;
    QTest::newRow("operator") << 0x02 << 2 << 2;
    QTest::newRow("speaker") << 0x04 << 3 << 0;
    QTest::newRow("sysop") << 0x08 << 4 << 0;
    QTest::newRow("squelched") << 0x20 << 5 << 5;
    QTest::newRow("spectator") << 0x40 << 6 << 0;
    QTest::newRow("operator+squelched") << 0x22 << 5 << 5;
    QTest::newRow("operator+sysop") << 0x0a << 4 << 2;
    QTest::newRow("blizzard+operator") << 0x03 << 2 << 2;
    // Sets every flag from the single rows at once: the full selection ends at spectator (6), the
    // short one at squelched (5).
    QTest::newRow("all") << 0x7f << 6 << 5;
    // The value has the sign bit set, hence the cast. None of the examined bits is in it, so the
    // product picture stays.
    QTest::newRow("high bits only") << int(0x80000080) << 10 << 0;
    QTest::newRow("all bits") << -1 << 6 << 5;
}

void TestProtocol::pictures()
{
    QFETCH(int, flags);
    QFETCH(int, full);
    QFETCH(int, brief);
    // The product matters only when no examined flag is set; STAR then gives 10.
    QCOMPARE(fullPicture(flags, u"STAR"), full);
    QCOMPARE(shortPicture(flags), brief);
}

// The first and last characters are removed whatever they are, so quotes and brackets need no
// separate handling.
void TestProtocol::enclosedFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::newRow("quoted") << u"\"a b\""_s << u"a b"_s;
    QTest::newRow("any delimiters") << u"[STAR]"_s << u"STAR"_s;
    QTest::newRow("two") << u"\"\""_s << QString();
    // Too short to have two delimiters: taking two from a length of one would give -1, so this
    // must come out empty.
    QTest::newRow("one") << u"\""_s << QString();
    QTest::newRow("none") << QString() << QString();
}

void TestProtocol::enclosedFields()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QCOMPARE(Protocol::enclosed(field), value);
}

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
