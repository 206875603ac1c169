#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

// Repaints a window at most once a frame while data streams in: an update
// request that comes within a frame of the last paint, or while blocks keep
// arriving, is held back and goes out when the frame is over or as soon as
// the stream pauses (no activity for QuietMs), whichever is first. Under a
// stream the member list and the channel label would otherwise repaint after
// every block, which costs far more than taking the lines in; the pause rule
// shows a burst's last state at once rather than at the end of its frame,
// and a pause is time the program would spend idle anyway.
// `beforePaint` runs just before each update request that goes through.
class RepaintPacer : public QObject
{
public:
    RepaintPacer(QWidget *window, std::function<void()> beforePaint);

    // Work that may bring more repaints was just done (a block of data taken in).
    void noteActivity();
    // Whether an update requested now would go out at once: no stream, and
    // no paint within the last frame.
    bool isIdle() const;

    static constexpr int FrameMs = 16;
    static constexpr int QuietMs = 2;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void release();

    QWidget *m_window;
    std::function<void()> m_beforePaint;
    QElapsedTimer m_lastPaint;
    QTimer m_frameEnd;
    QTimer m_quiet;
    bool m_holding = false;   // an update request was swallowed and is owed
    bool m_releasing = false; // the next update request goes through
};
