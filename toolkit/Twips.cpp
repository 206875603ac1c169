#include "toolkit/Twips.h"

#include <cmath>

namespace {

constexpr int TwipsPerLogicalPixel = 15; // 1440 twips per inch at 96 logical dpi

int twipsToPixels(int twips)
{
    return static_cast<int>(std::lround(static_cast<double>(twips) / TwipsPerLogicalPixel));
}

} // namespace

int twipsPerPixelX()
{
    return TwipsPerLogicalPixel;
}

int twipsPerPixelY()
{
    return TwipsPerLogicalPixel;
}

int twipsToPixelsX(int twips)
{
    return twipsToPixels(twips);
}

int twipsToPixelsY(int twips)
{
    return twipsToPixels(twips);
}
