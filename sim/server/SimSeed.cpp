/*
 * Turns a seed request, given as a query or as a comma list, into a Plan, and writes that plan
 * into the bank. SimBank::seed adds the numbered operators of merchant 100001 and sets its credit
 * quota. It then builds the trades from oldest to newest and puts them in front of the existing
 * trades. Each seeded trade carries a generated PNG signature whose colour comes from its serial
 * number.
 */
#include "SimSeed.h"

#include "SimBank.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QPainter>

std::optional<SimSeed::Plan> SimSeed::parse(const QUrlQuery &query)
{
    Plan plan;
    // Maps each count key to the Plan field it fills; the loop writes through the pointer, so a
    // repeated key leaves its last value.
    const QList<QPair<QString, int *>> counts = {
        {QStringLiteral("trades"), &plan.trades}, {QStringLiteral("operators"), &plan.operators},
        {QStringLiteral("failed"), &plan.failed}, {QStringLiteral("reversed"), &plan.reversed},
        {QStringLiteral("voided"), &plan.voided}, {QStringLiteral("step"), &plan.stepMinutes}};
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("fresh")) {
            plan.fresh = value == QLatin1String("1");
            continue;
        }
        if (key == QLatin1String("failtext")) {
            plan.failText = value;
            continue;
        }
        if (key == QLatin1String("monthlimit")) {
            bool ok = false;
            // Rejects "-5" and "abc". A valid value such as "500000" is kept as the text given,
            // not as the number parsed.
            if (value.toLongLong(&ok) < 0 || !ok)
                return std::nullopt;
            plan.monthCreditLimit = value;
            continue;
        }
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const auto &c) { return c.first == key; });
        bool ok = false;
        const int n = value.toInt(&ok);
        // A key outside the table, a non-integer, or a count outside 0..100000 rejects the whole
        // plan, not just that item.
        if (it == counts.end() || !ok || n < 0 || n > 100000)
            return std::nullopt;
        *it->second = n;
    }
    return plan;
}

std::optional<SimSeed::Plan> SimSeed::parse(const QString &commaList)
{
    QUrlQuery query;
    // "trades=25, fresh=1" yields the items "trades"/"25" and "fresh"/"1". Only the first '='
    // splits, so "failtext=a=b" keeps "a=b".
    for (const QString &item : commaList.split(u',', Qt::SkipEmptyParts))
        query.addQueryItem(item.section(u'=', 0, 0).trimmed(), item.section(u'=', 1).trimmed());
    return parse(query);
}

quint32 SimSeed::signatureColour(const QString &syssn)
{
    // Masking each of the first three SHA-1 bytes with 0x7f keeps every channel at most 127. For
    // example, 0xff, 0x80, 0x10 gives 0x7f0010.
    const QByteArray h = QCryptographicHash::hash(syssn.toUtf8(), QCryptographicHash::Sha1);
    // Dark enough to stand out on white, as ink does.
    return quint32(quint8(h[0]) & 0x7f) << 16 | quint32(quint8(h[1]) & 0x7f) << 8 |
           (quint8(h[2]) & 0x7f);
}

QByteArray SimSeed::signaturePicture(const QString &syssn)
{
    // A 120 by 60 image in one colour, encoded as PNG into memory through the QBuffer.
    QImage image(120, 60, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(signatureColour(syssn)));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QJsonObject SimBank::seed(const SimSeed::Plan &plan)
{
    // The bank's mutex is held for the whole seeding, so other requests see either none of the
    // seeded users and trades or all of them.
    std::lock_guard lock(m_mutex);
    const QString merchant = QStringLiteral("100001");
    QJsonArray operators;
    int nextOpuid = 1;
    // New operator numbers continue after the merchant's highest opuid. With opuids 0 and 3
    // present, the next is 4, so seeding twice adds distinct operators.
    for (const User &u : m_users) {
        if (u.userid == merchant)
            nextOpuid = qMax(nextOpuid, u.opuid.toInt() + 1);
    }
    for (int i = 0; i < plan.operators; ++i) {
        const QString opuid = QString::number(nextOpuid++);
        // Operator 4 gets account "18600000004" and password "op4". Its name is copied from the
        // first user, so m_users must not be empty.
        const User op{QStringLiteral("186%1").arg(opuid.toInt(), 8, 10, QLatin1Char('0')),
                      QStringLiteral("op") + opuid,
                      merchant,
                      opuid,
                      m_users.first().name,
                      2};
        m_users.append(op);
        operators.append(QJsonObject{{QStringLiteral("account"), op.account},
                                     {QStringLiteral("password"), op.password},
                                     {QStringLiteral("opuid"), op.opuid}});
    }
    if (!plan.monthCreditLimit.isEmpty())
        m_monthCreditLimit = plan.monthCreditLimit;

    static const QStringList banks = {QStringLiteral("中国农业银行"), QStringLiteral("招商银行"),
                                      QStringLiteral("中国银行"), QStringLiteral("交通银行")};
    // The merchant's own opuid "0" comes first, followed by every other operator of the merchant,
    // the new ones included. Trades rotate through this list by age.
    QStringList opuids{QStringLiteral("0")};
    for (const User &u : m_users) {
        if (u.userid == merchant && u.opuid != QLatin1String("0"))
            opuids << u.opuid;
    }
    // Wall-clock time eight hours ahead of UTC, written without a zone by fmt.
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(8 * 3600);
    const QString fmt = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // Oldest first, as trades are booked; "age" counts back from the newest.
    QList<Trade> seeded;
    // With trades=3 and step 37, the ages 2, 1 and 0 are dated now-74 min, now-37 min and now.
    // They are appended in that order.
    for (int age = plan.trades - 1; age >= 0; --age) {
        const QDateTime at = now.addSecs(-qint64(age) * plan.stepMinutes * 60);
        Trade t;
        t.busicd = QStringLiteral("000000");
        t.userid = merchant;
        t.opuid = opuids.at(age % opuids.size());
        t.terminalid = QStringLiteral("ZV100001");
        // The seconds since midnight, padded to six digits: 13:05:09 is 47109, giving "047109".
        t.clisn = QStringLiteral("%1").arg(at.time().msecsSinceStartOfDay() / 1000, 6, 10,
                                           QLatin1Char('0'));
        t.txdtm = at.toString(fmt);
        t.sysdtm = t.txdtm;
        // The amount in fen stays within 100..99999. Age 0 gives 100 and age 1 gives 833.
        t.txamt = QString::number(100 + (age * 733) % 99900);
        t.cardcd = QStringLiteral("622848******%1").arg(age % 10000, 4, 10, QLatin1Char('0'));
        t.issuerbank = banks.at(age % banks.size());
        t.contact = age % 3 == 0 ? QStringLiteral("13800138000") : QStringLiteral("0");
        // The date followed by the next m_serial value, eight digits wide. The counter advances
        // for every seeded trade.
        t.syssn = at.toString(QStringLiteral("yyyyMMdd")) +
                  QStringLiteral("%1").arg(++m_serial, 8, 10, QLatin1Char('0'));
        t.resperr = QStringLiteral("交易成功");
        // Bands by age, newest first. With failed=1, reversed=2 and voided=1: age 0 fails, ages 1
        // and 2 get cancel "1", age 3 gets cancel "2", and older ages stay plain sales. Counts
        // above trades leave the later bands short.
        if (age < plan.failed) {
            t.respcd = QStringLiteral("1007");
            t.resperr = plan.failText;
        } else if (age < plan.failed + plan.reversed) {
            t.cancel = QStringLiteral("1");
            t.resperr = QStringLiteral("交易失败，已冲正");
        } else if (age < plan.failed + plan.reversed + plan.voided) {
            t.cancel = QStringLiteral("2");
        }
        t.signature = SimSeed::signaturePicture(t.syssn);
        seeded.append(t);
    }
    // fresh drops only this merchant's trades. The seeded list then goes in front, so other trades
    // keep their order after it.
    if (plan.fresh)
        m_trades.removeIf([&](const Trade &t) { return t.userid == merchant; });
    // Seeded trades are older than any trade made against the simulator.
    m_trades = seeded + m_trades;
    // The reply carries the number of trades seeded and the credentials of each operator added in
    // this call.
    QJsonObject a = ok();
    a.insert(QStringLiteral("trades"), plan.trades);
    a.insert(QStringLiteral("operators"), operators);
    return a;
}
