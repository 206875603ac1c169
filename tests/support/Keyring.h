#pragma once

#include <QString>
#include <QtGlobal>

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
#define REQUIRE_KEYRING(entry) \
    do { \
        if (!(entry).unavailableReason().isEmpty()) \
            QSKIP(qPrintable( \
                QStringLiteral("No usable credential store in this session (on Linux, `bash scripts/test.sh` " \
                               "gives an unlocked Secret Service): ") \
                + (entry).unavailableReason())); \
    } while (false)

// The store is reached over the D-Bus session bus (the Secret Service) on
// Linux only: there a test can give a child process a bus that is absent,
// silent or locked. Windows' Credential Manager is part of the system and
// cannot be taken away from a process.
#ifdef Q_OS_WIN
inline constexpr bool KeyringIsOnSessionBus = false;
#else
inline constexpr bool KeyringIsOnSessionBus = true;
#endif

#define REQUIRE_SESSION_BUS_KEYRING() \
    do { \
        if (!KeyringIsOnSessionBus) \
            QSKIP("The credential store here is not reached over a session bus that a test could take away"); \
    } while (false)
