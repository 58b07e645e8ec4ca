#pragma once

#include <QString>
#include <QVariantMap>

// One settlement of the account page: the period it covers, the principal paid
// out, the transfer state as the server words it, and the expected arrival.
class SettlementListItem
{
public:
    // From one record of the settlement reply.
    static SettlementListItem fromRecord(const QVariantMap &record);

    QString period;    // start "~" end
    QString principal; // yuan
    QString state;     // e.g. "已划款"
    QString expectDate;
};
