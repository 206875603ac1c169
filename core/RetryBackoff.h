#pragma once

#include <QtGlobal>

// The waits between tries to reconnect: the first, doubled after each try
// up to the most, each spread at random by up to `spreadPercent` either way
// so that many clients thrown off at once do not all come back together.
class RetryBackoff
{
public:
    explicit RetryBackoff(qint64 firstMs = 5000, qint64 mostMs = 300000, int spreadPercent = 20);

    // The wait before the next try; each call doubles the one after.
    qint64 nextDelayMs();
    // The wait that nextDelayMs spreads, before it is called.
    qint64 nominalDelayMs() const { return m_nominalMs; }
    // A try got through: the next wait is the first again.
    void reset() { m_nominalMs = m_firstMs; }

private:
    qint64 m_firstMs;
    qint64 m_mostMs;
    int m_spreadPercent;
    qint64 m_nominalMs;
};
