#include "TradeQueryOutcome.h"

#include "JsonCodec.h"

#include <QVariantList>
#include <QVariantMap>

using namespace Qt::Literals::StringLiterals;

TradeQueryOutcome TradeQueryOutcome::fromReply(bool ok, const QString &text)
{
    if (!ok)
        return {QueryFailed};
    const QVariantMap reply = JsonCodec::parse(text).toMap();
    const QString respcd = reply.value(u"respcd"_s).toString();
    // The query itself did not get through: it says nothing of the trade,
    // which may still be booked.
    if (respcd == "2300"_L1)
        return {QueryFailed, u"您的网络环境不理想，请换个网络环境好的地方试试"_s};
    if (respcd != "0000"_L1)
        return {QueryFailed};

    const QVariantMap info = reply.value(u"data"_s).toMap().value(u"tradeinfo"_s).toMap();
    const QVariant bodyValue = info.value(u"body"_s);
    const QVariantList body = bodyValue.toList();
    // The server looked and found no trade of that terminal, serial and time.
    if (bodyValue.typeId() == QMetaType::QVariantList && body.isEmpty())
        return {NotFound};
    // Only one trade answers to the trade in doubt; several leave its state
    // unknown.
    if (body.size() != 1)
        return {QueryFailed};
    const QVariantList head = info.value(u"head"_s).toList();
    const QVariantList row = body.first().toList();
    QMap<QString, QString> cells;
    for (qsizetype i = 0; i < head.size(); ++i) {
        if (!cells.contains(head.at(i).toString())) // the first column of a name counts
            cells.insert(head.at(i).toString(), row.value(i).toString());
    }
    const QString tradeRespcd = cells.value(u"respcd"_s);
    const QString resperr = cells.value(u"resperr"_s);
    if (tradeRespcd.isEmpty())
        return {QueryFailed};
    if (tradeRespcd == "0000"_L1 && cells.value(u"cancel"_s) != "1"_L1) {
        TradeQueryOutcome approved(Approved);
        approved.m_row = cells;
        return approved;
    }
    if (tradeRespcd == "1101"_L1)
        return {Reverse, resperr};
    return {Failed, resperr};
}

QString TradeQueryOutcome::kindName(Kind kind)
{
    switch (kind) {
    case Approved:
        return u"approved"_s;
    case Failed:
        return u"failed"_s;
    case Reverse:
        return u"reverse"_s;
    case NotFound:
        return u"not found"_s;
    case QueryFailed:
        break;
    }
    return u"query failed"_s;
}
