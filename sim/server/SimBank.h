#pragma once

#include "SimSeed.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <mutex>

class SimEnvelope;
class SimFaults;

// The payment server's business side: merchants and operators, readers, login
// sessions, trades, orders and the content of the open API. All answers carry
// "respcd" ("0000" = success) and "resperr". Thread-safe (one lock).
class SimBank
{
public:
    struct Options
    {
        QString apiHost;        // "127.0.0.1:PORT", the "domain" of the init answer
        QString reportSalt;     // salt of the application-log signature
        int onlineTimeout = 30; // seconds, handed out by init
        int offlineTimeout = 30;
        int reversalRetries = 3;
        QString update = QStringLiteral("0"); // "1" optional, "2" mandatory program update
        QString updateNews = QStringLiteral("1. 支持更多银行卡\n2. 修复已知问题");
        QString updateUrl;  // empty: the simulator's own installer
        QString notice;     // init "extend" notice text, empty = none
        QString readerFile; // reader.ini of a reader simulator sharing the state folder
    };

    SimBank(const SimEnvelope &envelope, SimFaults &faults, Options options);

    // Session key of the login session named in a "Cookie" header (empty if none).
    QByteArray sessionKey(const QByteArray &cookieHeader) const;

    struct Answer
    {
        QJsonObject json;
        QByteArray setCookie; // "Set-Cookie" header value, login only
    };
    Answer sealed(const QString &path, const QJsonObject &request, const QByteArray &cookieHeader);
    QJsonObject open(const QString &path, const QUrlQuery &params, const QByteArray &cookieHeader);
    QJsonObject appLog(const QUrlQuery &form);
    // The stored signature picture of a trade, empty when unknown.
    QByteArray signatureImage(const QString &syssn) const;
    // Adds past trades, operators and quota settings (see SimSeed).
    QJsonObject seed(const SimSeed::Plan &plan);
    // Adds an order of the demo merchant; an order number given twice is
    // listed twice. False when status or txamt is not a number.
    bool addOrder(const QUrlQuery &fields);

    static QJsonObject refusal(const QString &code, const QString &message);

    // The program update that init offers from now on; an empty url keeps the
    // address of the simulator's own installer.
    void setUpdateOffer(const QString &update, const QString &news, const QString &url);
    void setInstallerUrl(const QString &url);
    // The tools page's list: how many buttons and banners it holds.
    void setToolList(int buttons, int banners);

    // Every booked trade and every reversal received, oldest first (README.md).
    QJsonArray tradeRecord() const;
    void clearTradeRecord();

private:
    struct User
    {
        QString account, password, userid, opuid, name;
        int usercd = 0;
    };
    struct Reader
    {
        QString terminalid, psamid, tck, ownerUserid;
        int keyVersion = 0;
        // What the bank knows to judge the reader's card data.
        QByteArray idBytes, trackKey, pinKey, cardPin;
    };
    struct Session
    {
        QByteArray key;
        QString userid, opuid;
    };
    struct Trade
    {
        QString syssn, busicd, userid, opuid, terminalid, clisn, txdtm, sysdtm, txamt, cardcd,
            issuerbank, contact, cancel = QStringLiteral("0"), respcd = QStringLiteral("0000"),
                                 resperr, origSyssn, orderno;
        QString iccdata; // a chip payment's chip data, which its reversal must repeat
        bool chip = false;
        QByteArray signature;
        int entry = 0; // place in the trade record
    };
    // A reversal as received, with its answer and the trade it undid, if any.
    struct Reversal
    {
        QString busicd, origbusicd, terminalid, clisn, txdtm, txamt, origclisn, origdtm, respcd,
            resperr, syssn;
        bool reversed = false;
        int entry = 0;
    };
    // "status": 1 or 4 payable, 2 being paid, 3 paid, 5 closed, 6 expired.
    struct Order
    {
        QString orderno, userid, txamt, productname, productintro, ordertag;
        QString status = QStringLiteral("1");
    };

    const Session *sessionOf(const QByteArray &cookieHeader) const;
    QJsonObject init(const QJsonObject &r);
    Answer login(const QJsonObject &r);
    QJsonObject active(const QJsonObject &r, const Session &s);
    QJsonObject updateKeys(const QJsonObject &r, const Session &s);
    QJsonObject payment(const QString &busicd, const QJsonObject &r, const Session &s);
    QJsonObject reversal(const QString &busicd, const QJsonObject &r, const Session &s);
    QJsonObject reverse(const QString &busicd, const QJsonObject &r, const Session &s,
                        const Trade **reversed);
    static QJsonObject cardRefusal(const Reader &reader, const QJsonObject &r);
    static Reader newReader(const QString &tid, const QString &psam, const QString &tck,
                            const QString &owner, int keyVersion);
    QJsonObject tradeList(const QUrlQuery &q, const Session &s) const;
    QJsonObject tradeInfo(const QUrlQuery &q, const Session &s) const;
    QJsonObject settleInfo(const Session &s) const;
    QJsonObject riskInfo(const Session &s) const;
    QJsonObject sendReceipt(const QUrlQuery &q, const Session &s) const;
    QJsonObject orderList(const QUrlQuery &q, const Session &s) const;
    QJsonObject banner() const;
    QJsonObject appList() const;

    Trade *findTrade(const QString &terminalid, const QString &clisn, const QString &txdtm,
                     const QString &busicd);
    QString nextSyssn();
    static QJsonObject ok();
    static QJsonArray row(const Trade &t);
    static QString serverNow();

    const SimEnvelope &m_envelope;
    SimFaults &m_faults;
    Options m_options;
    mutable std::mutex m_mutex;
    QList<User> m_users;
    QHash<QString, Reader> m_readers;   // by terminal id
    QHash<QString, Session> m_sessions; // by session id
    QList<Trade> m_trades;              // oldest first
    QList<Reversal> m_reversals;        // oldest first
    int m_entries = 0;                  // trades and reversals recorded so far
    QList<Order> m_orders;
    int m_serial = 0;
    int m_currentKeyVersion = 2;
    QString m_installerUrl;
    QString m_monthCreditLimit = QStringLiteral("50000000"); // fen
    int m_toolButtons = 5;
    int m_toolBanners = 1;
};
