#include "ui/ChannelCaption.h"

using namespace Qt::StringLiterals;

std::optional<QString> ChannelLabelText(const QString &channel, int count, int labelWidth,
                                        const std::function<int(const QString &)> &textWidth)
{
    const QString tail = u" ("_s + QString::number(count) + u')';
    const QString normal = channel + tail;
    if (textWidth(normal) < labelWidth)
        return normal;

    // Candidates from length + 3 down to 1; the first four all hold the whole
    // name (left() clamps), after that the name loses one character per step.
    const QString shortTail = u"..."_s + tail;
    for (qsizetype n = channel.size() + 3; n >= 1; --n) {
        // Never cut between the halves of a surrogate pair (emoji and the like).
        if (n < channel.size() && channel.at(n - 1).isHighSurrogate())
            continue;
        const QString candidate = channel.left(n) + shortTail;
        if (textWidth(candidate) < labelWidth)
            return candidate;
    }
    return std::nullopt;
}
