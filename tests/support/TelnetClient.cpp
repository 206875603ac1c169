/*
 * Drives a console over a real loopback socket and collects the replies in one growing buffer. The
 * readyRead handler fills it, and that runs only while events are processed, so the waiting
 * methods spin the event loop and test the buffer or the socket state. Text from earlier steps
 * stays in the buffer and can satisfy a later wait at once unless it is cleared.
 */
#include "support/TelnetClient.h"

#include "support/TestHelpers.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

TelnetClient::TelnetClient()
{
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
        received += socket.readAll();
        lastArrivalMs = m_clock.elapsed();
    });
    // Each key its own segment, at once, as a terminal sends it; Qt takes the
    // option only once the connection is up.
    QObject::connect(&socket, &QTcpSocket::connected, &socket,
                     [this] { socket.setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    m_clock.start();
}

bool TelnetClient::connectTo(quint16 port, int timeoutMs)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    return QTest::qWaitFor([this] { return isConnected(); }, timeoutMs);
}

bool TelnetClient::reachPrompt(quint16 port, int timeoutMs)
{
    if (!isConnected())
        socket.connectToHost(QHostAddress::LocalHost, port);
    // Matched byte for byte, so the spelling here has to equal what the console sends.
    return waitFor("Passowrd: ", timeoutMs);
}

bool TelnetClient::logIn(quint16 port, const QString &password, bool forget, int timeoutMs)
{
    if (!reachPrompt(port, timeoutMs))
        return false;
    type(password.toLatin1());
    type("\r\n");
    if (!waitFor("Password accepted.\r\n", timeoutMs))
        return false;
    if (forget)
        received.clear();
    return true;
}

void TelnetClient::type(const QByteArray &bytes)
{
    socket.write(bytes);
    socket.flush();
}

bool TelnetClient::waitFor(const QByteArray &text, int timeoutMs)
{
    return QTest::qWaitFor([&] { return received.contains(text); }, timeoutMs);
}

bool TelnetClient::waitForClose(int timeoutMs)
{
    return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

void TelnetClient::resetHard()
{
    TestHelpers::abortWithReset(socket);
}

QByteArray withoutTimestamps(const QByteArray &bytes)
{
    static const QRegularExpression stamp(u"\\[\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "_s);
    // Latin-1 maps each byte to one character and back, so bytes outside the timestamps come
    // through unchanged, whatever their encoding.
    QString text = QString::fromLatin1(bytes);
    text.replace(stamp, u"[ts] "_s);
    return text.toLatin1();
}
