#pragma once

#include "SimIdentity.h"

#include <QByteArray>

// Reply bodies of the simulated reader for its simulated card.
namespace SimCardData {

// What the reader hands over for its card: the track block with its length
// byte, the 12-byte PIN block and the MAC over both, the PSAM id and the pos id.
struct CardBlock
{
    QByteArray track, pin, mac;
};
CardBlock cardBlock(const SimIdentity &id);

// The card block of a swipe reply: status, result, track block, PIN block,
// PSAM id, pos id, MAC block and the card's plain details.
QByteArray swipeBody(const SimIdentity &id, quint8 cardStatus);

// The EMV data the chip would hand over for an online authorisation.
QByteArray iccData(const SimIdentity &id, const QByteArray &amount4, const QByteArray &time8,
                   const QByteArray &currency2);

// A chip reply: 00, EncrptMode, TradeResult, IccDataType, IssScriptRes, forced
// acceptance, variant bytes, 2-byte ICC length and data, then (EncrptMode 0x11)
// the card block.
QByteArray chipBody(const SimIdentity &id, quint8 tradeResult, int variantBytes,
                    const QByteArray &icc, bool withCardBlock);

} // namespace SimCardData
