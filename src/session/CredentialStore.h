#pragma once

#include <QObject>

#include <functional>

// The platform's credential store (Secret Service, Windows Credential Manager,
// macOS Keychain) for the merchant's remembered password. Where none is
// available every operation reports failure and nothing is stored elsewhere.
class CredentialStore : public QObject
{
    Q_OBJECT

public:
    using ReadCallback = std::function<void(bool ok, const QString &password)>;
    using DoneCallback = std::function<void(bool ok)>;

    explicit CredentialStore(const QString &service, QObject *parent = nullptr);

    // The store of this program's remembered passwords.
    static CredentialStore *instance();

    // Each call answers once, later, on the calling thread's event loop; the
    // callback is dropped when context is destroyed first.
    void readPassword(const QString &account, QObject *context, ReadCallback done);
    void writePassword(const QString &account, const QString &password, QObject *context,
                       DoneCallback done = {});
    void deletePassword(const QString &account, QObject *context, DoneCallback done = {});

private:
    QString m_service;
};
