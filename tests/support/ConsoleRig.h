#pragma once

#include "console/TelnetConsole.h"
#include "core/ChatTypes.h"
#include "core/SessionState.h"
#include "core/TextUtils.h"
#include "platform/AsyncSocket.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The telnet console on its own, as the session runs it: every chat-log
// line it writes is recorded and mirrored back to the client, and the lines
// it relays are recorded (and, with echoRelayed, echoed as the session
// echoes a sent line). Listens on an ephemeral port once started.
struct ConsoleRig : ChatLogSink
{
    SessionState state;
    AsyncSocket socket;
    TelnetConsole console{socket, *this, state};
    QList<ChatLine> log;
    QStringList relayed;
    bool echoRelayed = false;

    explicit ConsoleRig(const QString &password = QStringLiteral("Secret"),
                        const QString &uniqueName = QStringLiteral("Me"))
    {
        state.password = password;
        state.uniqueName = uniqueName;
        console.setPort(0);
        QObject::connect(&console, &TelnetConsole::lineReceived, &console, [this](const QString &line) {
            relayed.append(line);
            if (echoRelayed && !line.startsWith(u'/'))
                addChatLine({{ChatColor::Cyan, QLatin1Char('<') + state.uniqueName + QLatin1String("> ")},
                             {ChatColor::White, line}});
        });
    }

    void addChatLine(const ChatLine &line) override
    {
        log.append(line);
        console.mirror(chatTimestamp(), line);
    }

    quint16 port() const { return socket.localPort(); }
    // "host (address)." of the peer and of this end, read while a client is
    // connected (the local address is then the connection's).
    QString peer() const
    {
        return socket.remoteHost() + QLatin1String(" (") + socket.remoteAddress() + QLatin1String(").");
    }
    QString here() const
    {
        return socket.localHostName() + QLatin1String(" (") + socket.localAddress() + QLatin1String(").");
    }
};
