// The start-up floor: a bare Qt program that shows one window of the main
// window's design size and quits once it is on screen.

#include "StartupProbe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    StartupProbe probe([&window] { return &window; });
    window.resize(632, 475);
    window.show();
    return app.exec();
}
