/*
 * Turns every sink call into a text entry in the log and applies it to the public lists that tests
 * read. The log entry comes first, so a removal or icon change that matches no row still leaves a
 * trace. Member rows are found by whole key or by the name part of it, depending on the call. The
 * log and Chat() share one text form, Describe(), so their chat lines compare alike.
 */
#include "support/RecordingSink.h"

#include "gateway/Protocol.h"

using namespace Qt::StringLiterals;

namespace {

QStringView NamePart(const QString &key)
{
    // The result is a view into key's own characters, so it must not outlive key.
    const qsizetype amp = key.indexOf(u'&');
    return amp < 0 ? QStringView(key) : QStringView(key).left(amp);
}

QStringView ProductPart(const QString &key)
{
    const qsizetype amp = key.indexOf(u'&');
    // Only the first "&" splits: "A&B&C" gives "B&C". A key without one has an empty product.
    return amp < 0 ? QStringView() : QStringView(key).mid(amp + 1);
}

} // namespace

void RecordingSink::AddChat(const ChatLine &line)
{
    lines.append(line);
    log.append(u"AddChat "_s + Describe(line));
}

void RecordingSink::AddNick(const QString &key, const QString &text, int icon)
{
    log.append(u"AddNick "_s + key + u'|' + text + u'|' + QString::number(icon));
    // Compared by the whole key, so "Zed&STAR" and "Zed&X" are two rows, although RemoveNick and
    // UpdateNickIcon see the same name in both.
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
            // Returning here keeps later rows of the same name and ends the loop before the
            // shifted indexes matter.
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
            icon = Protocol::lookupProduct(ProductPart(row.key)).picture;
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

// Unlike ClearNicks(), this leaves no entry behind, because the log is emptied too.
void RecordingSink::Clear()
{
    lines.clear();
    nicks.clear();
    captions.clear();
    log.clear();
}

QString RecordingSink::ColorName(Rgb color)
{
    static const struct { Rgb color; const char16_t *name; } names[] = {
        {ChatColor::Grey, u"grey"},   {ChatColor::Yellow, u"yellow"}, {ChatColor::Red, u"red"},
        {ChatColor::Green, u"green"}, {ChatColor::Cyan, u"cyan"},     {ChatColor::White, u"white"},
        {ChatColor::LightGrey, u"lightgrey"},
    };
    for (const auto &entry : names) {
        if (entry.color == color)
            return QString::fromUtf16(entry.name);
    }
    // A colour outside the table is padded to six hex digits: the value 255 becomes "#0000ff".
    return u"#%1"_s.arg(color.value(), 6, 16, QLatin1Char('0'));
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
