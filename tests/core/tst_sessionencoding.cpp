// The chosen encoding through a real session against the fake gateway:
// what is read, what is sent, what the login record refuses, and what the
// flood rule counts.

#include "core/ProgramSettings.h"
#include "core/TextCodec.h"
#include "session/ChatSession.h"
#include "support/FakeGateway.h"
#include "support/RecordingSink.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Makes Encoding known to the meta-type system, through which addColumn and QFETCH store and check
// the values of a test table.
Q_DECLARE_METATYPE(Encoding)

namespace {

// In Windows-1251 these words take one byte a letter, 4 and 6 bytes; in UTF-8 they take two, 8 and
// 12. Windows-1252 has none of the letters.
const QString Ivan = u"Иван"_s;
const QString Privet = u"Привет"_s;

// One session with a gateway of its own. The constructor only fills in the state; nothing connects
// before logIn() or connectToGateway(), so a test can still change the state or attach spies.
struct Rig
{
    FakeGateway gateway;
    ChatSession session;
    QStringList lines; // the log, as RecordingSink describes it

    explicit Rig(Encoding encoding, const QString &username = u"alice"_s, const QString &password = u"pw"_s)
    {
        session.setConsolePort(0);
        session.state().server = gateway.serverAddress();
        session.state().username = username;
        session.state().password = password;
        // The login record is already written in this encoding, so it has to be set before
        // connecting.
        session.state().encoding = encoding;
        QObject::connect(&session, &ChatSession::chatLineAdded, &session,
                         [this](const QString &, const ChatLine &line) { lines << RecordingSink::describe(line); });
    }

    bool logIn()
    {
        session.connectToGateway();
        // False when either wait runs out. A test that expects the login to be refused must call
        // connectToGateway() itself, since no record would ever arrive here.
        return gateway.waitForLoginRecord() && QTest::qWaitFor([this] { return session.isConnected(); });
    }
};

} // namespace

class TestSessionEncoding : public QObject
{
    Q_OBJECT

private slots:
    void settingsKeys_data();
    void settingsKeys();
    void oneNameInEitherEncoding();
    void sentLinesAndTheFallbackNote();
    void loginRecord_data();
    void loginRecord();
    void floodUnitsCountWireBytes_data();
    void floodUnitsCountWireBytes();
};

void TestSessionEncoding::settingsKeys_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<Encoding>("console");
    QTest::newRow("none: as before, console UTF-8") << QByteArray() << Encoding::Windows1252 << Encoding::Utf8;
    QTest::newRow("both") << QByteArray("Encoding=windows-1251\nConsole Encoding=KOI8-R\n") << Encoding::Windows1251
                          << Encoding::Koi8R;
    // Blanks around the value do not count. The console key is absent, so its UTF-8 is the default
    // and not taken from the other key.
    QTest::newRow("UTF-8 with blanks") << QByteArray("Encoding= UTF-8 \n") << Encoding::Utf8 << Encoding::Utf8;
    QTest::newRow("unknown names keep the defaults")
        << QByteArray("Encoding=CP949\nConsole Encoding=\n") << Encoding::Windows1252 << Encoding::Utf8;
}

void TestSessionEncoding::settingsKeys()
{
    QFETCH(QByteArray, lines);
    QFETCH(Encoding, encoding);
    QFETCH(Encoding, console);
    QTemporaryDir folder;
    QFile file(folder.filePath(u"tervon.ini"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The row's lines follow the [Setup] header directly, so their keys belong to that section.
    file.write("[Setup]\nUsername=bob\n" + lines);
    // Both readers open the file by its name, so the buffered text must be on disk before they
    // run.
    file.close();
    QCOMPARE(readEncoding(file.fileName()), encoding);
    QCOMPARE(readConsoleEncoding(file.fileName()), console);
}

void TestSessionEncoding::oneNameInEitherEncoding()
{
    Rig rig(Encoding::Windows1251);
    QSignalSpy added(&rig.session, &ChatSession::nickAdded);
    QSignalSpy removed(&rig.session, &ChatSession::nickRemoved);
    QVERIFY(rig.logIn());
    // The same member joins in UTF-8, talks in Windows-1251 and leaves in UTF-8.
    rig.gateway.sendLines({"1001 USER " + Ivan.toUtf8() + " 0010 [STAR]",
                           "1005 TALK \xc8\xe2\xe0\xed 0010 \"\xcf\xf0\xe8\xe2\xe5\xf2\"",
                           "1005 TALK " + Ivan.toUtf8() + " 0010 \"" + Privet.toUtf8() + " \xf0\x9f\x98\x80\"",
                           "1003 LEAVE " + Ivan.toUtf8()});
    // The leave is the last of the four lines, so once it is reported the join and both talks have
    // been handled too.
    QTRY_COMPARE(removed.size(), 1);
    // One join and one leave for three spellings in bytes: the name sent as c8 e2 e0 ed was
    // matched to the member who had joined in UTF-8.
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.at(0).at(1).toString(), Ivan);
    QCOMPARE(removed.at(0).at(0).toString(), Ivan);
    QVERIFY(rig.lines.contains(u"[yellow]<Иван> [white]Привет"_s));
    // This text was sent as UTF-8 although Windows-1251 is chosen, so a valid UTF-8 line is read
    // as such. fromUtf16 is used because the emoji lies outside the 16-bit range and takes two
    // code units.
    QVERIFY(rig.lines.contains(QString::fromUtf16(u"[yellow]<Иван> [white]Привет \U0001F600")));
}

void TestSessionEncoding::sentLinesAndTheFallbackNote()
{
    Rig rig(Encoding::Windows1251);
    rig.session.state().flood.units = 0;
    QVERIFY(rig.logIn());
    // The login has already logged lines of its own; counting from here leaves them out.
    const qsizetype before = rig.lines.size();
    rig.session.sendLine(Privet);
    rig.session.sendLine(Privet + u" é"_s); // Windows-1251 has no é: the whole line in UTF-8
    rig.session.sendLine(u"née"_s);
    QVERIFY(rig.gateway.waitForChatLines(3));
    // The choice is made for each line: the first fits Windows-1251 and goes out as 6 bytes, while
    // a single é turns the second and third wholly into UTF-8.
    QCOMPARE(rig.gateway.chatLines(),
             (QList<QByteArray>{"\xcf\xf0\xe8\xe2\xe5\xf2", (Privet + u" é"_s).toUtf8(), u"née"_s.toUtf8()}));
    // One grey note, before the first such line's echo; the echo shows the text as typed.
    QTRY_COMPARE(rig.lines.size(), before + 4);
    // Three echoes and one note make the four lines; the third sent line falls back as well but
    // brings no second note. The name in <> is empty because this gateway never sent the line that
    // gives the session its name.
    QCOMPARE(rig.lines.mid(before),
             (QStringList{u"[cyan]<> [white]Привет"_s,
                          u"[grey]A line held characters that Windows-1251 lacks, so it was sent in UTF-8; so are "
                          "the lines like it."_s,
                          u"[cyan]<> [white]Привет é"_s, u"[cyan]<> [white]née"_s}));
}

void TestSessionEncoding::loginRecord_data()
{
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("record"); // empty: refused, nothing sent
    QTest::addColumn<QString>("field");

    // The d is written as \x64 because \xe9d would be read as one longer hex escape.
    QTest::newRow("1252 as before") << Encoding::Windows1252 << u"Zéd"_s << u"pw€"_s
                                    << QByteArray("\x03\x04Z\xe9\x64\r\npw\x80\r\n") << QString();
    QTest::newRow("1251") << Encoding::Windows1251 << Ivan << u"пароль"_s
                          << QByteArray("\x03\x04\xc8\xe2\xe0\xed\r\n\xef\xe0\xf0\xee\xeb\xfc\r\n") << QString();
    QTest::newRow("UTF-8") << Encoding::Utf8 << Ivan << u"pw"_s << "\x03\x04" + Ivan.toUtf8() + "\r\npw\r\n"
                           << QString();
    // Never "?" and never a silent switch to UTF-8: either would be a wrong password.
    QTest::newRow("name 1252 lacks") << Encoding::Windows1252 << Ivan << u"pw"_s << QByteArray() << u"account name"_s;
    // The name fits Windows-1251 and only the ä of the password does not, so the message must name
    // the password.
    QTest::newRow("password 1251 lacks") << Encoding::Windows1251 << u"bob"_s << u"pässword"_s << QByteArray()
                                         << u"password"_s;
    QTest::newRow("emoji in KOI8-R") << Encoding::Koi8R << u"bob"_s << QString::fromUtf16(u"\U0001F600") << QByteArray()
                                     << u"password"_s;
}

void TestSessionEncoding::loginRecord()
{
    QFETCH(Encoding, encoding);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QByteArray, record);
    QFETCH(QString, field);

    Rig rig(encoding, username, password);
    if (!record.isEmpty()) {
        QVERIFY(rig.logIn());
        QCOMPARE(rig.gateway.loginRecord(), record);
        return;
    }
    rig.session.connectToGateway();
    // Compared without a wait: the refusal is logged before connectToGateway() returns, and it is
    // the only line, with none about connecting or disconnecting.
    QCOMPARE(rig.lines,
             QStringList{u"[red]Error: The "_s + field + u" holds characters that "_s
                         + TextCodec::encodingName(encoding)
                         + u" cannot carry, so it was not sent. Choose another encoding in View, Encoding,"
                           u" or correct it in File, Setup."_s});
    QVERIFY(rig.session.isGatewayClosed());
    // The record is checked before a connection is opened, so the gateway does not even see an
    // attempt.
    QCOMPARE(rig.gateway.connectionCount(), 0);
}

void TestSessionEncoding::floodUnitsCountWireBytes_data()
{
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("sentAtOnce"); // of three, with two units of 40 bytes in the window

    QTest::newRow("30 ASCII bytes: 1 unit") << Encoding::Windows1252 << QString(30, u'z') << 2;
    QTest::newRow("30 letters in 1251: 1 unit") << Encoding::Windows1251 << QString(30, u'ж') << 2;
    // Each letter takes two bytes, so a line is 60 bytes and needs two units of 40. That fills the
    // window, and the other two lines wait.
    QTest::newRow("30 letters in UTF-8: 2 units") << Encoding::Utf8 << QString(30, u'ж') << 1;
    // The chosen encoding would suggest one byte a letter, but the line is sent in UTF-8, and
    // those 60 bytes are what counts.
    QTest::newRow("1252 falls back to UTF-8: 2 units") << Encoding::Windows1252 << QString(30, u'ж') << 1;
}

void TestSessionEncoding::floodUnitsCountWireBytes()
{
    QFETCH(Encoding, encoding);
    QFETCH(QString, line);
    QFETCH(int, sentAtOnce);

    Rig rig(encoding);
    rig.session.state().flood = FloodRule{60, 40, 2};
    QVERIFY(rig.logIn());
    for (int i = 0; i < 3; ++i)
        rig.session.sendLine(line);
    // Read straight after the loop, before the event loop runs again: with one unit a line two go
    // out and 3 - 2 = 1 waits, with two units one goes out and 2 wait.
    QCOMPARE(rig.session.waitingLines(), 3 - sentAtOnce);
    QVERIFY(rig.gateway.waitForChatLines(sentAtOnce));
    QCOMPARE(rig.gateway.chatLines().size(), sentAtOnce);
    // sendingEncoding() gives the encoding the line really goes out in, which for the last row is
    // UTF-8 and not the chosen Windows-1252.
    QCOMPARE(rig.gateway.chatLines().constFirst(), TextCodec::encode(line, TextCodec::sendingEncoding(line, encoding)));
}

QTEST_GUILESS_MAIN(TestSessionEncoding)
#include "tst_sessionencoding.moc"
