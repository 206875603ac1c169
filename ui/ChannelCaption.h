#pragma once

#include <QString>

#include <functional>
#include <optional>

// The channel label's text for `channel` with `count` members: the normal
// form "name (count)" when it fits, else the longest shortened form
// "name-prefix... (count)" that fits, else nothing (the label keeps its old
// text). A text fits when textWidth(text) < labelWidth, strictly. Widths
// are taken to grow with the text and to be at least one unit per UTF-16
// unit for visible characters: the cost is a few measurements of texts no
// longer than labelWidth units, whatever the name's length.
std::optional<QString> channelLabelText(const QString &channel, int count, int labelWidth,
                                        const std::function<int(const QString &)> &textWidth);
