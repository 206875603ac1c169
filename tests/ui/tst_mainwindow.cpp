// The main window: its load, layout, menus, clipboard actions, always on top,
// the dialogs it opens and its unload.

#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "toolkit/Twips.h"
#include "toolkit/WindowStacking.h"
#include "ui/AboutDialog.h"
#include "ui/ChatLog.h"
#include "ui/MainWindow.h"
#include "ui/NickList.h"
#include "ui/SetupDialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <memory>

using namespace TestHelpers;
using namespace Qt::StringLiterals;

// Drives the real main window through its menus, keys, mouse and settings file, and checks what
// the user would see, the clipboard, the saved settings and the state of the connection. Before
// each test init() builds a fresh fixture with an active window, and cleanup() drops it, so tests
// share nothing through the window. Chat lines enter through the session, and controls are reached
// through controlsOf() or by object name. A modal dialog blocks the call that opens it, so those
// tests arrange a timer or an answerer first and let it act from inside the dialog's event loop.
// Tests of start-up settings delete the window, write the file and create the window again.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loadSetsUpTheWindow();
    void layoutFollowsTheSize_data();
    void layoutFollowsTheSize();
    void tooNarrowOrTooShortKeepsLastAcceptedValues();
    void minimiseAndRestoreKeepTheLayout();

    void menuCaptionsAccessKeysAndShortcuts();
    void fileMenuEnabling();
    void editAndContextMenuEnabling_data();
    void editAndContextMenuEnabling();
    void copyPutsPlainTextWithPlatformLineEnds();
    void copyWithoutSelectionLeavesEmptyClipboard();
    void selectAllSelectsTheWholeLog();
    void shortcutsActOnlyWhileTheirItemIsEnabled();
    void menuSelectAllThenCtrlC_data();
    void menuSelectAllThenCtrlC();
    void ctrlFOpensTheFindBar();
    void linksOpenAndCopy();
    void zoomKeysAndTheirSetting();
    void fontDialogChoosesTheLogFont();
    void logFontFromTheSettingsFile_data();
    void logFontFromTheSettingsFile();
    void mouseUpInTheLog();

    void alwaysOnTopTwice();
    void alwaysOnTopFromTheSettingsFile_data();
    void alwaysOnTopFromTheSettingsFile();
    void alwaysOnTopShortcutWorksFromTheInputLine();

    void dialogsAreModalOwnedAndLiftTheWindowOutOfTheTopmostBand_data();
    void dialogsAreModalOwnedAndLiftTheWindowOutOfTheTopmostBand();
    void unloadWhileConnectedClosesSilently();
    void unloadWhileADialogIsOpen();
    void unloadWhileSetupAsksToDisconnect();

private:
    void addLines(const QStringList &texts);
    QRect expected(const char *control, QSize client) const;
    int nickWidth() const;

    // Goes through the fixture and not the window, so it also works between deleting a window and
    // creating the next.
    SessionState &state() { return m_fx->state(); }

    std::unique_ptr<WindowFixture> m_fx;
    // Points into m_fx and owns nothing; valid only as long as the fixture is.
    const ScratchFolder *m_folder = nullptr;
    // The current window. A test that deletes it must assign the result of createWindow() before
    // using it, or any helper that reads it, again.
    MainWindow *w = nullptr;
};

void TestMainWindow::init()
{
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Active);
    m_folder = &m_fx->folder;
    w = m_fx->window();
    QVERIFY(w);
    // Shortcuts and keyboard focus work only in the active window, so a window that failed to
    // become active would make the key tests fail for no reason of their own.
    QVERIFY(w->isActiveWindow());
}

void TestMainWindow::cleanup()
{
    // The plain pointers are cleared first, as what they point to goes with the fixture.
    w = nullptr;
    m_folder = nullptr;
    m_fx.reset();
}

// As the session reports lines to the window.
void TestMainWindow::addLines(const QStringList &texts)
{
    for (const QString &text : texts)
        w->session().addChatLine({{ChatColor::Yellow, text}});
}

// The column is as wide as twelve capital W in the window's font plus 60 pixels, so it varies with
// the platform's font and can't be a constant. With a W of 10 pixels it is 120 + 60 = 180.
int TestMainWindow::nickWidth() const
{
    return 28 + 32 + QFontMetrics(w->font()).horizontalAdvance(QStringLiteral("WWWWWWWWWWWW"));
}

// The layout rules, for a client area that is large enough.
QRect TestMainWindow::expected(const char *control, QSize client) const
{
    const int nw = nickWidth();
    const int ih = controlsOf(w).inputLine()->height();
    // Suppose the 195 twips come to 13 pixels. The label then starts at 3 and is 16 high, so it
    // ends at 19, and the list starts at 6 + 13 = 19. The list's height is the client's less 19
    // and the input line, which makes it end just where the input line begins.
    const int label = twipsToPixelsY(195);
    const QByteArray name(control);
    if (name == "log")
        return {0, 0, client.width() - nw, client.height() - ih};
    if (name == "label")
        return {client.width() - nw, 3, nw, label + 3};
    if (name == "list")
        return {client.width() - nw, 6 + label, nw, client.height() - (label + 3 + ih + 3)};
    // Any name but the three above lands here, so a misspelt one yields the input line's
    // rectangle.
    return {0, client.height() - ih, client.width(), ih};
}

void TestMainWindow::loadSetsUpTheWindow()
{
    QCOMPARE(w->windowTitle(), QStringLiteral("Tervon"));
    // The start size is kept in twips. At 15 twips to the pixel it is 632 by 453.
    QCOMPARE(w->centralWidget()->size(), QSize(twipsToPixelsX(9480), twipsToPixelsY(6795)));
    QVERIFY(w->isVisible());

    // Both sizes must be in the icon itself; one of them alone would be scaled for the other use.
    const QList<QSize> iconSizes = w->windowIcon().availableSizes();
    QVERIFY(iconSizes.contains(QSize(16, 16)));
    QVERIFY(iconSizes.contains(QSize(32, 32)));

    // Member list: fixed width, one headerless column 26 pixels narrower.
    QCOMPARE(controlsOf(w).memberList()->width(), nickWidth());
    QCOMPARE(controlsOf(w).memberList()->model()->columnCount(), 1);
    QCOMPARE(controlsOf(w).memberList()->columnWidth(0), nickWidth() - 26);
    QVERIFY(controlsOf(w).memberList()->isHeaderHidden());
    QCOMPARE(controlsOf(w).memberList()->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(controlsOf(w).memberList()->imageList()->count(), 18);
    QCOMPARE(controlsOf(w).memberList()->imageList()->imageSize(), QSize(28, 14));

    QVERIFY(controlsOf(w).channelLabel()->text().isEmpty());
    // The alignment is a set of flags, so only the horizontal bit is tested and a vertical one may
    // be set beside it.
    QVERIFY(controlsOf(w).channelLabel()->alignment() & Qt::AlignHCenter);

    // The drop-down starts with 50 blank rows, not with none, so code that works on its rows can
    // count on that number.
    QCOMPARE(controlsOf(w).inputLine()->count(), 50);
    for (int i = 0; i < 50; ++i)
        QVERIFY(controlsOf(w).inputLine()->itemText(i).isEmpty());
    QVERIFY(controlsOf(w).inputLine()->currentText().isEmpty());
    // The user can type at once: the focus is in the edit field inside the combo box.
    QVERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());

    QVERIFY(!w->session().isPacing());
    QCOMPARE(ChatSession::PacingIntervalMs, 100);

    // The context menu only pops up; it is not in the menu bar.
    QVERIFY(!w->menuBar()->actions().contains(controlsOf(w).chatLogMenu()->menuAction()));

    QCOMPARE(controlsOf(w).chatLog()->accessibleName(), QStringLiteral("Chat log"));
    QCOMPARE(controlsOf(w).memberList()->accessibleName(), QStringLiteral("Members"));
    QCOMPARE(controlsOf(w).inputLine()->accessibleName(), QStringLiteral("Message"));
    QCOMPARE(controlsOf(w).channelLabel()->accessibleName(), QStringLiteral("Channel"));

    const QSize client = w->centralWidget()->size();
    QCOMPARE(controlsOf(w).chatLog()->geometry(), expected("log", client));
    QCOMPARE(controlsOf(w).channelLabel()->geometry(), expected("label", client));
    QCOMPARE(controlsOf(w).memberList()->geometry(), expected("list", client));
    QCOMPARE(controlsOf(w).inputLine()->geometry(), expected("input", client));
}

void TestMainWindow::layoutFollowsTheSize_data()
{
    // The rows give the width of the log, not of the window, because the member column beside it
    // depends on the font.
    QTest::addColumn<int>("logWidth");
    QTest::addColumn<int>("height");
    QTest::newRow("large") << 800 << 700;
    // The edge of what the layout accepts: the window is just as wide as the member column.
    // Anything narrower falls under tooNarrowOrTooShortKeepsLastAcceptedValues().
    QTest::newRow("log of width 0") << 0 << 300;
    QTest::newRow("small") << 40 << 120;
}

void TestMainWindow::layoutFollowsTheSize()
{
    QFETCH(int, logWidth);
    QFETCH(int, height);
    const QSize wanted(logWidth + nickWidth(), height);
    // resize() sets the whole window, but the rules are about the client area. The difference in
    // height, taken up by the menu bar, is added so that the central widget gets the wanted size.
    const int extra = w->height() - w->centralWidget()->height();
    w->resize(wanted.width(), wanted.height() + extra);
    QTRY_COMPARE(w->centralWidget()->size(), wanted);

    QCOMPARE(controlsOf(w).chatLog()->geometry(), expected("log", wanted));
    QCOMPARE(controlsOf(w).channelLabel()->geometry(), expected("label", wanted));
    QCOMPARE(controlsOf(w).memberList()->geometry(), expected("list", wanted));
    QCOMPARE(controlsOf(w).inputLine()->geometry(), expected("input", wanted));
    // The label ends where the list begins; the list ends where the input line begins.
    QCOMPARE(controlsOf(w).channelLabel()->geometry().bottom() + 1, controlsOf(w).memberList()->y());
    QCOMPARE(controlsOf(w).memberList()->geometry().bottom() + 1, controlsOf(w).inputLine()->y());
}

void TestMainWindow::tooNarrowOrTooShortKeepsLastAcceptedValues()
{
    const int extra = w->height() - w->centralWidget()->height();
    const int ih = controlsOf(w).inputLine()->height();
    // An ordinary size comes first, so that there are known accepted values to fall back on.
    w->resize(800, 400 + extra);
    QTRY_COMPARE(w->centralWidget()->size(), QSize(800, 400));
    const int logWidth = 800 - nickWidth();

    // Narrower than the member list: the log keeps its width, the column
    // stays to its right, the input line follows the window.
    w->resize(120, 400 + extra);
    QTRY_COMPARE(w->centralWidget()->width(), 120);
    QCOMPARE(controlsOf(w).chatLog()->width(), logWidth);
    QCOMPARE(controlsOf(w).chatLog()->height(), 400 - ih);
    QCOMPARE(controlsOf(w).channelLabel()->x(), logWidth);
    QCOMPARE(controlsOf(w).memberList()->x(), logWidth);
    QCOMPARE(controlsOf(w).inputLine()->width(), 120);
    QCOMPARE(controlsOf(w).inputLine()->y(), 400 - ih);

    // Shorter than the input line: the heights keep their last values, the
    // widths (now possible again) follow.
    w->resize(700, 10 + extra);
    QTRY_COMPARE(w->centralWidget()->size(), QSize(700, 10));
    QCOMPARE(controlsOf(w).chatLog()->width(), 700 - nickWidth());
    QCOMPARE(controlsOf(w).chatLog()->height(), 400 - ih);
    // The list keeps the height worked out for a client of 400, by the same formula as in
    // expected().
    QCOMPARE(controlsOf(w).memberList()->height(), 400 - (twipsToPixelsY(195) + 3 + ih + 3));
    QCOMPARE(controlsOf(w).inputLine()->y(), 400 - ih);
    QCOMPARE(controlsOf(w).inputLine()->width(), 700);
    QCOMPARE(controlsOf(w).channelLabel()->x(), 700 - nickWidth());
}

void TestMainWindow::minimiseAndRestoreKeepTheLayout()
{
    const QList<QRect> before = {controlsOf(w).chatLog()->geometry(), controlsOf(w).channelLabel()->geometry(),
                                 controlsOf(w).memberList()->geometry(), controlsOf(w).inputLine()->geometry()};
    w->showMinimized();
    // Events are handled after each change, so that any resize that comes with minimising reaches
    // the layout before the window is restored. Without that the two changes might cancel out
    // unseen.
    QCoreApplication::processEvents();
    w->showNormal();
    QCoreApplication::processEvents();
    const QList<QRect> after = {controlsOf(w).chatLog()->geometry(), controlsOf(w).channelLabel()->geometry(),
                                controlsOf(w).memberList()->geometry(), controlsOf(w).inputLine()->geometry()};
    QCOMPARE(after, before);
}

void TestMainWindow::menuCaptionsAccessKeysAndShortcuts()
{
    // Writes a separator as "-", so one comparison covers the captions, their access keys, the
    // order and the grouping. It does not look at visibility: Copy Link Address is listed though
    // it shows only over a link.
    auto captions = [](const QList<QAction *> &actions) {
        QStringList list;
        for (const QAction *action : actions)
            list.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return list;
    };
    QCOMPARE(captions(w->menuBar()->actions()), (QStringList{u"&File"_s, u"&Edit"_s, u"&View"_s, u"&Help"_s}));
    QCOMPARE(captions(controlsOf(w).fileMenu()->actions()),
             (QStringList{u"&Connect"_s, u"&Disconnect"_s, u"-"_s, u"Reconnect &Automatically"_s, u"Open &Log Folder"_s,
                          u"-"_s, u"&Setup..."_s, u"-"_s, u"E&xit"_s}));
    QCOMPARE(captions(controlsOf(w).editMenu()->actions()),
             (QStringList{u"&Copy"_s, u"-"_s, u"Select &All"_s, u"-"_s, u"&Find..."_s}));
    QCOMPARE(captions(controlsOf(w).viewMenu()->actions()),
             (QStringList{u"Always On &Top"_s, u"&Encoding"_s, u"-"_s, u"Zoom &In"_s, u"Zoom &Out"_s, u"&Reset Zoom"_s,
                          u"&Font..."_s, u"&Notifications"_s}));
    QCOMPARE(captions(controlsOf(w).helpMenu()->actions()), (QStringList{u"&About..."_s}));
    QCOMPARE(controlsOf(w).chatLogMenu()->title(), QStringLiteral("chatLog"));
    QCOMPARE(captions(controlsOf(w).chatLogMenu()->actions()),
             (QStringList{u"Copy &Link Address"_s, u"&Copy"_s, u"-"_s, u"Select &All"_s}));

    QCOMPARE(controlsOf(w).copyAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
    QCOMPARE(controlsOf(w).selectAllAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    QCOMPARE(controlsOf(w).alwaysOnTopAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Y));
    QVERIFY(controlsOf(w).alwaysOnTopAction()->isCheckable());
    QVERIFY(!controlsOf(w).alwaysOnTopAction()->isChecked());
    // The context menu's Copy must have no shortcut of its own. Two enabled actions with the same
    // keys in one window are ambiguous to Qt, and then neither is triggered.
    QVERIFY(controlsOf(w).chatLogCopyAction()->shortcut().isEmpty());

    // Everything starts enabled, but Copy, with nothing selected.
    for (QAction *action : {controlsOf(w).connectAction(), controlsOf(w).disconnectAction(),
                            controlsOf(w).selectAllAction(), controlsOf(w).chatLogSelectAllAction()})
        QVERIFY2(action->isEnabled(), qPrintable(action->text()));
    QVERIFY(!controlsOf(w).copyAction()->isEnabled());
    QVERIFY(!controlsOf(w).chatLogCopyAction()->isEnabled());
}

// Opening the menu is what updates its items, so each stage sets up a connection state, opens the
// menu and then looks. Closed and Connected set both items; a state in between leaves them as they
// were.
void TestMainWindow::fileMenuEnabling()
{
    // Closed.
    QVERIFY(openAndCloseMenu(controlsOf(w).fileMenu()));
    QVERIFY(controlsOf(w).connectAction()->isEnabled());
    QVERIFY(!controlsOf(w).disconnectAction()->isEnabled());

    // In transition: the attempt has started but not finished.
    controlsOf(w).connectAction()->trigger();
    // Neither Closed nor Connected: the attempt is under way. The gateway can't have answered yet,
    // as no events have been handled since the trigger.
    QVERIFY(w->session().gatewayState() != AsyncSocket::State::Closed);
    QVERIFY(w->session().gatewayState() != AsyncSocket::State::Connected);
    QVERIFY(openAndCloseMenu(controlsOf(w).fileMenu()));
    // Opening the menu handles events, in which the connection could complete. The state is
    // checked again so that the items are known to have been set in transition.
    QVERIFY(w->session().gatewayState() != AsyncSocket::State::Connected);
    QVERIFY(controlsOf(w).connectAction()->isEnabled());
    QVERIFY(!controlsOf(w).disconnectAction()->isEnabled());

    // Connected.
    QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);
    QVERIFY(openAndCloseMenu(controlsOf(w).fileMenu()));
    QVERIFY(!controlsOf(w).connectAction()->isEnabled());
    QVERIFY(controlsOf(w).disconnectAction()->isEnabled());

    // Disconnected, and connecting again from the input line's question
    // while the items are as Connected left them: in transition nothing changes.
    controlsOf(w).disconnectAction()->trigger();
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
    {
        // The answerer must exist before Return is pressed, since the question is modal and holds
        // up the key press until it is answered.
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        QTest::keyClicks(controlsOf(w).inputLine(), u"hello"_s);
        QTest::keyClick(controlsOf(w).inputLine(), Qt::Key_Return);
        QCOMPARE(answerer.seenCount(), 1);
    }
    QVERIFY(w->session().gatewayState() != AsyncSocket::State::Closed);
    QVERIFY(w->session().gatewayState() != AsyncSocket::State::Connected);
    QVERIFY(openAndCloseMenu(controlsOf(w).fileMenu()));
    QVERIFY(w->session().gatewayState() != AsyncSocket::State::Connected);
    // The same state in between as above, with the opposite result, because here the menu was last
    // updated while connected.
    QVERIFY(!controlsOf(w).connectAction()->isEnabled());
    QVERIFY(controlsOf(w).disconnectAction()->isEnabled());
    // The Yes really led to a connection, and not just to an attempt.
    QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);
}

void TestMainWindow::editAndContextMenuEnabling_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("selection");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<bool>("selectAll");
    // Select All depends on there being text, Copy on there being a selection, so an empty log
    // turns both off.
    QTest::newRow("empty log") << QStringList() << 0 << false << false;
    QTest::newRow("text, no selection") << QStringList{u"one"_s} << 0 << false << true;
    QTest::newRow("one character selected") << QStringList{u"one"_s} << 1 << true << true;
}

void TestMainWindow::editAndContextMenuEnabling()
{
    QFETCH(QStringList, lines);
    QFETCH(int, selection);
    QFETCH(bool, copy);
    QFETCH(bool, selectAll);
    addLines(lines);
    controlsOf(w).chatLog()->setSelectionStart(0);
    controlsOf(w).chatLog()->setSelectionLength(selection);

    // The Edit menu opening.
    QVERIFY(openAndCloseMenu(controlsOf(w).editMenu()));
    QCOMPARE(controlsOf(w).copyAction()->isEnabled(), copy);
    QCOMPARE(controlsOf(w).chatLogCopyAction()->isEnabled(), copy);
    QCOMPARE(controlsOf(w).selectAllAction()->isEnabled(), selectAll);
    QCOMPARE(controlsOf(w).chatLogSelectAllAction()->isEnabled(), selectAll);

    // A right click on the log: same enabling, then the pop-up where it was.
    controlsOf(w).copyAction()->setEnabled(!copy);
    controlsOf(w).chatLogSelectAllAction()->setEnabled(!selectAll);
    const QPoint at(20, 20);
    // Menus are placed in screen coordinates, so the point clicked is converted before the two are
    // compared.
    const QPoint where = controlsOf(w).chatLog()->viewport()->mapToGlobal(at);
    QTest::mouseClick(controlsOf(w).chatLog()->viewport(), Qt::RightButton, {}, at);
    QVERIFY(controlsOf(w).chatLogMenu()->isVisible());
    QCOMPARE(controlsOf(w).chatLogCopyAction()->isEnabled(), copy);
    QCOMPARE(controlsOf(w).copyAction()->isEnabled(), copy);
    QCOMPARE(controlsOf(w).chatLogSelectAllAction()->isEnabled(), selectAll);
    // Some slack is left, as a style or the edge of the screen may shift a pop-up from the exact
    // point.
    QVERIFY((controlsOf(w).chatLogMenu()->pos() - where).manhattanLength() < 50);
    // An open pop-up takes the mouse and keyboard, so it is closed before the test ends.
    controlsOf(w).chatLogMenu()->close();
}

void TestMainWindow::copyPutsPlainTextWithPlatformLineEnds()
{
    // The tags are part of the message. They must stay visible characters and not be taken as
    // markup.
    addLines({QStringLiteral("first <b>line</b>"), QStringLiteral("second line")});
    const QString all = controlsOf(w).chatLog()->text();
    const qsizetype start = all.indexOf(QStringLiteral("<b>"));
    // The 6 is the length of "second", so the selection runs from the tag on one line into the
    // next and includes a line break.
    const qsizetype end = all.indexOf(QStringLiteral("second")) + 6;
    controlsOf(w).chatLog()->setSelectionStart(start);
    controlsOf(w).chatLog()->setSelectionLength(end - start);
    const QString selected = controlsOf(w).chatLog()->selectedText();
    // The log's own text separates lines with \r\n on every platform; only the copy is adapted.
    QVERIFY(selected.contains(QStringLiteral("\r\n")));

    // Known old content shows that the copy replaced it, and did not merely leave something that
    // happens to match.
    QGuiApplication::clipboard()->setText(QStringLiteral("stale"));
    controlsOf(w).copyAction()->trigger();

    QString wanted = selected;
#ifndef Q_OS_WIN
    wanted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    QCOMPARE(mime->text(), wanted);
    // Pasting into a program that prefers rich text must give the same plain characters.
    QVERIFY(!mime->hasHtml());
    // The selection is gone; the insertion point stays where it began.
    QCOMPARE(controlsOf(w).chatLog()->selectionLength(), 0);
    QCOMPARE(controlsOf(w).chatLog()->selectionStart(), start);
}

void TestMainWindow::copyWithoutSelectionLeavesEmptyClipboard()
{
    addLines({QStringLiteral("some text")});
    // Only a start is set, so the selection has length 0.
    controlsOf(w).chatLog()->setSelectionStart(3);
    QGuiApplication::clipboard()->setText(QStringLiteral("stale"));
    // The item is off with nothing selected; the command itself, run anyway, copies the empty text.
    QVERIFY(!controlsOf(w).chatLogCopyAction()->isEnabled());
    // A disabled QAction ignores trigger(), so it has to be switched on by hand to reach the
    // command behind it.
    controlsOf(w).chatLogCopyAction()->setEnabled(true);
    controlsOf(w).chatLogCopyAction()->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
}

void TestMainWindow::selectAllSelectsTheWholeLog()
{
    addLines({QStringLiteral("one"), QStringLiteral("two")});
    // The insertion point is moved off 0 first, so the check on the start shows that Select All
    // moves it back.
    controlsOf(w).chatLog()->setSelectionStart(2);
    controlsOf(w).selectAllAction()->trigger();
    QCOMPARE(controlsOf(w).chatLog()->selectionStart(), 0);
    QCOMPARE(controlsOf(w).chatLog()->selectionLength(), controlsOf(w).chatLog()->textLength());
    QCOMPARE(controlsOf(w).chatLog()->selectedText(), controlsOf(w).chatLog()->text());

    controlsOf(w).chatLog()->setSelectionStart(1);
    controlsOf(w).chatLogSelectAllAction()->trigger();
    QCOMPARE(controlsOf(w).chatLog()->selectionLength(), controlsOf(w).chatLog()->textLength());
}

void TestMainWindow::shortcutsActOnlyWhileTheirItemIsEnabled()
{
    addLines({QStringLiteral("alpha"), QStringLiteral("beta")});
    controlsOf(w).chatLog()->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return controlsOf(w).chatLog()->hasFocus(); }));

    // All items start enabled: Ctrl+A selects the log, Ctrl+C copies it.
    QTest::keyClick(w->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(controlsOf(w).chatLog()->selectionLength(), controlsOf(w).chatLog()->textLength());
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(w->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("alpha")));
    // Copying drops the selection, which in turn is what switches Copy off for the next step.
    QCOMPARE(controlsOf(w).chatLog()->selectionLength(), 0);

    // With nothing selected Copy is off, and its shortcut does nothing. (The
    // offscreen platform leaves a closed menu the active window: take it back.)
    QVERIFY(openAndCloseMenu(controlsOf(w).editMenu()));
    QVERIFY(!controlsOf(w).copyAction()->isEnabled());
    w->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), w);
    QTRY_VERIFY(controlsOf(w).chatLog()->hasFocus());
    // Any write to the clipboard would replace this text, even a write of nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    QTest::keyClick(w->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    // A selection turns it on without the menu opening again.
    controlsOf(w).chatLog()->setSelectionStart(0);
    controlsOf(w).chatLog()->setSelectionLength(3);
    QVERIFY(controlsOf(w).copyAction()->isEnabled());
    QTest::keyClick(w->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    // The selection is the first three characters, so "alp" is expected.
    QCOMPARE(QGuiApplication::clipboard()->text(), controlsOf(w).chatLog()->text().left(3));
    QCOMPARE(controlsOf(w).chatLog()->selectionLength(), 0);
    QVERIFY(!controlsOf(w).copyAction()->isEnabled());
}

void TestMainWindow::menuSelectAllThenCtrlC_data()
{
    QTest::addColumn<QString>("focus"); // the control with the focus when the keys come
    QTest::newRow("log") << u"chatLog"_s;
    QTest::newRow("input line") << u"inputLine"_s;
}

void TestMainWindow::menuSelectAllThenCtrlC()
{
    QFETCH(QString, focus);
    // The controls are looked up by object name, so renaming one breaks this test at the check
    // below.
    auto *log = child<ChatLog>(w, "chatLog");
    auto *editMenu = child<QMenu>(w, "editMenu");
    auto *copy = child<QAction>(w, "copyAction");
    auto *selectAll = child<QAction>(w, "selectAllAction");
    auto *input = child<QComboBox>(w, "inputLine");
    QVERIFY(log && editMenu && copy && selectAll && input);
    // The menu was last opened with an empty log: nothing to copy or select then.
    QVERIFY(openAndCloseMenu(editMenu));
    QVERIFY(!copy->isEnabled());
    addLines({u"alpha"_s, u"beta"_s, u"gamma"_s});
    input->lineEdit()->setText(u"typed"_s);
    // The cast gives both branches a common type; ChatLog and QLineEdit pointers have none that
    // the conditional operator could find by itself.
    QWidget *target = focus == u"chatLog" ? static_cast<QWidget *>(log) : input->lineEdit();
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());

    // Edit > Select All, chosen in the menu.
    editMenu->popup(w->mapToGlobal(QPoint(10, 10)));
    QTRY_VERIFY(editMenu->isVisible());
    // Return triggers the menu's active item, so that is set first.
    editMenu->setActiveAction(selectAll);
    QTest::keyClick(editMenu, Qt::Key_Return);
    QTRY_VERIFY(!editMenu->isVisible());
    QCOMPARE(log->selectionLength(), log->textLength());
    QVERIFY(copy->isEnabled());
    // The offscreen platform leaves a closed menu the active window.
    w->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), w);
    QTRY_VERIFY(target->hasFocus());

    QGuiApplication::clipboard()->setText(u"stale"_s);
    QTest::keyClick(w->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    // The whole log is expected in both rows. With the focus in the input line, whose text has no
    // selection, Ctrl+C still copies the log and not "typed".
    QString wanted = log->text();
#ifndef Q_OS_WIN
    wanted.replace(u"\r\n"_s, u"\n"_s);
#endif
    QCOMPARE(QGuiApplication::clipboard()->text(), wanted);

    // The input line's own selection, with none in the log, is its own to copy.
    input->lineEdit()->setFocus();
    QTRY_VERIFY(input->lineEdit()->hasFocus());
    // The first four characters of "typed" are selected. The log's selection went with the copy
    // above, so the window's Copy is off and the keys reach the edit field, which copies "type".
    input->lineEdit()->setSelection(0, 4);
    QVERIFY(!copy->isEnabled());
    QTest::keyClick(w->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"type"_s);
}

void TestMainWindow::ctrlFOpensTheFindBar()
{
    addLines({u"alpha"_s, u"beta"_s});
    auto *input = child<QComboBox>(w, "inputLine");
    auto *log = child<ChatLog>(w, "chatLog");
    QVERIFY(input && log);
    // The focus starts outside the log, so the shortcut is shown to work while the user is typing
    // a message.
    input->lineEdit()->setFocus();
    QTRY_VERIFY(input->lineEdit()->hasFocus());
    QTest::keyClick(w->windowHandle(), Qt::Key_F, Qt::ControlModifier);
    auto *field = child<QLineEdit>(w, "findField");
    QVERIFY(field);
    QTRY_VERIFY(field->hasFocus());
    QTest::keyClicks(field, u"alp"_s);
    // The match is selected while the text is being typed; no Return is needed.
    QCOMPARE(log->selectedText(), u"alp"_s);
    // The window's layout is the log's own business: the log keeps its place.
    QCOMPARE(log->geometry().bottom(), input->geometry().top() - 1);
}

void TestMainWindow::linksOpenAndCopy()
{
    auto *log = child<ChatLog>(w, "chatLog");
    auto *menu = child<QMenu>(w, "chatLogMenu");
    auto *copyLink = child<QAction>(w, "chatLogCopyLinkAction");
    QVERIFY(log && menu && copyLink);
    QList<QUrl> opened;
    // The opener only records, so that clicking in the test starts no browser.
    log->setUrlOpener([&opened](const QUrl &url) { opened.append(url); });
    // The message is made of two coloured pieces, so positions are searched for in the log's full
    // text and not in either piece.
    w->session().addChatLine(
        {{ChatColor::Yellow, u"<bob> "_s},
         {ChatColor::White, u"see https://example.org/a?b=1 or www.b.example, ftp://c.example"_s}});
    QVERIFY(TestHelpers::waitForQuiet());
    const QString text = log->text();
    // Two characters into the word, so that the point lies inside it and not on the boundary with
    // the text before.
    const auto pointAt = [&](const QString &word) { return log->pointForPosition(text.indexOf(word) + 2); };
    QWidget *viewport = log->viewport();

    // Drawn in the palette's link colour, underlined.
    const QRect linkRect = log->characterRect(text.indexOf(u"example.org"_s)).adjusted(0, 0, 0, 3);
    const QImage image = viewport->grab().toImage();
    const QRgb linkColour = log->palette().link().color().rgb();
    bool sawLink = false;
    for (int y = linkRect.top(); y <= linkRect.bottom() && !sawLink; ++y) {
        for (int x = linkRect.left(); x <= linkRect.right() && !sawLink; ++x)
            sawLink = image.pixel(x * image.width() / viewport->width(), y * image.height() / viewport->height())
                == linkColour;
    }
    QVERIFY(sawLink);

    // The pointer shows a hand over a link only.
    QTest::mouseMove(viewport, pointAt(u"example.org"_s));
    QTRY_COMPARE(viewport->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(viewport, pointAt(u"see"_s));
    QTRY_COMPARE(viewport->cursor().shape(), Qt::IBeamCursor);

    // A click opens the address it is on; www. as http://; not another scheme, nor plain text.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pointAt(u"example.org"_s));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pointAt(u"b.example"_s));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pointAt(u"c.example"_s));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pointAt(u"see"_s));
    // Four clicks, two addresses. The comma after the second address is not part of it.
    QCOMPARE(opened, (QList<QUrl>{QUrl(u"https://example.org/a?b=1"_s), QUrl(u"http://www.b.example"_s)}));
    // A drag that starts on a link selects; it opens nothing.
    QTest::mousePress(viewport, Qt::LeftButton, {}, pointAt(u"example.org"_s));
    QTest::mouseMove(viewport, pointAt(u"ftp"_s));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, pointAt(u"ftp"_s));
    QCOMPARE(opened.size(), 2);

    // The log's menu over a link offers its address, and only there.
    QTest::mouseClick(viewport, Qt::RightButton, {}, pointAt(u"b.example"_s));
    QTRY_VERIFY(menu->isVisible());
    // The item is hidden away from links, not greyed out, so visibility is what is tested here and
    // below.
    QVERIFY(copyLink->isVisible());
    copyLink->trigger();
    menu->close();
    // The copied address is the completed one, with the scheme that the text itself lacks.
    QCOMPARE(QGuiApplication::clipboard()->text(), u"http://www.b.example"_s);
    QTest::mouseClick(viewport, Qt::RightButton, {}, pointAt(u"see"_s));
    QTRY_VERIFY(menu->isVisible());
    QVERIFY(!copyLink->isVisible());
    menu->close();
}

void TestMainWindow::zoomKeysAndTheirSetting()
{
    auto *log = child<ChatLog>(w, "chatLog");
    auto *resetZoom = child<QAction>(w, "resetZoomAction");
    QVERIFY(log && resetZoom);
    addLines({u"some text to zoom"_s});
    log->setFocus();
    QTRY_VERIFY(log->hasFocus());
    // Reads the font anew at each call, as each key changes it.
    const auto size = [log] { return log->font().pointSize(); };
    const int start = size();
    QCOMPARE(start, ChatLog::defaultFontSize());
    const int rowHeight = log->fontMetrics().lineSpacing();

    QTest::keyClick(w->windowHandle(), Qt::Key_Plus, Qt::ControlModifier);
    const int larger = size();
    QVERIFY(larger > start);
    // The rows must grow with the letters, or larger text would overlap.
    QVERIFY(log->fontMetrics().lineSpacing() > rowHeight);
    // The size is saved at once with each step, not when the window closes.
    QVERIFY(m_folder->settingsContent().contains("Font Size=" + QByteArray::number(larger)));
    // Ctrl with the equals key zooms in too, since on many keyboards plus is on that key and needs
    // Shift.
    QTest::keyClick(w->windowHandle(), Qt::Key_Equal, Qt::ControlModifier);
    QVERIFY(size() > larger);
    QTest::keyClick(w->windowHandle(), Qt::Key_Minus, Qt::ControlModifier);
    // Zooming out retraces the steps of zooming in: from the second size up it returns to the
    // first.
    QCOMPARE(size(), larger);
    QTest::keyClick(w->windowHandle(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(size(), start);
    QVERIFY(m_folder->settingsContent().contains("Font Size=" + QByteArray::number(start)));

    // Ctrl with the wheel, up to the limits and no further; the plain wheel scrolls.
    QWidget *viewport = log->viewport();
    const auto wheel = [viewport](int dy, Qt::KeyboardModifiers modifiers) {
        // The event is built by hand to carry the modifier. The angle of 120 is one notch of an
        // ordinary wheel, and the pixel distance is left empty.
        QWheelEvent event(QPointF(20, 20), viewport->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, dy),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    };
    // More notches than there are steps, so the size runs into the limit and has to stop there.
    // The limits 72 and 6 are also those the settings file is held to in
    // logFontFromTheSettingsFile().
    for (int i = 0; i < 40; ++i)
        wheel(120, Qt::ControlModifier);
    QCOMPARE(size(), 72);
    for (int i = 0; i < 40; ++i)
        wheel(-120, Qt::ControlModifier);
    QCOMPARE(size(), 6);
    wheel(-120, Qt::NoModifier);
    QCOMPARE(size(), 6);
    QVERIFY(m_folder->settingsContent().contains("Font Size=6"));
    // The find bar keeps the window's font.
    log->openFindBar();
    auto *field = child<QLineEdit>(w, "findField");
    QVERIFY(field);
    // The bar belongs to the log and would inherit its font, now 6 points, if nothing prevented
    // it.
    QCOMPARE(field->font().pointSize(), QApplication::font().pointSize());
    resetZoom->trigger();
    QCOMPARE(size(), start);
}

void TestMainWindow::fontDialogChoosesTheLogFont()
{
    auto *log = child<ChatLog>(w, "chatLog");
    auto *fontAction = child<QAction>(w, "fontAction");
    QVERIFY(log && fontAction);
    // QFontInfo gives the family really in use, while QFont::family() gives the name asked for,
    // which may be an alias.
    const QString family = QFontInfo(QApplication::font()).family();
    bool answered = false;
    QTimer poll;
    // The trigger below does not return until the dialog is closed, so this timer answers it from
    // within. It polls because the dialog may not be up at the first tick.
    connect(&poll, &QTimer::timeout, this, [&] {
        if (auto *dialog = qobject_cast<QFontDialog *>(QApplication::activeModalWidget())) {
            poll.stop();
            dialog->setCurrentFont(QFont(family, 18));
            // Set only when a font dialog was found; without one the trigger could return and
            // leave the log's font as it was.
            answered = true;
            dialog->accept();
        }
    });
    poll.start(10);
    fontAction->trigger();
    QVERIFY(answered);
    QCOMPARE(log->font().pointSize(), 18);
    QCOMPARE(log->font().family(), family);
    const QByteArray ini = m_folder->settingsContent();
    // Family and size are stored under separate keys, which the rows of
    // logFontFromTheSettingsFile() rely on.
    QVERIFY(ini.contains("Font=" + family.toUtf8()));
    QVERIFY(ini.contains("Font Size=18"));
}

void TestMainWindow::logFontFromTheSettingsFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("familyTaken");
    QTest::addColumn<int>("size"); // 0: the default

    const QByteArray family = QFontInfo(QApplication::font()).family().toUtf8();
    QTest::newRow("none") << QByteArray("[Setup]\r\n") << false << 0;
    QTest::newRow("both") << QByteArray("[Setup]\r\nFont=" + family + "\r\nFont Size=20\r\n") << true << 20;
    QTest::newRow("limits") << QByteArray("[Setup]\r\nFont Size=72\r\n") << false << 72;
    // One step past the limit gives the default size, not the nearest allowed one: 73 does not
    // become 72.
    QTest::newRow("too large") << QByteArray("[Setup]\r\nFont Size=73\r\n") << false << 0;
    QTest::newRow("too small") << QByteArray("[Setup]\r\nFont Size=5\r\n") << false << 0;
    // The value must be a number as a whole; the 12 at its start is not used.
    QTest::newRow("not a number") << QByteArray("[Setup]\r\nFont Size=12pt\r\n") << false << 0;
    // The two keys are judged apart: the unknown family is dropped, yet the size of 9 beside it
    // holds.
    QTest::newRow("unknown family") << QByteArray("[Setup]\r\nFont=No Such Font Family 42\r\nFont Size=9\r\n") << false
                                    << 9;
}

void TestMainWindow::logFontFromTheSettingsFile()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, familyTaken);
    QFETCH(int, size);
    // The settings are read when a window is created, so the old window goes first, then the file
    // is written, then a new window reads it.
    delete w;
    m_folder->writeSettings(file);
    w = m_fx->createWindow();
    auto *log = child<ChatLog>(w, "chatLog");
    QVERIFY(log);
    QCOMPARE(log->font().pointSize(), size ? size : ChatLog::defaultFontSize());
    if (familyTaken)
        QCOMPARE(log->font().family(), QFontInfo(QApplication::font()).family());
    else
        QCOMPARE(log->font().family(), QApplication::font().family());
    // The comparison is byte for byte, so even a rejected value must be left in the file as the
    // user wrote it.
    QCOMPARE(m_folder->settingsContent(), file); // reading writes nothing
}

void TestMainWindow::mouseUpInTheLog()
{
    addLines({QStringLiteral("hello world")});
    controlsOf(w).chatLog()->setFocus();
    QWidget *viewport = controlsOf(w).chatLog()->viewport();

    // Left button with a selection (dragged over "world"): copied, selection
    // gone, focus to the input line.
    const qsizetype start = controlsOf(w).chatLog()->text().indexOf(QStringLiteral("world"));
    const QPoint from = controlsOf(w).chatLog()->pointForPosition(start);
    const QPoint to = controlsOf(w).chatLog()->pointForPosition(start + 5);
    // Both ends must be on screen and in order, or the drag would not cover the word.
    QVERIFY(from.x() >= 0 && to.x() > from.x());
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, to);
    // Five characters, "world", are selected while the button is still down; copying waits for the
    // release.
    QCOMPARE(controlsOf(w).chatLog()->selectionLength(), 5);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("world"));
    QCOMPARE(controlsOf(w).chatLog()->selectionLength(), 0);
    QTRY_VERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());

    // A click without a selection leaves the empty text on the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("stale"));
    controlsOf(w).chatLog()->setFocus();
    // Press and release at one point select nothing, and the release then copies that empty
    // selection over the old text.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    QTRY_VERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());

    // Middle button: nothing.
    controlsOf(w).chatLog()->setSelectionStart(start);
    controlsOf(w).chatLog()->setSelectionLength(5);
    QGuiApplication::clipboard()->setText(QStringLiteral("stale"));
    // Clipboard, selection and menu are all checked, because the left button changes the first two
    // and the right button opens the third.
    QTest::mouseClick(viewport, Qt::MiddleButton, {}, from);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("stale"));
    QCOMPARE(controlsOf(w).chatLog()->selectionLength(), 5);
    QVERIFY(!controlsOf(w).chatLogMenu()->isVisible());
}

void TestMainWindow::alwaysOnTopTwice()
{
    controlsOf(w).alwaysOnTopAction()->trigger();
    QVERIFY(state().alwaysOnTop);
    QVERIFY(controlsOf(w).alwaysOnTopAction()->isChecked());
    QVERIFY(staysOnTop(w));
    // Changing a window's flags can hide it in Qt, so the window must be found visible again after
    // each switch.
    QTRY_VERIFY(w->isVisible());
    // On is written as -1, not 1.
    QVERIFY(m_folder->settingsContent().contains("On Top=-1"));

    controlsOf(w).alwaysOnTopAction()->trigger();
    QVERIFY(!state().alwaysOnTop);
    QVERIFY(!controlsOf(w).alwaysOnTopAction()->isChecked());
    QVERIFY(!staysOnTop(w));
    QTRY_VERIFY(w->isVisible());
    QVERIFY(m_folder->settingsContent().contains("On Top=0"));
    // The new value replaces the old entry; a second entry added below it would still satisfy the
    // check above.
    QVERIFY(!m_folder->settingsContent().contains("On Top=-1"));
}

void TestMainWindow::alwaysOnTopFromTheSettingsFile_data()
{
    QTest::addColumn<QByteArray>("file"); // "" = no file at all
    QTest::addColumn<bool>("onTop");
    // Any number but 0 means on, as this row and the next show together.
    QTest::newRow("-1") << QByteArray("[Setup]\r\nOn Top=-1\r\n") << true;
    QTest::newRow("1") << QByteArray("[Setup]\r\nOn Top=1\r\n") << true;
    QTest::newRow("0") << QByteArray("[Setup]\r\nOn Top=0\r\n") << false;
    QTest::newRow("not a number") << QByteArray("[Setup]\r\nOn Top=yes\r\n") << false;
    QTest::newRow("no key") << QByteArray("[Setup]\r\nServer=x\r\n") << false;
    QTest::newRow("no file") << QByteArray() << false;
}

void TestMainWindow::alwaysOnTopFromTheSettingsFile()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, onTop);
    delete w;
    // The fixture may have left a settings file, and the "no file" row needs there to be none.
    QFile::remove(m_folder->settingsPath());
    if (!file.isEmpty())
        m_folder->writeSettings(file);
    // The state outlives the window, so the flag is cleared here; what it holds afterwards comes
    // from the new window.
    state().alwaysOnTop = false;

    w = m_fx->createWindow();
    QCOMPARE(state().alwaysOnTop, onTop);
    QCOMPARE(controlsOf(w).alwaysOnTopAction()->isChecked(), onTop);
    QCOMPARE(staysOnTop(w), onTop);
    QVERIFY(w->isVisible());
    // Switching on at load also saves, so the row with 1 ends up as -1 in the file. When it stays
    // off, the file is left as it was, or absent.
    if (onTop)
        QVERIFY(m_folder->settingsContent().contains("On Top=-1"));
    else
        QCOMPARE(m_folder->settingsContent(), file); // nothing written
}

void TestMainWindow::alwaysOnTopShortcutWorksFromTheInputLine()
{
    QVERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());
    QTest::keyClick(w->windowHandle(), Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(controlsOf(w).alwaysOnTopAction()->isChecked());
    QTRY_VERIFY(w->isVisible());
    // Switching the flag may show the window anew, which can cost it activation and focus. Both
    // are taken back so that the second key press arrives.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    controlsOf(w).inputLine()->setFocus();
    QTRY_VERIFY(controlsOf(w).inputLine()->lineEdit()->hasFocus());
    QTest::keyClick(w->windowHandle(), Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(!controlsOf(w).alwaysOnTopAction()->isChecked());
}

void TestMainWindow::dialogsAreModalOwnedAndLiftTheWindowOutOfTheTopmostBand_data()
{
    QTest::addColumn<bool>("setup");
    // The dialog may already exist when the menu item is chosen. Both origins must behave the
    // same, so each dialog is tried both ways.
    QTest::addColumn<bool>("madeAtStartUp");
    QTest::newRow("setup, made by the menu") << true << false;
    QTest::newRow("setup, made at start-up") << true << true;
    QTest::newRow("about, made by the menu") << false << false;
    QTest::newRow("about, made at start-up") << false << true;
}

void TestMainWindow::dialogsAreModalOwnedAndLiftTheWindowOutOfTheTopmostBand()
{
    QFETCH(bool, setup);
    QFETCH(bool, madeAtStartUp);
    if (madeAtStartUp) {
        // As start-up does: before the main window, without a parent, then handed over.
        if (setup)
            w->adoptDialog(new SetupDialog(w->session()));
        else
            w->adoptDialog(new AboutDialog(state()));
    }
    // The window has to be on top beforehand, or there would be nothing to lift.
    controlsOf(w).alwaysOnTopAction()->trigger();
    QVERIFY(staysOnTop(w));

    // The four values start out as failures, so the checks below also fail if the timer never
    // finds a dialog.
    bool seen = false;
    QWidget *modalParent = nullptr;
    bool mainTopmostMeanwhile = true;
    bool checkedMeanwhile = false;
    // Runs inside the dialog's event loop, since the trigger below blocks until the dialog closes.
    // It only records; the checks come after the dialog is gone.
    QTimer::singleShot(0, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        seen = modal && (setup ? modal == w->setupDialog() : modal == w->aboutDialog());
        modalParent = modal ? modal->parentWidget() : nullptr;
        mainTopmostMeanwhile = staysOnTop(w);
        checkedMeanwhile = controlsOf(w).alwaysOnTopAction()->isChecked();
        // Closing the dialog is what lets the trigger return.
        if (modal)
            modal->close();
    });
    if (setup)
        controlsOf(w).setupAction()->trigger();
    else
        controlsOf(w).aboutAction()->trigger();

    QVERIFY(seen);
    // An adopted dialog was made without a parent, so this shows that the window took it over.
    QCOMPARE(modalParent, static_cast<QWidget *>(w));
    // Only the window's stacking changes while the dialog is open. The menu's check mark and the
    // setting stay on, so nothing is lost when it closes.
    QVERIFY(!mainTopmostMeanwhile);
    QVERIFY(checkedMeanwhile);
    QVERIFY(state().alwaysOnTop);
    // The dialog deletes itself on close; the next showing makes a new one.
    QTRY_VERIFY(setup ? !w->setupDialog() : !w->aboutDialog());
}

void TestMainWindow::unloadWhileConnectedClosesSilently()
{
    FakeGateway &gateway = m_fx->gateway;
    QVERIFY(m_fx->connectGateway());
    // The line count and the bytes received are noted before leaving, to show below that closing
    // adds nothing to either.
    const qsizetype lines = controlsOf(w).chatLog()->lineCount();
    const QByteArray sent = gateway.received();

    controlsOf(w).exitAction()->trigger();
    QVERIFY(!w->isVisible());
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
    // Once the gateway has seen the connection end, no more bytes can arrive, so the comparison
    // after it is final.
    QVERIFY(gateway.waitForDisconnect());
    QCOMPARE(gateway.received(), sent);
    QCOMPARE(controlsOf(w).chatLog()->lineCount(), lines);
}

void TestMainWindow::unloadWhileADialogIsOpen()
{
    bool closedFromInside = false;
    // Runs while the dialog is modal, so the main window is closed from inside the dialog's own
    // event loop.
    QTimer::singleShot(0, this, [&] {
        closedFromInside = QApplication::activeModalWidget() == w->aboutDialog();
        w->close();
    });
    controlsOf(w).aboutAction()->trigger();
    QVERIFY(closedFromInside);
    // Reaching this line means that the trigger returned, so closing the window ended the dialog
    // as well.
    QVERIFY(!w->isVisible());
    QTRY_VERIFY(!w->aboutDialog());
    // Nothing may open after the unload.
    controlsOf(w).aboutAction()->trigger();
    QVERIFY(!w->aboutDialog());
}

void TestMainWindow::unloadWhileSetupAsksToDisconnect()
{
    QVERIFY(m_fx->connectGateway());
    QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);

    // Setup open, a setting changed, OK: the dialog's own question comes up,
    // and the main window closes underneath it.
    MessageBoxAnswerer answerer(QMessageBox::NoButton);
    QTimer closer;
    // Waits until the question is really on screen. Closing earlier would test a close with only
    // the setup dialog open.
    connect(&closer, &QTimer::timeout, this, [&] {
        if (answerer.openBox() && answerer.openBox()->isVisible()) {
            closer.stop();
            w->close();
        }
    });
    // Three calls are nested by now: the trigger runs the setup dialog, the click on OK runs the
    // question, and the timer closes the window from inside that. All of them must unwind for the
    // test to go on.
    QTimer::singleShot(0, this, [&] {
        SetupDialog *dialog = w->setupDialog();
        if (!dialog)
            return;
        // The changed account, together with the open connection, is what makes OK ask first.
        controlsOf(dialog).accountField()->setText(QStringLiteral("someone else"));
        // Started before the click, because the click does not return while the question is open.
        closer.start(10);
        controlsOf(dialog).okButton()->click();
    });
    controlsOf(w).setupAction()->trigger();
    QCOMPARE(answerer.seenCount(), 1);
    // The box may be gone altogether or just hidden, and either will do; the pointer is therefore
    // tested before it is used.
    QTRY_VERIFY(!answerer.openBox() || !answerer.openBox()->isVisible());
    QVERIFY(!w->setupDialog() || !w->setupDialog()->isVisible());
    QVERIFY(!w->isVisible());
    // Nothing was saved: the question counts as answered No.
    QCOMPARE(state().username, QStringLiteral("alice"));
    // The connection ends because the window closed, not because of an answer to the question.
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
