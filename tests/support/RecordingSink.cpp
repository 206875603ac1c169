#include "support/RecordingSink.h"

#include "gateway/Protocol.h"

using namespace Qt::StringLiterals;

namespace {

QStringView NamePart(const QString &key)
{
    const qsizetype amp = key.indexOf(u'&');
    return amp < 0 ? QStringView(key) : QStringView(key).left(amp);
}

QStringView ProductPart(const QString &key)
{
    const qsizetype amp = key.indexOf(u'&');
    return amp < 0 ? QStringView() : QStringView(key).mid(amp + 1);
}

} // namespace

void RecordingSink::AddChat(const ChatLine &line)
{
    lines.append(line);
    log.append(u"AddChat "_s + Describe(line));
    if (onAddChat)
        onAddChat(line);
}

void RecordingSink::AddNick(const QString &key, const QString &text, int icon)
{
    log.append(u"AddNick "_s + key + u'|' + text + u'|' + QString::number(icon));
    for (Row &row : nicks) {
        if (row.key == key) {
            row.text = text;
            row.icon = icon;
            return;
        }
    }
    nicks.append({key, text, icon});
}

void RecordingSink::RemoveNick(const QString &name)
{
    log.append(u"RemoveNick "_s + name);
    for (qsizetype i = 0; i < nicks.size(); ++i) {
        if (NamePart(nicks.at(i).key) == name) {
            nicks.removeAt(i);
            return;
        }
    }
}

void RecordingSink::UpdateNickIcon(const QString &name, int icon)
{
    log.append(u"UpdateNickIcon "_s + name + u'|' + QString::number(icon));
    for (Row &row : nicks) {
        if (NamePart(row.key) != name)
            continue;
        if (icon == 0)
            icon = Protocol::LookupProduct(ProductPart(row.key)).picture;
        row.icon = icon;
    }
}

void RecordingSink::ClearNicks()
{
    log.append(u"ClearNicks"_s);
    nicks.clear();
}

void RecordingSink::SetChannelCaption(const QString &channel)
{
    log.append(u"SetChannelCaption "_s + channel);
    captions.append(channel);
}

void RecordingSink::ShowWinsockError(int number, const QString &description)
{
    log.append(u"ShowWinsockError "_s + QString::number(number) + u'|' + description);
    winsockErrors.append({number, description});
    if (onWinsockError)
        onWinsockError(number, description);
}

void RecordingSink::RelayLine(const QString &line)
{
    log.append(u"RelayLine "_s + line);
    relayed.append(line);
    if (onRelayLine)
        onRelayLine(line);
}

void RecordingSink::Clear()
{
    lines.clear();
    nicks.clear();
    captions.clear();
    winsockErrors.clear();
    relayed.clear();
    log.clear();
}

QString RecordingSink::ColorName(QRgb color)
{
    switch (color) {
    case ChatColor::Grey: return u"grey"_s;
    case ChatColor::Yellow: return u"yellow"_s;
    case ChatColor::Red: return u"red"_s;
    case ChatColor::Green: return u"green"_s;
    case ChatColor::Cyan: return u"cyan"_s;
    case ChatColor::White: return u"white"_s;
    case ChatColor::LightGrey: return u"lightgrey"_s;
    default: return u"#%1"_s.arg(color & 0xffffff, 6, 16, QLatin1Char('0'));
    }
}

QString RecordingSink::Describe(const ChatLine &line)
{
    QString out;
    for (const ChatSegment &segment : line)
        out += u'[' + ColorName(segment.color) + u']' + segment.text;
    return out;
}

QString RecordingSink::PlainText(const ChatLine &line)
{
    QString out;
    for (const ChatSegment &segment : line)
        out += segment.text;
    return out;
}

QStringList RecordingSink::Chat() const
{
    QStringList out;
    for (const ChatLine &line : lines)
        out.append(Describe(line));
    return out;
}

QStringList RecordingSink::ChatTexts() const
{
    QStringList out;
    for (const ChatLine &line : lines)
        out.append(PlainText(line));
    return out;
}

QStringList RecordingSink::NickRows() const
{
    QStringList out;
    for (const Row &row : nicks)
        out.append(row.key + u'|' + row.text + u'|' + QString::number(row.icon));
    return out;
}
