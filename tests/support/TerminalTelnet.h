#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QSocketNotifier;

// The system's own telnet client (Debian's package "telnet") connected to a
// loopback port, running in a pseudo-terminal: what it shows on its screen,
// and keys typed into it. Every wait is bounded and returns whether it
// happened. The client is ended when this goes.
class TerminalTelnet
{
public:
    // The telnet program, or empty when it is not installed.
    static QString program();

    TerminalTelnet();
    ~TerminalTelnet();
    TerminalTelnet(const TerminalTelnet &) = delete;
    TerminalTelnet &operator=(const TerminalTelnet &) = delete;

    // Starts `telnet 127.0.0.1 <port>`; false when it cannot. With `utf8`,
    // the pseudo-terminal reads UTF-8 (IUTF8) and the client runs in the
    // C.UTF-8 locale, as on a current desktop.
    bool start(quint16 port, bool utf8 = false);
    // Keys as a terminal sends them (Enter is "\r").
    void type(const QByteArray &keys);
    // Everything the client has written to its terminal so far.
    const QByteArray &screen() const { return m_screen; }
    bool waitFor(const QByteArray &text, int timeoutMs = 5000);

private:
    void readScreen();

    int m_master = -1;
    qint64 m_pid = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_screen;
};
