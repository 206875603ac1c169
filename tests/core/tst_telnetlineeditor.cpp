/*
 * Feeds raw telnet bytes to TelnetLineEditor and checks the finished lines it hands back, along
 * with its pending text, lone-ESC and echo-refusal state. The stream rows go through chunkings(),
 * which cuts the same bytes in different ways, and feedAll(), which joins the lines from
 * successive feed() calls, so a result may not depend on where a chunk ends. Other tests cover the
 * length bound, then the calls made between feeds: reset() and dropLoneEscape(). An editor carries
 * state from one feed() to the next, so each case starts with a fresh one.
 */
#include "console/TelnetLineEditor.h"

#include <QTest>

using Lines = QList<QByteArray>;

namespace {

// Byte strings with NULs and 255s in them, length from the literal.
template <qsizetype N>
QByteArray bytes(const char (&s)[N])
{
    // N counts the literal's closing NUL, hence the minus one. Passing the length keeps embedded
    // NULs: "c\r\0d" would otherwise stop at the CR.
    return QByteArray(s, N - 1);
}

// Chunks must go in stream order, because the editor may hold a part line or part command from the
// chunk before.
Lines feedAll(TelnetLineEditor &editor, const QList<QByteArray> &chunks)
{
    Lines lines;
    for (const QByteArray &chunk : chunks)
        lines += editor.feed(chunk);
    return lines;
}

// The ways TCP may cut one stream: whole, a byte per chunk, uneven pieces,
// and two pieces split at every offset.
QList<QPair<QString, QList<QByteArray>>> chunkings(const QByteArray &stream)
{
    QList<QPair<QString, QList<QByteArray>>> result;
    result.append({QStringLiteral("whole"), {stream}});

    // Hides the bytes() helper for the rest of this function.
    QList<QByteArray> bytes;
    for (const char c : stream)
        bytes.append(QByteArray(1, c));
    result.append({QStringLiteral("byte per chunk"), bytes});

    QList<QByteArray> uneven;
    static constexpr int sizes[] = {2, 3, 5, 1, 7};
    // The body slices with sizes[i % 5] before the step advances i, so slice and step use the same
    // size. Twelve bytes are cut as 2, 3, 5, 1 and a last piece of 1, since mid() stops at the end
    // of the stream.
    for (qsizetype at = 0, i = 0; at < stream.size(); at += sizes[i++ % 5])
        uneven.append(stream.mid(at, sizes[i % 5]));
    result.append({QStringLiteral("uneven"), uneven});

    // Starting at 1 keeps both halves non-empty; n bytes give n - 1 splits.
    for (qsizetype at = 1; at < stream.size(); ++at)
        result.append({QStringLiteral("split at %1").arg(at), {stream.left(at), stream.mid(at)}});
    return result;
}

} // namespace

// Qt Test runs the private slots as tests and calls the slot with the _data suffix first to fill
// the rows of its partner.
class tst_TelnetLineEditor : public QObject
{
    Q_OBJECT

private slots:
    void streams_data();
    void streams();
    void bound_data();
    void bound();
    void hugeLineKeepsMemoryBounded();
    void resetForgetsEverything();
    void loneEscapeIsDroppedAlone_data();
    void loneEscapeIsDroppedAlone();
    void echoRefusalIsNoted_data();
    void echoRefusalIsNoted();
};

void tst_TelnetLineEditor::streams_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<Lines>("expected");

    QTest::newRow("line-mode CR LF") << bytes("secret\r\n") << Lines{"secret"};
    QTest::newRow("lines coalesced") << bytes("one\r\ntwo\r\nthree\r\n") << Lines{"one", "two", "three"};
    QTest::newRow("lone CR, lone LF, CR NUL") << bytes("a\rb\nc\r\0d\r\n") << Lines{"a", "b", "c", "d"};
    // The CR ends a second, empty line, and empty lines are not reported, so the result looks like
    // that of a single end.
    QTest::newRow("LF CR is two ends") << bytes("a\n\rb\r\n") << Lines{"a", "b"};
    QTest::newRow("empty lines ignored") << bytes("\r\n\r\na\r\n\n\r\r\nb\r\0\r\n") << Lines{"a", "b"};
    QTest::newRow("only line ends") << bytes("\r\n\n\r\r\0") << Lines{};
    QTest::newRow("tail kept for later") << bytes("abc\r\nde") << Lines{"abc"};
    QTest::newRow("backspace") << bytes("ab\bc\r\n") << Lines{"ac"};
    // The literal is split because a \x escape takes in all the hex digits that follow, and c is
    // one.
    QTest::newRow("DEL") << bytes("ab\x7f"
                                  "c\r\n")
                         << Lines{"ac"};
    // Backspace on an empty line does nothing, and a line erased down to nothing counts as empty.
    QTest::newRow("backspace past the start") << bytes("\b\ba\b\b\r\nx\r\n") << Lines{"x"};
    QTest::newRow("control characters dropped") << bytes("a\x01"
                                                         "b\x1b[31mc\td\x07\0e\r\n")
                                                << Lines{"abcde"};
    // h, i, Up, Left, F1, !, Enter: what an xterm sends.
    QTest::newRow("cursor keys and F1") << bytes("hi\x1b[A\x1b[D\x1bOP!\r\n") << Lines{"hi!"};
    // Digits, semicolons and a question mark belong to the sequence, which runs up to its final
    // byte, here ~, C, h and P.
    QTest::newRow("keys with parameters") << bytes("a\x1b[15~b\x1b[1;5Cc\x1b[?25h\x1bO1;2Pd\r\n") << Lines{"abcd"};
    QTest::newRow("ESC and one byte") << bytes("a\x1bxb\x1b\xe9"
                                               "c\r\n")
                                      << Lines{"abc"};
    // The second ESC starts a new sequence. Taken as the one byte after the first, it would leave
    // "[B" as text and give "a[Bb".
    QTest::newRow("ESC ESC, then a key") << bytes("a\x1b\x1b[Bb\r\n") << Lines{"ab"};
    // Enter inside a half-sent sequence still ends the line.
    QTest::newRow("line end ends a sequence") << bytes("a\x1b[1\r\nb\x1b\r\nc\r\n") << Lines{"a", "b", "c"};
    // DEL both abandons the sequence and erases: b goes, then c is typed.
    QTest::newRow("backspace ends a sequence") << bytes("ab\x1b[\x7f"
                                                        "c\r\n")
                                               << Lines{"ac"};
    // Telnet commands are taken out before escape sequences are read. Without them the bytes are
    // ESC [ A, a whole cursor key, and the doubled 255 after it is one byte of text.
    QTest::newRow("telnet command inside a sequence") << bytes("a\x1b\xff\xf1[\xff\xfd\x01"
                                                               "A\xff\xff\r\n")
                                                      << Lines{"a\xff"};
    QTest::newRow("Windows-1252 bytes kept") << bytes("caf\xe9 \x80\r\n") << Lines{"caf\xe9 \x80"};
    QTest::newRow("WILL WONT DO DONT with option") << bytes("\xff\xfb\x01"
                                                            "a\xff\xfc\x03"
                                                            "b\xff\xfd\x18"
                                                            "c\xff\xfe\x1f"
                                                            "d\r\n")
                                                   << Lines{"abcd"};
    // The option byte is consumed whatever it is, line-end codes and 255 included.
    QTest::newRow("option byte CR, LF, IAC") << bytes("\xff\xfd\r"
                                                      "a\xff\xfb\n"
                                                      "b\xff\xfe\xff"
                                                      "c\r\n")
                                             << Lines{"abc"};
    // Inside a subnegotiation a doubled 255 is data and CR LF ends no line; only 255 followed by
    // 0xf0 closes it.
    QTest::newRow("subnegotiation") << bytes("a\xff\xfa\x18\x01\xff\xff\r\nxyz\xff\xf0"
                                             "b\r\n")
                                    << Lines{"ab"};
    // These commands have no option byte, so the next letter stays text. An 0xf0 with no
    // subnegotiation open is dropped as well.
    QTest::newRow("other commands") << bytes("a\xff\xf1"
                                             "b\xff\xf4"
                                             "c\xff\xf9\xff\xf0"
                                             "d\r\n")
                                    << Lines{"abcd"};
    QTest::newRow("IAC IAC is 255") << bytes("\xff\xffx\xff\xff\r\n") << Lines{"\xffx\xff"};
    QTest::newRow("client negotiation, then a password")
        << bytes("\xff\xfb\x1f\xff\xfb\x20\xff\xfb\x18\xff\xfd\x01\xff\xfb\x03\xff\xfd\x03"
                 "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0pw\r\n")
        << Lines{"pw"};
}

void tst_TelnetLineEditor::streams()
{
    QFETCH(QByteArray, stream);
    QFETCH(Lines, expected);

    for (const auto &[name, chunks] : chunkings(stream)) {
        TelnetLineEditor editor;
        const Lines lines = feedAll(editor, chunks);
        // value(0) gives an empty array when no line came back, and percent encoding keeps control
        // and high bytes readable in the message.
        if (lines != expected)
            QFAIL(qPrintable(QStringLiteral("chunked %1: got %2 lines, first \"%3\"")
                                 .arg(name)
                                 .arg(lines.size())
                                 .arg(QString::fromLatin1(lines.value(0).toPercentEncoding()))));
    }
}

void tst_TelnetLineEditor::bound_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qsizetype>("expectedLength");

    // Qt Test requires the streamed type to match the column's, so the bound is first held as a
    // qsizetype.
    const qsizetype max = TelnetLineEditor::MaxLineBytes;
    QTest::newRow("exactly the bound") << QByteArray(max, 'a') + "\r\n" << max;
    QTest::newRow("bound, then backspace") << QByteArray(max, 'a') + "\b\r\n" << max - 1;
    QTest::newRow("over the bound") << QByteArray(max + 10, 'a') + "\r\n" << max;
    // Once characters were dropped the kept part is final.
    QTest::newRow("over the bound, then backspace") << QByteArray(max + 1, 'a') + "\b\b\r\n" << max;
}

void tst_TelnetLineEditor::bound()
{
    QFETCH(QByteArray, stream);
    QFETCH(qsizetype, expectedLength);

    // Only two cuts here: chunkings() would copy these long streams once for every offset.
    for (const auto &[name, chunks] :
         {qMakePair(QStringLiteral("whole"), QList<QByteArray>{stream}),
          qMakePair(QStringLiteral("split"), QList<QByteArray>{stream.left(100), stream.mid(100)})}) {
        TelnetLineEditor editor;
        Lines lines = feedAll(editor, chunks);
        // The line after an overlong one is whole again.
        lines += editor.feed("next\r\n");
        // Checked before the indexing below, since a failed QCOMPARE leaves the function.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].size(), expectedLength);
        QCOMPARE(lines[1], QByteArray("next"));
        QVERIFY2(editor.pending().isEmpty(), qPrintable(name));
    }
}

void tst_TelnetLineEditor::hugeLineKeepsMemoryBounded()
{
    TelnetLineEditor editor;
    const QByteArray block(64 * 1024, 'x');
    for (int i = 0; i < 160; ++i) { // 10 MB without a line end
        QVERIFY(editor.feed(block).isEmpty());
        QCOMPARE_LE(editor.pending().size(), TelnetLineEditor::MaxLineBytes);
        // Size alone would miss memory that is reserved but unused. Twice the bound leaves room
        // for the buffer to grow in steps.
        QCOMPARE_LE(editor.pending().capacity(), 2 * TelnetLineEditor::MaxLineBytes);
    }
    // The first line end closes the cut line and must also clear the overflow, or "after" would be
    // lost.
    const Lines lines = editor.feed("\r\nafter\r\n");
    QCOMPARE(lines, (Lines{QByteArray(TelnetLineEditor::MaxLineBytes, 'x'), "after"}));
}

void tst_TelnetLineEditor::resetForgetsEverything()
{
    // A half-typed line, an unfinished subnegotiation, an overflow: none of
    // it may reach the next connection's first line.
    const QList<QByteArray> leftovers = {"half typed",       bytes("abc\xff\xfa\x18"), bytes("x\xff"),
                                         bytes("x\xff\xfd"), QByteArray(5000, 'o'),    bytes("x\x1b"),
                                         bytes("x\x1b[1;")};
    for (const QByteArray &leftover : leftovers) {
        TelnetLineEditor editor;
        QVERIFY(editor.feed(leftover).isEmpty());
        editor.reset();
        QVERIFY(editor.pending().isEmpty());
        // The leading 0xfd exposes a kept state. After a leftover "x\xff" it would read as DO and
        // take p as its option, giving "xw"; in an open subnegotiation nothing would come out at
        // all.
        QCOMPARE(editor.feed("\xfd"
                             "pw\r\n"),
                 Lines{"\xfd"
                       "pw"});
    }
}

void tst_TelnetLineEditor::loneEscapeIsDroppedAlone_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<Lines>("expected");

    // The console drops the ESC when nothing followed it in time; what comes
    // next is text, even what would have continued a sequence.
    QTest::newRow("then a letter") << bytes("a\x1b") << bytes("x\r\n") << Lines{"ax"};
    // Had the ESC been kept, "[A" would complete a cursor key and only "a" would remain.
    QTest::newRow("then a bracket") << bytes("a\x1b") << bytes("[A\r\n") << Lines{"a[A"};
    // The command in between leaves the ESC still waiting, so it counts as lone.
    QTest::newRow("after an IAC command") << bytes("a\x1b\xff\xf1") << bytes("O\r\n") << Lines{"aO"};
}

void tst_TelnetLineEditor::loneEscapeIsDroppedAlone()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(Lines, expected);

    TelnetLineEditor editor;
    QVERIFY(editor.feed(before).isEmpty());
    QVERIFY(editor.isAfterLoneEscape());
    editor.dropLoneEscape();
    QVERIFY(!editor.isAfterLoneEscape());
    QCOMPARE(editor.feed(after), expected);

    // Only a lone ESC is dropped so: a sequence under way goes on.
    TelnetLineEditor other;
    other.feed("a\x1b[");
    QVERIFY(!other.isAfterLoneEscape());
    // Does nothing here, so A still finishes the sequence. Dropping it would give "aAb".
    other.dropLoneEscape();
    QCOMPARE(other.feed("Ab\r\n"), Lines{"ab"});
}

void tst_TelnetLineEditor::echoRefusalIsNoted_data()
{
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<bool>("refused");

    QTest::newRow("no answer") << QByteArray("pw") << false;
    QTest::newRow("DO ECHO") << bytes("\xff\xfd\x01\xff\xfd\x03") << false;
    QTest::newRow("DONT ECHO") << bytes("\xff\xfd\x03\xff\xfe\x01") << true;
    QTest::newRow("DONT other option") << bytes("\xff\xfe\x03") << false;
    // WONT speaks of the client's side, while DONT answers the server's offer to echo; only the
    // latter is a refusal.
    QTest::newRow("WONT ECHO is the client's own") << bytes("\xff\xfc\x01") << false;
    // The same three bytes as a refusal, but as subnegotiation data they answer nothing.
    QTest::newRow("inside a subnegotiation") << bytes("\xff\xfa\xff\xfe\x01\xff\xf0") << false;
}

void tst_TelnetLineEditor::echoRefusalIsNoted()
{
    QFETCH(QByteArray, answers);
    QFETCH(bool, refused);

    TelnetLineEditor editor;
    editor.feed(answers);
    QCOMPARE(editor.clientRefusedEcho(), refused);
    // The refusal belongs to one connection, so reset() must clear it along with the text.
    editor.reset();
    QVERIFY(!editor.clientRefusedEcho());
}

// Runs without an application object; the tests call the editor directly and need no event loop.
QTEST_APPLESS_MAIN(tst_TelnetLineEditor)
#include "tst_telnetlineeditor.moc"
