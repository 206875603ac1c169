// The chat log's store on its own: the text and positions every view and
// copy relies on, the selection, and the colours read back.

#include "core/ChatLogStore.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Twenty characters, the trailing space included. A line appended with it takes 20 plus its text
// plus 2 for the CR LF, the sum behind the expected positions below.
const QString Stamp = u"[07.03.02 21:05:09] "_s;

// Lines without timestamps, so positions read off the texts: Latin-1 ones,
// a UTF-16 one, and a word cut by a line end.
void fillFindLog(ChatLogStore &store)
{
    // Each start is the one before plus the text plus 2 for the CR LF: 0 + 11 + 2 = 13, 13 + 14 +
    // 2 = 29, 29 + 21 + 2 = 52, 52 + 7 + 2 = 61. The whole is 61 + 7 + 2 = 70 long. The find rows
    // are worked out from these numbers, so a longer or shorter text shifts the positions after
    // it.
    store.append(QString(), {{ChatColor::White, u"Hello world"_s}});           // 0
    store.append(QString(), {{ChatColor::White, u"grüße, WORLD ☃"_s}});        // 13
    store.append(QString(), {{ChatColor::White, u"world wide worldworld"_s}}); // 29
    store.append(QString(), {{ChatColor::White, u"say wor"_s}});               // 52
    store.append(QString(), {{ChatColor::White, u"ld then"_s}});               // 61
}

} // namespace

class TestChatLogStore : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once per row, so
    // the two names have to be changed together.
    void linesAndPositions_data();
    void linesAndPositions();
    void selectionIsClampedAndEndsAtAnAppend();
    void selectedTextAcrossLines();
    void manyColoursAndLongLines();
    void dropFirstLinesKeepsTheRest_data();
    void dropFirstLinesKeepsTheRest();
    void dropAcrossManyChunks();
    void findAndCopyAfterADrop();
    void findInLines_data();
    void findInLines();
    void countMatches_data();
    void countMatches();
};

void TestChatLogStore::linesAndPositions_data()
{
    QTest::addColumn<ChatLine>("line");
    QTest::addColumn<QString>("text");

    QTest::newRow("two segments") << ChatLine{{ChatColor::Yellow, u"<Zed> "_s}, {ChatColor::White, u"hi"_s}}
                                  << u"<Zed> hi"_s;
    // The empty segment adds no characters but still counts as a segment, and its White is the
    // colour expected on the CR LF.
    QTest::newRow("empty last segment") << ChatLine{{ChatColor::Green, u"x"_s}, {ChatColor::White, QString()}}
                                        << u"x"_s;
    QTest::newRow("no segment") << ChatLine{} << QString();
    // Not Latin-1: kept as UTF-16, surrogate pairs included.
    QTest::newRow("wide") << ChatLine{{ChatColor::White, u"\u65e5\u672c \U0001F600"_s}} << u"\u65e5\u672c \U0001F600"_s;
}

void TestChatLogStore::linesAndPositions()
{
    QFETCH(ChatLine, line);
    QFETCH(QString, text);

    ChatLogStore store;
    store.append(Stamp, {{ChatColor::Red, u"first"_s}});
    store.append(Stamp, line);
    store.append(Stamp, {{ChatColor::Cyan, u"last"_s}});

    const QString expected = Stamp + u"first\r\n"_s + Stamp + text + u"\r\n"_s + Stamp + u"last\r\n"_s;
    QCOMPARE(store.text(), expected);
    QCOMPARE(store.textLength(), expected.size());
    QCOMPARE(store.lineCount(), 3);
    QCOMPARE(store.lineText(1), Stamp + text);
    QCOMPARE(store.lineTextLength(1), Stamp.size() + text.size());

    const qsizetype second = Stamp.size() + 7;
    QCOMPARE(store.lineStart(1), second);
    QCOMPARE(store.lineAt(second - 1), 0); // the first line's LF
    QCOMPARE(store.lineAt(second), 1);

    // The store hands the timestamp back as a Grey segment of its own ahead of the appended ones,
    // and segmentCount() includes it.
    ChatLine withStamp{{ChatColor::Grey, Stamp}};
    withStamp += line;
    QCOMPARE(store.lineSegments(1), withStamp);
    QCOMPARE(store.segmentCount(1), withStamp.size());
    QCOMPARE(store.colorAt(second), ChatColor::Grey);
    // A line without segments has no first() to ask, and with an empty text this position is
    // already the CR LF.
    if (!text.isEmpty())
        QCOMPARE(store.colorAt(second + Stamp.size()), line.first().color);
    // The CR LF takes the last segment's colour.
    QCOMPARE(store.colorAt(second + Stamp.size() + text.size()), withStamp.last().color);
    // Out of range on either side, textLength() itself included, gives a default Rgb. Of three
    // lines the last has index 2, so index 3 gives an empty line.
    QCOMPARE(store.colorAt(-1), Rgb());
    QCOMPARE(store.colorAt(store.textLength()), Rgb());
    QCOMPARE(store.lineSegments(3), ChatLine());
}

void TestChatLogStore::selectionIsClampedAndEndsAtAnAppend()
{
    ChatLogStore store;
    QCOMPARE(store.selectionStart(), 0);
    // Both ends are clamped to the length, here 0, which leaves the empty selection that was there
    // already; select() returns whether anything changed.
    QVERIFY(!store.select(5, 9)); // nothing to select in an empty log
    store.append(Stamp, {{ChatColor::White, u"abc"_s}});

    QVERIFY(store.select(9, 3)); // either order
    QCOMPARE(store.selectionStart(), 3);
    QCOMPARE(store.selectionLength(), 6);
    QVERIFY(!store.select(3, 9)); // the same selection: no change
    QVERIFY(store.select(-4, 1000));
    QCOMPARE(store.selectionStart(), 0);
    QCOMPARE(store.selectionLength(), store.textLength());

    // An append cancels it: the insertion point goes to the end.
    store.append(Stamp, {{ChatColor::White, u"d"_s}});
    QCOMPARE(store.selectionStart(), store.textLength());
    QCOMPARE(store.selectionLength(), 0);
    QCOMPARE(store.selectedText(), QString());
}

void TestChatLogStore::selectedTextAcrossLines()
{
    ChatLogStore store;
    store.append(Stamp, {{ChatColor::White, u"one"_s}});
    store.append(Stamp, {{ChatColor::White, u"\u00e9t\u00e9 \u20ac"_s}});
    store.append(Stamp, {{ChatColor::White, u"three"_s}});
    const QString all = store.text();

    // The timestamp holds no letters, so the first hit is in the message, at 21. The end falls at
    // 75, after the "thr" that starts at 52 + 20. The 54 characters in between run through a line
    // with a character outside Latin-1.
    const qsizetype from = all.indexOf(u"ne"_s);
    const qsizetype to = all.indexOf(u"thr"_s) + 3;
    QVERIFY(store.select(from, to));
    QCOMPARE(store.selectedText(), all.mid(from, to - from));
    QVERIFY(store.selectedText().contains(u"\r\n"_s + Stamp + u"\u00e9t\u00e9 \u20ac\r\n"_s));
}

void TestChatLogStore::manyColoursAndLongLines()
{
    // Red wraps after 255, but the halved number in green keeps the 300 colours apart: i = 0 gives
    // (0, 0, 7) and i = 256 gives (0, 128, 7).
    ChatLogStore store;
    // More colours than the compact index holds, and a line longer than a chunk.
    for (int i = 0; i < 300; ++i)
        store.append(Stamp, {{Rgb(quint8(i), quint8(i / 2), 7), u"c"_s}});
    const QString longText(300 * 1024, u'L');
    store.append(Stamp, {{ChatColor::White, longText}});
    store.append(Stamp, {{ChatColor::Green, u"after"_s}});

    // Segment 0 is the timestamp, so the message and its colour are in segment 1.
    for (int i = 0; i < 300; ++i)
        QCOMPARE(store.lineSegments(i).value(1).color, Rgb(quint8(i), quint8(i / 2), 7));
    QCOMPARE(store.lineText(300), Stamp + longText);
    QCOMPARE(store.lineSegments(301).value(1), (ChatSegment{ChatColor::Green, u"after"_s}));
    // 302 lines with 22 characters each for timestamp and line end, 300 single letters, the 307200
    // of the long line and the 5 of the last make 314149.
    QCOMPARE(store.textLength(), 302 * (Stamp.size() + 2) + 300 + longText.size() + 5);
}

void TestChatLogStore::dropFirstLinesKeepsTheRest_data()
{
    QTest::addColumn<qsizetype>("dropped");
    QTest::addColumn<qsizetype>("selectFrom"); // in the text before the drop
    QTest::addColumn<qsizetype>("selectTo");
    // 20 + 5 + 2 = 27. All four lines have this length, the wide one and the one in two segments
    // included, so the cuts fall at multiples of 27.
    const qsizetype line = Stamp.size() + 5 + 2; // "lineN" + CR LF
    QTest::newRow("none") << qsizetype(0) << qsizetype(3) << qsizetype(9);
    QTest::newRow("one, selection after it") << qsizetype(1) << line + 3 << 2 * line;
    // Selects 27 to 85 and drops 54 characters: the last 31 selected characters stay, now at 0 to
    // 31.
    QTest::newRow("two, selection across the cut") << qsizetype(2) << line << 3 * line + 4;
    QTest::newRow("three, selection in the dropped part") << qsizetype(3) << qsizetype(0) << line;
    // Asks for more lines than the four there are: everything goes, and the count stops at zero.
    QTest::newRow("all and more") << qsizetype(9) << qsizetype(0) << 4 * line;
}

void TestChatLogStore::dropFirstLinesKeepsTheRest()
{
    QFETCH(qsizetype, dropped);
    QFETCH(qsizetype, selectFrom);
    QFETCH(qsizetype, selectTo);

    // A wide line and an odd colour among them, so that every table moves.
    const QList<ChatLine> lines{{{ChatColor::Red, u"line0"_s}},
                                {{ChatColor::White, u"li\u65e5e1"_s}},
                                {{Rgb(1, 2, 3), u"li"_s}, {ChatColor::Cyan, u"ne2"_s}},
                                {{ChatColor::Green, u"line3"_s}}};
    ChatLogStore store;
    for (const ChatLine &l : lines)
        store.append(Stamp, l);
    const QString before = store.text();
    store.select(selectFrom, selectTo);
    const QString selected = store.selectedText();

    // The return value is the number of characters removed, by which the checks below shift the
    // old text and the old positions.
    const qsizetype chars = store.dropFirstLines(dropped);
    const qsizetype kept = std::max<qsizetype>(0, lines.size() - dropped);
    QCOMPARE(store.lineCount(), kept);
    QCOMPARE(store.text(), before.mid(chars));
    QCOMPARE(store.textLength(), before.size() - chars);
    for (qsizetype i = 0; i < kept; ++i) {
        ChatLine expected{{ChatColor::Grey, Stamp}};
        expected += lines.at(dropped + i);
        QCOMPARE(store.lineSegments(i), expected);
        QCOMPARE(store.lineAt(store.lineStart(i)), i);
    }
    if (kept > 0)
        QCOMPARE(store.colorAt(store.lineStart(0) + Stamp.size()), lines.at(dropped).first().color);
    // The selection keeps what of it stays.
    const qsizetype keptFrom = std::max<qsizetype>(0, selectFrom - chars);
    QCOMPARE(store.selectionStart(), keptFrom);
    // What stays is the tail of the old selection. The inner max() finds where that tail starts,
    // at the selection's start or at the cut: 85 - max(27, 54) = 31 for the row across the cut.
    // The outer one is needed because right() with a negative count returns the whole string.
    QCOMPARE(store.selectedText(), selected.right(std::max<qsizetype>(0, selectTo - std::max(selectFrom, chars))));

    // And the log goes on.
    store.append(Stamp, {{ChatColor::White, u"next"_s}});
    QCOMPARE(store.text(), before.mid(chars) + Stamp + u"next\r\n"_s);
    QCOMPARE(store.lineText(kept), Stamp + u"next"_s);
}

void TestChatLogStore::dropAcrossManyChunks()
{
    // Lines of 1000 characters fill a chunk in about 260; dropping most of
    // 3000 frees whole chunks and keeps the lines that stay readable.
    ChatLogStore store;
    // Five columns for the number, a space and 994 filler letters make 1000. Number and letter
    // both change from line to line, so a line read from the wrong place is noticed.
    const auto text = [](int i) { return u"%1 "_s.arg(i, 5) + QString(994, QChar(u'a' + i % 26)); };
    for (int i = 0; i < 3000; ++i)
        store.append(Stamp, {{ChatColor::White, text(i)}});
    // Each round drops as many lines as it adds, so the count stays 3000 while the numbers move
    // on: 0 to 2699 go, 3000 to 5699 come, and index 0 ends up with number 2700.
    for (int round = 0; round < 3; ++round) {
        store.dropFirstLines(900);
        for (int i = 0; i < 900; ++i)
            store.append(Stamp, {{ChatColor::White, text(3000 + round * 900 + i)}});
    }
    QCOMPARE(store.lineCount(), 3000);
    const int first = 3 * 900;
    for (qsizetype i = 0; i < store.lineCount(); i += 97)
        QCOMPARE(store.lineText(i), Stamp + text(first + int(i)));
    QCOMPARE(store.lineText(2999), Stamp + text(first + 2999));
    QCOMPARE(store.lineStart(0), 0);
    QCOMPARE(store.textLength(), 3000 * (Stamp.size() + 1000 + 2));
}

void TestChatLogStore::findAndCopyAfterADrop()
{
    // Positions after a drop count from the new start: a match and a
    // selection's shown text are where the lines now stand.
    ChatLogStore store;
    for (int i = 0; i < 5; ++i)
        store.append(Stamp, {{ChatColor::White, u"line%1\n"_s.arg(i)}});
    store.dropFirstLines(2);
    // The message's own LF is one of the 6 characters, apart from the 2 of the line end: 20 + 6 +
    // 2 = 28. After the drop line3 has index 1, so its message starts at 28 + 20 = 48.
    const qsizetype line = Stamp.size() + 6 + 2;
    QCOMPARE(store.find(u"line3"_s, store.textLength(), true, Qt::CaseSensitive), line + Stamp.size());
    QCOMPARE(store.find(u"line3"_s, 0, false, Qt::CaseSensitive), line + Stamp.size());
    QCOMPARE(store.find(u"line1"_s, 0, false, Qt::CaseSensitive), -1);
    QVERIFY(store.select(line, line + Stamp.size() + 6));
    QCOMPARE(store.selectedText(), Stamp + u"line3\n"_s);
    QCOMPARE(store.shownSelectedText(), Stamp + u"line3\u21b5"_s);
}

// The moc include has to follow the class, which is declared in this .cpp. The slots defined
// further down are in the same translation unit and still link.
QTEST_GUILESS_MAIN(TestChatLogStore)
#include "tst_chatlogstore.moc"

void TestChatLogStore::findInLines_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<qsizetype>("from");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<qsizetype>("found");

    const qsizetype end = 70;
    QTest::newRow("first") << u"world"_s << qsizetype(0) << false << true << qsizetype(6);
    QTest::newRow("at from") << u"world"_s << qsizetype(6) << false << true << qsizetype(6);
    QTest::newRow("case kept: skips WORLD") << u"world"_s << qsizetype(7) << false << true << qsizetype(29);
    QTest::newRow("any case: in the UTF-16 line") << u"world"_s << qsizetype(7) << false << false << qsizetype(20);
    QTest::newRow("last, from the end") << u"world"_s << end << true << true << qsizetype(45);
    // Backward, a match has to start before from: the one at 45 is passed over for the one at 40.
    // Forward, a match at from itself counts.
    QTest::newRow("backward: before from") << u"world"_s << qsizetype(45) << true << true << qsizetype(40);
    QTest::newRow("backward into the line before") << u"world"_s << qsizetype(29) << true << false << qsizetype(20);
    QTest::newRow("backward, case kept") << u"world"_s << qsizetype(29) << true << true << qsizetype(6);
    QTest::newRow("nothing before the first") << u"world"_s << qsizetype(6) << true << true << qsizetype(-1);
    // From 46 the last whole word, at 45, is already behind. What remains is "wor" and "ld" on two
    // lines, which do not join into a match.
    QTest::newRow("never across a line end") << u"world"_s << qsizetype(46) << false << false << qsizetype(-1);
    QTest::newRow("not Latin-1") << u"☃"_s << qsizetype(0) << false << true << qsizetype(26);
    QTest::newRow("not Latin-1, backward") << u"☃"_s << end << true << true << qsizetype(26);
    QTest::newRow("any case, Latin-1 line") << u"HELLO W"_s << end << true << false << qsizetype(0);
    // Letters are compared one to one: ß does not match SS, while ü and Ü match in the next row.
    QTest::newRow("any case, accented") << u"GRÜSSE"_s << qsizetype(0) << false << false << qsizetype(-1);
    QTest::newRow("any case, ü") << u"Ü"_s << qsizetype(0) << false << false << qsizetype(15);
    QTest::newRow("empty") << QString() << qsizetype(0) << false << true << qsizetype(-1);
    QTest::newRow("longer than any line") << QString(500, u'w') << end << true << false << qsizetype(-1);
    QTest::newRow("from out of range") << u"then"_s << qsizetype(100000) << true << true << qsizetype(64);
    QTest::newRow("from below 0") << u"Hello"_s << qsizetype(-5) << false << true << qsizetype(0);
}

void TestChatLogStore::findInLines()
{
    QFETCH(QString, needle);
    QFETCH(qsizetype, from);
    QFETCH(bool, backward);
    QFETCH(bool, matchCase);
    QFETCH(qsizetype, found);

    ChatLogStore store;
    fillFindLog(store);
    QCOMPARE(store.textLength(), 70);
    const qsizetype at = store.find(needle, from, backward, matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive);
    QCOMPARE(at, found);
    if (at >= 0)
        QCOMPARE(store.text().mid(at, needle.size()).compare(needle, Qt::CaseInsensitive), 0);
}

void TestChatLogStore::countMatches_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<qsizetype>("count");

    // One in the first line and three in the third; WORLD in the second makes it five when case is
    // ignored.
    QTest::newRow("case kept") << u"world"_s << true << qsizetype(4);
    QTest::newRow("any case") << u"WORLD"_s << false << qsizetype(5);
    QTest::newRow("no overlaps") << u"ldwo"_s << true << qsizetype(1);
    QTest::newRow("one letter") << u"w"_s << false << qsizetype(7);
    QTest::newRow("not Latin-1") << u"☃"_s << true << qsizetype(1);
    // The needle has the CR LF in it and does occur in text(), yet it counts 0, because a match
    // has to lie within one line.
    QTest::newRow("across a line end") << u"wor\r\nld"_s << true << qsizetype(0);
    QTest::newRow("empty") << QString() << true << qsizetype(0);
}

void TestChatLogStore::countMatches()
{
    QFETCH(QString, needle);
    QFETCH(bool, matchCase);
    QFETCH(qsizetype, count);

    ChatLogStore store;
    fillFindLog(store);
    QCOMPARE(store.countMatches(needle, matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive), count);
}
