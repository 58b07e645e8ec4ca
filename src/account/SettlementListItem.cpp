/*
 * Builds one settlement row from a reply record. It joins the nested period's start and end with
 * "~", passes payamt through ZVManager::centsToYuan, and copies status and expectdate unchanged.
 */
#include "SettlementListItem.h"

#include "ZVManager.h"

SettlementListItem SettlementListItem::fromRecord(const QVariantMap &record)
{
    const QVariantMap period = record.value(QStringLiteral("period")).toMap();
    SettlementListItem item;
    // A record without a period still gives "~", because absent keys convert to empty strings.
    item.period = period.value(QStringLiteral("start")).toString() + u'~' +
                  period.value(QStringLiteral("end")).toString();
    item.principal = ZVManager::centsToYuan(record.value(QStringLiteral("payamt")).toString());
    item.state = record.value(QStringLiteral("status")).toString();
    item.expectDate = record.value(QStringLiteral("expectdate")).toString();
    return item;
}
