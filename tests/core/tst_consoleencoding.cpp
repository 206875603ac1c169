// The telnet console in its terminal's encoding: the mirror's bytes, how a
// typed line's bytes become text (the password included), and the CHARSET
// option a client may offer.

#include "console/TelnetCharset.h"
#include "core/TextCodec.h"
#include "support/ConsoleRig.h"
#include "support/TelnetClient.h"

#include <QTest>

using namespace Qt::StringLiterals;

// addColumn() and QFETCH carry the value through Qt's meta-type system. The macro has to stand at
// global scope, outside the namespace below.
Q_DECLARE_METATYPE(Encoding)

namespace {

// IAC, then WILL or DO, then option 42, CHARSET. Either one may open the exchange, and the console
// answers it with the other.
const QByteArray WillCharset("\xff\xfb\x2a");
const QByteArray DoCharset("\xff\xfd\x2a");

// The list begins with its own separator: ";UTF-8" offers one name after a semicolon, " utf8" one
// after a space. IAC SB CHARSET REQUEST goes before it and IAC SE after it.
QByteArray request(const QByteArray &list)
{
    return "\xff\xfa\x2a\x01" + list + "\xff\xf0";
}

QByteArray accepted(const QByteArray &name)
{
    return "\xff\xfa\x2a\x02" + name + "\xff\xf0";
}

const QByteArray Rejected("\xff\xfa\x2a\x03\xff\xf0");

// Stops at the first step that fails. On success it clears what has arrived, so a test can compare
// everything received afterwards as a whole. The default password suits a ConsoleRig made without
// one.
bool logIn(ConsoleRig &rig, TelnetClient &client, const QByteArray &password = "Secret")
{
    if (!client.reachPrompt(rig.port()))
        return false;
    client.type(password + "\r\n");
    if (!client.waitFor("Password accepted.\r\n") || !rig.console.isLoggedIn())
        return false;
    client.received.clear();
    return true;
}

} // namespace

class TestConsoleEncoding : public QObject
{
    Q_OBJECT

private slots:
    void mirror_data();
    void mirror();
    void typedLines_data();
    void typedLines();
    void passwordInTheTerminalsEncoding_data();
    void passwordInTheTerminalsEncoding();
    void charsetOption_data();
    void charsetOption();
    void charsetRequestWithoutEnd();
};

void TestConsoleEncoding::mirror_data()
{
    QTest::addColumn<Encoding>("console");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("UTF-8 by default") << Encoding::Utf8 << u"Grüße € Привет 中文 שלום"_s
                                      << u"Grüße € Привет 中文 שלום"_s.toUtf8();
    QTest::newRow("UTF-8 emoji") << Encoding::Utf8 << QString::fromUtf16(u"\U0001F600")
                                 << QByteArray("\xf0\x9f\x98\x80");
    // No byte 255 in UTF-8: a member's "\xff\xfa" cannot start a subnegotiation.
    QTest::newRow("UTF-8 IAC SB") << Encoding::Utf8 << u"\u00ff\u00fa"_s << QByteArray("\xc3\xbf\xc3\xba");
    // ESC and the single character CSI, U+009B, each become a space, so what followed them, "[2J"
    // and "1m", arrives as plain text.
    QTest::newRow("UTF-8 controls") << Encoding::Utf8 << QString::fromUtf16(u"a\u001b[2J\u009b1m")
                                    << QByteArray("a [2J 1m");
    // я is byte 255 in Windows-1251, the same as IAC, so it goes out doubled: one я in the text,
    // two bytes on the wire.
    QTest::newRow("1251") << Encoding::Windows1251 << u"Привет я"_s << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2 \xff\xff");
    QTest::newRow("1251 lacks CJK") << Encoding::Windows1251 << u"中"_s << QByteArray("?");
}

void TestConsoleEncoding::mirror()
{
    QFETCH(Encoding, console);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    ConsoleRig rig;
    rig.state.consoleEncoding = console;
    rig.console.startListening();
    TelnetClient client;
    QVERIFY(logIn(rig, client));
    rig.addChatLine({{ChatColor::Yellow, u"<M> "_s}, {ChatColor::White, text}});
    QVERIFY(client.waitFor("\r\n"));
    QCOMPARE(withoutTimestamps(client.received), "[ts] <M> " + bytes + "\r\n");
}

void TestConsoleEncoding::typedLines_data()
{
    QTest::addColumn<Encoding>("console");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QString>("line");
    // A line is tried as UTF-8 first, also when a code page is configured, and falls back only
    // when its bytes are not valid UTF-8: to Windows-1252 for a UTF-8 console, otherwise to the
    // code page.
    QTest::newRow("UTF-8") << Encoding::Utf8 << u"Привет"_s.toUtf8() << u"Привет"_s;
    QTest::newRow("not UTF-8: Windows-1252") << Encoding::Utf8 << QByteArray("caf\xe9") << u"café"_s;
    QTest::newRow("UTF-8 over 1251") << Encoding::Windows1251 << u"née"_s.toUtf8() << u"née"_s;
    QTest::newRow("1251") << Encoding::Windows1251 << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << u"Привет"_s;
    // The lone lead byte at the end makes the whole line invalid, so all of it is read as
    // Windows-1252, where 0xd0 is Ð.
    QTest::newRow("cut UTF-8 falls back") << Encoding::Utf8 << QByteArray("ok \xd0") << u"ok Ð"_s;
    QTest::newRow("overlong falls back") << Encoding::Utf8 << QByteArray("\xc0\xaf") << u"À¯"_s;
}

void TestConsoleEncoding::typedLines()
{
    QFETCH(Encoding, console);
    QFETCH(QByteArray, typed);
    QFETCH(QString, line);
    ConsoleRig rig;
    rig.state.consoleEncoding = console;
    rig.console.startListening();
    TelnetClient client;
    QVERIFY(logIn(rig, client));
    client.type(typed + "\r\n");
    // The whole list is compared, so a line relayed twice or in pieces fails too.
    QTRY_COMPARE(rig.relayed, QStringList{line});
}

void TestConsoleEncoding::passwordInTheTerminalsEncoding_data()
{
    QTest::addColumn<Encoding>("console");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<bool>("accepted");
    const QString password = u"Пароль"_s;
    QTest::newRow("UTF-8") << Encoding::Utf8 << password.toUtf8() << true;
    QTest::newRow("1251 terminal") << Encoding::Windows1251 << TextCodec::encode(password, Encoding::Windows1251)
                                   << true;
    // The KOI8-R bytes are not valid UTF-8, so they are read as Windows-1252 and give a text other
    // than the password.
    QTest::newRow("UTF-8 terminal typing KOI8-R")
        << Encoding::Utf8 << TextCodec::encode(password, Encoding::Koi8R) << false;
}

void TestConsoleEncoding::passwordInTheTerminalsEncoding()
{
    QFETCH(Encoding, console);
    QFETCH(QByteArray, typed);
    // This local hides the accepted() helper for the rest of the method.
    QFETCH(bool, accepted);
    ConsoleRig rig(u"Пароль"_s);
    rig.state.consoleEncoding = console;
    rig.console.startListening();
    TelnetClient client;
    QVERIFY(client.reachPrompt(rig.port()));
    client.type(typed + "\r\n");
    if (accepted) {
        QVERIFY(client.waitFor("Password accepted.\r\n"));
        QVERIFY(rig.console.isLoggedIn());
    } else {
        // One wrong password is enough for the console to close the connection.
        QVERIFY(client.waitForClose());
        QVERIFY(!rig.console.isLoggedIn());
    }
}

void TestConsoleEncoding::charsetOption_data()
{
    QTest::addColumn<Encoding>("console");
    QTest::addColumn<QByteArray>("offer");
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("mirrored"); // "é" in the terminal's encoding afterwards

    QTest::newRow("UTF-8 accepted") << Encoding::Utf8 << WillCharset << QByteArray(";ISO-8859-1;UTF-8")
                                    << accepted("UTF-8") << QByteArray("\xc3\xa9");
    // The answer repeats the name in the client's own spelling, here without the hyphen.
    QTest::newRow("UTF-8 over a configured code page")
        << Encoding::Windows1252 << WillCharset << QByteArray(" utf8") << accepted("utf8") << QByteArray("\xc3\xa9");
    // The console's setting decides, not the order of the list: windows-1250 wins although UTF-8
    // comes first.
    QTest::newRow("the configured code page first")
        << Encoding::Windows1250 << DoCharset << QByteArray(";UTF-8;windows-1250") << accepted("windows-1250")
        << QByteArray("\xe9");
    QTest::newRow("TTABLE form") << Encoding::Windows1252 << WillCharset << QByteArray("[TTABLE]\x01;UTF-8")
                                 << accepted("UTF-8") << QByteArray("\xc3\xa9");
    QTest::newRow("nothing we write: rejected, unchanged")
        << Encoding::Utf8 << WillCharset << QByteArray(";ISO-8859-1;CP437") << Rejected << QByteArray("\xc3\xa9");
    QTest::newRow("empty list") << Encoding::Windows1252 << WillCharset << QByteArray(";") << Rejected
                                << QByteArray("\xe9");
}

void TestConsoleEncoding::charsetOption()
{
    QFETCH(Encoding, console);
    QFETCH(QByteArray, offer);
    QFETCH(QByteArray, list);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, mirrored);
    ConsoleRig rig;
    rig.state.consoleEncoding = console;
    rig.console.startListening();
    TelnetClient client;
    // The option is settled before the password is typed, and the result has to hold for the line
    // mirrored after the login.
    QVERIFY(client.connectTo(rig.port()));
    client.type(offer);
    const QByteArray agreed = offer == WillCharset ? DoCharset : WillCharset;
    QVERIFY(client.waitFor(agreed));
    client.type(offer); // said again: no second answer, no loop
    client.type(request(list));
    QVERIFY(client.waitFor(answer));
    // The request went out after the repeated offer, so once its answer is in, a second reply to
    // the offer would be in as well.
    QCOMPARE(client.received.count(agreed), 1);
    QVERIFY(logIn(rig, client));
    rig.addChatLine({{ChatColor::White, u"é"_s}});
    QVERIFY(client.waitFor("\r\n"));
    QCOMPARE(withoutTimestamps(client.received), "[ts] " + mirrored + "\r\n");
}

void TestConsoleEncoding::charsetRequestWithoutEnd()
{
    // Unit level: a request that never ends is bounded, answers nothing,
    // and the next one is read as usual.
    TelnetCharset charset;
    charset.reset(Encoding::Windows1252);
    QCOMPARE(charset.feed(WillCharset), DoCharset);
    QCOMPARE(charset.feed("\xff\xfa\x2a\x01;"), QByteArray());
    // Eight MiB of list with no IAC SE. When the end does come, the request has been given up: it
    // draws neither ACCEPTED nor REJECTED, and the encoding stays as it was.
    const QByteArray endless(1024 * 1024, 'U');
    for (int i = 0; i < 8; ++i)
        QCOMPARE(charset.feed(endless), QByteArray());
    QCOMPARE(charset.feed("\xff\xf0"), QByteArray());
    QCOMPARE(charset.terminalEncoding(), Encoding::Windows1252);
    QCOMPARE(charset.feed(request(";UTF-8")), accepted("UTF-8"));
    QCOMPARE(charset.terminalEncoding(), Encoding::Utf8);

    // Through the console: typed lines after the endless part still arrive.
    ConsoleRig rig;
    rig.console.startListening();
    TelnetClient client;
    QVERIFY(logIn(rig, client));
    // No offer was made on this connection, yet the request's bytes are still swallowed and not
    // taken for typed text: only "hello" is relayed.
    client.type("\xff\xfa\x2a\x01;" + QByteArray(256 * 1024, 'U'));
    // The h ends the hex escape. A digit or a letter from a to f in its place would be read as
    // part of the byte.
    client.type("\xff\xf0hello\r\n");
    QTRY_COMPARE(rig.relayed, QStringList{u"hello"_s});
    QVERIFY(client.isConnected());
}

QTEST_GUILESS_MAIN(TestConsoleEncoding)
#include "tst_consoleencoding.moc"
