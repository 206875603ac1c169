/*
 * Turns each sink call into a line of one log and also applies it to a chat, member or caption
 * list. For the member list the log line comes before the search, so a call that matches no row
 * still shows up. Member keys are split at the first "&": the front is compared with names, the
 * rest selects a product picture. The const methods format the lists as text that tests can
 * compare.
 */
#include "support/RecordingSink.h"

#include "gateway/Protocol.h"

using namespace Qt::StringLiterals;

namespace {

// The view points into `key` and must not outlive it. "Zed&STAR" has its "&" at index 3 and gives
// "Zed"; a key without one is all name.
QStringView namePart(const QString &key)
{
    const qsizetype amp = key.indexOf(u'&');
    return amp < 0 ? QStringView(key) : QStringView(key).left(amp);
}

QStringView productPart(const QString &key)
{
    const qsizetype amp = key.indexOf(u'&');
    return amp < 0 ? QStringView() : QStringView(key).mid(amp + 1);
}

} // namespace

void RecordingSink::addChatLine(const ChatLine &line)
{
    lines.append(line);
    log.append(u"addChatLine "_s + describe(line));
}

void RecordingSink::addNick(const QString &key, const QString &text, int icon)
{
    log.append(u"addNick "_s + key + u'|' + text + u'|' + QString::number(icon));
    // Compares the whole key, not the name part: the same name with another product gets a row of
    // its own.
    for (Row &row : nicks) {
        if (row.key == key) {
            row.text = text;
            row.icon = icon;
            return;
        }
    }
    nicks.append({key, text, icon});
}

void RecordingSink::removeNick(const QString &name)
{
    log.append(u"removeNick "_s + name);
    for (qsizetype i = 0; i < nicks.size(); ++i) {
        if (namePart(nicks.at(i).key) == name) {
            nicks.removeAt(i);
            return;
        }
    }
}

void RecordingSink::updateNickIcon(const QString &name, int icon)
{
    log.append(u"updateNickIcon "_s + name + u'|' + QString::number(icon));
    for (Row &row : nicks) {
        if (namePart(row.key) != name)
            continue;
        // This overwrites the parameter, so later matches take the same picture. Only if the
        // lookup itself gives 0 does the next match look up its own product.
        if (icon == 0)
            icon = Protocol::lookupProduct(productPart(row.key)).picture;
        row.icon = icon;
    }
}

void RecordingSink::clearNicks()
{
    log.append(u"clearNicks"_s);
    nicks.clear();
}

void RecordingSink::setChannelCaption(const QString &channel)
{
    log.append(u"setChannelCaption "_s + channel);
    captions.append(channel);
}

void RecordingSink::clear()
{
    lines.clear();
    nicks.clear();
    captions.clear();
    log.clear();
}

QString RecordingSink::colorName(Rgb color)
{
    static const struct
    {
        Rgb color;
        const char16_t *name;
    } names[] = {
        {ChatColor::Grey, u"grey"},           {ChatColor::Yellow, u"yellow"},       {ChatColor::Red, u"red"},
        {ChatColor::Green, u"green"},         {ChatColor::Cyan, u"cyan"},           {ChatColor::White, u"white"},
        {ChatColor::LightGrey, u"lightgrey"}, {ChatColor::Highlight, u"highlight"},
    };
    for (const auto &entry : names) {
        if (entry.color == color)
            return QString::fromUtf16(entry.name);
    }
    // A colour outside the table prints as six hex digits, padded with zeros: the value 0xff gives
    // "#0000ff".
    return u"#%1"_s.arg(color.value(), 6, 16, QLatin1Char('0'));
}

QString RecordingSink::describe(const ChatLine &line)
{
    QString out;
    if (line.mark == LineMark::Mention)
        out += u"{mention}"_s;
    else if (line.mark == LineMark::Whisper)
        out += u"{whisper}"_s;
    for (const ChatSegment &segment : line)
        out += u'[' + colorName(segment.color) + u']' + segment.text;
    return out;
}

QString RecordingSink::plainText(const ChatLine &line)
{
    QString out;
    for (const ChatSegment &segment : line)
        out += segment.text;
    return out;
}

QStringList RecordingSink::chat() const
{
    QStringList out;
    for (const ChatLine &line : lines)
        out.append(describe(line));
    return out;
}

QStringList RecordingSink::chatTexts() const
{
    QStringList out;
    for (const ChatLine &line : lines)
        out.append(plainText(line));
    return out;
}

QStringList RecordingSink::nickRows() const
{
    QStringList out;
    for (const Row &row : nicks)
        out.append(row.key + u'|' + row.text + u'|' + QString::number(row.icon));
    return out;
}
