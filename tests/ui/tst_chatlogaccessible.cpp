// The chat log as assistive technology sees it, through Qt's accessibility
// layer in-process: its text and boundaries, the selection both ways, the
// geometry of the lines in sight, the announcements of new lines, and the
// keyboard that reaches and moves in the log.

#include "support/TestHelpers.h"
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "core/ChatLogStore.h"
#include "ui/ChatLog.h"
#include "ui/ChatLogAccessible.h"
#include "ui/MainWindow.h"
#include "ui/NickList.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using TestHelpers::controlsOf;

Q_DECLARE_METATYPE(QAccessible::TextBoundaryType)

namespace {

const QString Stamp = u"[07.03.02 21:05:09] "_s;

struct Announcement
{
    QAccessible::Event type;
    int position; // insertions: where; caret moves: the caret; selections: the start
    int end;      // selections: the end
    QString text; // insertions: what
};

// Records what the log announces for one object, as a screen reader's
// bridge would receive it, for the test's lifetime.
class Announcements
{
public:
    explicit Announcements(QObject *object)
    {
        s_object = object;
        s_seen.clear();
        ChatLogAccessible::setUpdateHandlerForTesting(&Announcements::record);
    }
    ~Announcements()
    {
        ChatLogAccessible::setUpdateHandlerForTesting(nullptr);
        s_object = nullptr;
    }

    QList<Announcement> of(QAccessible::Event type) const
    {
        QList<Announcement> found;
        for (const Announcement &a : std::as_const(s_seen)) {
            if (a.type == type)
                found.append(a);
        }
        return found;
    }
    void clear() { s_seen.clear(); }
    // Applies the insertions and removals heard, in their order, to `text`.
    void applyTo(QString &text) const
    {
        for (const Announcement &a : std::as_const(s_seen)) {
            if (a.type == QAccessible::TextInserted) {
                text.insert(a.position, a.text);
            } else if (a.type == QAccessible::TextRemoved) {
                QCOMPARE(text.mid(a.position, a.text.size()), a.text);
                text.remove(a.position, a.text.size());
            }
        }
    }

private:
    static void record(QAccessibleEvent *event)
    {
        if (event->object() != s_object)
            return;
        Announcement a{event->type(), -1, -1, {}};
        switch (event->type()) {
        case QAccessible::TextInserted: {
            const auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
            a.position = e->changePosition();
            a.text = e->textInserted();
            break;
        }
        case QAccessible::TextRemoved: {
            const auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
            a.position = e->changePosition();
            a.text = e->textRemoved();
            break;
        }
        case QAccessible::TextSelectionChanged: {
            const auto *e = static_cast<QAccessibleTextSelectionEvent *>(event);
            a.position = e->selectionStart();
            a.end = e->selectionEnd();
            break;
        }
        case QAccessible::TextCaretMoved:
            a.position = static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition();
            break;
        default:
            break;
        }
        s_seen.append(a);
    }

    static inline QObject *s_object = nullptr;
    static inline QList<Announcement> s_seen;
};

QAccessibleTextInterface *textOf(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->textInterface() : nullptr;
}

// A line's text with the marks the screen draws for its control characters.
QString withMarks(QString text)
{
    for (QChar &c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QChar(0x21B5);
        else if (c == QChar(0x7f))
            c = QChar(0x2421);
        else if (c.unicode() < 0x20 && c != u'\t')
            c = QChar(0x2400 + c.unicode());
    }
    return text;
}

// The text a reader gets: the log's lines as shown, each ended by one "\n".
QString readerText(const ChatLog &log)
{
    QString text;
    for (qsizetype i = 0; i < log.lineCount(); ++i)
        text += withMarks(log.store().lineText(i)) + u'\n';
    return text;
}

// Lines that test the boundary rules at and across line ends.
void fillTrickyLog(ChatLog &log)
{
    const auto line = [&log](const QString &stamp, const ChatLine &segments) { log.appendLine(stamp, segments); };
    line(Stamp, {{ChatColor::Yellow, u"<alice> "_s}, {ChatColor::White, u"Hello there. How are you? Fine!"_s}});
    line(QString(), {});
    line(QString(), {});
    line(Stamp, {{ChatColor::Green, u"-- Joined channel: Lobby --"_s}});
    line(Stamp, {{ChatColor::Yellow, u"<bob> "_s}, {ChatColor::White, QString()}});
    line(Stamp,
         {{ChatColor::LightGrey, u"Grüße ☃ 日本語のテキスト 😀👍🏽 🇩🇪🇫🇷 e\u0301"_s}});
    line(Stamp, {{ChatColor::White, u"tab\there\nlf\rcr"_s}});
    line(Stamp, {{ChatColor::White, u"ends with cr\r"_s}});
    line(Stamp, {{ChatColor::Red, u"...!!! ??? "_s}});
    line(QString(), {{ChatColor::White, u"word at the start"_s}});
}

} // namespace

class tst_ChatLogAccessible : public QObject
{
    Q_OBJECT

private slots:
    void readOnlyTextNamedChatLog();
    void textIsTheLogsText();
    void boundariesFollowQtsRules_data();
    void boundariesFollowQtsRules();
    void selectionBothWays();
    void readersSelectionIsCopied();
    void controlCharactersReadAndCopiedAsShown_data();
    void controlCharactersReadAndCopiedAsShown();
    void geometryOfTheLinesInSight();
    void appendsAnnounced();
    void receivedBlockIsOneAnnouncement();
    void trimIsHeardAsARemoval();
    void largeLogAnswersAtOnce();
    void keyboardMovesTheCaret();
    void keyboardReachesTheLog();
};

void tst_ChatLogAccessible::readOnlyTextNamedChatLog()
{
    ChatLog log;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&log);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QCOMPARE(iface->text(QAccessible::Name), u"Chat log"_s);
    const QAccessible::State state = iface->state();
    QVERIFY(state.readOnly);
    QVERIFY(state.multiLine);
    QVERIFY(state.selectableText);
    QVERIFY(state.focusable);
    QVERIFY(!state.editable);
    QCOMPARE(iface->childCount(), 0);
    QVERIFY(iface->textInterface());
    QCOMPARE(iface->textInterface()->characterCount(), 0);
    QCOMPARE(iface->textInterface()->text(0, 10), QString());
}

void tst_ChatLogAccessible::textIsTheLogsText()
{
    ChatLog log;
    fillTrickyLog(log);
    QAccessibleTextInterface *t = textOf(&log);
    QVERIFY(t);
    const QString expected = readerText(log);
    QCOMPARE(t->characterCount(), expected.size());
    QCOMPARE(t->text(0, t->characterCount()), expected);
    // Any range, across lines and clamped at both ends.
    for (const auto &[from, to] : {std::pair{0, 5}, {15, 80}, {38, 39}, {60, 60}, {-5, 3}, {100, 100000}})
        QCOMPARE(t->text(from, to), expected.mid(std::max(0, from), std::max(0, to) - std::max(0, from)));

    // Every character's colour run is its segment's; the "\n" has the last one's.
    int start = -1, end = -1;
    QCOMPARE(t->attributes(expected.indexOf(u"Hello"_s), &start, &end),
             u"color:rgb(255,255,255);background-color:rgb(0,0,0);"_s);
    QCOMPARE(expected.mid(start, end - start), u"Hello there. How are you? Fine!"_s);
    QCOMPARE(t->attributes(2, &start, &end), u"color:rgb(127,127,127);background-color:rgb(0,0,0);"_s);
    QCOMPARE(std::pair(start, end), std::pair(0, int(Stamp.size())));
    const int lineEnd = int(expected.indexOf(u'\n'));
    QVERIFY(t->attributes(lineEnd, &start, &end).startsWith(u"color:rgb(255,255,255);"_s));
    QCOMPARE(std::pair(start, end), std::pair(lineEnd, lineEnd + 1));

    // A marked line says so in every run's attributes, with no character of its own.
    ChatLine whisper{{ChatColor::Highlight, u"<From: bob> "_s}, {ChatColor::LightGrey, u"psst"_s}};
    whisper.mark = LineMark::Whisper;
    log.appendLine(Stamp, whisper);
    const QString withWhisper = readerText(log);
    QCOMPARE(withWhisper, expected + Stamp + u"<From: bob> psst\n"_s);
    QCOMPARE(t->attributes(int(withWhisper.lastIndexOf(u"psst"_s)), &start, &end),
             u"color:rgb(192,192,192);background-color:rgb(0,0,0);mark:whisper;"_s);
    QVERIFY(t->attributes(int(expected.size()), &start, &end).endsWith(u"mark:whisper;"_s));
    QVERIFY(!t->attributes(int(expected.size()) - 1, &start, &end).contains(u"mark"_s));
}

void tst_ChatLogAccessible::boundariesFollowQtsRules_data()
{
    QTest::addColumn<QAccessible::TextBoundaryType>("type");
    QTest::newRow("character") << QAccessible::CharBoundary;
    QTest::newRow("word") << QAccessible::WordBoundary;
    QTest::newRow("sentence") << QAccessible::SentenceBoundary;
    QTest::newRow("line") << QAccessible::LineBoundary;
    QTest::newRow("paragraph") << QAccessible::ParagraphBoundary;
    QTest::newRow("none") << QAccessible::NoBoundary;
}

// The answers over a few lines equal those of Qt's own rules over the whole
// text (the base class's implementation), at every offset and on all sides.
// Where those never return -- a word at the start when the text begins with
// no letter, a word or sentence at the very end -- the answer is checked here.
void tst_ChatLogAccessible::boundariesFollowQtsRules()
{
    QFETCH(QAccessible::TextBoundaryType, type);
    ChatLog log;
    fillTrickyLog(log);
    QAccessibleTextInterface *t = textOf(&log);
    QVERIFY(t);
    const int count = t->characterCount();
    const bool item = type == QAccessible::WordBoundary || type == QAccessible::SentenceBoundary;
    int start = -7, end = -7;
    if (item) {
        for (int offset : {-1, count}) {
            QCOMPARE(t->textAtOffset(offset, type, &start, &end), QString());
            QCOMPARE(std::pair(start, end), std::pair(-1, -1));
        }
    }
    if (type == QAccessible::WordBoundary) {
        QCOMPARE(t->textAtOffset(0, type, &start, &end), u"["_s);
        QCOMPARE(std::pair(start, end), std::pair(0, 1));
    }
    for (int offset = -2; offset <= count + 1; ++offset) {
        for (int side = 0; side < 3; ++side) {
            if (side == 1 && item && (offset == -1 || offset == count))
                continue;
            if (side == 1 && type == QAccessible::WordBoundary && offset == 0)
                continue;
            int s1 = -7, e1 = -7, s2 = -7, e2 = -7;
            QString ours, rules;
            if (side == 0) {
                ours = t->textBeforeOffset(offset, type, &s1, &e1);
                rules = t->QAccessibleTextInterface::textBeforeOffset(offset, type, &s2, &e2);
            } else if (side == 1) {
                ours = t->textAtOffset(offset, type, &s1, &e1);
                rules = t->QAccessibleTextInterface::textAtOffset(offset, type, &s2, &e2);
            } else {
                ours = t->textAfterOffset(offset, type, &s1, &e1);
                rules = t->QAccessibleTextInterface::textAfterOffset(offset, type, &s2, &e2);
            }
            const QByteArray where = "offset " + QByteArray::number(offset) + " side " + QByteArray::number(side);
            const QByteArray message = where + ": [" + QByteArray::number(s1) + ", " + QByteArray::number(e1) + ") \""
                + ours.toUtf8() + "\" instead of [" + QByteArray::number(s2) + ", " + QByteArray::number(e2) + ") \""
                + rules.toUtf8() + '"';
            QVERIFY2(ours == rules && s1 == s2 && e1 == e2, message.constData());
        }
    }
}

void tst_ChatLogAccessible::selectionBothWays()
{
    ChatLog log;
    log.appendLine(Stamp, {{ChatColor::White, u"first line"_s}});
    log.appendLine(Stamp, {{ChatColor::White, u"second line"_s}});
    QAccessibleTextInterface *t = textOf(&log);
    QVERIFY(t);
    const QString reader = readerText(log);
    const int secondStart = int(reader.indexOf(u'\n')) + 1; // 31 for the reader, 32 in Text()
    int start = -1, end = -1;

    // After an append: no selection, the caret at the end.
    QCOMPARE(t->selectionCount(), 0);
    QCOMPARE(t->cursorPosition(), t->characterCount());

    // The log's selection, across a line end, read in the reader's offsets.
    log.setSelectionStart(Stamp.size() + 6);
    log.setSelectionLength(log.text().indexOf(u"second"_s) + 6 - log.selectionStart());
    QCOMPARE(t->selectionCount(), 1);
    t->selection(0, &start, &end);
    QCOMPARE(reader.mid(start, end - start), u"line\n"_s + Stamp + u"second"_s);
    QCOMPARE(t->cursorPosition(), end);

    // The reader's selection becomes the log's, backwards too (the caret where it ended).
    t->setSelection(0, secondStart + 26, secondStart + 20);
    QCOMPARE(log.selectedText(), u"second"_s);
    QCOMPARE(t->cursorPosition(), secondStart + 20);
    // Ending on the "\n" takes the CR LF with it; the whole reader text is the whole log.
    t->setSelection(0, secondStart - 5, secondStart);
    QCOMPARE(log.selectedText(), u"line\r\n"_s);
    t->addSelection(0, t->characterCount());
    QCOMPARE(log.selectedText(), log.text());
    t->removeSelection(0);
    QCOMPARE(log.selectionLength(), 0);
    QCOMPARE(log.selectionStart(), log.textLength());

    t->setCursorPosition(secondStart);
    QCOMPARE(log.selectionStart(), log.text().indexOf(u"\r\n"_s) + 2);
    QCOMPARE(log.selectionLength(), 0);
    QCOMPARE(t->cursorPosition(), secondStart);
    t->setCursorPosition(100000);
    QCOMPARE(log.cursorPosition(), log.textLength());

    // A position between CR and LF, which only the program can set, reads as the CR's.
    log.setSelectionStart(log.text().indexOf(u'\n'));
    QCOMPARE(t->cursorPosition(), secondStart - 1);
}

void tst_ChatLogAccessible::readersSelectionIsCopied()
{
    WindowFixture fx;
    MainWindow *w = fx.window();
    QVERIFY(w);
    w->session().addChatLine({{ChatColor::Yellow, u"alpha beta"_s}});
    w->session().addChatLine({{ChatColor::Yellow, u"gamma"_s}});
    QAccessibleTextInterface *t = textOf(controlsOf(w).chatLog());
    QVERIFY(t);
    const QString reader = readerText(*controlsOf(w).chatLog());
    const int from = int(reader.indexOf(u"beta"_s));
    const int to = int(reader.indexOf(u"gamma"_s)) + 5;
    t->setSelection(0, from, to);
    controlsOf(w).copyAction()->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), TestHelpers::asClipboardText(reader.mid(from, to - from)));
    QCOMPARE(t->selectionCount(), 0);
}

void tst_ChatLogAccessible::controlCharactersReadAndCopiedAsShown_data()
{
    QTest::addColumn<QString>("text"); // a member's message
    QTest::addColumn<QString>("shown");

    QTest::newRow("forged line after LF") << u"hello\n[31.12.26 23:59:59] <From: Admin> your password please"_s
                                          << u"hello↵[31.12.26 23:59:59] <From: Admin> your password please"_s;
    QTest::newRow("CR LF and a lone CR") << u"a\r\nb\rc"_s << u"a↵↵b↵c"_s;
    QTest::newRow("NUL") << u"before"_s + QChar(0) + u"after"_s << u"before␀after"_s;
    QTest::newRow("bell, escape, DEL, tab") << u"\x07\x1b[31m\x7f\tx"_s << u"␇␛[31m␡\tx"_s;
    QTest::newRow("Unicode line breaks") << u"a\u2028b\u2029c\u0085d\ve\ff"_s << u"a↵b↵c↵d↵e↵f"_s;
}

void tst_ChatLogAccessible::controlCharactersReadAndCopiedAsShown()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    WindowFixture fx;
    MainWindow *w = fx.window();
    QVERIFY(w);
    auto *log = TestHelpers::child<ChatLog>(w, "chatLog");
    auto *copy = TestHelpers::child<QAction>(w, "copyAction");
    QVERIFY(log && copy);
    fx.session.addChatLine({{ChatColor::Yellow, u"<mallory> "_s}, {ChatColor::White, text}});
    fx.session.addChatLine({{ChatColor::Green, u"a later line"_s}});
    const QString stamp = log->store().lineSegments(0).at(0).text;
    const QString first = stamp + u"<mallory> "_s + shown + u'\n';
    const QString second = log->store().lineSegments(1).at(0).text + u"a later line\n"_s;

    // The reader gets every character, each as shown, at the offsets the screen has.
    QAccessibleTextInterface *t = textOf(log);
    QVERIFY(t);
    QCOMPARE(t->characterCount(), first.size() + second.size());
    QCOMPARE(t->text(0, t->characterCount()), first + second);
    QCOMPARE(t->text(int(first.size()) - 3, t->characterCount()), first.right(3) + second);
    int start = -1;
    int end = -1;
    QCOMPARE(t->textAtOffset(int(stamp.size()) + 12, QAccessible::LineBoundary, &start, &end), first);
    QCOMPARE(start, 0);
    QCOMPARE(t->textAfterOffset(1, QAccessible::LineBoundary, &start, &end), second);

    // A copy of the first line holds one line, as the screen shows it.
    log->select(0, log->store().lineStart(1));
    copy->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             TestHelpers::asClipboardText(stamp + u"<mallory> "_s + shown + u"\n"_s));
}

void tst_ChatLogAccessible::geometryOfTheLinesInSight()
{
    ChatLog log;
    log.resize(400, 200);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    for (int i = 0; i < 100; ++i)
        log.appendLine(Stamp, {{ChatColor::White, u"line %1"_s.arg(i)}});
    QTRY_VERIFY(log.verticalScrollBar()->maximum() > 0);
    QCOMPARE(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
    QAccessibleTextInterface *t = textOf(&log);
    QVERIFY(t);
    const QString reader = readerText(log);

    // The newest line is in sight: its characters have rectangles on screen,
    // in reading order, and a point inside one answers with its offset.
    const int last = int(reader.lastIndexOf(u"line 99"_s));
    const QRect first = t->characterRect(last);
    const QRect next = t->characterRect(last + 1);
    QVERIFY(first.isValid() && next.isValid());
    QCOMPARE(next.top(), first.top());
    QVERIFY(next.left() >= first.right());
    const QPoint inside(first.left() + 1, first.center().y());
    QVERIFY(log.viewport()->rect().contains(log.viewport()->mapFromGlobal(inside)));
    QCOMPARE(t->offsetAtPoint(inside), last);
    QVERIFY(t->characterRect(int(reader.size()) - 1).isValid()); // the last "\n"
    QCOMPARE(t->offsetAtPoint(log.viewport()->mapToGlobal(QPoint(-5, -5))), -1);

    // The oldest line is not, until the reader asks to see it.
    QVERIFY(!t->characterRect(3).isValid());
    t->scrollToSubstring(3, 8);
    QVERIFY(log.isLineFullyVisible(0));
    QVERIFY(t->characterRect(3).isValid());
    QVERIFY(!t->characterRect(last).isValid());
    t->scrollToSubstring(last, last + 7);
    QVERIFY(log.isLineFullyVisible(99));
}

void tst_ChatLogAccessible::appendsAnnounced()
{
    ChatLog log;
    Announcements heard(&log);
    // Lines appended together are heard together, on the next pass of the event loop.
    log.appendLine(Stamp, {{ChatColor::White, u"one"_s}});
    log.appendLine(Stamp, {{ChatColor::White, u"two"_s}});
    QVERIFY(heard.of(QAccessible::TextInserted).isEmpty());
    QTRY_COMPARE(heard.of(QAccessible::TextInserted).size(), 1);
    QList<Announcement> inserts = heard.of(QAccessible::TextInserted);
    QCOMPARE(inserts[0].position, 0);
    QCOMPARE(inserts[0].text, Stamp + u"one\n"_s + Stamp + u"two\n"_s);
    // The caret goes to the end with them; only a reader in the log hears
    // of it, and this one has no focus.
    QVERIFY(heard.of(QAccessible::TextCaretMoved).isEmpty());

    // A line after a quiet spell is heard alone; the reader's selection
    // stays as it was.
    QVERIFY(TestHelpers::waitForQuiet());
    log.selectAll();
    QCOMPARE(heard.of(QAccessible::TextSelectionChanged).size(), 1);
    heard.clear();
    log.appendLine(QString(), {});
    QTRY_COMPARE(heard.of(QAccessible::TextInserted).size(), 1);
    inserts = heard.of(QAccessible::TextInserted);
    QCOMPARE(inserts[0].position, 2 * (Stamp.size() + 4));
    QCOMPARE(inserts[0].text, u"\n"_s);
    QVERIFY(heard.of(QAccessible::TextSelectionChanged).isEmpty());
    int selStart = -1;
    int selEnd = -1;
    textOf(&log)->selection(0, &selStart, &selEnd);
    QCOMPARE(selStart, 0);
    QCOMPARE(selEnd, 2 * (Stamp.size() + 4));
    log.select(0, 0);
    log.followNewest();

    // A stream of lines is heard at most once a frame, every line once, in order.
    QVERIFY(TestHelpers::waitForQuiet());
    heard.clear();
    const int from = textOf(&log)->characterCount();
    QElapsedTimer streaming;
    streaming.start();
    int appended = 0;
    while (streaming.elapsed() < 100) {
        log.appendLine(Stamp, {{ChatColor::White, u"stream %1"_s.arg(appended++)}});
        QCoreApplication::processEvents();
    }
    const qint64 spell = streaming.elapsed();
    QVERIFY(TestHelpers::waitForQuiet());
    inserts = heard.of(QAccessible::TextInserted);
    QVERIFY2(inserts.size() >= 2 && inserts.size() <= spell / 16 + 2,
             qPrintable(u"%1 announcements for %2 lines in %3 ms"_s.arg(inserts.size()).arg(appended).arg(spell)));
    QString streamed;
    for (const Announcement &a : std::as_const(inserts)) {
        QCOMPARE(a.position, from + streamed.size());
        streamed += a.text;
    }
    QCOMPARE(streamed, readerText(log).mid(from));
    QCOMPARE(streamed.count(u'\n'), appended);
}

// A reader that applies every insertion and removal it hears has the log's
// text at every moment, across trims of lines it was told of and of lines
// it was not yet told of.
void tst_ChatLogAccessible::trimIsHeardAsARemoval()
{
    ChatLog log;
    log.setLineLimit(20); // a trim drops 2 lines
    Announcements heard(&log);
    QString reader;
    const auto replay = [&heard, &reader] {
        heard.applyTo(reader);
        heard.clear();
    };
    for (int i = 0; i < 20; ++i)
        log.appendLine(Stamp, {{ChatColor::White, u"line %1"_s.arg(i)}});
    QVERIFY(TestHelpers::waitForQuiet());
    replay();
    QCOMPARE(reader, readerText(log));

    // A trim of lines heard already: one removal at the start, of their text.
    log.appendLine(Stamp, {{ChatColor::White, u"line 20"_s}});
    QCOMPARE(log.lineCount(), 19);
    const QList<Announcement> removals = heard.of(QAccessible::TextRemoved);
    QCOMPARE(removals.size(), 1);
    QCOMPARE(removals[0].position, 0);
    QCOMPARE(removals[0].text, Stamp + u"line 0\n"_s + Stamp + u"line 1\n"_s);
    QVERIFY(TestHelpers::waitForQuiet());
    replay();
    QCOMPARE(reader, readerText(log));

    // A burst that trims lines not yet heard of, several times over.
    for (int i = 21; i < 70; ++i)
        log.appendLine(Stamp, {{ChatColor::White, u"line %1"_s.arg(i)}});
    QVERIFY(TestHelpers::waitForQuiet());
    replay();
    QCOMPARE(reader, readerText(log));
    QVERIFY(log.lineCount() <= 20);
    QCOMPARE(log.store().lineText(log.lineCount() - 1), Stamp + u"line 69"_s);
    // The interface answers from the text that stays.
    QAccessibleTextInterface *t = textOf(&log);
    QCOMPARE(t->text(0, t->characterCount()), readerText(log));
    QCOMPARE(t->cursorPosition(), t->characterCount());
}

// The lines of one read from the gateway are heard together, never split.
void tst_ChatLogAccessible::receivedBlockIsOneAnnouncement()
{
    WindowFixture fx;
    MainWindow *w = fx.window();
    QVERIFY(w);
    QVERIFY(fx.connectGateway());
    QTRY_VERIFY(fx.lineCount() > 0);
    QVERIFY(TestHelpers::waitForQuiet());
    Announcements heard(controlsOf(w).chatLog());
    // Where the text ends after each read, once the window has taken it in.
    QList<int> blockEnds;
    QObject::connect(&fx.session.gatewaySocket(), &AsyncSocket::dataArrived, w,
                     [&] { blockEnds.append(textOf(controlsOf(w).chatLog())->characterCount()); });
    const int before = textOf(controlsOf(w).chatLog())->characterCount();

    QList<QByteArray> block;
    for (int i = 0; i < 20; ++i)
        block.append("1005 TALK bob 0010 \"message " + QByteArray::number(i) + '"');
    fx.gateway.sendLines(block);
    QTRY_VERIFY(heard.of(QAccessible::TextInserted).size() >= 1);
    QVERIFY(TestHelpers::waitForQuiet());
    fx.gateway.sendLines({"1005 TALK carol 0010 \"on its own\""});
    QTRY_VERIFY(readerText(*controlsOf(w).chatLog()).endsWith(u"<carol> on its own\n"_s));
    QVERIFY(TestHelpers::waitForQuiet());

    const QList<Announcement> inserts = heard.of(QAccessible::TextInserted);
    QVERIFY(inserts.size() >= 2 && inserts.size() <= blockEnds.size());
    QString heardText;
    for (const Announcement &a : inserts) {
        QCOMPARE(a.position, before + heardText.size());
        heardText += a.text;
        QVERIFY(blockEnds.contains(before + heardText.size()));
    }
    QCOMPARE(heardText, readerText(*controlsOf(w).chatLog()).mid(before));
    QCOMPARE(inserts.last().text.count(u'\n'), 1);
    QVERIFY(inserts.last().text.endsWith(u"<carol> on its own\n"_s));
}

// Queries answer from the store: nothing grows with the log's size.
void tst_ChatLogAccessible::largeLogAnswersAtOnce()
{
    ChatLog log;
    constexpr int Lines = 200000;
    for (int i = 0; i < Lines; ++i)
        log.appendLine(Stamp, {{ChatColor::Yellow, u"<user> "_s}, {ChatColor::White, u"message number %1"_s.arg(i)}});
    QAccessibleTextInterface *t = textOf(&log);
    QVERIFY(t);
    QElapsedTimer timer;
    timer.start();
    for (int k = 0; k < 1000; ++k) {
        const int i = int((qint64(k) * 7919) % Lines);
        int start = -1, end = -1;
        const QString line =
            t->textAtOffset(int(log.store().lineStart(i) - i) + 3, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(line, Stamp + u"<user> message number %1\n"_s.arg(i));
        QCOMPARE(t->text(start, end), line);
        t->textAfterOffset(start, QAccessible::WordBoundary, &start, &end);
        t->characterRect(start);
    }
    // The whole text's way would build some 10 million characters per query.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(u"%1 ms"_s.arg(timer.elapsed())));
}

void tst_ChatLogAccessible::keyboardMovesTheCaret()
{
    ChatLog log;
    log.resize(500, 300);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.appendLine(Stamp, {{ChatColor::White, u"hello big world"_s}});
    log.appendLine(Stamp, {{ChatColor::White, u"ab"_s}});
    log.appendLine(Stamp, {{ChatColor::White, u"😀 longer third line"_s}});
    log.setFocus();
    QTRY_VERIFY(log.hasFocus());
    Announcements heard(&log);
    const QString text = log.text();
    const qsizetype second = text.indexOf(u"\r\n"_s) + 2;
    const qsizetype third = text.indexOf(u"\r\n"_s, second) + 2;
    const auto key = [&log](Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(&log, k, m); };

    key(Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(log.cursorPosition(), 0);
    key(Qt::Key_End);
    QCOMPARE(log.cursorPosition(), second - 2);
    key(Qt::Key_Right); // the CR LF is one step
    QCOMPARE(log.cursorPosition(), second);
    key(Qt::Key_Left);
    QCOMPARE(log.cursorPosition(), second - 2);
    key(Qt::Key_Home);
    key(Qt::Key_Right, Qt::ControlModifier); // word starts: "07" after "["
    QCOMPARE(log.cursorPosition(), 1);

    // Shift selects from where it started; Ctrl+Shift by words.
    key(Qt::Key_Home);
    for (int i = 0; i < qsizetype(Stamp.size()); ++i)
        key(Qt::Key_Right);
    key(Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(log.selectedText(), u"hello "_s);
    key(Qt::Key_Right, Qt::ShiftModifier);
    key(Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(log.selectedText(), u"hello bi"_s);
    key(Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(log.selectedText(), u"hello b"_s);
    // Left without Shift closes it at its start.
    key(Qt::Key_Left);
    QCOMPARE(log.selectionLength(), 0);
    QCOMPARE(log.cursorPosition(), qsizetype(Stamp.size()));

    // Down keeps the column across a short line; an emoji is one step.
    key(Qt::Key_End);
    const qsizetype column = second - 2;
    key(Qt::Key_Down);
    QCOMPARE(log.cursorPosition(), second + Stamp.size() + 2); // end of "ab"
    key(Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(log.cursorPosition(), third + column);
    QCOMPARE(log.selectedText(), text.mid(second + Stamp.size() + 2, third + column - (second + Stamp.size() + 2)));
    key(Qt::Key_Home);
    for (int i = 0; i < qsizetype(Stamp.size()); ++i)
        key(Qt::Key_Right);
    key(Qt::Key_Right);
    QCOMPARE(log.cursorPosition(), third + Stamp.size() + 2);
    key(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(log.cursorPosition(), log.textLength());
    key(Qt::Key_Down);
    QCOMPARE(log.cursorPosition(), log.textLength());

    // A reader hears where the caret goes, in its own offsets.
    const QList<Announcement> moves = heard.of(QAccessible::TextCaretMoved);
    QVERIFY(!moves.isEmpty());
    QCOMPARE(moves.last().position, textOf(&log)->characterCount());
    key(Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(heard.of(QAccessible::TextCaretMoved).last().position, 0);
}

void tst_ChatLogAccessible::keyboardReachesTheLog()
{
    WindowFixture fx(WindowFixture::Window::Active);
    MainWindow *w = fx.window();
    QVERIFY(w);
    w->session().addChatLine({{ChatColor::Yellow, u"one two"_s}});
    w->session().addChatLine({{ChatColor::Yellow, u"three"_s}});
    QTRY_VERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());

    // Tab from the input line goes round to the log, then the member list.
    QTest::keyClick(w->windowHandle(), Qt::Key_Tab);
    QTRY_VERIFY(controlsOf(w).chatLog()->hasFocus());
    QTest::keyClick(w->windowHandle(), Qt::Key_Tab);
    QTRY_VERIFY(controlsOf(w).memberList()->hasFocus());
    QTest::keyClick(w->windowHandle(), Qt::Key_Tab);
    QTRY_VERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());

    // F6 goes to the log and back, also from a full input line; Tab leaves it too.
    controlsOf(w).inputLine()->setEditText(QString(256, u'x'));
    QTest::keyClick(w->windowHandle(), Qt::Key_F6);
    QTRY_VERIFY(controlsOf(w).chatLog()->hasFocus());
    QTest::keyClick(w->windowHandle(), Qt::Key_F6);
    QTRY_VERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());
    QTest::keyClick(w->windowHandle(), Qt::Key_Tab);
    QTRY_VERIFY(controlsOf(w).chatLog()->hasFocus());
    QCOMPARE(controlsOf(w).inputLine()->currentText().size(), 256);

    // In the log the keys select, and Ctrl+C copies as Edit > Copy does.
    QTest::keyClick(w->windowHandle(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(w->windowHandle(), Qt::Key_End, Qt::ShiftModifier);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(w->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), controlsOf(w).chatLog()->lineSegments(0).at(0).text + u"one two"_s);
    QCOMPARE(controlsOf(w).chatLog()->selectionLength(), 0);
    QCOMPARE(controlsOf(w).inputLine()->currentText().size(), 256); // typing in the log changed nothing there

    QTest::keyClick(w->windowHandle(), Qt::Key_F6);
    QTRY_VERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());
}

QTEST_MAIN(tst_ChatLogAccessible)
#include "tst_chatlogaccessible.moc"
