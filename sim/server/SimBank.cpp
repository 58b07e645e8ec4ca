/*
 * A simulated payment server: sealed() answers the encrypted management and trade requests, open()
 * answers the session-cookie queries, and a few setters and record calls serve the test harness.
 * Logins create sessions keyed by a random cookie id. Readers, trades, reversals and orders live
 * in shared in-memory tables, all guarded by one mutex that the public entry points take before
 * calling the private handlers. Payments are checked against the reader's keys before they are
 * booked. A shared entry counter orders payments and reversals together, and SimFaults switches
 * turn single answers into refusals or malformed replies.
 */
#include "SimBank.h"

#include "SimCardCheck.h"
#include "SimReaderFile.h"

#include "SimEnvelope.h"
#include "SimFaults.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <map>

namespace {

// Column names of the tradelist and tradeinfo tables; row() emits its cells in exactly this order,
// so both must change together.
const QStringList kColumns = {
    QStringLiteral("busicd"),  QStringLiteral("issuerbank"), QStringLiteral("txamt"),
    QStringLiteral("txdtm"),   QStringLiteral("sysdtm"),     QStringLiteral("clisn"),
    QStringLiteral("syssn"),   QStringLiteral("cancel"),     QStringLiteral("contact"),
    QStringLiteral("cardcd"),  QStringLiteral("chnltm"),     QStringLiteral("respcd"),
    QStringLiteral("resperr"), QStringLiteral("terminalid")};

QString str(const QJsonObject &o, const char *key)
{
    // A missing key or a non-string value gives an empty string, so every later field check treats
    // it as absent.
    return o.value(QLatin1StringView(key)).toString();
}

bool matches(const char *pattern, const QString &text)
{
    // Compiles the pattern on each call; callers anchor it with ^ and $ themselves.
    return QRegularExpression(QLatin1StringView(pattern)).match(text).hasMatch();
}

bool isAmount(const QString &t)
{
    // One to twelve digits and above zero: "1200" passes, while "0000" and "" fail.
    return matches("^[0-9]{1,12}$", t) && t.toLongLong() > 0;
}

bool isHex(const QString &t)
{
    // Requires a non-empty, even count of hex digits: "0A1b" passes, "ABC" and "" fail.
    return matches("^([0-9A-Fa-f]{2})+$", t);
}

bool isDateTime(const QString &t)
{
    // Seconds are required, so "2000-01-01 10:00" fails.
    return QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid();
}

QString randomHex(int bytes)
{
    // Returns 2*bytes upper-case hex characters; randomHex(16) gives 32 characters.
    QByteArray b(bytes, Qt::Uninitialized);
    for (char &c : b)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(b.toHex().toUpper());
}

// The card number as a receipt shows it: the first six and last four digits,
// as the reader shows it on its own display.
QString maskedCard(const QByteArray &cardNumber)
{
    // Anything shorter than ten digits cannot show six plus four, so it is wholly masked.
    if (cardNumber.size() < 10)
        return QStringLiteral("******");
    // A 16-digit number keeps its first 6 and last 4 digits with 6 stars between them.
    return QString::fromLatin1(cardNumber.left(6) + QByteArray(cardNumber.size() - 10, '*') +
                               cardNumber.right(4));
}

QString cookieValue(const QByteArray &header, const char *name)
{
    // For "lang=zh; sessionid=abc" the second part gives "abc"; the first part whose name matches
    // wins.
    for (const QByteArray &part : header.split(';')) {
        const QByteArray t = part.trimmed();
        const qsizetype eq = t.indexOf('=');
        // eq > 0 skips parts with an empty name or no '='.
        if (eq > 0 && t.left(eq) == name)
            return QString::fromLatin1(t.mid(eq + 1));
    }
    return {};
}

} // namespace

// Seeds the demo users, one reader at the current key version and two orders the test terminal can
// pay.
SimBank::SimBank(const SimEnvelope &envelope, SimFaults &faults, Options options)
    : m_envelope(envelope)
    , m_faults(faults)
    , m_options(std::move(options))
{
    const QString shop = QStringLiteral("米拉测试便利店");
    // Three accounts with their passwords; the second has a non-zero operator id, and the third
    // belongs to merchant 100009.
    m_users = {
        {QStringLiteral("18600000001"), QStringLiteral("mira2demo"), QStringLiteral("100001"),
         QStringLiteral("0"), shop, 0},
        {QStringLiteral("18600000002"), QStringLiteral("op2468"), QStringLiteral("100001"),
         QStringLiteral("1"), shop, 2},
        {QStringLiteral("18600000009"), QStringLiteral("blocked9"), QStringLiteral("100009"),
         QStringLiteral("0"), QStringLiteral("停用商户"), 5},
    };
    // The seeded reader is bound to merchant 100001 with a fixed check key.
    m_readers.insert(QStringLiteral("ZV100001"),
                     newReader(QStringLiteral("ZV100001"), QStringLiteral("PSAM000000100001"),
                               QStringLiteral("0123456789ABCDEF0123456789ABCDEF"),
                               QStringLiteral("100001"), m_currentKeyVersion));
    m_orders = {
        {QStringLiteral("MIRA-ORDER-0001"), QStringLiteral("100001"), QStringLiteral("1200"),
         QStringLiteral("米拉咖啡豆 250g"), QStringLiteral("云南小粒咖啡，中度烘焙"),
         QStringLiteral("WD20261214-0001")},
        {QStringLiteral("MIRA-ORDER-0002"), QStringLiteral("100001"), QStringLiteral("35800"),
         QStringLiteral("米拉手冲套装"), QStringLiteral("手冲壶、滤杯与滤纸"),
         QStringLiteral("WD20261214-0002")},
    };
}

// A reader the bank set up itself gets keys of its own; a simulated reader
// beside us replaces them with its real ones on activation.
SimBank::Reader SimBank::newReader(const QString &tid, const QString &psam, const QString &tck,
                                   const QString &owner, int keyVersion)
{
    // Track and PIN keys are 16 random bytes each; the card PIN starts empty.
    return {tid,
            psam,
            tck,
            owner,
            keyVersion,
            QByteArray::fromHex(tid.toLatin1()),
            QByteArray::fromHex(randomHex(16).toLatin1()),
            QByteArray::fromHex(randomHex(16).toLatin1()),
            {}};
}

QString SimBank::serverNow()
{
    // Server time is UTC plus eight hours; trade times, syssn dates and day boundaries all use
    // this clock.
    return QDateTime::currentDateTimeUtc().addSecs(8 * 3600).toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QJsonObject SimBank::ok()
{
    // "0000" is the success code; every answer object starts from this or from refusal().
    return {{QStringLiteral("respcd"), QStringLiteral("0000")},
            {QStringLiteral("resperr"), QStringLiteral("成功")}};
}

QJsonObject SimBank::refusal(const QString &code, const QString &message)
{
    return {{QStringLiteral("respcd"), code}, {QStringLiteral("resperr"), message}};
}

// The caller must hold m_mutex: the returned pointer points into m_sessions and is valid only
// until that hash changes.
const SimBank::Session *SimBank::sessionOf(const QByteArray &cookieHeader) const
{
    const QString id = cookieValue(cookieHeader, "sessionid");
    auto it = m_sessions.constFind(id);
    // An absent cookie or an unknown id both give nullptr.
    return id.isEmpty() || it == m_sessions.cend() ? nullptr : &it.value();
}

QByteArray SimBank::sessionKey(const QByteArray &cookieHeader) const
{
    // Takes the lock itself, unlike sessionOf, so it can be called from outside.
    std::lock_guard lock(m_mutex);
    const Session *s = sessionOf(cookieHeader);
    return s ? s->key : QByteArray();
}

QString SimBank::nextSyssn()
{
    // Date digits plus an 8-digit zero-padded counter: the 7th trade gives "yyyyMMdd00000007". The
    // counter never resets, so numbers stay unique across days.
    return serverNow().left(10).remove(u'-') +
           QStringLiteral("%1").arg(++m_serial, 8, 10, QLatin1Char('0'));
}

SimBank::Answer SimBank::sealed(const QString &path, const QJsonObject &r,
                                const QByteArray &cookieHeader)
{
    // The lock is held for the whole dispatch, so each handler below runs without any other
    // request changing the tables.
    std::lock_guard lock(m_mutex);
    // Only init and login are answered without a session.
    if (path == QLatin1String("/v2/manage/init"))
        return {init(r), {}};
    if (path == QLatin1String("/v2/manage/login"))
        return login(r);

    const Session *s = sessionOf(cookieHeader);
    // The userid in the body must equal the session's, so one session cannot act for another
    // merchant.
    if (!s || str(r, "userid") != s->userid)
        return {refusal(QStringLiteral("1002"), QStringLiteral("请先登录")), {}};

    // Each payment path accepts exactly one busicd; payment() refuses a body whose busicd differs.
    static const QHash<QString, QString> paymentCodes = {
        {QStringLiteral("/v2/trade/payment2"), QStringLiteral("000000")},
        {QStringLiteral("/v2/trade/cancel2"), QStringLiteral("201000")},
        {QStringLiteral("/v2/trade/balance"), QStringLiteral("300000")},
        {QStringLiteral("/v2/trade/payorder"), QStringLiteral("181000")},
        {QStringLiteral("/v2/trade/tocredit"), QStringLiteral("401000")},
        {QStringLiteral("/v2/trade/recharge"), QStringLiteral("500000")},
        {QStringLiteral("/v2/trade/icnotice"), QStringLiteral("210000")},
    };
    static const QHash<QString, QString> reversalCodes = {
        {QStringLiteral("/v2/trade/reversal"), QStringLiteral("040000")},
        {QStringLiteral("/v2/trade/cancel_reversal"), QStringLiteral("041000")},
    };
    // A session is required for activation and key updates as well as for trades.
    if (path == QLatin1String("/v2/manage/active"))
        return {active(r, *s), {}};
    if (path == QLatin1String("/v2/manage/update_keys"))
        return {updateKeys(r, *s), {}};
    if (paymentCodes.contains(path))
        return {payment(paymentCodes.value(path), r, *s), {}};
    if (reversalCodes.contains(path))
        return {reversal(reversalCodes.value(path), r, *s), {}};
    // Unknown paths get 1404 rather than an HTTP error.
    return {refusal(QStringLiteral("1404"), QStringLiteral("未知请求")), {}};
}

void SimBank::setUpdateOffer(const QString &update, const QString &news, const QString &url)
{
    std::lock_guard lock(m_mutex);
    // Takes effect at the next init answer.
    m_options.update = update;
    m_options.updateNews = news;
    m_options.updateUrl = url;
}

void SimBank::setInstallerUrl(const QString &url)
{
    std::lock_guard lock(m_mutex);
    m_installerUrl = url;
}

QJsonObject SimBank::init(const QJsonObject &r)
{
    // Both the init busicd and a device udid are required.
    if (str(r, "busicd") != QLatin1String("170100") || str(r, "udid").isEmpty())
        return refusal(QStringLiteral("1008"), QStringLiteral("请求参数错误"));
    QJsonObject a = ok();
    a.insert(QStringLiteral("domain"), m_options.apiHost);
    a.insert(QStringLiteral("online_timeout"), m_options.onlineTimeout);
    a.insert(QStringLiteral("offline_timeout"), m_options.offlineTimeout);
    a.insert(QStringLiteral("reversal_retries"), m_options.reversalRetries);
    a.insert(QStringLiteral("timestamp"), QDateTime::currentSecsSinceEpoch());
    a.insert(QStringLiteral("update"), m_options.update);
    // An explicit update URL wins; otherwise the installer URL set by setInstallerUrl() is
    // offered.
    a.insert(QStringLiteral("updateurl"),
             m_options.updateUrl.isEmpty() ? m_installerUrl : m_options.updateUrl);
    a.insert(QStringLiteral("news"), m_options.updateNews);
    // A notice is published with a window from one day before to one day after now, so it is
    // always current when sent.
    if (!m_options.notice.isEmpty()) {
        const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(8 * 3600);
        const QString fmt = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        a.insert(QStringLiteral("extend"),
                 QJsonObject{{QStringLiteral("notify"), m_options.notice},
                             {QStringLiteral("startTime"), now.addDays(-1).toString(fmt)},
                             {QStringLiteral("endTime"), now.addDays(1).toString(fmt)}});
    } else {
        // Without a notice, extend is an empty string rather than an object.
        a.insert(QStringLiteral("extend"), QString());
    }
    return a;
}

SimBank::Answer SimBank::login(const QJsonObject &r)
{
    // Login requires busicd 170300.
    if (str(r, "busicd") != QLatin1String("170300"))
        return {refusal(QStringLiteral("1008"), QStringLiteral("请求参数错误")), {}};
    const User *user = nullptr;
    // Accounts are compared in table order and a later match replaces an earlier one.
    for (const User &u : m_users) {
        if (u.account == str(r, "useraccount"))
            user = &u;
    }
    if (!user || user->password != str(r, "password"))
        return {refusal(QStringLiteral("1001"), QStringLiteral("账号或密码错误")), {}};

    // Any base64 error gives an empty array, which then fails the 128-byte size test.
    const QByteArray sealedKey = QByteArray::fromBase64(str(r, "transfer_key").toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Only a 128-byte block is handed to the envelope; its plaintext must be the key written as
    // hex text.
    const QByteArray hexKey =
        sealedKey.size() == 128 ? m_envelope.decryptPkcs1(sealedKey) : QByteArray();
    // 64 hex characters decode to 32 key bytes; an odd or non-hex text would give a shorter key
    // and be refused below.
    const QByteArray key = QByteArray::fromHex(hexKey);
    // The key travels as lower-case hex text; a server that keys on the text
    // would not recognise it in any other spelling.
    if (hexKey.size() != 64 || key.size() != 32 || !isHex(QString::fromLatin1(hexKey)) ||
        hexKey != hexKey.toLower())
        return {refusal(QStringLiteral("1012"), QStringLiteral("密钥交换失败")), {}};

    // The session id is 32 lower-case hex characters and is never reused, since every login
    // inserts a new random id.
    const QString id = randomHex(16).toLower();
    m_sessions.insert(id, {key, user->userid, user->opuid});

    bool needUpdate = false;
    // need_update is computed only when the client sends its key version: it is "1" when that
    // version or the stored reader's version is below the server's current one.
    if (r.contains(QLatin1String("key_version"))) {
        // value() gives a default Reader for an unknown terminal.
        const Reader reader = m_readers.value(str(r, "terminalid"));
        needUpdate = str(r, "key_version").toInt() < m_currentKeyVersion ||
                     reader.keyVersion < m_currentKeyVersion;
    }
    QJsonObject a = ok();
    a.insert(QStringLiteral("usercd"), user->usercd);
    a.insert(QStringLiteral("userid"), user->userid);
    a.insert(QStringLiteral("opuid"), user->opuid);
    a.insert(QStringLiteral("mchntnm"), user->name);
    a.insert(QStringLiteral("need_update"), needUpdate ? QStringLiteral("1") : QStringLiteral("0"));
    // The second member becomes the Set-Cookie header; sessionOf() reads the same sessionid name
    // back.
    return {a, "sessionid=" + id.toLatin1() + "; Path=/; HttpOnly"};
}

QJsonObject SimBank::active(const QJsonObject &r, const Session &s)
{
    // Activation repeats the password, and the account must belong to the logged-in merchant.
    bool passwordOk = false;
    for (const User &u : m_users) {
        if (u.account == str(r, "useraccount") && u.password == str(r, "password") &&
            u.userid == s.userid)
            passwordOk = true;
    }
    if (!passwordOk)
        return refusal(QStringLiteral("1001"), QStringLiteral("账号或密码错误"));
    const QString tid = str(r, "terminalid");
    const QString psam = str(r, "psamid");
    // Both ids are needed before any reader is created.
    if (tid.isEmpty() || psam.isEmpty())
        return refusal(QStringLiteral("1003"), QStringLiteral("终端号或安全模块号为空"));
    auto it = m_readers.find(tid);
    // A new reader is inserted with the request's PSAM and the session's merchant, so the two
    // checks below pass for it.
    if (it == m_readers.end()) {
        // First use of a reader: it is bound to this merchant.
        it = m_readers.insert(tid, newReader(tid, psam, randomHex(16), s.userid, 0));
    }
    // A simulated reader beside us holds the real keys, its key version and card.
    if (const auto shared = SimReaderFile(m_options.readerFile).find(tid)) {
        // The shared file's keys replace the stored ones before the checks, so the answer and
        // later MAC checks use the real reader's keys.
        it->tck = shared->checkKey;
        it->keyVersion = shared->keyVersion;
        it->idBytes = shared->terminalId.toLatin1();
        it->trackKey = shared->trackKey;
        it->pinKey = shared->pinKey;
        it->cardPin = shared->pin;
    }
    // Only a reader already known under another PSAM or merchant is refused here.
    if (it->psamid != psam)
        return refusal(QStringLiteral("1003"), QStringLiteral("终端与安全模块不匹配"));
    if (it->ownerUserid != s.userid)
        return refusal(QStringLiteral("1003"), QStringLiteral("终端已绑定其他商户"));
    QJsonObject a = ok();
    a.insert(QStringLiteral("tck"), it->tck);
    // Tells the client to run update_keys while the reader is below the current key version.
    a.insert(QStringLiteral("need_update"),
             it->keyVersion < m_currentKeyVersion ? QStringLiteral("1") : QStringLiteral("0"));
    a.insert(QStringLiteral("key_version"), QString::number(it->keyVersion));
    return a;
}

QJsonObject SimBank::updateKeys(const QJsonObject &r, const Session &s)
{
    auto it = m_readers.find(str(r, "terminalid"));
    // Key updates need a reader activated by this merchant with the same PSAM.
    if (it == m_readers.end() || it->ownerUserid != s.userid || it->psamid != str(r, "psamid"))
        return refusal(QStringLiteral("1003"), QStringLiteral("终端未激活"));
    // take() uses up the fault, so only one answer is spoiled.
    if (m_faults.take(SimFaults::Envelope300)) {
        // An envelope the reader cannot take; the reader's keys stay as they are.
        QJsonObject a = ok();
        // randomHex(300) gives 300 bytes, longer than the 256 of a normal envelope; nothing is
        // stored.
        a.insert(QStringLiteral("digital_envelope"), randomHex(300));
        a.insert(QStringLiteral("tck"), randomHex(16));
        a.insert(QStringLiteral("key_version"), QString::number(m_currentKeyVersion));
        return a;
    }
    // The stored reader moves to the current version with a fresh check key before the envelope is
    // built from that key.
    it->keyVersion = m_currentKeyVersion;
    it->tck = randomHex(16);
    const bool shared = SimReaderFile(m_options.readerFile).find(it->terminalid).has_value();
    QJsonObject a = ok();
    // A reader in the shared file gets an envelope it can open; any other gets 256 random bytes of
    // the same length.
    a.insert(QStringLiteral("digital_envelope"),
             shared ? SimReaderFile::envelope(QByteArray::fromHex(it->tck.toLatin1()),
                                              m_currentKeyVersion)
                    : randomHex(256));
    a.insert(QStringLiteral("tck"), it->tck);
    a.insert(QStringLiteral("key_version"), QString::number(m_currentKeyVersion));
    return a;
}

// Matches a trade by terminal, client serial and client time; an empty busicd matches any trade
// type.
SimBank::Trade *SimBank::findTrade(const QString &terminalid, const QString &clisn,
                                   const QString &txdtm, const QString &busicd)
{
    // Returns the first match in booking order, as a pointer into m_trades that is valid until the
    // list changes.
    for (Trade &t : m_trades) {
        if (t.terminalid == terminalid && t.clisn == clisn && t.txdtm == txdtm &&
            (busicd.isEmpty() || t.busicd == busicd))
            return &t;
    }
    return nullptr;
}

QJsonObject SimBank::payment(const QString &busicd, const QJsonObject &r, const Session &s)
{
    // The body's busicd must equal the code of the path it came on.
    if (str(r, "busicd") != busicd)
        return refusal(QStringLiteral("1008"), QStringLiteral("交易类型与地址不符"));
    // An unknown terminal gives a default Reader, which must still pass the owner and PSAM test.
    const Reader reader = m_readers.value(str(r, "terminalid"));
    if (reader.ownerUserid != s.userid || reader.psamid != str(r, "psamid"))
        return refusal(QStringLiteral("1003"), QStringLiteral("终端未激活"));
    // A balance query carries no amount, so the amount test is skipped for it alone.
    const bool balance = busicd == QLatin1String("300000");
    // Client serials are six digits, the currency code must be "156", lnglat must be an array and
    // other trades need a valid amount.
    if (!isHex(str(r, "trackdata")) || !isHex(str(r, "mac")) ||
        !matches("^[0-9]{6}$", str(r, "clisn")) || !isDateTime(str(r, "txdtm")) ||
        str(r, "txcurrcd") != QLatin1String("156") || !r.value(QLatin1String("lnglat")).isArray() ||
        (!balance && !isAmount(str(r, "txamt"))))
        return refusal(QStringLiteral("1008"), QStringLiteral("请求参数错误"));
    // Card and MAC checks come before any lookup or booking, so a bad card books nothing.
    if (const QJsonObject refused = cardRefusal(reader, r); !refused.isEmpty())
        return refused;
    // The bank opens the track block with the reader's track key, as the
    // judgement above did.
    const QString card = maskedCard(SimCardCheck::cardNumber(
        reader.trackKey, QByteArray::fromHex(str(r, "trackdata").toLatin1())));
    // A trade counts as chip when the body has an iccdata key, even an empty one.
    const bool chip = r.contains(QLatin1String("iccdata"));

    // An IC notice only confirms that a trade with that syssn exists, for any merchant; nothing is
    // booked.
    if (busicd == QLatin1String("210000")) {
        Trade *t = nullptr;
        for (Trade &x : m_trades) {
            if (x.syssn == str(r, "syssn"))
                t = &x;
        }
        return t ? ok() : refusal(QStringLiteral("1005"), QStringLiteral("原交易不存在"));
    }
    // Balance queries answer a fixed balance and issuer and are not booked.
    if (balance) {
        QJsonObject a = ok();
        a.insert(QStringLiteral("trackdata"), card);
        a.insert(QStringLiteral("txamt"), QStringLiteral("1288800"));
        a.insert(QStringLiteral("issuerbank"), QStringLiteral("中国农业银行"));
        if (chip)
            a.insert(QStringLiteral("iccdata"), QStringLiteral("910A01020304050607083030"));
        return a;
    }
    // The duplicate test ignores busicd: a cancel reusing a payment's serial and time is refused
    // too.
    if (findTrade(str(r, "terminalid"), str(r, "clisn"), str(r, "txdtm"), {}))
        return refusal(QStringLiteral("1004"), QStringLiteral("重复交易"));

    Trade t;
    t.busicd = busicd;
    t.userid = s.userid;
    t.opuid = s.opuid;
    t.terminalid = str(r, "terminalid");
    t.clisn = str(r, "clisn");
    t.txdtm = str(r, "txdtm");
    t.sysdtm = serverNow();
    t.txamt = str(r, "txamt");
    t.cardcd = card;
    t.issuerbank = QStringLiteral("中国农业银行");
    t.contact = str(r, "contact");
    // Decoding errors are tolerated; the decoded image is what signatureImage() returns later.
    t.signature = QByteArray::fromBase64(str(r, "signature").toLatin1());
    t.chip = chip;
    t.iccdata = str(r, "iccdata");
    t.resperr = QStringLiteral("交易成功");

    Trade *original = nullptr;
    Order *order = nullptr;
    // A cancel needs a successful, uncancelled payment of this merchant, booked on the same server
    // day with the same amount.
    if (busicd == QLatin1String("201000")) {
        for (Trade &x : m_trades) {
            if (x.syssn == str(r, "syssn") && x.userid == s.userid)
                original = &x;
        }
        // cancel "0" means not cancelled; a successful cancel sets "2" on the original, and a
        // reversed trade gets "1".
        if (!original || original->busicd != QLatin1String("000000") ||
            original->respcd != QLatin1String("0000") || original->cancel != QLatin1String("0") ||
            original->sysdtm.left(10) != t.sysdtm.left(10) || original->txamt != t.txamt)
            return refusal(QStringLiteral("1005"), QStringLiteral("原交易不存在或不可撤销"));
        t.origSyssn = original->syssn;
    } else if (busicd == QLatin1String("181000")) {
        // The last order with that number owned by this merchant is used.
        for (Order &o : m_orders) {
            if (o.orderno == str(r, "orderno") && o.userid == s.userid)
                order = &o;
        }
        // Status "1" or "4" can be paid, and the amount must equal the order's; "3" marks it paid
        // below.
        const bool payable =
            order && (order->status == QLatin1String("1") || order->status == QLatin1String("4"));
        if (!payable || order->txamt != t.txamt)
            return refusal(QStringLiteral("1009"), QStringLiteral("订单不存在或已支付"));
        t.orderno = order->orderno;
    } else if (busicd == QLatin1String("401000") && str(r, "incardcd").isEmpty()) {
        return refusal(QStringLiteral("1008"), QStringLiteral("请输入还款卡号"));
    } else if (busicd == QLatin1String("500000") && !matches("^1[0-9]{10}$", str(r, "phonenum"))) {
        return refusal(QStringLiteral("1010"), QStringLiteral("手机号码无效"));
    }

    // The serial and entry are taken even when a fault refuses the trade, so the refused trade is
    // still booked and numbered.
    t.syssn = nextSyssn();
    t.entry = ++m_entries;
    // A refusal is booked with respcd 1007; the original and order are left untouched.
    if (m_faults.take(SimFaults::Refuse)) {
        t.respcd = QStringLiteral("1007");
        t.resperr = QStringLiteral("交易被拒绝，请联系发卡行");
        m_trades.append(t);
        return refusal(t.respcd, t.resperr);
    }
    // This outcome is booked as 1101; reverse() treats 1101 like 0000 and can reverse it.
    if (m_faults.take(SimFaults::Payment1101)) {
        // The switch lost the issuer's answer: booked as in doubt until reversed.
        t.respcd = QStringLiteral("1101");
        t.resperr = QStringLiteral("交易超时，请冲正");
        m_trades.append(t);
        return refusal(t.respcd, t.resperr);
    }
    // Side effects on the cancelled payment and the paid order happen only on success.
    if (original)
        original->cancel = QStringLiteral("2");
    if (order)
        order->status = QStringLiteral("3");
    m_trades.append(t);

    QJsonObject a = ok();
    a.insert(QStringLiteral("resperr"), t.resperr);
    // The answer's txdtm is the server's booking time, not the client's.
    a.insert(QStringLiteral("txdtm"), t.sysdtm);
    a.insert(QStringLiteral("syssn"), t.syssn);
    a.insert(QStringLiteral("trackdata"), card);
    a.insert(QStringLiteral("issuerbank"), t.issuerbank);
    a.insert(QStringLiteral("txamt"), t.txamt);
    a.insert(QStringLiteral("busicd"), busicd);
    a.insert(QStringLiteral("clisn"), t.clisn);
    if (chip)
        a.insert(QStringLiteral("iccdata"), QStringLiteral("910A01020304050607083030"));
    return a;
}

// Card data the reader did not make under the keys the bank knows is refused
// before anything is booked; empty when the card data is sound.
QJsonObject SimBank::cardRefusal(const Reader &reader, const QJsonObject &r)
{
    const SimCardCheck::Keys keys{reader.idBytes,
                                  QByteArray::fromHex(reader.psamid.toLatin1()),
                                  QByteArray::fromHex(reader.tck.toLatin1()),
                                  reader.trackKey,
                                  reader.pinKey,
                                  reader.cardPin};
    // Each verdict maps to its own issuer-style code: A0 for MAC, 14 for card, 55 for PIN.
    switch (SimCardCheck::judge(keys, str(r, "trackdata"), str(r, "cardpin"), str(r, "mac"))) {
    case SimCardCheck::Verdict::Good:
        return {};
    case SimCardCheck::Verdict::BadMac:
        return refusal(QStringLiteral("A0"), QStringLiteral("MAC校验错"));
    case SimCardCheck::Verdict::BadCard:
        return refusal(QStringLiteral("14"), QStringLiteral("无效卡号"));
    case SimCardCheck::Verdict::WrongPin:
        return refusal(QStringLiteral("55"), QStringLiteral("密码错误"));
    }
    // Reached only for a verdict outside the listed cases; it is treated as a MAC error.
    return refusal(QStringLiteral("A0"), QStringLiteral("MAC校验错"));
}

QJsonObject SimBank::reversal(const QString &busicd, const QJsonObject &r, const Session &s)
{
    const Trade *reversed = nullptr;
    // reverse() sets reversed only when it actually undid a trade.
    const QJsonObject answer = reverse(busicd, r, s, &reversed);
    // Every reversal attempt is logged, even a refused one, with the answer's code and the next
    // entry number.
    Reversal entry{busicd,
                   str(r, "origbusicd"),
                   str(r, "terminalid"),
                   str(r, "clisn"),
                   str(r, "txdtm"),
                   str(r, "txamt"),
                   str(r, "origclisn"),
                   str(r, "origdtm"),
                   str(answer, "respcd"),
                   str(answer, "resperr"),
                   reversed ? reversed->syssn : QString(),
                   reversed != nullptr,
                   ++m_entries};
    m_reversals.append(entry);
    return answer;
}

QJsonObject SimBank::reverse(const QString &busicd, const QJsonObject &r, const Session &s,
                             const Trade **reversed)
{
    // A plain reversal targets a payment (000000), a cancel reversal targets a cancel (201000).
    const QString orig =
        busicd == QLatin1String("040000") ? QStringLiteral("000000") : QStringLiteral("201000");
    if (str(r, "busicd") != busicd || str(r, "origbusicd") != orig ||
        !matches("^[0-9]{6}$", str(r, "clisn")) || !isDateTime(str(r, "txdtm")) ||
        !isAmount(str(r, "txamt")))
        return refusal(QStringLiteral("1008"), QStringLiteral("请求参数错误"));
    // Both reversal faults answer before any lookup, so nothing changes and the client is expected
    // to retry.
    if (m_faults.take(SimFaults::Reversal1101))
        return refusal(QStringLiteral("1101"), QStringLiteral("冲正未完成，请重试"));
    if (m_faults.take(SimFaults::ReversalRefuse))
        return refusal(QStringLiteral("1013"), QStringLiteral("冲正被拒绝"));
    // The original is found by the original serial and time carried in the request.
    Trade *t = findTrade(str(r, "terminalid"), str(r, "origclisn"), str(r, "origdtm"), orig);
    // A trade the server never booked needs no reversal: the answer is success.
    if (!t || t->cancel == QLatin1String("1"))
        return ok();
    // Only the merchant that booked the trade may reverse it, and for exactly its amount.
    if (t->userid != s.userid || t->txamt != str(r, "txamt"))
        return refusal(QStringLiteral("1006"), QStringLiteral("冲正金额与原交易不符"));
    // The issuer undoes a chip trade by its chip data: a chip reversal must
    // carry the chip data of the payment it reverses, and a chip trade is
    // reversed only by a chip reversal.
    if (t->chip != r.contains(QLatin1String("iccdata")) ||
        (t->chip && str(r, "iccdata") != t->iccdata))
        return refusal(QStringLiteral("1014"), QStringLiteral("冲正芯片数据与原交易不符"));
    // A trade booked as refused (such as 1007) moved no money, so the reversal succeeds without
    // changing it.
    if (t->respcd != QLatin1String("0000") && t->respcd != QLatin1String("1101"))
        return ok();
    // A reversed trade keeps respcd 0000 but cancel "1", which keeps it out of every total that
    // needs cancel "0".
    t->respcd = QStringLiteral("0000");
    t->resperr = QStringLiteral("交易失败，已冲正");
    t->cancel = QStringLiteral("1");
    *reversed = t;
    // Reversing a cancel makes its payment cancellable again: cancel "2" goes back to "0".
    if (!t->origSyssn.isEmpty()) {
        for (Trade &x : m_trades) {
            if (x.syssn == t->origSyssn && x.cancel == QLatin1String("2"))
                x.cancel = QStringLiteral("0");
        }
    }
    return ok();
}

QJsonArray SimBank::tradeRecord() const
{
    std::lock_guard lock(m_mutex);
    // Payments and reversals share one entry counter, so keying on it merges both lists in the
    // order they happened.
    QMap<int, QJsonObject> byEntry;
    for (const Trade &t : m_trades) {
        byEntry.insert(t.entry, QJsonObject{{QStringLiteral("kind"), QStringLiteral("payment")},
                                            {QStringLiteral("busicd"), t.busicd},
                                            {QStringLiteral("terminalid"), t.terminalid},
                                            {QStringLiteral("clisn"), t.clisn},
                                            {QStringLiteral("txdtm"), t.txdtm},
                                            {QStringLiteral("sysdtm"), t.sysdtm},
                                            {QStringLiteral("txamt"), t.txamt},
                                            {QStringLiteral("syssn"), t.syssn},
                                            {QStringLiteral("respcd"), t.respcd},
                                            {QStringLiteral("resperr"), t.resperr},
                                            {QStringLiteral("cancel"), t.cancel},
                                            {QStringLiteral("cardcd"), t.cardcd},
                                            {QStringLiteral("contact"), t.contact},
                                            {QStringLiteral("orderno"), t.orderno},
                                            {QStringLiteral("origsyssn"), t.origSyssn}});
    }
    for (const Reversal &v : m_reversals) {
        byEntry.insert(v.entry, QJsonObject{{QStringLiteral("kind"), QStringLiteral("reversal")},
                                            {QStringLiteral("busicd"), v.busicd},
                                            {QStringLiteral("origbusicd"), v.origbusicd},
                                            {QStringLiteral("terminalid"), v.terminalid},
                                            {QStringLiteral("clisn"), v.clisn},
                                            {QStringLiteral("txdtm"), v.txdtm},
                                            {QStringLiteral("txamt"), v.txamt},
                                            {QStringLiteral("origclisn"), v.origclisn},
                                            {QStringLiteral("origdtm"), v.origdtm},
                                            {QStringLiteral("syssn"), v.syssn},
                                            {QStringLiteral("cancel"),
                                             v.reversed ? QStringLiteral("1") : QString()},
                                            {QStringLiteral("respcd"), v.respcd},
                                            {QStringLiteral("resperr"), v.resperr},
                                            {QStringLiteral("reversed"), v.reversed}});
    }
    QJsonArray record;
    // QMap iterates in ascending key order, oldest entry first.
    for (const QJsonObject &entry : std::as_const(byEntry))
        record.append(entry);
    return record;
}

void SimBank::clearTradeRecord()
{
    // Entry and syssn counters keep running, so numbers after a clear never repeat earlier ones.
    std::lock_guard lock(m_mutex);
    m_trades.clear();
    m_reversals.clear();
}

QJsonObject SimBank::open(const QString &path, const QUrlQuery &q, const QByteArray &cookieHeader)
{
    // Every open query needs a session cookie but, unlike sealed(), no userid in the request.
    std::lock_guard lock(m_mutex);
    const Session *s = sessionOf(cookieHeader);
    if (!s)
        return refusal(QStringLiteral("1002"), QStringLiteral("请先登录"));
    if (path == QLatin1String("/trade/v1/tradelist"))
        return tradeList(q, *s);
    if (path == QLatin1String("/trade/v1/tradeinfo"))
        return tradeInfo(q, *s);
    if (path == QLatin1String("/trade/v1/sendreceipt"))
        return sendReceipt(q, *s);
    if (path == QLatin1String("/trade/v1/orderlist"))
        return orderList(q, *s);
    if (path == QLatin1String("/merchant/v1/riskinfo"))
        return riskInfo(*s);
    if (path == QLatin1String("/merchant/v1/settleinfo"))
        return settleInfo(*s);
    if (path == QLatin1String("/app/v1/banner"))
        return banner();
    if (path == QLatin1String("/app/v2/applist"))
        return appList();
    // Logout drops only the session named in this cookie.
    if (path == QLatin1String("/merchant/v1/logout")) {
        m_sessions.remove(cookieValue(cookieHeader, "sessionid"));
        return ok();
    }
    return refusal(QStringLiteral("1404"), QStringLiteral("未知请求"));
}

QJsonArray SimBank::row(const Trade &t)
{
    // chnltm is the date part of the server time; the cell order follows kColumns.
    const QStringList cells = {t.busicd,          t.issuerbank, t.txamt,   t.txdtm,     t.sysdtm,
                               t.clisn,           t.syssn,      t.cancel,  t.contact,   t.cardcd,
                               t.sysdtm.left(10), t.respcd,     t.resperr, t.terminalid};
    return QJsonArray::fromStringList(cells);
}

QJsonObject SimBank::tradeList(const QUrlQuery &q, const Session &s) const
{
    // "Today" is the yyyy-MM-dd prefix of server time.
    const QString today = serverNow().left(10);
    // stat=1 gives today's successful, uncancelled totals per busicd instead of rows.
    if (q.queryItemValue(QStringLiteral("stat")) == QLatin1String("1")) {
        QHash<QString, QPair<qint64, int>> totals;
        for (const Trade &t : m_trades) {
            if (t.userid == s.userid && t.sysdtm.startsWith(today) &&
                t.respcd == QLatin1String("0000") && t.cancel == QLatin1String("0")) {
                totals[t.busicd].first += t.txamt.toLongLong();
                totals[t.busicd].second += 1;
            }
        }
        // Guarantees a 000000 entry, with amount and count "0" when there were no payments today.
        totals.insert(QStringLiteral("000000"), totals.value(QStringLiteral("000000")));
        QJsonObject stat;
        for (auto it = totals.cbegin(); it != totals.cend(); ++it) {
            stat.insert(it.key(),
                        QJsonObject{{QStringLiteral("txamtsum"), QString::number(it->first)},
                                    {QStringLiteral("txcnt"), QString::number(it->second)}});
        }
        QJsonObject a = ok();
        a.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("todaystat"), stat}});
        return a;
    }
    bool okStart = false, okLen = false;
    const int start = q.queryItemValue(QStringLiteral("start")).toInt(&okStart);
    const int len = q.queryItemValue(QStringLiteral("len")).toInt(&okLen);
    // Non-numeric or negative start or len is refused; len 0 gives an empty body.
    if (!okStart || !okLen || start < 0 || len < 0)
        return refusal(QStringLiteral("1008"), QStringLiteral("请求参数错误"));
    // Newest first; "start" counts from 1 (0 is taken as 1).
    QJsonArray body;
    int index = 0;
    // Counts only this merchant's trades: start=3, len=2 returns the third and fourth newest.
    for (auto it = m_trades.crbegin(); it != m_trades.crend(); ++it) {
        if (it->userid != s.userid)
            continue;
        ++index;
        if (index >= qMax(start, 1) && body.size() < len)
            body.append(row(*it));
    }
    QJsonObject a = ok();
    a.insert(
        QStringLiteral("data"),
        QJsonObject{{QStringLiteral("tradelist"),
                     QJsonObject{{QStringLiteral("head"), QJsonArray::fromStringList(kColumns)},
                                 {QStringLiteral("body"), body}}}});
    return a;
}

QJsonObject SimBank::tradeInfo(const QUrlQuery &q, const Session &s) const
{
    auto v = [&](const char *k) {
        return q.queryItemValue(QLatin1StringView(k), QUrl::FullyDecoded);
    };
    // The query's userid must equal the session's.
    if (v("userid") != s.userid)
        return refusal(QStringLiteral("1002"), QStringLiteral("请先登录"));
    // Each fault here is used up by one query; the busy fault answers before any lookup.
    if (m_faults.take(SimFaults::Query2300))
        return refusal(QStringLiteral("2300"), QStringLiteral("网络繁忙，请稍后再试"));
    QJsonArray body;
    for (const Trade &t : m_trades) {
        if (t.userid == s.userid && t.terminalid == v("terminalid") && t.clisn == v("clisn") &&
            t.txdtm == v("txdtm"))
            body.append(row(t));
    }
    // Blanks the respcd cell of every row, as if the result were still unknown.
    if (m_faults.take(SimFaults::QueryNoRespcd)) {
        const qsizetype respcd = kColumns.indexOf(QStringLiteral("respcd"));
        for (QJsonValueRef cells : body) {
            QJsonArray r = cells.toArray();
            r[respcd] = QString();
            cells = r;
        }
    }
    // The duplicate row is an exact copy of the first match.
    if (m_faults.take(SimFaults::QueryTwoRows) && !body.isEmpty())
        body.append(body.first());
    QJsonObject a = ok();
    a.insert(
        QStringLiteral("data"),
        QJsonObject{{QStringLiteral("tradeinfo"),
                     QJsonObject{{QStringLiteral("head"), QJsonArray::fromStringList(kColumns)},
                                 {QStringLiteral("body"), body}}}});
    return a;
}

QJsonObject SimBank::settleInfo(const Session &s) const
{
    // Only the merchant's own login (opuid "0") may see settlements.
    if (s.opuid != QLatin1String("0"))
        return refusal(QStringLiteral("1011"), QStringLiteral("操作员无权查看结算"));
    // A settlement period runs from 23:00 of one day to 23:00 of the next and is
    // paid out the day after it closes; the period still open is not listed.
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(8 * 3600);
    const QString fmt = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    std::map<QDate, qint64> paid; // by the day the period ends
    for (const Trade &t : m_trades) {
        const QDateTime at = QDateTime::fromString(t.sysdtm, fmt);
        // Cancels and cancelled or failed trades are left out, so a cancelled payment and its
        // cancel both vanish from the payout.
        if (t.userid != s.userid || !at.isValid() || t.respcd != QLatin1String("0000") ||
            t.cancel != QLatin1String("0") || t.busicd == QLatin1String("201000"))
            continue;
        // A trade at 22:59 on day D falls in the period ending at 23:00 on D; one at 23:00 falls
        // in the period ending on D+1.
        const QDate end = at.time() < QTime(23, 0) ? at.date() : at.date().addDays(1);
        // Only periods already closed by now are listed.
        if (QDateTime(end, QTime(23, 0)) <= now)
            paid[end] += t.txamt.toLongLong();
    }
    QJsonArray records;
    // The ten newest periods, newest first.
    for (auto it = paid.crbegin(); it != paid.crend() && records.size() < 10; ++it) {
        const QDate end = it->first;
        const QDate expect = end.addDays(1);
        QJsonObject period;
        period.insert(QStringLiteral("start"),
                      QDateTime(end.addDays(-1), QTime(23, 0)).toString(fmt));
        period.insert(QStringLiteral("end"), QDateTime(end, QTime(23, 0)).toString(fmt));
        QJsonObject record;
        record.insert(QStringLiteral("period"), period);
        record.insert(QStringLiteral("payamt"), QString::number(it->second));
        // A period ending on D is expected to be paid on D+1; it shows as paid once today is later
        // than D+1.
        record.insert(QStringLiteral("status"),
                      expect < now.date() ? QStringLiteral("已划款") : QStringLiteral("划款中"));
        record.insert(QStringLiteral("expectdate"), expect.toString(QStringLiteral("yyyy-MM-dd")));
        records.append(record);
    }
    QJsonObject a = ok();
    a.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("count"), records.size()},
                                                 {QStringLiteral("records"), records}});
    return a;
}

QJsonObject SimBank::riskInfo(const Session &s) const
{
    // The month is the yyyy-MM prefix of server time.
    const QString month = serverNow().left(7);
    qint64 used = 0;
    for (const Trade &t : m_trades) {
        // Only successful, uncancelled payments (000000) count against the monthly credit limit.
        if (t.userid == s.userid && t.sysdtm.startsWith(month) &&
            t.busicd == QLatin1String("000000") && t.respcd == QLatin1String("0000") &&
            t.cancel == QLatin1String("0"))
            used += t.txamt.toLongLong();
    }
    // The limit is held as text; remain is limit minus used, never below 0.
    const qint64 limit = m_monthCreditLimit.toLongLong();
    QJsonObject a = ok();
    a.insert(QStringLiteral("data"),
             QJsonObject{{QStringLiteral("amt_per_credit"), QStringLiteral("2000000")},
                         {QStringLiteral("month_credit_amt"), m_monthCreditLimit},
                         {QStringLiteral("month_credit_remain_amt"),
                          QString::number(qMax<qint64>(0, limit - used))},
                         {QStringLiteral("amt_per_debit"), QStringLiteral("5000000")}});
    return a;
}

QJsonObject SimBank::sendReceipt(const QUrlQuery &q, const Session &s) const
{
    const QString syssn = q.queryItemValue(QStringLiteral("syssn"), QUrl::FullyDecoded);
    const QString contact = q.queryItemValue(QStringLiteral("contact"), QUrl::FullyDecoded);
    // The number is checked before the trade, so a bad number is reported even for an unknown
    // syssn.
    if (!matches("^1[0-9]{10}$", contact))
        return refusal(QStringLiteral("1010"), QStringLiteral("手机号码无效"));
    // Nothing is sent; a trade of this merchant with that syssn is enough for success.
    for (const Trade &t : m_trades) {
        if (t.syssn == syssn && t.userid == s.userid)
            return ok();
    }
    return refusal(QStringLiteral("1005"), QStringLiteral("交易不存在"));
}

QJsonObject SimBank::orderList(const QUrlQuery &q, const Session &s) const
{
    const QString no = q.queryItemValue(QStringLiteral("orderno"), QUrl::FullyDecoded);
    QJsonArray body;
    // Only an exact order number of this merchant is listed, so at most the matching orders
    // appear.
    for (const Order &o : m_orders) {
        if (o.orderno == no && o.userid == s.userid)
            body.append(QJsonArray::fromStringList(
                {o.orderno, o.status, o.txamt, o.ordertag, o.productname, o.productintro}));
    }
    QJsonObject a = ok();
    a.insert(QStringLiteral("data"),
             QJsonObject{{QStringLiteral("orderlist"),
                          QJsonObject{{QStringLiteral("head"),
                                       QJsonArray::fromStringList(
                                           {QStringLiteral("orderno"), QStringLiteral("status"),
                                            QStringLiteral("txamt"), QStringLiteral("ordertag"),
                                            QStringLiteral("productname"),
                                            QStringLiteral("productintro")})},
                                      {QStringLiteral("body"), body}}}});
    return a;
}

// Adds an order for the seeded merchant 100001 from harness form fields; false when a field is
// invalid.
bool SimBank::addOrder(const QUrlQuery &fields)
{
    const auto field = [&fields](const char *name) {
        return fields.queryItemValue(QLatin1StringView(name), QUrl::FullyDecoded);
    };
    Order o;
    o.orderno = field("orderno");
    o.userid = QStringLiteral("100001");
    o.status = field("status");
    o.txamt = field("txamt");
    // A shop always names its order and what it sells; an order added
    // without them gets the shop's usual ones, as the real server would list.
    const auto fieldOr = [&field](const char *name, const QString &usual) {
        const QString value = field(name);
        return value.isEmpty() ? usual : value;
    };
    // The order tag defaults to the order number.
    o.ordertag = fieldOr("ordertag", o.orderno);
    o.productname = fieldOr("productname", QStringLiteral("米拉咖啡豆 250g"));
    o.productintro = fieldOr("productintro", QStringLiteral("云南小粒咖啡，中度烘焙"));
    bool statusOk = false;
    // Status must parse as an integer; any value is accepted, though only 1 and 4 can later be
    // paid.
    o.status.toInt(&statusOk);
    // The amount must be digits only; unlike isAmount(), "0" passes.
    if (o.orderno.isEmpty() || !statusOk || !matches("^[0-9]+$", o.txamt))
        return false;
    // Only the append needs the lock; the fields above are built from local data.
    std::lock_guard lock(m_mutex);
    m_orders.append(o);
    return true;
}

QJsonObject SimBank::banner() const
{
    QJsonArray records;
    records.append(
        QJsonObject{{QStringLiteral("title"), QStringLiteral("刷卡费率限时优惠")},
                    {QStringLiteral("url"), QStringLiteral("https://www.zerevuz.com/news/1")},
                    {QStringLiteral("imgurl"), QStringLiteral("/img/banner1.png")}});
    records.append(
        QJsonObject{{QStringLiteral("title"), QStringLiteral("米拉读卡器新固件发布")},
                    {QStringLiteral("url"), QStringLiteral("https://www.zerevuz.com/news/2")},
                    {QStringLiteral("imgurl"), QStringLiteral("/img/banner2.png")}});
    QJsonObject a = ok();
    a.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("records"), records}});
    return a;
}

void SimBank::setToolList(int buttons, int banners)
{
    std::lock_guard lock(m_mutex);
    // Read by appList() on the next applist query.
    m_toolButtons = buttons;
    m_toolBanners = banners;
}

// The first five buttons are the repayment and recharge services, the balance
// query, a disabled service and a button of another kind that opens nothing;
// more buttons are further web services.
QJsonObject SimBank::appList() const
{
    // Links and images are built on the configured API host.
    const QString base = QStringLiteral("https://%1").arg(m_options.apiHost);
    auto button = [&](const char *type, const QString &link, const QString &title,
                      const QString &img, const char *state) {
        return QJsonObject{{QStringLiteral("type"), QLatin1StringView(type)},
                           {QStringLiteral("link"), link},
                           {QStringLiteral("title"), title},
                           {QStringLiteral("imgurl"), QString(base + img)},
                           {QStringLiteral("state"), QLatin1StringView(state)}};
    };
    const QJsonObject fixed[] = {
        button("0", base + QStringLiteral("/web/tocredit"), QStringLiteral("信用卡还款"),
               QStringLiteral("/img/tocredit.png"), "0"),
        button("0", base + QStringLiteral("/web/recharge"), QStringLiteral("手机充值"),
               QStringLiteral("/img/recharge.png"), "0"),
        button("1", QStringLiteral("E_YUE"), QStringLiteral("余额查询"),
               QStringLiteral("/img/balance.png"), "0"),
        button("0", base + QStringLiteral("/web/loan"), QStringLiteral("商户贷款"),
               QStringLiteral("/img/loan.png"), "1"),
        button("1", QStringLiteral("NEWS"), QStringLiteral("商户资讯"),
               QStringLiteral("/img/news.png"), "0"),
    };
    // Called under the lock by open().
    QJsonArray main;
    // Button i comes from fixed while i is below its size (5); from i=5 on it is a generated
    // service, so 7 buttons end with services 5 and 6.
    for (int i = 0; i < m_toolButtons; ++i) {
        const QString n = QString::number(i);
        main.append(i < int(std::size(fixed))
                        ? fixed[i]
                        : button("0", base + QStringLiteral("/web/service") + n,
                                 QStringLiteral("服务") + n,
                                 QStringLiteral("/img/service") + n + QStringLiteral(".png"), "0"));
    }
    QJsonArray header;
    // Each header banner i links to /web/promo?i with its own image.
    for (int i = 0; i < m_toolBanners; ++i) {
        const QString n = QString::number(i);
        header.append(QJsonObject{
            {QStringLiteral("link"), QString(base + QStringLiteral("/web/promo?") + n)},
            {QStringLiteral("imgurl"),
             QString(base + QStringLiteral("/img/header") + n + QStringLiteral(".png"))}});
    }
    QJsonObject a = ok();
    a.insert(QStringLiteral("data"),
             QJsonObject{{QStringLiteral("main"), main}, {QStringLiteral("header"), header}});
    return a;
}

QJsonObject SimBank::appLog(const QUrlQuery &form)
{
    auto v = [&](const char *k) {
        return form.queryItemValue(QLatin1StringView(k), QUrl::FullyDecoded);
    };
    // The expected secret is "1" followed by the lower-case hex MD5 of logtime, the report salt,
    // "dev", appname and udid in that order.
    const QByteArray expected =
        "1" + QCryptographicHash::hash((v("logtime") + m_options.reportSalt +
                                        QStringLiteral("dev") + v("appname") + v("udid"))
                                           .toUtf8(),
                                       QCryptographicHash::Md5)
                  .toHex();
    // The service must be dev, the function devupdate, and a terminal id must be present.
    if (v("secret").toLatin1() != expected || v("service") != QLatin1String("dev") ||
        v("func") != QLatin1String("devupdate") || v("terminalid").isEmpty())
        return {{QStringLiteral("ret"), QStringLiteral("FAIL")},
                {QStringLiteral("msg"), QStringLiteral("bad signature or fields")}};
    return {{QStringLiteral("ret"), QStringLiteral("OK")}};
}

QByteArray SimBank::signatureImage(const QString &syssn) const
{
    // The first trade with that syssn wins; empty when none matches or no signature was sent.
    std::lock_guard lock(m_mutex);
    for (const Trade &t : m_trades) {
        if (t.syssn == syssn)
            return t.signature;
    }
    return {};
}
