#pragma once

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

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
bool WaitForQuiet(int quietMs = 50, int limitMs = 10000);

// AddressSanitizer keeps freed memory in quarantine, so resident size says
// nothing about our own growth there; tests check pending sizes instead.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ResidentSizeIsMeaningful = false;
#else
inline constexpr bool ResidentSizeIsMeaningful = true;
#endif

// This process's resident size, from /proc/self/statm (0 where unreadable).
qint64 ResidentBytes();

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
