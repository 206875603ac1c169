// The send queue against a fake gateway that applies the flood rule of the
// server most used today: lines typed or relayed in a burst all arrive, in
// order, none refused, in little more than the least time the rule allows;
// the window shows what waits; what still waits when the connection ends is
// reported, not sent.

#include "support/TelnetClient.h"
#include "support/TestHelpers.h"
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "ui/ChatLog.h"
#include "ui/MainWindow.h"
#include "ui/SetupDialog.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace TestHelpers;
using namespace Qt::StringLiterals;

namespace {

const QString Password = u"pw"_s;
// The rule's own timing: 12 short lines at 4 units per 5 s go out as 4 at
// once, 4 after 5 s and 4 after 10 s.
constexpr qint64 LeastTimeFor12Ms = 2 * 5000;
constexpr int QueueWait = 30000;

enum class Ending { Disconnect, GatewayCloses, GatewayResets, SetupReconnects };

} // namespace

Q_DECLARE_METATYPE(Ending)

class TestSendQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void twelveTypedLinesKeepToTheRule();
    void relayedLinesKeepToTheRule();
    void unpacedLinesAreRefusedAndThrownOff();
    void waitingLinesWhenTheConnectionEnds_data();
    void waitingLinesWhenTheConnectionEnds();
    void fullQueueRefusesTheLine();

private:
    void connectGateway();
    void typeLine(const QString &text);
    QStringList echoesSince(qsizetype first) const;
    QString placeholder() const { return controlsOf(w).inputLine()->lineEdit()->placeholderText(); }

    std::unique_ptr<WindowFixture> m_fx;
    MainWindow *w = nullptr;
};

void TestSendQueue::init()
{
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Active, u"alice"_s, Password);
    w = m_fx->window();
    QVERIFY(w);
}

void TestSendQueue::cleanup()
{
    w = nullptr;
    m_fx.reset();
}

void TestSendQueue::connectGateway()
{
    QVERIFY(m_fx->connectGateway());
    QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);
    m_fx->state().uniqueName = u"alice#2"_s;
}

void TestSendQueue::typeLine(const QString &text)
{
    QTest::keyClicks(controlsOf(w).inputLine(), text);
    QTest::keyClick(controlsOf(w).inputLine(), Qt::Key_Return);
}

QStringList TestSendQueue::echoesSince(qsizetype first) const
{
    return logTexts(controlsOf(w).chatLog()).mid(first).filter(u"<alice#2> "_s);
}

void TestSendQueue::twelveTypedLinesKeepToTheRule()
{
    FakeGateway &gateway = m_fx->gateway;
    gateway.enforceQuota();
    connectGateway();
    const qsizetype first = m_fx->lineCount();

    QList<QByteArray> typed;
    for (int i = 1; i <= 12; ++i) {
        typed.append("line " + QByteArray::number(i));
        typeLine(QString::fromLatin1(typed.last()));
    }
    // What fits went at once; the rest waits, and the window says so.
    QCOMPARE(w->session().waitingLines(), qsizetype(8));
    QCOMPARE(placeholder(), u"8 lines waiting"_s);
    QCOMPARE(controlsOf(w).inputLine()->accessibleDescription(), u"8 lines waiting"_s);
    const QPalette colors = controlsOf(w).inputLine()->lineEdit()->palette();
    const QColor shown = colors.color(QPalette::PlaceholderText);
    QVERIFY2(shown.alpha() == 255 && qGray(shown.rgb()) - qGray(colors.color(QPalette::Base).rgb()) >= 100,
             "the placeholder is not readable on the input line's black");
    QCOMPARE(controlsOf(w).inputLine()->itemText(0), u"line 12"_s);
    // An echo is written when its line goes on the wire.
    QCOMPARE(echoesSince(first).size(), 4);

    QVERIFY(gateway.waitForChatLines(12, QueueWait));
    QCOMPARE(gateway.chatLines(), typed);
    QCOMPARE(gateway.quotaRefusals(), 0);
    QVERIFY(!gateway.thrownOff());
    QVERIFY(gateway.hasClient());

    const QList<qint64> &times = gateway.chatLineTimes();
    const qint64 took = times.last() - times.first();
    qInfo("12 short lines: the last arrived %lld ms after the first; the rule allows %lld ms at least (%.2fx)", took,
          LeastTimeFor12Ms, double(took) / double(LeastTimeFor12Ms));
    QVERIFY2(took <= LeastTimeFor12Ms * 13 / 10, qPrintable(QString::number(took)));

    QTRY_COMPARE(echoesSince(first).size(), 12);
    QStringList expected;
    for (const QByteArray &line : std::as_const(typed))
        expected.append(u"<alice#2> "_s + QString::fromLatin1(line));
    QCOMPARE(echoesSince(first), expected);
    QCOMPARE(w->session().waitingLines(), qsizetype(0));
    QCOMPARE(placeholder(), QString());
    QCOMPARE(controlsOf(w).inputLine()->accessibleDescription(), QString());
}

void TestSendQueue::relayedLinesKeepToTheRule()
{
    FakeGateway &gateway = m_fx->gateway;
    gateway.enforceQuota();
    connectGateway();
    TelnetClient telnet;
    QVERIFY(telnet.logIn(m_fx->consolePort(), Password, true));

    // Eight lines in one piece, as a client in line mode or a script sends them.
    QByteArray burst;
    QList<QByteArray> relayed;
    for (int i = 1; i <= 8; ++i) {
        relayed.append("relayed " + QByteArray::number(i));
        burst += relayed.last() + "\r\n";
    }
    telnet.type(burst);

    QVERIFY(gateway.waitForChatLines(8, QueueWait));
    QCOMPARE(gateway.chatLines(), relayed);
    QCOMPARE(gateway.quotaRefusals(), 0);
    QVERIFY(!gateway.thrownOff());

    // The client gets the echoes, in order, and nothing else about the queue.
    QVERIFY(telnet.waitFor("<alice#2> relayed 8\r\n"));
    QByteArray expected;
    for (const QByteArray &line : std::as_const(relayed))
        expected += "[ts] <alice#2> " + line + "\r\n";
    QCOMPARE(withoutTimestamps(telnet.received), expected);
}

// What the queue saves the user from, and what the fake gateway's rule does.
void TestSendQueue::unpacedLinesAreRefusedAndThrownOff()
{
    FakeGateway &gateway = m_fx->gateway;
    gateway.enforceQuota();
    m_fx->state().flood.units = 0;
    connectGateway();
    const qsizetype first = m_fx->lineCount();
    for (int i = 1; i <= 12; ++i)
        typeLine(u"line %1"_s.arg(i));
    QCOMPARE(w->session().waitingLines(), qsizetype(0));

    // The 5th to the 10th are refused; the 10th throws the user off.
    QTRY_VERIFY(gateway.thrownOff());
    QCOMPARE(gateway.quotaRefusals(), 6);
    QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
    // A refusal shows as the server sent it.
    const QString refusal = u"Error: Your message quota has been exceeded!"_s;
    QTRY_COMPARE(logTexts(controlsOf(w).chatLog()).mid(first).count(refusal), 6);
    QCOMPARE(logTexts(controlsOf(w).chatLog()).constLast(),
             u"Disconnected from Battle.net ("_s + m_fx->state().server + u")."_s);
}

void TestSendQueue::waitingLinesWhenTheConnectionEnds_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("typed");
    QTest::addColumn<QString>("report");
    QTest::newRow("Disconnect") << Ending::Disconnect << 7 << u"Error: 3 lines were not sent."_s;
    QTest::newRow("one line, Disconnect") << Ending::Disconnect << 5 << u"Error: 1 line was not sent."_s;
    QTest::newRow("the gateway closes") << Ending::GatewayCloses << 7 << u"Error: 3 lines were not sent."_s;
    QTest::newRow("the gateway resets") << Ending::GatewayResets << 7 << u"Error: 3 lines were not sent."_s;
    QTest::newRow("Setup reconnects") << Ending::SetupReconnects << 7 << u"Error: 3 lines were not sent."_s;
}

void TestSendQueue::waitingLinesWhenTheConnectionEnds()
{
    QFETCH(Ending, ending);
    QFETCH(int, typed);
    QFETCH(QString, report);
    FakeGateway &gateway = m_fx->gateway;
    connectGateway();
    QStringList lines;
    for (int i = 1; i <= typed; ++i) {
        lines.prepend(u"waits %1"_s.arg(i));
        typeLine(lines.first());
    }
    QVERIFY(gateway.waitForChatLines(4));
    QCOMPARE(w->session().waitingLines(), qsizetype(typed - 4));
    const qsizetype first = m_fx->lineCount();

    MessageBoxAnswerer answerer(ending == Ending::SetupReconnects ? QMessageBox::Yes : QMessageBox::Ok);
    switch (ending) {
    case Ending::Disconnect:
        controlsOf(w).disconnectAction()->trigger();
        break;
    case Ending::GatewayCloses:
        gateway.closeClient();
        break;
    case Ending::GatewayResets:
        gateway.resetClient();
        break;
    case Ending::SetupReconnects: {
        // OK stores the password: a stand-in store, so that no keyring is needed.
        SetupDialog::setPasswordStorerForTesting([](const QString &) { return PasswordSaveResult{true, {}}; });
        auto *setup = new SetupDialog(m_fx->session, w);
        controlsOf(setup).accountField()->setText(u"alice2"_s);
        controlsOf(setup).okButton()->click();
        break;
    }
    }
    QTRY_VERIFY(logTexts(controlsOf(w).chatLog()).mid(first).contains(report));
    QCOMPARE(logTexts(controlsOf(w).chatLog()).mid(first).filter(u"not sent"_s), QStringList{report});
    QCOMPARE(lineBody(controlsOf(w).chatLog(), logTexts(controlsOf(w).chatLog()).indexOf(report, first)).value(0).color,
             ChatColor::Red);

    // Not sent, not lost: still in the history, and the window shows nothing waiting.
    QCOMPARE(w->session().waitingLines(), qsizetype(0));
    QCOMPARE(placeholder(), QString());
    for (int i = 0; i < typed; ++i)
        QCOMPARE(controlsOf(w).inputLine()->itemText(i), lines.at(i));
    if (ending == Ending::SetupReconnects) {
        QTRY_COMPARE(gateway.connectionCount(), 2);
        QVERIFY(gateway.waitForLoginRecord());
    }
    QVERIFY(waitForQuiet(200));
    QCOMPARE(gateway.chatLines().size(), ending == Ending::SetupReconnects ? 0 : 4);
}

void TestSendQueue::fullQueueRefusesTheLine()
{
    // One unit an hour: everything after the first line waits.
    m_fx->state().flood = FloodRule{3600, 40, 1};
    connectGateway();
    for (int i = 0; i <= ChatSession::MaxWaitingLines; ++i)
        typeLine(u"l%1"_s.arg(i));
    QCOMPARE(w->session().waitingLines(), ChatSession::MaxWaitingLines);
    const qsizetype first = m_fx->lineCount();

    typeLine(u"one too many"_s);
    QCOMPARE(w->session().waitingLines(), ChatSession::MaxWaitingLines);
    QCOMPARE(logTexts(controlsOf(w).chatLog()).mid(first),
             QStringList{u"Error: 100 lines are already waiting to be sent; the line was not sent."_s});
    // Kept for another try, not in the history.
    QCOMPARE(controlsOf(w).inputLine()->currentText(), u"one too many"_s);
    QCOMPARE(controlsOf(w).inputLine()->itemText(0), u"l%1"_s.arg(ChatSession::MaxWaitingLines));
    QCOMPARE(placeholder(), u"100 lines waiting"_s);
}

QTEST_MAIN(TestSendQueue)
#include "tst_sendqueue.moc"
