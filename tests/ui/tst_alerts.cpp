// Whispers and mentions while the window is not active: the window asks for
// attention, a desktop notification is shown (paced), View > Notifications
// turns both off; the freedesktop service is a stand-in on a private bus.

#include "support/TestHelpers.h"
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "core/ProgramSettings.h"
#include "core/Settings.h"
#include "ui/AttentionAlerts.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifdef TERVON_HAVE_DBUS
#include <QDBusConnection>
#endif

#include <memory>

using namespace TestHelpers;
using namespace Qt::StringLiterals;

namespace {

// Collects what the alerts put out during one test. init() assigns an empty value to the same
// object, so references to it stay good from test to test.
struct Shown
{
    QList<QStringList> notifications; // summary, body
    QList<QWidget *> attention;
};

// Takes the desktop's place and writes down each notification. It holds a reference only, so the
// Shown it gets must outlive it; the test object's member does, as it lasts longer than any
// fixture.
class RecordingNotifier : public DesktopNotifier
{
public:
    explicit RecordingNotifier(Shown &shown) : m_shown(shown) {}
    void show(const QString &summary, const QString &body) override { m_shown.notifications.append({summary, body}); }

private:
    Shown &m_shown;
};

#ifdef TERVON_HAVE_DBUS
// What a desktop's notification service offers, as far as Tervon uses it.
class NotificationStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<QStringList> received; // application, summary, body, replaced id

public slots:
    // The slot is exported over D-Bus, where the parameter types and their order form the call's
    // signature. Changing one of them would keep the service's callers from reaching it, so the
    // unused ones stay.
    uint Notify(const QString &application, uint replaces, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        received.append({application, summary, body, QString::number(replaces)});
        // The call is recorded before the id is worked out, so the first gets 41 + 1 = 42 and the
        // second 43. The test looks for 42 as the id being replaced.
        return 41 + uint(received.size());
    }
};

// A session bus of the test's own: no service can be started on it.
class PrivateBus
{
public:
    // Writes a configuration, starts a dbus-daemon on it and reads the address it prints. Whatever
    // fails on the way leaves the address empty, which the test checks before it connects.
    PrivateBus()
    {
        QFile config(m_folder.filePath(u"bus.conf"_s));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // Closing writes out what is still buffered, so the daemon finds the whole file when it
        // starts.
        config.close();
        // With --nofork the daemon stays the process started here, so the destructor can ask for
        // its state and end it.
        m_daemon.start(u"dbus-daemon"_s,
                       {u"--nofork"_s, u"--print-address=1"_s, u"--config-file="_s + config.fileName()});
        if (!m_daemon.waitForStarted(5000))
            return;
        // Goes on until a whole line has come, as the address may arrive in pieces. A daemon that
        // exits or stays silent for 5 seconds ends the loop too, and the address is then empty.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {}
        address = QString::fromLatin1(m_daemon.readLine().trimmed());
    }
    ~PrivateBus()
    {
        // These are the names the test connects under. Qt keeps connections by name, so both are
        // dropped here before their daemon is stopped.
        QDBusConnection::disconnectFromBus(u"standin"_s);
        QDBusConnection::disconnectFromBus(u"client"_s);
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }

    QString address;

private:
    // Declared before the process, so it is destroyed after it: the folder with the configuration
    // outlasts the daemon.
    QTemporaryDir m_folder;
    QProcess m_daemon;
};
#endif

} // namespace

class TestAlerts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void alertsOnlyWhileInactive_data();
    void alertsOnlyWhileInactive();
    void activationEndsTheSpellAway();
    void hostileFloodOfWhispers();
    void notificationsMenuItemIsKept();
    void freedesktopServiceOnTheSessionBus();

private:
    void connectGateway();
    void deactivate();
    void whisper(const QByteArray &text, int count = 1);
    // Looked up by object name in the current window on each call, so nothing is left pointing
    // into a window that a fixture has taken with it.
    AttentionAlerts *alerts() const { return w->findChild<AttentionAlerts *>(u"attentionAlerts"_s); }

    std::unique_ptr<WindowFixture> m_fx;
    std::unique_ptr<QWidget> m_other;
    // Borrowed from the fixture, which owns the window; valid between init() and cleanup() only.
    MainWindow *w = nullptr;
    Shown m_shown;
};

void TestAlerts::init()
{
    m_shown = Shown();
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Active);
    w = m_fx->window();
    QVERIFY(w);
    QVERIFY(alerts());
    // From here on the alerts report to m_shown, both the notifications and the requests for
    // attention, and nothing reaches the real desktop.
    alerts()->setNotifier(std::make_unique<RecordingNotifier>(m_shown));
    alerts()->setAttentionRequest([this](QWidget *window) { m_shown.attention.append(window); });
    // Long enough that a loaded machine keeps a test's lines within one gap.
    alerts()->pacer().setGap(1500);
}

void TestAlerts::cleanup()
{
    m_other.reset();
    w = nullptr;
    m_fx.reset();
}

// The name has to be known before any talk is sent: a mention is a line with the user's own name
// in it, here "alice".
void TestAlerts::connectGateway()
{
    QVERIFY(m_fx->connectGateway());
    m_fx->gateway.sendLines({"2010 NAME alice"});
    QTRY_COMPARE(m_fx->state().uniqueName, u"alice"_s);
}

// Can be called again within a test: the second window is made once and then only activated anew.
// The focus changes asynchronously, hence the wait.
void TestAlerts::deactivate()
{
    // Another window of the program takes the focus, as another program's would.
    if (!m_other) {
        m_other = std::make_unique<QWidget>();
        m_other->resize(100, 100);
    }
    m_other->show();
    m_other->activateWindow();
    QTRY_VERIFY(!w->isActiveWindow());
}

// Returns once all the lines are in the log, so a check after it sees what the alerts did on their
// arrival. With a count of 2 the same line is sent twice in one go.
void TestAlerts::whisper(const QByteArray &text, int count)
{
    const qsizetype before = m_fx->lineCount();
    QList<QByteArray> lines;
    for (int i = 0; i < count; ++i)
        lines.append("1004 WHISPER bob 0010 \"" + text + '"');
    m_fx->gateway.sendLines(lines);
    QTRY_COMPARE(m_fx->lineCount(), before + count);
}

void TestAlerts::alertsOnlyWhileInactive_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("notify");
    QTest::addColumn<bool>("alerted");
    // Alerts need both an inactive window and the setting turned on; each of the other two rows
    // takes away one of these.
    QTest::newRow("active window") << true << true << false;
    QTest::newRow("inactive window") << false << true << true;
    QTest::newRow("inactive, notifications off") << false << false << false;
}

void TestAlerts::alertsOnlyWhileInactive()
{
    QFETCH(bool, active);
    QFETCH(bool, notify);
    QFETCH(bool, alerted);
    connectGateway();
    auto *item = child<QAction>(w, "notificationsAction");
    QVERIFY(item->isChecked());
    if (!notify)
        item->trigger();
    if (!active)
        deactivate();

    // A plain line asks for nothing; a mention and whispers do.
    m_fx->gateway.sendLines({"1005 TALK bob 0010 \"hello all\""});
    QTRY_COMPARE(m_fx->lastLine().value(1).text, u"hello all"_s);
    QVERIFY(m_shown.notifications.isEmpty());
    m_fx->gateway.sendLines({"1005 TALK bob 0010 \"hi Alice\""});
    QTRY_COMPARE(m_fx->lastLine().value(1).text, u"hi Alice"_s);
    whisper("one");
    whisper("two", 2);
    if (!alerted) {
        // The first of a quiet spell would have been shown with its line.
        QVERIFY(m_shown.notifications.isEmpty());
        QVERIFY(m_shown.attention.isEmpty());
        return;
    }
    // The mention is shown at once and opens the gap. The three whispers after it, 1 + 2, fall
    // within the gap and come out as one notification when it ends.
    QTRY_COMPARE(m_shown.notifications.size(), 2);
    // Four lines called for attention, but the window asks once for the whole time away.
    QCOMPARE(m_shown.attention, QList<QWidget *>{w});
    QCOMPARE(m_shown.notifications.at(0), (QStringList{u"Mention by bob"_s, u"hi Alice"_s}));
    QCOMPARE(m_shown.notifications.at(1), (QStringList{u"Tervon"_s, u"3 more whispers"_s}));
}

void TestAlerts::activationEndsTheSpellAway()
{
    connectGateway();
    deactivate();
    whisper("first");
    whisper("second");
    QCOMPARE(m_shown.attention.size(), 1);
    w->activateWindow();
    QTRY_VERIFY(w->isActiveWindow());
    whisper("seen at once");
    // Still 1: the whisper came while the window was active. Having been active also ends the
    // spell, so the next one away asks anew and makes it 2.
    QCOMPARE(m_shown.attention.size(), 1);
    deactivate();
    whisper("away again");
    QCOMPARE(m_shown.attention.size(), 2);
}

void TestAlerts::hostileFloodOfWhispers()
{
    connectGateway();
    deactivate();
    // 10,000 whispers in one go: every line is logged, one notification now, one for the rest.
    QByteArray flood;
    // Every whisper has a sender of its own, so merging them cannot rest on the names being equal.
    for (int i = 0; i < 10000; ++i)
        flood += "1004 WHISPER spam" + QByteArray::number(i) + " 0010 \"buy\"\r\n";
    const qsizetype before = m_fx->lineCount();
    QElapsedTimer clock;
    clock.start();
    m_fx->gateway.send(flood);
    QTRY_COMPARE(m_fx->lineCount(), before + 10000);
    qInfo("10000 whispers logged in %lld ms", clock.elapsed());
    // Read as soon as the last line is logged, while the rest is still held back. The wait after
    // it covers the gap of 1500 ms, and 1 + 9999 accounts for all 10,000.
    QCOMPARE(m_shown.notifications.size(), 1);
    QCOMPARE(m_shown.attention.size(), 1);
    QTRY_COMPARE(m_shown.notifications.size(), 2);
    QCOMPARE(m_shown.notifications.at(1), (QStringList{u"Tervon"_s, u"9999 more whispers"_s}));
}

void TestAlerts::notificationsMenuItemIsKept()
{
    auto *item = child<QAction>(w, "notificationsAction");
    const QString file = settingsFilePath();
    item->trigger();
    QVERIFY(!item->isChecked());
    // The file is read right after the click, so the choice must be saved at once and not at exit.
    QCOMPARE(readIniValue(u"Setup"_s, u"Notify"_s, file), u"0"_s);
    item->trigger();
    QCOMPARE(readIniValue(u"Setup"_s, u"Notify"_s, file), u"1"_s);

    // Read at start-up: 0 turns them off; a bad value keeps them on.
    for (const auto &[value, on] : {std::pair{u"0"_s, false}, {u"1"_s, true}, {u"yes"_s, true}}) {
        writeIniValue(u"Setup"_s, u"Notify"_s, value, file);
        // A new state for each value, so that nothing of the value before is carried over.
        SessionState state;
        readStartupSettingsFromFile(state);
        QCOMPARE(state.notify, on);
    }
}

void TestAlerts::freedesktopServiceOnTheSessionBus()
{
#ifndef TERVON_HAVE_DBUS
    QSKIP("no D-Bus in this build: notifications go to the tray icon");
#else
    if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty())
        QSKIP("dbus-daemon is not installed (scripts/deps.sh installs it)");
    PrivateBus bus;
    QVERIFY(!bus.address.isEmpty());
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, u"client"_s);
    QVERIFY(client.isConnected());
    // Replaces the recorder from init(): in this test notifications are counted in
    // standIn.received, not in m_shown.
    alerts()->setNotifier(makeFreedesktopNotifier(client));
    // The service has a connection of its own, so calls really travel over the bus. The object is
    // registered before the name is taken, so whoever finds the name also finds the object.
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, u"standin"_s);
    NotificationStandIn standIn;
    QVERIFY(service.registerObject(u"/org/freedesktop/Notifications"_s, &standIn, QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(u"org.freedesktop.Notifications"_s));
    connectGateway();
    deactivate();

    whisper("<b>bold</b> & more");
    // The last field is "0", which in the notification protocol means that nothing is replaced.
    QTRY_COMPARE(standIn.received.size(), 1);
    // Escaped: the service reads markup, the text is shown as typed.
    QCOMPARE(standIn.received.at(0),
             (QStringList{u"Tervon"_s, u"Whisper from bob"_s, u"&lt;b&gt;bold&lt;/b&gt; &amp; more"_s, u"0"_s}));
    whisper("a", 2);
    // The 42 is the id the service returned for the first notification, so the notifier has to
    // keep that reply for its next call.
    QTRY_COMPARE(standIn.received.size(), 2);
    // The merged one replaces the one before it.
    QCOMPARE(standIn.received.at(1), (QStringList{u"Tervon"_s, u"Tervon"_s, u"2 more whispers"_s, u"42"_s}));

    // The service goes away: nothing is shown, nothing reported, the log has the line only.
    QVERIFY(service.unregisterService(u"org.freedesktop.Notifications"_s));
    // Giving up the name leaves the connection open, but calls to the name now find nobody. One
    // line more is the whisper itself; an error written to the log would make it two.
    const qsizetype lines = m_fx->lineCount();
    whisper("nobody listens");
    // Longer than the 1500 ms gap, so a notification held back by the pacing would have been sent
    // by then.
    QVERIFY(waitForQuiet(1700));
    QCOMPARE(m_fx->lineCount(), lines + 1);
    QCOMPARE(standIn.received.size(), 2);
#endif
}

QTEST_MAIN(TestAlerts)
#include "tst_alerts.moc"
