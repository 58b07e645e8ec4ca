/*
 * Builds the rich text of one trade's receipt-like detail panel and decides which actions the
 * trade list offers for that trade. The constructor sorts the trade into a successful trade or a
 * failed or reversed one. For a successful trade it writes the trade number, a signature slot and
 * a lower text holding the advert and a confirmation. For a failed trade it writes the failure
 * reason and puts the advert in the upper text, leaving the lower text empty. voidAllowed and
 * failureLines are static helpers the constructor uses, and callers can also use them on their
 * own.
 */
#include "TradeDetailText.h"

#include "TradeListItem.h"
#include "ZVManager.h"

#include <QStringList>

namespace {
// Every line of the detail opens with this compact paragraph and closes with its own "</p>".
const QString kLine = QStringLiteral("<p style='line-height:80%;'>");
// The narrow separator follows the amount. The wide one comes before the signature or the advert.
const QString kSeparatorNarrow =
    QStringLiteral("<HR style='FILTER: alpha(opacity=100,finishopacity=0,style=3);line-width:120%;"
                   "line-height:40%;' color=#987cb9 SIZE=3>");
const QString kSeparatorWide =
    QStringLiteral("<HR style='FILTER: alpha(opacity=100,finishopacity=0,style=3);line-width:120%;"
                   "line-height:50%;' color=#987cb9 SIZE=3>");

// Server text goes through here before it enters the HTML, so characters such as "<" or "&" show
// as themselves.
QString plain(const QString &serverText)
{
    return serverText.toHtmlEscaped();
}
} // namespace

TradeDetailText::TradeDetailText(const TradeListItem &item, const QString &merchantName,
                                 const QString &webAddress, const QDate &today)
{
    // A voided sale (cancel "2") keeps the sale layout but is named as a void; m_tradeName becomes
    // the session's trade name when the merchant acts on it.
    const bool voided = item.voided();
    m_tradeName = voided ? QStringLiteral("消费撤销") : QStringLiteral("消费");
    // The web address is escaped like any server text, and the trailing space separates it from
    // the closing tag.
    const QString advert = QStringLiteral("想办MIRA请登录：") + plain(webAddress) + u' ';

    QString t = QStringLiteral("<p style='line-height:80%;font-size:18pt;font-weight:bold' "
                               "align='center' >交易详情</p>") +
                QStringLiteral("<p style='line-height:80%;font-size:18pt;font-weight:bold;margin' "
                               "align='center'>￥") +
                plain(ZVManager::centsToYuan(item.txamt)) + QStringLiteral("</p>") +
                QStringLiteral("<p style='line-height:80%;' align='center'>") + kSeparatorNarrow +
                kLine + QStringLiteral("交易商户： &nbsp;") + plain(merchantName) +
                QStringLiteral("</p>") + kLine + QStringLiteral("发卡行： &nbsp;&nbsp;") +
                plain(item.issuerbank) + QStringLiteral("</p>") + kLine +
                QStringLiteral("银行卡号： &nbsp;") + plain(item.cardcd) + QStringLiteral("</p>") +
                kLine + QStringLiteral("交易类型： &nbsp;") + m_tradeName + QStringLiteral("</p>");

    // A trade counts as successful only with respcd "0000" and a cancel flag other than "1". A
    // voided trade still takes this branch, and voidAllowed then refuses it because its cancel is
    // "2".
    const bool approved = item.respcd == QLatin1String("0000");
    const bool reversed = item.cancel == QLatin1String("1");
    if (approved && !reversed) {
        t += kLine + QStringLiteral("交易编号： &nbsp;") + plain(item.syssn) +
             QStringLiteral("</p>") + kSeparatorWide + QStringLiteral("<p>持卡人签名: <p></p>");
        m_lower = QStringLiteral("<p style='font-size:9pt;line-height:50%;' align='center'>") +
                  advert + QStringLiteral("</p>") +
                  QStringLiteral("<p style='font-size:9pt;' align='center'>"
                                 "本人确认以上交易，同意将其计入账本 </p>");
        m_buttons = true;
        // Print and resend follow success alone, while void also needs the sale to be from the
        // server's today.
        m_void = voidAllowed(item, today);
        m_signature = true;
    } else {
        // The failure branch leaves m_lower empty and all three flags false, so no buttons and no
        // signature are offered.
        t += kLine + QStringLiteral("失败信息： &nbsp;");
        if (approved) {
            // Approved but reversed: the server's own message is not shown, only this fixed text.
            t += QStringLiteral("交易失败，已冲正");
        } else {
            // Server failure messages are wrapped by character count, because the narrow panel
            // cannot break Chinese text at spaces.
            const QStringList lines = failureLines(item.resperr);
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (i > 0)
                    t += QStringLiteral("</p><p style='line-height:6px'>");
                t += plain(lines.at(i));
            }
        }
        t += QStringLiteral("</p>") + kSeparatorWide + QStringLiteral("<p>") +
             QStringLiteral("<p align='center'> ") + advert + QStringLiteral("<p></p>");
    }
    m_upper = t;
}

// Allowed only for a normal sale (busicd "000000", cancel "0") whose channel day is the server's
// today or a later day. today < day + 1 is the same as today <= day.
bool TradeDetailText::voidAllowed(const TradeListItem &item, const QDate &today)
{
    if (item.busicd != QLatin1String("000000") || item.cancel != QLatin1String("0"))
        return false;
    const QDate channelDay = QDate::fromString(item.chnltm, QStringLiteral("yyyy-MM-dd"));
    // "0000-00-00", an empty or unreadable date: the trade cannot be voided.
    return channelDay.isValid() && today.isValid() && today < channelDay.addDays(1);
}

QStringList TradeDetailText::failureLines(const QString &message)
{
    // Cut by whole characters, never inside a surrogate pair.
    const QList<uint> chars = message.toUcs4();
    // mid clamps to the list's end, so a short last piece simply comes out shorter.
    auto piece = [&](qsizetype from, qsizetype count) {
        const QList<uint> part = chars.mid(from, count);
        return QString::fromUcs4(reinterpret_cast<const char32_t *>(part.constData()), part.size());
    };
    // An empty message still yields one empty line, and a message of 14 characters or fewer yields
    // exactly one line.
    QStringList lines{piece(0, 14)};
    qsizetype at = 14;
    // Example: 60 characters give 14, 20, 20 and 6. Continuations 1 and 2 take 20 each, and
    // continuation 3 takes everything left, which ends the loop.
    for (int continuation = 1; at < chars.size(); ++continuation) {
        const qsizetype count = continuation < 3 ? 20 : chars.size() - at;
        lines << piece(at, count);
        at += count;
    }
    return lines;
}
