// The input line (send, echo, history, the length rule, the question when not
// connected, the pacing wait) and the member list's actions on it.

#include "support/TelnetClient.h"
#include "support/TestHelpers.h"
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "core/ProgramSettings.h"
#include "core/Settings.h"
#include "ui/ChatLog.h"
#include "ui/MainWindow.h"
#include "ui/NickList.h"

#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <memory>

using namespace TestHelpers;
using namespace Qt::StringLiterals;

// QtTest calls init() and cleanup() around each test function and each data row, so every row
// starts with a new window, an unconnected session and a history of 50 empty entries. The tests
// drive the real widgets through controlsOf(w) and look at three results: the chat log, the input
// line with its history, and the lines that the fake gateway received. Where something must not
// happen, waitForQuiet() first gives it time to happen.
class TestChatInput : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enterSendsEchoesAndStores();
    void enterOnTheLineEditIsHandledOnce();
    void lengthRule_data();
    void lengthRule();
    void enterOnAnEmptyLineDoesNothing_data();
    void enterOnAnEmptyLineDoesNothing();
    void commandLinesAreSentButNotEchoed_data();
    void commandLinesAreSentButNotEchoed();
    void historyKeepsTheNewest50();
    void notConnectedQuestion_data();
    void notConnectedQuestion();
    void noInlineCompletionFromTheHistory();
    void pasteAndDrop_data();
    void pasteAndDrop();
    void editShortcutsWithTheInputLine_data();
    void editShortcutsWithTheInputLine();
    void ctrlCAfterSelectingInTheLogWithTheMouse();

    void pacingWaitKeepsOrderAndTypedText();
    void closingDuringTheWait_data();
    void closingDuringTheWait();
    void closingWhileTheQuestionIsOpen();

    void nickActionsOnAnEmptyList();
    void doubleClickAppendsWithinTheBound_data();
    void doubleClickAppendsWithinTheBound();
    void doubleClickTwiceAppendsTwice();
    void doubleClickBelowTheRows();
    void enterOnAMemberReplacesTheText();
    void itemClickOnlySelects();
    void itemsWithoutSelectionUseTheCurrentItem();

    void tabCompletesMemberNames_data();
    void tabCompletesMemberNames();
    void tabWithoutAMatchMovesTheFocus_data();
    void tabWithoutAMatchMovesTheFocus();
    void completionAmongManyMembers();
    void upAndDownRecallTheLinesSent_data();
    void upAndDownRecallTheLinesSent();
    void ctrlZAfterAMemberReplacedTheText();
    void lineOverTheLimitShowsBeforeEnter();
    void lineLimitFromTheSettings_data();
    void lineLimitFromTheSettings();

private:
    void connectGateway();
    void type(const QString &text);
    void enter();
    QStringList history() const;
    void addMembers(const QStringList &names);
    QRect rowRect(int position) const;
    void doubleClickRow(int position);

    SessionState &state() { return m_fx->state(); }

    // The fixture holds the gateway and the session. The two pointers below are borrowed from it
    // and are valid only between init() and cleanup().
    std::unique_ptr<WindowFixture> m_fx;
    FakeGateway *m_gateway = nullptr;
    // Null after a test has destroyed the window itself, as closingDuringTheWait() does. Code that
    // runs after such a step has to test it before use.
    MainWindow *w = nullptr;
};

// The window has to be the active one, because many tests depend on keyboard focus and on
// shortcuts sent to the window. A failed check here makes QtTest skip the test function instead of
// running it against a missing window.
void TestChatInput::init()
{
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Active, QStringLiteral("alice"),
                                           QStringLiteral("secret"));
    m_gateway = &m_fx->gateway;
    w = m_fx->window();
    QVERIFY(w);
    QVERIFY(w->isActiveWindow());
}

// The borrowed pointers are cleared before the fixture goes, so that they do not outlive what they
// point to.
void TestChatInput::cleanup()
{
    w = nullptr;
    m_gateway = nullptr;
    m_fx.reset();
}

// Waits for both ends: first the fixture's connect, then the session's own state, which may follow
// a little later. Tests that send lines call this first, since Enter on an unconnected window
// opens a question instead.
void TestChatInput::connectGateway()
{
    QVERIFY(m_fx->connectGateway());
    QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);
    // The login name is "alice", but the echo is expected to carry the unique name, so the two are
    // made different here. A line "hi" is then echoed as "<alice#2> hi".
    state().uniqueName = QStringLiteral("alice#2");
}

// The keys go to the combo box, not to the line edit inside it. enterOnTheLineEditIsHandledOnce()
// takes the other route, where the line edit sees the key first.
void TestChatInput::type(const QString &text)
{
    QTest::keyClicks(controlsOf(w).inputLine(), text);
}

void TestChatInput::enter()
{
    QTest::keyClick(controlsOf(w).inputLine(), Qt::Key_Return);
}

// Index 0 is the newest line. The list has 50 entries from the start, with empty strings in the
// places not used yet, so tests compare the first few entries or all 50.
QStringList TestChatInput::history() const
{
    QStringList entries;
    for (int i = 0; i < controlsOf(w).inputLine()->count(); ++i)
        entries.append(controlsOf(w).inputLine()->itemText(i));
    return entries;
}

// Members take the rows in the order given, so the first name is at position 1.
void TestChatInput::addMembers(const QStringList &names)
{
    // As the gateway connection reports members to the session.
    for (const QString &name : names)
        w->session().addNick(name + QStringLiteral("&CHAT"), name, 7);
}

// Positions in the member list count from 1, and 0 stands for no row. The model's own rows count
// from 0, so position 2 is model row 1.
QRect TestChatInput::rowRect(int position) const
{
    return controlsOf(w).memberList()->itemRect(position);
}

void TestChatInput::doubleClickRow(int position)
{
    // What a real double-click delivers: press, release, then the double-click.
    const QPoint where = rowRect(position).center();
    // The row's rectangle is in the viewport's coordinates, and an item view takes its mouse
    // events there, so both events go to the viewport and not to the list itself.
    QTest::mouseClick(controlsOf(w).memberList()->viewport(), Qt::LeftButton, {}, where);
    QTest::mouseDClick(controlsOf(w).memberList()->viewport(), Qt::LeftButton, {}, where);
}

void TestChatInput::enterSendsEchoesAndStores()
{
    connectGateway();
    const qsizetype lines = controlsOf(w).chatLog()->lineCount();
    type(QStringLiteral("hello  world"));
    enter();

    // Without a logged-in telnet client the echo is written at once.
    QCOMPARE(controlsOf(w).chatLog()->lineCount(), lines + 1);
    QCOMPARE(lineBody(controlsOf(w).chatLog(), lines),
             (ChatLine{{ChatColor::Cyan, QStringLiteral("<alice#2> ")},
                       {ChatColor::White, QStringLiteral("hello  world")}}));
    QCOMPARE(controlsOf(w).inputLine()->currentText(), QString());
    QCOMPARE(controlsOf(w).inputLine()->itemText(0), QStringLiteral("hello  world"));
    // The size does not change when a line is stored: the new entry goes in at the front and one
    // falls off the end.
    QCOMPARE(controlsOf(w).inputLine()->count(), 50);
    QVERIFY(m_gateway->waitForChatLines(1));
    QCOMPARE(m_gateway->chatLines(), (QList<QByteArray>{"hello  world"}));
    // Pacing begins only when a telnet client is logged in; pacingWaitKeepsOrderAndTypedText()
    // covers that case.
    QVERIFY(!w->session().isPacing());
}

// A key that the line edit handles can travel on to the combo box, its parent. If both acted on
// it, the line would go out twice, or the second round would act on the emptied line.
void TestChatInput::enterOnTheLineEditIsHandledOnce()
{
    connectGateway();
    const qsizetype lines = controlsOf(w).chatLog()->lineCount();
    QTest::keyClicks(controlsOf(w).inputLine()->lineEdit(), QStringLiteral("once"));
    QTest::keyClick(controlsOf(w).inputLine()->lineEdit(), Qt::Key_Return);
    QTest::keyClick(controlsOf(w).inputLine()->lineEdit(), Qt::Key_Enter); // now on an empty line
    QVERIFY(m_gateway->waitForChatLines(1));
    // The first line has arrived already; this leaves time for a second copy, which the exact
    // comparison below would then show.
    QVERIFY(waitForQuiet());
    QCOMPARE(m_gateway->chatLines(), (QList<QByteArray>{"once"}));
    QCOMPARE(controlsOf(w).chatLog()->lineCount(), lines + 1);
    // The empty second entry shows two things: the line was stored once, and Enter on the emptied
    // line stored nothing.
    QCOMPARE(history().mid(0, 2), (QStringList{u"once"_s, QString()}));
}

// Two limits meet here. The line holds at most 256 characters, while Enter sends at most 200
// bytes, so a line of 201 to 256 characters can be typed and edited but not sent. An Enter that is
// refused leaves the text in place, so that the user can shorten it.
void TestChatInput::lengthRule_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("lengthAfter");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<bool>("tooLong"); // refused with a red line, and kept
    QTest::newRow("255 + a character is taken") << 255 << int(Qt::Key_X) << 256 << false << false;
    QTest::newRow("200 + Enter sends: the line limit") << 200 << int(Qt::Key_Return) << 0 << true << false;
    QTest::newRow("201 + Enter: over the line limit") << 201 << int(Qt::Key_Return) << 201 << false << true;
    QTest::newRow("255 + Enter: over the line limit") << 255 << int(Qt::Key_Return) << 255 << false << true;
    QTest::newRow("256 + a character is refused") << 256 << int(Qt::Key_X) << 256 << false << false;
    // The length rule stops only what would make the line longer.
    QTest::newRow("256 + Backspace is taken") << 256 << int(Qt::Key_Backspace) << 255 << false << false;
    QTest::newRow("256 + Delete is taken") << 256 << int(Qt::Key_Delete) << 255 << false << false;
    QTest::newRow("256 + Enter is taken, over the line limit") << 256 << int(Qt::Key_Return) << 256 << false << true;
    // No edit makes the line longer than typing could, not even the program's own.
    QTest::newRow("300 set: held to 256, Enter over the limit") << 300 << int(Qt::Key_Return) << 256 << false << true;
}

void TestChatInput::lengthRule()
{
    QFETCH(int, length);
    QFETCH(int, key);
    QFETCH(int, lengthAfter);
    QFETCH(bool, sent);
    QFETCH(bool, tooLong);
    connectGateway();
    const qsizetype lines = controlsOf(w).chatLog()->lineCount();
    const QString line(length, QLatin1Char('a'));
    // Set by the program, not typed, so this also shows that the limit of 256 holds for such
    // edits: a text of 300 is already cut to 256 before the key arrives.
    controlsOf(w).inputLine()->setEditText(line);
    if (key == Qt::Key_Delete) {
        // With the text X11 gives the key, DEL.
        QTest::keyClick(controlsOf(w).inputLine(), Qt::Key_Home);
        // The text is passed explicitly because a rule that took any key with text for a new
        // character would refuse Delete on a full line. The Home key before it puts the caret
        // where Delete has a character to remove.
        QTest::sendKeyEvent(QTest::Click, controlsOf(w).inputLine(), Qt::Key_Delete, QString(QChar(0x7F)),
                            Qt::NoModifier);
    } else {
        QTest::keyClick(controlsOf(w).inputLine(), Qt::Key(key));
    }
    QCOMPARE(controlsOf(w).inputLine()->currentText().size(), lengthAfter);
    if (sent) {
        QVERIFY(m_gateway->waitForChatLines(1));
        QCOMPARE(m_gateway->chatLines().value(0), line.toLatin1());
        // A sent line moves into the history, while a refused one, as the other branch shows,
        // leaves the first entry empty.
        QCOMPARE(controlsOf(w).inputLine()->itemText(0), line);
    } else {
        QVERIFY(waitForQuiet());
        QVERIFY(m_gateway->chatLines().isEmpty());
        QVERIFY(controlsOf(w).inputLine()->itemText(0).isEmpty());
    }
    // The text is plain "a", one byte for each character, so lengthAfter is also the byte count in
    // the message. In the row with 300 the message says 256, the length after the cut.
    if (tooLong) {
        QCOMPARE(controlsOf(w).chatLog()->lineCount(), lines + 1);
        QCOMPARE(lineBody(controlsOf(w).chatLog(), lines),
                 (ChatLine{{ChatColor::Red,
                            u"Error: The line is too long to send (%1 bytes; the most is 200)."_s.arg(lengthAfter)}}));
    } else if (!sent) {
        QCOMPARE(controlsOf(w).chatLog()->lineCount(), lines);
    }
}

void TestChatInput::enterOnAnEmptyLineDoesNothing_data()
{
    QTest::addColumn<bool>("connected");
    QTest::newRow("connected") << true;
    QTest::newRow("not connected") << false;
}

// An empty line is ignored before the connection is looked at. Otherwise the row without a
// connection would bring up the question that notConnectedQuestion() expects for a line with text.
void TestChatInput::enterOnAnEmptyLineDoesNothing()
{
    QFETCH(bool, connected);
    if (connected)
        connectGateway();
    const qsizetype lines = controlsOf(w).chatLog()->lineCount();
    // In place before Enter is pressed, so that a question would be counted and answered rather
    // than left waiting for a user.
    MessageBoxAnswerer answerer(QMessageBox::No);
    enter();
    QVERIFY(waitForQuiet());
    QCOMPARE(answerer.seenCount(), 0);
    QCOMPARE(controlsOf(w).chatLog()->lineCount(), lines);
    QVERIFY(m_gateway->chatLines().isEmpty());
    QCOMPARE(history(), QStringList(50, QString()));
}

// The first character alone decides about the echo. "/" by itself counts as a command, while "
// /join x" begins with a space and is echoed like ordinary text. Sending and the history treat
// both kinds alike.
void TestChatInput::commandLinesAreSentButNotEchoed_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("echoed");
    QTest::newRow("command") << QStringLiteral("/join Clan Tervon") << false;
    QTest::newRow("space before the slash") << QStringLiteral(" /join x") << true;
    QTest::newRow("slash alone") << QStringLiteral("/") << false;
}

void TestChatInput::commandLinesAreSentButNotEchoed()
{
    QFETCH(QString, line);
    QFETCH(bool, echoed);
    connectGateway();
    const qsizetype lines = controlsOf(w).chatLog()->lineCount();
    type(line);
    enter();
    QVERIFY(m_gateway->waitForChatLines(1));
    QCOMPARE(m_gateway->chatLines().value(0), line.toLatin1());
    // A command adds no line of its own to the log, so the count has to stay exactly the same.
    QCOMPARE(controlsOf(w).chatLog()->lineCount(), lines + (echoed ? 1 : 0));
    if (echoed)
        QCOMPARE(lineText(controlsOf(w).chatLog(), lines), QStringLiteral("<alice#2> ") + line);
    QCOMPARE(controlsOf(w).inputLine()->itemText(0), line);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), QString());
}

void TestChatInput::historyKeepsTheNewest50()
{
    // 53 lines at once; the send queue's pacing has tests of its own.
    state().flood.units = 0;
    connectGateway();
    for (int i = 1; i <= 51; ++i) {
        type(QStringLiteral("line %1").arg(i));
        enter();
    }
    type(QStringLiteral("line 51"));
    enter();

    const QStringList entries = history();
    QCOMPARE(entries.size(), 50);
    // Repeats are stored again; the oldest lines fall off the end.
    QCOMPARE(entries.value(0), QStringLiteral("line 51"));
    QCOMPARE(entries.value(1), QStringLiteral("line 51"));
    QCOMPARE(entries.value(2), QStringLiteral("line 50"));
    QCOMPARE(entries.value(49), QStringLiteral("line 3"));
    QVERIFY(!entries.contains(QStringLiteral("line 1")));
    QVERIFY(!entries.contains(QStringLiteral("line 2")));
    QVERIFY(m_gateway->waitForChatLines(52));

    // Choosing an entry puts it into the line; Enter sends it as typed.
    controlsOf(w).inputLine()->setCurrentIndex(2);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), QStringLiteral("line 50"));
    enter();
    QVERIFY(m_gateway->waitForChatLines(53));
    QCOMPARE(m_gateway->chatLines().last(), QByteArray("line 50"));
    QCOMPARE(history().value(0), QStringLiteral("line 50"));
    QCOMPARE(history().value(3), QStringLiteral("line 50"));
    QCOMPARE(controlsOf(w).inputLine()->currentText(), QString());
}

void TestChatInput::notConnectedQuestion_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes connects") << true;
    QTest::newRow("No does nothing") << false;
}

// The question is asked from within the Enter key, so enter() returns only after the box has been
// answered. This is why the answerer is created first and its record can be read straight
// afterwards.
void TestChatInput::notConnectedQuestion()
{
    QFETCH(bool, yes);
    const qsizetype lines = controlsOf(w).chatLog()->lineCount();
    type(QStringLiteral("hello"));
    MessageBoxAnswerer answerer(yes ? QMessageBox::Yes : QMessageBox::No);
    enter();

    QCOMPARE(answerer.seenCount(), 1);
    const MessageBoxRecord box = answerer.last();
    QCOMPARE(box.title, QStringLiteral("Tervon Error"));
    QCOMPARE(box.text,
             QStringLiteral("You are currently not connected.  You need to be connected to send "
                            "messages.\nWould you like to connect now?"));
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.defaultButton, QMessageBox::Yes);

    // Either way the line stays, nothing is sent and the history is unchanged.
    QCOMPARE(controlsOf(w).inputLine()->currentText(), QStringLiteral("hello"));
    QCOMPARE(history(), QStringList(50, QString()));
    QCOMPARE(controlsOf(w).chatLog()->lineCount(), lines);
    if (yes) {
        // The login record proves that the gateway has heard from the new connection, so the empty
        // list of chat lines that follows means something. Answering Yes connects but does not
        // send the waiting line; the user has to press Enter again.
        QVERIFY(m_gateway->waitForLoginRecord());
        QCOMPARE(m_gateway->chatLines(), QList<QByteArray>());
        QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);
        QCOMPARE(controlsOf(w).inputLine()->currentText(), QStringLiteral("hello"));
    } else {
        // A connection attempt would take a moment to show at the gateway, so its count is read
        // only after a quiet spell.
        QVERIFY(waitForQuiet());
        QCOMPARE(m_gateway->connectionCount(), 0);
        QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
    }
}

// An editable combo box completes inline from its own items by default. After "hello there" has
// been sent, typing "he" would then fill in the rest, and Enter would send the old line again
// instead of the two letters.
void TestChatInput::noInlineCompletionFromTheHistory()
{
    connectGateway();
    type(QStringLiteral("hello there"));
    enter();
    type(QStringLiteral("he"));
    QCOMPARE(controlsOf(w).inputLine()->currentText(), QStringLiteral("he"));
    enter();
    QVERIFY(m_gateway->waitForChatLines(2));
    QCOMPARE(m_gateway->chatLines().value(1), QByteArray("he"));
}

void TestChatInput::pasteAndDrop_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("before"); // the line, caret at its end
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("cut");

    // Each line break turns into one space, with CR LF counted as a single break. The final CR
    // therefore leaves a space at the end of the line.
    QTest::newRow("line breaks, Ctrl+V") << u"paste"_s << u"> "_s << u"one\r\ntwo\nthree\r"_s << u"> one two three "_s
                                         << false;
    // Tabs are replaced one for one and runs are not merged, so two tabs give two spaces.
    QTest::newRow("tabs, Shift+Insert") << u"insert"_s << QString() << u"a\tb\t\tc"_s << u"a b  c"_s << false;
    QTest::newRow("hidden command, drop")
        << u"drop"_s << QString() << u"hi\n/join Elsewhere"_s << u"hi /join Elsewhere"_s << false;
    // Cut to stay sendable: the line limit's 200 bytes.
    QTest::newRow("over-long text, Ctrl+V")
        << u"paste"_s << u"abc"_s << QString(300, u'x') << u"abc"_s + QString(197, u'x') << true;
    // The limit counts the whole line, and only the inserted text is cut. The leading line break
    // becomes a space, so "ab " takes 3 bytes and 197 of the 300 letters remain.
    QTest::newRow("over-long text, drop")
        << u"drop"_s << u"ab"_s << u"\r\n"_s + QString(300, u'y') << u"ab "_s + QString(197, u'y') << true;
}

// The three ways of inserting text have to end in the same result: line breaks and tabs turned
// into spaces, and the line cut to what can be sent. The last part sends the line and compares
// what arrived with what was shown.
void TestChatInput::pasteAndDrop()
{
    QFETCH(QString, how);
    QFETCH(QString, before);
    QFETCH(QString, inserted);
    QFETCH(QString, shown);
    QFETCH(bool, cut);
    connectGateway();
    QLineEdit *edit = controlsOf(w).inputLine()->lineEdit();
    controlsOf(w).inputLine()->setEditText(before);
    controlsOf(w).inputLine()->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    // A tool tip left over from an earlier row could otherwise pass for the one this row waits
    // for.
    QToolTip::hideText();

    if (how == u"drop"_s) {
        QMimeData mime;
        mime.setText(inserted);
        // A drop inserts at the pointer. Near the right edge the point lies behind the short text
        // already there, so the dropped text lands at its end.
        const QPoint end(edit->width() - 2, edit->height() / 2);
        QDropEvent drop(end, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // A drag comes in and moves over the line before it is dropped.
        QDragEnterEvent enter(end, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // The events are handed straight to the line edit, which keeps the test independent of the
        // window system's own drag and drop. The mime data lives on the stack and has to outlast
        // all three events.
        QCoreApplication::sendEvent(edit, &enter);
        QDragMoveEvent move(end, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(edit, &move);
        QCoreApplication::sendEvent(edit, &drop);
        QVERIFY(drop.isAccepted());
    } else {
        QGuiApplication::clipboard()->setText(inserted);
        if (how == u"paste"_s)
            QTest::keyClick(w->windowHandle(), Qt::Key_V, Qt::ControlModifier);
        else
            QTest::keyClick(w->windowHandle(), Qt::Key_Insert, Qt::ShiftModifier);
    }
    QCOMPARE(controlsOf(w).inputLine()->currentText(), shown);
    if (cut) {
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY2(QToolTip::text().contains(u"cut to 200 bytes"_s), qPrintable(QToolTip::text()));
    }
    // What the line shows is what Enter sends, as one line.
    enter();
    QVERIFY(m_gateway->waitForChatLines(1));
    // If a line break had survived, the text would go out as more than one line. The wait lets
    // such a further line arrive before the list is compared.
    QVERIFY(waitForQuiet());
    QCOMPARE(m_gateway->chatLines(), QList<QByteArray>{shown.toLatin1()});
    QCOMPARE(controlsOf(w).inputLine()->itemText(0), shown);
}

// The rows fix an order of precedence that does not depend on the focus: Ctrl+A takes the log, and
// Ctrl+C takes the log's selection if there is one, then the input line's. With neither, the
// clipboard keeps what it had.
void TestChatInput::editShortcutsWithTheInputLine_data()
{
    QTest::addColumn<bool>("inputFocus");
    QTest::addColumn<bool>("logSelected");
    QTest::addColumn<bool>("inputSelected");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("copied"); // "log", "input", "" (the empty text) or "stale" (untouched)

    QTest::newRow("input focus: Ctrl+A selects the log") << true << false << true << int(Qt::Key_A) << QString();
    QTest::newRow("log focus: Ctrl+A selects the log") << false << false << false << int(Qt::Key_A) << QString();
    QTest::newRow("input focus, log selected: Ctrl+C copies the log")
        << true << true << false << int(Qt::Key_C) << u"log"_s;
    QTest::newRow("input focus, both selected: the log's is copied")
        << true << true << true << int(Qt::Key_C) << u"log"_s;
    QTest::newRow("input focus, only the input line selected: its own")
        << true << false << true << int(Qt::Key_C) << u"input"_s;
    // As after a selection in the log, which its mouse-up has copied: that stays on the clipboard.
    QTest::newRow("input focus, nothing selected: the clipboard is kept")
        << true << false << false << int(Qt::Key_C) << u"stale"_s;
    // Copy is off with nothing selected, whichever control has the focus.
    QTest::newRow("log focus, nothing selected: the clipboard is kept")
        << false << false << false << int(Qt::Key_C) << u"stale"_s;
    QTest::newRow("log focus, log selected: Ctrl+C copies the log")
        << false << true << false << int(Qt::Key_C) << u"log"_s;
}

void TestChatInput::editShortcutsWithTheInputLine()
{
    QFETCH(bool, inputFocus);
    QFETCH(bool, logSelected);
    QFETCH(bool, inputSelected);
    QFETCH(int, key);
    QFETCH(QString, copied);
    // As the log gets them from the gateway.
    w->session().addChatLine({{ChatColor::Yellow, u"alpha beta"_s}});
    w->session().addChatLine({{ChatColor::Yellow, u"gamma"_s}});
    QLineEdit *edit = controlsOf(w).inputLine()->lineEdit();
    controlsOf(w).inputLine()->setEditText(u"typed words"_s);
    if (inputSelected)
        edit->setSelection(0, 5);
    const qsizetype start = controlsOf(w).chatLog()->text().indexOf(u"beta"_s);
    if (logSelected) {
        controlsOf(w).chatLog()->setSelectionStart(start);
        controlsOf(w).chatLog()->setSelectionLength(4);
    }
    if (inputFocus) {
        controlsOf(w).inputLine()->setFocus();
        QTRY_VERIFY(edit->hasFocus());
    } else {
        controlsOf(w).chatLog()->setFocus();
        QTRY_VERIFY(controlsOf(w).chatLog()->hasFocus());
    }
    // Set last, after the selections and the focus are in place, so that nothing done while
    // preparing can overwrite it. If "stale" is still there at the end, the key did not touch the
    // clipboard.
    QGuiApplication::clipboard()->setText(u"stale"_s);

    // Sent to the window and not to a widget, so that the window's shortcuts and the current focus
    // decide who handles the key.
    QTest::keyClick(w->windowHandle(), Qt::Key(key), Qt::ControlModifier);
    if (key == Qt::Key_A) {
        QCOMPARE(controlsOf(w).chatLog()->selectionLength(), controlsOf(w).chatLog()->textLength());
        QCOMPARE(QGuiApplication::clipboard()->text(), u"stale"_s);
    } else {
        // The words in the data stand for texts: "log" for "beta" and "input" for "typed".
        // Anything else is compared as it is, which makes "stale" mean an untouched clipboard.
        const QString expected = copied == u"log"_s ? u"beta"_s : copied == u"input"_s ? u"typed"_s : copied;
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        // After Ctrl+C the log has no selection in any of the rows, including those where its
        // selection was the one copied.
        QCOMPARE(controlsOf(w).chatLog()->selectionLength(), 0);
    }
    // The input line's text and selection are left alone, whatever the key did.
    QCOMPARE(controlsOf(w).inputLine()->currentText(), u"typed words"_s);
    QCOMPARE(edit->selectedText(), inputSelected ? u"typed"_s : QString());
}

// Releasing the mouse copies the selection and moves the focus to the input line. Ctrl+C then
// arrives with nothing selected there and must not replace the copied text with an empty one.
void TestChatInput::ctrlCAfterSelectingInTheLogWithTheMouse()
{
    w->session().addChatLine({{ChatColor::Yellow, u"hello world"_s}});
    QWidget *viewport = controlsOf(w).chatLog()->viewport();
    const qsizetype start = controlsOf(w).chatLog()->text().indexOf(u"world"_s);
    const QPoint from = controlsOf(w).chatLog()->pointForPosition(start);
    const QPoint to = controlsOf(w).chatLog()->pointForPosition(start + 5);
    // The drag has to run from left to right over a real distance, or it would select nothing and
    // the test would fail further down for a reason that is hard to see.
    QVERIFY(from.x() >= 0 && to.x() > from.x());
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    // The focus is waited for so that Ctrl+C is pressed in the state the test is about, with the
    // input line focused.
    QTRY_VERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());

    // The habit of pressing Ctrl+C afterwards keeps what was selected there.
    QTest::keyClick(w->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"world"_s);
}

// With a telnet client logged in, a line goes to the gateway at once but its echo waits for a
// timer tick. The test looks at both moments: during the wait the gateway has three lines and the
// log none, and after the tick the log has all three in the order of sending.
void TestChatInput::pacingWaitKeepsOrderAndTypedText()
{
    connectGateway();
    TelnetClient telnet;
    QVERIFY(telnet.logIn(m_fx->consolePort(), state().password, true));
    QVERIFY(w->session().isTelnetLoggedIn());
    // The relayed line is typed up to its line end beforehand, so that only
    // the CR LF has to travel while the wait runs.
    telnet.type("third");
    // "third" has 5 bytes. Waiting for them here means that the unfinished line is already with
    // the console before the clock starts.
    QTRY_COMPARE(w->session().console().pendingLineBytes(), qsizetype(5));
    const qsizetype lines = controlsOf(w).chatLog()->lineCount();

    // Two lines and a relayed one inside one wait, then keys typed meanwhile.
    QElapsedTimer clock;
    // Started before the first key, so the time measured later covers the whole wait and can only
    // be longer than it.
    clock.start();
    type(QStringLiteral("first"));
    enter();
    type(QStringLiteral("second"));
    enter();
    telnet.type("\r\n");
    type(QStringLiteral("typed meanwhile"));

    // Sent at once; the history and the emptied line use the line as sent.
    QVERIFY(m_gateway->waitForChatLines(3));
    QCOMPARE(m_gateway->chatLines(), (QList<QByteArray>{"first", "second", "third"}));
    QCOMPARE(history().mid(0, 3), (QStringList{u"second"_s, u"first"_s, QString()}));
    // These two checks belong inside the wait. Once the tick has come, pacing is over and the
    // echoes are in the log.
    QVERIFY(w->session().isPacing());
    QCOMPARE(controlsOf(w).chatLog()->lineCount(), lines);

    // All echoes at the one tick, in the order of sending.
    QTRY_COMPARE(controlsOf(w).chatLog()->lineCount(), lines + 3);
    QVERIFY2(clock.elapsed() >= 90, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(lineText(controlsOf(w).chatLog(), lines), QStringLiteral("<alice#2> first"));
    QCOMPARE(lineText(controlsOf(w).chatLog(), lines + 1), QStringLiteral("<alice#2> second"));
    QCOMPARE(lineText(controlsOf(w).chatLog(), lines + 2), QStringLiteral("<alice#2> third"));
    QVERIFY(!w->session().isPacing());
    // The tick only writes echoes. If it also emptied the input line, what was typed during the
    // wait would be lost.
    QCOMPARE(controlsOf(w).inputLine()->currentText(), QStringLiteral("typed meanwhile"));
    QCOMPARE(history().mid(0, 2), (QStringList{u"second"_s, u"first"_s}));

    // The echoes reach the telnet client too, in the same order.
    QVERIFY(telnet.waitFor("<alice#2> third\r\n"));
    const QByteArray &mirrored = telnet.received;
    const qsizetype a = mirrored.indexOf("<alice#2> first\r\n");
    const qsizetype b = mirrored.indexOf("<alice#2> second\r\n");
    const qsizetype c = mirrored.indexOf("<alice#2> third\r\n");
    // indexOf() gives -1 for a missing text. With a at 0 or more and the three positions rising,
    // all three echoes are present and in order.
    QVERIFY(a >= 0 && a < b && b < c);
}

void TestChatInput::closingDuringTheWait_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("closed") << false;
    QTest::newRow("closed and destroyed") << true;
}

// Closing the window ends the wait at once and drops the echo that was still due. The line itself
// had already gone to the gateway, so it arrives although the log never shows it. The second row
// also deletes the window, where a late tick would reach an object that no longer exists.
void TestChatInput::closingDuringTheWait()
{
    QFETCH(bool, destroy);
    connectGateway();
    TelnetClient telnet;
    QVERIFY(telnet.logIn(m_fx->consolePort(), state().password));
    const qsizetype lines = controlsOf(w).chatLog()->lineCount();
    type(QStringLiteral("last words"));
    enter();
    QVERIFY(w->session().isPacing());

    w->close();
    QVERIFY(!w->session().isPacing());
    if (destroy) {
        delete w;
        // Cleared so that the checks below and cleanup() do not use the deleted window.
        w = nullptr;
    }
    QVERIFY(m_gateway->waitForDisconnect());
    // Quiet for longer than a pacing interval: a tick still due would have come.
    QVERIFY(waitForQuiet(2 * ChatSession::PacingIntervalMs));
    // Read through the fixture because w is null in the row that destroys the window; the session
    // outlives it.
    QVERIFY(!m_fx->session.isPacing());
    if (w) {
        QCOMPARE(m_gateway->chatLines(), (QList<QByteArray>{"last words"}));
        QCOMPARE(controlsOf(w).chatLog()->lineCount(), lines);
    }
}

// Closes the window while the question still waits for its answer. The box has to go with it,
// Enter has to return, and the missing answer must not be taken for a Yes.
void TestChatInput::closingWhileTheQuestionIsOpen()
{
    // With NoButton the answerer records the box but leaves it open.
    MessageBoxAnswerer answerer(QMessageBox::NoButton);
    type(QStringLiteral("hello"));
    // enter() does not return while the question is open, so the close has to come from a timer
    // that runs in the question's own event loop. It is set after the typing and just before Enter
    // for that reason.
    QTimer::singleShot(0, this, [this] { w->close(); });
    enter();
    QCOMPARE(answerer.seenCount(), 1);
    QVERIFY(!w->isVisible());
    QTRY_VERIFY(!answerer.openBox());
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
    QCOMPARE(m_gateway->connectionCount(), 0);
}

// With no members there is no name to use, so neither mouse nor keyboard may change the line. The
// focus also stays in the list, since it moves to the input line only when a name has been put
// there.
void TestChatInput::nickActionsOnAnEmptyList()
{
    controlsOf(w).inputLine()->setEditText(QStringLiteral("text"));
    controlsOf(w).memberList()->setFocus();
    QTRY_VERIFY(controlsOf(w).memberList()->hasFocus());
    QTest::mouseClick(controlsOf(w).memberList()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    QTest::mouseDClick(controlsOf(w).memberList()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    QTest::keyClick(controlsOf(w).memberList(), Qt::Key_Return);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), QStringLiteral("text"));
    QVERIFY(controlsOf(w).memberList()->hasFocus());
}

// The name and the space after it are added only if the line then has at most 255 characters, one
// less than typing allows. A name that does not fit is left out whole: at 250, four letters fit
// and five do not.
void TestChatInput::doubleClickAppendsWithinTheBound_data()
{
    QTest::addColumn<int>("textLength");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("appended");
    QTest::newRow("empty line") << 0 << QStringLiteral("Zed") << true;
    QTest::newRow("250 + 4 + 1 = 255") << 250 << QStringLiteral("Abcd") << true;
    QTest::newRow("250 + 5 + 1 = 256") << 250 << QStringLiteral("Abcde") << false;
}

void TestChatInput::doubleClickAppendsWithinTheBound()
{
    QFETCH(int, textLength);
    QFETCH(QString, name);
    QFETCH(bool, appended);
    // The member under test is the second row, so a double-click that used the first row by
    // mistake would append "first".
    addMembers({QStringLiteral("first"), name});
    const QString text(textLength, QLatin1Char('t'));
    controlsOf(w).inputLine()->setEditText(text);
    controlsOf(w).memberList()->setFocus();
    QTRY_VERIFY(controlsOf(w).memberList()->hasFocus());

    doubleClickRow(2);
    if (appended) {
        QCOMPARE(controlsOf(w).inputLine()->currentText(), text + name + QLatin1Char(' '));
        QTRY_VERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());
    } else {
        QCOMPARE(controlsOf(w).inputLine()->currentText(), text);
        // The focus follows the text: when nothing was added, it stays in the list.
        QVERIFY(controlsOf(w).memberList()->hasFocus());
    }
}

// A space is added after the name but none before it, which gives "hiZed". The first double-click
// moves the focus to the input line, and the second has to work all the same.
void TestChatInput::doubleClickTwiceAppendsTwice()
{
    addMembers({QStringLiteral("Zed")});
    controlsOf(w).inputLine()->setEditText(QStringLiteral("hi"));
    doubleClickRow(1);
    doubleClickRow(1);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), QStringLiteral("hiZed Zed "));
}

// A double-click acts on the selected member, not on what lies under the pointer. The click on
// empty space must therefore leave the selection as it is.
void TestChatInput::doubleClickBelowTheRows()
{
    addMembers({u"one"_s, u"two"_s});
    controlsOf(w).inputLine()->setEditText(u"hi "_s);
    QTest::mouseClick(controlsOf(w).memberList()->viewport(), Qt::LeftButton, {}, rowRect(2).center());
    QCOMPARE(controlsOf(w).memberList()->selectedPosition(), 2);

    // The empty space under the last row: the selected member is appended.
    const QPoint below(rowRect(2).center().x(), rowRect(2).bottom() + 3 * rowRect(2).height());
    // The point lies three row heights under the last row. It has to be inside the viewport still,
    // or the events would not stand for a click on the list's empty part.
    QVERIFY(below.y() < controlsOf(w).memberList()->viewport()->height());
    QTest::mouseClick(controlsOf(w).memberList()->viewport(), Qt::LeftButton, {}, below);
    QTest::mouseDClick(controlsOf(w).memberList()->viewport(), Qt::LeftButton, {}, below);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), u"hi two "_s);
    QTRY_VERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());
}

// Enter in the list replaces the line whatever its length, so the bound that applies to a
// double-click plays no part here. Unlike the double-click, it adds no space after the name.
void TestChatInput::enterOnAMemberReplacesTheText()
{
    addMembers({QStringLiteral("one"), QStringLiteral("Zed")});
    controlsOf(w).inputLine()->setEditText(QString(300, QLatin1Char('x')));
    controlsOf(w).memberList()->setFocus();
    controlsOf(w).memberList()->setCurrentPosition(2);
    QTRY_VERIFY(controlsOf(w).memberList()->hasFocus());
    QTest::keyClick(controlsOf(w).memberList(), Qt::Key_Return);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), QStringLiteral("Zed"));
    QTRY_VERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());
}

// A double-click starts with a plain click, as doubleClickRow() shows. If that click changed the
// input line too, the name would turn up twice.
void TestChatInput::itemClickOnlySelects()
{
    // Each row has a tool tip of its own now (what its picture means), so a
    // click no longer puts the name into the list's.
    addMembers({QStringLiteral("one"), QStringLiteral("two")});
    QTest::mouseClick(controlsOf(w).memberList()->viewport(), Qt::LeftButton, {}, rowRect(2).center());
    QCOMPARE(controlsOf(w).memberList()->selectedPosition(), 2);
    QCOMPARE(controlsOf(w).memberList()->toolTip(), QString());
    QTest::mouseClick(controlsOf(w).memberList()->viewport(), Qt::LeftButton, {}, rowRect(1).center());
    QCOMPARE(controlsOf(w).memberList()->selectedPosition(), 1);
    QCOMPARE(controlsOf(w).memberList()->toolTip(), QString());
    QCOMPARE(controlsOf(w).inputLine()->currentText(), QString());
}

void TestChatInput::itemsWithoutSelectionUseTheCurrentItem()
{
    addMembers({QStringLiteral("one"), QStringLiteral("two")});
    controlsOf(w).memberList()->setFocus();
    QTRY_VERIFY(controlsOf(w).memberList()->hasFocus());

    // A current item but no selection: it stands in for the selection.
    controlsOf(w).memberList()->clearSelection();
    // Model row 1 is the second member, "two". NoUpdate moves the current item without selecting
    // it, which gives a state where the two differ.
    controlsOf(w).memberList()->selectionModel()->setCurrentIndex(controlsOf(w).memberList()->model()->index(1, 0),
                                                                  QItemSelectionModel::NoUpdate);
    QCOMPARE(controlsOf(w).memberList()->selectedPosition(), 0);
    QTest::keyClick(controlsOf(w).memberList(), Qt::Key_Return);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), QStringLiteral("two"));

    // Neither: nothing happens.
    controlsOf(w).inputLine()->setEditText(QStringLiteral("kept"));
    controlsOf(w).memberList()->setFocus();
    QTRY_VERIFY(controlsOf(w).memberList()->hasFocus());
    // Clears the current item as well as the selection, while clearSelection() above leaves the
    // current item alone.
    controlsOf(w).memberList()->selectionModel()->clear();
    QCOMPARE(controlsOf(w).memberList()->currentPosition(), 0);
    QTest::keyClick(controlsOf(w).memberList(), Qt::Key_Enter);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), QStringLiteral("kept"));
    QVERIFY(controlsOf(w).memberList()->hasFocus());
}

// The word before the caret is matched against the beginnings of the names without regard to case,
// in the order of the list and not of the alphabet. For "kor" that gives Korrigan, kormak,
// Korrigan#2 and then Korrigan again, so the fourth Tab shows what the first did.
void TestChatInput::tabCompletesMemberNames_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("tabs");
    QTest::addColumn<QString>("shown");
    QTest::newRow("first match in list order, case ignored") << u"kor"_s << 1 << u"Korrigan "_s;
    QTest::newRow("Tab again: the next match") << u"kor"_s << 2 << u"kormak "_s;
    QTest::newRow("a third: the longer name") << u"kor"_s << 3 << u"Korrigan#2 "_s;
    QTest::newRow("and round again") << u"kor"_s << 4 << u"Korrigan "_s;
    QTest::newRow("after other words") << u"thanks us"_s << 1 << u"thanks user#2 "_s;
    QTest::newRow("the # part completes whole") << u"USER#"_s << 1 << u"user#2 "_s;
    QTest::newRow("an @ name") << u"ann@"_s << 1 << u"ann@Azeroth "_s;
    QTest::newRow("a whole name gets its space") << u"Zed"_s << 1 << u"Zed "_s;
}

// A completion ends with a space, so at the second Tab there is no partial word before the caret
// any more. The cycle has to remember the word as it was typed and replace the name inserted last,
// together with its space.
void TestChatInput::tabCompletesMemberNames()
{
    QFETCH(QString, typed);
    QFETCH(int, tabs);
    QFETCH(QString, shown);
    addMembers({u"Korrigan"_s, u"Zed"_s, u"user#2"_s, u"kormak"_s, u"ann@Azeroth"_s, u"Korrigan#2"_s});
    type(typed);
    for (int i = 0; i < tabs; ++i)
        QTest::keyClick(controlsOf(w).inputLine(), Qt::Key_Tab);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), shown);
    QVERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());
    QCOMPARE(controlsOf(w).inputLine()->lineEdit()->cursorPosition(), shown.size());

    // Typing ends the cycle: the next Tab completes the new word.
    type(u"ze"_s);
    QTest::keyClick(controlsOf(w).inputLine(), Qt::Key_Tab);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), shown + u"Zed "_s);
    // A completion is an edit of its own.
    QTest::keyClick(controlsOf(w).inputLine(), Qt::Key_Z, Qt::ControlModifier);
    // Undo takes back the completion alone and leaves the typed "ze". The names completed before
    // it stay too.
    QCOMPARE(controlsOf(w).inputLine()->currentText(), shown + u"ze"_s);
}

// Tab keeps its usual meaning when it has nothing to complete, so the keyboard user is not caught
// in the input line. In the last row the "k" would become "Korrigan ", which makes 255 + 9 = 264
// characters where 256 is the most, so the name is not inserted in part either.
void TestChatInput::tabWithoutAMatchMovesTheFocus_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty line") << QString();
    QTest::newRow("no partial word") << u"hello "_s;
    QTest::newRow("no member begins so") << u"hello xy"_s;
    QTest::newRow("a full line") << QString(256, u'k');
    QTest::newRow("a name that would not fit") << QString(254, u'x') + u" k"_s;
}

void TestChatInput::tabWithoutAMatchMovesTheFocus()
{
    QFETCH(QString, text);
    addMembers({u"Korrigan"_s, u"Zed"_s});
    controlsOf(w).inputLine()->setEditText(text);
    // Completion looks at the word before the caret, so the caret is put at the end explicitly,
    // with nothing selected.
    controlsOf(w).inputLine()->lineEdit()->end(false);
    controlsOf(w).inputLine()->setFocus();
    QTRY_VERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());
    QTest::keyClick(w->windowHandle(), Qt::Key_Tab);
    QTRY_VERIFY(controlsOf(w).chatLog()->hasFocus());
    QCOMPARE(controlsOf(w).inputLine()->currentText(), text.left(256));
}

// The numbers are padded to four digits, so "MEMBER4" matches only member4000 to member4999. The
// first match lies behind 4000 names that do not match, and the second Tab goes on to member4001.
void TestChatInput::completionAmongManyMembers()
{
    QStringList names;
    for (int i = 0; i < 5000; ++i)
        names.append(u"member%1"_s.arg(i, 4, 10, QLatin1Char('0')));
    addMembers(names);
    type(u"MEMBER4"_s);
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(controlsOf(w).inputLine(), Qt::Key_Tab);
    const qint64 first = clock.nsecsElapsed();
    QTest::keyClick(controlsOf(w).inputLine(), Qt::Key_Tab);
    // Counted from the same start as the first reading, so the time of the second Tab alone is the
    // difference of the two.
    const qint64 both = clock.nsecsElapsed();
    QCOMPARE(controlsOf(w).inputLine()->currentText(), u"member4001 "_s);
    qInfo("completion among 5000 members: %.2f ms, the next name %.2f ms", first / 1e6, (both - first) / 1e6);
    // The limit is 5 ms for the first Tab. The second one's time is only printed.
    if (ResidentSizeIsMeaningful) // not slowed down by the sanitizers
        QVERIFY2(first < 5'000'000, qPrintable(QString::number(first / 1e6)));
}

// Each row presses its keys after three sent lines and an unsent draft. "UUDD" goes third, second,
// third and then back to the draft. Going up stops at the oldest line sent and does not run on
// into the history's empty entries.
void TestChatInput::upAndDownRecallTheLinesSent_data()
{
    QTest::addColumn<QString>("keys"); // U for Up, D for Down
    QTest::addColumn<QString>("shown");
    QTest::newRow("Up: the last line sent") << u"U"_s << u"third"_s;
    QTest::newRow("Up twice: the one before") << u"UU"_s << u"second"_s;
    QTest::newRow("Up past the oldest stays there") << u"UUUUU"_s << u"first"_s;
    QTest::newRow("Down goes forward") << u"UUD"_s << u"third"_s;
    QTest::newRow("past the newest: the draft") << u"UUDD"_s << u"half typed"_s;
    QTest::newRow("Down on the draft keeps it") << u"D"_s << u"half typed"_s;
}

void TestChatInput::upAndDownRecallTheLinesSent()
{
    QFETCH(QString, keys);
    QFETCH(QString, shown);
    connectGateway();
    for (const QString &line : {u"first"_s, u"second"_s, u"third"_s}) {
        type(line);
        enter();
    }
    QVERIFY(m_gateway->waitForChatLines(3));
    // Left unsent on purpose: the first Up has to put this text aside, and Down past the newest
    // line has to bring it back.
    type(u"half typed"_s);
    for (QChar key : keys)
        QTest::keyClick(controlsOf(w).inputLine(), key == u'U' ? Qt::Key_Up : Qt::Key_Down);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), shown);
    // The caret goes to the end of a recalled line, so typing continues it.
    QCOMPARE(controlsOf(w).inputLine()->lineEdit()->cursorPosition(), shown.size());
    // The drop-down list is as it was: newest first.
    QCOMPARE(history().mid(0, 4), (QStringList{u"third"_s, u"second"_s, u"first"_s, QString()}));

    // A recalled line is sent as shown and becomes the newest; Up starts from it again.
    enter();
    QVERIFY(m_gateway->waitForChatLines(4));
    QCOMPARE(m_gateway->chatLines().last(), shown.toLatin1());
    // Sending ends the recall. Had the old place been kept, this Up would show an older line than
    // the one just sent.
    QTest::keyClick(controlsOf(w).inputLine(), Qt::Key_Up);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), shown);
}

// The member list changes the line from the program, yet Ctrl+Z has to bring the typed text back.
// QLineEdit::setText() clears the undo history, so a change made that way could not be undone.
void TestChatInput::ctrlZAfterAMemberReplacedTheText()
{
    addMembers({u"Zed"_s});
    type(u"typed by hand"_s);
    controlsOf(w).memberList()->setFocus();
    controlsOf(w).memberList()->setCurrentPosition(1);
    QTRY_VERIFY(controlsOf(w).memberList()->hasFocus());
    QTest::keyClick(controlsOf(w).memberList(), Qt::Key_Return);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), u"Zed"_s);
    QTRY_VERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());
    QTest::keyClick(controlsOf(w).inputLine(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), u"typed by hand"_s);

    // The double-click's append is taken back the same way.
    doubleClickRow(1);
    QCOMPARE(controlsOf(w).inputLine()->currentText(), u"typed by handZed "_s);
    QTest::keyClick(controlsOf(w).inputLine(), Qt::Key_Z, Qt::ControlModifier);
    // One undo removes the whole append, name and space together, and goes no further back.
    QCOMPARE(controlsOf(w).inputLine()->currentText(), u"typed by hand"_s);
}

// The colour follows each edit and not the Enter key. 200 characters are still white, the 201st
// turns the text red and sets a tool tip with the byte count, and removing it takes both back.
void TestChatInput::lineOverTheLimitShowsBeforeEnter()
{
    // A function, not a value, because the palette has to be read anew after each edit.
    const auto textColour = [this] { return controlsOf(w).inputLine()->lineEdit()->palette().color(QPalette::Text); };
    QCOMPARE(textColour(), QColor(255, 255, 255));
    type(QString(200, u'a'));
    QCOMPARE(textColour(), QColor(255, 255, 255));
    type(u"b"_s);
    QCOMPARE(textColour(), QColor(255, 0, 0));
    QCOMPARE(controlsOf(w).inputLine()->lineEdit()->toolTip(),
             u"The line is too long to send (201 bytes; the most is 200)."_s);
    QTest::keyClick(controlsOf(w).inputLine(), Qt::Key_Backspace);
    QCOMPARE(textColour(), QColor(255, 255, 255));
    QCOMPARE(controlsOf(w).inputLine()->lineEdit()->toolTip(), QString());
}

// Values from 1 to 254 are taken. Anything else gives the default of 200 and is not moved to the
// nearest bound: 255 becomes 200, not 254. "0x40" would be 64 if prefixes were understood, so 200
// shows that only decimal numbers are read.
void TestChatInput::lineLimitFromTheSettings_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("limit");
    QTest::newRow("missing") << QString() << 200;
    QTest::newRow("the least") << u"1"_s << 1;
    QTest::newRow("the most") << u"254"_s << 254;
    QTest::newRow("spaces around") << u" 120 "_s << 120;
    QTest::newRow("too large") << u"255"_s << 200;
    QTest::newRow("zero") << u"0"_s << 200;
    QTest::newRow("not a number") << u"lots"_s << 200;
    QTest::newRow("hex is not read") << u"0x40"_s << 200;
}

void TestChatInput::lineLimitFromTheSettings()
{
    QFETCH(QString, value);
    QFETCH(int, limit);
    writeIniValue(u"Setup"_s, u"Line Limit"_s, value, settingsFilePath());
    // A new state, separate from the running window's, so the limit found in it comes from the
    // default or from this read.
    SessionState read;
    readStartupSettingsFromFile(read);
    QCOMPARE(read.lineLimit, limit);
}

QTEST_MAIN(TestChatInput)
#include "tst_chatinput.moc"
