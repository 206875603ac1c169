#pragma once

// Twips per logical pixel (15 at 96 dpi; Qt's logical pixels are 96-dpi based).
int twipsPerPixelX();
int twipsPerPixelY();

// n twips in logical pixels, rounded to the nearest pixel.
int twipsToPixelsX(int twips);
int twipsToPixelsY(int twips);
