// The member list's context menu and its rows' tool tips.

#include "support/TestHelpers.h"
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "ui/ChatLog.h"
#include "ui/MainWindow.h"
#include "ui/NickList.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <memory>

using namespace TestHelpers;
using namespace Qt::StringLiterals;

class TestMemberMenu : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void actions_data();
    void actions();
    void menuKeyUsesTheCurrentRow();
    void noMenuOnTheEmptyList();
    void rowToolTipsSayWhatThePictureMeans_data();
    void rowToolTipsSayWhatThePictureMeans();

private:
    QMenu *openMenuOn(int position);
    NickList *list() const { return child<NickList>(w, "memberList"); }
    QComboBox *input() const { return child<QComboBox>(w, "inputLine"); }

    std::unique_ptr<WindowFixture> m_fx;
    MainWindow *w = nullptr;
};

void TestMemberMenu::init()
{
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Active);
    w = m_fx->window();
    QVERIFY(w);
    QVERIFY(m_fx->connectGateway());
    QTRY_COMPARE(m_fx->session.gatewayState(), AsyncSocket::State::Connected);
    // As the gateway reports them: flags 0x20 is a squelched member.
    m_fx->gateway.sendLines({"1007 CHANNEL \"Lobby\"", "1001 USER one 0010 [STAR]", "1001 USER Zed#2 0010 [CHAT]",
                             "1001 USER pest 0030 [W2BN]"});
    QTRY_COMPARE(list()->count(), 3);
}

void TestMemberMenu::cleanup()
{
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    w = nullptr;
    m_fx.reset();
}

QMenu *TestMemberMenu::openMenuOn(int position)
{
    QWidget *viewport = list()->viewport();
    const QPoint at = list()->itemRect(position).center();
    // What a right-click delivers: the press selects, the release asks for the menu.
    QTest::mouseClick(viewport, Qt::RightButton, {}, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &event);
    auto *menu = w->findChild<QMenu *>(u"memberMenu"_s);
    if (menu && !QTest::qWaitFor([menu] { return menu->isVisible(); }))
        return nullptr;
    return menu;
}

void TestMemberMenu::actions_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("line");    // the input line afterwards
    QTest::addColumn<QByteArray>("sent"); // on the wire, or empty
    QTest::newRow("Whisper") << 2 << u"whisperAction"_s << QString() << u"/w Zed#2 "_s << QByteArray();
    QTest::newRow("Whisper keeps what was typed")
        << 2 << u"whisperAction"_s << u"hi"_s << u"/w Zed#2 hi"_s << QByteArray();
    QTest::newRow("Insert Name at the caret") << 1 << u"insertNameAction"_s << u"hi "_s << u"hi one "_s << QByteArray();
    QTest::newRow("Copy Name") << 2 << u"copyNameAction"_s << u"kept"_s << u"kept"_s << QByteArray();
    QTest::newRow("Squelch") << 1 << u"squelchAction"_s << u"kept"_s << u"kept"_s << QByteArray("/squelch one");
    QTest::newRow("Unsquelch a squelched member")
        << 3 << u"squelchAction"_s << u"kept"_s << u"kept"_s << QByteArray("/unsquelch pest");
}

void TestMemberMenu::actions()
{
    QFETCH(int, position);
    QFETCH(QString, action);
    QFETCH(QString, typed);
    QFETCH(QString, line);
    QFETCH(QByteArray, sent);
    input()->setEditText(typed);
    QGuiApplication::clipboard()->setText(u"stale"_s);
    list()->setFocus();
    QMenu *menu = openMenuOn(position);
    QVERIFY(menu);
    QCOMPARE(list()->selectedPosition(), position);
    auto *item = menu->findChild<QAction *>(action);
    QVERIFY(item);
    if (action == u"squelchAction"_s)
        QCOMPARE(item->text(), sent.startsWith("/un") ? u"&Unsquelch"_s : u"&Squelch"_s);
    item->trigger();
    menu->close();

    QCOMPARE(input()->currentText(), line);
    QCOMPARE(QGuiApplication::clipboard()->text(), action == u"copyNameAction"_s ? u"Zed#2"_s : u"stale"_s);
    if (action == u"whisperAction"_s || action == u"insertNameAction"_s) {
        QTRY_VERIFY(input()->lineEdit()->hasFocus());
        QCOMPARE(input()->lineEdit()->cursorPosition(), line.size());
        // One edit: Ctrl+Z gives back what was typed.
        QTest::keyClick(input(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(input()->currentText(), typed);
    }
    if (sent.isEmpty()) {
        QVERIFY(waitForQuiet());
        QVERIFY(m_fx->gateway.chatLines().isEmpty());
    } else {
        QVERIFY(m_fx->gateway.waitForChatLines(1));
        QCOMPARE(m_fx->gateway.chatLines(), QList<QByteArray>{sent});
    }
}

void TestMemberMenu::menuKeyUsesTheCurrentRow()
{
    list()->setFocus();
    list()->setCurrentPosition(3);
    QTRY_VERIFY(list()->hasFocus());
    // What the platform makes of the menu key, sent to the focused list.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(2, 2), list()->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(list(), &key);
    auto *menu = w->findChild<QMenu *>(u"memberMenu"_s);
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    menu->findChild<QAction *>(u"whisperAction"_s)->trigger();
    menu->close();
    QCOMPARE(input()->currentText(), u"/w pest "_s);
}

void TestMemberMenu::noMenuOnTheEmptyList()
{
    m_fx->gateway.sendLines({"1007 CHANNEL \"Void\""});
    QTRY_COMPARE(list()->count(), 0);
    QWidget *viewport = list()->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 5), viewport->mapToGlobal(QPoint(10, 5)));
    QCoreApplication::sendEvent(viewport, &event);
    QVERIFY(waitForQuiet());
    const auto *menu = w->findChild<QMenu *>(u"memberMenu"_s);
    QVERIFY(!menu || !menu->isVisible());
}

void TestMemberMenu::rowToolTipsSayWhatThePictureMeans_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("tip");
    QTest::newRow("a product") << QByteArray("1001 USER a 0010 [SEXP]") << u"Using StarCraft: Brood War"_s;
    QTest::newRow("chat") << QByteArray("1001 USER a 0010 [CHAT]") << u"Using chat"_s;
    QTest::newRow("unknown product") << QByteArray("1001 USER a 0010 [XXXX]") << u"Using Unknown"_s;
    QTest::newRow("operator") << QByteArray("1001 USER a 0012 [STAR]") << u"Channel operator"_s;
    QTest::newRow("Blizzard") << QByteArray("1001 USER a 0001 [STAR]") << u"Blizzard representative"_s;
    QTest::newRow("squelched") << QByteArray("1001 USER a 0020 [STAR]") << u"Squelched: you do not see what they say"_s;
}

void TestMemberMenu::rowToolTipsSayWhatThePictureMeans()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, tip);
    m_fx->gateway.sendLines({"1007 CHANNEL \"Void\"", line});
    QTRY_COMPARE(list()->count(), 1);
    QTRY_COMPARE(list()->model()->index(0, 0).data(Qt::ToolTipRole).toString(), tip);
    // A click no longer makes the name the whole list's tool tip.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->itemRect(1).center());
    QCOMPARE(list()->toolTip(), QString());
}

QTEST_MAIN(TestMemberMenu)
#include "tst_membermenu.moc"
