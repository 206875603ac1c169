#include "support/TestHelpers.h"

#include "core/ProgramSettings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <unistd.h>

namespace TestHelpers {

namespace {
// The living scratch folders, oldest first; the newest is the one in use.
QStringList g_scratchFolders;
}

ScratchFolder::ScratchFolder()
{
    g_scratchFolders.append(m_dir.path());
    SetProgramFolderForTesting(m_dir.path());
}

ScratchFolder::~ScratchFolder()
{
    g_scratchFolders.removeOne(m_dir.path());
    SetProgramFolderForTesting(g_scratchFolders.isEmpty() ? QString() : g_scratchFolders.last());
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
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~EventWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *) override
    {
        if (watched != &m_quiet && watched != &m_limit)
            m_quiet.start();
        return false;
    }

private:
    QTimer &m_quiet;
    const QTimer &m_limit;
};

} // namespace

bool WaitForQuiet(int quietMs, int limitMs)
{
    QEventLoop loop;
    QTimer quiet;
    quiet.setSingleShot(true);
    quiet.setInterval(quietMs);
    QObject::connect(&quiet, &QTimer::timeout, &loop, [&loop] { loop.exit(0); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    const EventWatch watch(quiet, limit);
    quiet.start();
    limit.start(limitMs);
    return loop.exec() == 0;
}

qint64 ResidentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

} // namespace TestHelpers
