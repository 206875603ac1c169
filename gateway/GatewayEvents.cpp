// What each gateway event line does to the chat log, the member list, the
// caption and the session's names.
//
// Malformed lines, which only a misbehaving gateway sends:
// - A line whose code is known but which lacks a field the event reads (name,
//   flags, product or text; fields the event ignores may be missing) is
//   skipped as a whole, so no half-filled row or message appears.
// - A field that is there but empty, or an enclosed field of fewer than two
//   characters, gives an empty value and the event is carried out.
// - Flags that are not hex digits or are too large are whatever hexToLong
//   makes of them; only the listed bits are tested, so the picture is still a
//   valid one.
// Field indexes are checked against the split result before every read: the
// split yields fewer fields when the line runs out of spaces.
//
// Fields are views into the line; only the texts that leave this file (log
// texts, member names, the channel) are built as strings, each in one go.

#include "gateway/GatewayEvents.h"

#include "core/ChatTypes.h"
#include "core/SessionState.h"
#include "core/TextUtils.h"
#include "gateway/Protocol.h"

#include <QStringBuilder>

#include <utility>

namespace {

constexpr int NameField = 2;
constexpr int FlagsField = 3;
constexpr int TextField = 4;

// The line's fields, cut with the code's limit, and whether the event has
// every field it reads.
class Fields
{
public:
    Fields(QStringView line, int limit) { splitTextViews(line, u' ', limit, m_fields); }

    bool has(int index) const { return index < m_fields.size(); }
    QStringView at(int index) const { return m_fields.at(index); }
    qint32 flags() const { return hexToLong(at(FlagsField)); }
    QStringView enclosed(int index) const { return Protocol::enclosedView(at(index)); }

private:
    TextPieces m_fields;
};

void AddOne(ChatSink &sink, Rgb color, QString text)
{
    ChatLine line;
    line.reserve(1);
    line.append(ChatSegment{color, std::move(text)});
    sink.addChatLine(line);
}

void AddTwo(ChatSink &sink, Rgb firstColor, QString first, Rgb secondColor, QString second)
{
    ChatLine line;
    line.reserve(2);
    line.append(ChatSegment{firstColor, std::move(first)});
    line.append(ChatSegment{secondColor, std::move(second)});
    sink.addChatLine(line);
}

// A line that asks for the user's attention: the sender's part in the
// highlight colour, then the rest.
void AddMarked(ChatSink &sink, LineMark mark, QStringView sender, QStringView message, QString first, Rgb secondColor,
               QString second)
{
    ChatLine line;
    line.reserve(2);
    line.append(ChatSegment{ChatColor::Highlight, std::move(first)});
    line.append(ChatSegment{secondColor, std::move(second)});
    line.mark = mark;
    line.sender = sender.toString();
    line.message = message.toString();
    sink.addChatLine(line);
}

// Another member's line that names the user. The name as the gateway
// reported it; before the login has reported one, nobody is mentioned.
bool mentionsUser(QStringView name, QStringView text, const SessionState &state)
{
    return name != state.uniqueName && mentionsName(text, state.uniqueName);
}

// 1001 and 1002: the member's row; 1002 also announces the member.
void memberListed(QStringView line, ChatSink &sink, const SessionState &state, bool announce)
{
    const Fields f(line, 5);
    if (!f.has(TextField))
        return;
    const QString name = f.at(NameField).toString();
    const QStringView product = f.enclosed(TextField);
    const int picture = Protocol::fullPicture(f.flags(), product);
    if (announce) {
        AddOne(sink, ChatColor::Green,
               name % u" has joined the channel using " % QLatin1String(Protocol::lookupProduct(product).joinName)
                   % u'.');
    }
    sink.addNick(name % u'&' % product, name, picture);
    sink.setChannelCaption(state.channel);
}

void memberLeft(QStringView line, ChatSink &sink, const SessionState &state)
{
    const Fields f(line, 3);
    if (!f.has(NameField))
        return;
    const QString name = f.at(NameField).toString();
    AddOne(sink, ChatColor::Green, name % u" has left the channel.");
    sink.removeNick(name);
    sink.setChannelCaption(state.channel);
}

void messageFrom(QStringView line, ChatSink &sink, const SessionState &state)
{
    const Fields f(line, 4);
    if (!f.has(TextField))
        return;
    const QStringView name = f.at(NameField);
    const QStringView text = f.enclosed(TextField);
    if (name == state.uniqueName)
        AddTwo(sink, ChatColor::Cyan, u"<From: " % name % u"> ", ChatColor::LightGrey, text.toString());
    else
        AddMarked(sink, LineMark::Whisper, name, text, u"<From: " % name % u"> ", ChatColor::LightGrey,
                  text.toString());
}

void channelMessage(QStringView line, ChatSink &sink, const SessionState &state)
{
    const Fields f(line, 4);
    if (!f.has(TextField))
        return;
    const QStringView name = f.at(NameField);
    const QStringView text = f.enclosed(TextField);
    if (mentionsUser(name, text, state))
        AddMarked(sink, LineMark::Mention, name, text, u'<' % name % u"> ", ChatColor::White, text.toString());
    else if (f.flags() & Protocol::FlagOperator)
        AddOne(sink, ChatColor::White, u'<' % name % u"> " % text);
    else
        AddTwo(sink, ChatColor::Yellow, u'<' % name % u"> ", ChatColor::White, text.toString());
}

void channelEntered(QStringView line, ChatSink &sink, SessionState &state)
{
    const Fields f(line, 2);
    if (!f.has(NameField))
        return;
    sink.clearNicks();
    state.channel = f.enclosed(NameField).toString();
    sink.setChannelCaption(state.channel);
    AddOne(sink, ChatColor::Green, u"You have joined channel " % state.channel % u'.');
}

void flagsUpdate(QStringView line, ChatSink &sink)
{
    const Fields f(line, 3);
    if (!f.has(FlagsField))
        return;
    sink.updateNickIcon(f.at(NameField).toString(), Protocol::shortPicture(f.flags()));
}

void messageTo(QStringView line, ChatSink &sink)
{
    const Fields f(line, 4);
    if (!f.has(TextField))
        return;
    AddTwo(sink, ChatColor::Cyan, u"<To: " % f.at(NameField) % u"> ", ChatColor::LightGrey,
           f.enclosed(TextField).toString());
}

void Information(QStringView line, ChatSink &sink, bool error)
{
    const Fields f(line, 2);
    if (!f.has(NameField))
        return;
    const QStringView text = f.enclosed(NameField);
    if (error)
        AddOne(sink, ChatColor::Red, u"Error: " % text);
    else
        AddOne(sink, ChatColor::Yellow, text.toString());
}

void Action(QStringView line, ChatSink &sink, const SessionState &state)
{
    const Fields f(line, 4);
    if (!f.has(TextField))
        return;
    const QStringView name = f.at(NameField);
    const QStringView text = f.enclosed(TextField);
    Rgb color = ChatColor::Yellow;
    if (name == state.uniqueName)
        color = ChatColor::Cyan;
    else if (f.flags() & Protocol::FlagOperator)
        color = ChatColor::White;
    if (mentionsUser(name, text, state)) {
        AddMarked(sink, LineMark::Mention, name, text, u'<' % name % u' ', color, text % u"> ");
        return;
    }
    AddOne(sink, color, u'<' % name % u' ' % text % u"> ");
}

void uniqueName(QStringView line, SessionState &state)
{
    const Fields f(line, 2);
    if (f.has(NameField))
        state.uniqueName = f.at(NameField).toString();
}

// The number of a code of exactly four ASCII digits, so that it matches
// exactly the texts "1001", "1002", ...; -1 for any other text.
int eventCode(QStringView code)
{
    if (code.size() != 4)
        return -1;
    int number = 0;
    for (const QChar c : code) {
        if (c < u'0' || c > u'9')
            return -1;
        number = number * 10 + (c.unicode() - u'0');
    }
    return number;
}

} // namespace

void handleEventLine(QStringView line, ChatSink &sink, SessionState &state)
{
    // The code is the text before the first space: empty for a line with no
    // space or with a leading space, and then the line carries no event.
    const qsizetype space = line.indexOf(u' ');
    if (space < 0)
        return;
    switch (eventCode(line.first(space))) {
    case 1001:
        memberListed(line, sink, state, false);
        break;
    case 1002:
        memberListed(line, sink, state, true);
        break;
    case 1003:
        memberLeft(line, sink, state);
        break;
    case 1004:
        messageFrom(line, sink, state);
        break;
    case 1005:
        channelMessage(line, sink, state);
        break;
    case 1007:
        channelEntered(line, sink, state);
        break;
    case 1009:
        flagsUpdate(line, sink);
        break;
    case 1010:
        messageTo(line, sink);
        break;
    case 1018:
        Information(line, sink, false);
        break;
    case 1019:
        Information(line, sink, true);
        break;
    case 1023:
        Action(line, sink, state);
        break;
    case 2010:
        uniqueName(line, state);
        break;
    default:
        // 2000 and every other code: nothing.
        break;
    }
}
