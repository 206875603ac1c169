#pragma once

#include <QString>

// The keys of the member pictures in the image list, by the picture numbers
// the gateway's events give (gateway/Protocol: fullPicture, lookupProduct).
namespace MemberPictures {

inline constexpr int PictureCount = 18;
// 1..6 the ranks, 7..17 the products, 18 "Unknown"; empty for an index outside.
QString pictureKey(int index);

} // namespace MemberPictures
