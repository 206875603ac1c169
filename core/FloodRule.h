#pragma once

#include <QList>
#include <QtGlobal>

// A chat server's flood rule: a line costs one unit per started `unitBytes`
// bytes of its text, and the units of the lines within a sliding window of
// time are counted. The session's send queue keeps under it, and the tests'
// fake gateway enforces it, both with the arithmetic below.
struct FloodRule
{
    int windowSeconds = 5;
    int unitBytes = 40;
    // The units a sender may spend within the window; 0 turns pacing off.
    int units = 4;

    bool isOff() const { return units <= 0; }
    // One per started unitBytes, at least one (an empty line still counts).
    int unitsOf(qsizetype textBytes) const;
    // The window as a sender keeps it: the server counts in whole seconds
    // and its second need not start with ours, so one second more.
    qint64 senderWindowMs() const { return (qint64(windowSeconds) + 1) * 1000; }
};

// The units spent within a sliding window: one spent at time t counts while
// now < t + length. Times are in any unit (the sender's milliseconds, the
// server's whole seconds) and never go back.
class FloodWindow
{
public:
    explicit FloodWindow(qint64 length = 0) : m_length(length) {}

    void setLength(qint64 length) { m_length = length; }
    qint64 length() const { return m_length; }
    void clear() { m_spent.clear(); }

    void spend(qint64 now, int units);
    // What is spent within the window that ends at `now`; forgets the rest.
    int spentAt(qint64 now);
    // The earliest time from `now` on at which `units` more keep the spent
    // total at or under `limit`. More than the limit at once is allowed once
    // nothing is spent, so no line waits for ever.
    qint64 timeWhenFits(qint64 now, int units, int limit);

private:
    struct Spend
    {
        qint64 at;
        int units;
    };
    QList<Spend> m_spent; // oldest first
    qint64 m_length;
};
