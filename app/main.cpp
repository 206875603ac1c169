#include "app/Startup.h"
#include "session/ChatSession.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before the application exists, so that every path derived from it
    // carries the name: the per-user settings folder is ~/.config/Tervon (no
    // organisation name, which would add a level). No display name: on X11 Qt
    // would append it to every window caption.
    QApplication::setApplicationName(QStringLiteral("Tervon"));
    QApplication app(argc, argv);
    // Lets the desktop match the window to its entry (and icon) on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tervon.Tervon"));
    // Made before the windows and gone after the event loop, so it outlives
    // everything that uses it.
    ChatSession session;
    startUp(session);
    return app.exec();
}
