// The chat log on disk: the files' names and content, a day's end, and what
// the file system may do meanwhile (a file removed or replaced by a link, a
// folder that cannot be made, a full disk, a second writer).

#include "core/ChatLogFile.h"
#include "support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>

#include <aclapi.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// The caller hands the stamp to append, so every row carries this constant whatever m_now says.
// That is why even the row in the 2027-01-01 file begins with 31.12.26.
const QString Stamp = u"[31.12.26 23:59:58] "_s;

// Gives the raw bytes, with no text mode, so line ends compare exactly. A file that cannot be
// opened reads as empty, the same as one with nothing in it.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ChatLine talk(const QString &name, const QString &text)
{
    return {{ChatColor::Yellow, u'<' + name + u"> "_s}, {ChatColor::White, text}};
}

} // namespace

// Each test starts with a new temporary folder, a new log and a clock it can move. Most append
// through the helper below, flush, then compare whole files, so a missing, extra or split row
// fails.
class tst_ChatLogFile : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void linesInThePlainForm_data();
    void linesInThePlainForm();
    void aFilePerDayAcrossMidnight();
    void accountAndServerStayInsideTheFolder_data();
    void accountAndServerStayInsideTheFolder();
    void writtenWithinASecond();
    void removedFileGetsAFreshOne();
    void newFileIsTheOwnersAlone();
    void linkInPlaceIsNeverFollowed();
    void folderThatCannotBeMade();
    void fullDiskStopsLoggingOnce();
    void twoWritersKeepLinesWhole();

private:
    // The day is in the form 2026-12-31. Anything put after it lands before ".log", which is how
    // the link test reaches the names with -2 and -3.
    QString dayFile(const QString &day) const
    {
        return m_log->accountFolder(u"alice"_s, u"127.0.0.1:6112"_s) + u'/' + day + u".log"_s;
    }
    void append(const ChatLine &line) { m_log->append(u"alice"_s, u"127.0.0.1:6112"_s, Stamp, line); }

    // Declared before m_log because members are destroyed in reverse order: the log goes first,
    // then the folder it writes in is deleted.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ChatLogFile> m_log;
    QDateTime m_now;
};

void tst_ChatLogFile::init()
{
    // The previous test's log must go before the next line deletes its folder, as Windows does not
    // remove a folder with files still open in it.
    m_log.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_log = std::make_unique<ChatLogFile>();
    // The subfolder is only named here, not created. The log has to make it, and
    // folderThatCannotBeMade counts on the path still being free.
    m_log->setFolder(m_dir->filePath(u"logs"_s));
    m_now = QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58));
    // The clock reads m_now at each call, so a test moves time by assigning to m_now, without
    // setting the clock again.
    m_log->setClock([this] { return m_now.toMSecsSinceEpoch(); });
}

void tst_ChatLogFile::linesInThePlainForm_data()
{
    QTest::addColumn<ChatLine>("line");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("two segments, no colour") << talk(u"bob"_s, u"hello"_s) << QByteArray("<bob> hello");
    QTest::newRow("UTF-8") << talk(u"bob"_s, u"Grüße, €, 日本"_s) << QString(u"<bob> Grüße, €, 日本"_s).toUtf8();
    // A line break in a member's text cannot make a row of its own.
    QTest::newRow("line breaks inside") << talk(u"bob"_s, u"a\r\n[01.01.27 00:00:00] <alice> fake"_s)
                                        << QByteArray("<bob> a  [01.01.27 00:00:00] <alice> fake");
    QTest::newRow("line and paragraph separators, a tab, an escape; U+2027 stays")
        << talk(u"bob"_s, u"a\u2028b\u2029c\td\u001be\u2027f"_s) << QString(u"<bob> a b c d e\u2027f"_s).toUtf8();
    QTest::newRow("empty last segment") << ChatLine{{ChatColor::Green, u"x"_s}, {ChatColor::White, QString()}}
                                        << QByteArray("x");
}

void tst_ChatLogFile::linesInThePlainForm()
{
    QFETCH(ChatLine, line);
    QFETCH(QByteArray, written);
    // A one-segment row goes first, so the comparison also shows that the tested row starts right
    // after a single line feed.
    append({{ChatColor::Yellow, u"Connected to Battle.net (127.0.0.1:6112)."_s}});
    append(line);
    m_log->flush();
    QCOMPARE(readFile(dayFile(u"2026-12-31"_s)),
             Stamp.toUtf8() + "Connected to Battle.net (127.0.0.1:6112).\n" + Stamp.toUtf8() + written + '\n');
}

void tst_ChatLogFile::aFilePerDayAcrossMidnight()
{
    append(talk(u"bob"_s, u"before"_s));
    // No flush comes between the two appends, so the first row may still be waiting when the day
    // changes. It must reach the old day's file all the same.
    m_now = m_now.addSecs(3); // 00:00:01 of the new year, still in the buffer's second
    append(talk(u"bob"_s, u"after"_s));
    m_log->flush();
    QCOMPARE(readFile(dayFile(u"2026-12-31"_s)), Stamp.toUtf8() + "<bob> before\n");
    QCOMPARE(readFile(dayFile(u"2027-01-01"_s)), Stamp.toUtf8() + "<bob> after\n");

    // A later run appends; nothing is rewritten.
    ChatLogFile later;
    // m_log is still alive here, so the second log appends to a file that the first one may hold
    // open.
    later.setFolder(m_log->folder());
    later.setClock([this] { return m_now.toMSecsSinceEpoch(); });
    later.append(u"alice"_s, u"127.0.0.1:6112"_s, Stamp, talk(u"carol"_s, u"again"_s));
    later.flush();
    QCOMPARE(readFile(dayFile(u"2027-01-01"_s)), Stamp.toUtf8() + "<bob> after\n" + Stamp.toUtf8() + "<carol> again\n");
}

void tst_ChatLogFile::accountAndServerStayInsideTheFolder_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << u"alice"_s << u"chat.example.net"_s << u"alice@chat.example.net"_s;
    // One underscore stands for each replaced character: "[::" gives three, "]:" gives two, and
    // the digits stay.
    QTest::newRow("port and IPv6") << u"alice"_s << u"[::1]:6112"_s << u"alice@___1__6112"_s;
    // Slashes and a leading dot are replaced, later dots are not: "../../x" becomes "_._.._x". The
    // ".." left in the middle cannot climb, since no separator stands beside it.
    QTest::newRow("climbing out") << u"../../x"_s << u"/etc"_s << u"_._.._x@_etc"_s;
    QTest::newRow("dot names") << u".."_s << u"."_s << u"_.@_"_s;
    QTest::newRow("separators of either system") << u"a\\b"_s << u"c:d"_s << u"a_b@c_d"_s;
}

void tst_ChatLogFile::accountAndServerStayInsideTheFolder()
{
    QFETCH(QString, account);
    QFETCH(QString, server);
    QFETCH(QString, folder);
    QCOMPARE(m_log->accountFolder(account, server), m_log->folder() + u'/' + folder);
}

void tst_ChatLogFile::writtenWithinASecond()
{
    append(talk(u"bob"_s, u"soon"_s));
    // Buffered, not written at once...
    QCOMPARE(readFile(dayFile(u"2026-12-31"_s)), QByteArray());
    // ...but within the second, by itself.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(dayFile(u"2026-12-31"_s)), Stamp.toUtf8() + "<bob> soon\n", 5000);
}

void tst_ChatLogFile::removedFileGetsAFreshOne()
{
    append(talk(u"bob"_s, u"one"_s));
    m_log->flush();
    // On Unix a removed file lives on without a name while a handle is open, and rows written to
    // that handle would be lost. The log has to notice that the name is gone.
    QVERIFY(QFile::remove(dayFile(u"2026-12-31"_s)));
    // Windows either frees the name at once or marks the open file as
    // being deleted, and refuses to open it again, until its last handle goes.
    SKIP_UNDER_WINE_IF(true,
                       "Under wine a file removed while open stays under its name, can be opened again "
                       "and is not marked as being deleted until its last handle is closed");
    append(talk(u"bob"_s, u"two"_s));
    m_log->flush();
    QCOMPARE(readFile(dayFile(u"2026-12-31"_s)), Stamp.toUtf8() + "<bob> two\n");
    QVERIFY(!m_log->hasFailed());
}

void tst_ChatLogFile::newFileIsTheOwnersAlone()
{
    // Whispers are in it: the folder's rights must not let others read it.
    append(talk(u"bob"_s, u"private"_s));
    m_log->flush();
    const QString path = dayFile(u"2026-12-31"_s);
#ifdef Q_OS_WIN
    QVERIFY(QFileInfo(path).isFile());
    SKIP_UNDER_WINE_IF(true,
                       "Wine does not keep the access list a file is created with; it shows one made from "
                       "the file's Unix mode");
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    QCOMPARE(::GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                     nullptr, &descriptor),
             DWORD(ERROR_SUCCESS));
    // dacl, and later the entry, point into this descriptor, so it must outlive the last check.
    // The holder also frees it when a failed check returns early.
    const std::unique_ptr<void, decltype(&::LocalFree)> freed(descriptor, &::LocalFree);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    QVERIFY(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    QVERIFY(control & SE_DACL_PROTECTED); // nothing inherited from the folder
    // A null list would grant everyone full access, and the count below could not be read from it.
    QVERIFY(dacl);
    QCOMPARE(dacl->AceCount, WORD(1));
    void *entry = nullptr;
    QVERIFY(::GetAce(dacl, 0, &entry));
    const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(entry);
    QCOMPARE(allowed->Header.AceType, BYTE(ACCESS_ALLOWED_ACE_TYPE));

    HANDLE token = nullptr;
    QVERIFY(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    // Elements of eight bytes give the buffer the alignment TOKEN_USER needs. The 512 bytes hold
    // the structure and the SID it points to.
    std::vector<quint64> user(64);
    DWORD size = 0;
    // The result is kept rather than checked at once, so the token is closed before a failed check
    // can leave the function.
    const bool known =
        ::GetTokenInformation(token, TokenUser, user.data(), DWORD(user.size() * sizeof(quint64)), &size);
    ::CloseHandle(token);
    QVERIFY(known);
    // SidStart is the first word of a SID stored inside the entry itself, so its address serves as
    // the SID pointer.
    QVERIFY(::EqualSid(const_cast<DWORD *>(&allowed->SidStart), reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid));
#else
    const QFile::Permissions permissions = QFileInfo(path).permissions();
    // The mask is needed because Qt also reports the current user's rights, as separate flags.
    QCOMPARE(permissions & (QFile::ReadOwner | QFile::WriteOwner), QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(permissions
                 & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                    | QFile::ExeOther),
             QFile::Permissions());
#endif
}

void tst_ChatLogFile::linkInPlaceIsNeverFollowed()
{
#ifndef Q_OS_UNIX
    QSKIP("symbolic links need rights of their own on Windows");
#endif
    // The target lies beside the logs folder, not in it, so a followed link would show as a change
    // outside the log's own tree.
    const QString elsewhere = m_dir->filePath(u"elsewhere.txt"_s);
    {
        QFile target(elsewhere);
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write("keep\n");
    }
    append(talk(u"bob"_s, u"one"_s));
    m_log->flush();
    // Replaced by a link while the program writes; and a link where the
    // first fresh name would go.
    QVERIFY(QFile::remove(dayFile(u"2026-12-31"_s)));
    QVERIFY(QFile::link(elsewhere, dayFile(u"2026-12-31"_s)));
    QVERIFY(QFile::link(elsewhere, dayFile(u"2026-12-31-2"_s)));
    append(talk(u"bob"_s, u"two"_s));
    m_log->flush();

    QCOMPARE(readFile(elsewhere), QByteArray("keep\n"));
    // The day's plain name and the one with -2 are both taken by links, so the row belongs in the
    // third.
    QCOMPARE(readFile(dayFile(u"2026-12-31-3"_s)), Stamp.toUtf8() + "<bob> two\n");
    QCOMPARE(m_log->currentFile(), dayFile(u"2026-12-31-3"_s));
    QVERIFY(!m_log->hasFailed());
}

void tst_ChatLogFile::folderThatCannotBeMade()
{
    // A file where the folder should be: no rights can make it (root included).
    {
        QFile blocker(m_log->folder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QSignalSpy failed(m_log.get(), &ChatLogFile::failed);
    append(talk(u"bob"_s, u"one"_s));
    m_log->flush();
    // The second try checks that a log which has failed stays quiet: the signal is counted once
    // for two appends.
    append(talk(u"bob"_s, u"two"_s));
    m_log->flush();
    QCOMPARE(failed.size(), 1);
    QVERIFY(failed.at(0).at(0).toString().startsWith(u"Error: The chat log could not be written to "_s));
    QVERIFY(m_log->hasFailed());
}

void tst_ChatLogFile::fullDiskStopsLoggingOnce()
{
#ifndef Q_OS_UNIX
    QSKIP("the file-size limit that stands for a full disk is the Unix one");
#else
    append(talk(u"bob"_s, u"fits"_s));
    m_log->flush();
    // The flush above makes this size final, so the limit set from it leaves no room for even one
    // more byte.
    const qint64 written = QFileInfo(dayFile(u"2026-12-31"_s)).size();

    // The system refuses every byte past the file's present end, as a full
    // disk does (EFBIG in place of ENOSPC).
    struct rlimit saved
    {};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // By default this signal ends the process. Ignored, it lets the write return an error that the
    // log can handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    // Only the soft limit is lowered; the hard one stays, so the process may raise the limit again
    // without special rights.
    tight.rlim_cur = rlim_t(written);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &tight) == 0);

    QSignalSpy failed(m_log.get(), &ChatLogFile::failed);
    append(talk(u"bob"_s, u"does not fit"_s));
    m_log->flush();
    append(talk(u"bob"_s, u"nor this"_s));
    m_log->flush();

    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    // The checks wait until limit and signal are restored, because a failed one returns at once
    // and would leave the whole process limited for the tests that follow.
    QCOMPARE(failed.size(), 1);
    QVERIFY(m_log->hasFailed());
    QCOMPARE(readFile(dayFile(u"2026-12-31"_s)), Stamp.toUtf8() + "<bob> fits\n");
#endif
}

void tst_ChatLogFile::twoWritersKeepLinesWhole()
{
    // Two programs on one account write the same day's file by turns.
    ChatLogFile other;
    other.setFolder(m_log->folder());
    other.setClock([this] { return m_now.toMSecsSinceEpoch(); });
    QByteArray expected;
    for (int i = 0; i < 20; ++i) {
        // Even rounds go to m_log and odd ones to the other log. Each must write at the file's
        // present end: an offset remembered from its own last write would overwrite the other's
        // row.
        ChatLogFile &writer = i % 2 ? other : *m_log;
        // The rows grow from no x at round 0 to 190 at round 19, so an overwritten row could not
        // be hidden by one of equal length.
        const QString text = u"line %1 "_s.arg(i) + QString(i * 10, u'x');
        writer.append(u"alice"_s, u"127.0.0.1:6112"_s, Stamp, talk(u"bob"_s, text));
        writer.flush();
        expected += Stamp.toUtf8() + "<bob> " + text.toUtf8() + '\n';
    }
    QCOMPARE(readFile(dayFile(u"2026-12-31"_s)), expected);
}

// No window system is needed, but the application object is: the timed wait in
// writtenWithinASecond depends on its event loop.
QTEST_GUILESS_MAIN(tst_ChatLogFile)
#include "tst_chatlogfile.moc"
