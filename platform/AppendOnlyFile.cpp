#include "platform/AppendOnlyFile.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

AppendOnlyFile::~AppendOnlyFile()
{
    close();
}

#ifndef Q_OS_WIN

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

bool AppendOnlyFile::open(const QString &path)
{
    close();
    m_inTheWay = false;
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: a pipe put there must not hang the window before the
    // check below turns it away; for a regular file it changes nothing.
    const int fd =
        ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        m_inTheWay = errno == ELOOP || errno == EISDIR;
        m_error = errno == ELOOP ? u"it is a symbolic link"_s : systemError(errno);
        return false;
    }
    struct stat info
    {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        m_inTheWay = true;
        m_error = u"it is not a regular file"_s;
        return false;
    }
    m_fd = fd;
    m_error.clear();
    return true;
}

void AppendOnlyFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool AppendOnlyFile::isOpen() const
{
    return m_fd >= 0;
}

bool AppendOnlyFile::isStillAt(const QString &path) const
{
    if (m_fd < 0)
        return false;
    struct stat open
    {};
    struct stat named
    {};
    if (::fstat(m_fd, &open) != 0 || ::lstat(QFile::encodeName(path).constData(), &named) != 0)
        return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino && open.st_nlink > 0;
}

bool AppendOnlyFile::append(QByteArrayView bytes)
{
    if (m_fd < 0) {
        m_error = u"the file is not open"_s;
        return false;
    }
    for (;;) {
        const ssize_t written = ::write(m_fd, bytes.data(), size_t(bytes.size()));
        if (written == bytes.size())
            return true;
        if (written < 0 && errno == EINTR)
            continue;
        // A part or nothing: another write would split the lines it carries.
        m_error = written < 0 ? systemError(errno) : u"the disk took only part of it"_s;
        return false;
    }
}

#else

bool AppendOnlyFile::open(const QString &path)
{
    close();
    const QFileInfo info(path);
    m_inTheWay = info.isSymLink() || info.isJunction() || (info.exists() && !info.isFile());
    if (m_inTheWay) {
        m_error = u"it is not a regular file"_s;
        return false;
    }
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        m_error = m_file.errorString();
        return false;
    }
    m_error.clear();
    return true;
}

void AppendOnlyFile::close()
{
    m_file.close();
}

bool AppendOnlyFile::isOpen() const
{
    return m_file.isOpen();
}

bool AppendOnlyFile::isStillAt(const QString &path) const
{
    const QFileInfo info(path);
    return m_file.isOpen() && info.exists() && !info.isSymLink() && info.isFile();
}

bool AppendOnlyFile::append(QByteArrayView bytes)
{
    if (m_file.write(bytes.data(), bytes.size()) == bytes.size())
        return true;
    m_error = m_file.errorString();
    return false;
}

#endif
