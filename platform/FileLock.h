#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QLockFile;

// An exclusive lock held through a lock file at `path`, between programs.
// On Unix the system's flock(), which ends with the process that holds it,
// so a program killed while it holds the lock blocks nobody (QLockFile's
// lock file, made and then filled in, can be left empty by such a kill, and
// then counts as held for half a minute); the lock file is removed while
// still locked, and a locker that locked a removed one tries again.
// Elsewhere QLockFile. Another holder keeps it for milliseconds: a locker
// waits up to `waitMs` for it, trying again each millisecond so that it is
// not outrun by the others.
class FileLock
{
public:
    FileLock(const QString &path, int waitMs);
    ~FileLock();
    FileLock(FileLock &&other) noexcept;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    FileLock &operator=(FileLock &&) = delete;

    bool isHeld() const { return m_held; }

private:
    void release();

    bool m_held = false;
    QByteArray m_path;
    int m_fd = -1;
    std::unique_ptr<QLockFile> m_lock;
};
