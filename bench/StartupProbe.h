#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>

// Ends the program once the watched window has been exposed and its first
// picture made: the quit is queued behind the handling of the expose event.
class StartupProbe : public QObject
{
public:
    explicit StartupProbe(std::function<QWidget *()> window) : m_window(std::move(window))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Expose || m_done)
            return false;
        QWidget *widget = m_window();
        auto *window = qobject_cast<QWindow *>(watched);
        if (!widget || !window || widget->windowHandle() != window || !window->isExposed())
            return false;
        m_done = true;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return false;
    }

private:
    std::function<QWidget *()> m_window;
    bool m_done = false;
};
