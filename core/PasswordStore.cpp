#include "core/PasswordStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QOperatingSystemVersion>
#include <QTimer>

#include <qt6keychain/keychain.h>

using namespace Qt::StringLiterals;

// A Secret Service may never answer (a bus that accepts but stays silent, an
// unlock prompt nobody sees). The blocking calls therefore wait in a local
// event loop with a time limit; a job that outlives its wait is left to finish
// on its own and deletes itself then, or with the application at exit.
// Start-up does not wait at all: it asks with loadStoredPasswordLater.

namespace {

// Silent unless asked for (QT_LOGGING_RULES="tervon.keyring.info=true"): an
// unreachable store is an ordinary situation, and the old file key serves.
Q_LOGGING_CATEGORY(lcKeyring, "tervon.keyring", QtWarningMsg)

QString g_service = u"Tervon"_s;
const QString EntryKey = u"Password"_s;

// Starts `job` and returns whether it finished within `timeoutMs`.
bool runBounded(QKeychain::Job *job, int timeoutMs)
{
    bool finished = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    job->start();
    if (!finished)
        loop.exec();
    if (!finished)
        job->setAutoDelete(true);
    return finished;
}

template <typename JobType>
JobType *newJob()
{
    Q_ASSERT(QCoreApplication::instance());
    auto *job = new JobType(g_service, QCoreApplication::instance());
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(passwordStoreKey());
    return job;
}

std::optional<QString> readResult(const QKeychain::ReadPasswordJob *job)
{
    if (job->error() == QKeychain::NoError)
        return job->textData();
    if (job->error() != QKeychain::EntryNotFound)
        qCInfo(lcKeyring, "Credential store: %s", qUtf8Printable(job->errorString()));
    return std::nullopt;
}

} // namespace

std::optional<QString> loadStoredPassword()
{
    auto *job = newJob<QKeychain::ReadPasswordJob>();
    if (!runBounded(job, PasswordLoadTimeoutMs)) {
        qCInfo(lcKeyring, "Credential store did not answer within %d ms", PasswordLoadTimeoutMs);
        return std::nullopt;
    }
    const std::optional<QString> result = readResult(job);
    job->deleteLater();
    return result;
}

void loadStoredPasswordLater(QObject *context, std::function<void(std::optional<QString>)> done)
{
    auto *job = newJob<QKeychain::ReadPasswordJob>();
    // Deletes itself once it has finished; one that never finishes goes with
    // the application.
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, context, [job, done = std::move(done)] { done(readResult(job)); });
    job->start();
}

PasswordSaveResult saveStoredPassword(const QString &password)
{
    auto *job = newJob<QKeychain::WritePasswordJob>();
    job->setTextData(password);
    if (!runBounded(job, PasswordSaveTimeoutMs))
        return {false, u"The credential store did not answer within %1 seconds."_s.arg(PasswordSaveTimeoutMs / 1000)};
    PasswordSaveResult result;
    if (job->error() == QKeychain::NoError) {
        result.ok = true;
    } else {
        result.error = job->errorString();
        if (result.error.isEmpty())
            result.error = u"The credential store refused the password."_s;
    }
    job->deleteLater();
    return result;
}

void setPasswordStoreServiceForTesting(const QString &service)
{
    g_service = service;
}

QString passwordStoreService()
{
    return g_service;
}

QString passwordStoreKey()
{
    // QtKeychain names a Windows credential by its key alone and leaves the
    // service out: there the key carries the service too, so that the entry
    // is Tervon's rather than any program's "Password", and a test's entry
    // stays apart from the user's.
    if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows)
        return g_service + u'/' + EntryKey;
    return EntryKey;
}
