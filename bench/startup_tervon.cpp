// Tervon's own start-up, exactly as the program's entry point runs it, ending
// once the main window is on screen. With --store PASSWORD it only puts the
// password into the credential store (to prepare a keyring) and exits.

#include "StartupProbe.h"

#include "app/Startup.h"
#include "core/PasswordStore.h"
#include "session/ChatSession.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QPointer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication::setApplicationName(QStringLiteral("Tervon"));
    QApplication app(argc, argv);

    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QStringLiteral("--store")) {
        const PasswordSaveResult saved = saveStoredPassword(args.at(2));
        if (!saved.ok)
            std::fprintf(stderr, "credential store: %s\n", qPrintable(saved.error));
        return saved.ok ? 0 : 1;
    }

    QPointer<MainWindow> window;
    StartupProbe probe([&window] { return static_cast<QWidget *>(window.data()); });
    ChatSession session;
    window = startUp(session);
    return app.exec();
}
