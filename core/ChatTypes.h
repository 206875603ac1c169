#pragma once

#include <QList>
#include <QString>

// A 24-bit colour of the chat log: 8 bits each of red, green and blue.
class Rgb
{
public:
    constexpr Rgb() = default;
    constexpr Rgb(quint8 red, quint8 green, quint8 blue) : m_red(red), m_green(green), m_blue(blue) {}

    constexpr quint8 red() const { return m_red; }
    constexpr quint8 green() const { return m_green; }
    constexpr quint8 blue() const { return m_blue; }
    // 0xRRGGBB.
    constexpr quint32 value() const { return quint32(m_red) << 16 | quint32(m_green) << 8 | m_blue; }

    friend constexpr bool operator==(Rgb, Rgb) = default;

private:
    quint8 m_red = 0;
    quint8 m_green = 0;
    quint8 m_blue = 0;
};

// One coloured piece of a chat-log line. A line is a list of one or more.
struct ChatSegment
{
    Rgb color;
    QString text;

    friend bool operator==(const ChatSegment &, const ChatSegment &) = default;
};

// Why a line asks for the user's attention.
enum class LineMark : quint8 {
    None,
    Mention, // another member's line that names the user
    Whisper, // a whisper from another member
};

// A chat-log line: one or more segments, and its mark. Lines compare by
// their segments; the mark is set where the line is made, never guessed
// from the text afterwards.
class ChatLine : public QList<ChatSegment>
{
public:
    using QList<ChatSegment>::QList;
    ChatLine() = default;
    ChatLine(const QList<ChatSegment> &segments) : QList<ChatSegment>(segments) {}

    LineMark mark = LineMark::None;
    // For a marked line: who asks for attention, and what they said.
    QString sender;
    QString message;
};

// The chat log's few colours.
namespace ChatColor {
inline constexpr Rgb Grey{127, 127, 127};      // timestamps
inline constexpr Rgb Yellow{255, 255, 0};      // notices, information, other members' names
inline constexpr Rgb Red{255, 0, 0};           // errors
inline constexpr Rgb Green{0, 255, 0};         // joins, leaves, channel entered
inline constexpr Rgb Cyan{0, 255, 255};        // the user's own name
inline constexpr Rgb White{255, 255, 255};     // message texts
inline constexpr Rgb LightGrey{192, 192, 192}; // private messages
inline constexpr Rgb Highlight{255, 128, 255}; // who mentioned or whispered to the user, and the line's mark
} // namespace ChatColor

// Where visible reports go: every one is a chat-log line.
class ChatLogSink
{
public:
    virtual ~ChatLogSink() = default;
    virtual void addChatLine(const ChatLine &line) = 0;
};

// What the gateway's event lines change: the chat log, the member list and
// the caption. The chat session implements it for the window; tests, the
// benchmark and the fuzz targets use recording stand-ins.
class ChatSink : public ChatLogSink
{
public:
    virtual void addNick(const QString &key, const QString &text, int icon) = 0;
    virtual void removeNick(const QString &name) = 0;
    virtual void updateNickIcon(const QString &name, int icon) = 0;
    virtual void clearNicks() = 0;

    virtual void setChannelCaption(const QString &channel) = 0;

    // Around the lines of one received block. Nothing else runs in between,
    // so a sink may put off work whose result only the block's end can show.
    virtual void beginEventBlock() {}
    virtual void endEventBlock() {}
};
