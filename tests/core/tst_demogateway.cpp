/*
 * Runs the demo gateway inside the test process and talks to it over loopback sockets, then starts
 * the built program through QProcess and checks it from outside. LineClient cuts what arrives into
 * lines; its logIn() waits for the member listing, and answerTo() sends a command with a marker
 * emote behind it and returns the lines in between. An in-process gateway works only while the
 * event loop runs, so waits go through qWaitFor() or QTRY_COMPARE. Received lines pile up until
 * they are cleared, which decides what a later wait can match.
 */
#include "core/TextCodec.h"
#include "core/TextUtils.h"
#include "support/TestHelpers.h"
#include "tools/demo-gateway/DemoGateway.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;
using Demo::DemoGateway;
using TestHelpers::waitForQuiet;

namespace {

// A client that reads the gateway's CR LF lines and notes any other framing.
class LineClient
{
public:
    // A read may bring part of a line or several lines, so bytes gather in buffer, and only what
    // ends in CR LF is taken out; the rest waits for the next read. The lambda holds this, so a
    // LineClient has to stay where it was made.
    LineClient()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            buffer += socket.readAll();
            qsizetype end;
            while ((end = buffer.indexOf("\r\n")) >= 0) {
                const QByteArray line = buffer.left(end);
                // The cut was made at the first CR LF, so a CR or LF still in the line stood
                // alone. The flag stays set, and one check at the end of a test covers all lines.
                if (line.contains('\r') || line.contains('\n'))
                    badFraming = true;
                lines.append(TextCodec::decodeLine(line, Encoding::Windows1252)); // as the client reads

                buffer.remove(0, end + 2);
            }
        });
    }

    // True means only that the system completed the connection. An in-process gateway takes it up
    // when the event loop next runs, so a test that depends on the number of clients waits for
    // clientCount() as well.
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(5000);
    }

    // flush() passes the bytes to the system at once, so pieces written one after another do not
    // gather in Qt's write buffer.
    void write(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000)
    {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    // Looks through all lines kept so far, so an earlier copy satisfies it at once. To wait for
    // the same line a second time, lines has to be cleared in between.
    bool waitForLine(const QString &line, int timeoutMs = 5000)
    {
        return waitFor([&] { return lines.contains(line); }, timeoutMs);
    }

    bool waitForDisconnect(int timeoutMs = 5000)
    {
        return waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }

    // Logs in and waits for the whole member listing of the demo channel.
    bool logIn(const QString &account, int membersExpected, const QString &password = u"demo"_s)
    {
        write("\x03\x04" + TextCodec::toWire(account) + "\r\n" + TextCodec::toWire(password) + "\r\n");
        // The count has to fit exactly and includes the client itself: 1 plus the cast for the
        // first one in, 2 plus the cast when another client is there already.
        return waitFor([&] { return listing().size() == membersExpected; });
    }

    // The USER lines after the last CHANNEL line.
    QStringList listing() const
    {
        QStringList users;
        for (const QString &line : lines) {
            // A CHANNEL line starts the listing afresh, so after a /join only the new channel's
            // members count. JOIN and LEAVE lines are not applied: this is the channel as it was
            // on entry.
            if (line.startsWith(u"1007 "))
                users.clear();
            else if (line.startsWith(u"1001 "))
                users.append(line);
        }
        return users;
    }

    // Sends `bytes` and then an emote that marks the end, and returns what
    // came back before the mark, without the cast's talk (which may answer any
    // time). The gateway handles lines in order, so this is all the first
    // line drew.
    QStringList answerTo(const QByteArray &bytes, const QString &self)
    {
        // Lines from before the command must not end up in its answer. What a test still needs
        // from them has to be read before this call.
        lines.clear();
        write(bytes + "\r\n/me --end of answer--\r\n");
        const QString mark = u"1023 EMOTE %1 0010 \"--end of answer--\""_s.arg(self);
        // A timeout returns a list that no test expects, since an empty one would pass for "no
        // answer due".
        if (!waitForLine(mark))
            return {u"no answer"_s};
        QStringList answer;
        for (const QString &line : std::as_const(lines)) {
            if (line == mark)
                break;
            // Talk by the client itself is kept, so an echo would show up in the answer. The space
            // after self keeps the name apart from longer ones that begin the same.
            if (!line.startsWith(u"1005 TALK ") || line.startsWith(u"1005 TALK "_s + self + u' '))
                answer.append(line);
        }
        return answer;
    }

    QTcpSocket socket;
    QByteArray buffer;
    QStringList lines;
    bool badFraming = false;
};

DemoGateway::Options quietOptions()
{
    DemoGateway::Options options;
    options.seed = 20261222;
    options.scriptMinMs = 0; // scripted events only when a test runs them
    options.replyMinMs = 20;
    options.replyMaxMs = 40;
    return options;
}

QString nameOf(const QString &userLine)
{
    return userLine.section(u' ', 2, 2);
}

} // namespace

class tst_DemoGateway : public QObject
{
    Q_OBJECT

private slots:
    void loginAnswer_data();
    void loginAnswer();
    void loginRefused_data();
    void loginRefused();
    void commands_data();
    void commands();
    void whisperReplyIsBounded();
    void twoClientsSeeEachOther();
    void scriptedLinesParse();
    void fullGatewayRefuses();
    void program();
    void programRejectsBadArguments_data();
    void programRejectsBadArguments();
};

void tst_DemoGateway::loginAnswer_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QString>("name");

    // The literal is in two parts because A is a hex digit: written as one, the escape would run
    // on into the name.
    QTest::newRow("one write") << QList<QByteArray>{"\x03\x04"
                                                    "Alice\r\ndemo\r\n"}
                               << u"Alice"_s;
    QList<QByteArray> bytes;
    // CR and LF arrive apart here, and the LF must not be taken for an empty line of its own,
    // which would stand as the password.
    for (const char c : QByteArray("\x03\x04"
                                   "Alice\r\ndemo\r\n"))
        bytes.append(QByteArray(1, c));
    QTest::newRow("byte by byte") << bytes << u"Alice"_s;
    QTest::newRow("typed by hand, LF only") << QList<QByteArray>{"Alice\n", "demo\n"} << u"Alice"_s;
    QTest::newRow("CR only") << QList<QByteArray>{"\x03\x04"
                                                  "Alice\rdemo\r"}
                             << u"Alice"_s;
    // Zed of the cast holds the name whatever its case, so the client keeps its own spelling and
    // gets #2 added.
    QTest::newRow("a cast member's name, other case") << QList<QByteArray>{"\x03\x04"
                                                                           "zed\r\ndemo\r\n"}
                                                      << u"zed#2"_s;
}

void tst_DemoGateway::loginAnswer()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QString, name);

    DemoGateway gateway(quietOptions());
    QVERIFY(gateway.listen(0));
    LineClient client;
    QVERIFY(client.connectTo(gateway.serverPort()));
    // Each piece is taken on its own before the next goes.
    for (const QByteArray &piece : writes) {
        client.write(piece);
        // Runs the event loop so that the gateway can read this piece before the next one is
        // written; otherwise several could arrive as one.
        QVERIFY(waitForQuiet(5));
    }
    const QStringList cast = gateway.presentCast();
    QVERIFY(client.waitFor([&] { return client.listing().size() == 1 + cast.size(); }));

    QCOMPARE(client.lines.value(0), u"2010 NAME "_s + name);
    const qsizetype channel = client.lines.indexOf(u"1007 CHANNEL \"Tervon Demo\""_s);
    QVERIFY(channel > 0);
    // Everything between the NAME line and the channel must be INFO with some text. With the
    // channel at index 4 that is three lines, and all three have to match.
    QVERIFY(client.lines.mid(1, channel - 1).filter(QRegularExpression(u"^1018 INFO \".+\"$"_s)).size() == channel - 1);
    const QStringList listing = client.listing();
    // The client stands first in its own listing, followed by the cast in the order of
    // presentCast().
    QCOMPARE(listing.first(), u"1001 USER %1 0010 [CHAT]"_s.arg(name));
    QStringList listed;
    for (const QString &line : listing.mid(1))
        listed.append(nameOf(line));
    QCOMPARE(listed, cast);
    QVERIFY(!client.badFraming);
}

void tst_DemoGateway::loginRefused_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("error");

    QTest::newRow("wrong password") << QByteArray("\x03\x04"
                                                  "Alice\r\nDemo\r\n")
                                    << u"Invalid password."_s;
    QTest::newRow("empty account") << QByteArray("\x03\x04\r\ndemo\r\n") << u"Invalid account name."_s;
    QTest::newRow("space in account") << QByteArray("\x03\x04"
                                                    "Al ice\r\ndemo\r\n")
                                      << u"Invalid account name."_s;
    QTest::newRow("control character in account") << QByteArray("\x03\x04"
                                                                "Al\x01ice\r\ndemo\r\n")
                                                  << u"Invalid account name."_s;
    // The line is refused for its length before it is judged as a name, hence the different error.
    QTest::newRow("overlong account") << QByteArray("\x03\x04" + QByteArray(5000, 'a') + "\r\ndemo\r\n")
                                      << u"That line is too long."_s;
}

void tst_DemoGateway::loginRefused()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, error);

    DemoGateway gateway(quietOptions());
    QVERIFY(gateway.listen(0));
    LineClient client;
    QVERIFY(client.connectTo(gateway.serverPort()));
    // What follows a refused login is not read.
    client.write(record + "/me is still here\r\n");
    QVERIFY(client.waitForDisconnect());
    // Comparing the whole list shows that no NAME line came before the error and that the emote
    // behind the login drew nothing.
    QCOMPARE(client.lines, QStringList{u"1019 ERROR \"%1\""_s.arg(error)});
    QVERIFY(QTest::qWaitFor([&] { return gateway.clientCount() == 0; }, 5000));
}

void tst_DemoGateway::commands_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("answer");

    // The cast is not in this channel, so the listing holds the client alone.
    QTest::newRow("join") << QByteArray("/join Elsewhere")
                          << QStringList{u"1007 CHANNEL \"Elsewhere\""_s, u"1001 USER Alice 0010 [CHAT]"_s};
    QTest::newRow("join alias, name with a space")
        << QByteArray("/j  Back Room ")
        << QStringList{u"1007 CHANNEL \"Back Room\""_s, u"1001 USER Alice 0010 [CHAT]"_s};
    QTest::newRow("join without a channel")
        << QByteArray("/join") << QStringList{u"1019 ERROR \"What channel do you want to join?\""_s};
    QTest::newRow("join an overlong channel") << QByteArray("/join " + QByteArray(40, 'c'))
                                              << QStringList{u"1019 ERROR \"That is not a valid channel name.\""_s};
    // The sender gets a confirmation with code 1010 that carries the target's name and flags. The
    // target's own copy has code 1004.
    QTest::newRow("whisper a cast member")
        << QByteArray("/w Zed hi there") << QStringList{u"1010 WHISPER Zed 0012 \"hi there\""_s};
    // The name is matched without regard to case and comes back in Mira's spelling. The text after
    // it is passed on unchanged, its double space included.
    QTest::newRow("whisper alias, other case, inner spaces")
        << QByteArray("/whisper mira two  spaces") << QStringList{u"1010 WHISPER Mira 0010 \"two  spaces\""_s};
    QTest::newRow("m alias") << QByteArray("/m Pell ok") << QStringList{u"1010 WHISPER Pell 0014 \"ok\""_s};
    QTest::newRow("whisper someone absent")
        << QByteArray("/w Nobody hi") << QStringList{u"1019 ERROR \"That user is not logged on.\""_s};
    QTest::newRow("whisper without text")
        << QByteArray("/w Zed") << QStringList{u"1019 ERROR \"What do you want to say?\""_s};
    QTest::newRow("emote") << QByteArray("/me waves") << QStringList{u"1023 EMOTE Alice 0010 \"waves\""_s};
    QTest::newRow("emote alias, upper-case command")
        << QByteArray("/EMOTE grins widely") << QStringList{u"1023 EMOTE Alice 0010 \"grins widely\""_s};
    // 0xe4 followed by g is not valid UTF-8, so it is read as 8-bit text, where it is ä.
    QTest::newRow("8-bit text both ways")
        << QByteArray("/me s\xe4gt hallo") << QStringList{u"1023 EMOTE Alice 0010 \"s\u00e4gt hallo\""_s};
    QTest::newRow("UTF-8 text both ways")
        << u"/me сказал привет"_s.toUtf8() << QStringList{u"1023 EMOTE Alice 0010 \"сказал привет\""_s};
    QTest::newRow("unknown command") << QByteArray("/frob x")
                                     << QStringList{u"1019 ERROR \"That is not a valid command.\""_s};
    QTest::newRow("talk is not echoed") << QByteArray("hello there, Zed") << QStringList{};
    QTest::newRow("empty line") << QByteArray("") << QStringList{};
    // After the login an overlong line costs only an error: the marker emote behind it is still
    // answered. During the login the same length ends the connection.
    QTest::newRow("overlong line") << QByteArray(5000, 'x') << QStringList{u"1019 ERROR \"That line is too long.\""_s};
}

void tst_DemoGateway::commands()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, answer);

    DemoGateway gateway(quietOptions());
    QVERIFY(gateway.listen(0));
    LineClient client;
    QVERIFY(client.connectTo(gateway.serverPort()));
    QVERIFY(client.logIn(u"Alice"_s, 1 + int(gateway.presentCast().size())));

    QCOMPARE(client.answerTo(line, u"Alice"_s), answer);
    QVERIFY(!client.badFraming);
}

void tst_DemoGateway::whisperReplyIsBounded()
{
    DemoGateway gateway(quietOptions());
    QVERIFY(gateway.listen(0));
    LineClient client;
    QVERIFY(client.connectTo(gateway.serverPort()));
    QVERIFY(client.logIn(u"Alice"_s, 1 + int(gateway.presentCast().size())));

    client.lines.clear();
    client.write("/w Zed hi\r\n");
    QVERIFY(client.waitFor([&] { return !client.lines.filter(u"1004 WHISPER Zed 0012 \""_s).isEmpty(); }));
    // Any other answer still due (a greeting on entry) comes first.
    QTRY_COMPARE(gateway.pendingReplies(), 0);
    // Both waits are needed before replies are counted: the first until the gateway has none left
    // to send, the second until those sent have been read.
    QVERIFY(waitForQuiet());

    // A flood of whispers queues only a few answers.
    client.lines.clear();
    QByteArray flood;
    // All twenty whispers are confirmed, but only MaxPendingReplies of them are answered. They go
    // out in one write, because a reply sent in between would free a place in the queue and let
    // one more in.
    for (int i = 0; i < 20; ++i)
        flood += "/w Zed again\r\n";
    client.write(flood);
    QVERIFY(client.waitFor([&] { return client.lines.filter(u"1010 WHISPER"_s).size() == 20; }));
    QTRY_COMPARE(gateway.pendingReplies(), 0);
    QVERIFY(waitForQuiet());
    QCOMPARE(client.lines.filter(u"1004 WHISPER Zed "_s).size(), DemoGateway::MaxPendingReplies);
}

void tst_DemoGateway::twoClientsSeeEachOther()
{
    DemoGateway gateway(quietOptions());
    QVERIFY(gateway.listen(0));
    const int cast = int(gateway.presentCast().size());
    LineClient alice;
    LineClient bob;
    QVERIFY(alice.connectTo(gateway.serverPort()));
    QVERIFY(alice.logIn(u"Alice"_s, 1 + cast));
    QVERIFY(bob.connectTo(gateway.serverPort()));
    QVERIFY(bob.logIn(u"Bob"_s, 2 + cast));
    QCOMPARE(bob.listing().last(), u"1001 USER Alice 0010 [CHAT]"_s);
    QVERIFY(alice.waitForLine(u"1002 JOIN Bob 0010 [CHAT]"_s));

    bob.lines.clear();
    QCOMPARE(alice.answerTo("hi all", u"Alice"_s), QStringList{});
    QVERIFY(bob.waitForLine(u"1005 TALK Alice 0010 \"hi all\""_s));

    QCOMPARE(alice.answerTo("/w bob psst", u"Alice"_s), QStringList{u"1010 WHISPER Bob 0010 \"psst\""_s});
    QVERIFY(bob.waitForLine(u"1004 WHISPER Alice 0010 \"psst\""_s));

    QCOMPARE(alice.answerTo("/me nods", u"Alice"_s), QStringList{u"1023 EMOTE Alice 0010 \"nods\""_s});
    QVERIFY(bob.waitForLine(u"1023 EMOTE Alice 0010 \"nods\""_s));

    // The result is not used, but the call clears Alice's lines; without that, the wait for Bob's
    // JOIN below would match the one from his login. In the same way Bob's answerTo() clears the
    // LEAVE he is about to see again.
    alice.answerTo("/join Elsewhere", u"Alice"_s);
    QVERIFY(bob.waitForLine(u"1003 LEAVE Alice 0010"_s));
    // The channel keeps the spelling it was opened with.
    QCOMPARE(bob.answerTo("/join elsewhere", u"Bob"_s),
             (QStringList{u"1007 CHANNEL \"Elsewhere\""_s, u"1001 USER Bob 0010 [CHAT]"_s,
                          u"1001 USER Alice 0010 [CHAT]"_s}));
    QVERIFY(alice.waitForLine(u"1002 JOIN Bob 0010 [CHAT]"_s));

    alice.socket.disconnectFromHost();
    QVERIFY(bob.waitForLine(u"1003 LEAVE Alice 0010"_s));
    QVERIFY(QTest::qWaitFor([&] { return gateway.clientCount() == 1; }, 5000));
    // Alice's name is free again.
    LineClient again;
    QVERIFY(again.connectTo(gateway.serverPort()));
    // Bob is in Elsewhere, so the listing is 1 plus the cast again.
    QVERIFY(again.logIn(u"Alice"_s, 1 + cast));
    QCOMPARE(again.lines.value(0), u"2010 NAME Alice"_s);
}

// Cuts every scripted line with the client's own field rules and keeps the
// roster the client would build from them.
void tst_DemoGateway::scriptedLinesParse()
{
    DemoGateway gateway(quietOptions());
    QVERIFY(gateway.listen(0));
    LineClient client;
    LineClient elsewhere;
    QVERIFY(client.connectTo(gateway.serverPort()));
    QVERIFY(client.logIn(u"Alice"_s, 1 + int(gateway.presentCast().size())));
    QVERIFY(elsewhere.connectTo(gateway.serverPort()));
    QVERIFY(elsewhere.logIn(u"Bob"_s, 2 + int(gateway.presentCast().size())));
    elsewhere.answerTo("/join Elsewhere", u"Bob"_s);
    // Alice has to see Bob leave before her lines are cleared. Otherwise his LEAVE would turn up
    // among the scripted lines with a name that the roster does not hold.
    QVERIFY(client.waitForLine(u"1003 LEAVE Bob 0010"_s));

    QSet<QString> roster;
    for (const QString &line : client.listing())
        roster.insert(nameOf(line));
    client.lines.clear();
    elsewhere.lines.clear();
    for (int i = 0; i < 400; ++i)
        gateway.scriptStep();
    // An end mark: its error is sent after everything the 400 steps sent, so once it is in, they
    // are too. It is taken out again because the loop below accepts scripted lines only.
    client.write("/frob\r\n");
    QVERIFY(client.waitForLine(u"1019 ERROR \"That is not a valid command.\""_s));
    client.lines.removeLast();

    static const QRegularExpression flags(u"^[0-9A-F]{4}$"_s);
    static const QRegularExpression product(u"^\\[[A-Z0-9]{4}\\]$"_s);
    QSet<QString> codesSeen;
    for (const QString &line : std::as_const(client.lines)) {
        const QString code = splitText(line, u" ", 1).value(0);
        codesSeen.insert(code);
        // The limit is the number of cuts, so the last field keeps its spaces: with 4, a TALK line
        // with "hi all" gives five fields, the fifth being the whole text in its quotes. Codes
        // 1003 and 1009 end with the flags and need 3 cuts.
        const int limit = (code == u"1001" || code == u"1002") ? 5 : (code == u"1003" || code == u"1009") ? 3 : 4;
        const QStringList fields = splitText(line, u" ", limit);
        QVERIFY2(fields.size() >= (limit == 3 ? 4 : 5), qPrintable(line));
        const QString name = fields.at(2);
        QVERIFY2(!name.isEmpty() && !name.contains(u' '), qPrintable(line));
        if (code == u"1003" || code == u"1009") {
            QVERIFY2(flags.match(fields.at(3)).hasMatch(), qPrintable(line));
        } else {
            QVERIFY2(flags.match(fields.at(3)).hasMatch(), qPrintable(line));
            if (limit == 5) {
                QVERIFY2(product.match(fields.at(4)).hasMatch(), qPrintable(line));
            } else {
                const QString text = fields.at(4);
                QVERIFY2(text.size() > 2 && text.startsWith(u'"') && text.endsWith(u'"'), qPrintable(line));
            }
        }

        // The roster has to fit at each step: nobody joins twice, nobody leaves who is not there,
        // in which case remove() returns false, and only members speak.
        if (code == u"1002") {
            QVERIFY2(!roster.contains(name), qPrintable(line));
            roster.insert(name);
        } else if (code == u"1003") {
            QVERIFY2(roster.remove(name), qPrintable(line));
        } else if (code == u"1004" || code == u"1005" || code == u"1009" || code == u"1023") {
            QVERIFY2(roster.contains(name), qPrintable(line));
        } else {
            QFAIL(qPrintable(u"unexpected line: "_s + line));
        }
    }
    // Makes sure the loop had enough to check: the steps have to bring up all six codes. What they
    // bring up depends on the seed and on the number of steps, so a change to either may fail
    // here.
    QCOMPARE(codesSeen, (QSet<QString>{u"1002"_s, u"1003"_s, u"1004"_s, u"1005"_s, u"1009"_s, u"1023"_s}));
    const QStringList cast = gateway.presentCast();
    QSet<QString> expected(cast.cbegin(), cast.cend());
    expected.insert(u"Alice"_s);
    QCOMPARE(roster, expected);
    QVERIFY(!client.badFraming);
    // The script plays in the demo channel only.
    QCOMPARE(elsewhere.lines, QStringList{});
}

void tst_DemoGateway::fullGatewayRefuses()
{
    DemoGateway::Options options = quietOptions();
    options.maxClients = 2;
    DemoGateway gateway(options);
    QVERIFY(gateway.listen(0));
    LineClient first;
    LineClient second;
    QVERIFY(first.connectTo(gateway.serverPort()));
    QVERIFY(second.connectTo(gateway.serverPort()));
    // A connection takes a place without a login. Both have to be counted before the third one
    // connects, or it could still find room.
    QVERIFY(QTest::qWaitFor([&] { return gateway.clientCount() == 2; }, 5000));

    LineClient third;
    QVERIFY(third.connectTo(gateway.serverPort()));
    QVERIFY(third.waitForDisconnect());
    QCOMPARE(third.lines, QStringList{u"1019 ERROR \"The demo gateway is full.\""_s});

    first.socket.disconnectFromHost();
    QVERIFY(QTest::qWaitFor([&] { return gateway.clientCount() == 1; }, 5000));
    LineClient fourth;
    QVERIFY(fourth.connectTo(gateway.serverPort()));
    // Only the cast is listed beside Dana: the second client holds a place but has not logged in,
    // so it is not a member.
    QVERIFY(fourth.logIn(u"Dana"_s, 1 + int(gateway.presentCast().size())));
}

void tst_DemoGateway::program()
{
    QProcess process;
    // Port 0 lets the system choose, and the program names the port it got in its first line. The
    // path macro has to be a string literal, since QStringLiteral takes nothing else.
    process.start(QStringLiteral(TERVON_DEMO_GATEWAY_PATH), {u"--port"_s, u"0"_s, u"--password"_s, u"s3cret"_s});
    QVERIFY(process.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return process.canReadLine(); }, 5000));
    const QByteArray first = process.readLine();
    const QRegularExpressionMatch match =
        QRegularExpression(u"^listening on (\\d+)\r?\n$"_s).match(QString::fromLatin1(first)); // CR LF on Windows
    QVERIFY2(match.hasMatch(), first.constData());
    const quint16 port = quint16(match.captured(1).toUInt());
    QVERIFY(port != 0);

    LineClient refused;
    QVERIFY(refused.connectTo(port));
    refused.write("\x03\x04"
                  "Alice\r\ndemo\r\n");
    QVERIFY(refused.waitForDisconnect());
    QCOMPARE(refused.lines, QStringList{u"1019 ERROR \"Invalid password.\""_s});

    LineClient client;
    QVERIFY(client.connectTo(port));
    client.write("\x03\x04"
                 "Alice\r\ns3cret\r\n");
    QVERIFY(client.waitForLine(u"1007 CHANNEL \"Tervon Demo\""_s));
    QCOMPARE(client.lines.value(0), u"2010 NAME Alice"_s);

    // Only the 127.0.0.1 listener exists: the port is not open on another address.
    QTcpSocket v6;
    v6.connectToHost(QHostAddress::LocalHostIPv6, port);
    QVERIFY(!v6.waitForConnected(2000));

    process.kill();
    QVERIFY(process.waitForFinished(5000));
    // The first line was read above, so this shows that the program printed nothing more, for the
    // refused login or the accepted one. kill() is no normal end, so no exit code is checked.
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

void tst_DemoGateway::programRejectsBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    // The program ends with 2 for arguments it does not accept and with 1 for a port it cannot
    // listen on.
    QTest::newRow("port out of range") << QStringList{u"--port"_s, u"70000"_s} << 2;
    QTest::newRow("port not a number") << QStringList{u"--port"_s, u"x"_s} << 2;
    QTest::newRow("stray argument") << QStringList{u"--port"_s, u"0"_s, u"extra"_s} << 2;
    QTest::newRow("port taken") << QStringList{u"--port"_s, u"TAKEN"_s} << 1;
}

void tst_DemoGateway::programRejectsBadArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);

    // Holds its port until the test returns, so the program finds it in use. The number is known
    // only now, so it is put into the row's arguments here; rows without TAKEN are left as they
    // are.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    arguments.replaceInStrings(u"TAKEN"_s, QString::number(taken.serverPort()));

    QProcess process;
    process.start(QStringLiteral(TERVON_DEMO_GATEWAY_PATH), arguments);
    QVERIFY(process.waitForFinished(5000));
    // The exit code means something only after a normal end, so that is checked first.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QVERIFY(process.readAllStandardError().startsWith("tervon-demo-gateway: "));
}

QTEST_GUILESS_MAIN(tst_DemoGateway)
#include "tst_demogateway.moc"
