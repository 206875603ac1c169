/*
 * Prices lines in units and tracks the units spent in a sliding window. timeWhenFits only answers
 * when a line may go; nothing is booked until spend is called.
 */
#include "core/FloodRule.h"

#include <algorithm>

int FloodRule::unitsOf(qsizetype textBytes) const
{
    if (unitBytes <= 0 || textBytes <= 0)
        return 1;
    // Rounds up: at 40 bytes a unit, 40 bytes cost 1 and 41 cost 2.
    const qsizetype started = (textBytes + unitBytes - 1) / unitBytes;
    return int(std::min<qsizetype>(started, 1 << 20));
}

void FloodWindow::spend(qint64 now, int units)
{
    m_spent.append({now, units});
}

int FloodWindow::spentAt(qint64 now)
{
    qsizetype expired = 0;
    while (expired < m_spent.size() && now >= m_spent.at(expired).at + m_length)
        ++expired;
    m_spent.remove(0, expired);
    int total = 0;
    for (const Spend &spend : std::as_const(m_spent))
        total += spend.units;
    return total;
}

qint64 FloodWindow::timeWhenFits(qint64 now, int units, int limit)
{
    int remaining = spentAt(now);
    if (remaining == 0 || remaining + units <= limit)
        return now;
    // The oldest go first; once enough of them have, it fits.
    for (const Spend &spend : std::as_const(m_spent)) {
        remaining -= spend.units;
        // With limit 4, length 6000 and 2 units spent at 0 and 2 at 1000, 2 more fit at 6000, when
        // the first spend expires.
        if (remaining == 0 || remaining + units <= limit)
            return spend.at + m_length;
    }
    return now; // not reached: the last one leaves nothing spent
}
