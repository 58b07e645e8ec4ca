#pragma once

#include <QByteArray>

// The simulator's own door to OpenSSL.
namespace SimCrypto {

// ECB over whole 8-byte blocks; key of 8 (DES), 16 (two-key) or 24 bytes (three-key).
QByteArray desEcb(const QByteArray &key, const QByteArray &data, bool encrypt);
QByteArray md5(const QByteArray &data);

// The reader's MAC: zero padding to 8, XOR of the blocks, one DES block.
QByteArray foldMac(const QByteArray &key8, const QByteArray &data);

// The 8-byte session MAC key both ends derive from the check key and the
// terminal id: MD5 of the lower-case terminal id text gives a two-key 3DES key
// (K1 = K3 = bytes 0-7, K2 = bytes 8-15) that decrypts the check key; the result
// is folded to 8 bytes by XOR.
QByteArray sessionMacKey(const QByteArray &checkKey, const QByteArray &terminalId);

} // namespace SimCrypto
