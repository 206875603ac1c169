#pragma once

#include "core/ChatTypes.h"
#include "core/NotificationPacer.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#ifdef TERVON_HAVE_DBUS
#include <QDBusConnection>
#endif

// Where desktop notifications are shown.
class DesktopNotifier
{
public:
    virtual ~DesktopNotifier() = default;
    // Plain text: the notifier makes it safe for its service.
    virtual void show(const QString &summary, const QString &body) = 0;
};

// The system's own way, or none: the freedesktop notification service on
// the session bus (when there is a bus), the tray icon's message on Windows.
std::unique_ptr<DesktopNotifier> makeSystemNotifier(QWidget *window);

#ifdef TERVON_HAVE_DBUS
// org.freedesktop.Notifications on `bus`. Calls are never waited for; when
// no service answers, nothing is shown and nothing is reported.
std::unique_ptr<DesktopNotifier> makeFreedesktopNotifier(const QDBusConnection &bus);
#endif

// attentionAlerts: what a line that asks for attention (a whisper, a
// mention) does while the window is not the active one: the window asks for
// attention (QApplication::alert: the urgency hint, a flashing taskbar
// button) until it is activated, and a desktop notification is shown, at
// most one per NotificationPacer gap.
class AttentionAlerts : public QObject
{
    Q_OBJECT

public:
    explicit AttentionAlerts(QWidget *window);
    ~AttentionAlerts() override;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    // The system's (makeSystemNotifier) unless set.
    void setNotifier(std::unique_ptr<DesktopNotifier> notifier);
    // QApplication::alert by default.
    void setAttentionRequest(std::function<void(QWidget *)> request) { m_requestAttention = std::move(request); }
    NotificationPacer &pacer() { return m_pacer; }

    void takeLine(const ChatLine &line);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::function<void(QWidget *)> m_requestAttention;
    NotificationPacer m_pacer;
    bool m_notifierChosen = false;
    bool m_enabled = true;
    bool m_asked = false; // attention asked for since the window was last active
};
