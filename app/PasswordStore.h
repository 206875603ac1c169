#pragma once

#include <QString>
#include <optional>

// The account password in the platform's credential store (QtKeychain,
// service "Tervon"). Never a clear-text fallback.

// The stored password, or nothing when none is stored or the store cannot be
// reached within a bounded wait.
std::optional<QString> LoadStoredPassword();

struct PasswordSaveResult
{
    bool ok = false;
    QString error;   // why it failed, for the user; empty when ok
};

PasswordSaveResult SaveStoredPassword(const QString &password);
