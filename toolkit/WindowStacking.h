#pragma once

class QWidget;

// The few operating-system calls the windows need, for every platform.
// Include before <windows.h>, whose macros share these names.

inline constexpr int HWND_TOPMOST = -1;
inline constexpr int HWND_NOTOPMOST = -2;
inline constexpr unsigned SWP_NOSIZE = 0x0001;
inline constexpr unsigned SWP_NOMOVE = 0x0002;

// Changes only `window`'s place in the stacking order: above all normal
// windows (HWND_TOPMOST) or back among them (HWND_NOTOPMOST). The window is
// not moved, resized or hidden, whatever x, y, cx, cy and flags say. A child
// widget stands for its top-level window.
void SetWindowPos(QWidget *window, int insertAfter, int x, int y, int cx, int cy, unsigned flags);

// Whether `window` currently stays on top.
bool IsWindowTopmost(const QWidget *window);

// Twips per logical pixel (15 at 96 dpi; Qt's logical pixels are 96-dpi based).
int TwipsPerPixelX();
int TwipsPerPixelY();

// n twips in logical pixels, rounded to the nearest pixel.
int TwipsToPixelsX(int twips);
int TwipsToPixelsY(int twips);
