/*
 * Points the password store at a test service, saves a probe password to learn whether the store
 * works, and deletes the entry through QtKeychain at the end if the probe succeeded.
 */
#include "support/Keyring.h"

#include "core/PasswordStore.h"

#include <QSignalSpy>

#include <qt6keychain/keychain.h>

KeyringEntry::KeyringEntry(const QString &service)
{
    setPasswordStoreServiceForTesting(service);
    const PasswordSaveResult probe = saveStoredPassword(QStringLiteral("probe"));
    if (!probe.ok)
        m_unavailable = probe.error.isEmpty() ? QStringLiteral("the store refused a password") : probe.error;
}

KeyringEntry::~KeyringEntry()
{
    if (m_unavailable.isEmpty())
        erase();
}

bool KeyringEntry::erase()
{
    auto *job = new QKeychain::DeletePasswordJob(passwordStoreService());
    job->setKey(passwordStoreKey());
    QSignalSpy finished(job, &QKeychain::Job::finished);
    job->start();
    if (!finished.wait(PasswordSaveTimeoutMs))
        return false;
    // An entry that is already gone counts as erased, so the destructor may repeat a test's own
    // erase().
    return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
}
