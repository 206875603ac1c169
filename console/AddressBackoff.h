#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QString>

#include <chrono>
#include <map>

// The delay a remote address must wait after wrong passwords: doubled with
// each failure in a row up to the most, forgotten after a right one. An
// IPv6 address counts by its /64, the block one subscriber is given, so a
// guesser cannot walk its own addresses. Bounded: past MaxAddresses the
// address that failed longest ago is forgotten.
class AddressBackoff
{
public:
    static constexpr qsizetype MaxAddresses = 1024;

    void setDelays(std::chrono::milliseconds first, std::chrono::milliseconds most);

    // A failure from `address`; returns the delay it now waits.
    std::chrono::milliseconds fail(const QString &address);
    void forgive(const QString &address);
    // A client from `address` now would be turned away.
    bool isWaiting(const QString &address) const;
    // The delay the address's last failure gave it; 0 when none is remembered.
    std::chrono::milliseconds delay(const QString &address) const;
    qsizetype size() const { return m_entries.size(); }

    // What addresses are counted by: an IPv4 address whole, an IPv6 one by
    // its first 64 bits; the text itself when it is not an address.
    static QByteArray keyOf(const QString &address);

private:
    struct Entry
    {
        int failures = 0;
        std::chrono::milliseconds delay{0};
        QDeadlineTimer until;
        quint64 age = 0; // when it last failed, in failures counted
    };

    std::chrono::milliseconds m_first{1000};
    std::chrono::milliseconds m_most{60000};
    QHash<QByteArray, Entry> m_entries;
    std::map<quint64, QByteArray> m_byAge; // oldest failure first
    quint64 m_nextAge = 0;
};
