/*
 * Enciphers byte strings with a 64-bit key and reverses them. encryptBytes compresses when that
 * shrinks the data, puts a random byte and a 16-bit CRC in front, chains every byte through XOR
 * with a key byte and the previous output byte, then prefixes version and flags. decryptBytes
 * undoes each step in reverse, and the text forms add UTF-8 and Base64.
 */
#include "LocalCipher.h"

#include "SessionLog.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {
constexpr char kVersion = 3;
}

QString LocalCipher::encrypt(const QString &plain)
{
    const QByteArray cipher = encryptBytes(plain.toUtf8());
    if (cipher.isEmpty())
        return {};
    return QString::fromLatin1(cipher.toBase64());
}

QString LocalCipher::decrypt(const QString &cipherText)
{
    return QString::fromUtf8(decryptBytes(QByteArray::fromBase64(cipherText.toLatin1())));
}

QByteArray LocalCipher::encryptBytes(const QByteArray &plain)
{
    if (!hasKey()) {
        qCWarning(lcSession, "No key set.");
        m_lastError = NoKeySet;
        return {};
    }

    quint8 flags = 0;
    QByteArray data = plain;
    const QByteArray compressed = qCompress(plain, 9);
    if (compressed.size() < plain.size()) {
        data = compressed;
        flags |= Compressed;
    }

    flags |= Checksum;
    const quint16 crc = qChecksum(data);

    QByteArray block;
    block.reserve(data.size() + 3);
    // Each output byte depends on the one before, so this random byte changes the whole result:
    // one text enciphered twice usually differs.
    block.append(char(QRandomGenerator::global()->generate() & 0xff));
    block.append(char(crc >> 8));
    block.append(char(crc & 0xff));
    block.append(data);

    quint8 previous = 0;
    for (qsizetype i = 0; i < block.size(); ++i) {
        // c[i] = p[i] ^ key byte (i % 8) ^ c[i-1], with c[-1] = 0; keyPart takes the key's low
        // byte first.
        const quint8 next = quint8(block.at(i)) ^ keyPart(i) ^ previous;
        block[i] = char(next);
        previous = next;
    }

    block.prepend(char(flags));
    block.prepend(kVersion);
    m_lastError = NoError;
    return block;
}

QByteArray LocalCipher::decryptBytes(const QByteArray &cipher)
{
    if (!hasKey()) {
        qCWarning(lcSession, "No key set.");
        m_lastError = NoKeySet;
        return {};
    }
    m_lastError = NoError;
    if (cipher.size() < 3)
        return {};
    if (cipher.at(0) != kVersion) {
        qCWarning(lcSession, "Invalid version or not a cyphertext.");
        m_lastError = UnknownVersion;
        return {};
    }

    const quint8 flags = quint8(cipher.at(1));
    QByteArray block = cipher.mid(2);
    quint8 previous = 0;
    for (qsizetype i = 0; i < block.size(); ++i) {
        const quint8 scrambled = quint8(block.at(i));
        // Inverts the chain: previous must be the scrambled byte, not the recovered one.
        block[i] = char(scrambled ^ previous ^ keyPart(i));
        previous = scrambled;
    }
    block.remove(0, 1); // the random byte

    bool intact = true;
    // Checksum is checked first when both flags are set, and a block with neither passes;
    // encryptBytes never sets Hash.
    if (flags & Checksum) {
        if (block.size() < 2) {
            intact = false;
        } else {
            const quint16 stored = quint16(quint8(block.at(0)) << 8 | quint8(block.at(1)));
            block.remove(0, 2);
            intact = stored == qChecksum(block);
        }
    } else if (flags & Hash) {
        if (block.size() < 20) {
            intact = false;
        } else {
            const QByteArray stored = block.left(20);
            block.remove(0, 20);
            intact = stored == QCryptographicHash::hash(block, QCryptographicHash::Sha1);
        }
    }
    if (!intact) {
        m_lastError = IntegrityFailed;
        return {};
    }

    if (flags & Compressed)
        block = qUncompress(block);
    return block;
}
