/*
 * Sends the program's requests to the payment server and reports each outcome through a Finished
 * signal. Sealed requests turn a field map into JSON, seal it with SealedEnvelope, post it on
 * manager 0 and start that kind's single-shot timer; each connected sealed reply slot hears every
 * reply of manager 0 and keeps only the one in m_pending for its kind. Open-API requests are plain
 * GETs or form POSTs on manager numbers 1 to 5 with a transfer timeout and pass on the raw body.
 * Mode-1 requests are refused until ZVManager::sessionKey has 32 bytes, which Login ensures.
 */
#include "ServerApi.h"

#include "DeploymentConfig.h"
#include "JsonCodec.h"
#include "ServerLog.h"
#include "TrustedTls.h"
#include "ZVManager.h"
#include "httpget.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

// The texts emitted with ok false: no answer before the timer, a network failure or refused
// request, an envelope that did not open, and a failed open-API request.
const QString kTimeout = QStringLiteral("timeout error manually");
const QString kWebError = QStringLiteral("web error");
const QString kUnpackError = QStringLiteral("unpack error");
const QString kError = QStringLiteral("error");

QString now()
{
    return ZVManager::nowText();
}

// The fields shared by the trade, reversal and chip-notice requests.

// Who sends: merchant, device and reader.
void insertTerminalFields(QVariantMap &m)
{
    m.insert(QStringLiteral("userid"), ZVManager::userId);
    m.insert(QStringLiteral("udid"), ZVManager::udid);
    m.insert(QStringLiteral("terminalid"), ZVManager::terminalId);
    m.insert(QStringLiteral("psamid"), ZVManager::psamId);
    m.insert(QStringLiteral("appid"), ZVManager::appId);
}

// The card data and amount of the trade in progress, as the reader gave them.
void insertCardFields(QVariantMap &m)
{
    m.insert(QStringLiteral("trackdata"), ZVManager::trackData);
    m.insert(QStringLiteral("trackfmt"), ZVManager::dataFormat);
    m.insert(QStringLiteral("cardpin"), ZVManager::cardPin);
    m.insert(QStringLiteral("cardpinfmt"), ZVManager::dataFormat);
    m.insert(QStringLiteral("txamt"), ZVManager::txamt);
    // txcurrcd is a fixed value; reversals send the same one.
    m.insert(QStringLiteral("txcurrcd"), QStringLiteral("156"));
    m.insert(QStringLiteral("txdtm"), ZVManager::txdtm);
    m.insert(QStringLiteral("clisn"), ZVManager::clisn);
}

// The program, the reader's MAC and the operator.
void insertClientFields(QVariantMap &m)
{
    m.insert(QStringLiteral("os"), ZVManager::osName);
    m.insert(QStringLiteral("appver"), ZVManager::appVersion);
    m.insert(QStringLiteral("mac"), ZVManager::macHex);
    m.insert(QStringLiteral("phonemodel"), ZVManager::phoneModel);
    m.insert(QStringLiteral("clitm"), now());
    m.insert(QStringLiteral("opuid"), ZVManager::opUid);
}

// icccondcode is always "0"; iccData is the trade's chip data for payments and reversals, or the
// notice data for IcNotice.
void insertChipFields(QVariantMap &m, const QString &iccData)
{
    m.insert(QStringLiteral("iccdata"), iccData);
    m.insert(QStringLiteral("icccondcode"), QStringLiteral("0"));
    m.insert(QStringLiteral("cardseqnum"), ZVManager::cardSeqNum);
}

} // namespace

// The mutex lets concurrent first calls create only one instance; it has no parent and is never
// deleted here.
ServerApi *ServerApi::instance()
{
    static QMutex mutex;
    static ServerApi *api = nullptr;
    QMutexLocker lock(&mutex);
    if (!api)
        api = new ServerApi;
    return api;
}

ServerApi::ServerApi(QObject *parent)
    : QObject(parent)
{
    // One single-shot timer per entry, each timing the sealed request of one kind.
    for (QTimer *&timer : m_requestTimers) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
    }
    // Sent on every request, e.g. MIRA/<appver> <os>/<osver> /QNetworkAccessManager/1.0.0.
    m_userAgent = QStringLiteral("MIRA/") + ZVManager::appVersion + u' ' + ZVManager::osName +
                  u'/' + ZVManager::osVersion + QStringLiteral(" /QNetworkAccessManager/1.0.0");
}

// index is 0-based into m_managers: sealed requests and logout use 0, open requests their manager
// number minus one.
QNetworkAccessManager *ServerApi::manager(size_t index)
{
    // Made for the first request that goes through it: the network stack is
    // not brought up before the window first appears.
    QNetworkAccessManager *&manager = m_managers.at(index);
    if (!manager) {
        manager = new QNetworkAccessManager(this);
        if (m_cookieJar) {
            // The jar of the session so far, which the managers share.
            manager->setCookieJar(m_cookieJar);
            // Qt's setCookieJar may make the manager the jar's parent; reparenting to this object
            // keeps the shared jar from belonging to one manager.
            m_cookieJar->setParent(this);
        }
    }
    return manager;
}

SealedEnvelope &ServerApi::envelope() const
{
    // The server's key is read for the first request that needs it: starting
    // the crypto library would otherwise delay the window's first appearance.
    if (!m_envelope) {
        m_crypto = std::make_unique<ServerCrypto>(
            DeploymentConfig::instance().text(ConfigKey::ServerRsaPublicKey).toLatin1());
        // Only a warning: the envelope is still built, and seal then refuses every request with
        // NoKey while rsaSize is not 128.
        if (!m_crypto->hasPublicKey() || m_crypto->rsaSize() != SealedEnvelope::RsaBlockSize)
            qCWarning(lcServer, "the server's RSA public key setting is not a 1024-bit modulus");
        m_envelope = std::make_unique<SealedEnvelope>(*m_crypto);
    }
    return *m_envelope;
}

// The body runs once; later calls return at once. Any reachability other than Disconnected counts
// as online, e.g. Local or Site.
void ServerApi::watchReachability()
{
    if (m_watchingReachability)
        return;
    m_watchingReachability = true;
    // Without a reachability backend the program counts as online.
    if (!QNetworkInformation::loadDefaultBackend() || !QNetworkInformation::instance())
        return;
    QNetworkInformation *info = QNetworkInformation::instance();
    if (!info->supports(QNetworkInformation::Feature::Reachability))
        return;
    auto online = [](QNetworkInformation::Reachability r) {
        return r != QNetworkInformation::Reachability::Disconnected;
    };
    m_online = online(info->reachability());
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this, online](QNetworkInformation::Reachability r) {
                onlineStateChangedResult(online(r));
            });
}

// UTF-8 percent-encoding that keeps only unreserved characters: "a b&c" gives "a%20b%26c".
QString ServerApi::encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Every request of both APIs is built here: the form content type even for a sealed binary body,
// the stored session cookie as a raw header when there is one, and the program's TLS
// configuration.
QNetworkRequest ServerApi::makeRequest(const QString &url) const
{
    QNetworkRequest request{QUrl(url, QUrl::StrictMode)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("User-Agent", m_userAgent.toUtf8());
    if (!m_cookieString.isEmpty())
        request.setRawHeader("Cookie", m_cookieString.toUtf8());
    request.setSslConfiguration(TrustedTls::configuration());
    return request;
}

// ---------------------------------------------------------------------------
// Sealed API

void ServerApi::Request(const QString &url, const QString &postDataString, int encrypt)
{
    // Cleared first so a refused request leaves it null, which sendSealed reads as nothing sent.
    m_lastSealedReply = nullptr;
    const QNetworkRequest request = makeRequest(url);
    // A serialization failure in sendSealed reaches here as an empty text.
    const QByteArray text = postDataString.toUtf8();
    SealedEnvelope::Error error = SealedEnvelope::Error::None;
    const QByteArray body = envelope().seal(text, encrypt, ZVManager::sessionKey, &error);
    if (error != SealedEnvelope::Error::None) {
        // Refused before anything leaves the program.
        qCWarning(lcServer) << "request not sent:" << SealedEnvelope::errorName(error);
        return;
    }
    // With no text the request is a GET and the sealed body is not sent.
    if (text.isEmpty())
        m_lastSealedReply = manager(0)->get(request);
    else
        m_lastSealedReply = manager(0)->post(request, body);
}

// Sets up a sealed request of one kind: the reply slot on manager 0, the timeout slot on the
// kind's timer, then the sending. UniqueConnection keeps a repeated request of the same kind from
// connecting its slots twice.
void ServerApi::sendSealed(Kind kind, const QString &path, const QVariantMap &fields,
                           int timeoutSeconds, int mode, ReplySlot replySlot,
                           TimeoutSlot timeoutSlot)
{
    connect(manager(0), &QNetworkAccessManager::finished, this, replySlot, Qt::UniqueConnection);
    // Each kind has its own timer, so requests of different kinds time out independently.
    QTimer *timer = m_requestTimers[kind];
    connect(timer, &QTimer::timeout, this, timeoutSlot, Qt::UniqueConnection);
    // Before Init has handed out the trade time-outs they are 0; a request must
    // still get the time to be answered rather than be given up at once.
    if (timeoutSeconds <= 0)
        timeoutSeconds = DefaultTimeoutSeconds;
    // Seconds to milliseconds, e.g. 60 gives 60000.
    timer->start(timeoutSeconds * 1000);
    const QByteArray text = JsonCodec::serialize(fields);
    Request(ZVManager::apiBaseUrl + path, QString::fromUtf8(text), mode);
    // The reply slot compares replies against m_pending[kind]; a newer request of the same kind
    // replaces it, and the older answer is then treated as foreign.
    m_pending[kind] = m_lastSealedReply;
    m_refused[kind] = !m_lastSealedReply;
    if (!m_lastSealedReply) {
        // Nothing was sent: the request ends as an unanswered one would.
        QTimer::singleShot(0, this, [this, replySlot, kind] {
            if (m_refused[kind])
                (this->*replySlot)(nullptr);
        });
    }
}

// Decides what a call of a sealed slot means: another kind's reply, a refusal, a timeout or this
// kind's reply. For all but the first it ends the request by disconnecting both slots and stopping
// the timer.
ServerApi::Take ServerApi::takeSealed(Kind kind, QNetworkReply *reply)
{
    // Both tables are indexed by Kind, so their order must follow the sealed kinds from KInit to
    // KIcNotice.
    static const ReplySlot replySlots[] = {
        &ServerApi::InitReadyRead,     &ServerApi::LoginReadyRead,
        &ServerApi::ActiveReadyRead,   &ServerApi::UpdateKeyReadyRead,
        &ServerApi::PaymentReadyRead,  &ServerApi::PaymentIcReadyRead,
        &ServerApi::ReversalReadyRead, &ServerApi::ReversalIcReadyRead,
        &ServerApi::IcNoticeReadyRead};
    static const TimeoutSlot timeoutSlots[] = {
        &ServerApi::InitReady,      &ServerApi::LoginReady,      &ServerApi::ActiveReady,
        &ServerApi::UpdateKeyReady, &ServerApi::PaymentReady,    &ServerApi::PaymentIcReady,
        &ServerApi::ReversalReady,  &ServerApi::ReversalIcReady, &ServerApi::IcNoticeReady};

    // Manager 1 delivers every reply it finishes to every slot attached to it;
    // a slot takes only the reply of its own request.
    if (reply && reply != m_pending[kind])
        return Take::Foreign;
    // Disconnected before any abort below, so the aborted reply's finished signal cannot re-enter
    // this slot.
    disconnect(manager(0), &QNetworkAccessManager::finished, this, replySlots[kind]);
    disconnect(m_requestTimers[kind], &QTimer::timeout, this, timeoutSlots[kind]);
    m_requestTimers[kind]->stop();
    // QPointer, so a reply already deleted elsewhere reads as null and is not aborted.
    QPointer<QNetworkReply> pending = m_pending[kind];
    m_pending[kind] = nullptr;

    // A null reply while m_refused is set ends a request that never left the program.
    if (!reply && m_refused[kind]) {
        m_refused[kind] = false;
        return Take::WebError;
    }
    // Any other null reply is the timer's: the request has run out of time.
    if (!reply) {
        if (pending) {
            // A late answer must never be read as the answer to a later request.
            pending->abort();
            pending->deleteLater();
        }
        return Take::Timeout;
    }
    // Deleted later, so openSealed can still read it in this call.
    reply->deleteLater();
    // Failures are logged with the URL path and error text only, not the body.
    if (reply->error() != QNetworkReply::NoError) {
        qCInfo(lcServer) << "sealed request failed:" << reply->url().path() << reply->errorString();
        return Take::WebError;
    }
    return Take::Reply;
}

// Maps each outcome to the pair that is emitted: Foreign gives false with an empty text, which
// callers filter out beforehand; a reply that does not open gives kUnpackError; otherwise the
// envelope's text as UTF-8.
QPair<bool, QString> ServerApi::openSealed(Kind kind, QNetworkReply *reply, qsizetype capacity)
{
    switch (takeSealed(kind, reply)) {
    case Take::Foreign:
        return {false, QString()};
    case Take::Timeout:
        return {false, kTimeout};
    case Take::WebError:
        return {false, kWebError};
    case Take::Reply:
        break;
    }
    const SealedEnvelope::Opened opened =
        envelope().open(reply->readAll(), ZVManager::sessionKey, capacity);
    if (!opened.ok()) {
        qCWarning(lcServer) << "reply not opened:" << reply->url().path()
                            << SealedEnvelope::errorName(opened.error);
        return {false, kUnpackError};
    }
    return {true, QString::fromUtf8(opened.text)};
}

void ServerApi::finishSealed(Kind kind, QNetworkReply *reply, qsizetype capacity,
                             void (ServerApi::*signal)(bool, const QString &))
{
    // Checked here as well: otherwise another kind's reply would reach openSealed, come back as
    // Foreign and emit false with an empty text.
    if (reply && reply != m_pending[kind])
        return;
    const auto [ok, text] = openSealed(kind, reply, capacity);
    emit(this->*signal)(ok, text);
}

// Queued with a zero timer so the failure reaches receivers after the caller returns.
void ServerApi::failLater(void (ServerApi::*signal)(bool, const QString &), const QString &text)
{
    QTimer::singleShot(0, this, [this, signal, text] { emit(this->*signal)(false, text); });
}

// Sent in mode 0, in clear, so it needs no session key.
void ServerApi::Init()
{
    QVariantMap m;
    m.insert(QStringLiteral("busicd"), QStringLiteral("170100"));
    m.insert(QStringLiteral("tcount"), QStringLiteral("0"));
    m.insert(QStringLiteral("udid"), ZVManager::udid);
    m.insert(QStringLiteral("appver"), ZVManager::appVersion);
    m.insert(QStringLiteral("os"), ZVManager::osName);
    m.insert(QStringLiteral("osver"), ZVManager::osVersion);
    m.insert(QStringLiteral("app_name"), ZVManager::appName);
    m.insert(QStringLiteral("phonemodel"), ZVManager::phoneModel);
    m.insert(QStringLiteral("clitm"), now());
    sendSealed(KInit, QStringLiteral("/manage/init"), m, DefaultTimeoutSeconds, 0,
               &ServerApi::InitReadyRead, &ServerApi::InitReady);
}

// The timer's slot: a null reply means no answer came in time.
void ServerApi::InitReady()
{
    InitReadyRead(nullptr);
}

// Init's reply text is bounded by SmallReplyBuffer.
void ServerApi::InitReadyRead(QNetworkReply *reply)
{
    finishSealed(KInit, reply, SmallReplyBuffer, &ServerApi::InitFinished);
}

// The 32-byte session key as 64 hex characters, RSA-encrypted with the server's public key and
// base64-encoded; envelope() is called here only to create m_crypto.
QString ServerApi::transferKey() const
{
    const QByteArray hexKey = ZVManager::sessionKey.toHex();
    envelope();
    return QString::fromLatin1(m_crypto->rsaEncrypt(hexKey).toBase64());
}

// Makes a session key when there is none of 32 bytes, and a new cookie jar so nothing from an
// earlier session is sent.
void ServerApi::Login()
{
    if (ZVManager::sessionKey.size() != 32)
        ZVManager::makeSessionKey();
    // A new jar for the new session, shared by all five managers.
    QNetworkCookieJar *old = m_cookieJar;
    // Its parent is set to this object after the managers take it, so no single manager owns it.
    m_cookieJar = new QNetworkCookieJar;
    for (QNetworkAccessManager *manager : m_managers) {
        if (manager)
            manager->setCookieJar(m_cookieJar);
    }
    m_cookieJar->setParent(this);
    // Deleted only after every manager has the new jar, so no manager is left pointing at it.
    delete old;

    QVariantMap m;
    m.insert(QStringLiteral("busicd"), QStringLiteral("170300"));
    m.insert(QStringLiteral("useraccount"), ZVManager::userAccount);
    m.insert(QStringLiteral("password"), ZVManager::password);
    m.insert(QStringLiteral("udid"), ZVManager::udid);
    m.insert(QStringLiteral("appver"), ZVManager::appVersion);
    m.insert(QStringLiteral("os"), ZVManager::osName);
    m.insert(QStringLiteral("osver"), ZVManager::osVersion);
    m.insert(QStringLiteral("app_name"), ZVManager::appName);
    m.insert(QStringLiteral("phonemodel"), ZVManager::phoneModel);
    m.insert(QStringLiteral("encpid"), QString());
    m.insert(QStringLiteral("clitm"), now());
    m.insert(QStringLiteral("transfer_key"), transferKey());
    // terminalid and key_version are sent only once a settings file exists.
    if (ZVManager::settingsFileExists()) {
        m.insert(QStringLiteral("terminalid"),
                 ZVManager::readSetting(QString(ZVManager::KeyTerminalId)));
        m.insert(QStringLiteral("key_version"),
                 ZVManager::readSetting(QString(ZVManager::KeyKeyVersion)));
    }
    sendSealed(KLogin, QStringLiteral("/manage/login"), m, DefaultTimeoutSeconds, 0,
               &ServerApi::LoginReadyRead, &ServerApi::LoginReady);
}

void ServerApi::LoginReady()
{
    LoginReadyRead(nullptr);
}

// Keeps the last sessionid cookie of the Set-Cookie header. With none, the stored cookie and its
// header string are cleared, so later requests carry no Cookie header.
void ServerApi::storeSessionCookie(QNetworkReply *reply)
{
    // Only the session's name=value pair travels on: the attributes of the
    // server's Set-Cookie line are the browser's business, not a header's.
    QNetworkCookie session;
    for (const QNetworkCookie &c : QNetworkCookie::parseCookies(reply->rawHeader("Set-Cookie"))) {
        if (c.name() == "sessionid")
            session = c;
    }
    if (session.value().isEmpty()) {
        qCWarning(lcServer, "login answer without a session cookie");
        m_sessionCookie = QNetworkCookie();
        m_cookieString.clear();
        return;
    }
    m_sessionCookie = QNetworkCookie(session.name(), session.value());
    // The service pages never read it; it goes over TLS only, so an http
    // page that redirects to the cookie host learns nothing.
    m_sessionCookie.setSecure(true);
    m_sessionCookie.setHttpOnly(true);
    m_sessionCookie.setPath(QStringLiteral("/"));
    m_cookieString =
        QString::fromLatin1(m_sessionCookie.toRawForm(QNetworkCookie::NameAndValueOnly));
    const QUrl registration(QStringLiteral("https://") +
                            DeploymentConfig::instance().text(ConfigKey::CookieHost));
    m_cookieJar->setCookiesFromUrl({m_sessionCookie}, registration);
    manager(0)->setCookieJar(m_cookieJar);
}

void ServerApi::LoginReadyRead(QNetworkReply *reply)
{
    // Filtered before openSealed for the same reason as in finishSealed.
    if (reply && reply != m_pending[KLogin])
        return;
    const auto [ok, text] = openSealed(KLogin, reply, ReplyBuffer);
    // ok only means the envelope opened; the session is kept only when respcd is "0000" and usercd
    // is 0, 2, 3 or 4. LoginFinished is emitted in every case with the text.
    if (ok) {
        const QVariantMap answer = JsonCodec::parse(text).toMap();
        const int usercd = answer.value(QStringLiteral("usercd")).toInt();
        const bool allowed = usercd == 0 || usercd == 2 || usercd == 3 || usercd == 4;
        if (answer.value(QStringLiteral("respcd")).toString() == QLatin1String("0000") && allowed)
            storeSessionCookie(reply);
        else
            qCDebug(lcServer, "deng lv shi bai");
    }
    emit LoginFinished(ok, text);
}

// Sent in mode 1, so it is refused until the session key has 32 bytes.
void ServerApi::Active()
{
    QVariantMap m;
    m.insert(QStringLiteral("busicd"), QStringLiteral("170200"));
    m.insert(QStringLiteral("userid"), ZVManager::userId);
    m.insert(QStringLiteral("useraccount"), ZVManager::userAccount);
    m.insert(QStringLiteral("password"), ZVManager::password);
    m.insert(QStringLiteral("terminalid"), ZVManager::terminalId);
    m.insert(QStringLiteral("psamid"), ZVManager::psamId);
    m.insert(QStringLiteral("enctid"), QStringLiteral("76543ENC"));
    m.insert(QStringLiteral("encpid"), QStringLiteral("76543ENC"));
    m.insert(QStringLiteral("udid"), ZVManager::udid);
    m.insert(QStringLiteral("appver"), ZVManager::appVersion);
    m.insert(QStringLiteral("os"), ZVManager::osName);
    m.insert(QStringLiteral("key_version"), QStringLiteral("0"));
    m.insert(QStringLiteral("opuid"), ZVManager::opUid);
    m.insert(QStringLiteral("clitm"), now());
    sendSealed(KActive, QStringLiteral("/manage/active"), m, DefaultTimeoutSeconds, 1,
               &ServerApi::ActiveReadyRead, &ServerApi::ActiveReady);
}

void ServerApi::ActiveReady()
{
    ActiveReadyRead(nullptr);
}

void ServerApi::ActiveReadyRead(QNetworkReply *reply)
{
    finishSealed(KActive, reply, SmallReplyBuffer, &ServerApi::ActiveFinished);
}

// Mode 1 like Active; its reply text is bounded by ReplyBuffer, Init's and Active's by
// SmallReplyBuffer.
void ServerApi::UpdateKey()
{
    QVariantMap m;
    m.insert(QStringLiteral("busicd"), QStringLiteral("170800"));
    m.insert(QStringLiteral("userid"), ZVManager::userId);
    m.insert(QStringLiteral("udid"), ZVManager::udid);
    m.insert(QStringLiteral("terminalid"), ZVManager::terminalId);
    m.insert(QStringLiteral("psamid"), ZVManager::psamId);
    m.insert(QStringLiteral("clitm"), now());
    m.insert(QStringLiteral("opuid"), ZVManager::opUid);
    sendSealed(KUpdateKey, QStringLiteral("/manage/update_keys"), m, DefaultTimeoutSeconds, 1,
               &ServerApi::UpdateKeyReadyRead, &ServerApi::UpdateKeyReady);
}

void ServerApi::UpdateKeyReady()
{
    UpdateKeyReadyRead(nullptr);
}

void ServerApi::UpdateKeyReadyRead(QNetworkReply *reply)
{
    finishSealed(KUpdateKey, reply, ReplyBuffer, &ServerApi::UpdateKeyFinished);
}

// A trade kind with no server path fails with kWebError after the caller returns; otherwise the
// fields go sealed in mode 1.
void ServerApi::sendTrade(Kind kind, const QString &path, const QVariantMap &fields,
                          int timeoutSeconds, ReplySlot replySlot, TimeoutSlot timeoutSlot,
                          void (ServerApi::*signal)(bool, const QString &))
{
    if (path.isEmpty()) {
        // No path for this trade kind: nothing is sent anywhere.
        qCWarning(lcServer) << "no server path for trade type" << ZVManager::tradeType;
        failLater(signal, kWebError);
        return;
    }
    sendSealed(kind, path, fields, timeoutSeconds, 1, replySlot, timeoutSlot);
}

// Builds a payment for ZVManager::tradeType and returns its path through path: 0 payment2, 1
// cancel2, 2 balance, 3 payorder, 4 tocredit, 5 recharge; any other type clears path so sendTrade
// sends nothing. The terminal, card and client fields follow for every type, the balance query
// included.
QVariantMap ServerApi::paymentFields(bool chip, QString *path) const
{
    QVariantMap m;
    const QString contact = ZVManager::contact;
    const int type = ZVManager::tradeType;
    switch (type) {
    case 0:
        *path = QStringLiteral("/trade/payment2");
        m.insert(QStringLiteral("busicd"), QStringLiteral("000000"));
        m.insert(QStringLiteral("contact"), contact);
        m.insert(QStringLiteral("signature"), ZVManager::signatureImage);
        m.insert(QStringLiteral("app_name"), ZVManager::appName);
        break;
    case 1:
        *path = QStringLiteral("/trade/cancel2");
        m.insert(QStringLiteral("busicd"), QStringLiteral("201000"));
        m.insert(QStringLiteral("origclisn"), ZVManager::origClisn);
        m.insert(QStringLiteral("origbusicd"), ZVManager::origBusicd);
        m.insert(QStringLiteral("origdtm"), ZVManager::origDtm);
        m.insert(QStringLiteral("syssn"), ZVManager::syssn);
        m.insert(QStringLiteral("contact"), contact);
        m.insert(QStringLiteral("signature"), ZVManager::signatureImage);
        m.insert(QStringLiteral("app_name"), ZVManager::appName);
        break;
    case 2:
        *path = QStringLiteral("/trade/balance");
        m.insert(QStringLiteral("busicd"), QStringLiteral("300000"));
        break;
    case 3:
        *path = QStringLiteral("/trade/payorder");
        m.insert(QStringLiteral("busicd"), QStringLiteral("181000"));
        m.insert(QStringLiteral("contact"), contact);
        m.insert(QStringLiteral("signature"), ZVManager::signatureImage);
        m.insert(QStringLiteral("app_name"), ZVManager::appName);
        m.insert(QStringLiteral("orderno"), ZVManager::orderNo);
        break;
    case 4:
        *path = QStringLiteral("/trade/tocredit");
        m.insert(QStringLiteral("busicd"), QStringLiteral("401000"));
        m.insert(QStringLiteral("contact"), contact);
        m.insert(QStringLiteral("incardcd"), ZVManager::inCardCd);
        break;
    case 5:
        *path = QStringLiteral("/trade/recharge");
        m.insert(QStringLiteral("busicd"), QStringLiteral("500000"));
        m.insert(QStringLiteral("phonenum"), ZVManager::phoneNum);
        break;
    default:
        path->clear();
        break;
    }
    // An empty list, written as "[  ]".
    m.insert(QStringLiteral("lnglat"), QVariantList());
    insertTerminalFields(m);
    insertCardFields(m);
    insertClientFields(m);
    m.insert(QStringLiteral("network"), QStringLiteral("wifi"));
    // Only PaymentIc passes chip = true.
    if (chip)
        insertChipFields(m, ZVManager::iccData);
    return m;
}

void ServerApi::Payment()
{
    QString path;
    const QVariantMap m = paymentFields(false, &path);
    sendTrade(KPayment, path, m, ZVManager::onlineTimeout, &ServerApi::PaymentReadyRead,
              &ServerApi::PaymentReady, &ServerApi::PaymentFinished);
}

void ServerApi::PaymentReady()
{
    PaymentReadyRead(nullptr);
}

void ServerApi::PaymentReadyRead(QNetworkReply *reply)
{
    finishSealed(KPayment, reply, ReplyBuffer, &ServerApi::PaymentFinished);
}

void ServerApi::PaymentIc()
{
    QString path;
    const QVariantMap m = paymentFields(true, &path);
    sendTrade(KPaymentIc, path, m, ZVManager::onlineTimeout, &ServerApi::PaymentIcReadyRead,
              &ServerApi::PaymentIcReady, &ServerApi::PaymentIcFinished);
}

void ServerApi::PaymentIcReady()
{
    PaymentIcReadyRead(nullptr);
}

void ServerApi::PaymentIcReadyRead(QNetworkReply *reply)
{
    finishSealed(KPaymentIc, reply, ReplyBuffer, &ServerApi::PaymentIcFinished);
}

// Only trade types 0 and 1 have a reversal path; any other type clears path.
QVariantMap ServerApi::reversalFields(bool chip, QString *path) const
{
    QVariantMap m;
    switch (ZVManager::tradeType) {
    case 0:
        *path = QStringLiteral("/trade/reversal");
        m.insert(QStringLiteral("busicd"), QStringLiteral("040000"));
        m.insert(QStringLiteral("origbusicd"), QStringLiteral("000000"));
        break;
    case 1:
        *path = QStringLiteral("/trade/cancel_reversal");
        m.insert(QStringLiteral("busicd"), QStringLiteral("041000"));
        m.insert(QStringLiteral("origbusicd"), QStringLiteral("201000"));
        break;
    default:
        path->clear();
        break;
    }
    // The reversal's own time and serial follow the server's clock.
    const QDateTime serverTime = ZVManager::serverNow();
    // Whole seconds since midnight on the server's clock: 13:05:09 gives 47109, written as the
    // 6-digit serial "047109".
    const int secondsToday = serverTime.time().msecsSinceStartOfDay() / 1000;
    insertTerminalFields(m);
    m.insert(QStringLiteral("app_name"), ZVManager::appName);
    m.insert(QStringLiteral("txamt"), ZVManager::txamt);
    m.insert(QStringLiteral("txcurrcd"), QStringLiteral("156"));
    // The reversal's own time is the server's current time; the original trade's time goes in
    // origdtm.
    m.insert(QStringLiteral("txdtm"), serverTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    m.insert(QStringLiteral("clisn"),
             QStringLiteral("%1").arg(secondsToday, 6, 10, QLatin1Char('0')));
    // The reversal names the original trade by its serial and time.
    m.insert(QStringLiteral("origclisn"), ZVManager::clisn);
    m.insert(QStringLiteral("origdtm"), ZVManager::txdtm);
    insertClientFields(m);
    if (chip)
        insertChipFields(m, ZVManager::iccData);
    return m;
}

// Reversals wait offlineTimeout, payments onlineTimeout; a value of 0 or less falls back to
// DefaultTimeoutSeconds in sendSealed.
void ServerApi::Reversal()
{
    QString path;
    const QVariantMap m = reversalFields(false, &path);
    sendTrade(KReversal, path, m, ZVManager::offlineTimeout, &ServerApi::ReversalReadyRead,
              &ServerApi::ReversalReady, &ServerApi::ReversalFinished);
}

void ServerApi::ReversalReady()
{
    ReversalReadyRead(nullptr);
}

void ServerApi::ReversalReadyRead(QNetworkReply *reply)
{
    finishSealed(KReversal, reply, ReplyBuffer, &ServerApi::ReversalFinished);
}

void ServerApi::ReversalIc()
{
    QString path;
    const QVariantMap m = reversalFields(true, &path);
    sendTrade(KReversalIc, path, m, ZVManager::offlineTimeout, &ServerApi::ReversalIcReadyRead,
              &ServerApi::ReversalIcReady, &ServerApi::ReversalIcFinished);
}

void ServerApi::ReversalIcReady()
{
    ReversalIcReadyRead(nullptr);
}

void ServerApi::ReversalIcReadyRead(QNetworkReply *reply)
{
    finishSealed(KReversalIc, reply, ReplyBuffer, &ServerApi::ReversalIcFinished);
}

// Reports the chip's data after a chip trade, using iccNoticeData and the server's syssn; no
// signal reports its result.
void ServerApi::IcNotice()
{
    QVariantMap m;
    m.insert(QStringLiteral("busicd"), QStringLiteral("210000"));
    m.insert(QStringLiteral("lnglat"), QVariantList());
    insertTerminalFields(m);
    insertCardFields(m);
    m.insert(QStringLiteral("syssn"), ZVManager::syssn);
    insertClientFields(m);
    m.insert(QStringLiteral("network"), QStringLiteral("wifi"));
    insertChipFields(m, ZVManager::iccNoticeData);
    sendSealed(KIcNotice, QStringLiteral("/trade/icnotice"), m, ZVManager::onlineTimeout, 1,
               &ServerApi::IcNoticeReadyRead, &ServerApi::IcNoticeReady);
}

void ServerApi::IcNoticeReady()
{
    IcNoticeReadyRead(nullptr);
}

void ServerApi::IcNoticeReadyRead(QNetworkReply *reply)
{
    if (reply && reply != m_pending[KIcNotice])
        return;
    const auto [ok, text] = openSealed(KIcNotice, reply, ReplyBuffer);
    // The chip's verdict is reported for the record only; nobody waits for it.
    const QVariantMap answer = ok ? JsonCodec::parse(text).toMap() : QVariantMap();
    qCInfo(lcServer) << "ic notice:"
                     << (ok ? answer.value(QStringLiteral("respcd")).toString() : text);
}

// ---------------------------------------------------------------------------
// Open API and application log

namespace {

struct OpenRoute
{
    // A 1-based manager number; sendOpen and finishOpen subtract one for the index.
    int manager;
    void (ServerApi::*slot)(QNetworkReply *);
};

} // namespace

// Manager number 1 is index 0, the manager of the sealed requests, so its replies also reach the
// sealed slots, which set them aside as foreign, and the other way round.
void ServerApi::sendOpen(Kind kind, int manager, const QString &url, const QByteArray *postBody,
                         ReplySlot replySlot)
{
    QNetworkAccessManager *m = this->manager(size_t(manager - 1));
    connect(m, &QNetworkAccessManager::finished, this, replySlot, Qt::UniqueConnection);
    QNetworkRequest request = makeRequest(url);
    // A server that takes the request and then stays silent must not hold a
    // page (a trade query keeps the trade busy) for ever: the request fails
    // as unanswered once nothing has moved for the server's time-out.
    const int timeoutSeconds =
        ZVManager::onlineTimeout > 0 ? ZVManager::onlineTimeout : DefaultTimeoutSeconds;
    // setTransferTimeout ends the request only after that long without any data moving, not after
    // that long in total.
    request.setTransferTimeout(timeoutSeconds * 1000);
    if (QNetworkReply *old = m_pending[kind]; old && old->isRunning()) {
        // A newer request of the same kind replaces this one; its answer is dropped.
        connect(old, &QNetworkReply::finished, old, &QObject::deleteLater);
    }
    m_pending[kind] = postBody ? m->post(request, *postBody) : m->get(request);
}

void ServerApi::finishOpen(Kind kind, QNetworkReply *reply,
                           void (ServerApi::*signal)(bool, const QString &))
{
    // Indexed by Kind: the first nine entries are the sealed kinds, which never come here, and the
    // rest must follow the order of the open kinds.
    static const OpenRoute routes[KindCount] = {{0, nullptr},
                                                {0, nullptr},
                                                {0, nullptr},
                                                {0, nullptr},
                                                {0, nullptr},
                                                {0, nullptr},
                                                {0, nullptr},
                                                {0, nullptr},
                                                {0, nullptr},
                                                {1, &ServerApi::TerminalIdReadyRead},
                                                {5, &ServerApi::TradeListReadyRead},
                                                {4, &ServerApi::SettleMentListReadyRead},
                                                {1, &ServerApi::QuotaInfoReadyRead},
                                                {1, &ServerApi::ResendMsgReadyRead},
                                                {1, &ServerApi::TradeInfoReadyRead},
                                                {1, &ServerApi::OrderListReadyRead},
                                                {2, &ServerApi::HotPostReadyRead},
                                                {3, &ServerApi::NineSquareReadyRead},
                                                {5, &ServerApi::TodayStatReadyRead}};
    // Drops null calls, other kinds' replies and replies of replaced requests.
    if (!reply || reply != m_pending[kind])
        return;
    const OpenRoute &route = routes[kind];
    // Only this kind's slot is disconnected; other kinds sharing the manager keep theirs.
    disconnect(manager(size_t(route.manager - 1)), &QNetworkAccessManager::finished, this,
               route.slot);
    // Cleared before emitting, so a receiver may send the next request of this kind from its slot.
    m_pending[kind] = nullptr;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qCInfo(lcServer) << "open request failed:" << reply->url().path() << reply->errorString();
        emit(this->*signal)(false, kError);
        return;
    }
    // The body is passed on as UTF-8 text without parsing.
    emit(this->*signal)(true, QString::fromUtf8(reply->readAll()));
}

// Reports the device to the application log: secret is "1" followed by the MD5 hex of logtime, the
// salt, "dev", the app name and udid, and each value is percent-encoded into the form.
void ServerApi::TerminalIdRequest(const QString &devver)
{
    const QString logtime = now();
    const QString salt = DeploymentConfig::instance().text(ConfigKey::ReportSalt);
    const QString secret =
        u'1' + QString::fromLatin1(ServerCrypto::md5Hex(
                   (logtime + salt + QStringLiteral("dev") + ZVManager::appName + ZVManager::udid)
                       .toUtf8()));
    const QString form =
        QStringLiteral("logtime=") + encoded(logtime) + QStringLiteral("&secret=") +
        encoded(secret) + QStringLiteral("&service=dev&func=devupdate&result=OK&reqtime=000") +
        QStringLiteral("&appname=") + encoded(ZVManager::appName) + QStringLiteral("&appver=") +
        encoded(ZVManager::appVersion) + QStringLiteral("&terminalid=") +
        encoded(ZVManager::terminalId) + QStringLiteral("&os=") + encoded(ZVManager::osName) +
        QStringLiteral("&osver=") + encoded(ZVManager::osVersion) +
        QStringLiteral("&network=wifi") + QStringLiteral("&udid=") + encoded(ZVManager::udid) +
        QStringLiteral("&userid=") + encoded(ZVManager::userId) + QStringLiteral("&devver=") +
        encoded(devver);
    const QByteArray body = form.toUtf8();
    const QString url = QStringLiteral("https://") +
                        DeploymentConfig::instance().text(ConfigKey::AppLogHost) +
                        QStringLiteral("/applog/");
    // Goes on manager 1 with the form body.
    sendOpen(KTerminalId, 1, url, &body, &ServerApi::TerminalIdReadyRead);
}

void ServerApi::TerminalIdReadyRead(QNetworkReply *reply)
{
    finishOpen(KTerminalId, reply, &ServerApi::TerminalIdFinished);
}

void ServerApi::TradeListRequest(const QString &startIndex, const QString &length,
                                 const QString &state)
{
    const QString url = ZVManager::openApiBaseUrl + QStringLiteral("/trade/v1/tradelist?start=") +
                        encoded(startIndex) + QStringLiteral("&len=") + encoded(length) +
                        QStringLiteral("&stat=") + encoded(state) + QStringLiteral("&allresp=1");
    // Manager 5, shared with TodayStatRequest.
    sendOpen(KTradeList, 5, url, nullptr, &ServerApi::TradeListReadyRead);
}

void ServerApi::TodayStatRequest()
{
    // The trade list's manager: the two kinds keep their own pending reply, so
    // neither drops the other's answer.
    sendOpen(KTodayStat, 5,
             ZVManager::openApiBaseUrl +
                 QStringLiteral("/trade/v1/tradelist?start=1&len=0&stat=1&allresp=1"),
             nullptr, &ServerApi::TodayStatReadyRead);
}

void ServerApi::TodayStatReadyRead(QNetworkReply *reply)
{
    finishOpen(KTodayStat, reply, &ServerApi::TodayStatFinished);
}

void ServerApi::TradeListReady()
{
    // Open-API requests run without a timer; nothing is waiting to be timed out.
}

void ServerApi::TradeListReadyRead(QNetworkReply *reply)
{
    finishOpen(KTradeList, reply, &ServerApi::TradeListFinished);
}

void ServerApi::SettleMentListRequest()
{
    // Manager 4 carries only this request.
    sendOpen(KSettleMentList, 4,
             ZVManager::openApiBaseUrl + QStringLiteral("/merchant/v1/settleinfo"), nullptr,
             &ServerApi::SettleMentListReadyRead);
}

void ServerApi::SettleMentListReadyRead(QNetworkReply *reply)
{
    finishOpen(KSettleMentList, reply, &ServerApi::SettleMentListFinished);
}

void ServerApi::QuotaInfoRequest()
{
    sendOpen(KQuotaInfo, 1, ZVManager::openApiBaseUrl + QStringLiteral("/merchant/v1/riskinfo"),
             nullptr, &ServerApi::QuotaInfoReadyRead);
}

void ServerApi::QuotaInfoReadyRead(QNetworkReply *reply)
{
    finishOpen(KQuotaInfo, reply, &ServerApi::QuotaInfoFinished);
}

// A form POST of the trade's syssn and the contact to the sendreceipt path.
void ServerApi::ResendMsgRequest()
{
    const QByteArray body = (QStringLiteral("syssn=") + encoded(ZVManager::syssn) +
                             QStringLiteral("&contact=") + encoded(ZVManager::resendContact))
                                .toUtf8();
    sendOpen(KResendMsg, 1, ZVManager::openApiBaseUrl + QStringLiteral("/trade/v1/sendreceipt"),
             &body, &ServerApi::ResendMsgReadyRead);
}

void ServerApi::ResendMsgReadyRead(QNetworkReply *reply)
{
    finishOpen(KResendMsg, reply, &ServerApi::ResendMsgFinished);
}

// Queries the trade in progress by user, serial, terminal and time, the same values the payment
// sent.
void ServerApi::TradeInfo()
{
    const QString url = ZVManager::openApiBaseUrl + QStringLiteral("/trade/v1/tradeinfo?userid=") +
                        encoded(ZVManager::userId) + QStringLiteral("&clisn=") +
                        encoded(ZVManager::clisn) + QStringLiteral("&terminalid=") +
                        encoded(ZVManager::terminalId) + QStringLiteral("&txdtm=") +
                        encoded(ZVManager::txdtm);
    sendOpen(KTradeInfo, 1, url, nullptr, &ServerApi::TradeInfoReadyRead);
}

void ServerApi::TradeInfoReadyRead(QNetworkReply *reply)
{
    finishOpen(KTradeInfo, reply, &ServerApi::TradeInfoFinished);
}

void ServerApi::OrderListRequest(const QString &order_no, const QString &ts)
{
    const QString url = ZVManager::openApiBaseUrl + QStringLiteral("/trade/v1/orderlist?orderno=") +
                        encoded(order_no) + QStringLiteral("&ts=") + encoded(ts);
    sendOpen(KOrderList, 1, url, nullptr, &ServerApi::OrderListReadyRead);
}

void ServerApi::OrderListReadyRead(QNetworkReply *reply)
{
    finishOpen(KOrderList, reply, &ServerApi::OrderListFinished);
}

void ServerApi::HotPostRequest()
{
    // Managers 2 and 3 carry only the banner and application-list requests.
    sendOpen(KHotPost, 2, ZVManager::openApiBaseUrl + QStringLiteral("/app/v1/banner"), nullptr,
             &ServerApi::HotPostReadyRead);
}

void ServerApi::HotPostReadyRead(QNetworkReply *reply)
{
    finishOpen(KHotPost, reply, &ServerApi::HotPostFinished);
}

void ServerApi::NineSquareRequest()
{
    const QString url = ZVManager::openApiBaseUrl +
                        QStringLiteral("/app/v2/applist?platform=3&appver=") +
                        encoded(ZVManager::appVersion);
    sendOpen(KNineSquare, 3, url, nullptr, &ServerApi::NineSquareReadyRead);
}

void ServerApi::NineSquareReadyRead(QNetworkReply *reply)
{
    finishOpen(KNineSquare, reply, &ServerApi::NineSquareFinished);
}

// The reply is not stored in m_pending and deletes itself on finishing; as it goes through manager
// 0, any sealed or open slots attached there see it as foreign.
void ServerApi::logout()
{
    QNetworkReply *reply = manager(0)->post(
        makeRequest(ZVManager::openApiBaseUrl + QStringLiteral("/merchant/v1/logout")),
        QByteArray());
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

// ---------------------------------------------------------------------------
// Online state and pictures

bool ServerApi::getOnlineState()
{
    return m_online;
}

void ServerApi::onlineStateChangedResult(bool online)
{
    m_online = online;
}

// Maps a caller's folder name to a download folder: "temp" is tempDir itself; other relative paths
// are cleaned and placed beside tempDir, e.g. with tempDir /data/tmp, "a/../b" gives /data/b.
// Absolute paths and paths that climb out with ".." give an empty folder.
QString ServerApi::pictureFolder(const QString &path)
{
    if (path == QLatin1String("temp"))
        return ZVManager::tempDir;
    const QString cleaned = QDir::cleanPath(path);
    if (QDir::isAbsolutePath(cleaned) || cleaned == QLatin1String("..") ||
        cleaned.startsWith(QLatin1String("../")))
        return {};
    return QFileInfo(ZVManager::tempDir).absolutePath() + u'/' + cleaned;
}

// m_downloader keeps only the newest downloader; each one is deleted by its own finished slot. The
// file is saved as filename plus ".png".
void ServerApi::DownloadPic(const QString &path, const QString &urlstr, const QString &filename)
{
    auto *downloader = new httpget(this);
    m_downloader = downloader;
    connect(downloader, qOverload<bool>(&httpget::finished), this,
            &ServerApi::DownloadPicReadyRead);
    downloader->get(QUrl(urlstr), pictureFolder(path), filename + QStringLiteral(".png"));
}

void ServerApi::DownloadPicReadyRead(bool result)
{
    // sender() picks out which of possibly several downloaders finished; disconnecting first stops
    // further signals from it reaching this object.
    if (auto *downloader = qobject_cast<httpget *>(sender())) {
        downloader->disconnect(this);
        downloader->deleteLater();
    }
    // Emitted after the downloader has been scheduled for deletion, with its result.
    emit DownloadPicCompleted(result);
}

// Like DownloadPic, but the downloader carries filename as its name and hands it back with the
// result.
void ServerApi::DownloadPictureNew(const QString &path, const QString &urlstr,
                                   const QString &filename)
{
    auto *downloader = new httpget(this);
    m_downloader = downloader;
    downloader->setName(filename);
    connect(downloader, qOverload<bool, const QString &>(&httpget::finished), this,
            &ServerApi::DownloadPictureNewReadyRead);
    downloader->get(QUrl(urlstr), pictureFolder(path), filename + QStringLiteral(".png"));
}

void ServerApi::DownloadPictureNewReadyRead(bool result, const QString &name)
{
    if (auto *downloader = qobject_cast<httpget *>(sender())) {
        downloader->disconnect(this);
        downloader->deleteLater();
    }
    emit DownloadPictureNewCompleted(result, name);
}
