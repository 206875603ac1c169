/*
 * Yields reconnect waits that double up to a ceiling. Doubling works on the nominal wait, so the
 * random spread never builds up.
 */
#include "core/RetryBackoff.h"

#include <QRandomGenerator>

#include <algorithm>

RetryBackoff::RetryBackoff(qint64 firstMs, qint64 mostMs, int spreadPercent)
    : m_firstMs(std::max<qint64>(1, firstMs)),
      m_mostMs(std::max(m_firstMs, mostMs)),
      m_spreadPercent(std::clamp(spreadPercent, 0, 100)),
      m_nominalMs(m_firstMs)
{}

qint64 RetryBackoff::nextDelayMs()
{
    const qint64 nominal = m_nominalMs;
    m_nominalMs = std::min(m_mostMs, nominal * 2);
    // 5000 ms at 20 percent gives a spread of 1000, so 4000 to 6000 ms; at the ceiling the spread
    // may exceed m_mostMs.
    const qint64 spread = nominal * m_spreadPercent / 100;
    if (spread == 0)
        return nominal;
    // Uniform in [nominal - spread, nominal + spread].
    const qint64 offset = qint64(QRandomGenerator::global()->bounded(quint64(2 * spread + 1))) - spread;
    return std::max<qint64>(1, nominal + offset);
}
