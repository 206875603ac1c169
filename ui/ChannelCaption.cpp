#include "ui/ChannelCaption.h"

using namespace Qt::StringLiterals;

// Widths grow with the text, so the longest fitting candidate is found by
// bisection on the length: a handful of measurements, each of a text no
// longer than the label can show. Every visible character is at least one
// unit wide, so no more than labelWidth units of the name can ever fit;
// characters past that (a name of any length, up to what the gateway's
// framing lets through) are never measured. Only a name made mostly of
// zero-width characters is shortened sooner than by measuring it whole.
std::optional<QString> channelLabelText(const QString &channel, int count, int labelWidth,
                                        const std::function<int(const QString &)> &textWidth)
{
    if (labelWidth <= 0)
        return std::nullopt;
    const qsizetype room = labelWidth;
    const QString tail = u" ("_s + QString::number(count) + u')';
    if (channel.size() <= room) {
        const QString normal = channel + tail;
        if (textWidth(normal) < labelWidth)
            return normal;
    }

    // Shortened candidates keep the first n characters, n from 1 up to the
    // whole name (the longer ones the original count runs through, length
    // + 3 down to length, are all that same text). Never cut between the
    // halves of a surrogate pair (emoji and the like): such an n stands for
    // the one before it, and n = 0 is no candidate.
    const QString shortTail = u"..."_s + tail;
    const auto cut = [&channel](qsizetype n) {
        return n < channel.size() && channel.at(n - 1).isHighSurrogate() ? n - 1 : n;
    };
    const auto fits = [&](qsizetype n) { return n > 0 && textWidth(channel.left(n) + shortTail) < labelWidth; };
    // Invariant: `fitting` is 0 or fits, `tooWide` does not fit.
    qsizetype fitting = 0;
    qsizetype tooWide = room + 1;
    if (channel.size() <= room) {
        if (fits(channel.size()))
            return channel + shortTail;
        tooWide = channel.size();
    }
    while (tooWide - fitting > 1) {
        const qsizetype middle = fitting + (tooWide - fitting) / 2;
        if (fits(cut(middle)))
            fitting = middle;
        else
            tooWide = middle;
    }
    if (fitting == 0 || cut(fitting) == 0)
        return std::nullopt;
    return channel.left(cut(fitting)) + shortTail;
}
