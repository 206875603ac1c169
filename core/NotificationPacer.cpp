/*
 * Turns marked lines into spaced-out notifications. A line that finds the gap over and no timer
 * pending is shown at once; otherwise add raises a count and lets the single-shot timer run out
 * the gap. showCounted then reports the counts together and starts the next gap.
 */
#include "core/NotificationPacer.h"

using namespace Qt::StringLiterals;

namespace {

QString cutText(const QString &text)
{
    if (text.size() <= NotificationPacer::MaxTextLength)
        return text;
    qsizetype length = NotificationPacer::MaxTextLength;
    // Never half of a surrogate pair.
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

QString counted(qsizetype count, const QString &one, const QString &many)
{
    return count == 1 ? u"1 more "_s + one : u"%1 more "_s.arg(count) + many;
}

} // namespace

NotificationPacer::NotificationPacer(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    // Never early: the gap is a promise to the user.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &NotificationPacer::showCounted);
}

void NotificationPacer::add(const ChatLine &line)
{
    if (line.mark == LineMark::None)
        return;
    const bool quiet = !m_sinceShown.isValid() || m_sinceShown.elapsed() >= m_gapMs;
    // A pending timer means counts are still waiting, so a line that comes just before its timeout
    // is handled joins them.
    if (quiet && !m_timer.isActive()) {
        m_sinceShown.start();
        const QString summary =
            line.mark == LineMark::Whisper ? u"Whisper from "_s + line.sender : u"Mention by "_s + line.sender;
        emit notificationDue(cutText(summary), cutText(line.message));
        return;
    }
    ++(line.mark == LineMark::Whisper ? m_whispers : m_mentions);
    // Started by the first counted line only: 1200 ms into a 5000 ms gap it runs 3800 ms, and
    // later lines do not push it back.
    if (!m_timer.isActive())
        m_timer.start(int(std::max<qint64>(0, m_gapMs - m_sinceShown.elapsed())));
}

void NotificationPacer::clear()
{
    // m_sinceShown keeps running, so clearing does not shorten the current gap.
    m_timer.stop();
    m_whispers = m_mentions = 0;
}

void NotificationPacer::showCounted()
{
    QStringList parts;
    if (m_whispers > 0)
        parts.append(counted(m_whispers, u"whisper"_s, u"whispers"_s));
    if (m_mentions > 0)
        parts.append(counted(m_mentions, u"mention"_s, u"mentions"_s));
    // Zeroed before the signal, so a slot that calls add counts afresh.
    m_whispers = m_mentions = 0;
    if (parts.isEmpty())
        return;
    m_sinceShown.start();
    emit notificationDue(u"Tervon"_s, parts.join(u", "_s));
}
