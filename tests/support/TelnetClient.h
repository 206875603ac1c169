#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTcpSocket>

// A telnet client on loopback, as the tests drive the console with: keeps
// everything it receives. Every wait is bounded and returns whether it
// happened.
class TelnetClient
{
public:
    static constexpr int Wait = 5000;

    TelnetClient();

    QTcpSocket socket;
    QByteArray received;
    qint64 lastArrivalMs = -1; // on clock(), when the last bytes came

    // Connects and waits until the connection is up.
    bool connectTo(quint16 port, int timeoutMs = Wait);
    // Connects (unless connected) and waits for the password prompt.
    bool reachPrompt(quint16 port, int timeoutMs = Wait);
    // reachPrompt, the password and CR LF as a client in character mode
    // types them, and "Password accepted.". Forgets what it received so far
    // when `forget` is set.
    bool logIn(quint16 port, const QString &password, bool forget = false, int timeoutMs = Wait);

    // Writes the bytes at once.
    void type(const QByteArray &bytes);
    bool waitFor(const QByteArray &text, int timeoutMs = Wait);
    bool waitForClose(int timeoutMs = Wait);
    bool isConnected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    // A hard reset (RST), not the orderly close abort() may send.
    void resetHard();

    const QElapsedTimer &clock() const { return m_clock; }

private:
    QElapsedTimer m_clock;
};

// The bytes with every "[DD.MM.YY HH:MM:SS] " timestamp written as "[ts] ".
QByteArray withoutTimestamps(const QByteArray &bytes);
