// What the gateway's event lines do to the real main window, end to end:
// chat-log lines read back from the log, the member list's rows and
// pictures, the caption and the channel label, and a stream cut anywhere.

#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "ui/ChatLog.h"
#include "ui/MainWindow.h"
#include "ui/NickList.h"

#include <QFontMetrics>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace TestHelpers;
using namespace Qt::StringLiterals;

namespace {

// Drives a real main window through a fake gateway and compares what it then shows. Before each
// test, and each data row, a new fixture is connected and given the unique name alice#2, which the
// whisper, mention and own-action cases rely on. Tests take the log's line count as a baseline and
// send raw lines, mostly through a helper that adds a marker line and waits for it. They then read
// the controls or a snapshot of the window. Because the marker is logged too, every such call
// moves the expected line numbers on by one.
struct Snapshot
{
    QList<ChatLine> lines;
    QStringList rows; // key, text and picture of each member row
    QString caption;
    QString label;

    // Compares all four members, so two snapshots are equal when lines, rows, caption and label
    // all agree.
    friend bool operator==(const Snapshot &, const Snapshot &) = default;
};

} // namespace

class TestGatewayWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test calls this first, then runs eventLines() once per row, with init() and cleanup()
    // around each run. No row sees the log or the members another row left behind.
    void eventLines_data();
    void eventLines();
    void memberListRowsAndPictures();
    void captionAndLabel();
    void longChannelNameIsShortenedToFit();
    void labelTooNarrowKeepsItsText();
    void streamCutAtEveryByteGivesTheSameWindow();
    void linesArrivingWithTheCloseAreShown();

private:
    // logLines is the total the log must hold before the marker, counted from the top of the log;
    // it is not the number of lines this call adds. Callers pass their baseline plus the lines
    // expected since, including the markers of earlier calls.
    void sendAndWait(const QList<QByteArray> &lines, qsizetype logLines);
    QStringList rows() const;
    // firstLine is the log index to start from, which keeps earlier output out of the lines. Rows,
    // caption and label are taken as they stand at the call.
    Snapshot snapshot(qsizetype firstLine) const;

    SessionState &state() { return m_fx->state(); }

    // Owns the fixture, from which the two pointers below are taken. They are valid until it is
    // reset and must be set again whenever a new one is made.
    std::unique_ptr<WindowFixture> m_fx;
    FakeGateway *m_gateway = nullptr;
    MainWindow *w = nullptr;
};

void TestGatewayWindow::init()
{
    m_fx =
        std::make_unique<WindowFixture>(WindowFixture::Window::Exposed, QStringLiteral("alice"), QStringLiteral("pw"));
    m_gateway = &m_fx->gateway;
    w = m_fx->window();
    QVERIFY(w);
    QVERIFY(m_fx->connectGateway());
    QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);
    // The connected line, then the user's unique name.
    m_gateway->sendLines({"2010 NAME alice#2"});
    // The name has to be in place before a test sends anything, since events are coloured and
    // marked by comparing against it.
    QTRY_COMPARE(state().uniqueName, QStringLiteral("alice#2"));
}

void TestGatewayWindow::cleanup()
{
    // The borrowed pointers are cleared before the fixture they came from is destroyed.
    w = nullptr;
    m_gateway = nullptr;
    m_fx.reset();
}

// Sends the lines, then a marker line, and waits until the marker is logged:
// everything before it has been handled by then.
void TestGatewayWindow::sendAndWait(const QList<QByteArray> &lines, qsizetype logLines)
{
    QList<QByteArray> all = lines;
    all.append("1018 INFO \"-- marker --\"");
    m_gateway->sendLines(all);
    // Both the count and the position are checked. With a baseline of 1 and one expected line,
    // logLines is 2: the log must reach 3 lines with the marker at index 2. A line too many or too
    // few never matches, and the wait runs out.
    QVERIFY(QTest::qWaitFor([&] {
        return controlsOf(w).chatLog()->lineCount() == logLines + 1
            && lineText(controlsOf(w).chatLog(), logLines) == QStringLiteral("-- marker --");
    }));
}

QStringList TestGatewayWindow::rows() const
{
    QStringList list;
    // The member list counts its items from 1, unlike the chat log, whose lines start at 0. A row
    // comes out as "a&STAR|a|10": name and product as the key, the shown name, then the picture
    // number.
    for (int i = 1; i <= controlsOf(w).memberList()->count(); ++i)
        list.append(QStringLiteral("%1|%2|%3")
                        .arg(controlsOf(w).memberList()->itemKey(i), controlsOf(w).memberList()->itemText(i))
                        .arg(controlsOf(w).memberList()->itemIcon(i)));
    return list;
}

Snapshot TestGatewayWindow::snapshot(qsizetype firstLine) const
{
    Snapshot s;
    // Bodies leave out the leading timestamp, so the same events logged at different times compare
    // equal.
    for (qsizetype i = firstLine; i < controlsOf(w).chatLog()->lineCount(); ++i)
        s.lines.append(lineBody(controlsOf(w).chatLog(), i));
    s.rows = rows();
    s.caption = w->windowTitle();
    s.label = controlsOf(w).channelLabel()->text();
    return s;
}

void TestGatewayWindow::eventLines_data()
{
    using namespace ChatColor;
    QTest::addColumn<QByteArray>("line");
    // An empty line makes eventLines() expect the marker directly at the baseline, which proves
    // that the event logged nothing.
    QTest::addColumn<ChatLine>("expected"); // empty: no chat-log line

    const auto s = [](Rgb color, const char *text) { return ChatSegment{color, QString::fromLatin1(text)}; };
    // The braces of a ChatLine list its segments and no mark, so the mark is set on a copy that is
    // then returned.
    const auto marked = [](LineMark mark, ChatLine line) {
        line.mark = mark;
        return line;
    };
    QTest::newRow("1001 present") << QByteArray("1001 USER bob 0010 [STAR]") << ChatLine{};
    QTest::newRow("1002 joined") << QByteArray("1002 JOIN bob 0010 [STAR]")
                                 << ChatLine{s(Green, "bob has joined the channel using StarCraft.")};
    QTest::newRow("1002 joined, chat") << QByteArray("1002 JOIN bob 0010 [CHAT]")
                                       << ChatLine{s(Green, "bob has joined the channel using chat.")};
    QTest::newRow("1002 joined, D2XP")
        << QByteArray("1002 JOIN bob 0010 [D2XP]")
        << ChatLine{s(Green, "bob has joined the channel using Diablo II: Lord of Destruction.")};
    // Product tags are matched by exact case: [star] is not StarCraft and is announced as Unknown.
    QTest::newRow("1002 joined, unknown product")
        << QByteArray("1002 JOIN eve 0010 [star]") << ChatLine{s(Green, "eve has joined the channel using Unknown.")};
    QTest::newRow("1003 left") << QByteArray("1003 LEAVE bob 0010") << ChatLine{s(Green, "bob has left the channel.")};
    QTest::newRow("1004 from a member") << QByteArray("1004 WHISPER bob 0010 \"hi  there\"")
                                        << marked(LineMark::Whisper,
                                                  {s(Highlight, "<From: bob> "), s(LightGrey, "hi  there")});
    QTest::newRow("1004 from the user") << QByteArray("1004 WHISPER alice#2 0010 \"note\"")
                                        << ChatLine{s(Cyan, "<From: alice#2> "), s(LightGrey, "note")};
    // Whether a whisper is the user's own depends on the exact case of the name. Alice#2 counts as
    // somebody else, so the line is highlighted and marked, while alice#2 gives a cyan line
    // without a mark.
    QTest::newRow("1004 name in other case")
        << QByteArray("1004 WHISPER Alice#2 0010 \"note\"")
        << marked(LineMark::Whisper, {s(Highlight, "<From: Alice#2> "), s(LightGrey, "note")});
    QTest::newRow("1005 channel message") << QByteArray("1005 TALK bob 0010 \"hello <b>all</b>\"")
                                          << ChatLine{s(Yellow, "<bob> "), s(White, "hello <b>all</b>")};
    // Flags 0012 contain the operator bit 0002, which 0010 lacks. An operator's message is one
    // white segment, name and text together.
    QTest::newRow("1005 operator") << QByteArray("1005 TALK op 0012 \"behave\"") << ChatLine{s(White, "<op> behave")};
    // Unlike the whisper's sender, a mention is found in any case. It turns the name part to the
    // highlight colour and marks the line.
    QTest::newRow("1005 mention, other case")
        << QByteArray("1005 TALK bob 0010 \"hi ALICE#2!\"")
        << marked(LineMark::Mention, {s(Highlight, "<bob> "), s(White, "hi ALICE#2!")});
    QTest::newRow("1005 operator's mention")
        << QByteArray("1005 TALK op 0012 \"alice#2: behave\"")
        << marked(LineMark::Mention, {s(Highlight, "<op> "), s(White, "alice#2: behave")});
    // The name must stand alone: in malice#2 a letter comes before it, and in alice#23 a digit
    // follows it, so neither is a mention.
    QTest::newRow("1005 name inside a word") << QByteArray("1005 TALK bob 0010 \"malice#2 alice#23\"")
                                             << ChatLine{s(Yellow, "<bob> "), s(White, "malice#2 alice#23")};
    QTest::newRow("1007 channel") << QByteArray("1007 CHANNEL \"Clan Tervon\"")
                                  << ChatLine{s(Green, "You have joined channel Clan Tervon.")};
    QTest::newRow("1009 flags") << QByteArray("1009 USER bob 0002") << ChatLine{};
    QTest::newRow("1010 to a member") << QByteArray("1010 WHISPERSENT bob 0010 \"psst\"")
                                      << ChatLine{s(Cyan, "<To: bob> "), s(LightGrey, "psst")};
    QTest::newRow("1018 information") << QByteArray("1018 INFO \"Welcome to Battle.net!\"")
                                      << ChatLine{s(Yellow, "Welcome to Battle.net!")};
    QTest::newRow("1019 error") << QByteArray("1019 ERROR \"That user is not logged on.\"")
                                << ChatLine{s(Red, "Error: That user is not logged on.")};
    QTest::newRow("1023 the user's action")
        << QByteArray("1023 EMOTE alice#2 0010 \"waves\"") << ChatLine{s(Cyan, "<alice#2 waves> ")};
    QTest::newRow("1023 operator's action")
        << QByteArray("1023 EMOTE op 0002 \"bows\"") << ChatLine{s(White, "<op bows> ")};
    QTest::newRow("1023 member's action")
        << QByteArray("1023 EMOTE bob 0010 \"grins\"") << ChatLine{s(Yellow, "<bob grins> ")};
    // A mention splits the action in two: the name is highlighted, the text keeps the member's
    // yellow.
    QTest::newRow("1023 member's action naming the user")
        << QByteArray("1023 EMOTE bob 0010 \"hugs alice#2\"")
        << marked(LineMark::Mention, {s(Highlight, "<bob "), s(Yellow, "hugs alice#2> ")});
    // The user's own action stays a single cyan segment without a mark, even when it contains the
    // user's name.
    QTest::newRow("1023 the user's action naming the user")
        << QByteArray("1023 EMOTE alice#2 0010 \"is alice#2\"") << ChatLine{s(Cyan, "<alice#2 is alice#2> ")};
    QTest::newRow("2000") << QByteArray("2000 NULL") << ChatLine{};
    QTest::newRow("unknown code") << QByteArray("3000 SOMETHING \"x\"") << ChatLine{};
    // The code must begin the line. This row, like the unknown code and the cut-short line, is
    // dropped without stopping the stream, as the marker behind it still gets logged.
    QTest::newRow("leading space") << QByteArray(" 1018 INFO \"x\"") << ChatLine{};
    QTest::newRow("cut short") << QByteArray("1005 TALK") << ChatLine{};
}

void TestGatewayWindow::eventLines()
{
    QFETCH(QByteArray, line);
    QFETCH(ChatLine, expected);
    // The new window already holds output from connecting, so the event's line is looked up at
    // this index and not at 0.
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    sendAndWait({line}, first + (expected.isEmpty() ? 0 : 1));
    if (!expected.isEmpty()) {
        QCOMPARE(lineBody(controlsOf(w).chatLog(), first), expected);
        // The timestamp leads the line in grey.
        const ChatLine full = controlsOf(w).chatLog()->lineSegments(first);
        QCOMPARE(full.mark, expected.mark);
        QCOMPARE(full.value(0).color, ChatColor::Grey);
        // The text of the timestamp changes with the clock, so its colour and length are checked
        // instead.
        QCOMPARE(full.value(0).text.size(), 20);
    }
}

void TestGatewayWindow::memberListRowsAndPictures()
{
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    // Three of these events write to the log: the channel, the join and the leave. 1001 and 1009
    // change the list silently, hence first + 3.
    sendAndWait({"1007 CHANNEL \"Lobby\"",
                 "1001 USER a 0022 [STAR]", // operator + squelched: the last bit decides
                 "1001 USER b 000A [SEXP]", // operator + sysop
                 "1001 USER c 0010 [W2BN]", // no rank bit: the product's picture
                 "1002 JOIN d 0000 [XXXX]",
                 "1009 USER a 0001", // short selection: 0, so the product's again
                 "1003 LEAVE b 0010", "1001 USER e 0000 [WAR3] extra words"},
                first + 3);
    // The leave line names b without a product and still removes b&SEXP. The unknown tag XXXX is
    // kept in the key and has a picture of its own, 18, and the words after [WAR3] are ignored.
    QCOMPARE(rows(), (QStringList{u"a&STAR|a|10"_s, u"c&W2BN|c|14"_s, u"d&XXXX|d|18"_s, u"e&WAR3|e|17"_s}));
    // Every picture number must also lead to an image that can be drawn, including the one for the
    // unknown product.
    for (int i = 1; i <= controlsOf(w).memberList()->count(); ++i)
        QVERIFY(!controlsOf(w).memberList()->itemPicture(i).pixmap(28, 14).isNull());
    QCOMPARE(controlsOf(w).channelLabel()->text(), QStringLiteral("Lobby (4)"));

    // 0022 is 0020 plus 0002. The higher bit wins, giving picture 5 and not the operator's 2.
    sendAndWait({"1009 USER c 0022"}, first + 4);
    QCOMPARE(rows().value(1), QStringLiteral("c&W2BN|c|5"));

    // Entering a channel empties the list.
    sendAndWait({"1007 CHANNEL \"Empty\""}, first + 6);
    QCOMPARE(rows(), QStringList());
    QCOMPARE(controlsOf(w).channelLabel()->text(), QStringLiteral("Empty (0)"));
}

void TestGatewayWindow::captionAndLabel()
{
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    sendAndWait({"1007 CHANNEL \"Lobby\"", "1001 USER a 0010 [STAR]", "1001 USER b 0010 [STAR]"}, first + 1);
    QCOMPARE(w->windowTitle(), QStringLiteral("Tervon - Lobby"));
    QCOMPARE(controlsOf(w).channelLabel()->text(), QStringLiteral("Lobby (2)"));
    QCOMPARE(state().channel, QStringLiteral("Lobby"));

    // The leave line follows the first marker, so it sits at first + 2 and the new marker at first
    // + 3.
    sendAndWait({"1003 LEAVE a 0010"}, first + 3);
    QCOMPARE(controlsOf(w).channelLabel()->text(), QStringLiteral("Lobby (1)"));

    // An empty channel name (its two delimiters only).
    sendAndWait({"1007 CHANNEL \"\""}, first + 5);
    QCOMPARE(w->windowTitle(), QStringLiteral("Tervon - "));
    QCOMPARE(controlsOf(w).channelLabel()->text(), QStringLiteral(" (0)"));
}

void TestGatewayWindow::longChannelNameIsShortenedToFit()
{
    const QString channel = QStringLiteral("A Channel Whose Name Is Far Too Long For The Label");
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    sendAndWait({"1007 CHANNEL \"" + channel.toLatin1() + "\"", "1001 USER a 0010 [STAR]"}, first + 1);

    // The caption is never shortened.
    QCOMPARE(w->windowTitle(), QStringLiteral("Tervon - ") + channel);
    const QString label = controlsOf(w).channelLabel()->text();
    QVERIFY2(label.endsWith(QStringLiteral("... (1)")), qPrintable(label));
    // The ending "... (1)" is 7 characters: three dots, a space and the bracketed count. What
    // remains is the part of the name that was kept.
    const QString kept = label.chopped(7);
    QVERIFY(channel.startsWith(kept));
    QVERIFY(!kept.isEmpty() && kept.size() < channel.size());

    // As many leading characters as fit, strictly narrower than the label.
    const QFontMetrics metrics(w->font());
    const int width = controlsOf(w).channelLabel()->width();
    QVERIFY(metrics.horizontalAdvance(label) < width);
    // One more character must already be too wide. Together with the check above, this pins the
    // cut to the longest name that fits; a result equal to the label's width counts as not
    // fitting.
    const QString oneMore = channel.left(kept.size() + 1) + QStringLiteral("... (1)");
    QVERIFY(metrics.horizontalAdvance(oneMore) >= width);
}

void TestGatewayWindow::labelTooNarrowKeepsItsText()
{
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    sendAndWait({"1007 CHANNEL \"Lobby\""}, first + 1);
    QCOMPARE(controlsOf(w).channelLabel()->text(), QStringLiteral("Lobby (0)"));
    // Not even "L... (1)" fits: the label keeps what it showed.
    controlsOf(w).channelLabel()->resize(QFontMetrics(w->font()).horizontalAdvance(QStringLiteral("L... (1)")),
                                         controlsOf(w).channelLabel()->height());
    sendAndWait({"1001 USER a 0010 [STAR]"}, first + 2);
    // The member was added, yet the label still shows the count of 0 from before the resize.
    QCOMPARE(controlsOf(w).channelLabel()->text(), QStringLiteral("Lobby (0)"));
}

void TestGatewayWindow::streamCutAtEveryByteGivesTheSameWindow()
{
    // The script sets the name and enters a channel first, which empties the member list. Each
    // replay therefore ends with the same rows, whatever the previous one left.
    const QByteArray script = "2010 NAME alice#2\r\n"
                              "1007 CHANNEL \"Clan Tervon\"\r\n"
                              "1001 USER alice#2 0012 [CHAT]\r\n"
                              "1001 USER bob 0010 [STAR]\r" // a lone CR ends a line too
                              "1002 JOIN eve 0000 [D2DV]\r\n"
                              "1005 TALK bob 0010 \"hello  world\"\r\n"
                              "1004 WHISPER alice#2 0010 \"note\"\r\n"
                              "1023 EMOTE eve 0002 \"waves\"\r\n"
                              "1009 USER bob 0002\r\n"
                              "1003 LEAVE eve 0000\r\n"
                              "1019 ERROR \"oops\"\r\n"
                              "1018 INFO \"-- end --\"\r\n";
    QSignalSpy arrivals(&w->session().gatewaySocket(), &AsyncSocket::dataArrived);
    // The previous replay also ended with this line, so the text alone would match at once. The
    // log must have grown past first as well.
    auto done = [&](qsizetype first) {
        return controlsOf(w).chatLog()->lineCount() > first
            && lineText(controlsOf(w).chatLog(), controlsOf(w).chatLog()->lineCount() - 1)
            == QStringLiteral("-- end --");
    };

    qsizetype first = controlsOf(w).chatLog()->lineCount();
    m_gateway->send(script);
    QVERIFY(QTest::qWaitFor([&] { return done(first); }));
    const Snapshot whole = snapshot(first);
    // The eight lines are channel, join, talk, whisper, emote, leave, error and the end line. The
    // name, the two 1001 lines and the flags line log nothing.
    QCOMPARE(whole.lines.size(), 8);
    // Flags 0012 give alice#2 the operator's picture on entry, while bob gets it later from the
    // 1009 line. Eve has joined and left again.
    QCOMPARE(whole.rows, (QStringList{u"alice#2&CHAT|alice#2|2"_s, u"bob&STAR|bob|2"_s}));
    QCOMPARE(whole.label, QStringLiteral("Clan Tervon (2)"));

    // Cuts run from 1 to size - 1, so neither part is ever empty. They fall inside codes, names
    // and quoted text, and also between a CR and its LF.
    for (qsizetype cut = 1; cut < script.size(); ++cut) {
        first = controlsOf(w).chatLog()->lineCount();
        // Taken before sending, because wait() notices just the signals emitted after it starts.
        // Data that arrived during the send is found by the comparison with this count.
        const qsizetype before = arrivals.size();
        m_gateway->send(script.left(cut));
        // The first part arrives on its own before the rest is sent.
        QVERIFY(arrivals.size() > before || arrivals.wait(5000));
        m_gateway->send(script.mid(cut));
        // The rest may arrive in any number of pieces, so the loop waits for one arrival at a time
        // until the end line is logged.
        while (!done(first))
            QVERIFY2(arrivals.wait(5000), qPrintable(QStringLiteral("cut at %1").arg(cut)));
        const Snapshot parts = snapshot(first);
        QVERIFY2(parts == whole, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
}

void TestGatewayWindow::linesArrivingWithTheCloseAreShown()
{
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    // Lines that come with the gateway's close are still read and shown
    // before the close is handled; nothing is shown once it is.
    m_gateway->sendLines({"1018 INFO \"last words\""});
    m_gateway->closeClient();
    QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
    QCOMPARE(snapshot(first).lines,
             (QList<ChatLine>{
                 {{ChatColor::Yellow, QStringLiteral("last words")}},
                 {{ChatColor::Yellow,
                   QStringLiteral("Disconnected from Battle.net (") + state().server + QStringLiteral(").")}}}));
}

// Supplies main(), which creates the application object and runs the private slots. The moc output
// is included below because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestGatewayWindow)
#include "tst_gatewaywindow.moc"
