// View > Encoding and the input line's limit in wire bytes.

#include "support/TestHelpers.h"
#include "support/ui/WindowFixture.h"
#include "support/ui/WindowHelpers.h"

#include "core/Settings.h"
#include "core/TextCodec.h"
#include "ui/InputLine.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <memory>

using namespace TestHelpers;
using namespace Qt::StringLiterals;

// One encoding setting decides what is saved, which bytes are sent and how long the input line
// counts as being. The tests set it through the menu action or directly in the session state, then
// read the effect from the settings file, the gateway or the input line. Limits are in encoded
// bytes, so the same letters can fit in one encoding and be too long in another. Each test has its
// own fixture, so a choice made in one does not reach the next. Declaring the metatype lets
// Encoding be a data column.
Q_DECLARE_METATYPE(Encoding)

class TestEncodingMenu : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void choiceIsSentAndKept();
    void typedLimitCountsWireBytes_data();
    void typedLimitCountsWireBytes();
    void pasteIsCutByWireBytes();
    void choiceRecountsTheLine();

private:
    // Looked up on each call, so no pointer outlasts the fixture it came from.
    InputLine *inputLine() const { return child<InputLine>(m_fx->window(), "inputLine"); }
    void typeCharacter(QChar c);

    std::unique_ptr<WindowFixture> m_fx;
};

void TestEncodingMenu::init()
{
    m_fx = std::make_unique<WindowFixture>(WindowFixture::Window::Active);
    QVERIFY(m_fx->window());
}

void TestEncodingMenu::cleanup()
{
    m_fx.reset();
}

void TestEncodingMenu::typeCharacter(QChar c)
{
    // The character travels as the event's text, so a Cyrillic letter needs no key code of its
    // own.
    QTest::sendKeyEvent(QTest::Click, inputLine(), Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void TestEncodingMenu::choiceIsSentAndKept()
{
    MainWindow *w = m_fx->window();
    auto *menu = child<QMenu>(w, "encodingMenu");
    QVERIFY(menu);
    // An encoding added without a menu entry fails here.
    QCOMPARE(menu->actions().size(), EncodingCount);
    QVERIFY(openAndCloseMenu(menu));
    QVERIFY(child<QAction>(w, "encodingActionWindows1252")->isChecked());

    child<QAction>(w, "encodingActionWindows1251")->trigger();
    QCOMPARE(m_fx->state().encoding, Encoding::Windows1251);
    // Read back from the file while the window is still open: the choice must be written at once,
    // not on closing.
    QCOMPARE(readIniValue(u"Setup"_s, u"Encoding"_s, m_fx->folder.settingsPath()), u"Windows-1251"_s);
    // The menu is opened again before its marks are read; the old choice must lose its mark as the
    // new one gains it.
    QVERIFY(openAndCloseMenu(menu));
    QVERIFY(child<QAction>(w, "encodingActionWindows1251")->isChecked());
    QVERIFY(!child<QAction>(w, "encodingActionWindows1252")->isChecked());

    QVERIFY(m_fx->connectGateway());
    QTRY_VERIFY(m_fx->session.isConnected());
    inputLine()->setEditText(u"Привет"_s);
    QTest::keyClick(inputLine(), Qt::Key_Return);
    QVERIFY(m_fx->gateway.waitForChatLines(1));
    // Six letters become six bytes, one each; the same word sent as UTF-8 further down takes
    // twelve.
    QCOMPARE(m_fx->gateway.chatLines(), QList<QByteArray>{"\xcf\xf0\xe8\xe2\xe5\xf2"});

    // Changed while connected: the next line must use the new encoding without a reconnect.
    child<QAction>(w, "encodingActionUTF8")->trigger();
    QCOMPARE(readIniValue(u"Setup"_s, u"Encoding"_s, m_fx->folder.settingsPath()), u"UTF-8"_s);
    inputLine()->setEditText(u"Привет"_s);
    QTest::keyClick(inputLine(), Qt::Key_Return);
    QVERIFY(m_fx->gateway.waitForChatLines(2));
    // Asking with value() gives an empty array if the second line is absent, so the comparison
    // fails instead of the access asserting.
    QCOMPARE(m_fx->gateway.chatLines().value(1), u"Привет"_s.toUtf8());
}

void TestEncodingMenu::typedLimitCountsWireBytes_data()
{
    // The rows close in on 256 bytes: a key is taken if the line with it comes to 256 or less, as
    // in 254 + 2, and refused at 257, as in 255 + 2.
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("key");
    QTest::addColumn<bool>("taken");

    const QString zhe127(127, u'ж'); // 254 bytes in UTF-8
    QTest::newRow("UTF-8 254 + 2 bytes: taken") << Encoding::Utf8 << zhe127 << QChar(u'ж') << true;
    QTest::newRow("UTF-8 255 + 2 bytes: refused") << Encoding::Utf8 << zhe127 + u'a' << QChar(u'ж') << false;
    QTest::newRow("UTF-8 255 + 1 byte: taken") << Encoding::Utf8 << zhe127 + u'a' << QChar(u'b') << true;
    QTest::newRow("UTF-8 256: refused") << Encoding::Utf8 << zhe127 + u'ж' << QChar(u'b') << false;
    // 201 letters are 201 bytes here, though they would be 402 in UTF-8.
    QTest::newRow("1251 200 + 1: taken") << Encoding::Windows1251 << QString(200, u'ж') << QChar(u'ж') << true;
    // The line would go in UTF-8, so it is measured so.
    QTest::newRow("1252 Cyrillic 256: refused") << Encoding::Windows1252 << QString(128, u'ж') << QChar(u'b') << false;
    // The one new letter changes the measure of the whole line: 255 bytes before it, but 255 x 2 +
    // 2 = 512 once the line has to go in UTF-8.
    QTest::newRow("1252 255 + a character it lacks: refused")
        << Encoding::Windows1252 << QString(255, u'é') << QChar(u'ж') << false;
}

void TestEncodingMenu::typedLimitCountsWireBytes()
{
    QFETCH(Encoding, encoding);
    QFETCH(QString, text);
    QFETCH(QChar, key);
    QFETCH(bool, taken);
    m_fx->state().encoding = encoding;
    inputLine()->setEditText(text);
    // Puts the caret at the end with nothing selected, so the key appends and does not replace
    // text.
    inputLine()->lineEdit()->end(false);
    typeCharacter(key);
    QCOMPARE(inputLine()->currentText(), taken ? text + key : text);
    // Holds whether the key was taken or refused.
    QVERIFY(TextCodec::wireSize(inputLine()->currentText(), encoding) <= 256);
}

void TestEncodingMenu::pasteIsCutByWireBytes()
{
    m_fx->state().encoding = Encoding::Utf8;
    inputLine()->setFocus();
    // Three one-byte characters make the room left an odd number of bytes, so two-byte letters
    // cannot fill it exactly and the cut has to fall between letters.
    inputLine()->setEditText(u"ok "_s);
    inputLine()->lineEdit()->end(false);
    // A paste is cut to the line limit, which is counted in the same bytes.
    inputLine()->setLineLimit(SessionState::MaxLineLimit);
    // 300 letters are 600 bytes, far more than fits.
    QGuiApplication::clipboard()->setText(QString(300, u'ж'));
    // Sent to the window, which passes the key to the focused widget; hence the setFocus above.
    QTest::keyClick(m_fx->window()->windowHandle(), Qt::Key_V, Qt::ControlModifier);
    // 3 + 2 x 125 = 253 bytes: one more letter would pass 254.
    QCOMPARE(inputLine()->currentText(), u"ok "_s + QString(125, u'ж'));
}

void TestEncodingMenu::choiceRecountsTheLine()
{
    // 150 letters: 150 bytes in Windows-1251, 300 in UTF-8, past the limit of 200.
    m_fx->state().encoding = Encoding::Windows1251;
    inputLine()->setEditText(QString(150, u'ж'));
    QVERIFY(!inputLine()->isOverLimit());
    auto *menu = child<QMenu>(m_fx->window(), "encodingMenu");
    QVERIFY(menu);
    // The text is not touched between the two checks, so only the change of encoding can turn the
    // answer.
    child<QAction>(m_fx->window(), "encodingActionUTF8")->trigger();
    QCOMPARE(m_fx->state().encoding, Encoding::Utf8);
    QVERIFY(inputLine()->isOverLimit());
}

QTEST_MAIN(TestEncodingMenu)
#include "tst_encodingmenu.moc"
