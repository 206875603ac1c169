#include "toolkit/WindowStacking.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <cmath>

// The header's constants are read before <windows.h> turns the same names
// into macros.
namespace {
constexpr int InsertTopmost = HWND_TOPMOST;
constexpr int InsertNotTopmost = HWND_NOTOPMOST;
constexpr int TwipsPerLogicalPixel = 15; // 1440 twips per inch at 96 logical dpi
} // namespace

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

// Qt's widget flags follow the change without QWidget::setWindowFlags,
// which would hide the window and, on X11, recreate it.
void syncWidgetFlag(QWidget *window, bool onTop)
{
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    window->overrideWindowFlags(flags);
}

int twipsToPixels(int twips)
{
    return static_cast<int>(std::lround(static_cast<double>(twips) / TwipsPerLogicalPixel));
}

#ifdef Q_OS_WIN
// The window's HWND, when it has one: only the windows platform's window ids
// are HWNDs (the offscreen platform's are counters), and asking a widget for
// its id would make a native window that does not exist yet.
HWND nativeWindow(const QWidget *window)
{
    const QString platform = QGuiApplication::platformName();
    if (platform != u"windows" && platform != u"direct2d")
        return nullptr;
    const QWindow *handle = window->windowHandle();
    if (!handle || !window->testAttribute(Qt::WA_WState_Created))
        return nullptr;
    return reinterpret_cast<HWND>(handle->winId());
}
#endif

} // namespace

void SetWindowPos(QWidget *window, int insertAfter, int x, int y, int cx, int cy, unsigned flags)
{
    if (!window)
        return;
    // Only the stacking order is ever changed here; the rest of the call's
    // arguments stay for the shape of the operating system's call.
    Q_UNUSED(x);
    Q_UNUSED(y);
    Q_UNUSED(cx);
    Q_UNUSED(cy);
    Q_UNUSED(flags);
    if (insertAfter != InsertTopmost && insertAfter != InsertNotTopmost)
        return;
    const bool onTop = insertAfter == InsertTopmost;
    window = window->window();

    syncWidgetFlag(window, onTop);
    // An existing native window is changed in place; one not yet created
    // picks the flag up from the widget when it is.
    if (QWindow *handle = window->windowHandle()) {
        Qt::WindowFlags windowFlags = handle->flags();
        windowFlags.setFlag(Qt::WindowStaysOnTopHint, onTop);
        handle->setFlags(windowFlags);
    }
#ifdef Q_OS_WIN
    // Qt's flags now agree; the operating system's own call has the last word
    // on the stacking order, after whatever Qt did for the flags.
    if (const HWND hwnd = nativeWindow(window)) {
        ::SetWindowPos(hwnd, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
#endif
}

bool IsWindowTopmost(const QWidget *window)
{
    if (!window)
        return false;
    window = window->window();
#ifdef Q_OS_WIN
    if (const HWND hwnd = nativeWindow(window))
        return (::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
#endif
    return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

int TwipsPerPixelX()
{
    return TwipsPerLogicalPixel;
}

int TwipsPerPixelY()
{
    return TwipsPerLogicalPixel;
}

int TwipsToPixelsX(int twips)
{
    return twipsToPixels(twips);
}

int TwipsToPixelsY(int twips)
{
    return twipsToPixels(twips);
}
