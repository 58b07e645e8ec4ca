/*
 * Turns a parsed Init reply into session values, and decides whether the reply's notice should be
 * shown now. apply writes straight into ZVManager's static fields. notice compares the notice's
 * time window against ZVManager::serverNow.
 */
#include "InitReply.h"

#include "ZVManager.h"

#include <QDateTime>

void InitReply::apply(const QVariantMap &reply)
{
    const QString domain = reply.value(QStringLiteral("domain")).toString();
    // An empty or missing domain keeps the base address that was already set.
    if (!domain.isEmpty())
        ZVManager::apiBaseUrl = QStringLiteral("https://") + domain + QStringLiteral("/v2");
    // A missing key reads as 0 through toInt, so a reply without these keys resets these values to
    // zero.
    ZVManager::onlineTimeout = reply.value(QStringLiteral("online_timeout")).toInt();
    ZVManager::offlineTimeout = reply.value(QStringLiteral("offline_timeout")).toInt();
    ZVManager::reversalRetries = reply.value(QStringLiteral("reversal_retries")).toInt();
    // The offset is the server clock minus the local clock, in seconds. For example, a timestamp
    // of 1000 read at local time 990 stores 10. A reply without a timestamp keeps the earlier
    // offset.
    if (reply.contains(QStringLiteral("timestamp"))) {
        const qint64 timestamp = reply.value(QStringLiteral("timestamp")).toLongLong();
        ZVManager::serverTimeOffset = timestamp - QDateTime::currentSecsSinceEpoch();
    }
}

QString InitReply::notice(const QVariantMap &reply)
{
    const QVariant extend = reply.value(QStringLiteral("extend"));
    if (extend.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap map = extend.toMap();
    const QString notify = map.value(QStringLiteral("notify")).toString();
    if (notify.isEmpty())
        return {};
    const QString start = map.value(QStringLiteral("startTime")).toString().trimmed();
    const QString end = map.value(QStringLiteral("endTime")).toString().trimmed();
    if (start.isEmpty() || end.isEmpty())
        return notify;
    // The times are compared as text. The fixed-width yyyy-MM-dd HH:mm:ss form makes text order
    // match time order, so the bounds must use the same form. Both bounds are excluded from the
    // window.
    const QString now = ZVManager::serverNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return (now > start && now < end) ? notify : QString();
}
