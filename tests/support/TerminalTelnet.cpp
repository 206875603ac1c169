/*
 * Forks the telnet program onto a pseudo-terminal and talks to it through the master descriptor. A
 * socket notifier calls readScreen() from the event loop to collect output, type() writes keys
 * directly, and waitFor() searches everything collected since the start. start() must succeed
 * before keys are typed.
 */
#include "support/TerminalTelnet.h"

#include <QFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

using namespace Qt::StringLiterals;

QString TerminalTelnet::program()
{
    return QStandardPaths::findExecutable(u"telnet"_s);
}

TerminalTelnet::TerminalTelnet() = default;

TerminalTelnet::~TerminalTelnet()
{
    // The notifier goes first because it watches the descriptor closed below.
    m_notifier.reset();
    // The killed child is also waited for, so no zombie process stays behind.
    if (m_pid > 0) {
        ::kill(pid_t(m_pid), SIGKILL);
        ::waitpid(pid_t(m_pid), nullptr, 0);
    }
    if (m_master >= 0)
        ::close(m_master);
}

bool TerminalTelnet::start(quint16 port)
{
    const QByteArray path = QFile::encodeName(program());
    // m_pid is not reset, so an object starts one client at most.
    if (path.isEmpty() || m_pid > 0)
        return false;
    const QByteArray portText = QByteArray::number(port);
    // Everything the child needs is made before the fork: after it, only exec.
    char name[] = "telnet";
    char host[] = "127.0.0.1";
    char *const argv[] = {name, host, const_cast<char *>(portText.constData()), nullptr};
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 200;
    const pid_t pid = ::forkpty(&m_master, nullptr, nullptr, &size);
    if (pid < 0)
        return false;
    // In the child, _exit() skips the exit handlers and buffers copied from the parent.
    if (pid == 0) {
        ::execv(path.constData(), argv);
        ::_exit(127);
    }
    m_pid = pid;
    m_notifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readScreen(); });
    return true;
}

void TerminalTelnet::readScreen()
{
    char buffer[4096];
    const ssize_t got = ::read(m_master, buffer, sizeof buffer);
    // One read takes at most 4096 bytes; if more is waiting, the notifier fires again.
    if (got > 0) {
        m_screen.append(buffer, got);
    } else if (got == 0 || errno != EINTR) {
        // The client is gone (EIO on a pseudo-terminal's master).
        m_notifier->setEnabled(false);
    }
}

void TerminalTelnet::type(const QByteArray &keys)
{
    for (qsizetype done = 0; done < keys.size();) {
        const ssize_t n = ::write(m_master, keys.constData() + done, size_t(keys.size() - done));
        if (n < 0 && errno != EINTR)
            return;
        // A write may take only part: if 4 of 10 bytes go, the next starts at offset 4. An
        // interrupted write adds 0 and is repeated.
        done += n > 0 ? n : 0;
    }
}

bool TerminalTelnet::waitFor(const QByteArray &text, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_screen.contains(text); }, timeoutMs);
}
