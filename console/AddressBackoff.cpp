/*
 * Counts failures per address key and turns each one into a deadline that isWaiting checks.
 * Entries live in a hash, while an ordered map from failure number to key finds the one to evict.
 * Both must change together, as they do in fail and forgive.
 */
#include "console/AddressBackoff.h"

#include <QHostAddress>

#include <algorithm>

void AddressBackoff::setDelays(std::chrono::milliseconds first, std::chrono::milliseconds most)
{
    m_first = first;
    // A most below first is raised to first: (5000, 1000) gives a constant 5000 ms.
    m_most = std::max(first, most);
}

std::chrono::milliseconds AddressBackoff::fail(const QString &address)
{
    const QByteArray key = keyOf(address);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        if (m_entries.size() >= MaxAddresses) {
            const auto oldest = m_byAge.begin();
            // The key is read from the map's own node, so that node is erased last.
            m_entries.remove(oldest->second);
            m_byAge.erase(oldest);
        }
        it = m_entries.insert(key, Entry{});
    } else {
        // The old age is still needed here to find the map node; it is overwritten below.
        m_byAge.erase(it->age);
    }
    // 1, 2, 4 ... times the first delay, up to the most.
    auto delay = m_first;
    // With 1000 and 60000, the sixth failure waits 32000 ms; the seventh doubles to 64000 and is
    // cut to 60000.
    for (int i = 0; i < it->failures && delay < m_most; ++i)
        delay *= 2;
    delay = std::min(delay, m_most);
    it->failures = std::min(it->failures + 1, 64);
    it->delay = delay;
    // Never sooner than said.
    it->until = QDeadlineTimer(delay, Qt::PreciseTimer);
    it->age = m_nextAge++;
    m_byAge.emplace(it->age, key);
    return delay;
}

void AddressBackoff::forgive(const QString &address)
{
    const auto it = m_entries.constFind(keyOf(address));
    if (it == m_entries.cend())
        return;
    m_byAge.erase(it->age);
    m_entries.erase(it);
}

bool AddressBackoff::isWaiting(const QString &address) const
{
    const auto it = m_entries.constFind(keyOf(address));
    return it != m_entries.cend() && !it->until.hasExpired();
}

std::chrono::milliseconds AddressBackoff::delay(const QString &address) const
{
    const auto it = m_entries.constFind(keyOf(address));
    return it == m_entries.cend() ? std::chrono::milliseconds(0) : it->delay;
}

QByteArray AddressBackoff::keyOf(const QString &address)
{
    const QHostAddress host(address);
    bool isV4 = false;
    const quint32 v4 = host.toIPv4Address(&isV4);
    // An IPv4-mapped IPv6 address also lands here, sharing its count with the plain IPv4 form.
    if (isV4)
        return QByteArray::number(v4) + "/32";
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR v6 = host.toIPv6Address();
        return QByteArray(reinterpret_cast<const char *>(v6.c), 8).toHex() + "/64";
    }
    return address.toUtf8();
}
