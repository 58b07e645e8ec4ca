#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The pieces of the kernel's reader frames: CCID messages, the display texts
// and the packed Track 2 the reader encrypts.
namespace KernelFrames {

inline constexpr quint8 CcidXfrBlock = 0x6F;
inline constexpr quint8 CcidEscape = 0x6B;

// byte 0 type, byte 1 payload length, bytes 2-4 zero, byte 5 slot 0, byte 6
// sequence, bytes 7-9 zero, the payload, an XOR check byte over the message.
QByteArray ccidMessage(quint8 type, quint8 sequence, QByteArrayView payload);
// The power-on message with its fixed sequence 0.
QByteArray ccidPowerOn();
// The reader's escape of the trade start: 6B 08 ... 40 54 01 00 00 00 00 00, check 76.
QByteArray tradeStartEscape();

// Amount in fen as the display shows it: 5 -> "0.05", 120 -> "1.20".
QString amountText(qint64 fen);

// Data of the 0A 0A display frames.
QByteArray showReadingData();
QByteArray showAmountData(qint64 fen);
QByteArray showCardInUseData();
QByteArray showIdleData();
// A free text from the kernel, in the reader's character set.
QByteArray showTextData(const QString &text);
QByteArray gbk(const QString &text);

// Track 2 text (hex, 'D' as separator) packed for the reader: every F removed,
// 8 bytes per started group of 16 characters (at least 8), FF filled, two
// characters per byte high nibble first.
QByteArray packTrack2(const QByteArray &text);

} // namespace KernelFrames
