#pragma once

#include <QString>

#include <functional>
#include <optional>

class QObject;

// The account password in the platform's credential store through QtKeychain:
// the Secret Service (service "Tervon", key "Password") on Linux, the
// Credential Manager (a generic credential "Tervon/Password") on Windows.
// Never a clear-text fallback.

// How long a call waits for the store before giving up on it.
inline constexpr int PasswordLoadTimeoutMs = 3000;
inline constexpr int PasswordSaveTimeoutMs = 5000;

// The stored password, or nothing when none is stored or the store cannot be
// reached within PasswordLoadTimeoutMs.
std::optional<QString> loadStoredPassword();

// Starts reading the stored password and returns at once. `done` runs later,
// on the UI thread, with the password, or with nothing when none is stored or
// the store failed; it never runs if the store does not answer, or once
// `context` is gone. Start-up uses it so that a silent store cannot hold up
// the window.
void loadStoredPasswordLater(QObject *context, std::function<void(std::optional<QString>)> done);

struct PasswordSaveResult
{
    bool ok = false;
    QString error; // why it failed, for the user; empty when ok
};

// Creates or replaces the entry; waits at most PasswordSaveTimeoutMs.
PasswordSaveResult saveStoredPassword(const QString &password);

// Tests keep their entries apart from the user's real one.
void setPasswordStoreServiceForTesting(const QString &service);
QString passwordStoreService();
// The entry's key within the service.
QString passwordStoreKey();
