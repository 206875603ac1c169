#include "platform/FileLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLockFile>
#include <QThread>

#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

FileLock::FileLock(const QString &path, int waitMs)
{
#ifdef Q_OS_UNIX
    const QDeadlineTimer deadline(waitMs);
    m_path = QFile::encodeName(path);
    for (;;) {
        m_fd = ::open(m_path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0)
            return;
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            // Locked; but the file may have been removed by the holder before
            // us, and then nobody else would see this lock.
            struct stat locked = {}, named = {};
            if (::fstat(m_fd, &locked) == 0 && ::stat(m_path.constData(), &named) == 0
                && locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
                m_held = true;
                return;
            }
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            release();
            return;
        }
        release();
        if (deadline.hasExpired())
            return;
        QThread::msleep(1);
    }
#else
    m_lock = std::make_unique<QLockFile>(path);
    m_held = m_lock->tryLock(waitMs);
#endif
}

FileLock::FileLock(FileLock &&other) noexcept
    : m_held(std::exchange(other.m_held, false))
    , m_path(std::move(other.m_path))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_lock(std::move(other.m_lock))
{
}

FileLock::~FileLock()
{
#ifdef Q_OS_UNIX
    if (m_held)
        ::unlink(m_path.constData());
#endif
    release();
}

void FileLock::release()
{
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        ::close(m_fd);   // and with it the lock
#endif
    m_fd = -1;
}
