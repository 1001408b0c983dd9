/*
 * Reads, writes and removes keychain secrets through QtKeychain jobs, each driven to its end by
 * run, which spins a local event loop until the job signals it has finished. Each operation then
 * turns the job's error into its optional result: no value on success, a reason otherwise. Built
 * without keychain support, the same calls behave as if no store existed: read finds nothing,
 * write fails with a reason, and remove reports success.
 */
#include "platform/credentials.h"

#include <QCoreApplication>
#include <QEventLoop>

#ifdef TLV_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>
#endif

namespace platform::credentials {

#ifdef TLV_HAVE_KEYCHAIN
namespace {

// Runs a keychain job to its end in the calling thread's own event loop.
template <typename Job> bool run(Job& job) {
    // Without an application object there is nothing to drive the job, so the caller gets the same
    // outcome as when no store answers.
    if (!QCoreApplication::instance())
        return false;
    // The job lives on the caller's stack and must not delete itself once it has finished.
    job.setAutoDelete(false);
    // The fallback would write the secret in clear text into a settings file.
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    return true;
}

} // namespace

bool available() {
    return QCoreApplication::instance() != nullptr;
}

std::optional<QString> read(const QString& service, const QString& key) {
    QKeychain::ReadPasswordJob job(service);
    job.setKey(key);
    if (!run(job) || job.error() != QKeychain::NoError)
        return std::nullopt;
    return job.textData();
}

std::optional<QString> write(const QString& service, const QString& key, const QString& secret) {
    QKeychain::WritePasswordJob job(service);
    job.setKey(key);
    job.setTextData(secret);
    if (!run(job))
        return QStringLiteral("No credential store is available.");
    if (job.error() != QKeychain::NoError)
        return job.errorString().isEmpty() ? QStringLiteral("The credential store refused.")
                                           : job.errorString();
    return std::nullopt;
}

std::optional<QString> remove(const QString& service, const QString& key) {
    QKeychain::DeletePasswordJob job(service);
    job.setKey(key);
    if (!run(job))
        return QStringLiteral("No credential store is available.");
    // A missing entry counts as removed, so removing the same key twice succeeds both times.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        return job.errorString();
    return std::nullopt;
}

#else

bool available() {
    return false;
}
std::optional<QString> read(const QString&, const QString&) {
    return std::nullopt;
}
std::optional<QString> write(const QString&, const QString&, const QString&) {
    return QStringLiteral("No credential store is available.");
}
std::optional<QString> remove(const QString&, const QString&) {
    return std::nullopt;
}

#endif

} // namespace platform::credentials
