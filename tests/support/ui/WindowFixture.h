#pragma once

#include "support/FakeGateway.h"
#include "support/TestHelpers.h"

#include "core/ChatTypes.h"
#include "session/ChatSession.h"

#include <QList>
#include <QPointer>
#include <QString>

class MainWindow;

// The main window on a session of its own, against a fake gateway, in a
// scratch program folder: what the window tests start from. Made in a test's
// init() and gone in its cleanup(): the window and the dialogs first, then
// the session, the gateway and the folder.
class WindowFixture
{
public:
    enum class Window { Exposed, Active, Later };

    explicit WindowFixture(Window window = Window::Exposed, const QString &username = QStringLiteral("alice"),
                           const QString &password = QStringLiteral("pw"));
    ~WindowFixture();
    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;

    TestHelpers::ScratchFolder folder;
    FakeGateway gateway;
    ChatSession session; // server: the fake gateway; console on an ephemeral port

    SessionState &state() { return session.state(); }
    // The window, or nullptr before createWindow or once a test deleted it.
    MainWindow *window() const { return m_window; }

    // Creates the window as start-up does (it shows itself) and waits until it
    // is exposed, or active.
    MainWindow *createWindow(Window window = Window::Exposed);
    // File > Connect as the user chooses it, then waits for the login
    // record and the console's listener.
    bool connectGateway();
    quint16 consolePort() { return session.consoleSocket().localPort(); }

    // The log's lines from `first` on, without their timestamps; the last one.
    QList<ChatLine> linesSince(qsizetype first) const;
    ChatLine lastLine() const;
    qsizetype lineCount() const;

private:
    QPointer<MainWindow> m_window;
};
