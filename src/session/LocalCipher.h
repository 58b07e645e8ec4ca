#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Reversible cipher for short texts kept in the user settings file. Not a
// defence against a determined reader of the file; it keeps values from being
// readable or editable at a glance and detects tampering through a checksum.
class LocalCipher
{
public:
    enum Error { NoError = 0, NoKeySet = 1, UnknownVersion = 2, IntegrityFailed = 3 };

    enum Flag : quint8 { Compressed = 0x01, Checksum = 0x02, Hash = 0x04 };

    LocalCipher() = default;
    explicit LocalCipher(quint64 key)
        : m_key(key)
    {}

    void setKey(quint64 key) { m_key = key; }
    bool hasKey() const { return m_key != 0; }

    QString encrypt(const QString &plain);
    QString decrypt(const QString &cipherText);

    // Byte-level forms of the two operations (the text forms are their Base64).
    QByteArray encryptBytes(const QByteArray &plain);
    QByteArray decryptBytes(const QByteArray &cipher);

    Error lastError() const { return m_lastError; }

private:
    quint8 keyPart(qsizetype i) const { return quint8(m_key >> (8 * (i % 8))); }

    quint64 m_key = 0;
    Error m_lastError = NoError;
};
