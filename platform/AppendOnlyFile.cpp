#include "platform/AppendOnlyFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <vector>
#include <windows.h>
#else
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

namespace {

// What a failed system call left in GetLastError, in words.
QString systemError()
{
    return qt_error_string(int(::GetLastError()));
}

// A protected DACL that lets in the user running us and no one else, for a
// file this creates: the folder's inherited rights could let others read it.
class OwnerOnly
{
public:
    OwnerOnly()
    {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        m_user.resize((size + sizeof(quint64) - 1) / sizeof(quint64));
        const bool known = size > 0 && ::GetTokenInformation(token, TokenUser, m_user.data(), size, &size);
        ::CloseHandle(token);
        if (!known)
            return;
        const PSID sid = reinterpret_cast<TOKEN_USER *>(m_user.data())->User.Sid;
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
        m_acl.resize((aclSize + sizeof(quint64) - 1) / sizeof(quint64));
        const auto acl = reinterpret_cast<PACL>(m_acl.data());
        if (!::InitializeAcl(acl, aclSize, ACL_REVISION)
            || !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)
            || !::InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION)
            || !::SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE)
            || !::SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return;
        m_attributes = {sizeof m_attributes, &m_descriptor, FALSE};
        m_ok = true;
    }
    SECURITY_ATTRIBUTES *attributes() { return m_ok ? &m_attributes : nullptr; }

private:
    std::vector<quint64> m_user; // TOKEN_USER, aligned
    std::vector<quint64> m_acl;
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
    bool m_ok = false;
};

const wchar_t *nativePath(const QString &native)
{
    return reinterpret_cast<const wchar_t *>(native.utf16());
}

bool isPlainFile(const BY_HANDLE_FILE_INFORMATION &info)
{
    return !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

} // namespace

bool AppendOnlyFile::open(const QString &path)
{
    close();
    const QFileInfo info(path);
    // A folder cannot be opened as a file at all; say why it failed.
    m_inTheWay = info.isSymLink() || info.isJunction() || (info.exists() && !info.isFile());
    if (m_inTheWay) {
        m_error = u"it is not a regular file"_s;
        return false;
    }
    OwnerOnly ownerOnly;
    if (!ownerOnly.attributes()) {
        m_error = systemError();
        return false;
    }
    // Append access alone: the system puts every write at the end as one,
    // also beside another program appending to the same file. Sharing
    // deletion lets the user remove the file while we hold it; the next
    // write then goes to a fresh one. A link put there since the check above
    // is opened itself, not followed, and turned away below.
    const HANDLE file =
        ::CreateFileW(nativePath(QDir::toNativeSeparators(path)), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, ownerOnly.attributes(), OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        m_error = systemError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION opened = {};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &opened) || !isPlainFile(opened)) {
        ::CloseHandle(file);
        m_inTheWay = true;
        m_error = u"it is not a regular file"_s;
        return false;
    }
    m_handle = file;
    m_error.clear();
    return true;
}

void AppendOnlyFile::close()
{
    if (m_handle)
        ::CloseHandle(m_handle);
    m_handle = nullptr;
}

bool AppendOnlyFile::isOpen() const
{
    return m_handle != nullptr;
}

bool AppendOnlyFile::isStillAt(const QString &path) const
{
    if (!m_handle)
        return false;
    // Removed while open: the name may stay until the last handle goes (it
    // cannot be opened meanwhile), but nothing written to it is kept.
    FILE_STANDARD_INFO standard = {};
    if (!::GetFileInformationByHandleEx(m_handle, FileStandardInfo, &standard, sizeof standard)
        || standard.DeletePending || standard.NumberOfLinks == 0)
        return false;
    const HANDLE named = ::CreateFileW(nativePath(QDir::toNativeSeparators(path)), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION there = {};
    BY_HANDLE_FILE_INFORMATION open = {};
    const bool same = ::GetFileInformationByHandle(named, &there) && ::GetFileInformationByHandle(m_handle, &open)
        && isPlainFile(there) && there.dwVolumeSerialNumber == open.dwVolumeSerialNumber
        && there.nFileIndexHigh == open.nFileIndexHigh && there.nFileIndexLow == open.nFileIndexLow;
    ::CloseHandle(named);
    return same;
}

bool AppendOnlyFile::append(QByteArrayView bytes)
{
    if (!m_handle) {
        m_error = u"the file is not open"_s;
        return false;
    }
    // One write or none: a second would split the lines the first carried.
    if (bytes.size() > qsizetype(MAXDWORD)) {
        m_error = u"too much for one write"_s;
        return false;
    }
    DWORD written = 0;
    if (!::WriteFile(m_handle, bytes.data(), DWORD(bytes.size()), &written, nullptr)) {
        m_error = systemError();
        return false;
    }
    if (qsizetype(written) != bytes.size()) {
        m_error = u"the disk took only part of it"_s;
        return false;
    }
    return true;
}

#endif
