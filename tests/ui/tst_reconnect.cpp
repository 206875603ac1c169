// Staying in the channel: the window against a fake gateway that goes away,
// refuses, or says nothing, with the waits between tries shortened.

#include "support/FakeGateway.h"
#include "support/TestHelpers.h"
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "core/Settings.h"
#include "ui/ChatLog.h"
#include "ui/MainWindow.h"
#include "ui/NickList.h"
#include "ui/SetupDialog.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace TestHelpers;
using namespace std::chrono_literals;

namespace {

constexpr int Wait = 20000; // generous: the sanitizer build runs these too
// The log words this wait, and the doubled one after it, as "1 second", which is the text the
// tests look for.
constexpr qint64 FirstDelayMs = 100;

// The gateway's answer to a login record. Two USER lines make a member list of two, with bob
// first; memberListGreyedWhileDisconnected() counts on both.
const QList<QByteArray> LoginLines{"2010 NAME alice", "1007 CHANNEL \"Lobby\"", "1001 USER bob 0000 [CHAT]",
                                   "1001 USER carol 0000 [CHAT]"};

} // namespace

class tst_Reconnect : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function, and around each row of a data
    // table, so no connection or pending try carries over.
    void init();
    void cleanup();

    void reconnectsAfterTheConnectionEnds_data();
    void reconnectsAfterTheConnectionEnds();
    void backOffHoldsAgainstAGatewayThatClosesAtOnce();
    void refusedConnectIsTriedAgain();
    void refusedLoginEndsWithoutRetry();
    void silentGatewayTimesOut();
    void userStopsTheTries_data();
    void userStopsTheTries();
    void memberListGreyedWhileDisconnected();
    void keepAliveIsOnForTheGateway();

private:
    ChatLog *log() const { return child<ChatLog>(m_fx->window(), "chatLog"); }
    QAction *action(const char *name) const { return child<QAction>(m_fx->window(), name); }
    QStringList texts() const { return logTexts(log()); }
    // Matches a whole line of the log, not a part of one.
    bool logHas(const QString &text) const { return texts().contains(text); }
    // Connects, and the gateway completes the login.
    void logIn();

    std::unique_ptr<WindowFixture> m_fx;
};

void tst_Reconnect::init()
{
    // As the settings' default has it when the window is made.
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Later);
    m_fx->state().reconnect = true;
    // The waits double from 100 ms and stop growing at 800 ms. This is set before the window
    // exists, so it applies from the first connection on.
    m_fx->session.setRetryBackoff(RetryBackoff(FirstDelayMs, 8 * FirstDelayMs));
    QVERIFY(m_fx->createWindow());
}

void tst_Reconnect::cleanup()
{
    // Destroyed here and not by the assignment in init(), which would build the new fixture while
    // the old one was still alive.
    m_fx.reset();
}

void tst_Reconnect::logIn()
{
    QVERIFY(m_fx->connectGateway());
    m_fx->gateway.sendLines(LoginLines);
    QTRY_VERIFY_WITH_TIMEOUT(m_fx->session.isLoggedIn(), Wait);
}

void tst_Reconnect::reconnectsAfterTheConnectionEnds_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("gateway closes") << false;
    QTest::newRow("gateway resets") << true;
}

void tst_Reconnect::reconnectsAfterTheConnectionEnds()
{
    QFETCH(bool, reset);
    SKIP_UNDER_WINE_IF(reset, TestHelpers::WineMissesConnectionEnd);
    // In place before the connection ends, so that a box opened by the drop would be counted.
    MessageBoxAnswerer boxes(QMessageBox::Ok, 5);
    logIn();
    const QString server = m_fx->state().server;
    // Marks the end of the log after login; the comparison below covers just what the lost
    // connection adds.
    const qsizetype first = log()->lineCount();

    reset ? m_fx->gateway.resetClient() : m_fx->gateway.closeClient();
    // This is the last of the expected lines. Once it is there, the whole tail can be compared in
    // one go.
    QTRY_VERIFY_WITH_TIMEOUT(logHas(u"Reconnecting in 1 second."_s), Wait);
    // A reset adds an error line in front. An orderly close is reported by the other two lines
    // alone.
    QStringList expected;
    if (reset)
        expected.append(u"Error: The connection is reset by remote side"_s);
    expected += {u"Disconnected from Battle.net ("_s + server + u")."_s, u"Reconnecting in 1 second."_s};
    QCOMPARE(texts().mid(first), expected);
    // The red line tells it: no box stops the tries.
    QCOMPARE(boxes.seenCount(), 0);

    // The count includes the first connection, so 2 means one new try, made without any action
    // from the user.
    QTRY_COMPARE_WITH_TIMEOUT(m_fx->gateway.connectionCount(), 2, Wait);
    QVERIFY(m_fx->gateway.waitForLoginRecord(Wait));
    // The new try sends the full login again. The literal is split after \x04 because the "a" of
    // alice is a hex digit and would otherwise be read as part of the escape.
    QCOMPARE(m_fx->gateway.loginRecord(),
             QByteArray("\x03\x04"
                        "alice\r\npw\r\n"));
}

void tst_Reconnect::backOffHoldsAgainstAGatewayThatClosesAtOnce()
{
    // Every connection is cut the moment its login record is in.
    QList<qint64> connectedAt;
    // Data may arrive in pieces, so the handler does nothing until the login record is in and a
    // client is there to cut off. The time is noted before closing, which makes each gap run from
    // one record to the next.
    connect(&m_fx->gateway, &FakeGateway::dataReceived, this, [&] {
        if (m_fx->gateway.loginRecord().isEmpty() || !m_fx->gateway.hasClient())
            return;
        connectedAt.append(m_fx->gateway.clock().elapsed());
        m_fx->gateway.closeClient();
    });
    action("connectAction")->trigger();
    // Five connections give the four gaps checked below.
    QTRY_VERIFY_WITH_TIMEOUT(connectedAt.size() >= 5, Wait);
    // The handler refers to the local connectedAt, while the gateway lives on until cleanup().
    // Without this, data arriving later would write to a list that is gone.
    disconnect(&m_fx->gateway, &FakeGateway::dataReceived, this, nullptr);

    // Waits of 100, 200, 400, 800 ms, each spread by at most a fifth; the
    // last one is the most there is and stays.
    const QList<qint64> nominal{100, 200, 400, 800};
    for (qsizetype i = 0; i < nominal.size(); ++i) {
        const qint64 gap = connectedAt.at(i + 1) - connectedAt.at(i);
        // Four fifths of the nominal wait is the least allowed, such as 80 ms for 100 and 640 ms
        // for 800. There is no upper limit, since a slow machine may stretch a gap. Gap i leads to
        // try i + 2, as the first try has no gap before it.
        QVERIFY2(gap >= nominal.at(i) * 8 / 10, qPrintable(u"try %1 came after %2 ms"_s.arg(i + 2).arg(gap)));
    }
    // After the fifth cut the session is either waiting for its next try or already making it; it
    // must not have given up.
    QVERIFY(m_fx->session.isReconnectPending() || !m_fx->session.isGatewayClosed());
}

void tst_Reconnect::refusedConnectIsTriedAgain()
{
    MessageBoxAnswerer boxes(QMessageBox::Ok, 5);
    // A port nobody listens on: taken, then let go.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    // Read while the server still listens, as a closed QTcpServer reports port 0.
    const quint16 port = taken.serverPort();
    taken.close();
    m_fx->state().server = u"127.0.0.1:%1"_s.arg(port);

    action("connectAction")->trigger();
    // The line has to appear twice: the second one shows that a refused retry leads to yet another
    // wait, and 200 ms is worded as 1 second too.
    QTRY_VERIFY_WITH_TIMEOUT(texts().count(u"Reconnecting in 1 second."_s) >= 2, Wait);
    QVERIFY(logHas(u"Error: Connection is forcefully rejected"_s));
    QCOMPARE(boxes.seenCount(), 0);

    // The gateway is back: the next try gets through, and File > Connect
    // does not wait for it.
    m_fx->state().server = m_fx->gateway.serverAddress();
    action("connectAction")->trigger();
    QVERIFY(m_fx->gateway.waitForLoginRecord(Wait));
}

void tst_Reconnect::refusedLoginEndsWithoutRetry()
{
    QVERIFY(m_fx->connectGateway());
    const qsizetype first = log()->lineCount();
    // The server most used today says so in a plain line and asks again.
    m_fx->gateway.send("Login failed.\r\nUsername: ");
    QTRY_VERIFY_WITH_TIMEOUT(m_fx->session.isGatewayClosed(), Wait);
    // Exactly these two lines: a "Reconnecting" line after them would fail the comparison.
    QCOMPARE(texts().mid(first),
             (QStringList{u"Error: The gateway refused the login (account name or password)."_s,
                          u"Disconnected from Battle.net ("_s + m_fx->state().server + u")."_s}));
    QVERIFY(!m_fx->session.isReconnectPending());
    // Seen from the gateway's side: the session hangs up by itself, as the gateway here does not
    // close the connection.
    QVERIFY(m_fx->gateway.waitForDisconnect(Wait));

    // The same line inside a logged-in channel is talk, not a refusal.
    action("connectAction")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_fx->gateway.connectionCount(), 2, Wait);
    QVERIFY(m_fx->gateway.waitForLoginRecord(Wait));
    m_fx->gateway.sendLines(LoginLines);
    QTRY_VERIFY_WITH_TIMEOUT(m_fx->session.isLoggedIn(), Wait);
    // The second line is a marker. Lines are handled in order, so once "still here" is in the log,
    // "Login failed." has been dealt with and the connection check below is not too early.
    m_fx->gateway.sendLines({"Login failed.", "1018 INFO \"still here\""});
    QTRY_VERIFY_WITH_TIMEOUT(logHas(u"still here"_s), Wait);
    QVERIFY(m_fx->session.isConnected());
}

void tst_Reconnect::silentGatewayTimesOut()
{
    m_fx->session.setLoginTimeout(300ms);
    // The gateway takes the connection and then sends nothing, which leaves the login time-out to
    // end it.
    QVERIFY(m_fx->connectGateway());
    const qsizetype first = log()->lineCount();
    QTRY_VERIFY_WITH_TIMEOUT(logHas(u"Reconnecting in 1 second."_s), Wait);
    QCOMPARE(texts().mid(first),
             (QStringList{u"Error: The gateway did not answer the login."_s,
                          u"Disconnected from Battle.net ("_s + m_fx->state().server + u")."_s,
                          u"Reconnecting in 1 second."_s}));
    // The next try; this time the login completes, and the time-out is off.
    QTRY_COMPARE_WITH_TIMEOUT(m_fx->gateway.connectionCount(), 2, Wait);
    QVERIFY(m_fx->gateway.waitForLoginRecord(Wait));
    m_fx->gateway.sendLines(LoginLines);
    QTRY_VERIFY_WITH_TIMEOUT(m_fx->session.isLoggedIn(), Wait);
    // Still the one message from the first try, so the second login did not time out.
    QCOMPARE(texts().count(u"Error: The gateway did not answer the login."_s), 1);
}

void tst_Reconnect::userStopsTheTries_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("File > Disconnect") << u"disconnect"_s;
    QTest::newRow("Reconnect Automatically off") << u"reconnect off"_s;
    QTest::newRow("Setup's OK") << u"setup"_s;
    QTest::newRow("exit") << u"exit"_s;
}

void tst_Reconnect::userStopsTheTries()
{
    QFETCH(QString, how);
    // A long first wait: the try must still be waiting when the user acts.
    m_fx->session.setRetryBackoff(RetryBackoff(60000, 60000, 0));
    logIn();
    m_fx->gateway.closeClient();
    QTRY_VERIFY_WITH_TIMEOUT(m_fx->session.isReconnectPending(), Wait);
    // The first and the longest wait are both 60000 ms here, so the line names exactly 60 seconds.
    QCOMPARE(texts().last(), u"Reconnecting in 60 seconds."_s);

    if (how == u"disconnect") {
        QVERIFY(openAndCloseMenu(child<QMenu>(m_fx->window(), "fileMenu")));
        QVERIFY(action("disconnectAction")->isEnabled());
        action("disconnectAction")->trigger();
    } else if (how == u"reconnect off") {
        QVERIFY(action("reconnectAction")->isChecked());
        // Triggering the checked action unchecks it. The choice must also reach the settings file
        // at once, as "0".
        action("reconnectAction")->trigger();
        QVERIFY(!action("reconnectAction")->isChecked());
        QCOMPARE(readIniValue(u"Setup"_s, u"Reconnect"_s, m_fx->folder.settingsPath()), u"0"_s);
    } else if (how == u"setup") {
        // Stands in for the real password storage: it saves nothing and reports success, so OK can
        // finish.
        SetupDialog::setPasswordStorerForTesting([](const QString &) { return PasswordSaveResult{true, QString()}; });
        // The QPointer turns null if the dialog deletes itself on OK. Deleting null does nothing,
        // so the dialog cannot be deleted twice.
        QPointer<SetupDialog> setup = new SetupDialog(m_fx->session, m_fx->window());
        child<QPushButton>(setup, "okButton")->click();
        delete setup.data();
    } else {
        // Just the window closes; the fixture keeps the session and the gateway, so both can still
        // be asked below.
        m_fx->window()->close();
    }
    QVERIFY(!m_fx->session.isReconnectPending());
    // Still the first connection: the waiting try was dropped and not made early.
    QCOMPARE(m_fx->gateway.connectionCount(), 1);
}

void tst_Reconnect::memberListGreyedWhileDisconnected()
{
    auto *list = child<NickList>(m_fx->window(), "memberList");
    logIn();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 2, Wait);
    QVERIFY(!list->isGreyed());
    QCOMPARE(list->accessibleDescription(), QString());
    // Taken while connected, as the reference for the greyed look.
    const QImage live = list->viewport()->grab().toImage();

    m_fx->gateway.closeClient();
    QTRY_VERIFY_WITH_TIMEOUT(list->isGreyed(), Wait);
    // The last channel stays, drawn otherwise, and says what it is.
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemText(1), u"bob"_s);
    QCOMPARE(list->accessibleDescription(), u"Disconnected"_s);
    QVERIFY(list->viewport()->grab().toImage() != live);

    // Live again once the next login completes.
    QTRY_COMPARE_WITH_TIMEOUT(m_fx->gateway.connectionCount(), 2, Wait);
    QVERIFY(m_fx->gateway.waitForLoginRecord(Wait));
    // A new connection with its login record sent is not enough: the list stays grey until the
    // gateway's answer completes the login.
    QVERIFY(list->isGreyed());
    m_fx->gateway.sendLines(LoginLines);
    QTRY_VERIFY_WITH_TIMEOUT(!list->isGreyed(), Wait);
    QCOMPARE(list->accessibleDescription(), QString());
}

void tst_Reconnect::keepAliveIsOnForTheGateway()
{
    QVERIFY(m_fx->connectGateway());
    const AsyncSocket::KeepAlive keepAlive = m_fx->session.gatewaySocket().keepAlive();
    QVERIFY(keepAlive.on);
#ifdef Q_OS_LINUX
    // With these values Linux probes after 60 idle seconds and gives up after 6 unanswered probes
    // 10 seconds apart, so a dead peer is noticed after about 120 seconds.
    QCOMPARE(keepAlive.idleSeconds, 60);
    QCOMPARE(keepAlive.intervalSeconds, 10);
    QCOMPARE(keepAlive.probes, 6);
#endif
}

QTEST_MAIN(tst_Reconnect)
#include "tst_reconnect.moc"
