#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The reader link's only door to OpenSSL: DES family in ECB mode and MD5.
namespace ReaderCrypto {

// One DES block (8 bytes) under an 8-byte key. OpenSSL 3 keeps single DES in
// its legacy provider, so this runs triple DES with three equal keys, which is
// the same function.
QByteArray desEncryptBlock(QByteArrayView key8, QByteArrayView block8);

// Two-key triple DES (keys 1 and 3 equal), ECB decryption of a whole number of
// 8-byte blocks under a 16-byte key. Empty on a wrong size or a library failure.
QByteArray tdes2DecryptEcb(QByteArrayView key16, QByteArrayView data);
QByteArray tdes2EncryptEcb(QByteArrayView key16, QByteArrayView data);

QByteArray md5(QByteArrayView data);

} // namespace ReaderCrypto
