#pragma once

#include <QList>
#include <QRgb>
#include <QString>

// One coloured piece of a chat-log line. A line is a list of one or more.
struct ChatSegment
{
    QRgb color;
    QString text;

    friend bool operator==(const ChatSegment &, const ChatSegment &) = default;
};

using ChatLine = QList<ChatSegment>;

// The chat log's few colours.
namespace ChatColor {
inline constexpr QRgb Grey = 0xff7f7f7f;       // timestamps
inline constexpr QRgb Yellow = 0xffffff00;     // notices, information, other members' names
inline constexpr QRgb Red = 0xffff0000;        // errors
inline constexpr QRgb Green = 0xff00ff00;      // joins, leaves, channel entered
inline constexpr QRgb Cyan = 0xff00ffff;       // the user's own name
inline constexpr QRgb White = 0xffffffff;      // message texts
inline constexpr QRgb LightGrey = 0xffc0c0c0;  // private messages
}

// What the gateway's event handling and the telnet console need of the main
// window. frmMain implements it; tests, the benchmark and the fuzz targets use
// recording stand-ins, so nothing behind this interface needs a widget.
class ChatSink
{
public:
    virtual ~ChatSink() = default;

    virtual void AddChat(const ChatLine &line) = 0;

    // Member list.
    virtual void AddNick(const QString &key, const QString &text, int icon) = 0;
    virtual void RemoveNick(const QString &name) = 0;
    virtual void UpdateNickIcon(const QString &name, int icon) = 0;
    virtual void ClearNicks() = 0;

    virtual void SetChannelCaption(const QString &channel) = 0;

    // Around the lines of one received block. Nothing else runs in between,
    // so a sink may put off work whose result only the block's end can show.
    virtual void BeginEventBlock() {}
    virtual void EndEventBlock() {}
};

// The rest of what the connection lifecycle and the telnet console need of
// the main window.
class ChatWindow : public ChatSink
{
public:
    // Modal "<title> WinSock Error" box; returns when the user has closed it.
    virtual void ShowWinsockError(int number, const QString &description) = 0;

    // A logged-in telnet client's line: sent to the gateway with CR LF, the
    // pacing wait while a client is logged in, and the echo -- exactly as a
    // line typed in the input line. Refused with a red line when the gateway
    // is not connected.
    virtual void RelayLine(const QString &line) = 0;
};
