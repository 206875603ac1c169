// The chat session with no window at all: what it reports through its
// signals, in which order, and that it outlives nothing it must not.

#include "session/ChatSession.h"
#include "support/FakeGateway.h"
#include "support/RecordingSink.h"
#include "support/TelnetClient.h"
#include "support/TestHelpers.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// What a window shows of a session, in the order it is told.
struct Watcher
{
    // The session is both the sender and the context of these connections, so they end with it.
    // The lambdas hold a pointer to this watcher, so it must not be copied or moved once made.
    explicit Watcher(ChatSession &session)
    {
        QObject::connect(&session, &ChatSession::chatLineAdded, &session,
                         [this](const QString &timestamp, const ChatLine &line) {
                             // On failure QVERIFY leaves only the lambda: the test is marked as
                             // failed and the line is missing from events. The timestamp is
                             // checked here and then dropped, so the lists compared later do not
                             // depend on the clock.
                             QVERIFY(timestamp.startsWith(u'[') && timestamp.endsWith(u"] "_s));
                             events << u"line "_s + RecordingSink::describe(line);
                         });
        QObject::connect(
            &session, &ChatSession::nickAdded, &session,
            [this](const QString &key, const QString &, int icon) { events << u"add %1 %2"_s.arg(key).arg(icon); });
        QObject::connect(&session, &ChatSession::channelCaptionChanged, &session,
                         [this](const QString &channel) { events << u"caption "_s + channel; });
        QObject::connect(&session, &ChatSession::eventBlockStarted, &session, [this] { events << u"begin"_s; });
        QObject::connect(&session, &ChatSession::eventBlockFinished, &session, [this] { events << u"end"_s; });
        QObject::connect(&session, &ChatSession::socketError, &session,
                         [this](int number, const QString &) { events << u"box %1"_s.arg(number); });
    }

    QStringList events;
};

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void connectTalkAndDisconnect();
    void errorIsReportedBeforeItsLines();
    void sessionDeletedWhileTheErrorBoxIsOpen();
};

void TestSession::connectTalkAndDisconnect()
{
    FakeGateway gateway;
    ChatSession session;
    // Port 0 lets the system choose a free port; the telnet client below learns it from
    // localPort().
    session.setConsolePort(0);
    session.state().server = gateway.serverAddress();
    session.state().username = u"alice"_s;
    session.state().password = u"pw"_s;
    Watcher watcher(session);

    session.connectToGateway();
    QVERIFY(gateway.waitForLoginRecord());
    // The literal is cut after the second byte because a hex escape takes in each hex digit that
    // follows: \x04alice would begin with the escape \x04a.
    QCOMPARE(gateway.loginRecord(),
             QByteArray("\x03\x04"
                        "alice\r\npw\r\n"));
    QTRY_VERIFY(session.isConnected());
    QCOMPARE(session.consoleSocket().state(), AsyncSocket::State::Listening);

    gateway.sendLines({"2010 NAME alice#2", "1007 CHANNEL \"Lobby\"", "1001 USER Zed 0010 [STAR]"});
    QTRY_COMPARE(session.state().channel, u"Lobby"_s);
    QTRY_VERIFY(watcher.events.contains(u"add Zed&STAR 10"_s));
    // The name line was sent first, so once the member from the last line has been added it needs
    // no wait of its own.
    QCOMPARE(session.state().uniqueName, u"alice#2"_s);

    // A logged-in client sees the echo of a sent line through the mirror.
    TelnetClient client;
    QVERIFY(client.logIn(session.consoleSocket().localPort(), u"pw"_s, true));
    session.sendLine(u"hello"_s);
    QVERIFY(gateway.waitForChatLines(1));
    QCOMPARE(gateway.chatLines(), QList<QByteArray>{"hello"});
    // The gateway has the line while the session is still pacing; by the time the mirrored echo
    // has reached the client, pacing is over. Each of the two checks therefore holds only at its
    // place around that wait.
    QVERIFY(session.isPacing());
    QVERIFY(client.waitFor("<alice#2> hello\r\n"));
    QVERIFY(!session.isPacing());

    session.disconnectFromGateway();
    QVERIFY(client.waitForClose());
    QVERIFY(gateway.waitForDisconnect());
    QVERIFY(session.isGatewayClosed());
    QCOMPARE(session.consoleSocket().state(), AsyncSocket::State::Closed);

    const QString server = gateway.serverAddress();
    QCOMPARE(watcher.events.first(), u"line [yellow]Connected to Battle.net (%1)."_s.arg(server));
    // The order matters: the console client's disconnect line is reported before the gateway's
    // own, and nothing follows that.
    QCOMPARE(watcher.events.mid(watcher.events.size() - 3),
             (QStringList{u"line [cyan]<alice#2> [white]hello"_s,
                          u"line [yellow]Disconnected from %1"_s.arg(u"127.0.0.1 (127.0.0.1)."_s),
                          u"line [yellow]Disconnected from Battle.net (%1)."_s.arg(server)}));
    // One block: the channel, its caption and the member between one begin and end.
    const qsizetype begin = watcher.events.indexOf(u"begin"_s);
    // indexOf gives -1 when there is no begin, and mid() would accept that and compare the wrong
    // events. The six events must stand side by side, with the caption told twice: on joining and
    // again after the member is added.
    QVERIFY(begin >= 0);
    QCOMPARE(watcher.events.mid(begin, 6),
             (QStringList{u"begin"_s, u"caption Lobby"_s, u"line [green]You have joined channel Lobby."_s,
                          u"add Zed&STAR 10"_s, u"caption Lobby"_s, u"end"_s}));
}

void TestSession::errorIsReportedBeforeItsLines()
{
    ChatSession session;
    Watcher watcher(session);
    session.state().server = u"nowhere.test"_s;
    // A resolver that finds no address makes the lookup fail in a known way, without asking a real
    // name server.
    session.gatewaySocket().setResolver([](const QString &) { return QList<QHostAddress>(); });

    session.connectToGateway();
    QTRY_VERIFY(session.isGatewayClosed());
    // Waiting for the count lets late events arrive; the comparison below then fixes their order,
    // with the box ahead of both lines.
    QTRY_COMPARE(watcher.events.size(), 3);
    QCOMPARE(watcher.events,
             (QStringList{u"box 11001"_s, u"line [red]Error: Authoritative answer: Host not found"_s,
                          u"line [yellow]Disconnected from Battle.net (nowhere.test)."_s}));
}

void TestSession::sessionDeletedWhileTheErrorBoxIsOpen()
{
    // Held by pointer so that the session can be destroyed from inside its own signal, while
    // connectToGateway() or a later event is still being handled.
    auto session = std::make_unique<ChatSession>();
    session->state().server = u"nowhere.test"_s;
    session->gatewaySocket().setResolver([](const QString &) { return QList<QHostAddress>(); });
    bool boxOpen = false;
    QObject::connect(session.get(), &ChatSession::socketError, session.get(), [&] {
        // The box's own event loop, during which the program goes away.
        boxOpen = true;
        QEventLoop box;
        // The deletion is queued before the quit, so box.exec() returns into a signal whose sender
        // no longer exists. What the session does after emitting socketError must survive that.
        QTimer::singleShot(0, &box, [&] { session.reset(); });
        QTimer::singleShot(0, &box, [&box] { box.quit(); });
        box.exec(QEventLoop::DialogExec);
    });
    session->connectToGateway();
    QTRY_VERIFY(boxOpen);
    QTRY_VERIFY(!session);
    // Gives work that was queued for the deleted session time to show itself as a crash before the
    // test ends.
    QVERIFY(TestHelpers::waitForQuiet());
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
