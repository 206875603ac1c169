// The telnet console inside the real main window, against a fake gateway:
// relay, pacing, echo through the mirror, and the drops the gateway causes.

#include "support/FakeGateway.h"
#include "support/TestHelpers.h"

#include "app/basMain.h"
#include "console/TelnetConsole.h"
#include "ui/ChatLog.h"
#include "ui/Forms.h"
#include "ui/frmAbout.h"
#include "ui/frmMain.h"
#include "ui/frmSetup.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace TestHelpers;

namespace {

class Client
{
public:
    QTcpSocket socket;
    QByteArray received;
    QElapsedTimer clock;
    qint64 lastArrivalMs = -1;

    Client()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            received += socket.readAll();
            lastArrivalMs = clock.elapsed();
        });
        clock.start();
    }

    bool waitFor(const QByteArray &text)
    {
        return QTest::qWaitFor([&] { return received.contains(text); }, 5000);
    }
    bool waitForClose()
    {
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    }
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return waitFor("Passowrd: ");
    }
    bool logIn(quint16 port)
    {
        if (socket.state() != QAbstractSocket::ConnectedState && !connectTo(port))
            return false;
        socket.write("Secret\r\n");
        if (!waitFor("Password accepted.\r\n"))
            return false;
        received.clear();
        return true;
    }
};

QByteArray WithoutTimestamps(const QByteArray &bytes)
{
    static const QRegularExpression stamp(u"\\[\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "_s);
    QString text = QString::fromLatin1(bytes);
    text.replace(stamp, u"[ts] "_s);
    return text.toLatin1();
}

} // namespace

class tst_ConsoleWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void relayIsPacedAndEchoedThroughTheMirror();
    void relayWhileTheGatewayIsDown();
    void gatewayEndDropsTheClient_data();
    void gatewayEndDropsTheClient();

private:
    quint16 telnetPort() const { return w->wskTelnet.LocalPort(); }

    std::unique_ptr<ScratchFolder> m_folder;
    std::unique_ptr<FakeGateway> m_gateway;
    // Obtained from m_fx, so it is valid only between init() and cleanup().
    frmMain *w = nullptr;
};

void tst_ConsoleWindow::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void tst_ConsoleWindow::init()
{
    ResetGlobals();
    m_folder = std::make_unique<ScratchFolder>();
    m_gateway = std::make_unique<FakeGateway>();
    w = CreateMainWindow();
    strUsername = u"me"_s;
    strPassword = u"Secret"_s;
    strServer = m_gateway->serverAddress();
    w->mnuConnect_Click();
    QVERIFY(m_gateway->waitForLoginRecord());
    strUniqueName = u"Me"_s;
    QTRY_COMPARE(w->wskTelnet.State(), int(Winsock::sckListening));
}

void tst_ConsoleWindow::cleanup()
{
    delete frmMainForm.data();
    delete frmSetupForm.data();
    delete frmAboutForm.data();
    w = nullptr;
    m_gateway.reset();
    m_folder.reset();
}

void tst_ConsoleWindow::relayIsPacedAndEchoedThroughTheMirror()
{
    Client client;
    QVERIFY(client.logIn(telnetPort()));

    const qint64 sentMs = client.clock.elapsed();
    client.socket.write("hello\r\n");
    QVERIFY(client.waitFor("<Me> hello\r\n"));
    const qint64 echoMs = client.lastArrivalMs - sentMs;
    qInfo("echo reached the telnet client %lld ms after its line was sent", echoMs);
    QVERIFY2(echoMs >= 80, qPrintable(QString::number(echoMs)));

    // A command is sent but not echoed; the line after it is.
    client.socket.write("/who x\r\nafter\r\n");
    QVERIFY(client.waitFor("<Me> after\r\n"));
    QVERIFY(m_gateway->waitForChatLines(3));
    QCOMPARE(m_gateway->chatLines(), (QList<QByteArray>{"hello", "/who x", "after"}));
    QCOMPARE(WithoutTimestamps(client.received), QByteArray("[ts] <Me> hello\r\n[ts] <Me> after\r\n"));

    const qsizetype last = w->rtfChat->LineCount() - 1;
    QCOMPARE(LineBody(w->rtfChat, last),
             (ChatLine{{ChatColor::Cyan, u"<Me> "_s}, {ChatColor::White, u"after"_s}}));
    // Relayed lines stay out of the input line's history.
    QCOMPARE(w->cboChat->itemText(0), QString());
}

void tst_ConsoleWindow::relayWhileTheGatewayIsDown()
{
    // A client still at the prompt survives the gateway's close...
    Client client;
    QVERIFY(client.connectTo(telnetPort()));
    m_gateway->closeClient();
    QTRY_COMPARE(w->wskBNet.State(), int(Winsock::sckClosed));
    QCOMPARE(w->wskTelnet.State(), int(Winsock::sckConnected));

    // ...and may log in; its line cannot be sent and it is told so.
    QVERIFY(client.logIn(telnetPort()));
    client.socket.write("hello\r\n");
    QVERIFY(client.waitFor("\r\n"));
    const QByteArray received = WithoutTimestamps(client.received);
    QVERIFY2(received.startsWith("[ts] Error: ") && received.count("\r\n") == 1, received.constData());
    const ChatLine line = LineBody(w->rtfChat, w->rtfChat->LineCount() - 1);
    QCOMPARE(line.value(0).color, ChatColor::Red);
    QVERIFY(blnTelnetLoggedIn);
}

void tst_ConsoleWindow::gatewayEndDropsTheClient_data()
{
    QTest::addColumn<bool>("byGateway");
    QTest::newRow("Disconnect command") << false;
    QTest::newRow("gateway closes") << true;
}

void tst_ConsoleWindow::gatewayEndDropsTheClient()
{
    QFETCH(bool, byGateway);

    Client client;
    QVERIFY(client.logIn(telnetPort()));
    const QString peer = w->wskTelnet.RemoteHost() + u" ("_s + w->wskTelnet.RemoteHostIP() + u")."_s;
    const QString here = w->wskTelnet.LocalHostName() + u" ("_s + w->wskTelnet.LocalIP() + u")."_s;
    const qsizetype lines = w->rtfChat->LineCount();

    if (byGateway)
        m_gateway->closeClient();
    else
        w->mnuDisconnect_Click();

    QVERIFY(client.waitForClose());
    QCOMPARE(WithoutTimestamps(client.received),
             byGateway ? QByteArray() : "[ts] Disconnected from " + here.toLatin1() + "\r\n");
    QVERIFY(!blnTelnetLoggedIn);
    QCOMPARE(w->wskTelnet.State(), int(Winsock::sckClosed));
    QCOMPARE(LogTexts(w->rtfChat).mid(lines),
             (QStringList{u"Disconnected from "_s + peer, u"Disconnected from Battle.net ("_s + strServer + u")."_s}));
}

QTEST_MAIN(tst_ConsoleWindow)
#include "tst_console_window.moc"
