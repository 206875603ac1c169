#pragma once

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

class QAbstractSocket;

namespace TestHelpers {

// A scratch program folder: tervon.ini is read and written there while it
// lives. With several alive, the newest is in use.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    QString path() const;
    QString settingsPath() const;
    QByteArray settingsContent() const;
    void writeSettings(const QByteArray &content) const;

private:
    QTemporaryDir m_dir;
};

// Runs the event loop until no event has been delivered for `quietMs`: what
// a test waits for when it checks that something does not happen (no line
// is sent, no box opens). Gives up after `limitMs` and returns false then.
bool waitForQuiet(int quietMs = 50, int limitMs = 10000);

// AddressSanitizer keeps freed memory in quarantine, so resident size says
// nothing about our own growth there; tests check pending sizes instead.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ResidentSizeIsMeaningful = false;
#else
inline constexpr bool ResidentSizeIsMeaningful = true;
#endif

// This process's resident size (its working set on Windows; 0 where unreadable).
qint64 residentBytes();

// The sockets this process has open, from /proc/self/fd; -1 where the
// system does not tell (Windows).
qsizetype openSocketCount();

// Makes a named pipe (FIFO) at `path`; false where the system has none in
// its file system (Windows).
bool makeNamedPipe(const QString &path);

// Whether taking away a file's or a folder's permissions keeps this process
// out: not for root, and not on Windows, where QFile::setPermissions only
// sets the read-only attribute, which neither stops reading a file nor
// writing into a folder.
bool permissionsBindThisProcess();

// Root writes into read-only folders: for as long as this lives, the calling
// thread runs without that power (CAP_DAC_OVERRIDE), like any other user.
class WithoutPermissionOverride
{
public:
    WithoutPermissionOverride();
    ~WithoutPermissionOverride();
    WithoutPermissionOverride(const WithoutPermissionOverride &) = delete;
    WithoutPermissionOverride &operator=(const WithoutPermissionOverride &) = delete;
    // Whether a read-only folder now keeps this thread from writing into it.
    bool permissionsBind() const { return m_binds; }

private:
    struct Saved;
    Saved *m_saved = nullptr;
    bool m_binds = false;
};

// Text whose lines end in "\n" as the program leaves it on this system's
// clipboard: with Windows' CR LF there, else as it is.
QString asClipboardText(const QString &text);

// Whether this Windows program runs under wine rather than on Windows.
bool runningUnderWine();

// Skips the test function, with `reason`, when `condition` holds and this
// is wine: for what wine (8.0) does otherwise than Windows.
#define SKIP_UNDER_WINE_IF(condition, reason) \
    do { \
        if ((condition) && TestHelpers::runningUnderWine()) \
            QSKIP(reason); \
    } while (false)

// Wine does not report the end of a connection, orderly or reset, that
// arrives right after the program's own send on it: the socket stays connected.
inline constexpr char WineMissesConnectionEnd[] =
    "Under wine the end of a connection that comes right after our own send is never reported";

// Ends the connection with a reset (RST): abort() alone closes in order
// (FIN) when nothing is unread.
void abortWithReset(QAbstractSocket &socket);

// An exclusive lock on the file at `path` (made if missing), taken as
// another program takes it: the system's own lock (flock, LockFileEx), not
// FileLock's. Releasing it, or its end, leaves the file where it is, as a
// program killed while it holds the lock does.
class ForeignFileLock
{
public:
    explicit ForeignFileLock(const QString &path);
    ~ForeignFileLock() { release(); }
    ForeignFileLock(const ForeignFileLock &) = delete;
    ForeignFileLock &operator=(const ForeignFileLock &) = delete;
    bool isHeld() const { return m_held; }
    void release();

private:
    qintptr m_file = -1;
    bool m_held = false;
};

// Counts the paint events of the objects it is installed on.
struct PaintCounter : QObject
{
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace TestHelpers
