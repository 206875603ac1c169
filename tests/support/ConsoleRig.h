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
    AsyncSocket socket; // the listener
    TelnetConsole console{socket, *this, state};
    QList<ChatLine> log;
    QStringList relayed;
    bool echoRelayed = false;
    // "host (address)." of the last client the console took, and of this end
    // of its connection.
    QString peerName;
    QString hereName;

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
        // After the console's own handler: the client is taken by then.
        QObject::connect(&socket, &AsyncSocket::newConnection, &console, [this] {
            if (const AsyncSocket *client = console.client()) {
                peerName = client->remoteHost() + QLatin1String(" (") + client->remoteAddress() + QLatin1String(").");
                hereName = client->localHostName() + QLatin1String(" (") + client->localAddress() + QLatin1String(").");
            }
        });
    }

    void addChatLine(const ChatLine &line) override
    {
        log.append(line);
        console.mirror(chatTimestamp(), line);
    }

    quint16 port() const { return socket.localPort(); }
    QString peer() const { return peerName; }
    QString here() const { return hereName; }
    bool hasConnectedClient() const { return console.isClientConnected(); }
};
