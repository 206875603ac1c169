#include "ui/MemberPictures.h"

namespace MemberPictures {

namespace {

// Three product keys differ from the names join messages show
// ("Battle.net Chat Participant", "Japanese StarCraft", "Diablo II Lord of
// Destruction"): they are the image list's names, kept as they were.
constexpr const char *kKeys[PictureCount] = {
    "Blizzard Employee",
    "Channel Operator",
    "Speaker",
    "Battle.net System Administrator",
    "Squelched",
    "Spectator",
    "Battle.net Chat Participant",
    "Diablo",
    "Diablo: Shareware",
    "StarCraft",
    "StarCraft: Shareware",
    "Japanese StarCraft",
    "StarCraft: Brood War",
    "Warcraft II Battle.net Edition",
    "Diablo II",
    "Diablo II Lord of Destruction",
    "Warcraft III: Reign of Chaos",
    "Unknown",
};

} // namespace

QString pictureKey(int index)
{
    if (index < 1 || index > PictureCount)
        return {};
    return QString::fromLatin1(kKeys[index - 1]);
}

} // namespace MemberPictures
