#pragma once

#include <QDate>
#include <QString>

class TradeListItem;

// The receipt-like detail of one trade in the trade list: the texts above and
// below the signature, and which of the trade's actions are offered. Every text
// that came from the server is escaped, so a reply cannot add markup.
class TradeDetailText
{
public:
    // today: the server's current date, against which a void is still allowed.
    TradeDetailText(const TradeListItem &item, const QString &merchantName,
                    const QString &webAddress, const QDate &today);

    QString upper() const { return m_upper; }
    QString lower() const { return m_lower; }
    // Print, resend and void are offered for a successful trade only.
    bool buttonsShown() const { return m_buttons; }
    // A successful sale of today that is not voided yet.
    bool voidShown() const { return m_void; }
    // The signature picture belongs to the detail (a successful trade).
    bool wantsSignature() const { return m_signature; }
    QString tradeName() const { return m_tradeName; }

    static bool voidAllowed(const TradeListItem &item, const QDate &today);
    // A server message cut into lines: up to 14 characters, then lines of 20,
    // the third continuation line holding the rest.
    static QStringList failureLines(const QString &message);

private:
    QString m_upper;
    QString m_lower;
    QString m_tradeName;
    bool m_buttons = false;
    bool m_void = false;
    bool m_signature = false;
};
