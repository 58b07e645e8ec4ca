#pragma once

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <optional>

// What a test or a demo asks the simulator to hold besides the trades made
// against it: past trades of the demo merchant (newest first: the failed ones,
// then the reversed ones, then the voided sales, then plain sales), extra
// operator accounts, and the merchant's monthly credit quota.
class SimSeed
{
public:
    struct Plan
    {
        int trades = 0;
        int operators = 0;
        int failed = 0;
        int reversed = 0;
        int voided = 0;
        int stepMinutes = 37; // time between two seeded trades, the newest made now
        bool fresh = false;   // forget the merchant's earlier trades first
        QString failText = QStringLiteral("交易被拒绝，请联系发卡行");
        QString monthCreditLimit; // fen; empty keeps the current limit
    };

    // "trades=25,operators=2,failed=1,fresh=1" (command line) or the same keys as a
    // query (control endpoint). Nothing on an unknown key or a bad count.
    static std::optional<Plan> parse(const QUrlQuery &query);
    static std::optional<Plan> parse(const QString &commaList);

    // A small picture standing for the cardholder's signature, its colour drawn
    // from the serial number so that two trades never show the same one.
    static QByteArray signaturePicture(const QString &syssn);
    // The picture's colour (0xRRGGBB), for tests that check what is shown.
    static quint32 signatureColour(const QString &syssn);
};
