#pragma once

#include <QString>

// A test's own entry in the session's credential store: its service name
// keeps the user's real entry out of reach. Probes the store once, so a
// test without an unlocked store can be skipped with the reason, and
// deletes the entry when it goes.
class KeyringEntry
{
public:
    explicit KeyringEntry(const QString &service);
    ~KeyringEntry();

    // Why no store can be used here; empty when it can.
    QString unavailableReason() const { return m_unavailable; }
    // Removes the stored password; false when the store did not answer.
    bool erase();

private:
    QString m_unavailable;
};

// Skips the test function when the store cannot be used.
#define REQUIRE_KEYRING(entry)                                                                               \
    do {                                                                                                     \
        if (!(entry).unavailableReason().isEmpty())                                                          \
            QSKIP(qPrintable(QStringLiteral("No unlocked Secret Service in this session (run `bash scripts/test.sh`): ") \
                             + (entry).unavailableReason()));                                                \
    } while (false)
