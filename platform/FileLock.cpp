#include "platform/FileLock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

FileLock::FileLock(const QString &path, int waitMs) : m_path(path)
{
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        bool failed = false;
        if (tryLock(failed)) {
            m_held = true;
            return;
        }
        release();
        if (failed || deadline.hasExpired())
            return;
        QThread::msleep(1);
    }
}

#ifdef Q_OS_WIN

bool FileLock::tryLock(bool &failed)
{
    // DELETE access lets the holder remove the file while it still holds it.
    const HANDLE file =
        ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(m_path).utf16()),
                      GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // A removed lock file stays, refusing to be opened, until its last
        // handle is closed: that is another locker's, for a moment.
        failed = ::GetLastError() != ERROR_ACCESS_DENIED;
        return false;
    }
    m_file = reinterpret_cast<qintptr>(file);
    OVERLAPPED whole = {};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
        failed = ::GetLastError() != ERROR_LOCK_VIOLATION;
        return false;
    }
    // Locked; but its holder may have removed it before us, and then nobody
    // else would see this lock.
    FILE_STANDARD_INFO info = {};
    return ::GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) && !info.DeletePending;
}

FileLock::~FileLock()
{
    if (m_held) {
        // Removed once the last handle on it is closed; until then every
        // locker sees that it is.
        FILE_DISPOSITION_INFO remove = {};
        remove.DeleteFile = TRUE;
        ::SetFileInformationByHandle(reinterpret_cast<HANDLE>(m_file), FileDispositionInfo, &remove, sizeof remove);
    }
    release();
}

void FileLock::release()
{
    if (m_file != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(m_file)); // and with it the lock
    m_file = -1;
}

#else

bool FileLock::tryLock(bool &failed)
{
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        failed = true;
        return false;
    }
    m_file = fd;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failed = errno != EWOULDBLOCK && errno != EINTR;
        return false;
    }
    // Locked; but its holder may have removed it before us, and then nobody
    // else would see this lock.
    struct stat locked = {}, named = {};
    return ::fstat(fd, &locked) == 0 && ::stat(path.constData(), &named) == 0 && locked.st_dev == named.st_dev
        && locked.st_ino == named.st_ino;
}

FileLock::~FileLock()
{
    if (m_held)
        ::unlink(QFile::encodeName(m_path).constData());
    release();
}

void FileLock::release()
{
    if (m_file != -1)
        ::close(int(m_file)); // and with it the lock
    m_file = -1;
}

#endif
