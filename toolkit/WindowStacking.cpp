#include "toolkit/WindowStacking.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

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

void setStaysOnTop(QWidget *window, bool onTop)
{
    if (!window)
        return;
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
    // Qt's flags now agree; the system's own call has the last word on the
    // stacking order, after whatever Qt did for the flags.
    if (const HWND hwnd = nativeWindow(window)) {
        ::SetWindowPos(hwnd, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
#endif
}

bool staysOnTop(const QWidget *window)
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

void returnTopToOwner(const QWidget *dialog, bool ownerOnTop)
{
    QWidget *owner = dialog ? dialog->parentWidget() : nullptr;
    if (ownerOnTop && owner && owner->isVisible())
        setStaysOnTop(owner, true);
}
