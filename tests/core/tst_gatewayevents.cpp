#include "core/SessionState.h"
#include "core/TextCodec.h"
#include "gateway/GatewayEvents.h"
#include "gateway/Protocol.h"
#include "support/RecordingSink.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

void handleLines(const QStringList &lines, RecordingSink &sink, SessionState &state)
{
    for (const QString &line : lines)
        handleEventLine(line, sink, state);
}

// Member-list and caption calls only: the chat lines are compared on their own.
QStringList listCalls(const RecordingSink &sink)
{
    QStringList calls;
    for (const QString &entry : sink.log) {
        if (!entry.startsWith(u"addChatLine "))
            calls.append(entry);
    }
    return calls;
}

} // namespace

class TestGatewayEvents : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void events_data();
    void events();
    void channelChangeRefillsTheList();
    void uniqueNameChangesLaterComparisons();
    void mentionsOfTheUser_data();
    void mentionsOfTheUser();
    void malformed_data();
    void malformed();
    void bytesFromTheWire();

private:
    SessionState m_state;
};

void TestGatewayEvents::init()
{
    m_state = SessionState();
}

void TestGatewayEvents::events_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("chat");  // RecordingSink::Describe of each line
    QTest::addColumn<QStringList>("calls"); // member-list and caption calls
    QTest::addColumn<QStringList>("rows");  // member list afterwards

    const QString ch = u"1007 CHANNEL \"Lobby\""_s;
    const QString joined = u"[green]You have joined channel Lobby."_s;

    QTest::newRow("1007 enters the channel")
        << QStringList{ch} << QStringList{joined} << QStringList{u"clearNicks"_s, u"setChannelCaption Lobby"_s}
        << QStringList();

    QTest::newRow("1001 flags 0010: product picture")
        << QStringList{ch, u"1001 USER Zed 0010 [STAR]"_s} << QStringList{joined}
        << QStringList{u"clearNicks"_s, u"setChannelCaption Lobby"_s, u"addNick Zed&STAR|Zed|10"_s,
                       u"setChannelCaption Lobby"_s}
        << QStringList{u"Zed&STAR|Zed|10"_s};
    QTest::newRow("1001 flags 0022: squelched wins")
        << QStringList{u"1001 USER Zed 0022 [STAR]"_s} << QStringList()
        << QStringList{u"addNick Zed&STAR|Zed|5"_s, u"setChannelCaption "_s} << QStringList{u"Zed&STAR|Zed|5"_s};
    QTest::newRow("1001 flags 000A: sysop wins")
        << QStringList{u"1001 USER Zed 000A [W2BN]"_s} << QStringList()
        << QStringList{u"addNick Zed&W2BN|Zed|4"_s, u"setChannelCaption "_s} << QStringList{u"Zed&W2BN|Zed|4"_s};
    QTest::newRow("1001 word after the product")
        << QStringList{u"1001 USER Zed 0000 [SEXP] 1 2 3"_s} << QStringList()
        << QStringList{u"addNick Zed&SEXP|Zed|13"_s, u"setChannelCaption "_s} << QStringList{u"Zed&SEXP|Zed|13"_s};

    QTest::newRow("1002 join names keep their spelling")
        << QStringList{u"1002 JOIN A 0000 [CHAT]"_s, u"1002 JOIN B 0000 [JSTR]"_s, u"1002 JOIN C 0000 [D2XP]"_s}
        << QStringList{u"[green]A has joined the channel using chat."_s,
                       u"[green]B has joined the channel using Japanese Starcraft."_s,
                       u"[green]C has joined the channel using Diablo II: Lord of Destruction."_s}
        << QStringList{u"addNick A&CHAT|A|7"_s, u"setChannelCaption "_s,  u"addNick B&JSTR|B|12"_s,
                       u"setChannelCaption "_s, u"addNick C&D2XP|C|16"_s, u"setChannelCaption "_s}
        << QStringList{u"A&CHAT|A|7"_s, u"B&JSTR|B|12"_s, u"C&D2XP|C|16"_s};
    QTest::newRow("1002 unknown product") << QStringList{ch, u"1002 JOIN Zed 0000 [star]"_s}
                                          << QStringList{joined, u"[green]Zed has joined the channel using Unknown."_s}
                                          << QStringList{u"clearNicks"_s, u"setChannelCaption Lobby"_s,
                                                         u"addNick Zed&star|Zed|18"_s, u"setChannelCaption Lobby"_s}
                                          << QStringList{u"Zed&star|Zed|18"_s};

    QTest::newRow("1003 removes the first row of that name only")
        << QStringList{u"1001 USER Zed 0000 [STAR]"_s, u"1001 USER zed 0000 [STAR]"_s, u"1001 USER Zed 0000 [CHAT]"_s,
                       u"1003 LEAVE Zed 0000"_s}
        << QStringList{u"[green]Zed has left the channel."_s}
        << QStringList{u"addNick Zed&STAR|Zed|10"_s, u"setChannelCaption "_s,     u"addNick zed&STAR|zed|10"_s,
                       u"setChannelCaption "_s,      u"addNick Zed&CHAT|Zed|7"_s, u"setChannelCaption "_s,
                       u"removeNick Zed"_s,          u"setChannelCaption "_s}
        << QStringList{u"zed&STAR|zed|10"_s, u"Zed&CHAT|Zed|7"_s};

    QTest::newRow("1004 from another user")
        << QStringList{u"2010 NAME Zed"_s, u"1004 WHISPER zed 0000 \"hi  there\""_s}
        << QStringList{u"{whisper}[highlight]<From: zed> [lightgrey]hi  there"_s} << QStringList() << QStringList();
    QTest::newRow("1004 from the user") << QStringList{u"2010 NAME Zed"_s, u"1004 WHISPER Zed 0000 \"hi\""_s}
                                        << QStringList{u"[cyan]<From: Zed> [lightgrey]hi"_s} << QStringList()
                                        << QStringList();

    QTest::newRow("1005 operator: one white segment")
        << QStringList{u"1005 TALK Ann 0012 \"hello  there \""_s} << QStringList{u"[white]<Ann> hello  there "_s}
        << QStringList() << QStringList();
    QTest::newRow("1005 flags 0010: yellow name, white text")
        << QStringList{u"1005 TALK Ann 0010 \"hello  there \""_s}
        << QStringList{u"[yellow]<Ann> [white]hello  there "_s} << QStringList() << QStringList();
    QTest::newRow("1005 from the user is not special")
        << QStringList{u"2010 NAME Zed"_s, u"1005 TALK Zed 0000 \"x\""_s} << QStringList{u"[yellow]<Zed> [white]x"_s}
        << QStringList() << QStringList();

    QTest::newRow("1009 flags 0001: back to the product's picture")
        << QStringList{u"1001 USER Zed 0001 [SEXP]"_s, u"1009 USER Zed 0001"_s} << QStringList()
        << QStringList{u"addNick Zed&SEXP|Zed|1"_s, u"setChannelCaption "_s, u"updateNickIcon Zed|0"_s}
        << QStringList{u"Zed&SEXP|Zed|13"_s};
    QTest::newRow("1009 flags 0022: squelched")
        << QStringList{u"1001 USER Zed 0000 [SEXP]"_s, u"1009 USER Zed 0022"_s} << QStringList()
        << QStringList{u"addNick Zed&SEXP|Zed|13"_s, u"setChannelCaption "_s, u"updateNickIcon Zed|5"_s}
        << QStringList{u"Zed&SEXP|Zed|5"_s};
    QTest::newRow("1009 flags 0002: operator")
        << QStringList{u"1001 USER Zed 0000 [SEXP]"_s, u"1009 USER Zed 0002"_s} << QStringList()
        << QStringList{u"addNick Zed&SEXP|Zed|13"_s, u"setChannelCaption "_s, u"updateNickIcon Zed|2"_s}
        << QStringList{u"Zed&SEXP|Zed|2"_s};

    QTest::newRow("1010 to a user") << QStringList{u"1010 WHISPER Ann 0000 \"see  you\""_s}
                                    << QStringList{u"[cyan]<To: Ann> [lightgrey]see  you"_s} << QStringList()
                                    << QStringList();
    QTest::newRow("1018 information") << QStringList{u"1018 INFO \"Welcome to Battle.net!\""_s}
                                      << QStringList{u"[yellow]Welcome to Battle.net!"_s} << QStringList()
                                      << QStringList();
    QTest::newRow("1019 error") << QStringList{u"1019 ERROR \"That user is not logged on.\""_s}
                                << QStringList{u"[red]Error: That user is not logged on."_s} << QStringList()
                                << QStringList();

    QTest::newRow("1023 other member") << QStringList{u"1023 EMOTE Ann 0010 \"waves  hi\""_s}
                                       << QStringList{u"[yellow]<Ann waves  hi> "_s} << QStringList() << QStringList();
    QTest::newRow("1023 operator") << QStringList{u"1023 EMOTE Ann 0002 \"bows\""_s}
                                   << QStringList{u"[white]<Ann bows> "_s} << QStringList() << QStringList();
    QTest::newRow("1023 the user, even as operator")
        << QStringList{u"2010 NAME Zed"_s, u"1023 EMOTE Zed 0002 \"bows\""_s} << QStringList{u"[cyan]<Zed bows> "_s}
        << QStringList() << QStringList();

    QTest::newRow("2000 and unlisted codes do nothing")
        << QStringList{u"2000 NULL"_s, u"1006 X Y 0 \"z\""_s, u"3000 X \"y\""_s, u"1018"_s} << QStringList()
        << QStringList() << QStringList();
    QTest::newRow("leading space hides the code") << QStringList{u" 1002 JOIN Zed 0000 [STAR]"_s, u" 1018 INFO \"x\""_s}
                                                  << QStringList() << QStringList() << QStringList();
}

void TestGatewayEvents::events()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, chat);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, rows);
    RecordingSink sink;
    handleLines(lines, sink, m_state);
    QCOMPARE(sink.chat(), chat);
    QCOMPARE(listCalls(sink), calls);
    QCOMPARE(sink.nickRows(), rows);
}

void TestGatewayEvents::channelChangeRefillsTheList()
{
    RecordingSink sink;
    handleLines({u"1007 CHANNEL \"Old\""_s, u"1001 USER Gone 0000 [STAR]"_s, u"1007 CHANNEL \"Public Chat 1\""_s,
                 u"1001 USER Zed 0010 [CHAT]"_s, u"1001 USER Ann 0012 [STAR]"_s, u"1001 USER Bob 0000 [D2DV]"_s},
                sink, m_state);
    QCOMPARE(m_state.channel, u"Public Chat 1"_s);
    QCOMPARE(sink.nickRows(), (QStringList{u"Zed&CHAT|Zed|7"_s, u"Ann&STAR|Ann|2"_s, u"Bob&D2DV|Bob|15"_s}));
    QCOMPARE(sink.captions,
             (QStringList{u"Old"_s, u"Old"_s, u"Public Chat 1"_s, u"Public Chat 1"_s, u"Public Chat 1"_s,
                          u"Public Chat 1"_s}));
    // The list is emptied before the new name is shown with a count of 0.
    const qsizetype clear = sink.log.lastIndexOf(u"clearNicks"_s);
    QCOMPARE(sink.log.at(clear + 1), u"setChannelCaption Public Chat 1"_s);
    QCOMPARE(sink.log.at(clear + 2), u"addChatLine [green]You have joined channel Public Chat 1."_s);
}

void TestGatewayEvents::uniqueNameChangesLaterComparisons()
{
    RecordingSink sink;
    // Before any 2010 nobody is the user.
    handleLines({u"1004 WHISPER Zed 0000 \"a\""_s, u"2010 NAME Zed#2"_s, u"1004 WHISPER Zed 0000 \"b\""_s,
                 u"1004 WHISPER Zed#2 0000 \"c\""_s, u"1023 EMOTE Zed#2 0000 \"d\""_s},
                sink, m_state);
    QCOMPARE(m_state.uniqueName, u"Zed#2"_s);
    QCOMPARE(sink.chat(),
             (QStringList{u"{whisper}[highlight]<From: Zed> [lightgrey]a"_s,
                          u"{whisper}[highlight]<From: Zed> [lightgrey]b"_s, u"[cyan]<From: Zed#2> [lightgrey]c"_s,
                          u"[cyan]<Zed#2 d> "_s}));
    // The unique name is the rest of the line, spaces and all.
    handleEventLine(u"2010 NAME Zed the  Great "_s, sink, m_state);
    QCOMPARE(m_state.uniqueName, u"Zed the  Great "_s);
    // m_state.channel is left alone by everything but 1007.
    QCOMPARE(m_state.channel, QString());
}

void TestGatewayEvents::mentionsOfTheUser_data()
{
    QTest::addColumn<QString>("name"); // the user's, as the gateway reported it
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("mention");
    QTest::newRow("alone") << u"Kor"_s << u"Kor"_s << true;
    QTest::newRow("letter case ignored") << u"Kor"_s << u"hey kOR, look"_s << true;
    QTest::newRow("between punctuation") << u"Kor"_s << u"(Kor)?"_s << true;
    QTest::newRow("second of two places") << u"Kor"_s << u"Korrigan or Kor"_s << true;
    QTest::newRow("start of a longer word") << u"Kor"_s << u"Korrigan"_s << false;
    QTest::newRow("end of a longer word") << u"Kor"_s << u"Tykor"_s << false;
    QTest::newRow("underscore joins words") << u"Kor"_s << u"Kor_2"_s << false;
    QTest::newRow("name with a # part") << u"alice#2"_s << u"thanks alice#2."_s << true;
    QTest::newRow("# part differs") << u"alice#2"_s << u"alice#23"_s << false;
    QTest::newRow("account part only") << u"alice#2"_s << u"alice"_s << false;
    // The name is plain text, not a pattern.
    QTest::newRow("regex characters, literal") << u"a.b*(c"_s << u"see a.b*(c"_s << true;
    QTest::newRow("regex characters, not a pattern") << u"a.b*(c"_s << u"axbbb(c"_s << false;
    QTest::newRow("a name's first letter in other words first") << u"Kor"_s << u"kkokoKOR kor"_s << true;
    QTest::newRow("name beyond ASCII, letter case ignored") << u"\u00c4rni"_s << u"hallo \u00e4RNI!"_s << true;
    QTest::newRow("text beyond ASCII") << u"Kor"_s << u"\u043f\u0440\u0438\u0432\u0435\u0442 KOR"_s << true;
    QTest::newRow("no name reported yet") << QString() << u"anything at all"_s << false;
    QTest::newRow("name longer than the text") << QString(65536, u'n') << QString(300, u'n') << false;
}

void TestGatewayEvents::mentionsOfTheUser()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, mention);
    m_state.uniqueName = name;
    RecordingSink sink;
    handleLines({u"1005 TALK Ann 0010 \""_s + text + u'"', u"1023 EMOTE Ann 0010 \""_s + text + u'"'}, sink, m_state);
    QCOMPARE(sink.lines.size(), 2);
    const LineMark expected = mention ? LineMark::Mention : LineMark::None;
    QCOMPARE(sink.lines.at(0).mark, expected);
    QCOMPARE(sink.lines.at(1).mark, expected);
    QCOMPARE(sink.lines.at(0).value(0).color, mention ? ChatColor::Highlight : ChatColor::Yellow);

    // The user's own line never marks itself.
    if (!name.isEmpty()) {
        handleLines({u"1005 TALK "_s + name + u" 0010 \""_s + text + u'"'}, sink, m_state);
        QCOMPARE(sink.lines.size(), 3);
        QCOMPARE(sink.lines.at(2).mark, LineMark::None);
    }
}

void TestGatewayEvents::malformed_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("texts"); // chat texts, colours aside
    QTest::addColumn<QStringList>("keys");  // member keys afterwards
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("unique");

    // Every row starts from: channel "Lobby", user "Me", row Zed&STAR.
    const QStringList zed{u"Zed&STAR"_s};
    const QString lobby = u"Lobby"_s;
    const QString me = u"Me"_s;
    const QStringList none;

    QTest::newRow("empty line") << QString() << none << zed << lobby << me;
    QTest::newRow("only spaces") << u"     "_s << none << zed << lobby << me;
    QTest::newRow("code alone") << u"1005"_s << none << zed << lobby << me;
    QTest::newRow("code and space") << u"1005 "_s << none << zed << lobby << me;

    QTest::newRow("1001 no product") << u"1001 USER Ann 0010"_s << none << zed << lobby << me;
    QTest::newRow("1001 no flags") << u"1001 USER Ann"_s << none << zed << lobby << me;
    QTest::newRow("1001 empty product") << u"1001 USER Ann 0010 "_s << none << QStringList{u"Zed&STAR"_s, u"Ann&"_s}
                                        << lobby << me;
    QTest::newRow("1001 one-char product")
        << u"1001 USER Ann 0010 ["_s << none << QStringList{u"Zed&STAR"_s, u"Ann&"_s} << lobby << me;
    QTest::newRow("1001 non-hex flags") << u"1001 USER Ann zz!- [STAR]"_s << none
                                        << QStringList{u"Zed&STAR"_s, u"Ann&STAR"_s} << lobby << me;
    QTest::newRow("1001 huge flags") << u"1001 USER Ann FFFFFFFFFFFFFFFFFFFF [STAR]"_s << none
                                     << QStringList{u"Zed&STAR"_s, u"Ann&STAR"_s} << lobby << me;
    QTest::newRow("1002 double space") << u"1002 JOIN Ann  0010 [STAR]"_s << none << zed << lobby << me;
    QTest::newRow("1002 no product") << u"1002 JOIN Ann 0010"_s << none << zed << lobby << me;

    QTest::newRow("1003 no name") << u"1003 LEAVE"_s << none << zed << lobby << me;
    QTest::newRow("1003 empty name") << u"1003 LEAVE "_s << QStringList{u" has left the channel."_s} << zed << lobby
                                     << me;

    QTest::newRow("1004 no text") << u"1004 WHISPER Me 0010"_s << none << zed << lobby << me;
    QTest::newRow("1004 one-char text") << u"1004 WHISPER Me 0010 \""_s << QStringList{u"<From: Me> "_s} << zed << lobby
                                        << me;

    QTest::newRow("1005 name only") << u"1005 TALK Ann"_s << none << zed << lobby << me;
    QTest::newRow("1005 no text") << u"1005 TALK Ann 0010"_s << none << zed << lobby << me;
    QTest::newRow("1005 empty text") << u"1005 TALK Ann 0010 "_s << QStringList{u"<Ann> "_s} << zed << lobby << me;
    QTest::newRow("1005 one-char text") << u"1005 TALK Ann 0010 x"_s << QStringList{u"<Ann> "_s} << zed << lobby << me;
    QTest::newRow("1005 non-hex flags") << u"1005 TALK Ann \u00ff\u0000 \"hi\""_s << QStringList{u"<Ann> hi"_s} << zed
                                        << lobby << me;
    QTest::newRow("1005 huge flags") << u"1005 TALK Ann 123456789ABCDEF \"hi\""_s << QStringList{u"<Ann> hi"_s} << zed
                                     << lobby << me;

    QTest::newRow("1007 no name") << u"1007 CHANNEL"_s << none << zed << lobby << me;
    QTest::newRow("1007 empty name") << u"1007 CHANNEL "_s << QStringList{u"You have joined channel ."_s}
                                     << QStringList() << QString() << me;
    QTest::newRow("1007 one-char name") << u"1007 CHANNEL \""_s << QStringList{u"You have joined channel ."_s}
                                        << QStringList() << QString() << me;

    QTest::newRow("1009 no flags") << u"1009 USER Zed"_s << none << zed << lobby << me;
    QTest::newRow("1009 non-hex flags") << u"1009 USER Zed xyz"_s << none << zed << lobby << me;

    QTest::newRow("1010 no text") << u"1010 WHISPER Ann"_s << none << zed << lobby << me;
    QTest::newRow("1018 no text") << u"1018 INFO"_s << none << zed << lobby << me;
    QTest::newRow("1018 empty text") << u"1018 INFO "_s << QStringList{QString()} << zed << lobby << me;
    QTest::newRow("1019 no text") << u"1019 ERROR"_s << none << zed << lobby << me;
    QTest::newRow("1019 one-char text") << u"1019 ERROR \""_s << QStringList{u"Error: "_s} << zed << lobby << me;
    QTest::newRow("1023 no text") << u"1023 EMOTE Ann 0010"_s << none << zed << lobby << me;
    QTest::newRow("1023 one-char text") << u"1023 EMOTE Ann 0010 \""_s << QStringList{u"<Ann > "_s} << zed << lobby
                                        << me;

    QTest::newRow("2010 no name") << u"2010 NAME"_s << none << zed << lobby << me;
    QTest::newRow("2010 empty name") << u"2010 NAME "_s << none << zed << lobby << QString();

    QTest::newRow("NUL and 0xFF inside") << u"1018 INFO \"a\u0000b\u00ff\""_s << QStringList{u"a\u0000b\u00ff"_s} << zed
                                         << lobby << me;
    QTest::newRow("NUL in the code") << u"1018\u0000INFO \"x\""_s << none << zed << lobby << me;
}

void TestGatewayEvents::malformed()
{
    QFETCH(QString, line);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, keys);
    QFETCH(QString, channel);
    QFETCH(QString, unique);

    RecordingSink sink;
    m_state.channel = u"Lobby"_s;
    m_state.uniqueName = u"Me"_s;
    sink.nicks.append({u"Zed&STAR"_s, u"Zed"_s, 10});

    handleEventLine(line, sink, m_state);

    QCOMPARE(sink.chatTexts(), texts);
    QStringList got;
    for (const RecordingSink::Row &row : sink.nicks) {
        got.append(row.key);
        // Whatever the flags held, the picture is a real one.
        QVERIFY2(row.icon >= 1 && row.icon <= 18, qPrintable(QString::number(row.icon)));
    }
    QCOMPARE(got, keys);
    QCOMPARE(m_state.channel, channel);
    QCOMPARE(m_state.uniqueName, unique);
}

void TestGatewayEvents::bytesFromTheWire()
{
    // Every byte value as a member name and as message text decodes and is
    // shown literally, markup included.
    QByteArray raw("1005 TALK <b>x</b> 0010 \"");
    for (int i = 1; i < 256; ++i) {
        if (i != '\r' && i != '\n')
            raw.append(char(i));
    }
    raw.append("\"\r\n");
    RecordingSink sink;
    Protocol::LineFramer framer;
    const QStringList lines = framer.feed(raw);
    QCOMPARE(lines.size(), 1);
    handleEventLine(lines.first(), sink, m_state);
    QCOMPARE(sink.lines.size(), 1);
    const ChatLine &line = sink.lines.first();
    QCOMPARE(line.size(), 2);
    QCOMPARE(line.at(0).text, u"<<b>x</b>> "_s);
    QCOMPARE(line.at(1).text.size(), 253);
    QCOMPARE(TextCodec::toWire(line.at(1).text), raw.mid(25, 253));
}

QTEST_GUILESS_MAIN(TestGatewayEvents)
#include "tst_gatewayevents.moc"
