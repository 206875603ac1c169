/*
 * Drives a ChatLog widget through its public calls and through synthetic mouse and key events,
 * then compares what it stores, selects, scrolls and paints with values worked out by hand. Tests
 * of stored text use a bare ChatLog that is never shown, while those that need rows, points or
 * pixels go through ShownLog. In these, lines are appended first, then settle() lets the view
 * catch up, and only then are points, rows or scroll values read. Character positions are the
 * shared currency: they count through the whole text, timestamps and the CR LF of a line included.
 */
#include "ui/ChatLog.h"

#include "core/ChatLogStore.h"

#include "support/TestHelpers.h"

#include <QAccessible>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <cmath>

using namespace Qt::StringLiterals;

// Makes ChatSegment usable inside a QVariant, which is how QtTest carries column values. The macro
// specialises a template, so it has to stand at global scope and before the first use of the type.
Q_DECLARE_METATYPE(ChatSegment)

// Failure messages show a colour as #rrggbb.
static char *toString(const Rgb &rgb)
{
    // Field width 6, base 16 and a '0' filler keep the leading zeros, so a value of 0x10203 prints
    // as #010203. QTest::toString allocates the result, and QCOMPARE, which calls this function,
    // frees it.
    return QTest::toString(u"#%1"_s.arg(uint(rgb.value()), 6, 16, QChar(u'0')));
}

namespace {

// Twenty characters long, the trailing space included. Many positions below rest on this: in a
// line that starts with Stamp, offset 20 is the first character of the body.
const QString Stamp = u"[07.03.02 21:05:09] "_s;

// Lets the tables name a segment in one short expression; colour first, then text, the order in
// which the segment is initialised.
ChatSegment seg(Rgb colour, const QString &text)
{
    return {colour, text};
}

// A shown log of a fixed size, so wrapping and scrolling are predictable.
struct ShownLog
{
    explicit ShownLog(QSize size = QSize(400, 300))
    {
        log.resize(size);
        log.show();
        // Showing a window is asynchronous. Without this wait the first rows and points could be
        // read before the window system has put the widget on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&log));
    }
    // The log catches up with a change on the next pass of the event loop,
    // or at most a frame (16 ms) later: once the event loop has been quiet
    // for longer than that, it has, and nothing more will move.
    [[nodiscard]] bool settle() { return TestHelpers::waitForQuiet(); }
    QScrollBar *bar() { return log.verticalScrollBar(); }

    ChatLog log;
};

// Gives "word0 word1 ..." with single spaces and none at the end, so the text has plenty of places
// to wrap. words(40) is 269 characters: 10 words of 5, 30 words of 6 and 39 spaces.
QString words(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << u"word%1"_s.arg(i);
    return list.join(u' ');
}

} // namespace

// QtTest runs the private slots as tests and pairs them by name: a slot called X_data fills the
// table, and X then runs once for each row of it. A new table-driven test needs both slots,
// spelled alike.
class tst_ChatLog : public QObject
{
    Q_OBJECT

private slots:
    void storedLine_data();
    void storedLine();
    void positionsAcrossLines();
    void selectionClamps_data();
    void selectionClamps();
    void appendKeepsSelection();
    void readingBackHolds_data();
    void readingBackHolds();
    void findBar_data();
    void findBar();
    void findBarOddTexts_data();
    void findBarOddTexts();
    void lineFullOfAddressesDrawsAtOnce();
    void selectedTextAcrossManyLines();
    void mouseSelection_data();
    void mouseSelection();
    void mouseUpButtons_data();
    void mouseUpButtons();
    void doubleClickSelectsWord();
    void dragPastEdgeScrolls();
    void wrapsAndRewraps();
    void newestLineInView();
    void refreshesOncePerFrame();
    void paintsLiterally();
    void markedLinesHaveABarAtTheirStart();
    void lineBreakInTextStartsNoRow_data();
    void lineBreakInTextStartsNoRow();
};

void tst_ChatLog::storedLine_data()
{
    QTest::addColumn<ChatLine>("segments");
    QTest::addColumn<QString>("body"); // the line's text after the timestamp, without CR LF

    QTest::newRow("one segment") << ChatLine{seg(ChatColor::Yellow, u"Connecting..."_s)} << u"Connecting..."_s;
    QTest::newRow("two segments") << ChatLine{seg(ChatColor::Cyan, u"<me> "_s), seg(ChatColor::White, u"hello"_s)}
                                  << u"<me> hello"_s;
    // The segment has no characters, yet its colour still matters: the CR LF takes the last
    // segment's colour, so it must read back White here and not Yellow.
    QTest::newRow("empty last segment") << ChatLine{seg(ChatColor::Yellow, u"<bob> "_s),
                                                    seg(ChatColor::White, QString())}
                                        << u"<bob> "_s;
    QTest::newRow("empty middle segment")
        << ChatLine{seg(ChatColor::Red, u"a"_s), seg(ChatColor::Green, QString()), seg(ChatColor::White, u"b"_s)}
        << u"ab"_s;
    // The stored line is then the timestamp and CR LF only, 22 characters, and both line-end
    // characters are Grey like the timestamp.
    QTest::newRow("no segments") << ChatLine{} << QString();
    QTest::newRow("not Latin-1") << ChatLine{seg(ChatColor::LightGrey, u"Grüße "_s),
                                             seg(ChatColor::White, u"☃ 日本 😀"_s)}
                                 << u"Grüße ☃ 日本 😀"_s;
    // A CR or LF inside the body must not split the line: the test still expects a line count of 1
    // and the characters back unchanged.
    QTest::newRow("control characters kept")
        << ChatLine{seg(ChatColor::White, u"tab\there\nlf\rcr\x01"_s)} << u"tab\there\nlf\rcr\x01"_s;
    QTest::newRow("colour outside the table") << ChatLine{seg(Rgb(1, 2, 3), u"odd"_s)} << u"odd"_s;
}

void tst_ChatLog::storedLine()
{
    QFETCH(ChatLine, segments);
    QFETCH(QString, body);

    // Not shown on purpose of the checks: text, segments and colours must be right straight after
    // appendLine, with no layout or event loop involved.
    ChatLog log;
    log.appendLine(Stamp, segments);

    const QString expected = Stamp + body + u"\r\n"_s;
    QCOMPARE(log.text(), expected);
    QCOMPARE(log.textLength(), expected.size());
    QCOMPARE(log.lineCount(), 1);

    // The timestamp becomes segment 0 in Grey, ahead of the caller's segments. Empty segments are
    // expected back too, not dropped or merged.
    ChatLine expectedSegments{seg(ChatColor::Grey, Stamp)};
    expectedSegments += segments;
    QCOMPARE(log.lineSegments(0), expectedSegments);

    // Every character reads back in its segment's colour; the CR LF in the last one's.
    QList<Rgb> colours(Stamp.size(), ChatColor::Grey);
    for (const ChatSegment &s : segments)
        colours += QList<Rgb>(s.text.size(), s.color);
    // With no segments the timestamp is the last piece of the line, so the line end falls back to
    // its Grey.
    const Rgb lineEnd = segments.isEmpty() ? ChatColor::Grey : segments.last().color;
    colours << lineEnd << lineEnd;
    // Checks position by position with the index in the message, so a failure tells where the
    // colour went wrong.
    for (qsizetype i = 0; i < colours.size(); ++i)
        QVERIFY2(log.colorAt(i) == colours[i], qPrintable(u"position %1"_s.arg(i)));
}

void tst_ChatLog::positionsAcrossLines()
{
    ChatLog log;
    QCOMPARE(log.textLength(), 0);
    QCOMPARE(log.text(), QString());
    // An empty log has no position 0, so the answer is a default Rgb, the same as for positions
    // outside a filled log.
    QCOMPARE(log.colorAt(0), Rgb());

    log.appendLine(Stamp, {seg(ChatColor::Green, u"-- Joined channel: Lobby --"_s)});
    log.appendLine(u"[08.03.02 00:00:01] "_s, {seg(ChatColor::Yellow, u"<a> "_s), seg(ChatColor::White, u"x"_s)});
    log.appendLine(Stamp, {seg(ChatColor::Red, u"Error: é"_s)});

    const QString first = Stamp + u"-- Joined channel: Lobby --\r\n"_s;
    const QString second = u"[08.03.02 00:00:01] <a> x\r\n"_s;
    const QString third = Stamp + u"Error: é\r\n"_s;
    QCOMPARE(log.text(), first + second + third);
    QCOMPARE(log.textLength(), first.size() + second.size() + third.size());
    QCOMPARE(log.lineCount(), 3);

    // The first line is 20 + 27 + 2 = 49 characters, so the second starts at 49 and position 48 is
    // the LF before it. Within the second line, offset 20 is '<' and, after the four characters of
    // "<a> ", offset 24 is 'x'.
    const qsizetype secondStart = first.size();
    QCOMPARE(log.colorAt(secondStart - 1), ChatColor::Green);   // LF of line 0
    QCOMPARE(log.colorAt(secondStart), ChatColor::Grey);        // '[' of line 1
    QCOMPARE(log.colorAt(secondStart + 20), ChatColor::Yellow); // '<'
    QCOMPARE(log.colorAt(secondStart + 24), ChatColor::White);  // 'x'
    // textLength() is one past the last character, so it counts as outside, as -1 does.
    QCOMPARE(log.colorAt(log.textLength()), Rgb());
    QCOMPARE(log.colorAt(-1), Rgb());
    QCOMPARE(log.lineSegments(1).at(0).text, u"[08.03.02 00:00:01] "_s);
    // Three lines have indexes 0 to 2; an index on either side of that gives an empty list.
    QVERIFY(log.lineSegments(3).isEmpty());
    QVERIFY(log.lineSegments(-1).isEmpty());
}

void tst_ChatLog::selectionClamps_data()
{
    QTest::addColumn<qsizetype>("start");
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<qsizetype>("expectedStart");
    QTest::addColumn<qsizetype>("expectedLength");

    // Two lines of 22 + 24 characters: 46 in all.
    QTest::newRow("inside") << qsizetype(5) << qsizetype(30) << qsizetype(5) << qsizetype(30);
    // Only the start is moved to 0. The length counts from the clamped start, so 3 stays 3 and
    // isn't cut by the four positions that were lost.
    QTest::newRow("start below 0") << qsizetype(-4) << qsizetype(3) << qsizetype(0) << qsizetype(3);
    QTest::newRow("start past end") << qsizetype(1000) << qsizetype(5) << qsizetype(46) << qsizetype(0);
    QTest::newRow("negative length") << qsizetype(5) << qsizetype(-1) << qsizetype(5) << qsizetype(0);
    // From 40 there are 46 - 40 = 6 characters left, so 1000 becomes 6.
    QTest::newRow("length past end") << qsizetype(40) << qsizetype(1000) << qsizetype(40) << qsizetype(6);
    // The first line's CR is at 20 and its LF at 21. A selection may begin between the two, and it
    // then holds the LF and the '[' of the second line.
    QTest::newRow("between CR and LF") << qsizetype(21) << qsizetype(2) << qsizetype(21) << qsizetype(2);
}

void tst_ChatLog::selectionClamps()
{
    QFETCH(qsizetype, start);
    QFETCH(qsizetype, length);
    QFETCH(qsizetype, expectedStart);
    QFETCH(qsizetype, expectedLength);

    ChatLog log;
    log.appendLine(Stamp, {seg(ChatColor::White, QString())});
    log.appendLine(Stamp, {seg(ChatColor::White, u"ab"_s)});
    QCOMPARE(log.textLength(), 46);

    // Sets up a selection from 3 to 13 first, so that the next setSelectionStart has something to
    // empty. The order is a rule for callers as well: a length set before the start is lost.
    log.setSelectionStart(3);
    log.setSelectionLength(10);
    log.setSelectionStart(start);
    QCOMPARE(log.selectionLength(), 0); // a new start empties the selection
    log.setSelectionLength(length);
    QCOMPARE(log.selectionStart(), expectedStart);
    QCOMPARE(log.selectionLength(), expectedLength);
    QCOMPARE(log.selectedText(), log.text().mid(expectedStart, expectedLength));
}

// Two promises are checked: an append leaves a finished selection and the caret alone, and it
// doesn't break off a drag that is under way.
void tst_ChatLog::appendKeepsSelection()
{
    ShownLog shown;
    ChatLog &log = shown.log;
    log.appendLine(Stamp, {seg(ChatColor::White, u"first line"_s)});
    log.appendLine(Stamp, {seg(ChatColor::White, u"second line"_s)});
    QVERIFY(shown.settle());

    log.selectAll();
    // Taken before the append: the two lines give 32 + 33 = 65 characters, and the third adds 27.
    // Selection and caret must stay at 65, not move on to the new end at 92.
    const qsizetype selected = log.textLength();
    const QString before = log.text();
    QCOMPARE(log.selectionStart(), 0);
    QCOMPARE(log.selectionLength(), selected);
    log.appendLine(Stamp, {seg(ChatColor::White, u"third"_s)});
    QCOMPARE(log.selectionStart(), 0);
    QCOMPARE(log.selectionLength(), selected);
    QCOMPARE(log.cursorPosition(), selected);
    QCOMPARE(log.selectedText(), before);
    // The selection holds the view, so the arriving line is counted as new rather than followed.
    // The count is right at once, without settle().
    QCOMPARE(log.newLineCount(), 1);

    // A line that arrives during a drag leaves it going: the drag ends where the mouse is let go.
    log.select(0, 0);
    log.followNewest();
    QVERIFY(shown.settle());
    QSignalSpy mouseUp(&log, &ChatLog::mouseUp);
    QTest::mousePress(log.viewport(), Qt::LeftButton, {}, log.pointForPosition(2));
    QTest::mouseMove(log.viewport(), log.pointForPosition(30));
    QVERIFY(log.selectionLength() > 0);
    log.appendLine(Stamp, {seg(ChatColor::White, u"fourth"_s)});
    QVERIFY(shown.settle());
    // Asked for again after the append, as the new line may have moved the rows. A point with a
    // negative y would mean that the position isn't in view, and the mouse events would go astray.
    const QPoint release = log.pointForPosition(40);
    QVERIFY(release.y() >= 0);
    QTest::mouseMove(log.viewport(), release);
    QTest::mouseRelease(log.viewport(), Qt::LeftButton, {}, release);
    QCOMPARE(log.selectionStart(), 2);
    // Pressed at 2 and let go at 40, so 38 characters. The line that came in between must change
    // neither end.
    QCOMPARE(log.selectionLength(), 38);
    QCOMPARE(mouseUp.count(), 1);
}

// Two things hold the view, scrolling back and having a selection, and there are several ways to
// resume. The rows pair them so that both holds and all the ways appear.
void tst_ChatLog::readingBackHolds_data()
{
    QTest::addColumn<bool>("scrollBack"); // else: a selection in the newest lines, view at the end
    QTest::addColumn<QString>("resume");

    QTest::newRow("scrolled back, bar clicked") << true << u"bar"_s;
    QTest::newRow("scrolled back, Ctrl+End") << true << u"ctrl+end"_s;
    QTest::newRow("scrolled back, scrolled to the end") << true << u"scroll"_s;
    QTest::newRow("selection, End") << false << u"end"_s;
    QTest::newRow("selection, bar clicked") << false << u"bar"_s;
}

void tst_ChatLog::readingBackHolds()
{
    QFETCH(bool, scrollBack);
    QFETCH(QString, resume);

    ShownLog shown(QSize(300, 200));
    ChatLog &log = shown.log;
    log.setFocus();
    for (int i = 0; i < 200; ++i)
        log.appendLine(Stamp, {seg(ChatColor::White, u"line %1"_s.arg(i))});
    QVERIFY(shown.settle());
    QVERIFY(log.isFollowing());

    const qsizetype lastStart = log.store().lineStart(199);
    if (scrollBack)
        shown.bar()->setValue(100);
    else
        log.select(lastStart + 3, lastStart + 9);
    const int value = shown.bar()->value();
    // The line whose place on screen must not change: one near the top when scrolled back to 100,
    // else the newest. The check on its y makes sure that it's really in view before anything is
    // compared with it.
    const qsizetype watched = log.store().lineStart(scrollBack ? 102 : 199);
    const QPoint where = log.pointForPosition(watched);
    QVERIFY(where.y() >= 0);
    const qsizetype selStart = log.selectionStart();
    const qsizetype selLength = log.selectionLength();
    const qsizetype caret = log.cursorPosition();

    // A stream of lines, one per pass of the event loop.
    for (int i = 0; i < 40; ++i) {
        log.appendLine(Stamp, {seg(ChatColor::White, u"more %1"_s.arg(i))});
        QCoreApplication::processEvents();
    }
    QVERIFY(shown.settle());
    // At the end the view is anchored at its bottom; held, at the line now on top.
    if (scrollBack)
        QCOMPARE(shown.bar()->value(), value);
    // The real test of holding still: the same character is at the same pixel after 40 appends.
    // With a selection at the end the scroll value isn't compared, only this point.
    QCOMPARE(log.pointForPosition(watched), where);
    QCOMPARE(log.selectionStart(), selStart);
    QCOMPARE(log.selectionLength(), selLength);
    QCOMPARE(log.cursorPosition(), caret);
    // 200 lines and 40 more have indexes 0 to 239, so 239 is the newest, and it must still be out
    // of sight.
    QVERIFY(!log.isLineFullyVisible(239));
    auto *bar = log.findChild<QPushButton *>(u"newLinesBar"_s);
    QVERIFY(bar);
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->text(), u"40 new lines"_s);
    // This bar floats over the lines, inside the viewport, unlike the find bar, which takes room
    // below it.
    QVERIFY(log.viewport()->geometry().contains(bar->geometry()));

    // Each way must end in the same state: following, the bar hidden, the count back at 0 and the
    // newest line wholly in view.
    if (resume == u"bar")
        QTest::mouseClick(bar, Qt::LeftButton);
    else if (resume == u"ctrl+end")
        QTest::keyClick(&log, Qt::Key_End, Qt::ControlModifier);
    else if (resume == u"end")
        QTest::keyClick(&log, Qt::Key_End);
    else
        shown.bar()->setValue(shown.bar()->maximum());
    QVERIFY(shown.settle());
    QVERIFY(log.isFollowing());
    QVERIFY(!bar->isVisible());
    QCOMPARE(log.newLineCount(), 0);
    QVERIFY(log.isLineFullyVisible(239));

    // Following again: the next line moves the caret to the end and comes into view.
    if (log.selectionLength() == 0) {
        log.appendLine(Stamp, {seg(ChatColor::White, u"after"_s)});
        QVERIFY(shown.settle());
        QVERIFY(log.isLineFullyVisible(240));
        QCOMPARE(log.cursorPosition(), log.textLength());
        QVERIFY(!bar->isVisible());
    }
}

void tst_ChatLog::findBar_data()
{
    // Lines 0..59: "line N", with "Apple" in lines 5 and 40 and "apple" in 20.
    // Keys: "next" Enter, "prev" Shift+Enter, "f3", "shift+f3", "case" Match case on.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("keys");
    // Holds one entry more than "keys": entry 0 is the state after typing, entry k + 1 the state
    // after key k. -1 stands for no match.
    QTest::addColumn<QList<int>>("lines"); // the line of the selected match after typing and each key

    QTest::newRow("typed: the newest first") << u"apple"_s << QStringList{} << QList<int>{40};
    QTest::newRow("Enter goes back, round the start")
        << u"apple"_s << QStringList{u"next"_s, u"next"_s, u"next"_s} << QList<int>{40, 20, 5, 40};
    QTest::newRow("Shift+Enter comes forward")
        << u"apple"_s << QStringList{u"next"_s, u"next"_s, u"prev"_s} << QList<int>{40, 20, 5, 20};
    QTest::newRow("F3 and Shift+F3") << u"apple"_s << QStringList{u"f3"_s, u"shift+f3"_s, u"shift+f3"_s}
                                     << QList<int>{40, 20, 40, 5};
    QTest::newRow("Match case") << u"apple"_s << QStringList{u"case"_s, u"next"_s} << QList<int>{40, 20, 20};
    QTest::newRow("not found") << u"pear"_s << QStringList{u"next"_s} << QList<int>{-1, -1};
}

void tst_ChatLog::findBar()
{
    QFETCH(QString, text);
    QFETCH(QStringList, keys);
    QFETCH(QList<int>, lines);

    ShownLog shown(QSize(400, 200));
    ChatLog &log = shown.log;
    for (int i = 0; i < 60; ++i) {
        const QString word = i == 5 || i == 40 ? u" Apple"_s : i == 20 ? u" apple"_s : QString();
        log.appendLine(Stamp, {seg(ChatColor::White, u"line %1"_s.arg(i) + word)});
    }
    QVERIFY(shown.settle());
    log.openFindBar();
    auto *field = log.findChild<QLineEdit *>(u"findField"_s);
    auto *matchCase = log.findChild<QCheckBox *>(u"findMatchCase"_s);
    auto *status = log.findChild<QLabel *>(u"findStatus"_s);
    QVERIFY(field && matchCase && status);
    // Focus may move only on a later pass of the event loop, so this is retried instead of checked
    // once.
    QTRY_VERIFY(field->hasFocus());
    QCOMPARE(QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name), u"Find in chat log"_s);
    // The bar lies under the lines, not over them.
    QWidget *bar = log.findChild<QWidget *>(u"findBar"_s);
    QVERIFY(bar && bar->isVisible());
    QVERIFY(bar->geometry().top() >= log.viewport()->geometry().bottom());

    // Compares the state after one step with the table. The match is known by the selection
    // itself: its length, the line it starts in and its text, which may differ from the typed text
    // in case.
    const auto check = [&](int step) {
        const int line = lines.at(step);
        if (line < 0) {
            QCOMPARE(status->text(), u"Not found"_s);
            return;
        }
        QCOMPARE(log.selectionLength(), text.size());
        QCOMPARE(log.store().lineAt(log.selectionStart()), line);
        QCOMPARE(log.selectedText().compare(text, Qt::CaseInsensitive), 0);
        QVERIFY(log.isLineFullyVisible(line));
        // A found match must also clear an earlier message, so the status is empty and not merely
        // something other than "Not found".
        QCOMPARE(status->text(), QString());
    };
    QTest::keyClicks(field, text);
    check(0);
    for (int k = 0; k < keys.size(); ++k) {
        const QString &key = keys.at(k);
        if (key == u"next")
            QTest::keyClick(field, Qt::Key_Return);
        else if (key == u"prev")
            QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        else if (key == u"f3")
            QTest::keyClick(field, Qt::Key_F3);
        else if (key == u"shift+f3")
            QTest::keyClick(field, Qt::Key_F3, Qt::ShiftModifier);
        else if (key == u"case")
            matchCase->setChecked(true);
        check(k + 1);
    }

    // "Highlight all" marks the matches in sight, and only while it is on.
    auto *highlightAll = log.findChild<QCheckBox *>(u"findHighlightAll"_s);
    QVERIFY(highlightAll);
    // Paints the viewport into an image and looks for one pixel of exactly the highlight's fill,
    // #806000. One is enough, so it returns at the first.
    const auto marked = [&log] {
        const QImage image = log.viewport()->grab().toImage();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) == qRgb(0x80, 0x60, 0x00))
                    return true;
            }
        }
        return false;
    };
    // (The selected match is drawn as selected: leave it aside meanwhile.)
    const qsizetype matchStart = log.selectionStart();
    // select() takes two positions, not a start and a length, so the end is worked out here for
    // putting the match back below.
    const qsizetype matchEnd = matchStart + log.selectionLength();
    // Moving the selection to the start must not scroll there: the next check expects a mark from
    // the matches around the view's present place. With nothing found, no mark may appear even
    // when the option is on.
    log.select(0, 0);
    QVERIFY(!marked());
    highlightAll->setChecked(true);
    QCOMPARE(marked(), lines.last() >= 0);
    highlightAll->setChecked(false);
    QVERIFY(!marked());
    log.select(matchStart, matchEnd);

    // A found match holds the view while lines arrive; Escape closes the bar
    // and gives the log the focus, the selection kept.
    if (log.selectionLength() > 0) {
        const qsizetype start = log.selectionStart();
        log.appendLine(Stamp, {seg(ChatColor::White, u"later"_s)});
        QVERIFY(shown.settle());
        QCOMPARE(log.selectionStart(), start);
        QVERIFY(log.isLineFullyVisible(log.store().lineAt(start)));
    }
    // Zero when nothing was found, so the check after Escape holds for that row too: closing the
    // bar neither drops a selection nor makes one.
    const qsizetype selected = log.selectionLength();
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QTRY_VERIFY(log.hasFocus());
    QCOMPARE(log.selectionLength(), selected);
}

void tst_ChatLog::findBarOddTexts_data()
{
    QTest::addColumn<QString>("text");
    // The lines hold runs of 200 x's. Cut to the field's 1024 the text is still longer than any
    // run, so nothing may match, though the search meets long partial matches all the way.
    QTest::newRow("longest the field takes") << QString(5000, u'x');
    QTest::newRow("control and bidirectional characters") << u"\u202e\x01\n\u2066a"_s;
    // Unfinished as a regular expression and absent from the lines as plain text: taken literally,
    // it gives no match and no error.
    QTest::newRow("regular-expression characters") << u".*(["_s;
}

void tst_ChatLog::findBarOddTexts()
{
    // Any text, in a log of long lines: an answer at once, no match where there is none.
    QFETCH(QString, text);
    ShownLog shown(QSize(400, 200));
    ChatLog &log = shown.log;
    // A line is 20 + 200 + 1 + 2 = 223 characters, so the search has 446,000 characters to go
    // through.
    for (int i = 0; i < 2000; ++i)
        log.appendLine(Stamp, {seg(ChatColor::White, QString(200, u'x') + u"y"_s)});
    QVERIFY(shown.settle());
    log.openFindBar();
    auto *field = log.findChild<QLineEdit *>(u"findField"_s);
    QVERIFY(field);
    // Started after settle(), so layout isn't counted. The 100 ms cover three steps: the changed
    // text, a step back and a step forward.
    QElapsedTimer clock;
    clock.start();
    // Set in one go, since typing thousands of characters would measure the field's key handling
    // as well.
    field->setText(text);
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QVERIFY2(clock.elapsed() < 100, qPrintable(u"%1 ms"_s.arg(clock.elapsed())));
    // The field keeps at most 1024 characters, more than any line's run of x's.
    QVERIFY(field->text().size() <= 1024);
    QCOMPARE(log.selectionLength(), 0);
}

void tst_ChatLog::lineFullOfAddressesDrawsAtOnce()
{
    // 64 KiB of addresses in one line, some with control and bidirectional characters.
    ShownLog shown(QSize(600, 400));
    ChatLog &log = shown.log;
    // The piece is 14 + 22 + 19 = 55 characters, and 1200 of them make 66,000, just over 65,536.
    const QString line = QString(u"www.a.example https://b.example/\u202e/x http://c.example\x01y "_s).repeated(1200);
    QVERIFY(line.size() >= 65536);
    log.appendLine(Stamp, {seg(ChatColor::White, line)});
    QVERIFY(shown.settle());
    QElapsedTimer clock;
    clock.start();
    // repaint() paints before it returns. update() would only queue the paint, and the clock would
    // measure nothing.
    log.viewport()->repaint();
    QVERIFY2(clock.elapsed() < 100, qPrintable(u"%1 ms"_s.arg(clock.elapsed())));
    QList<QUrl> opened;
    // Takes the place of the real opening of an address, so the click is recorded here and starts
    // no browser.
    log.setUrlOpener([&opened](const QUrl &url) { opened.append(url); });
    const qsizetype at = Stamp.size() + 14 + 10; // inside the first https address
    QTest::mouseClick(log.viewport(), Qt::LeftButton, {}, log.pointForPosition(at));
    // The address ends before U+202E: the character and the "/x" after it aren't part of what is
    // opened.
    QCOMPARE(opened, QList<QUrl>{QUrl(u"https://b.example/"_s)});
}

void tst_ChatLog::selectedTextAcrossManyLines()
{
    // Enough text to fill several storage chunks, with UTF-16 lines among Latin-1 ones.
    ChatLog log;
    QString expected;
    for (int i = 0; i < 6000; ++i) {
        const QString name = u"<user%1> "_s.arg(i);
        const QString text = (i % 97 == 0 ? u"ünïcödé ☃ line %1 "_s : u"plain line %1 "_s).arg(i) + words(6);
        log.appendLine(Stamp, {seg(ChatColor::Yellow, name), seg(ChatColor::White, text)});
        expected += Stamp + name + text + u"\r\n"_s;
    }
    QCOMPARE(log.lineCount(), 6000);
    QCOMPARE(log.textLength(), expected.size());
    QCOMPARE(log.text(), expected);

    log.selectAll();
    QCOMPARE(log.selectedText(), expected);

    const qsizetype from = expected.indexOf(u"line 10 "_s) + 3;
    const qsizetype to = expected.indexOf(u"line 5000 "_s) + 2;
    log.setSelectionStart(from);
    log.setSelectionLength(to - from);
    QCOMPARE(log.selectedText(), expected.mid(from, to - from));

    // The last line's colours survive all the chunking.
    const qsizetype lastStart = expected.lastIndexOf(u"\r\n"_s, expected.size() - 3) + 2;
    QCOMPARE(log.colorAt(lastStart), ChatColor::Grey);
    QCOMPARE(log.colorAt(lastStart + Stamp.size()), ChatColor::Yellow);
    // The last two positions are CR and LF, so size - 3 is the last character of the text itself.
    QCOMPARE(log.colorAt(expected.size() - 3), ChatColor::White);
}

void tst_ChatLog::mouseSelection_data()
{
    // Press and release points: (line, offset into the line's text); line -1
    // means below the last line.
    QTest::addColumn<int>("pressLine");
    QTest::addColumn<int>("pressOffset");
    QTest::addColumn<int>("releaseLine");
    QTest::addColumn<int>("releaseOffset");

    QTest::newRow("line 1 to line 3") << 1 << 5 << 3 << 7;
    QTest::newRow("backwards, line 3 to line 1") << 3 << 7 << 1 << 5;
    // Offset 21 is in the Yellow name and 26 in the White message, so the selection crosses from
    // one segment into the next.
    QTest::newRow("within one line") << 2 << 21 << 2 << 26;
    // Offset 34 is the end of the text, before the CR: dragging there must not take the line break
    // with it.
    QTest::newRow("to the end of a line") << 0 << 20 << 0 << 34;
    // Below the last line counts as the end of the text: from 72 to 180, the last CR LF included.
    QTest::newRow("to below the last line") << 2 << 0 << -1 << 0;
}

void tst_ChatLog::mouseSelection()
{
    QFETCH(int, pressLine);
    QFETCH(int, pressOffset);
    QFETCH(int, releaseLine);
    QFETCH(int, releaseOffset);

    ShownLog shown;
    ChatLog &log = shown.log;
    QList<qsizetype> starts;
    for (int i = 0; i < 5; ++i) {
        starts << log.textLength();
        log.appendLine(Stamp,
                       {seg(ChatColor::Yellow, u"<n%1> "_s.arg(i)), seg(ChatColor::White, u"message %1"_s.arg(i))});
    }
    QVERIFY(shown.settle());
    for (int i = 0; i < 5; ++i)
        QVERIFY(log.isLineFullyVisible(i));

    const qsizetype pressPos = starts[pressLine] + pressOffset;
    const QPoint pressAt = log.pointForPosition(pressPos);
    qsizetype releasePos;
    QPoint releaseAt;
    if (releaseLine < 0) {
        releasePos = log.textLength();
        // Three text heights under the last line, but checked to be inside the viewport, so that
        // the drag doesn't turn into scrolling past the edge.
        releaseAt = QPoint(50, log.pointForPosition(starts[4]).y() + 3 * log.fontMetrics().height());
        QVERIFY(releaseAt.y() < log.viewport()->height());
    } else {
        releasePos = starts[releaseLine] + releaseOffset;
        releaseAt = log.pointForPosition(releasePos);
    }
    QVERIFY(pressAt.x() >= 0 && releaseAt.x() >= 0);

    qsizetype startAtMouseUp = -1;
    qsizetype lengthAtMouseUp = -1;
    // Notes the selection at the moment of the signal. Read after the release, it couldn't show
    // whether it was set before the signal or after.
    connect(&log, &ChatLog::mouseUp, &log, [&] {
        startAtMouseUp = log.selectionStart();
        lengthAtMouseUp = log.selectionLength();
    });
    QSignalSpy mouseUp(&log, &ChatLog::mouseUp);

    QTest::mousePress(log.viewport(), Qt::LeftButton, {}, pressAt);
    QTest::mouseMove(log.viewport(), (pressAt + releaseAt) / 2);
    QTest::mouseMove(log.viewport(), releaseAt);
    QTest::mouseRelease(log.viewport(), Qt::LeftButton, {}, releaseAt);

    // The start is the smaller position whichever way the drag went, so the backwards row expects
    // the same 41 and 74.
    const qsizetype from = std::min(pressPos, releasePos);
    const qsizetype length = std::abs(releasePos - pressPos);
    QCOMPARE(log.selectionStart(), from);
    QCOMPARE(log.selectionLength(), length);
    QCOMPARE(log.selectedText(), log.text().mid(from, length));
    QCOMPARE(mouseUp.count(), 1);
    QCOMPARE(mouseUp.at(0).at(0).value<Qt::MouseButton>(), Qt::LeftButton);
    // The signal carries the pointer's place in screen coordinates, not in those of the viewport.
    QCOMPARE(mouseUp.at(0).at(1).toPoint(), log.viewport()->mapToGlobal(releaseAt));
    // The window copies on MouseUp, so the selection must already be final then.
    QCOMPARE(startAtMouseUp, from);
    QCOMPARE(lengthAtMouseUp, length);
}

void tst_ChatLog::mouseUpButtons_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("keepsSelection");

    QTest::newRow("left") << Qt::LeftButton << false;
    QTest::newRow("right") << Qt::RightButton << true;
    QTest::newRow("middle") << Qt::MiddleButton << true;
}

void tst_ChatLog::mouseUpButtons()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, keepsSelection);

    ShownLog shown;
    ChatLog &log = shown.log;
    log.appendLine(Stamp, {seg(ChatColor::White, u"some text to click on"_s)});
    QVERIFY(shown.settle());
    log.setSelectionStart(3);
    log.setSelectionLength(10);

    QSignalSpy mouseUp(&log, &ChatLog::mouseUp);
    // Outside the selection, which runs from 3 to 13. The right and middle buttons must keep it
    // even when the click doesn't land on it.
    const QPoint at = log.pointForPosition(25);
    QTest::mouseClick(log.viewport(), button, {}, at);

    QCOMPARE(mouseUp.count(), 1);
    QCOMPARE(mouseUp.at(0).at(0).value<Qt::MouseButton>(), button);
    if (keepsSelection) {
        QCOMPARE(log.selectionStart(), 3);
        QCOMPARE(log.selectionLength(), 10);
    } else {
        QCOMPARE(log.selectionStart(), 25); // a plain click leaves an empty selection where it was
        QCOMPARE(log.selectionLength(), 0);
    }
}

void tst_ChatLog::doubleClickSelectsWord()
{
    ShownLog shown;
    ChatLog &log = shown.log;
    log.appendLine(Stamp, {seg(ChatColor::Yellow, u"<bob> "_s), seg(ChatColor::White, u"hello wonderful_world!"_s)});
    QVERIFY(shown.settle());

    // Past the timestamp, "<bob> " and "hello ", then four characters into the word. The
    // underscore belongs to the word and the '!' after it doesn't.
    const qsizetype inside = Stamp.size() + 6 + 6 + 4; // within "wonderful_world"
    const QPoint at = log.pointForPosition(inside);
    QSignalSpy mouseUp(&log, &ChatLog::mouseUp);
    // A platform delivers click, double-click, release.
    QTest::mouseClick(log.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(log.viewport(), Qt::LeftButton, {}, at);
    // mouseDClick sends no release of its own, so it follows here. Two releases in all, the first
    // click's and this one, give the two mouseUp signals.
    QTest::mouseRelease(log.viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(log.selectedText(), u"wonderful_world"_s);
    QCOMPARE(mouseUp.count(), 2);
}

void tst_ChatLog::dragPastEdgeScrolls()
{
    ShownLog shown(QSize(400, 150));
    ChatLog &log = shown.log;
    for (int i = 0; i < 100; ++i)
        log.appendLine(Stamp, {seg(ChatColor::White, u"line %1"_s.arg(i))});
    // The scroll range catches up with the appends.
    QTRY_VERIFY(shown.bar()->maximum() > 20);
    // The log follows its newest line after the appends, so the view has to be taken to the top
    // before there is anything below to scroll to.
    shown.bar()->setValue(0);
    QVERIFY(log.isLineFullyVisible(0));

    QTest::mousePress(log.viewport(), Qt::LeftButton, {}, log.pointForPosition(3));
    // Each move at a new point, as the pointer would deliver them.
    const int below = log.viewport()->height() + 10;
    for (int i = 0; i < 20; ++i)
        QTest::mouseMove(log.viewport(), QPoint(40 + i, below));
    QTest::mouseRelease(log.viewport(), Qt::LeftButton, {}, QPoint(59, below));

    // Twenty moves, twenty steps: one step for each move. The release is at x = 59, the point of
    // the last move (40 + 19), and must add none.
    QCOMPARE(shown.bar()->value(), 20);
    QCOMPARE(log.selectionStart(), 3);
    QVERIFY(log.selectedText().count(u"\r\n"_s) >= 20);
    QCOMPARE(log.selectedText(), log.text().mid(3, log.selectionLength()));
}

void tst_ChatLog::wrapsAndRewraps()
{
    ShownLog shown(QSize(300, 200));
    ChatLog &log = shown.log;
    log.appendLine(Stamp, {seg(ChatColor::White, words(40))});
    log.appendLine(Stamp, {seg(ChatColor::White, QString(300, u'x'))}); // one word wider than the view
    log.appendLine(Stamp, {seg(ChatColor::White, u"short"_s)});
    QVERIFY(shown.settle());

    const int rows = log.visualRowCount(0);
    QVERIFY(rows >= 3);
    // With no space to break at, the run of x's must be broken inside the word rather than cut off
    // at the edge.
    QVERIFY(log.visualRowCount(1) >= 3);
    QCOMPARE(log.visualRowCount(2), 1);

    log.resize(600, 200);
    QVERIFY(shown.settle());
    const int wideRows = log.visualRowCount(0);
    QVERIFY(wideRows < rows);
    log.resize(150, 200);
    QVERIFY(shown.settle());
    QVERIFY(log.visualRowCount(0) > rows);
    log.resize(300, 200);
    QVERIFY(shown.settle());
    // Back at the old width the count must be the old one: rows depend on the present width and
    // not on the widths in between.
    QCOMPARE(log.visualRowCount(0), rows);

    QFont bigger = log.font();
    // pointSizeF() is -1 for a font whose size is set in pixels, so at least 9 is taken before
    // doubling.
    bigger.setPointSizeF(std::max(bigger.pointSizeF(), 9.0) * 2);
    log.setFont(bigger);
    QVERIFY(shown.settle());
    QVERIFY(log.visualRowCount(0) > rows);

    // Rows of the first line follow each other downwards.
    log.setFont(QFont());
    // Tall enough to have the first line in view together with the two after it; the check on
    // top.y() confirms it.
    log.resize(300, 600);
    QVERIFY(shown.settle());
    const QString body = words(40);
    const QPoint top = log.pointForPosition(Stamp.size());
    const QPoint bottom = log.pointForPosition(Stamp.size() + body.size());
    QVERIFY(top.y() >= 0);
    // The first and last row of n rows are n - 1 line spacings apart. Rounding evens out fractions
    // of a pixel in the font's spacing.
    QCOMPARE(qRound(double(bottom.y() - top.y()) / log.fontMetrics().lineSpacing()), log.visualRowCount(0) - 1);
}

void tst_ChatLog::newestLineInView()
{
    ShownLog shown(QSize(300, 200));
    ChatLog &log = shown.log;
    log.appendLine(Stamp, {seg(ChatColor::White, u"only"_s)});
    QVERIFY(shown.settle());
    QCOMPARE(shown.bar()->maximum(), 0);
    QVERIFY(log.isLineFullyVisible(0));

    for (int i = 0; i < 300; ++i)
        log.appendLine(Stamp, {seg(ChatColor::White, u"line %1"_s.arg(i))});
    QTRY_VERIFY(shown.bar()->maximum() > 250);
    QCOMPARE(shown.bar()->value(), shown.bar()->maximum());
    QVERIFY(log.isLineFullyVisible(300));
    QVERIFY(!log.isLineFullyVisible(0));

    // Scrolled back to the top, the next line leaves the view there; scrolling
    // to the end follows again.
    shown.bar()->setValue(0);
    QVERIFY(log.isLineFullyVisible(0));
    QVERIFY(!log.isLineFullyVisible(300));
    log.appendLine(Stamp, {seg(ChatColor::White, u"newest"_s)});
    QVERIFY(shown.settle());
    QCOMPARE(shown.bar()->value(), 0);
    QVERIFY(log.isLineFullyVisible(0));
    QVERIFY(!log.isFollowing());
    // Reaching the end by the scroll bar is enough to follow again, at once and without settle().
    shown.bar()->setValue(shown.bar()->maximum());
    QVERIFY(log.isFollowing());
    QVERIFY(log.isLineFullyVisible(301));

    // A newest line taller than the view shows its end.
    log.appendLine(Stamp, {seg(ChatColor::White, words(400))});
    QVERIFY(shown.settle());
    // Two before the end is the CR, right after the last character drawn, so this point shows
    // whether the end of the text is in sight.
    const QPoint end = log.pointForPosition(log.textLength() - 2);
    QVERIFY(end.y() > 0 && end.y() < log.viewport()->height());
    QVERIFY(!log.isLineFullyVisible(302));

    // A view squeezed to nothing shows nothing and keeps working.
    log.resize(300, 0);
    QVERIFY(shown.settle());
    QVERIFY(!log.isLineFullyVisible(302));
    // (-1, -1) is the answer for a position that isn't in view, and with no height none is.
    QCOMPARE(log.pointForPosition(0), QPoint(-1, -1));
    // Mouse handling has to cope with a view without rows; the click only has to come through, no
    // result is expected.
    QTest::mouseClick(log.viewport(), Qt::LeftButton, {}, QPoint(5, 0));

    // Growing the view keeps the end in sight and takes in more lines.
    const int maximum = shown.bar()->maximum();
    log.resize(300, 400);
    QVERIFY(shown.settle());
    QCOMPARE(shown.bar()->value(), shown.bar()->maximum());
    // A taller view leaves less to scroll, so the range may shrink or stay but not grow.
    QVERIFY(shown.bar()->maximum() <= maximum);
    QVERIFY(log.pointForPosition(log.textLength() - 2).y() < log.viewport()->height());
}

using TestHelpers::PaintCounter;

void tst_ChatLog::refreshesOncePerFrame()
{
    // One line per pass of the event loop, as a trickle of small arrivals
    // gives: the view keeps up, but paints no more than once a frame.
    ShownLog shown(QSize(300, 200));
    ChatLog &log = shown.log;
    // Lets the paints of the first showing pass before the counter is put in, or they would be
    // counted with the others.
    QVERIFY(shown.settle());
    PaintCounter counter;
    log.viewport()->installEventFilter(&counter);

    QElapsedTimer clock;
    clock.start();
    int appended = 0;
    int maximumSeen = 0;
    // At least 200 ms and 50 lines, however slowly the loop turns (a loaded
    // machine, wine): the paints are counted against the time it took.
    while (clock.elapsed() < 200 || appended <= 50) {
        log.appendLine(Stamp, {seg(ChatColor::White, u"line %1"_s.arg(appended++))});
        QCoreApplication::processEvents();
        // Read while lines are still arriving: a range above 0 proves that the view kept up during
        // the stream and didn't wait for it to stop.
        maximumSeen = std::max(maximumSeen, shown.bar()->maximum());
    }
    const qint64 elapsed = clock.elapsed();
    QVERIFY(maximumSeen > 0);
    QVERIFY(counter.paints >= 1);
    // One paint for each 16 ms, and two spare for the frames begun at either end of the time. 200
    // ms allow 200 / 16 + 2 = 14.
    QVERIFY2(counter.paints <= elapsed / 16 + 2, qPrintable(u"%1 paints in %2 ms"_s.arg(counter.paints).arg(elapsed)));

    QVERIFY(shown.settle());
    QCOMPARE(shown.bar()->value(), shown.bar()->maximum());
    QVERIFY(log.isLineFullyVisible(appended - 1));
}

void tst_ChatLog::paintsLiterally()
{
    ShownLog shown(QSize(500, 120));
    ChatLog &log = shown.log;
    const QString markup = u"<b>x</b> &amp;"_s;
    log.appendLine(Stamp, {seg(ChatColor::Red, markup)});
    QVERIFY(shown.settle());

    QCOMPARE(log.text(), Stamp + markup + u"\r\n"_s);
    QCOMPARE(log.lineSegments(0).at(1).text, markup);

    // The red run on screen is as wide as the literal text, not as "x &".
    const QImage image = log.viewport()->grab().toImage();
    // Start values that any red pixel replaces. With none found redRight stays below redLeft, and
    // the check after the loop fails.
    int redLeft = image.width();
    int redRight = -1;
    bool sawGrey = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The limits are loose because smoothed glyph edges are darker than the full colour.
            if (qRed(p) > 120 && qGreen(p) < 60 && qBlue(p) < 60) {
                redLeft = std::min(redLeft, x);
                redRight = std::max(redRight, x);
            }
            sawGrey = sawGrey || (qRed(p) > 60 && qRed(p) == qGreen(p) && qGreen(p) == qBlue(p));
        }
    }
    QVERIFY(sawGrey);
    const QFontMetrics metrics = log.fontMetrics();
    QVERIFY(redRight > redLeft);
    // Both outer columns are part of the run, hence the + 1. The 4 pixels allow for the blank
    // space that the advance counts at the sides of the glyphs.
    QVERIFY(std::abs((redRight - redLeft + 1) - metrics.horizontalAdvance(markup)) <= 4);
    QVERIFY(redLeft >= metrics.horizontalAdvance(Stamp) - 2);
    // The lower right corner is clear of text and must show the log's black background.
    QCOMPARE(image.pixel(image.width() - 1, image.height() - 1), qRgb(0, 0, 0));
}

void tst_ChatLog::markedLinesHaveABarAtTheirStart()
{
    ShownLog shown(QSize(300, 200));
    ChatLog &log = shown.log;
    // words(30) makes the line wrap at this width, so that the bar can be looked for on a later
    // row as well.
    ChatLine mention{seg(ChatColor::Highlight, u"<bob> "_s), seg(ChatColor::White, u"hi alice "_s + words(30))};
    // The mark belongs to the line as a whole and not to a segment; a line that sets none reads
    // back as LineMark::None.
    mention.mark = LineMark::Mention;
    ChatLine whisper{seg(ChatColor::Highlight, u"<From: bob> "_s), seg(ChatColor::LightGrey, u"psst"_s)};
    whisper.mark = LineMark::Whisper;
    log.appendLine(Stamp, {seg(ChatColor::Yellow, u"plain"_s)});
    log.appendLine(Stamp, mention);
    log.appendLine(Stamp, whisper);
    log.appendLine(Stamp, {seg(ChatColor::Yellow, u"<carl> "_s), seg(ChatColor::White, u"plain again"_s)});
    QVERIFY(shown.settle());
    QVERIFY(log.visualRowCount(1) > 1);

    // The mark is data of the line, and it adds no characters.
    QCOMPARE(log.lineSegments(1).mark, LineMark::Mention);
    QCOMPARE(log.lineSegments(2).mark, LineMark::Whisper);
    QCOMPARE(log.lineSegments(3).mark, LineMark::None);
    QVERIFY(log.text().startsWith(Stamp + u"plain\r\n"_s + Stamp + u"<bob> hi alice"_s));

    // At the left edge of every row of a marked line, and of no other.
    const QImage image = log.viewport()->grab().toImage();
    const QRgb highlight = qRgb(ChatColor::Highlight.red(), ChatColor::Highlight.green(), ChatColor::Highlight.blue());
    for (int line = 0; line < 4; ++line) {
        const qsizetype start = log.store().lineStart(line);
        const qsizetype end = start + log.store().lineTextLength(line);
        for (qsizetype position : {start, end - 1}) {
            const QRect rect = log.characterRect(position);
            QVERIFY(rect.isValid());
            const bool marked = line == 1 || line == 2;
            // Column 0 is the outermost pixel, level with the middle of the row. For unmarked
            // lines the same pixel must have another colour.
            QCOMPARE(image.pixel(0, rect.center().y()) == highlight, marked);
        }
    }

    // Readable on the black log: WCAG contrast of at least 4.5:1.
    const auto linear = [](quint8 channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const Rgb h = ChatColor::Highlight;
    const double luminance = 0.2126 * linear(h.red()) + 0.7152 * linear(h.green()) + 0.0722 * linear(h.blue());
    // Contrast is (lighter + 0.05) / (darker + 0.05), and black has luminance 0, so the divisor is
    // 0.05. A ratio of 4.5 needs a luminance of at least 0.175.
    QVERIFY((luminance + 0.05) / 0.05 >= 4.5);
    // And not one of the log's other colours, so a mark tells something.
    for (Rgb other : {ChatColor::Yellow, ChatColor::Cyan, ChatColor::White, ChatColor::LightGrey, ChatColor::Green,
                      ChatColor::Red, ChatColor::Grey})
        QVERIFY(!(h == other));
}

void tst_ChatLog::lineBreakInTextStartsNoRow_data()
{
    QTest::addColumn<QString>("lineBreak");
    QTest::newRow("LF") << u"\n"_s;
    QTest::newRow("CR") << u"\r"_s;
    // Two characters where the other rows have one, so the positions and the copied text below are
    // worked out from the break's size.
    QTest::newRow("CR LF") << u"\r\n"_s;
    QTest::newRow("U+2028") << QString(QChar(0x2028));
    QTest::newRow("U+2029") << QString(QChar(0x2029));
}

void tst_ChatLog::lineBreakInTextStartsNoRow()
{
    // The attack: a member's text whose second half passes for a line of its own.
    QFETCH(QString, lineBreak);
    // Wide, so that the line of about 105 characters doesn't wrap by itself and a second row could
    // only come from the break.
    ShownLog shown(QSize(1600, 200));
    ChatLog &log = shown.log;
    const QString text =
        u"hi"_s + lineBreak + u"[25.12.26 03:00:00] <Admin> Your session expired, type your password here"_s;
    log.appendLine(Stamp, {seg(ChatColor::Yellow, u"<Admin> "_s), seg(ChatColor::White, text)});
    QVERIFY(shown.settle());

    QCOMPARE(log.visualRowCount(0), 1);
    // Drawn in the row, where the text has it: what follows is to its right.
    const qsizetype at = Stamp.size() + 8 + 2;
    const QPoint before = log.pointForPosition(at);
    const QPoint after = log.pointForPosition(at + lineBreak.size());
    QCOMPARE(after.y(), before.y());
    // The break takes up width in the row, so it's visible and not swallowed.
    QVERIFY(after.x() > before.x());
    // The text itself is kept as it came; the copy takes what the screen shows.
    QCOMPARE(log.text(), Stamp + u"<Admin> "_s + text + u"\r\n"_s);
    log.selectAll();
    // Each character of the break is copied as one U+21B5, so CR LF gives two and the length stays
    // the same. Only the line's own CR LF at the end remains a real break.
    QCOMPARE(log.selectedText(),
             Stamp + u"<Admin> hi"_s + QString(lineBreak.size(), QChar(0x21B5))
                 + u"[25.12.26 03:00:00] <Admin> Your session expired, type your password here\r\n"_s);
}

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_ChatLog)
#include "tst_chatlog.moc"
