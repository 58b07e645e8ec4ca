#pragma once

#include "MiraCodecTable.h"

#include <QByteArray>
#include <QByteArrayView>

// Reads named fields out of a reply payload. Every length that comes from the
// reader is checked against the bytes actually received.
namespace MiraReplyLayout {

QByteArray field(const MiraCodecTable::Row &row, QByteArrayView payload, QByteArrayView name);

} // namespace MiraReplyLayout
