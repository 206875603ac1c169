#include "ui/AttentionAlerts.h"

#include "core/ProgramSettings.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>

#ifdef TERVON_HAVE_DBUS
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#endif

#ifdef Q_OS_WIN
#include <QSystemTrayIcon>
#endif

using namespace Qt::StringLiterals;

namespace {

#ifdef TERVON_HAVE_DBUS
class FreedesktopNotifier : public DesktopNotifier
{
public:
    explicit FreedesktopNotifier(const QDBusConnection &bus) : m_bus(bus) {}

    void show(const QString &summary, const QString &body) override
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s,
                                           u"org.freedesktop.Notifications"_s, u"Notify"_s);
        // Most services read the body as markup: chat text goes in escaped,
        // so that it shows as typed. A later notification replaces ours.
        call << appTitle() << m_shownId << QString() << summary << body.toHtmlEscaped() << QStringList()
             << QVariantMap{{u"desktop-entry"_s, u"tervon"_s}} << -1;
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), &m_replies);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_replies, [this](QDBusPendingCallWatcher *w) {
            const QDBusPendingReply<uint> reply = *w;
            if (!reply.isError())
                m_shownId = reply.value();
            w->deleteLater();
        });
    }

private:
    QDBusConnection m_bus;
    QObject m_replies; // parent of the pending calls: they end with the notifier
    uint m_shownId = 0;
};

// Only a bus that is there: without one, asking for the session bus may
// start a new one (autolaunch) and wait on it.
bool hasSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(u"bus"_s));
}
#endif

#ifdef Q_OS_WIN
class TrayNotifier : public DesktopNotifier
{
public:
    explicit TrayNotifier(QWidget *window) : m_icon(window->windowIcon(), window) {}

    void show(const QString &summary, const QString &body) override
    {
        // The message needs an icon in the tray; it stays for the next one.
        m_icon.show();
        m_icon.showMessage(summary, body, QSystemTrayIcon::Information);
    }

private:
    QSystemTrayIcon m_icon;
};
#endif

} // namespace

#ifdef TERVON_HAVE_DBUS
std::unique_ptr<DesktopNotifier> makeFreedesktopNotifier(const QDBusConnection &bus)
{
    return std::make_unique<FreedesktopNotifier>(bus);
}
#endif

std::unique_ptr<DesktopNotifier> makeSystemNotifier([[maybe_unused]] QWidget *window)
{
#if defined(Q_OS_WIN)
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return std::make_unique<TrayNotifier>(window);
#elif defined(TERVON_HAVE_DBUS)
    if (hasSessionBus()) {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected())
            return makeFreedesktopNotifier(bus);
    }
#endif
    return nullptr;
}

AttentionAlerts::AttentionAlerts(QWidget *window)
    : QObject(window), m_window(window), m_requestAttention([](QWidget *w) { QApplication::alert(w); })
{
    setObjectName(u"attentionAlerts"_s);
    window->installEventFilter(this);
    connect(&m_pacer, &NotificationPacer::notificationDue, this, [this](const QString &summary, const QString &body) {
        // Found at the first use: start-up does not wait for the bus.
        if (!m_notifierChosen && m_window) {
            m_notifierChosen = true;
            m_notifier = makeSystemNotifier(m_window);
        }
        if (m_notifier)
            m_notifier->show(summary, body);
    });
}

AttentionAlerts::~AttentionAlerts() = default;

void AttentionAlerts::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        m_pacer.clear();
}

void AttentionAlerts::setNotifier(std::unique_ptr<DesktopNotifier> notifier)
{
    m_notifier = std::move(notifier);
    m_notifierChosen = true;
}

void AttentionAlerts::takeLine(const ChatLine &line)
{
    if (line.mark == LineMark::None || !m_enabled || !m_window || m_window->isActiveWindow())
        return;
    // Once per spell away: the urgency lasts until the window is activated.
    if (!m_asked) {
        m_asked = true;
        m_requestAttention(m_window);
    }
    m_pacer.add(line);
}

bool AttentionAlerts::eventFilter(QObject *watched, QEvent *event)
{
    // Activation clears the urgency (Qt does, for an alert without a time limit).
    if (watched == m_window && event->type() == QEvent::WindowActivate)
        m_asked = false;
    return QObject::eventFilter(watched, event);
}
