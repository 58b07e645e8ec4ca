/*
 * Runs QtKeychain password jobs under one service name. Each operation creates a job of its kind,
 * parented to the store, and hands it to run(), which sets the account, connects the result
 * through the caller's context and starts the job. The job deletes itself once it has finished. A
 * missing entry is not logged: a read reports it as a plain failure, and a delete counts it as
 * success.
 */
#include "CredentialStore.h"

#include "SessionLog.h"

#include <qt6keychain/keychain.h>

#include <QPointer>

namespace {
// The finished lambda runs in context's thread and is dropped if context is destroyed first, so
// the caller's callback never sees a dead context.
template <typename Job>
void run(Job *job, const QString &account, QObject *context,
         std::function<void(QKeychain::Job *)> finished)
{
    // With autoDelete the job deletes itself after emitting finished, so no one frees it here.
    job->setAutoDelete(true);
    job->setKey(account);
    QObject::connect(job, &QKeychain::Job::finished, context, [finished](QKeychain::Job *done) {
        if (done->error() != QKeychain::NoError && done->error() != QKeychain::EntryNotFound)
            qCWarning(lcSession) << "credential store:" << done->errorString();
        finished(done);
    });
    job->start();
}
} // namespace

CredentialStore::CredentialStore(const QString &service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{}

CredentialStore *CredentialStore::instance()
{
    // Created on first use with the service name fixed for the whole program.
    static CredentialStore store(QStringLiteral("MIRA2"));
    return &store;
}

void CredentialStore::readPassword(const QString &account, QObject *context, ReadCallback done)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service, this);
    run(job, account, context, [done](QKeychain::Job *finished) {
        auto *read = static_cast<QKeychain::ReadPasswordJob *>(finished);
        // A missing entry gives false and an empty password, the same as any other error.
        const bool ok = read->error() == QKeychain::NoError;
        done(ok, ok ? read->textData() : QString());
    });
}

void CredentialStore::writePassword(const QString &account, const QString &password,
                                    QObject *context, DoneCallback done)
{
    auto *job = new QKeychain::WritePasswordJob(m_service, this);
    job->setTextData(password);
    run(job, account, context, [done](QKeychain::Job *finished) {
        // The callback is optional and an empty std::function must not be called, hence the check.
        if (done)
            done(finished->error() == QKeychain::NoError);
    });
}

void CredentialStore::deletePassword(const QString &account, QObject *context, DoneCallback done)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service, this);
    run(job, account, context, [done](QKeychain::Job *finished) {
        if (done)
            done(finished->error() == QKeychain::NoError ||
                 finished->error() == QKeychain::EntryNotFound);
    });
}
