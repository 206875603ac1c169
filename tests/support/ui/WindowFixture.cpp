/*
 * Sets up a session against a fake gateway and builds the main window on it, at once or when a
 * test asks. The session's state is filled in before the window is made from it. Connecting goes
 * through the window's own connect action, as a user would do it, and the line readers take their
 * text from the window's chat log.
 */
#include "support/ui/WindowFixture.h"

#include "support/ui/WindowHelpers.h"

#include "core/PasswordStore.h"
#include "ui/AboutDialog.h"
#include "ui/ChatLog.h"
#include "ui/MainWindow.h"
#include "ui/SetupDialog.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <chrono>

using TestHelpers::controlsOf;

WindowFixture::WindowFixture(Window window, const QString &username, const QString &password)
{
    QApplication::setQuitOnLastWindowClosed(false);
    // Setup's OK stores the password: never in the user's own entry, unless
    // the test has chosen its entry itself.
    if (passwordStoreService() == u"Tervon")
        setPasswordStoreServiceForTesting(QStringLiteral("Tervon test (window)"));
    session.setConsolePort(0);
    // The fake gateway completes no login unless a test makes it: the
    // session's limit for that would end the longer tests' connections.
    session.setLoginTimeout(std::chrono::hours(1));
    session.state().server = gateway.serverAddress();
    session.state().username = username;
    session.state().password = password;
    if (window != Window::Later)
        createWindow(window);
}

WindowFixture::~WindowFixture()
{
    if (m_window) {
        // The dialogs are reached through the window, so they have to go before it does.
        delete m_window->setupDialog();
        delete m_window->aboutDialog();
    }
    delete m_window.data();
    SetupDialog::setPasswordStorerForTesting({});
}

MainWindow *WindowFixture::createWindow(Window window)
{
    m_window = new MainWindow(session);
    // A window that is not exposed in time gives only a warning, and the caller still gets it.
    if (!QTest::qWaitForWindowExposed(m_window.data()))
        qWarning("main window not exposed");
    if (window == Window::Active) {
        m_window->activateWindow();
        if (!QTest::qWaitForWindowActive(m_window.data()))
            qWarning("main window not active");
    }
    return m_window;
}

bool WindowFixture::connectGateway()
{
    if (!m_window)
        return false;
    controlsOf(m_window).connectAction()->trigger();
    // Success needs both ends: the login record has reached the gateway, and the session's console
    // socket is listening.
    return gateway.waitForLoginRecord()
        && QTest::qWaitFor([this] { return session.consoleSocket().state() == AsyncSocket::State::Listening; });
}

QList<ChatLine> WindowFixture::linesSince(qsizetype first) const
{
    QList<ChatLine> lines;
    for (qsizetype i = first; i < lineCount(); ++i)
        lines.append(TestHelpers::lineBody(controlsOf(m_window).chatLog(), i));
    return lines;
}

ChatLine WindowFixture::lastLine() const
{
    const qsizetype count = lineCount();
    return count > 0 ? TestHelpers::lineBody(controlsOf(m_window).chatLog(), count - 1) : ChatLine();
}

qsizetype WindowFixture::lineCount() const
{
    // Counting 0 without a window keeps lastLine() from reaching for a chat log that does not
    // exist.
    return m_window ? controlsOf(m_window).chatLog()->lineCount() : 0;
}
