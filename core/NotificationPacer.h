#pragma once

#include "core/ChatTypes.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Desktop notifications for lines that ask for attention, at most one per
// gap: the first line of a quiet spell is shown at once, with its sender and
// text; the ones that follow within the gap are counted and shown as one
// ("3 more whispers") when the gap has passed. However fast lines come,
// the work per line is a count.
class NotificationPacer : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultGapMs = 5000;
    // A notification's text is cut to this many characters.
    static constexpr qsizetype MaxTextLength = 200;

    explicit NotificationPacer(QObject *parent = nullptr);

    void setGap(int ms) { m_gapMs = ms; }
    // A marked line (LineMark::None is ignored).
    void add(const ChatLine &line);
    // Forgets what is counted, as when notifications are turned off.
    void clear();

signals:
    void notificationDue(const QString &summary, const QString &body);

private:
    void showCounted();

    int m_gapMs = DefaultGapMs;
    QElapsedTimer m_sinceShown; // invalid until the first notification
    QTimer m_timer;
    qsizetype m_whispers = 0;
    qsizetype m_mentions = 0;
};
