/*
 * Filters the window's update requests: one either passes at once, after m_beforePaint has run, or
 * is swallowed and later replaced by one that release() posts. Both timers end in release(), and
 * the first to fire stops the other. Since noteActivity() restarts the short one, a steady stream
 * leaves the pace to the frame timer.
 */
#include "ui/RepaintPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

RepaintPacer::RepaintPacer(QWidget *window, std::function<void()> beforePaint)
    : QObject(window), m_window(window), m_beforePaint(std::move(beforePaint))
{
    m_frameEnd.setSingleShot(true);
    m_quiet.setSingleShot(true);
    m_quiet.setTimerType(Qt::PreciseTimer);
    connect(&m_frameEnd, &QTimer::timeout, this, &RepaintPacer::release);
    connect(&m_quiet, &QTimer::timeout, this, &RepaintPacer::release);
    window->installEventFilter(this);
}

void RepaintPacer::noteActivity()
{
    m_quiet.start(QuietMs);
}

bool RepaintPacer::isIdle() const
{
    return !m_quiet.isActive() && !(m_lastPaint.isValid() && m_lastPaint.elapsed() < FrameMs);
}

void RepaintPacer::release()
{
    m_frameEnd.stop();
    m_quiet.stop();
    // With no request swallowed, the quiet timer has merely run out and no repaint is owed.
    if (!m_holding)
        return;
    m_holding = false;
    m_releasing = true;
    // The toolkit sends no further update request until one has been handled.
    QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

bool RepaintPacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::UpdateRequest)
        return false;
    const bool streaming = m_quiet.isActive();
    const bool recent = m_lastPaint.isValid() && m_lastPaint.elapsed() < FrameMs;
    // m_releasing overrides both tests; otherwise a block taken in after release() would get the
    // posted request held again.
    if (m_releasing || (!streaming && !recent)) {
        m_releasing = false;
        m_holding = false;
        m_frameEnd.stop();
        m_lastPaint.start();
        m_beforePaint();
        return false;
    }
    // Held: it goes out at the end of the frame, or when the stream pauses.
    m_holding = true;
    // A running timer is left alone, so further requests cannot push the deadline back. At 10 ms
    // after a paint it gets 16 - 10 = 6 ms.
    if (!m_frameEnd.isActive())
        m_frameEnd.start(recent ? int(FrameMs - m_lastPaint.elapsed()) : FrameMs);
    // Lets a lone request go out after about 2 ms instead of waiting for the frame's end.
    if (!streaming)
        m_quiet.start(QuietMs);
    return true;
}
