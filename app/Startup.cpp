#include "app/Startup.h"

#include "core/ProgramSettings.h"
#include "session/ChatSession.h"
#include "ui/AboutDialog.h"
#include "ui/AppStyle.h"
#include "ui/MainWindow.h"
#include "ui/SetupDialog.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <utility>

namespace {

// Loading the credential store's library and starting its request cost about
// as much as drawing the whole window, so the request waits until the window
// is first on screen. A window that is never exposed (started on a hidden
// workspace) does not hold it back for longer than FirstExposeLimitMs.
constexpr int FirstExposeLimitMs = 500;

// Owned by the widget rather than its window: the window can be made anew
// (always on top) before it is first exposed, and the time limit still holds.
class AfterFirstExpose : public QObject
{
public:
    AfterFirstExpose(QWidget *widget, std::function<void()> action) : QObject(widget), m_action(std::move(action))
    {
        if (QWindow *window = widget->windowHandle())
            window->installEventFilter(this);
        QTimer::singleShot(FirstExposeLimitMs, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            // Queued, so that the first picture is drawn before the work starts.
            QMetaObject::invokeMethod(
                this, [this] { run(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void run()
    {
        if (!m_action)
            return;
        const std::function<void()> action = std::exchange(m_action, nullptr);
        deleteLater();
        action();
    }

    std::function<void()> m_action;
};

} // namespace

MainWindow *startUp(ChatSession &session)
{
    // The credential store can take long or never answer, so the window does
    // not wait for it: the windows are made at once with the file's fallback,
    // the request goes out once the window is up, and the answer replaces
    // the fallback when it comes.
    installAppStyle(); // before the first widget
    SessionState &state = session.state();
    readStartupSettingsFromFile(state);
    const QString asked = state.password;
    // A connect (Auto Connect, File > Connect) waits for the answer, so it
    // never logs in with the fallback while the stored password is on its
    // way; a store that stays silent holds it for the read's own time limit.
    session.setStoredPasswordPending(true);

    // Each constructor runs its window's load; MainWindow's shows the window.
    auto *setup = new SetupDialog(session, nullptr, SetupDialog::LoadTime::Deferred);
    auto *about = new AboutDialog(state, nullptr, AboutDialog::LoadTime::Deferred);
    auto *window = new MainWindow(session);
    window->adoptDialog(setup);
    window->adoptDialog(about);

    const QPointer<MainWindow> guard(window);
    const auto loadStored = [&session, asked, guard] {
        loadStoredPasswordLater(&session, [&session, asked, guard](const std::optional<QString> &stored) {
            const bool taken = applyStoredPassword(session.state(), asked, stored);
            // A Setup dialog made before the answer still shows the old value,
            // unless the user has typed over it.
            SetupDialog *dialog = guard ? guard->setupDialog() : nullptr;
            if (taken && dialog)
                dialog->showStoredPassword(asked, session.state().password);
            session.setStoredPasswordPending(false);
        });
        QTimer::singleShot(PasswordLoadTimeoutMs, &session, [&session] { session.setStoredPasswordPending(false); });
    };
    // The dialogs' loads take their values now, but their server list and
    // layout wait until the window is up: nobody can open a dialog before
    // that, and showing one finishes its load first anyway.
    const auto finishDialogs = [guard] {
        if (!guard)
            return;
        if (SetupDialog *dialog = guard->setupDialog())
            dialog->finishLoad();
        if (AboutDialog *dialog = guard->aboutDialog())
            dialog->finishLoad();
    };
    new AfterFirstExpose(window, [loadStored, finishDialogs] {
        // The store's request first, so its answer is on its way meanwhile;
        // the dialogs once the events waiting behind the first picture are done.
        loadStored();
        QTimer::singleShot(0, qApp, finishDialogs);
    });
    return window;
}
