#include "console/TelnetConsole.h"
#include "core/TextCodec.h"
#include "platform/AsyncSocket.h"
#include "support/ConsoleRig.h"
#include "support/TerminalTelnet.h"

#include <QTest>

using namespace Qt::StringLiterals;

// The telnet console against the system's own telnet client in a
// pseudo-terminal: what a member says reaches the screen as text, never as
// telnet commands or terminal controls. Linux only, as its pseudo-terminal is.
class tst_TelnetTerminal : public QObject
{
    Q_OBJECT

private slots:
    void memberCannotBlankARealTelnetClient();
    void passwordIsNotShownButLaterLinesAre();
    void utf8MirrorInAUtf8Terminal();
};

void tst_TelnetTerminal::memberCannotBlankARealTelnetClient()
{
    // The attack: a member says "\xff\xfa", which the client's telnet took as
    // the start of a subnegotiation and then showed nothing until IAC SE.
    if (TerminalTelnet::program().isEmpty())
        QSKIP("no telnet client installed (Debian package telnet)");
    ConsoleRig rig(u"Secret"_s, u"Me"_s);
    rig.state.consoleEncoding = Encoding::Windows1252; // an 8-bit terminal's forms
    rig.console.startListening();
    QCOMPARE(rig.socket.state(), AsyncSocket::State::Listening);
    TerminalTelnet telnet;
    QVERIFY(telnet.start(rig.port()));
    QVERIFY(telnet.waitFor("Passowrd: "));
    telnet.type("Secret\r");
    QVERIFY(telnet.waitFor("Password accepted."));

    rig.addChatLine({{ChatColor::Yellow, u"<Mallory> "_s}, {ChatColor::White, TextCodec::fromWire("\xff\xfa")}});
    rig.addChatLine({{ChatColor::Yellow, u"<Mallory> "_s}, {ChatColor::White, QString::fromUtf16(u"\u203a[2J\u2122")}});
    rig.addChatLine({ChatSegment{ChatColor::Yellow, u"still shown"_s}});
    QVERIFY2(telnet.waitFor("still shown"), telnet.screen().constData());
    QVERIFY(telnet.screen().contains("<Mallory> >[2JTM"));
    for (const char c : telnet.screen())
        QVERIFY2(uchar(c) < 0x80 || uchar(c) > 0x9F, telnet.screen().toHex().constData());
}

void tst_TelnetTerminal::passwordIsNotShownButLaterLinesAre()
{
    if (TerminalTelnet::program().isEmpty())
        QSKIP("no telnet client installed (Debian package telnet)");
    ConsoleRig rig(u"Secret"_s, u"Me"_s);
    rig.console.startListening();
    TerminalTelnet telnet;
    QVERIFY(telnet.start(rig.port()));
    QVERIFY(telnet.waitFor("Passowrd: "));
    // A key at a time, as a person types.
    for (const char key : QByteArray("Secret\r"))
        telnet.type(QByteArray(1, key));
    QVERIFY(telnet.waitFor("Password accepted."));
    QVERIFY2(!telnet.screen().contains("Secret"), telnet.screen().constData());
    QVERIFY2(!telnet.screen().contains("******"), telnet.screen().constData());

    // The client echoes its own typing again.
    telnet.type("hello there\r");
    QTRY_COMPARE(rig.relayed, QStringList{u"hello there"_s});
    QVERIFY2(telnet.waitFor("hello there"), telnet.screen().constData());
}

void tst_TelnetTerminal::utf8MirrorInAUtf8Terminal()
{
    // The console's default: every character as UTF-8, which the system's
    // telnet hands to a UTF-8 terminal as it is; what a member types in UTF-8
    // comes back as the same text.
    if (TerminalTelnet::program().isEmpty())
        QSKIP("no telnet client installed (Debian package telnet)");
    ConsoleRig rig(u"Пароль"_s, u"Me"_s);
    rig.console.startListening();
    TerminalTelnet telnet;
    QVERIFY(telnet.start(rig.port(), true));
    QVERIFY(telnet.waitFor("Passowrd: "));
    telnet.type(u"Пароль\r"_s.toUtf8());
    QVERIFY2(telnet.waitFor("Password accepted."), telnet.screen().constData());

    const QString text = QString::fromUtf16(u"Grüße € Привет 中文 שלום \U0001F600 \u00ff\u00fa");
    rig.addChatLine({{ChatColor::Yellow, u"<Ян> "_s}, {ChatColor::White, text}});
    rig.addChatLine({ChatSegment{ChatColor::Yellow, u"still shown"_s}});
    QVERIFY2(telnet.waitFor("still shown"), telnet.screen().constData());
    QVERIFY2(telnet.screen().contains((u"<Ян> "_s + text).toUtf8()), telnet.screen().toHex().constData());
    QVERIFY(TextCodec::isUtf8(telnet.screen()));

    telnet.type(u"Привет, 世界\r"_s.toUtf8());
    QTRY_COMPARE(rig.relayed, QStringList{u"Привет, 世界"_s});
}

QTEST_GUILESS_MAIN(tst_TelnetTerminal)
#include "tst_telnetterminal.moc"
