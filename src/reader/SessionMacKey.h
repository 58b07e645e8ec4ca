#pragma once

#include <QByteArray>
#include <QString>

// The 8-byte MAC key of the swipe command, derived from the session's terminal
// check key and terminal id (both hexadecimal texts): MD5 over the terminal id
// re-encoded as lower-case hex gives a two-key triple-DES key (K1 = K3 = bytes
// 0-7, K2 = bytes 8-15) that decrypts the check key, zero-padded to whole
// blocks, in ECB mode; the result is folded to 8 bytes by XOR.
QByteArray sessionMacKey(const QString &tck, const QString &terminalId);
