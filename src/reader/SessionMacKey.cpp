/*
 * Derives the swipe MAC key from a check key and terminal id given as hex text.
 */
#include "SessionMacKey.h"

#include "HexText.h"
#include "ReaderCrypto.h"

QByteArray sessionMacKey(const QString &tck, const QString &terminalId)
{
    const QByteArray idBytes = MiraHex::toBytes(terminalId.toLatin1());
    // Decoding and re-encoding the id makes the digest input lower-case hex whatever case the
    // caller used.
    const QByteArray digest = ReaderCrypto::md5(MiraHex::toHex(idBytes).toLower());
    QByteArray checkKey = MiraHex::toBytes(tck.toLatin1());
    // Pads to whole blocks, e.g. 12 bytes get 4 zero bytes to make 16.
    if (checkKey.size() % 8 != 0)
        checkKey.append(QByteArray(8 - checkKey.size() % 8, '\0'));
    const QByteArray plain = ReaderCrypto::tdes2DecryptEcb(digest, checkKey);
    QByteArray key(8, '\0');
    // Folds the plaintext into 8 bytes; for 16 bytes, key[i] = plain[i] XOR plain[i + 8].
    for (qsizetype i = 0; i < plain.size(); ++i)
        key[i % 8] = char(key[i % 8] ^ plain[i]);
    return key;
}
