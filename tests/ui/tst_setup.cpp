#include "core/ProgramSettings.h"
#include "core/Settings.h"
#include "support/FakeGateway.h"
#include "support/TelnetClient.h"
#include "support/TestHelpers.h"
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"
#include "toolkit/WindowStacking.h"
#include "ui/ChatLog.h"
#include "ui/MainWindow.h"
#include "ui/SetupDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace TestHelpers;

namespace {

enum class Link { Closed, Connecting, Connected };

// What the stand-in password store saw when OK handed it the password.
struct StoreCall
{
    QString password;
    QString usernameInFile;
    QString serverInFile;
};

} // namespace

Q_DECLARE_METATYPE(Link)

class TestSetup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverList();
    void addressPart_data();
    void addressPart();
    void load_data();
    void load();
    void controls();
    void noControlClipsItsText();

    void saveOrderAndFile();
    void unknownServerIsKept();
    void emptyServerSavesEmpty();
    void cancelSavesNothing_data();
    void cancelSavesNothing();
    void enterInAFieldPressesOk_data();
    void enterInAFieldPressesOk();

    void changeDetection_data();
    void changeDetection();
    void question_data();
    void question();
    void telnetClientDroppedAndListenerBack();
    void reconnectToNewServer();
    void failingPasswordStore();
    void topmostWithTheMainWindow();

private:
    SetupDialog *openSetup();
    // The main window, and its gateway connection as `link` says.
    void startLink(Link link);
    SessionState &state() { return m_fx->state(); }
    FakeGateway &gateway() { return m_fx->gateway; }

    std::unique_ptr<WindowFixture> m_fx;
    QList<StoreCall> m_stored;
    PasswordSaveResult m_storeResult;
    MainWindow *w = nullptr;
    // The dialog opened last, gone by the end of the test.
    QPointer<SetupDialog> m_setup;
};

void TestSetup::initTestCase()
{
    setPasswordStoreServiceForTesting(u"Tervon test (setup)"_s);
}

void TestSetup::init()
{
    // Nothing known yet but the gateway's address; the main window only where a test makes it.
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Later, QString(), QString());
    m_stored.clear();
    m_storeResult = {true, QString()};
    SetupDialog::setPasswordStorerForTesting([this](const QString &password) {
        m_stored.append({password, readIniValue(u"Setup"_s, u"Username"_s, settingsFilePath()),
                         readIniValue(u"Setup"_s, u"Server"_s, settingsFilePath())});
        return m_storeResult;
    });
    w = nullptr;
}

void TestSetup::cleanup()
{
    w = nullptr;
    delete m_setup.data();
    m_fx.reset();
}

SetupDialog *TestSetup::openSetup()
{
    m_setup = new SetupDialog(m_fx->session, w);
    return m_setup;
}

void TestSetup::startLink(Link link)
{
    w = m_fx->createWindow();
    QVERIFY(w);
    if (link == Link::Closed)
        return;
    if (link == Link::Connected) {
        QVERIFY(m_fx->connectGateway());
        QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);
    } else {
        controlsOf(w).connectAction()->trigger();
        QVERIFY(w->session().gatewayState() != AsyncSocket::State::Closed);
        QVERIFY(w->session().gatewayState() != AsyncSocket::State::Connected);
    }
}

void TestSetup::serverList()
{
    const QStringList list = SetupDialog::serverList();
    QCOMPARE(list.size(), 53);
    QCOMPARE(list.first(), u"127.0.0.1 (Localhost)"_s);

    // Grouped in this order and count: Asia 24, Europe 4, USEast 12, USWest 12.
    QStringList regions;
    for (const QString &entry : list.mid(1))
        regions << entry.section(u' ', 1);
    QStringList expected;
    for (const auto &[region, count] : {std::pair{"(Asia)", 24}, {"(Europe)", 4}, {"(USEast)", 12}, {"(USWest)", 12}})
        for (int i = 0; i < count; ++i)
            expected << QString::fromLatin1(region);
    QCOMPARE(regions, expected);

    QSet<QString> seen;
    for (const QString &entry : list.mid(1)) {
        const QString address = SetupDialog::addressPart(entry);
        QHostAddress ip;
        QVERIFY2(ip.setAddress(address) && ip.protocol() == QHostAddress::IPv4Protocol, qPrintable(entry));
        QCOMPARE(entry, address + u' ' + entry.section(u' ', 1));
        // Loopback, private and documentation ranges are no gateways.
        for (const char *range : {"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "192.0.2.0/24",
                                  "198.51.100.0/24", "203.0.113.0/24", "0.0.0.0/8"})
            QVERIFY2(!ip.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(range))), qPrintable(entry));
        QVERIFY2(!seen.contains(address), qPrintable(entry));
        seen.insert(address);
    }
}

void TestSetup::addressPart_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::newRow("entry") << u"63.241.83.7 (USWest)"_s << u"63.241.83.7"_s;
    QTest::newRow("host alone") << u"useast.battle.net"_s << u"useast.battle.net"_s;
    QTest::newRow("host and port") << u"chat.example.org:6113"_s << u"chat.example.org:6113"_s;
    QTest::newRow("v6 and port, remark") << u"[::1]:6112 my box"_s << u"[::1]:6112"_s;
    QTest::newRow("two blanks") << u"a  b"_s << u"a"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("leading blank") << u" host"_s << QString();
}

void TestSetup::addressPart()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QCOMPARE(SetupDialog::addressPart(text), address);
}

void TestSetup::load_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("shown");
    QTest::newRow("localhost") << u"127.0.0.1"_s << 0 << u"127.0.0.1 (Localhost)"_s;
    QTest::newRow("last entry") << u"63.241.83.112"_s << 52 << u"63.241.83.112 (USWest)"_s;
    QTest::newRow("prefix of entries is no entry") << u"63.241.83.1"_s << -1 << u"63.241.83.1"_s;
    QTest::newRow("whole entry is no address") << u"127.0.0.1 (Localhost)"_s << -1 << u"127.0.0.1 (Localhost)"_s;
    QTest::newRow("typed server kept") << u"chat.example.org:6113"_s << -1 << u"chat.example.org:6113"_s;
    QTest::newRow("nothing stored") << QString() << -1 << QString();
}

void TestSetup::load()
{
    QFETCH(QString, server);
    QFETCH(int, index);
    QFETCH(QString, shown);

    state().username = u"Zed"_s;
    state().password = u"s3cret"_s;
    state().server = server;
    SetupDialog *setup = openSetup();
    QCOMPARE(controlsOf(setup).serverBox()->count(), 53);
    QCOMPARE(controlsOf(setup).serverBox()->currentIndex(), index);
    QCOMPARE(controlsOf(setup).serverBox()->currentText(), shown);
    QCOMPARE(controlsOf(setup).accountField()->text(), u"Zed"_s);
    QCOMPARE(controlsOf(setup).passwordField()->text(), u"s3cret"_s);
}

void TestSetup::controls()
{
    state().username = u"Zed"_s;
    state().password = u"s3cret"_s;
    SetupDialog *setup = openSetup();
    QCOMPARE(setup->windowTitle(), u"Tervon Setup"_s);
    QCOMPARE(controlsOf(setup).passwordField()->echoMode(), QLineEdit::Password);
    QVERIFY(controlsOf(setup).okButton()->isDefault());
    QVERIFY(setup->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!(setup->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

    setup->show();
    QVERIFY(QTest::qWaitForWindowActive(setup));
    QCOMPARE(QApplication::focusWidget(), controlsOf(setup).accountField());

    // Tab order, around once.
    QList<QWidget *> order;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget();
    }
    QCOMPARE(order,
             (QList<QWidget *>{controlsOf(setup).passwordField(), controlsOf(setup).serverBox(),
                               controlsOf(setup).okButton(), controlsOf(setup).cancelButton(),
                               controlsOf(setup).accountField()}));

    // Access keys of the labels go to their fields.
    QTest::keyClick(setup, Qt::Key_E, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), controlsOf(setup).serverBox());
    QTest::keyClick(setup, Qt::Key_P, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), controlsOf(setup).passwordField());

    // Any way into a field selects its whole text.
    controlsOf(setup).accountField()->setFocus(Qt::OtherFocusReason);
    QCOMPARE(controlsOf(setup).accountField()->selectedText(), u"Zed"_s);
    controlsOf(setup).passwordField()->deselect();
    controlsOf(setup).passwordField()->setFocus(Qt::MouseFocusReason);
    QCOMPARE(controlsOf(setup).passwordField()->selectionLength(), 6);
}

void TestSetup::noControlClipsItsText()
{
    state().server = u"213.248.106.200"_s;
    SetupDialog *setup = openSetup();
    const QList<QWidget *> inFrame{controlsOf(setup).accountLabel(),  controlsOf(setup).accountField(),
                                   controlsOf(setup).passwordLabel(), controlsOf(setup).passwordField(),
                                   controlsOf(setup).serverLabel(),   controlsOf(setup).serverBox()};
    for (QWidget *control : inFrame) {
        QVERIFY2(control->width() >= control->sizeHint().width(), qPrintable(control->objectName()));
        QVERIFY2(control->height() >= control->sizeHint().height(), qPrintable(control->objectName()));
        QVERIFY2(controlsOf(setup).setupGroup()->contentsRect().contains(control->geometry()),
                 qPrintable(control->objectName()));
    }
    for (qsizetype i = 1; i < inFrame.size(); ++i)
        QVERIFY2(inFrame.at(i - 1)->geometry().bottom() < inFrame.at(i)->geometry().top(),
                 qPrintable(inFrame.at(i)->objectName()));
    for (QWidget *control :
         {static_cast<QWidget *>(controlsOf(setup).setupGroup()), static_cast<QWidget *>(controlsOf(setup).okButton()),
          static_cast<QWidget *>(controlsOf(setup).cancelButton())}) {
        QVERIFY2(setup->rect().contains(control->geometry()), qPrintable(control->objectName()));
        QVERIFY2(control->width() >= control->sizeHint().width(), qPrintable(control->objectName()));
    }
    QVERIFY(controlsOf(setup).setupGroup()->geometry().bottom() < controlsOf(setup).okButton()->geometry().top());
    QVERIFY(controlsOf(setup).cancelButton()->geometry().right() < controlsOf(setup).okButton()->geometry().left());
    QCOMPARE(controlsOf(setup).cancelButton()->y(), controlsOf(setup).okButton()->y());
    // The text of the widest entry fits the field.
    setup->show();
    QVERIFY(QTest::qWaitForWindowExposed(setup));
    const int entryWidth =
        controlsOf(setup).serverBox()->fontMetrics().horizontalAdvance(controlsOf(setup).serverBox()->currentText());
    QVERIFY(controlsOf(setup).serverBox()->lineEdit()->width() > entryWidth);
}

void TestSetup::saveOrderAndFile()
{
    state().username = u"old"_s;
    state().server = u"127.0.0.1"_s;
    m_fx->folder.writeSettings("[Setup]\r\nServer=127.0.0.1\r\nPassword=clear\r\n");
    QPointer<SetupDialog> setup = openSetup();
    controlsOf(setup).accountField()->setText(u"Zed"_s);
    controlsOf(setup).passwordField()->setText(u"n3w"_s);
    controlsOf(setup).serverBox()->setCurrentIndex(29); // the first USEast entry
    controlsOf(setup).okButton()->click();

    QCOMPARE(state().username, u"Zed"_s);
    QCOMPARE(state().password, u"n3w"_s);
    QCOMPARE(state().server, u"63.240.202.120"_s);
    // The user name is in the file before the password is stored, the server after.
    QCOMPARE(m_stored.size(), 1);
    QCOMPARE(m_stored.first().password, u"n3w"_s);
    QCOMPARE(m_stored.first().usernameInFile, u"Zed"_s);
    QCOMPARE(m_stored.first().serverInFile, u"127.0.0.1"_s);

    const QString file = settingsFilePath();
    QCOMPARE(readIniValue(u"Setup"_s, u"Username"_s, file), u"Zed"_s);
    QCOMPARE(readIniValue(u"Setup"_s, u"Server"_s, file), u"63.240.202.120"_s);
    QVERIFY(!m_fx->folder.settingsContent().contains("n3w"));
    QTRY_VERIFY(setup.isNull());
}

void TestSetup::unknownServerIsKept()
{
    state().server = u"chat.example.org:6113"_s;
    QPointer<SetupDialog> setup = openSetup();
    controlsOf(setup).okButton()->click();
    QCOMPARE(state().server, u"chat.example.org:6113"_s);
    QCOMPARE(readIniValue(u"Setup"_s, u"Server"_s, settingsFilePath()), u"chat.example.org:6113"_s);

    // And what the user types is taken the same way, blanks around it dropped.
    setup = openSetup();
    controlsOf(setup).serverBox()->setEditText(u"  [::1]:6112  "_s);
    controlsOf(setup).okButton()->click();
    QCOMPARE(state().server, u"[::1]:6112"_s);
}

void TestSetup::emptyServerSavesEmpty()
{
    state().server = u"127.0.0.1"_s;
    SetupDialog *setup = openSetup();
    controlsOf(setup).serverBox()->setCurrentIndex(-1);
    controlsOf(setup).serverBox()->setEditText(QString());
    controlsOf(setup).okButton()->click();
    QCOMPARE(state().server, QString());
    QVERIFY(m_fx->folder.settingsContent().contains("Server="));
    QCOMPARE(readIniValue(u"Setup"_s, u"Server"_s, settingsFilePath()), QString());
}

void TestSetup::cancelSavesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("button") << u"button"_s;
    QTest::newRow("escape") << u"escape"_s;
    QTest::newRow("close") << u"close"_s;
}

void TestSetup::cancelSavesNothing()
{
    QFETCH(QString, how);
    state().username = u"old"_s;
    QPointer<SetupDialog> setup = openSetup();
    setup->show();
    QVERIFY(QTest::qWaitForWindowActive(setup));
    controlsOf(setup).accountField()->setText(u"new"_s);
    if (how == u"button")
        controlsOf(setup).cancelButton()->click();
    else if (how == u"escape")
        QTest::keyClick(controlsOf(setup).accountField(), Qt::Key_Escape);
    else
        setup->close();

    QTRY_VERIFY(setup.isNull());
    QCOMPARE(state().username, u"old"_s);
    QVERIFY(m_stored.isEmpty());
    QVERIFY(!QFile::exists(settingsFilePath()));
}

void TestSetup::enterInAFieldPressesOk_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("typedServer"); // typed into the server field first
    QTest::addColumn<QString>("saved");
    const QString other = u"chat.example.net:6112"_s;
    QTest::newRow("user name, Return") << u"accountField"_s << int(Qt::Key_Return) << other << other;
    QTest::newRow("password, Return") << u"passwordField"_s << int(Qt::Key_Return) << other << other;
    QTest::newRow("server, Return") << u"serverBox"_s << int(Qt::Key_Return) << other << other;
    QTest::newRow("server, keypad Enter") << u"serverBox"_s << int(Qt::Key_Enter) << other << other;
    // The field completes the entry as it is typed; Enter takes it and presses OK.
    QTest::newRow("server, completed entry")
        << u"serverBox"_s << int(Qt::Key_Return) << u"211.233.0.4"_s << u"211.233.0.49"_s;
}

void TestSetup::enterInAFieldPressesOk()
{
    QFETCH(QString, field);
    QFETCH(int, key);
    QFETCH(QString, typedServer);
    QFETCH(QString, saved);
    QPointer<SetupDialog> setup = openSetup();
    setup->show();
    QVERIFY(QTest::qWaitForWindowActive(setup));
    controlsOf(setup).accountField()->setText(u"Zed"_s);
    controlsOf(setup).serverBox()->setFocus();
    QTRY_VERIFY(controlsOf(setup).serverBox()->hasFocus());
    controlsOf(setup).serverBox()->clearEditText();
    QTest::keyClicks(controlsOf(setup).serverBox(), typedServer);
    auto *target = setup->findChild<QWidget *>(field);
    QVERIFY(target);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());

    // As the user presses it, on the window that has the focus.
    QTest::keyClick(setup->windowHandle(), Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QTRY_VERIFY(setup.isNull());
    QCOMPARE(state().username, u"Zed"_s);
    QCOMPARE(state().server, saved);
    QCOMPARE(m_stored.size(), 1);
}

void TestSetup::changeDetection_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("changed");
    QTest::newRow("nothing") << QString() << QString() << false;
    QTest::newRow("user name, case only") << u"user"_s << u"zed"_s << true;
    QTest::newRow("password, case only") << u"password"_s << u"PW"_s << true;
    QTest::newRow("server entry") << u"entry"_s << u"1"_s << true;
    QTest::newRow("server typed") << u"server"_s << u"chat.example.org"_s << true;
    QTest::newRow("same server typed") << u"server"_s << u"(gateway)"_s << false;
    QTest::newRow("server emptied") << u"server"_s << QString() << true;
}

void TestSetup::changeDetection()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, changed);

    startLink(Link::Connected);
    state().username = u"Zed"_s;
    state().password = u"pw"_s;
    SetupDialog *setup = openSetup();
    if (field == u"user")
        controlsOf(setup).accountField()->setText(value);
    else if (field == u"password")
        controlsOf(setup).passwordField()->setText(value);
    else if (field == u"entry")
        controlsOf(setup).serverBox()->setCurrentIndex(value.toInt());
    else if (field == u"server")
        controlsOf(setup).serverBox()->setEditText(value == u"(gateway)" ? gateway().serverAddress() : value);

    MessageBoxAnswerer answerer(QMessageBox::No);
    controlsOf(setup).okButton()->click();
    QCOMPARE(answerer.seenCount(), changed ? 1 : 0);
    QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);
    // No answered: nothing saved; unchanged: all saved again, no reconnect.
    QCOMPARE(m_stored.size(), changed ? 0 : 1);
    QCOMPARE(QFile::exists(settingsFilePath()), !changed);
    QVERIFY(waitForQuiet());
    QCOMPARE(gateway().connectionCount(), 1);
}

void TestSetup::question_data()
{
    QTest::addColumn<Link>("link");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::newRow("connected, yes") << Link::Connected << QMessageBox::Yes;
    QTest::newRow("connected, no") << Link::Connected << QMessageBox::No;
    QTest::newRow("connecting, yes") << Link::Connecting << QMessageBox::Yes;
    QTest::newRow("connecting, no") << Link::Connecting << QMessageBox::No;
    QTest::newRow("closed") << Link::Closed << QMessageBox::NoButton;
}

void TestSetup::question()
{
    QFETCH(Link, link);
    QFETCH(QMessageBox::StandardButton, answer);

    startLink(link);
    const QString oldServer = state().server;
    QPointer<SetupDialog> setup = openSetup();
    controlsOf(setup).accountField()->setText(u"someone else"_s);

    MessageBoxAnswerer answerer(answer == QMessageBox::NoButton ? QMessageBox::Yes : answer);
    controlsOf(setup).okButton()->click();
    QTRY_VERIFY(setup.isNull());

    if (link == Link::Closed) {
        QCOMPARE(answerer.seenCount(), 0);
        QCOMPARE(state().username, u"someone else"_s);
        QVERIFY(waitForQuiet());
        QCOMPARE(gateway().connectionCount(), 0);
        QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
        return;
    }

    QCOMPARE(answerer.seenCount(), 1);
    const MessageBoxRecord box = answerer.last();
    QCOMPARE(box.title, u"Tervon Error"_s);
    QCOMPARE(box.text,
             u"You are currently not disconnected.  You need to disconnect before continuing.\r\n"
             u"Would you like to disconnect now?"_s);
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.defaultButton, QMessageBox::Yes);

    const QStringList log = logTexts(controlsOf(w).chatLog());
    const QString disconnected = u"Disconnected from Battle.net ("_s + oldServer + u")."_s;
    if (answer == QMessageBox::No) {
        QCOMPARE(state().username, QString());
        QVERIFY(m_stored.isEmpty());
        QVERIFY(!log.contains(disconnected));
        QTRY_COMPARE(w->session().gatewayState(), AsyncSocket::State::Connected);
        QCOMPARE(gateway().connectionCount(), 1);
        return;
    }

    QCOMPARE(state().username, u"someone else"_s);
    QCOMPARE(m_stored.size(), 1);
    const qsizetype at = log.indexOf(disconnected);
    QVERIFY(at >= 0);
    QCOMPARE(lineBody(controlsOf(w).chatLog(), at), (ChatLine{{ChatColor::Yellow, disconnected}}));
    if (link == Link::Connected) {
        // Reconnected to the same server, with the new name in the login.
        QTRY_COMPARE(gateway().connectionCount(), 2);
        QVERIFY(gateway().waitForLoginRecord());
        QVERIFY(gateway().loginRecord().contains("someone else"));
    } else {
        // Only a socket that was connected is reconnected.
        QVERIFY(gateway().waitForDisconnect());
        QVERIFY(waitForQuiet());
        QVERIFY(gateway().connectionCount() <= 1);
        QCOMPARE(w->session().gatewayState(), AsyncSocket::State::Closed);
    }
}

void TestSetup::telnetClientDroppedAndListenerBack()
{
    startLink(Link::Connected);
    state().password = u"pw"_s;
    QTRY_COMPARE(w->session().consoleSocket().state(), AsyncSocket::State::Listening);
    const quint16 port = w->session().consoleSocket().localPort();
    TelnetClient client;
    QVERIFY(client.logIn(port, u"pw"_s, true));
    QTRY_VERIFY(w->session().isTelnetLoggedIn());

    SetupDialog *setup = openSetup();
    controlsOf(setup).passwordField()->setText(u"pw2"_s);
    MessageBoxAnswerer answerer(QMessageBox::Yes);
    controlsOf(setup).okButton()->click();

    QCOMPARE(answerer.seenCount(), 1);
    QVERIFY(!w->session().isTelnetLoggedIn());
    // Listening again at once, on the same port.
    QCOMPARE(w->session().consoleSocket().state(), AsyncSocket::State::Listening);
    QCOMPARE(w->session().consoleSocket().localPort(), port);
    QVERIFY(client.waitForClose());
    QVERIFY2(client.received.contains("Disconnected from "), client.received.constData());
    QVERIFY(client.received.endsWith(").\r\n"));

    // A new client is welcome, also once the reconnect has restarted the console.
    QTRY_COMPARE(gateway().connectionCount(), 2);
    QVERIFY(gateway().waitForLoginRecord());
    QTRY_COMPARE(w->session().consoleSocket().state(), AsyncSocket::State::Listening);
    TelnetClient second;
    QVERIFY(second.logIn(w->session().consoleSocket().localPort(), u"pw2"_s));
}

void TestSetup::reconnectToNewServer()
{
    FakeGateway newGateway;
    startLink(Link::Connected);
    const QString oldServer = state().server;
    SetupDialog *setup = openSetup();
    controlsOf(setup).serverBox()->setEditText(newGateway.serverAddress());
    MessageBoxAnswerer answerer(QMessageBox::Yes);
    const qsizetype before = controlsOf(w).chatLog()->lineCount();
    controlsOf(setup).okButton()->click();

    QCOMPARE(state().server, newGateway.serverAddress());
    QVERIFY(gateway().waitForDisconnect());
    QVERIFY(newGateway.waitForLoginRecord());
    const QString connected = u"Connected to Battle.net ("_s + newGateway.serverAddress() + u")."_s;
    QTRY_VERIFY(logTexts(controlsOf(w).chatLog()).contains(connected));
    const QStringList after = logTexts(controlsOf(w).chatLog()).mid(before);
    QCOMPARE(after, (QStringList{u"Disconnected from Battle.net ("_s + oldServer + u")."_s, connected}));
}

void TestSetup::failingPasswordStore()
{
    w = m_fx->createWindow();
    state().password = u"old"_s;
    m_storeResult = {false, u"Cannot create an item in a locked collection"_s};
    SetupDialog *setup = openSetup();
    controlsOf(setup).accountField()->setText(u"Zed"_s);
    controlsOf(setup).passwordField()->setText(u"n3w"_s);
    controlsOf(setup).serverBox()->setCurrentIndex(0);
    controlsOf(setup).okButton()->click();

    // Still used for this run; the rest is saved; nothing in clear text.
    QCOMPARE(state().password, u"n3w"_s);
    QCOMPARE(state().server, u"127.0.0.1"_s);
    QCOMPARE(readIniValue(u"Setup"_s, u"Username"_s, settingsFilePath()), u"Zed"_s);
    QVERIFY(!m_fx->folder.settingsContent().contains("n3w"));
    const ChatLine line = lineBody(controlsOf(w).chatLog(), controlsOf(w).chatLog()->lineCount() - 1);
    QCOMPARE(line.size(), 1);
    QCOMPARE(line.first().color, ChatColor::Red);
    QVERIFY(line.first().text.startsWith(u"Error: "_s));
    QVERIFY(line.first().text.contains(u"Cannot create an item in a locked collection"_s));
}

void TestSetup::topmostWithTheMainWindow()
{
    w = m_fx->createWindow();
    QPointer<SetupDialog> first = openSetup();
    QVERIFY(!staysOnTop(first));
    first->close();
    QTRY_VERIFY(first.isNull());

    state().alwaysOnTop = true;
    setStaysOnTop(w, false);
    QPointer<SetupDialog> setup = openSetup();
    QVERIFY(staysOnTop(setup));
    controlsOf(setup).cancelButton()->click();
    QVERIFY(staysOnTop(w));
    QTRY_VERIFY(setup.isNull());
}

QTEST_MAIN(TestSetup)
#include "tst_setup.moc"
