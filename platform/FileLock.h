#pragma once

#include <QString>
#include <QtGlobal>

// An exclusive lock held through a lock file at `path`, between programs.
// The system's own lock on an open file (flock() on Unix, LockFileEx() on
// Windows), which ends with the process that holds it, so a program killed
// while it holds the lock blocks nobody (QLockFile's lock file, made and then
// filled in, can be left empty by such a kill, and then counts as held for
// half a minute). The lock file is removed while still locked, and a locker
// that locked a removed one tries again. Another holder keeps it for
// milliseconds: a locker waits up to `waitMs` for it, trying again each
// millisecond so that it is not outrun by the others.
class FileLock
{
public:
    FileLock(const QString &path, int waitMs);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool isHeld() const { return m_held; }

private:
    // Locks the file if it can now; false when another holds it or the file
    // was removed under us (try again), or `failed` when it never will be.
    bool tryLock(bool &failed);
    void release();

    bool m_held = false;
    QString m_path;
    // The open lock file: a descriptor on Unix, a HANDLE on Windows; -1 for none.
    qintptr m_file = -1;
};
