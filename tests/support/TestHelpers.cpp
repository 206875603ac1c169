/*
 * Gives tests a grip on their own process and its surroundings: the program folder, the event
 * loop, memory and socket counts, permissions, connection resets and file locks. The helpers that
 * change something for a while do it in their constructor and undo it in their destructor, so the
 * object's scope is the duration of the change. Scratch folders share one list, whose last entry
 * is the folder in use. The rest are separate functions with a branch for Windows and one for
 * Linux.
 */
#include "support/TestHelpers.h"

#include "core/ProgramSettings.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <memory>

#ifdef Q_OS_WIN
// In this order, each in a block of its own so that sorting keeps it:
// winsock2.h before windows.h, psapi.h after the types windows.h declares.
#include <winsock2.h>

#include <windows.h>

#include <psapi.h>
#else
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace TestHelpers {

namespace {
// The living scratch folders, oldest first; the newest is the one in use.
QStringList g_scratchFolders;
} // namespace

ScratchFolder::ScratchFolder()
{
    g_scratchFolders.append(m_dir.path());
    setProgramFolderForTesting(m_dir.path());
}

ScratchFolder::~ScratchFolder()
{
    // Removing by path lets folders end in any order: if an older one goes first, the newest stays
    // in use. After the last one the program folder is set to an empty string.
    g_scratchFolders.removeOne(m_dir.path());
    setProgramFolderForTesting(g_scratchFolders.isEmpty() ? QString() : g_scratchFolders.last());
}

QString ScratchFolder::path() const
{
    return m_dir.path();
}

QString ScratchFolder::settingsPath() const
{
    return m_dir.filePath(QStringLiteral("tervon.ini"));
}

QByteArray ScratchFolder::settingsContent() const
{
    QFile file(settingsPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void ScratchFolder::writeSettings(const QByteArray &content) const
{
    QFile file(settingsPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

namespace {

// Restarts `quiet` whenever the application delivers an event to anything
// but the two timers of the wait itself.
class EventWatch : public QObject
{
public:
    EventWatch(QTimer &quiet, const QTimer &limit) : m_quiet(quiet), m_limit(limit)
    {
        // Installed on the application object, the filter sees the events of all objects in the
        // main thread.
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~EventWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *) override
    {
        // The timers' own events must not count, or the timeout of `quiet` would restart it before
        // it fires. With 50 ms of quiet, an event after 30 ms moves the end to 80 ms.
        if (watched != &m_quiet && watched != &m_limit)
            m_quiet.start();
        // False passes the event on, so watching changes nothing for its receiver.
        return false;
    }

private:
    QTimer &m_quiet;
    const QTimer &m_limit;
};

} // namespace

bool waitForQuiet(int quietMs, int limitMs)
{
    QEventLoop loop;
    QTimer quiet;
    quiet.setSingleShot(true);
    quiet.setInterval(quietMs);
    QObject::connect(&quiet, &QTimer::timeout, &loop, [&loop] { loop.exit(0); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    // Declared after the timers so that it is destroyed before them: it holds references to both.
    const EventWatch watch(quiet, limit);
    quiet.start();
    limit.start(limitMs);
    return loop.exec() == 0;
}

qint64 residentBytes()
{
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return qint64(counters.WorkingSetSize);
#else
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field is the resident size in pages: 2000 pages of 4096 bytes give 8192000. A
    // missing field reads as 0.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
#endif
}

qsizetype openSocketCount()
{
#ifdef Q_OS_WIN
    return -1;
#else
    qsizetype n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The links of sockets lead to no existing path, and QDir lists such links only with the
    // System filter.
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fds.filePath(fd));
        // readlink() writes no terminator; the zeroed array and the byte held back supply it.
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 && qstrncmp(target, "socket:", 7) == 0)
            ++n;
    }
    return n;
#endif
}

QString asClipboardText(const QString &text)
{
#ifdef Q_OS_WIN
    QString withCrLf = text;
    return withCrLf.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
#else
    return text;
#endif
}

bool runningUnderWine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and Windows' own does not.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

bool makeNamedPipe(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return false;
#else
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
#endif
}

bool permissionsBindThisProcess()
{
#ifdef Q_OS_WIN
    return false;
#else
    return ::geteuid() != 0;
#endif
}

#ifdef Q_OS_WIN
struct WithoutPermissionOverride::Saved
{};

WithoutPermissionOverride::WithoutPermissionOverride() = default;
WithoutPermissionOverride::~WithoutPermissionOverride() = default;
#else
struct WithoutPermissionOverride::Saved
{
    __user_cap_header_struct header{};
    __user_cap_data_struct data[2]{};
};

WithoutPermissionOverride::WithoutPermissionOverride()
{
    // This answer stands if the capability cannot be dropped below: true for an ordinary user,
    // false for root.
    m_binds = permissionsBindThisProcess();
    auto saved = std::make_unique<Saved>();
    saved->header.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &saved->header, saved->data) != 0)
        return;
    // Version 3 spreads the capability bits over two 32-bit words, hence the pair. Only the
    // effective bit is cleared; the permitted one stays, which is what lets the destructor raise
    // it again.
    __user_cap_data_struct reduced[2] = {saved->data[0], saved->data[1]};
    reduced[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
    if (::syscall(SYS_capset, &saved->header, reduced) == 0) {
        // Ownership moves only after the drop succeeded, so a non-null m_saved means there is
        // something to restore.
        m_saved = saved.release();
        m_binds = true;
    }
}

WithoutPermissionOverride::~WithoutPermissionOverride()
{
    if (m_saved)
        ::syscall(SYS_capset, &m_saved->header, m_saved->data);
    delete m_saved;
}
#endif

void abortWithReset(QAbstractSocket &socket)
{
    // A zero linger time makes the close a reset.
    const linger hard{1, 0};
#ifdef Q_OS_WIN
    ::setsockopt(SOCKET(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard),
                 int(sizeof hard));
#else
    ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
#endif
    // The linger option has to be set before this, since abort() closes the descriptor.
    socket.abort();
}

ForeignFileLock::ForeignFileLock(const QString &path)
{
#ifdef Q_OS_WIN
    // The share modes let others open the file meanwhile: the lock below is to keep them out, not
    // the open handle.
    const HANDLE file = ::CreateFileW(
        reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    m_file = reinterpret_cast<qintptr>(file);
    OVERLAPPED whole = {};
    m_held = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole);
#else
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile; an inherited copy would
    // hold the flock beyond release().
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // Kept even when the lock is refused, so that release() closes it in either case.
    m_file = fd;
    m_held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
#endif
}

void ForeignFileLock::release()
{
    // Closing is what drops the lock. The -1 set afterwards makes a second call, such as the
    // destructor's after an explicit release, do nothing.
    if (m_file != -1) {
#ifdef Q_OS_WIN
        ::CloseHandle(reinterpret_cast<HANDLE>(m_file));
#else
        ::close(int(m_file));
#endif
    }
    m_file = -1;
    m_held = false;
}

} // namespace TestHelpers
