/*
 * Runs the telnet program as a child on a pseudo-terminal and plays the user in front of it.
 * Starting forks the child and keeps the master descriptor; a notifier on it fills the screen
 * buffer while the event loop runs, which is what waiting for text does. Typed keys are written
 * straight to the master. One object runs one client at most.
 */
#include "support/TerminalTelnet.h"

#include <QFile>
#include <QList>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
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
    // The notifier has to go before the descriptor it watches is closed.
    m_notifier.reset();
    if (m_pid > 0) {
        ::kill(pid_t(m_pid), SIGKILL);
        ::waitpid(pid_t(m_pid), nullptr, 0);
    }
    if (m_master >= 0)
        ::close(m_master);
}

bool TerminalTelnet::start(quint16 port, bool utf8)
{
    const QByteArray path = QFile::encodeName(program());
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
    QList<QByteArray> environment;
    for (char **variable = environ; *variable; ++variable) {
        // The "LANG" prefix also drops LANGUAGE, which leaves the LC_ALL added below as the only
        // locale setting.
        if (!utf8 || (qstrncmp(*variable, "LC_", 3) != 0 && qstrncmp(*variable, "LANG", 4) != 0))
            environment.append(*variable);
    }
    if (utf8)
        environment.append("LC_ALL=C.UTF-8");
    // These pointers lead into the arrays of `environment`, which must not change before execve().
    QList<char *> envp;
    for (QByteArray &variable : environment)
        envp.append(variable.data());
    envp.append(nullptr);
    const pid_t pid = ::forkpty(&m_master, nullptr, nullptr, &size);
    if (pid < 0)
        return false;
    // execve() returns only on failure; _exit() then leaves without running the exit handlers
    // copied from the parent.
    if (pid == 0) {
        ::execve(path.constData(), argv, envp.data());
        ::_exit(127);
    }
    m_pid = pid;
    // The master's modes are the terminal's: a UTF-8 terminal edits by character.
    if (struct termios modes = {}; utf8 && ::tcgetattr(m_master, &modes) == 0) {
        // With IUTF8 the line editing erases a whole multi-byte character at a backspace, not just
        // its last byte.
        modes.c_iflag |= IUTF8;
        ::tcsetattr(m_master, TCSANOW, &modes);
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_master, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readScreen(); });
    return true;
}

void TerminalTelnet::readScreen()
{
    char buffer[4096];
    const ssize_t got = ::read(m_master, buffer, sizeof buffer);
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
        // A partial write continues where it stopped; an interrupted one is tried again from the
        // same place.
        done += n > 0 ? n : 0;
    }
}

bool TerminalTelnet::waitFor(const QByteArray &text, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_screen.contains(text); }, timeoutMs);
}
