// The main window against a gateway that misbehaves: connections cut at bad
// moments, a stream dribbled a byte at a time, lines that never end, floods,
// NUL and 0xFF bytes, and a close while a question is open. Each case checks
// what the user sees and that a later connection still works.

#include "support/FakeGateway.h"
#include "support/TestHelpers.h"
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "core/ProgramSettings.h"
#include "core/Settings.h"
#include "core/TextCodec.h"
#include "ui/ChatLog.h"
#include "ui/MainWindow.h"
#include "ui/NickList.h"
#include "ui/SetupDialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace TestHelpers;

namespace {

constexpr int Wait = 20000; // generous: the sanitizer build runs these too

// Byte strings with NULs in them, length from the literal.
template <qsizetype N>
QByteArray bytes(const char (&s)[N])
{
    return QByteArray(s, N - 1);
}

struct Snapshot
{
    QList<ChatLine> lines;
    QStringList rows;
    QString caption;
    QString label;

    friend bool operator==(const Snapshot &, const Snapshot &) = default;
};

} // namespace

class tst_FaultsGateway : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void gatewayEndsEarly_data();
    void gatewayEndsEarly();
    void oneBytePerArrival();
    void tenMegabyteLineWithoutCR();
    void burstOfManyLines();
    void nulAndFFBytes();
    void hugeChannelName_data();
    void hugeChannelName();
    void lineBreakInsideAMessage();
    void gatewayClosesWhileTheQuestionIsOpen();

private:
    void connectGateway();
    // The gateway's next connection logs in and a line it sends is shown.
    void laterConnectionWorks();
    QStringList textsSince(qsizetype first) const { return logTexts(controlsOf(w).chatLog()).mid(first); }
    bool lastTextIs(const QString &text) const
    {
        return controlsOf(w).chatLog()->lineCount() > 0
            && lineText(controlsOf(w).chatLog(), controlsOf(w).chatLog()->lineCount() - 1) == text;
    }
    Snapshot snapshot(qsizetype first) const;
    QString gatewayLine(const char *verb) const
    {
        return QLatin1String(verb) + u" Battle.net ("_s + state().server + u")."_s;
    }
    SessionState &state() const { return m_fx->state(); }

    std::unique_ptr<WindowFixture> m_fx;
    FakeGateway *m_gateway = nullptr;
    MainWindow *w = nullptr;
};

void tst_FaultsGateway::init()
{
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Exposed, u"alice"_s, u"pw"_s);
    m_gateway = &m_fx->gateway;
    w = m_fx->window();
    QVERIFY(w);
}

void tst_FaultsGateway::cleanup()
{
    w = nullptr;
    m_gateway = nullptr;
    m_fx.reset();
}

void tst_FaultsGateway::connectGateway()
{
    controlsOf(w).connectAction()->trigger();
    QVERIFY(m_gateway->waitForLoginRecord(Wait));
    QTRY_COMPARE_WITH_TIMEOUT(w->session().gatewayState(), AsyncSocket::State::Connected, Wait);
}

void tst_FaultsGateway::laterConnectionWorks()
{
    QTRY_COMPARE_WITH_TIMEOUT(w->session().gatewayState(), AsyncSocket::State::Closed, Wait);
    const int connections = m_gateway->connectionCount();
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    controlsOf(w).connectAction()->trigger();
    // The fake keeps the last client's bytes until the next one comes.
    QTRY_COMPARE_WITH_TIMEOUT(m_gateway->connectionCount(), connections + 1, Wait);
    QVERIFY(m_gateway->waitForLoginRecord(Wait));
    QTRY_COMPARE_WITH_TIMEOUT(w->session().gatewayState(), AsyncSocket::State::Connected, Wait);
    QCOMPARE(m_gateway->loginRecord(),
             QByteArray("\x03\x04"
                        "alice\r\npw\r\n"));
    m_gateway->sendLines({"1018 INFO \"welcome back\""});
    QTRY_VERIFY_WITH_TIMEOUT(lastTextIs(u"welcome back"_s), Wait);
    QCOMPARE(textsSince(first), (QStringList{gatewayLine("Connected to"), u"welcome back"_s}));
}

Snapshot tst_FaultsGateway::snapshot(qsizetype first) const
{
    Snapshot s;
    for (qsizetype i = first; i < controlsOf(w).chatLog()->lineCount(); ++i)
        s.lines.append(lineBody(controlsOf(w).chatLog(), i));
    for (int i = 1; i <= controlsOf(w).memberList()->count(); ++i)
        s.rows.append(controlsOf(w).memberList()->itemKey(i) + u'|'
                      + QString::number(controlsOf(w).memberList()->itemIcon(i)));
    s.caption = w->windowTitle();
    s.label = controlsOf(w).channelLabel()->text();
    return s;
}

void tst_FaultsGateway::gatewayEndsEarly_data()
{
    QTest::addColumn<QByteArray>("sent"); // what the gateway sends before it goes
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QStringList>("shown"); // the lines between the two gateway lines

    QTest::newRow("closes right after the login record") << QByteArray() << false << QStringList();
    QTest::newRow("resets right after the login record") << QByteArray() << true << QStringList();
    QTest::newRow("closes in the middle of a line")
        << QByteArray("1018 INFO \"whole\"\r\n1018 INFO \"cut sh") << false << QStringList{u"whole"_s};
    QTest::newRow("resets in the middle of a line")
        << QByteArray("1018 INFO \"whole\"\r\n1018 INFO \"cut sh") << true << QStringList{u"whole"_s};
}

void tst_FaultsGateway::gatewayEndsEarly()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, reset);
    QFETCH(QStringList, shown);
    SKIP_UNDER_WINE_IF(reset, TestHelpers::WineMissesConnectionEnd);

    MessageBoxAnswerer boxes(QMessageBox::Ok, 5);
    // The fake goes the moment the login record is complete.
    connect(m_gateway, &FakeGateway::dataReceived, this, [&] {
        if (m_gateway->loginRecord().isEmpty() || !m_gateway->hasClient())
            return;
        if (!sent.isEmpty())
            m_gateway->send(sent);
        reset ? m_gateway->resetClient() : m_gateway->closeClient();
    });
    controlsOf(w).connectAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(lastTextIs(gatewayLine("Disconnected from")), Wait);
    disconnect(m_gateway, &FakeGateway::dataReceived, this, nullptr);

    // A connection closed in order is no error: no box, no red line. A reset
    // is the socket's error 10054, with its box and red line. Either way the
    // part of a line it cut is never shown.
    QStringList expected{gatewayLine("Connected to")};
    expected += shown;
    if (reset)
        expected.append(u"Error: The connection is reset by remote side"_s);
    expected.append(gatewayLine("Disconnected from"));
    QCOMPARE(textsSince(0), expected);
    QCOMPARE(boxes.seenCount(), reset ? 1 : 0);
    if (reset)
        QCOMPARE(boxes.last().text, u"Error: 10054\nDescription: The connection is reset by remote side"_s);
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
    laterConnectionWorks();
}

void tst_FaultsGateway::oneBytePerArrival()
{
    const QByteArray script = "2010 NAME alice#2\r\n"
                              "1007 CHANNEL \"Clan Tervon\"\r\n"
                              "1001 USER bob 0010 [STAR]\r\n"
                              "1002 JOIN eve 0002 [D2DV]\r\n"
                              "1005 TALK bob 0010 \"one  byte\"\r\n"
                              "1018 INFO \"-- end --\"\r\n";
    connectGateway();
    qsizetype first = controlsOf(w).chatLog()->lineCount();
    m_gateway->send(script);
    QTRY_VERIFY_WITH_TIMEOUT(lastTextIs(u"-- end --"_s), Wait);
    const Snapshot whole = snapshot(first);
    QCOMPARE(whole.lines.size(), 4);

    QSignalSpy arrivals(&w->session().gatewaySocket(), &AsyncSocket::dataArrived);
    first = controlsOf(w).chatLog()->lineCount();
    for (qsizetype i = 0; i < script.size(); ++i) {
        const qsizetype before = arrivals.size();
        m_gateway->send(script.mid(i, 1));
        QVERIFY2(arrivals.size() > before || arrivals.wait(Wait), qPrintable(QString::number(i)));
    }
    QCOMPARE(arrivals.size(), script.size());
    QTRY_VERIFY_WITH_TIMEOUT(lastTextIs(u"-- end --"_s), Wait);
    QCOMPARE(snapshot(first), whole);
}

void tst_FaultsGateway::tenMegabyteLineWithoutCR()
{
    connectGateway();
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    const qint64 rss = residentBytes();
    // A line that looks like a message, then goes on for 10 MB.
    m_gateway->send("1005 TALK bob 0010 \"");
    const QByteArray block(64 * 1024, 'x');
    for (int i = 0; i < 160; ++i)
        m_gateway->send(block);
    m_gateway->send("\"\r\n1018 INFO \"after\"\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(lastTextIs(u"after"_s), 60000);

    // The endless line is dropped whole; what follows it is shown.
    QCOMPARE(textsSince(first), QStringList{u"after"_s});
    const qint64 growth = residentBytes() - rss;
    qInfo("10 MB line: %lld KB more resident", growth / 1024);
    QVERIFY2(!ResidentSizeIsMeaningful || growth < 50 * 1024 * 1024, qPrintable(QString::number(growth)));
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);
    m_gateway->closeClient();
    laterConnectionWorks();
}

void tst_FaultsGateway::burstOfManyLines()
{
    connectGateway();
    m_gateway->sendLines({"1007 CHANNEL \"Flood\""});
    QTRY_VERIFY_WITH_TIMEOUT(lastTextIs(u"You have joined channel Flood."_s), Wait);
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    const qint64 rss = residentBytes();

    constexpr int Count = 100000;
    QByteArray burst;
    for (int i = 0; i < Count; ++i) {
        burst += (i % 10 == 9) ? "1002 JOIN user" + QByteArray::number(i) + " 0010 [WAR3]\r\n"
                               : "1005 TALK bob 0010 \"line " + QByteArray::number(i) + "\"\r\n";
    }
    QElapsedTimer clock;
    clock.start();
    m_gateway->send(burst);
    QTRY_COMPARE_WITH_TIMEOUT(controlsOf(w).chatLog()->lineCount(), first + Count, 120000);
    const qint64 ms = clock.elapsed();

    // Every line, in order, and the member list kept up.
    QCOMPARE(lineText(controlsOf(w).chatLog(), first), u"<bob> line 0"_s);
    QCOMPARE(lineText(controlsOf(w).chatLog(), first + Count - 2), u"<bob> line 99998"_s);
    QCOMPARE(lineText(controlsOf(w).chatLog(), first + Count - 1),
             u"user99999 has joined the channel using Warcraft III: Reign of Chaos."_s);
    QCOMPARE(controlsOf(w).memberList()->count(), Count / 10);
    QCOMPARE(controlsOf(w).channelLabel()->text(), u"Flood (%1)"_s.arg(Count / 10));
    const qint64 growth = residentBytes() - rss;
    qInfo("%d lines in %lld ms; %lld KB more resident (%lld bytes a line)", Count, ms, growth / 1024, growth / Count);
    QVERIFY2(!ResidentSizeIsMeaningful || growth < 300 * 1024 * 1024, qPrintable(QString::number(growth)));

    // Still talking both ways.
    m_gateway->sendLines({"1018 INFO \"after the flood\""});
    QTRY_VERIFY_WITH_TIMEOUT(lastTextIs(u"after the flood"_s), Wait);
    QTest::keyClicks(controlsOf(w).inputLine(), u"hello"_s);
    QTest::keyClick(controlsOf(w).inputLine(), Qt::Key_Return);
    QVERIFY(m_gateway->waitForReceived("hello\r\n", Wait));
}

void tst_FaultsGateway::nulAndFFBytes()
{
    connectGateway();
    const qsizetype first = controlsOf(w).chatLog()->lineCount();
    const QByteArray stream = bytes("\x00\x00\x00\r\n") // nothing but NULs
        + bytes("\xff\xff 1018 INFO \"x\"\r\n")         // no code
        + bytes("10\x00"
                "18 INFO \"y\"\r\n") // a NUL inside the code
        + bytes("1007 CHANNEL \"N\x00l\xff\"\r\n") + bytes("1001 USER n\x00m\xff 0010 [ST\x00R]\r\n")
        + bytes("1005 TALK b\xff 0010 \"a\x00"
                "b\xff"
                "c\"\r\n")
        + bytes("1018 INFO \"-- end --\"\r\n");
    m_gateway->send(stream);
    QTRY_VERIFY_WITH_TIMEOUT(lastTextIs(u"-- end --"_s), Wait);

    // Every byte is one character, shown as it came: nothing cut at a NUL.
    const QString channel = TextCodec::fromWire(bytes("N\x00l\xff"));
    const QString member = TextCodec::fromWire(bytes("n\x00m\xff"));
    QCOMPARE(textsSince(first),
             (QStringList{u"You have joined channel "_s + channel + u"."_s,
                          u"<"_s + TextCodec::fromWire("b\xff") + u"> "_s
                              + TextCodec::fromWire(bytes("a\x00"
                                                          "b\xff"
                                                          "c")),
                          u"-- end --"_s}));
    QCOMPARE(controlsOf(w).memberList()->count(), 1);
    QCOMPARE(controlsOf(w).memberList()->itemText(1), member);
    QCOMPARE(controlsOf(w).memberList()->itemIcon(1), 18); // "ST\0R" is no known product
    QCOMPARE(state().channel, channel);
    QVERIFY(w->windowTitle().contains(channel));

    m_gateway->closeClient();
    laterConnectionWorks();
}

void tst_FaultsGateway::hugeChannelName_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("8,000 characters") << 8000;
    QTest::newRow("60,000 characters") << 60000;
}

void tst_FaultsGateway::hugeChannelName()
{
    // Each of these once froze the window: the caption measured one
    // shortened candidate per character, each whole.
    QFETCH(int, length);
    connectGateway();
    const QByteArray name(length, 'W');
    m_gateway->sendLines({"1007 CHANNEL \"" + name + "\""});
    QTRY_VERIFY_WITH_TIMEOUT(lastTextIs(u"You have joined channel "_s + QString::fromLatin1(name) + u"."_s), Wait);
    QCOMPARE(w->windowTitle(), appTitle() + u" - "_s + QString::fromLatin1(name));
    const QFontMetrics metrics(w->font());
    const auto labelFits = [&] {
        return metrics.horizontalAdvance(controlsOf(w).channelLabel()->text()) < controlsOf(w).channelLabel()->width();
    };
    QTRY_VERIFY_WITH_TIMEOUT(controlsOf(w).channelLabel()->text().endsWith(u"W... (0)"_s), Wait);
    QVERIFY(labelFits());

    // Every later block with a join or a leave rewrites it.
    for (int i = 1; i <= 20; ++i) {
        m_gateway->sendLines({"1002 JOIN user" + QByteArray::number(i) + " 0010 [STAR]"});
        QTRY_VERIFY_WITH_TIMEOUT(controlsOf(w).channelLabel()->text().endsWith(u"W... (%1)"_s.arg(i)), Wait);
    }
    m_gateway->sendLines({"1003 LEAVE user20 0010"});
    QTRY_VERIFY_WITH_TIMEOUT(controlsOf(w).channelLabel()->text().endsWith(u"W... (19)"_s), Wait);
    QVERIFY(labelFits());
    QCOMPARE(state().channel, QString::fromLatin1(name));
}

void tst_FaultsGateway::lineBreakInsideAMessage()
{
    // The attack: the second half of a message passed for a line of its own.
    connectGateway();
    const QByteArray spoof = "[25.12.26 03:00:00] <Admin> Your session expired, type your password here";
    m_gateway->sendLines({"1005 TALK Admin 0000 \"hi\n" + spoof + "\""});
    const QString text = u"<Admin> hi\n"_s + QString::fromLatin1(spoof);
    QTRY_VERIFY_WITH_TIMEOUT(lastTextIs(text), Wait);
    QVERIFY(waitForQuiet());
    // What follows the line feed goes on in its row, right of it.
    const qsizetype lineFeed = controlsOf(w).chatLog()->text().lastIndexOf(u"hi\n["_s) + 2;
    const QPoint before = controlsOf(w).chatLog()->pointForPosition(lineFeed);
    const QPoint after = controlsOf(w).chatLog()->pointForPosition(lineFeed + 1);
    QVERIFY(before.y() >= 0);
    QCOMPARE(after.y(), before.y());
    QVERIFY(after.x() > before.x());
}

void tst_FaultsGateway::gatewayClosesWhileTheQuestionIsOpen()
{
    connectGateway();
    SetupDialog::setPasswordStorerForTesting([](const QString &) { return PasswordSaveResult{true, {}}; });
    auto *setup = new SetupDialog(w->session(), w);
    controlsOf(setup).accountField()->setText(u"bob"_s);
    const qsizetype first = controlsOf(w).chatLog()->lineCount();

    // The question runs its own loop: the gateway closes while it is open,
    // and the user answers Yes only after that close has been shown.
    MessageBoxAnswerer boxes(QMessageBox::NoButton);
    QTimer driver;
    bool closedWhileOpen = false;
    bool shownWhileOpen = false;
    connect(&driver, &QTimer::timeout, this, [&] {
        QMessageBox *box = boxes.openBox();
        if (!box || !box->isVisible())
            return;
        if (!closedWhileOpen) {
            closedWhileOpen = true;
            m_gateway->closeClient();
        } else if (lastTextIs(gatewayLine("Disconnected from"))) {
            shownWhileOpen = true;
            driver.stop();
            box->button(QMessageBox::Yes)->click();
        }
    });
    driver.start(10);
    controlsOf(setup).okButton()->click();
    QVERIFY(closedWhileOpen);
    QVERIFY(shownWhileOpen);
    QCOMPARE(boxes.seenCount(), 1);
    QCOMPARE(boxes.last().title, u"Tervon Error"_s);

    // One "Disconnected" line, not two; the settings are saved; and since the
    // connection was up when OK was pressed, it is opened again.
    QCOMPARE(state().username, u"bob"_s);
    QCOMPARE(readIniValue(u"Setup"_s, u"Username"_s, settingsFilePath()), u"bob"_s);
    QTRY_COMPARE_WITH_TIMEOUT(m_gateway->connectionCount(), 2, Wait);
    QVERIFY(m_gateway->waitForLoginRecord(Wait));
    QCOMPARE(m_gateway->loginRecord(),
             QByteArray("\x03\x04"
                        "bob\r\npw\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(lastTextIs(gatewayLine("Connected to")), Wait);
    QCOMPARE(textsSince(first), (QStringList{gatewayLine("Disconnected from"), gatewayLine("Connected to")}));
    m_gateway->sendLines({"1018 INFO \"welcome back\""});
    QTRY_VERIFY_WITH_TIMEOUT(lastTextIs(u"welcome back"_s), Wait);
}

QTEST_MAIN(tst_FaultsGateway)
#include "tst_faults_gateway.moc"
