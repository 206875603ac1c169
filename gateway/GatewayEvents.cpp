// What each gateway event line does to the chat log, the member list, the
// caption and the program-wide names.
//
// Malformed lines, which only a misbehaving gateway sends:
// - A line whose code is known but which lacks a field the event reads (name,
//   flags, product or text; fields the event ignores may be missing) is
//   skipped as a whole, so no half-filled row or message appears.
// - A field that is there but empty, or an enclosed field of fewer than two
//   characters, gives an empty value and the event is carried out.
// - Flags that are not hex digits or are too large are whatever HexToLong
//   makes of them; only the listed bits are tested, so the picture is still a
//   valid one.
// Field indexes are checked against the split result before every read:
// SplitText yields fewer fields when the line runs out of spaces.

#include "gateway/GatewayEvents.h"

#include "app/ChatTypes.h"
#include "app/TextUtils.h"
#include "app/basMain.h"
#include "gateway/Protocol.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

constexpr int NameField = 2;
constexpr int FlagsField = 3;
constexpr int TextField = 4;

// The line's fields, cut with the code's limit, and whether the event has
// every field it reads.
class Fields
{
public:
    Fields(QStringView line, int limit)
        : m_fields(SplitText(line.toString(), u" ", limit))
    {
    }

    bool has(int index) const { return index < m_fields.size(); }
    const QString &at(int index) const { return m_fields.at(index); }
    qint32 flags() const { return HexToLong(at(FlagsField)); }
    QString enclosed(int index) const { return Protocol::Enclosed(at(index)); }

private:
    QStringList m_fields;
};

void AddOne(ChatSink &sink, QRgb color, const QString &text)
{
    sink.AddChat({ChatSegment{color, text}});
}

void AddTwo(ChatSink &sink, QRgb firstColor, const QString &first, QRgb secondColor, const QString &second)
{
    sink.AddChat({ChatSegment{firstColor, first}, ChatSegment{secondColor, second}});
}

// 1001 and 1002: the member's row; 1002 also announces the member.
void MemberListed(QStringView line, ChatSink &sink, bool announce)
{
    const Fields f(line, 5);
    if (!f.has(TextField))
        return;
    const QString &name = f.at(NameField);
    const QString product = f.enclosed(TextField);
    const int picture = Protocol::FullPicture(f.flags(), product);
    if (announce) {
        AddOne(sink, ChatColor::Green,
               name + u" has joined the channel using "_s
                   + QString::fromLatin1(Protocol::LookupProduct(product).joinName) + u'.');
    }
    sink.AddNick(name + u'&' + product, name, picture);
    sink.SetChannelCaption(strChannel);
}

void MemberLeft(QStringView line, ChatSink &sink)
{
    const Fields f(line, 3);
    if (!f.has(NameField))
        return;
    const QString &name = f.at(NameField);
    AddOne(sink, ChatColor::Green, name + u" has left the channel."_s);
    sink.RemoveNick(name);
    sink.SetChannelCaption(strChannel);
}

void MessageFrom(QStringView line, ChatSink &sink)
{
    const Fields f(line, 4);
    if (!f.has(TextField))
        return;
    const QString &name = f.at(NameField);
    const QString text = f.enclosed(TextField);
    if (name == strUniqueName)
        AddTwo(sink, ChatColor::Cyan, u"<From: "_s + name + u"> "_s, ChatColor::LightGrey, text);
    else
        AddOne(sink, ChatColor::LightGrey, u"<From: "_s + name + u"> "_s + text);
}

void ChannelMessage(QStringView line, ChatSink &sink)
{
    const Fields f(line, 4);
    if (!f.has(TextField))
        return;
    const QString &name = f.at(NameField);
    const QString text = f.enclosed(TextField);
    if (f.flags() & Protocol::FlagOperator)
        AddOne(sink, ChatColor::White, u'<' + name + u"> "_s + text);
    else
        AddTwo(sink, ChatColor::Yellow, u'<' + name + u"> "_s, ChatColor::White, text);
}

void ChannelEntered(QStringView line, ChatSink &sink)
{
    const Fields f(line, 2);
    if (!f.has(NameField))
        return;
    sink.ClearNicks();
    strChannel = f.enclosed(NameField);
    sink.SetChannelCaption(strChannel);
    AddOne(sink, ChatColor::Green, u"You have joined channel "_s + strChannel + u'.');
}

void FlagsUpdate(QStringView line, ChatSink &sink)
{
    const Fields f(line, 3);
    if (!f.has(FlagsField))
        return;
    sink.UpdateNickIcon(f.at(NameField), Protocol::ShortPicture(f.flags()));
}

void MessageTo(QStringView line, ChatSink &sink)
{
    const Fields f(line, 4);
    if (!f.has(TextField))
        return;
    AddTwo(sink, ChatColor::Cyan, u"<To: "_s + f.at(NameField) + u"> "_s,
           ChatColor::LightGrey, f.enclosed(TextField));
}

void Information(QStringView line, ChatSink &sink, bool error)
{
    const Fields f(line, 2);
    if (!f.has(NameField))
        return;
    const QString text = f.enclosed(NameField);
    if (error)
        AddOne(sink, ChatColor::Red, u"Error: "_s + text);
    else
        AddOne(sink, ChatColor::Yellow, text);
}

void Action(QStringView line, ChatSink &sink)
{
    const Fields f(line, 4);
    if (!f.has(TextField))
        return;
    const QString &name = f.at(NameField);
    QRgb color = ChatColor::Yellow;
    if (name == strUniqueName)
        color = ChatColor::Cyan;
    else if (f.flags() & Protocol::FlagOperator)
        color = ChatColor::White;
    AddOne(sink, color, u'<' + name + u' ' + f.enclosed(TextField) + u"> "_s);
}

void UniqueName(QStringView line)
{
    const Fields f(line, 2);
    if (f.has(NameField))
        strUniqueName = f.at(NameField);
}

} // namespace

void HandleEventLine(QStringView line, ChatSink &sink)
{
    // The code is the text before the first space: empty for a line with no
    // space or with a leading space, and then the line carries no event.
    const QString code = SplitText(line.toString(), u" ", 1).value(0);
    if (code == u"1001")
        MemberListed(line, sink, false);
    else if (code == u"1002")
        MemberListed(line, sink, true);
    else if (code == u"1003")
        MemberLeft(line, sink);
    else if (code == u"1004")
        MessageFrom(line, sink);
    else if (code == u"1005")
        ChannelMessage(line, sink);
    else if (code == u"1007")
        ChannelEntered(line, sink);
    else if (code == u"1009")
        FlagsUpdate(line, sink);
    else if (code == u"1010")
        MessageTo(line, sink);
    else if (code == u"1018")
        Information(line, sink, false);
    else if (code == u"1019")
        Information(line, sink, true);
    else if (code == u"1023")
        Action(line, sink);
    else if (code == u"2010")
        UniqueName(line);
    // 2000 and every other code: nothing.
}
