#pragma once

#include "SealedEnvelope.h"
#include "ServerCrypto.h"

#include <QMetaObject>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <array>
#include <memory>

class QNetworkAccessManager;
class QNetworkCookieJar;
class QNetworkReply;
class QNetworkRequest;
class QTimer;
class httpget;

// The one object through which the program talks to the payment server: the
// sealed API (signed, after login encrypted envelopes), the open API (cookie-
// authenticated GET/POST), the application-log endpoint and picture downloads.
// Every request slot sends and returns at once; its signal later carries
// (ok, text): ok false with "timeout error manually", "web error", "unpack error"
// (sealed API) or "error" (open API); ok true with the reply's JSON text.
class ServerApi : public QObject
{
    Q_OBJECT

public:
    static ServerApi *instance();

    // The reply text buffers of the sealed requests.
    static constexpr qsizetype SmallReplyBuffer = 1024; // Init, Active
    static constexpr qsizetype ReplyBuffer = 4096;      // every other sealed request
    static constexpr int DefaultTimeoutSeconds = 20;

    // The folder DownloadPic and DownloadPictureNew write into for a folder name
    // such as "temp" or "icon": the program's own writable folder stands for the
    // application folder, so "temp" is ZVManager::tempDir and the others sit
    // beside it. Empty for a name that would leave that folder.
    static QString pictureFolder(const QString &path);

    QString userAgent() const { return m_userAgent; }
    // The session cookie of the last successful login as a Cookie header
    // ("sessionid=VALUE", nothing of the Set-Cookie attributes); empty before.
    QString cookieString() const { return m_cookieString; }
    QNetworkCookie sessionCookie() const { return m_sessionCookie; }

    // Follows the system's reachability from now on (the online flag stays
    // true where the system reports none). Loading the reachability backend
    // talks to the system's network service, so the program asks for it once
    // its window is up rather than when this object is made.
    void watchReachability();

signals:
    void InitFinished(bool ok, const QString &text);
    void LoginFinished(bool ok, const QString &text);
    void ActiveFinished(bool ok, const QString &text);
    void UpdateKeyFinished(bool ok, const QString &text);
    void PaymentFinished(bool ok, const QString &text);
    void PaymentIcFinished(bool ok, const QString &text);
    void ReversalFinished(bool ok, const QString &text);
    void ReversalIcFinished(bool ok, const QString &text);
    void TradeListFinished(bool ok, const QString &text);
    void TodayStatFinished(bool ok, const QString &text);
    void TerminalIdFinished(bool ok, const QString &text);
    void SettleMentListFinished(bool ok, const QString &text);
    void QuotaInfoFinished(bool ok, const QString &text);
    void ResendMsgFinished(bool ok, const QString &text);
    void TradeInfoFinished(bool ok, const QString &text);
    void DownloadPicCompleted(bool result);
    void DownloadPictureNewCompleted(bool result, const QString &name);
    void OrderListFinished(bool ok, const QString &text);
    void HotPostFinished(bool ok, const QString &text);
    void NineSquareFinished(bool ok, const QString &text);

public slots:
    void Request(const QString &url, const QString &postDataString, int encrypt);
    void InitReady();
    void InitReadyRead(QNetworkReply *reply);
    void LoginReady();
    void LoginReadyRead(QNetworkReply *reply);
    void ActiveReady();
    void ActiveReadyRead(QNetworkReply *reply);
    void UpdateKeyReady();
    void UpdateKeyReadyRead(QNetworkReply *reply);
    void PaymentReady();
    void PaymentReadyRead(QNetworkReply *reply);
    void PaymentIcReady();
    void PaymentIcReadyRead(QNetworkReply *reply);
    void ReversalReady();
    void ReversalReadyRead(QNetworkReply *reply);
    void ReversalIcReady();
    void ReversalIcReadyRead(QNetworkReply *reply);
    void IcNoticeReady();
    void IcNoticeReadyRead(QNetworkReply *reply);
    void TerminalIdReadyRead(QNetworkReply *reply);
    void TradeListReady();
    void TradeListReadyRead(QNetworkReply *reply);
    void TodayStatReadyRead(QNetworkReply *reply);
    void SettleMentListReadyRead(QNetworkReply *reply);
    void QuotaInfoReadyRead(QNetworkReply *reply);
    void ResendMsgReadyRead(QNetworkReply *reply);
    void TradeInfoReadyRead(QNetworkReply *reply);
    void DownloadPicReadyRead(bool result);
    void DownloadPictureNewReadyRead(bool result, const QString &name);
    void onlineStateChangedResult(bool online);
    void OrderListReadyRead(QNetworkReply *reply);
    void HotPostReadyRead(QNetworkReply *reply);
    void NineSquareReadyRead(QNetworkReply *reply);

    void Init();
    void Login();
    void Active();
    void UpdateKey();
    void Payment();
    void PaymentIc();
    void Reversal();
    void ReversalIc();
    void IcNotice();
    void TerminalIdRequest(const QString &devver);
    void TradeListRequest(const QString &startIndex, const QString &length, const QString &state);
    // Today's totals (the trade list's statistics form: start 1, length 0,
    // state 1) in a request of their own, so that the account page and the
    // trade list never replace each other's request.
    void TodayStatRequest();
    void SettleMentListRequest();
    void QuotaInfoRequest();
    void DownloadPic(const QString &path, const QString &urlstr, const QString &filename);
    void DownloadPictureNew(const QString &path, const QString &urlstr, const QString &filename);
    void ResendMsgRequest();
    void TradeInfo();
    bool getOnlineState();
    void logout();
    void OrderListRequest(const QString &order_no, const QString &ts);
    void HotPostRequest();
    void NineSquareRequest();

private:
    // Every request that has a reply slot; a slot accepts only its own reply.
    enum Kind {
        KInit,
        KLogin,
        KActive,
        KUpdateKey,
        KPayment,
        KPaymentIc,
        KReversal,
        KReversalIc,
        KIcNotice,
        KTerminalId,
        KTradeList,
        KSettleMentList,
        KQuotaInfo,
        KResendMsg,
        KTradeInfo,
        KOrderList,
        KHotPost,
        KNineSquare,
        KTodayStat,
        KindCount
    };
    using ReplySlot = void (ServerApi::*)(QNetworkReply *);
    using TimeoutSlot = void (ServerApi::*)();
    enum class Take { Foreign, Timeout, WebError, Reply };

    explicit ServerApi(QObject *parent = nullptr);

    // Manager index (0 to 4), made on first use.
    QNetworkAccessManager *manager(size_t index);
    QNetworkRequest makeRequest(const QString &url) const;
    // The envelope and, with it, m_crypto; made on first use.
    SealedEnvelope &envelope() const;
    void sendSealed(Kind kind, const QString &path, const QVariantMap &fields, int timeoutSeconds,
                    int mode, ReplySlot replySlot, TimeoutSlot timeoutSlot);
    // The shared first steps of a sealed reply slot; Foreign means the reply was
    // not this request's and must be left alone.
    Take takeSealed(Kind kind, QNetworkReply *reply);
    // Opens the reply envelope; returns (ok, text) by the sealed convention.
    QPair<bool, QString> openSealed(Kind kind, QNetworkReply *reply, qsizetype capacity);
    void finishSealed(Kind kind, QNetworkReply *reply, qsizetype capacity,
                      void (ServerApi::*signal)(bool, const QString &));
    void sendOpen(Kind kind, int manager, const QString &url, const QByteArray *postBody,
                  ReplySlot replySlot);
    void finishOpen(Kind kind, QNetworkReply *reply,
                    void (ServerApi::*signal)(bool, const QString &));
    void failLater(void (ServerApi::*signal)(bool, const QString &), const QString &text);
    // The fields of a trade or reversal; path is left empty for a trade type
    // that has none.
    QVariantMap paymentFields(bool chip, QString *path) const;
    QVariantMap reversalFields(bool chip, QString *path) const;
    // Sends a trade request, or fails it without sending when it has no path.
    void sendTrade(Kind kind, const QString &path, const QVariantMap &fields, int timeoutSeconds,
                   ReplySlot replySlot, TimeoutSlot timeoutSlot,
                   void (ServerApi::*signal)(bool, const QString &));
    QString transferKey() const;
    void storeSessionCookie(QNetworkReply *reply);
    static QString encoded(const QString &value);

    std::array<QNetworkAccessManager *, 5> m_managers{};
    QNetworkCookieJar *m_cookieJar = nullptr;
    QNetworkCookie m_sessionCookie;
    QString m_cookieString;
    // One time-out per sealed request kind: each request is given up after its
    // own time, whatever else is under way.
    std::array<QTimer *, KIcNotice + 1> m_requestTimers{};
    QString m_userAgent;
    bool m_online = true;
    bool m_watchingReachability = false;
    QPointer<httpget> m_downloader;
    mutable std::unique_ptr<ServerCrypto> m_crypto;
    mutable std::unique_ptr<SealedEnvelope> m_envelope;

    std::array<QPointer<QNetworkReply>, KindCount> m_pending;
    QMetaObject::Connection m_sealedFinished;
    QMetaObject::Connection m_sealedTimeout;
    QPointer<QNetworkReply> m_lastSealedReply; // set by Request()
    std::array<bool, KindCount> m_refused{};   // sealed request refused before sending
};
