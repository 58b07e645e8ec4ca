// ServerApi against the payment-server simulator over real HTTPS on loopback.
// The simulator records every request as it received it, so fields, order,
// envelopes and cookies are checked from the server's side.

#include "SimServerProcess.h"

#include "DeploymentConfig.h"
#include "JsonCodec.h"
#include "ServerApi.h"
#include "TrustedTls.h"
#include "ZVManager.h"

#include <QDir>
#include <QFile>
#include <QNetworkCookie>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>

namespace {

using Signal = void (ServerApi::*)(bool, const QString &);

// Top-level member names of a request text, in the order they were written.
QStringList keysInOrder(const QString &json)
{
    // Each match of a quoted lower-case name followed by space, colon, space yields one entry, in
    // text order. Comparing the result with sorted() checks both the field set and that the fields
    // were written alphabetically.
    QStringList keys;
    static const QRegularExpression member(QStringLiteral("\"([a-z_]+)\" : "));
    for (const auto &m : member.globalMatch(json))
        keys << m.captured(1);
    return keys;
}

QStringList words(const char *spaceSeparated)
{
    // Splits on spaces and drops empty pieces, so the long literal lists below may be joined with
    // any spacing.
    return QString::fromLatin1(spaceSeparated).split(u' ', Qt::SkipEmptyParts);
}

QStringList sorted(QStringList keys)
{
    keys.sort();
    return keys;
}

QVariantMap parse(const QString &text)
{
    // A top level that is not an object converts to an empty map, and field() then gives an empty
    // string for every key.
    return JsonCodec::parse(text).toMap();
}

QString field(const QString &text, const char *key)
{
    return parse(text).value(QLatin1StringView(key)).toString();
}

QStringList formKeys(const QString &form)
{
    QStringList keys;
    // Takes the text before the first = of each &-separated pair; values are neither kept nor
    // decoded.
    for (const QString &pair : form.split(u'&'))
        keys << pair.section(u'=', 0, 0);
    return keys;
}

} // namespace

// The tests share one ServerApi and one simulator and run in declaration order, and several rely
// on earlier ones. initIsSealedInClear sets the API base URL, and the login tests leave the
// session cookie. cardTradesComeFromTheSimulatedReader supplies the card data every later trade
// sends.
class tst_ServerApi : public QObject
{
    Q_OBJECT

private:
    // init() resets the simulator and clears its request log before every test, so requests() and
    // lastRequest() show only the current test's traffic.
    SimServerProcess m_sim;
    // The ServerApi singleton, set in initTestCase; its cookie and session carry over from one
    // test to the next.
    ServerApi *m_api = nullptr;
    // Holds the user ini and the deployment temp folder for the run.
    QTemporaryDir m_home;
    // Client serial counter; newCardTrade pre-increments it, so the first trade's serial is
    // 000101.
    int m_clisn = 100;
    // The simulated reader's identity and what it hands over for its card.
    QString m_terminalId, m_psamId, m_track, m_pin, m_mac;

    // Sends through `send` and waits for one emission of `signal`.
    QPair<bool, QString> call(Signal signal, const std::function<void()> &send, int ms = 15000)
    {
        // The spy is attached before send() runs, so an emission made during send() is not missed.
        // Only the first emission's two arguments are returned, and a wait that runs out gives
        // false with <no signal>.
        QSignalSpy spy(m_api, signal);
        send();
        if (!spy.wait(ms))
            return {false, QStringLiteral("<no signal>")};
        return {spy.at(0).at(0).toBool(), spy.at(0).at(1).toString()};
    }

    void newCardTrade(int type, const QString &amount)
    {
        // Fills every ZVManager field a card trade reads, including the track, PIN and MAC
        // captured from the reader simulator; until cardTradesComeFromTheSimulatedReader has run,
        // those three are empty.
        ZVManager::tradeType = type;
        ZVManager::txamt = amount;
        // Zero-padded to six digits: m_clisn 100 becomes 101, giving 000101.
        ZVManager::clisn = QStringLiteral("%1").arg(++m_clisn, 6, 10, QLatin1Char('0'));
        ZVManager::txdtm = ZVManager::nowText();
        ZVManager::terminalId = m_terminalId;
        ZVManager::psamId = m_psamId;
        ZVManager::trackData = m_track;
        ZVManager::cardPin = m_pin;
        ZVManager::macHex = m_mac;
        ZVManager::contact = QStringLiteral("13800138000");
        ZVManager::signatureImage = QStringLiteral("iVBORw0KGgo=");
        ZVManager::iccData = QStringLiteral("9F2608AABBCCDDEEFF0011");
        ZVManager::cardSeqNum = QStringLiteral("001");
    }

    bool login(const QString &account, const QString &password, QString *text = nullptr)
    {
        ZVManager::userAccount = account;
        ZVManager::password = password;
        // The returned flag only says a reply arrived and was opened. respcd decides whether the
        // user id and opuid are taken over, so a refused login still returns true.
        const auto [ok, reply] = call(&ServerApi::LoginFinished, [this] { m_api->Login(); });
        if (text)
            *text = reply;
        if (ok && field(reply, "respcd") == QLatin1String("0000")) {
            ZVManager::userId = field(reply, "userid");
            ZVManager::opUid = field(reply, "opuid");
        }
        return ok;
    }

    QString sale(const QString &amount)
    {
        newCardTrade(0, amount);
        const auto [ok, text] = call(&ServerApi::PaymentFinished, [this] { m_api->Payment(); });
        // Empty unless the payment arrived and was approved with 0000; callers use the syssn as
        // the original trade of a void.
        return ok && field(text, "respcd") == QLatin1String("0000") ? field(text, "syssn")
                                                                    : QString();
    }

private slots:
    void initTestCase()
    {
        // Test mode points QStandardPaths at test locations, keeping the run away from the real
        // user folders.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(m_sim.start(QStringLiteral(MIRA_SIM_SERVER),
                             {QStringLiteral("--online-timeout"), QStringLiteral("10")}),
                 qPrintable(m_sim.errorText()));
        QString error;
        // The simulator's config file supplies the deployment settings. The temp folder is then
        // moved into m_home, and the picture tests read it back through ZVManager::tempDir.
        QVERIFY2(DeploymentConfig::instance().load(m_sim.configFile(), &error), qPrintable(error));
        DeploymentConfig::instance().set(ConfigKey::TempDir,
                                         m_home.filePath(QStringLiteral("mira/temp")));
        ZVManager::initFixedValues();
        ZVManager::userIniPath = m_home.filePath(QStringLiteral("ini/user.ini"));
        ZVManager::makeSessionKey();
        ZVManager::onlineTimeout = 10;
        ZVManager::offlineTimeout = 10;
        TrustedTls::reload();
        m_api = ServerApi::instance();
        // Only the user agent's start and end are fixed; the middle is left unchecked.
        QVERIFY(m_api->userAgent().startsWith(QStringLiteral("MIRA/2.5.4 ")));
        QVERIFY(m_api->userAgent().endsWith(QStringLiteral(" /QNetworkAccessManager/1.0.0")));
    }

    void init()
    {
        // Clears any fault armed by the previous test, along with its recorded requests.
        QVERIFY(m_sim.reset());
        QVERIFY(m_sim.clearRequests());
    }

    // First, before any connection exists that could be reused.
    void untrustedCertificateIsNeverAccepted()
    {
        // With the certificate fault armed, nothing may reach the simulator's handler. Init
        // reports web error while HotPost reports plain error, and the request log stays empty.
        QVERIFY(m_sim.fault(QStringLiteral("wrong-certificate")));
        QCOMPARE(call(&ServerApi::InitFinished, [this] { m_api->Init(); }),
                 qMakePair(false, QStringLiteral("web error")));
        QCOMPARE(call(&ServerApi::HotPostFinished, [this] { m_api->HotPostRequest(); }),
                 qMakePair(false, QStringLiteral("error")));
        QVERIFY(m_sim.requests().isEmpty());
    }

    void initIsSealedInClear()
    {
        const auto [ok, text] = call(&ServerApi::InitFinished, [this] { m_api->Init(); });
        QVERIFY2(ok, qPrintable(text));
        QCOMPARE(field(text, "respcd"), QStringLiteral("0000"));
        // The domain returned is the simulator's loopback address. At the end of this test it
        // becomes the base URL for every later request.
        QCOMPARE(field(text, "domain"), QStringLiteral("127.0.0.1:%1").arg(m_sim.port()));

        const QJsonObject seen = m_sim.lastRequest(QStringLiteral("/manage/init"));
        QCOMPARE(seen.value(QLatin1String("path")).toString(), QStringLiteral("/v2/manage/init"));
        // Mode 0 marks a request sealed without encryption; Active and the trades are checked for
        // mode 1.
        QCOMPARE(seen.value(QLatin1String("mode")).toInt(), 0);
        QCOMPARE(seen.value(QLatin1String("userAgent")).toString(), m_api->userAgent());
        QCOMPARE(seen.value(QLatin1String("contentType")).toString(),
                 QStringLiteral("application/x-www-form-urlencoded"));
        // No cookie yet: no login has happened at this point of the run.
        QCOMPARE(seen.value(QLatin1String("cookie")).toString(), QString());
        const QString sent = seen.value(QLatin1String("text")).toString();
        // Fields are written in alphabetical order, so app_name leads; comparing keysInOrder
        // against sorted() checks both the full set and that order.
        QVERIFY(sent.startsWith(QStringLiteral("{ \"app_name\" : \"zv\", ")));
        QCOMPARE(keysInOrder(sent),
                 sorted({QStringLiteral("busicd"), QStringLiteral("tcount"), QStringLiteral("udid"),
                         QStringLiteral("appver"), QStringLiteral("os"), QStringLiteral("osver"),
                         QStringLiteral("app_name"), QStringLiteral("phonemodel"),
                         QStringLiteral("clitm")}));
        QCOMPARE(field(sent, "busicd"), QStringLiteral("170100"));
        QCOMPARE(field(sent, "tcount"), QStringLiteral("0"));
        ZVManager::apiBaseUrl =
            QStringLiteral("https://") + field(text, "domain") + QStringLiteral("/v2");
    }

    void openApiWithoutLoginCarriesNoCookie()
    {
        const auto [ok, text] =
            call(&ServerApi::QuotaInfoFinished, [this] { m_api->QuotaInfoRequest(); });
        QVERIFY(ok);
        // Without a login the server answers 1002 with an error text, and the request arrives
        // without a cookie.
        QCOMPARE(field(text, "respcd"), QStringLiteral("1002"));
        QVERIFY(!field(text, "resperr").isEmpty());
        QCOMPARE(m_sim.lastRequest(QStringLiteral("/riskinfo"))
                     .value(QLatin1String("cookie"))
                     .toString(),
                 QString());
        QVERIFY(m_api->cookieString().isEmpty());
    }

    void loginHandsOverTheSessionKey_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("terminalId");
        QTest::addColumn<QString>("keyVersion");
        QTest::newRow("no settings file") << QStringLiteral("none") << QString() << QString();
        QTest::newRow("settings without a reader")
            << QStringLiteral("empty") << QString() << QString();
        QTest::newRow("settings with a reader")
            << QStringLiteral("reader") << QStringLiteral("ZV100001") << QStringLiteral("2");
    }

    void loginHandsOverTheSessionKey()
    {
        QFETCH(QString, settings);
        QFETCH(QString, terminalId);
        QFETCH(QString, keyVersion);
        // Each row starts without a settings file; the empty and reader rows write one, and only
        // the reader row adds a terminal id and key version.
        QFile::remove(ZVManager::userIniPath);
        if (settings != QLatin1String("none")) {
            QVERIFY(ZVManager::writeSetting(QString(ZVManager::KeyAccount), QStringLiteral("x")));
            if (!terminalId.isEmpty()) {
                QVERIFY(ZVManager::writeSetting(QString(ZVManager::KeyTerminalId), terminalId));
                QVERIFY(ZVManager::writeSetting(QString(ZVManager::KeyKeyVersion), keyVersion));
            }
        }
        QString text;
        QVERIFY(login(QStringLiteral("18600000001"), QStringLiteral("mira2demo"), &text));
        QCOMPARE(field(text, "respcd"), QStringLiteral("0000"));
        QCOMPARE(field(text, "userid"), QStringLiteral("100001"));

        const QJsonObject seen = m_sim.lastRequest(QStringLiteral("/manage/login"));
        QCOMPARE(seen.value(QLatin1String("mode")).toInt(), 0);
        const QString sent = seen.value(QLatin1String("text")).toString();
        const QVariantMap fields = parse(sent);
        // The server checked the password (the login succeeded); its log masks it.
        QCOMPARE(fields.value(QStringLiteral("password")).toString(), QStringLiteral("******"));
        QCOMPARE(fields.value(QStringLiteral("transfer_key")).toString().size(), 172);
        QCOMPARE(fields.value(QStringLiteral("encpid")).toString(), QString());
        // terminalid and key_version are sent exactly when a settings file exists. They are empty
        // for the file without a reader and absent when there is no file.
        QCOMPARE(fields.contains(QStringLiteral("terminalid")), settings != QLatin1String("none"));
        QCOMPARE(fields.contains(QStringLiteral("key_version")), settings != QLatin1String("none"));
        QCOMPARE(fields.value(QStringLiteral("terminalid")).toString(), terminalId);
        QCOMPARE(fields.value(QStringLiteral("key_version")).toString(), keyVersion);
        // Every field sent is in alphabetical order, whichever row set them.
        QCOMPARE(keysInOrder(sent), sorted(fields.keys()));

        // The session cookie comes from the login answer's Set-Cookie, and
        // only its name=value pair is sent back; in the browser it is for TLS
        // only and out of the pages' scripts' reach.
        const QNetworkCookie session = m_api->sessionCookie();
        QVERIFY(!session.value().isEmpty());
        QCOMPARE(m_api->cookieString(),
                 QStringLiteral("sessionid=") + QString::fromUtf8(session.value()));
        QVERIFY(session.isSecure());
        QVERIFY(session.isHttpOnly());
        // Removed again so later tests start without a settings file.
        QFile::remove(ZVManager::userIniPath);
    }

    void refusedLoginKeepsTheCookie_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("respcd");
        // The first row's reply carries respcd 0000, yet the cookie must still stay as it was.
        QTest::newRow("user class 5") << QStringLiteral("18600000009") << QStringLiteral("blocked9")
                                      << QStringLiteral("0000");
        QTest::newRow("wrong password")
            << QStringLiteral("18600000001") << QStringLiteral("wrong") << QStringLiteral("1001");
    }

    void refusedLoginKeepsTheCookie()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, respcd);
        // A cookie from loginHandsOverTheSessionKey must already exist; neither refused login may
        // replace it.
        const QString before = m_api->cookieString();
        QVERIFY(!before.isEmpty());
        QString text;
        QVERIFY(login(account, password, &text)); // a reply arrived and opened
        QCOMPARE(field(text, "respcd"), respcd);
        QCOMPARE(m_api->cookieString(), before);
        // Back to the demo merchant for what follows.
        QVERIFY(login(QStringLiteral("18600000001"), QStringLiteral("mira2demo")));
        // A fresh successful login replaces the cookie, and this demo merchant's session is the
        // one the following tests use.
        QVERIFY(m_api->cookieString() != before);
    }

    void openApiCarriesTheSessionCookie()
    {
        const QString cookie = m_api->cookieString();
        // Six read-only requests sent one after another; each must succeed with respcd 0000.
        const QList<QPair<Signal, std::function<void()>>> requests = {
            {&ServerApi::QuotaInfoFinished, [this] { m_api->QuotaInfoRequest(); }},
            {&ServerApi::SettleMentListFinished, [this] { m_api->SettleMentListRequest(); }},
            {&ServerApi::HotPostFinished, [this] { m_api->HotPostRequest(); }},
            {&ServerApi::NineSquareFinished, [this] { m_api->NineSquareRequest(); }},
            {&ServerApi::TradeListFinished,
             [this] {
                 m_api->TradeListRequest(QStringLiteral("1"), QStringLiteral("10"),
                                         QStringLiteral("0"));
             }},
            {&ServerApi::OrderListFinished,
             [this] {
                 m_api->OrderListRequest(QStringLiteral("MIRA-ORDER-0002"), QStringLiteral("1"));
             }},
        };
        for (const auto &[signal, send] : requests) {
            const auto [ok, text] = call(signal, send);
            QVERIFY(ok);
            QCOMPARE(field(text, "respcd"), QStringLiteral("0000"));
        }
        const QJsonArray seen = m_sim.requests();
        // Exactly one recorded request per call, with nothing extra sent.
        QCOMPARE(seen.size(), requests.size());
        for (const QJsonValue &entry : seen) {
            // The session cookie travels on every request (the cookie jar writes the header).
            QCOMPARE(entry[QLatin1String("cookie")].toString(), cookie.section(u';', 0, 0));
            QCOMPARE(entry[QLatin1String("userAgent")].toString(), m_api->userAgent());
        }
    }

    void queriesAreEncoded_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        // Expected query texts, percent-encoded wherever a value holds &, =, space or +. A&ts=9,
        // for example, becomes A%26ts%3D9, so it cannot add a parameter of its own.
        QTest::newRow("trade list page") << 0 << QStringLiteral("/trade/v1/tradelist")
                                         << QStringLiteral("start=0&len=10&stat=0&allresp=1");
        // TodayStatRequest sends start 1, length 0 and stat 1, the same query
        // voidShowsInTheTradeList builds through TradeListRequest to read today's totals.
        QTest::newRow("today's totals") << 1 << QStringLiteral("/trade/v1/tradelist")
                                        << QStringLiteral("start=1&len=0&stat=1&allresp=1");
        QTest::newRow("tools") << 2 << QStringLiteral("/app/v2/applist")
                               << QStringLiteral("platform=3&appver=2.5.4");
        QTest::newRow("order with delimiters") << 3 << QStringLiteral("/trade/v1/orderlist")
                                               << QStringLiteral("orderno=A%26ts%3D9&ts=1%202%2B3");
        QTest::newRow("resend with a smuggled parameter")
            << 4 << QStringLiteral("/trade/v1/sendreceipt")
            << QStringLiteral("syssn=2026%26x&contact=13800138000%26syssn%3D1");
    }

    void queriesAreEncoded()
    {
        QFETCH(int, which);
        QFETCH(QString, path);
        QFETCH(QString, text);
        // Only the resend case checks the reply; the others look solely at what the server
        // recorded.
        switch (which) {
        case 0:
            call(&ServerApi::TradeListFinished, [this] {
                m_api->TradeListRequest(QStringLiteral("0"), QStringLiteral("10"),
                                        QStringLiteral("0"));
            });
            break;
        case 1:
            call(&ServerApi::TodayStatFinished, [this] { m_api->TodayStatRequest(); });
            break;
        case 2:
            call(&ServerApi::NineSquareFinished, [this] { m_api->NineSquareRequest(); });
            break;
        case 3:
            call(&ServerApi::OrderListFinished, [this] {
                m_api->OrderListRequest(QStringLiteral("A&ts=9"), QStringLiteral("1 2+3"));
            });
            break;
        case 4: {
            // Both values carry delimiters that would add a second syssn; encoded, they arrive as
            // one syssn and one contact.
            ZVManager::syssn = QStringLiteral("2026&x");
            ZVManager::resendContact = QStringLiteral("13800138000&syssn=1");
            const auto [ok, reply] =
                call(&ServerApi::ResendMsgFinished, [this] { m_api->ResendMsgRequest(); });
            QVERIFY(ok);
            // The server saw one contact value, and it is not a mobile number.
            QCOMPARE(field(reply, "respcd"), QStringLiteral("1010"));
            break;
        }
        }
        const QJsonObject seen = m_sim.lastRequest(path);
        QCOMPARE(seen.value(QLatin1String("path")).toString(), path);
        QCOMPARE(seen.value(QLatin1String("text")).toString(), text);
        // Only the resend is a POST; its form body is recorded as the text, just as the GET
        // queries are.
        QCOMPARE(seen.value(QLatin1String("method")).toString(),
                 which == 4 ? QStringLiteral("POST") : QStringLiteral("GET"));
    }

    void activeAndKeyUpdate()
    {
        ZVManager::terminalId = QStringLiteral("ZV200001");
        ZVManager::psamId = QStringLiteral("PSAM000000200001");
        const auto [ok, text] = call(&ServerApi::ActiveFinished, [this] { m_api->Active(); });
        QVERIFY2(ok, qPrintable(text));
        QCOMPARE(field(text, "respcd"), QStringLiteral("0000"));
        // The server asks for keys to be fetched; after UpdateKey, the same Active answers
        // need_update 0.
        QCOMPARE(field(text, "need_update"), QStringLiteral("1"));
        QVERIFY(!field(text, "tck").isEmpty());
        const QJsonObject seen = m_sim.lastRequest(QStringLiteral("/manage/active"));
        QCOMPARE(seen.value(QLatin1String("mode")).toInt(), 1);
        const QString sent = seen.value(QLatin1String("text")).toString();
        QCOMPARE(
            keysInOrder(sent),
            sorted({QStringLiteral("busicd"), QStringLiteral("userid"),
                    QStringLiteral("useraccount"), QStringLiteral("password"),
                    QStringLiteral("terminalid"), QStringLiteral("psamid"),
                    QStringLiteral("enctid"), QStringLiteral("encpid"), QStringLiteral("udid"),
                    QStringLiteral("appver"), QStringLiteral("os"), QStringLiteral("key_version"),
                    QStringLiteral("opuid"), QStringLiteral("clitm")}));
        QCOMPARE(field(sent, "enctid"), QStringLiteral("76543ENC"));
        // key_version 0 is what this reader sends before any keys have been fetched.
        QCOMPARE(field(sent, "key_version"), QStringLiteral("0"));

        const auto [ok2, keys] =
            call(&ServerApi::UpdateKeyFinished, [this] { m_api->UpdateKey(); });
        QVERIFY2(ok2, qPrintable(keys));
        QCOMPARE(field(keys, "respcd"), QStringLiteral("0000"));
        const QByteArray envelope = QByteArray::fromHex(field(keys, "digital_envelope").toLatin1());
        QVERIFY(!envelope.isEmpty());
        // The envelope is a whole number of 256-byte blocks.
        QCOMPARE(envelope.size() % 256, 0);
        QCOMPARE(keysInOrder(m_sim.lastRequest(QStringLiteral("/manage/update_keys"))
                                 .value(QLatin1String("text"))
                                 .toString()),
                 sorted({QStringLiteral("busicd"), QStringLiteral("userid"), QStringLiteral("udid"),
                         QStringLiteral("terminalid"), QStringLiteral("psamid"),
                         QStringLiteral("clitm"), QStringLiteral("opuid")}));
        const auto [ok3, again] = call(&ServerApi::ActiveFinished, [this] { m_api->Active(); });
        QVERIFY(ok3);
        QCOMPARE(field(again, "need_update"), QStringLiteral("0"));
    }

    void sharedReaderKeys()
    {
        // A reader simulator in the same state folder: the server hands out its
        // check key and an envelope it can adopt.
        QFile ini(QDir(m_sim.stateDir()).filePath(QStringLiteral("reader.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The server reads reader state from this file in its state folder; the check key written
        // here is what Active must hand back.
        ini.write("[reader]\nterminal_id=31303030303030303737\npsam_id=5053414D00000077\n"
                  "check_key=8E6F2B1A4C3D5E7F9A0B1C2D3E4F5061\nkey_version=1\n");
        ini.close();
        ZVManager::terminalId = QStringLiteral("1000000077");
        // The PSAM id is sent in lower case while the ini holds it in upper case.
        ZVManager::psamId = QStringLiteral("5053414d00000077");
        const auto [ok, text] = call(&ServerApi::ActiveFinished, [this] { m_api->Active(); });
        QVERIFY2(ok, qPrintable(text));
        QCOMPARE(field(text, "respcd"), QStringLiteral("0000"));
        QCOMPARE(field(text, "tck"), QStringLiteral("8E6F2B1A4C3D5E7F9A0B1C2D3E4F5061"));
        QCOMPARE(field(text, "need_update"), QStringLiteral("1"));

        const auto [ok2, keys] =
            call(&ServerApi::UpdateKeyFinished, [this] { m_api->UpdateKey(); });
        QVERIFY2(ok2, qPrintable(keys));
        const QByteArray envelope = QByteArray::fromHex(field(keys, "digital_envelope").toLatin1());
        // For this reader the envelope is one 256-byte block. Bytes 0 to 15 are the new check key,
        // and bytes 16 and 17 are the key version, high byte first.
        QCOMPARE(envelope.size(), 256);
        QCOMPARE(envelope.left(16), QByteArray::fromHex(field(keys, "tck").toLatin1()));
        QCOMPARE(int(quint8(envelope.at(16))) << 8 | quint8(envelope.at(17)),
                 field(keys, "key_version").toInt());
        // The check key is renewed and differs from the one the ini started with.
        QVERIFY(field(keys, "tck") != QStringLiteral("8E6F2B1A4C3D5E7F9A0B1C2D3E4F5061"));
        ini.remove();
    }

    // The card trades that follow carry what the reader simulator hands over
    // for its card, from that reader activated with the server, which refuses
    // card data without the reader's MAC.
    void cardTradesComeFromTheSimulatedReader()
    {
        QProcess reader;
        // The reader simulator prints one line for its card (card, track, PIN, MAC), using the
        // server's state folder.
        reader.start(QStringLiteral(MIRA_SIM_READER),
                     {QStringLiteral("card"), QStringLiteral("--state-dir"), m_sim.stateDir()});
        QVERIFY(reader.waitForFinished(10000));
        const QStringList card =
            QString::fromLatin1(reader.readAllStandardOutput().trimmed()).split(u' ');
        QCOMPARE(card.size(), 4);
        QCOMPARE(card.at(0), QStringLiteral("card"));
        m_track = card.at(1);
        m_pin = card.at(2);
        m_mac = card.at(3);
        const QSettings ini(QDir(m_sim.stateDir()).filePath(QStringLiteral("reader.ini")),
                            QSettings::IniFormat);
        m_terminalId = ini.value(QStringLiteral("reader/terminal_id")).toString();
        // Lowered to match the form sharedReaderKeys sends.
        m_psamId = ini.value(QStringLiteral("reader/psam_id")).toString().toLower();
        ZVManager::terminalId = m_terminalId;
        ZVManager::psamId = m_psamId;
        // The reader is activated with the server, and every later newCardTrade copies these
        // members into ZVManager.
        const auto [ok, text] = call(&ServerApi::ActiveFinished, [this] { m_api->Active(); });
        QVERIFY2(ok, qPrintable(text));
        QCOMPARE(field(text, "respcd"), QStringLiteral("0000"));
        QCOMPARE(field(text, "tck"), ini.value(QStringLiteral("reader/check_key")).toString());
    }

    void paymentKinds_data()
    {
        QTest::addColumn<int>("tradeType");
        QTest::addColumn<bool>("chip");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("busicd");
        QTest::addColumn<QStringList>("kindFields");
        // Fields every card trade carries. Each row adds the ones its kind needs, and the request
        // must hold exactly that set, in alphabetical order.
        const QStringList common = words(
            "lnglat userid udid terminalid psamid appid trackdata trackfmt cardpin cardpinfmt "
            "txamt txcurrcd txdtm clisn os appver mac phonemodel clitm opuid network busicd");
        const QStringList chipFields = words("iccdata icccondcode cardseqnum");
        QTest::newRow("sale") << 0 << false << QStringLiteral("/v2/trade/payment2")
                              << QStringLiteral("000000")
                              << common + words("contact signature app_name");
        QTest::newRow("chip sale")
            << 0 << true << QStringLiteral("/v2/trade/payment2") << QStringLiteral("000000")
            << common + chipFields + words("contact signature app_name");
        QTest::newRow("void")
            << 1 << false << QStringLiteral("/v2/trade/cancel2") << QStringLiteral("201000")
            << common + words("origclisn origbusicd origdtm syssn contact signature app_name");
        QTest::newRow("balance") << 2 << false << QStringLiteral("/v2/trade/balance")
                                 << QStringLiteral("300000") << common;
        QTest::newRow("order") << 3 << false << QStringLiteral("/v2/trade/payorder")
                               << QStringLiteral("181000")
                               << common + words("contact signature app_name orderno");
        QTest::newRow("repayment")
            << 4 << false << QStringLiteral("/v2/trade/tocredit") << QStringLiteral("401000")
            << common + words("contact incardcd");
        QTest::newRow("recharge") << 5 << true << QStringLiteral("/v2/trade/recharge")
                                  << QStringLiteral("500000")
                                  << common + chipFields + words("phonenum");
    }

    void paymentKinds()
    {
        QFETCH(int, tradeType);
        QFETCH(bool, chip);
        QFETCH(QString, path);
        QFETCH(QString, busicd);
        QFETCH(QStringList, kindFields);
        QString amount = QStringLiteral("2550");
        // A void needs a booked sale first. Its syssn, clisn, time and business code become the
        // original fields, read after sale() and before newCardTrade overwrites clisn and txdtm.
        if (tradeType == 1) {
            const QString original = sale(amount);
            QVERIFY(!original.isEmpty());
            ZVManager::syssn = original;
            ZVManager::origClisn = ZVManager::clisn;
            ZVManager::origBusicd = QStringLiteral("000000");
            ZVManager::origDtm = ZVManager::txdtm;
        }
        if (tradeType == 3) {
            ZVManager::orderNo = QStringLiteral("MIRA-ORDER-0001");
            amount = QStringLiteral("1200");
        }
        // Set for every row, though only repayment and recharge list them among their fields.
        ZVManager::inCardCd = QStringLiteral("6225880112345678");
        ZVManager::phoneNum = QStringLiteral("13912345678");
        newCardTrade(tradeType, amount);
        // Chip rows go through PaymentIc and its own signal, and the reply must then carry
        // iccdata.
        Signal signal = chip ? &ServerApi::PaymentIcFinished : &ServerApi::PaymentFinished;
        const auto [ok, text] =
            call(signal, [this, chip] { chip ? m_api->PaymentIc() : m_api->Payment(); });
        QVERIFY2(ok, qPrintable(text));
        QCOMPARE(field(text, "respcd"), QStringLiteral("0000"));
        if (chip)
            QVERIFY(!field(text, "iccdata").isEmpty());

        const QJsonObject seen = m_sim.lastRequest(path);
        QCOMPARE(seen.value(QLatin1String("path")).toString(), path);
        // Trades are sealed encrypted, mode 1, unlike Init.
        QCOMPARE(seen.value(QLatin1String("mode")).toInt(), 1);
        const QString sent = seen.value(QLatin1String("text")).toString();
        QCOMPARE(keysInOrder(sent), sorted(kindFields));
        QCOMPARE(field(sent, "busicd"), busicd);
        // lnglat is sent as an empty array in exactly this spacing, not as a string.
        QVERIFY(sent.contains(QStringLiteral("\"lnglat\" : [  ]")));
        QCOMPARE(field(sent, "txcurrcd"), QStringLiteral("156"));
        QCOMPARE(field(sent, "network"), QStringLiteral("wifi"));
        QCOMPARE(field(sent, "trackfmt"), QStringLiteral("01"));
        QCOMPARE(field(sent, "txamt"), amount);
        // The serial sent is the one newCardTrade assigned for this row.
        QCOMPARE(field(sent, "clisn"), ZVManager::clisn);
        if (chip)
            QCOMPARE(field(sent, "icccondcode"), QStringLiteral("0"));
    }

    // A signature picture as a merchant's customer draws it runs to several
    // kilobytes; the sealed form that carries it is taken whole.
    void largeSignatureIsTaken()
    {
        newCardTrade(0, QStringLiteral("1250"));
        // 24000 characters; the server must record every one of them in the signature field.
        ZVManager::signatureImage = QString(24000, u'A');
        const auto [ok, text] = call(&ServerApi::PaymentFinished, [this] { m_api->Payment(); });
        QVERIFY2(ok, qPrintable(text));
        QCOMPARE(field(text, "respcd"), QStringLiteral("0000"));
        const QString sent = m_sim.lastRequest(QStringLiteral("/v2/trade/payment2"))
                                 .value(QLatin1String("text"))
                                 .toString();
        QCOMPARE(field(sent, "signature"), ZVManager::signatureImage);
    }

    void voidShowsInTheTradeList()
    {
        const QString original = sale(QStringLiteral("777"));
        QVERIFY(!original.isEmpty());
        // Today's totals before the void, read from data.todaystat under the sale business code
        // 000000.
        const auto [ok0, before] = call(&ServerApi::TradeListFinished, [this] {
            m_api->TradeListRequest(QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1"));
        });
        QVERIFY(ok0);
        const QVariantMap totalsBefore = parse(before)
                                             .value(QStringLiteral("data"))
                                             .toMap()
                                             .value(QStringLiteral("todaystat"))
                                             .toMap()
                                             .value(QStringLiteral("000000"))
                                             .toMap();

        ZVManager::syssn = original;
        ZVManager::origClisn = ZVManager::clisn;
        ZVManager::origBusicd = QStringLiteral("000000");
        ZVManager::origDtm = ZVManager::txdtm;
        // Type 1 makes Payment() send a void of the sale just booked.
        newCardTrade(1, QStringLiteral("777"));
        const auto [ok, text] = call(&ServerApi::PaymentFinished, [this] { m_api->Payment(); });
        QVERIFY(ok);
        QCOMPARE(field(text, "respcd"), QStringLiteral("0000"));

        const auto [ok2, list] = call(&ServerApi::TradeListFinished, [this] {
            m_api->TradeListRequest(QStringLiteral("1"), QStringLiteral("10"), QStringLiteral("0"));
        });
        QVERIFY(ok2);
        const QVariantMap table = parse(list)
                                      .value(QStringLiteral("data"))
                                      .toMap()
                                      .value(QStringLiteral("tradelist"))
                                      .toMap();
        const QStringList head = table.value(QStringLiteral("head")).toStringList();
        const qsizetype syssnAt = head.indexOf(QStringLiteral("syssn"));
        const qsizetype cancelAt = head.indexOf(QStringLiteral("cancel"));
        QVERIFY(syssnAt >= 0 && cancelAt >= 0);
        bool found = false;
        // Columns are found by name in head, and the sale's row is located by syssn. After the
        // void, its cancel cell must read 2.
        for (const QVariant &row : table.value(QStringLiteral("body")).toList()) {
            const QVariantList cells = row.toList();
            if (cells.value(syssnAt).toString() == original) {
                QCOMPARE(cells.value(cancelAt).toString(), QStringLiteral("2"));
                found = true;
            }
        }
        QVERIFY(found);

        const auto [ok3, after] = call(&ServerApi::TradeListFinished, [this] {
            m_api->TradeListRequest(QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1"));
        });
        QVERIFY(ok3);
        const QVariantMap totalsAfter = parse(after)
                                            .value(QStringLiteral("data"))
                                            .toMap()
                                            .value(QStringLiteral("todaystat"))
                                            .toMap()
                                            .value(QStringLiteral("000000"))
                                            .toMap();
        // The voided sale no longer counts.
        QCOMPARE(totalsAfter.value(QStringLiteral("txamtsum")).toString().toLongLong(),
                 totalsBefore.value(QStringLiteral("txamtsum")).toString().toLongLong() - 777);
        // Totals arrive as strings and are compared as numbers; the count falls by exactly one.
        QCOMPARE(totalsAfter.value(QStringLiteral("txcnt")).toString().toInt(),
                 totalsBefore.value(QStringLiteral("txcnt")).toString().toInt() - 1);
    }

    void reversalAfter1101_data()
    {
        QTest::addColumn<bool>("chip");
        QTest::newRow("magnetic stripe") << false;
        QTest::newRow("chip") << true;
    }

    void reversalAfter1101()
    {
        QFETCH(bool, chip);
        // The fault makes the payment answer 1101, and the reversal is then sent for the trade
        // still in ZVManager.
        QVERIFY(m_sim.fault(QStringLiteral("payment-1101")));
        newCardTrade(0, QStringLiteral("4200"));
        const auto [ok, text] =
            call(chip ? &ServerApi::PaymentIcFinished : &ServerApi::PaymentFinished,
                 [this, chip] { chip ? m_api->PaymentIc() : m_api->Payment(); });
        QVERIFY(ok);
        QCOMPARE(field(text, "respcd"), QStringLiteral("1101"));

        const auto [ok2, reversed] =
            call(chip ? &ServerApi::ReversalIcFinished : &ServerApi::ReversalFinished,
                 [this, chip] { chip ? m_api->ReversalIc() : m_api->Reversal(); });
        QVERIFY(ok2);
        QCOMPARE(field(reversed, "respcd"), QStringLiteral("0000"));
        const QJsonObject seen = m_sim.lastRequest(QStringLiteral("/trade/reversal"));
        const QString sent = seen.value(QLatin1String("text")).toString();
        // The reversal carries busicd 040000 and names the payment it undoes through origbusicd,
        // origclisn and origdtm.
        QCOMPARE(field(sent, "busicd"), QStringLiteral("040000"));
        QCOMPARE(field(sent, "origbusicd"), QStringLiteral("000000"));
        QCOMPARE(field(sent, "origclisn"), ZVManager::clisn);
        QCOMPARE(field(sent, "origdtm"), ZVManager::txdtm);
        QStringList expected =
            words("busicd origbusicd userid udid terminalid psamid appid app_name "
                  "txamt txcurrcd txdtm clisn origclisn origdtm os appver mac "
                  "phonemodel clitm opuid");
        if (chip)
            expected += words("iccdata icccondcode cardseqnum");
        QCOMPARE(keysInOrder(sent), sorted(expected));
        // Its own serial is the seconds since midnight of its own (server) time.
        const QTime at =
            QDateTime::fromString(field(sent, "txdtm"), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                .time();
        QVERIFY(at.isValid());
        // Its own clisn is derived from its own txdtm: 14:05:09 is 50709 seconds, sent as 050709.
        QCOMPARE(field(sent, "clisn"), QStringLiteral("%1").arg(at.msecsSinceStartOfDay() / 1000, 6,
                                                                10, QLatin1Char('0')));

        // The server now knows the trade as failed and reversed.
        const auto [ok3, info] =
            call(&ServerApi::TradeInfoFinished, [this] { m_api->TradeInfo(); });
        QVERIFY(ok3);
        const QVariantMap table = parse(info)
                                      .value(QStringLiteral("data"))
                                      .toMap()
                                      .value(QStringLiteral("tradeinfo"))
                                      .toMap();
        const QVariantList body = table.value(QStringLiteral("body")).toList();
        QCOMPARE(body.size(), 1);
        const QStringList head = table.value(QStringLiteral("head")).toStringList();
        // The one trade-info row has cancel 1, whereas a voided sale shows 2 in
        // voidShowsInTheTradeList.
        QCOMPARE(body.at(0).toList().value(head.indexOf(QStringLiteral("cancel"))).toString(),
                 QStringLiteral("1"));
        // Trade info is looked up by user id and the failed payment's clisn, as the start of the
        // query shows.
        QVERIFY(m_sim.lastRequest(QStringLiteral("/tradeinfo"))
                    .value(QLatin1String("text"))
                    .toString()
                    .startsWith(QStringLiteral("userid=100001&clisn=") + ZVManager::clisn));
    }

    void reversalTimesFollowTheServerClock_data()
    {
        QTest::addColumn<qint64>("offset");
        // Offsets shift the server clock against UTC before the 8 h zone shift. At 16 h ahead the
        // server date is already past midnight; a day and 5 s behind moves the date back.
        QTest::newRow("server 3:25:07 ahead") << qint64(3 * 3600 + 25 * 60 + 7);
        QTest::newRow("server a day and 5 s behind") << qint64(-86405);
        QTest::newRow("server 16 h ahead, past midnight in China") << qint64(16 * 3600);
    }

    void reversalTimesFollowTheServerClock()
    {
        QFETCH(qint64, offset);
        const qint64 savedOffset = ZVManager::serverTimeOffset;
        // serverTimeOffset is shared state; the scope guard restores it even when a check fails
        // and the test returns early.
        const auto restore =
            qScopeGuard([savedOffset] { ZVManager::serverTimeOffset = savedOffset; });
        ZVManager::serverTimeOffset = offset;
        newCardTrade(0, QStringLiteral("300"));
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        // The server's clock in China Standard Time, read apart from the program.
        const auto serverClock = [offset, &format] {
            return QDateTime::fromString(
                QDateTime::currentDateTimeUtc().addSecs(offset + 8 * 3600).toString(format),
                format);
        };
        const QDateTime before = serverClock();
        const auto [ok, text] = call(&ServerApi::ReversalFinished, [this] { m_api->Reversal(); });
        const QDateTime after = serverClock();
        QVERIFY(ok);
        QCOMPARE(field(text, "respcd"), QStringLiteral("0000"));

        const QString sent = m_sim.lastRequest(QStringLiteral("/trade/reversal"))
                                 .value(QLatin1String("text"))
                                 .toString();
        const QDateTime at = QDateTime::fromString(field(sent, "txdtm"), format);
        // The reversal's txdtm must fall between the server clock read just before and just after
        // the call, so it follows serverTimeOffset rather than local time.
        QVERIFY2(at >= before && at <= after, qPrintable(field(sent, "txdtm")));
        QCOMPARE(field(sent, "clisn"),
                 QStringLiteral("%1").arg(at.time().msecsSinceStartOfDay() / 1000, 6, 10,
                                          QLatin1Char('0')));
        // The reversed trade's own time is kept as it was.
        QCOMPARE(field(sent, "origdtm"), ZVManager::txdtm);
    }

    void voidReversalUsesItsOwnPath()
    {
        // A void (type 1) is reversed on cancel_reversal with busicd 041000, and its original
        // business code is the void's 201000.
        newCardTrade(1, QStringLiteral("100"));
        const auto [ok, text] = call(&ServerApi::ReversalFinished, [this] { m_api->Reversal(); });
        QVERIFY(ok);
        QCOMPARE(field(text, "respcd"), QStringLiteral("0000"));
        const QString sent = m_sim.lastRequest(QStringLiteral("/trade/cancel_reversal"))
                                 .value(QLatin1String("text"))
                                 .toString();
        QCOMPARE(field(sent, "busicd"), QStringLiteral("041000"));
        QCOMPARE(field(sent, "origbusicd"), QStringLiteral("201000"));
    }

    void tradeTypeOutsideTheTableSendsNothing_data()
    {
        QTest::addColumn<int>("tradeType");
        QTest::addColumn<int>("request");
        // Types 6, -1 and 9 fall outside the trade table, and a balance query (type 2) has no
        // reversal. request picks which of the four entry points is called.
        QTest::newRow("payment, type 6") << 6 << 0;
        QTest::newRow("chip payment, type -1") << -1 << 1;
        QTest::newRow("reversal, balance query") << 2 << 2;
        QTest::newRow("chip reversal, type 9") << 9 << 3;
    }

    void tradeTypeOutsideTheTableSendsNothing()
    {
        QFETCH(int, tradeType);
        QFETCH(int, request);
        newCardTrade(tradeType, QStringLiteral("100"));
        const Signal answers[] = {&ServerApi::PaymentFinished, &ServerApi::PaymentIcFinished,
                                  &ServerApi::ReversalFinished, &ServerApi::ReversalIcFinished};
        QSignalSpy spy(m_api, answers[request]);
        switch (request) {
        case 0:
            m_api->Payment();
            break;
        case 1:
            m_api->PaymentIc();
            break;
        case 2:
            m_api->Reversal();
            break;
        case 3:
            m_api->ReversalIc();
            break;
        }
        // The refusal is still reported asynchronously and exactly once, as web error, with no
        // request sent.
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("web error"));
        // A request that follows is answered normally, and it is all the server saw.
        QCOMPARE(call(&ServerApi::InitFinished, [this] { m_api->Init(); }).first, true);
        // Only the follow-up Init reached the simulator.
        QCOMPARE(m_sim.requests().size(), 1);
        QCOMPARE(spy.size(), 1);
    }

    void timeoutGivesOneResultAndTheLateReplyIsNotTakenByTheNextRequest()
    {
        // The payment's answer comes 2.5 s late, after its 1 s time-out; the
        // reversal sent at the time-out is answered later still. Unless the late
        // payment answer is discarded it would arrive while the reversal waits.
        QVERIFY(m_sim.fault(QStringLiteral("late"), 2, 2500));
        newCardTrade(0, QStringLiteral("3100"));
        // A 1 s online time-out applies to the payment only; it is set back to 10 s as soon as the
        // payment has reported.
        ZVManager::onlineTimeout = 1;
        QSignalSpy payments(m_api, &ServerApi::PaymentFinished);
        QSignalSpy reversals(m_api, &ServerApi::ReversalFinished);
        m_api->Payment();
        QVERIFY(payments.wait(5000));
        ZVManager::onlineTimeout = 10;
        QCOMPARE(payments.at(0).at(0).toBool(), false);
        // A time-out is reported with its own text, distinct from web error.
        QCOMPARE(payments.at(0).at(1).toString(), QStringLiteral("timeout error manually"));

        m_api->Reversal();
        QVERIFY(reversals.wait(10000));
        QCOMPARE(reversals.size(), 1);
        QVERIFY(reversals.at(0).at(0).toBool());
        const QString text = reversals.at(0).at(1).toString();
        QCOMPARE(field(text, "respcd"), QStringLiteral("0000"));
        // A reversal reply carries no syssn. A syssn here would mean the late payment answer had
        // been taken for the reversal's.
        QVERIFY2(!parse(text).contains(QStringLiteral("syssn")), qPrintable(text));
        // The late payment answer produces no second PaymentFinished.
        QCOMPARE(payments.size(), 1);
        // The server did book the payment, and the reversal undid it.
        const QJsonObject paid = m_sim.lastRequest(QStringLiteral("/trade/payment2"));
        QCOMPARE(field(paid.value(QLatin1String("reply")).toString(), "respcd"),
                 QStringLiteral("0000"));
    }

    void eachRequestHasItsOwnTimeOut()
    {
        // A payment with 10 s to be answered, then a reversal with 1 s; both
        // answers come 2.5 s late. The reversal's time-out is not the payment's.
        QVERIFY(m_sim.fault(QStringLiteral("late"), 2, 2500));
        newCardTrade(0, QStringLiteral("3300"));
        ZVManager::onlineTimeout = 10;
        // The reversal's time-out comes from offlineTimeout and the payment's from onlineTimeout.
        // Setting them differently shows that each request uses its own.
        ZVManager::offlineTimeout = 1;
        QSignalSpy payments(m_api, &ServerApi::PaymentFinished);
        QSignalSpy reversals(m_api, &ServerApi::ReversalFinished);
        m_api->Payment();
        m_api->Reversal();
        QVERIFY(reversals.wait(5000));
        ZVManager::offlineTimeout = 10;
        QCOMPARE(reversals.at(0).at(1).toString(), QStringLiteral("timeout error manually"));
        // When the reversal times out, the payment sent before it is still waiting within its 10
        // s.
        QVERIFY(payments.isEmpty());
        QVERIFY(payments.wait(10000));
        QVERIFY2(payments.at(0).at(0).toBool(), qPrintable(payments.at(0).at(1).toString()));
        QCOMPARE(field(payments.at(0).at(1).toString(), "respcd"), QStringLiteral("0000"));
        QCOMPARE(reversals.size(), 1);
    }

    void unsetTimeoutStillWaitsForTheAnswer()
    {
        // Before Init the trade time-outs are 0: the answer must still be awaited.
        QVERIFY(m_sim.fault(QStringLiteral("late"), 1, 1200));
        newCardTrade(0, QStringLiteral("1500"));
        // 0 means no client-side time-out, not an immediate one: the answer arriving 1.2 s later
        // is still taken.
        ZVManager::onlineTimeout = 0;
        const auto [ok, text] = call(&ServerApi::PaymentFinished, [this] { m_api->Payment(); });
        ZVManager::onlineTimeout = 10;
        QVERIFY2(ok, qPrintable(text));
        QCOMPARE(field(text, "respcd"), QStringLiteral("0000"));
    }

    void concurrentRepliesReachTheirOwnSlots()
    {
        // TradeInfo looks up this clisn.
        ZVManager::clisn = QStringLiteral("000001");
        QSignalSpy quota(m_api, &ServerApi::QuotaInfoFinished);
        QSignalSpy info(m_api, &ServerApi::TradeInfoFinished);
        QSignalSpy orders(m_api, &ServerApi::OrderListFinished);
        QSignalSpy hot(m_api, &ServerApi::HotPostFinished);
        QSignalSpy list(m_api, &ServerApi::TradeListFinished);
        m_api->QuotaInfoRequest();
        m_api->TradeInfo();
        m_api->OrderListRequest(QStringLiteral("MIRA-ORDER-0002"), QStringLiteral("5"));
        m_api->HotPostRequest();
        m_api->TradeListRequest(QStringLiteral("1"), QStringLiteral("10"), QStringLiteral("0"));
        // Five requests are in flight at once. Each reply must reach the signal of the request it
        // answers, recognised by the data key that kind carries.
        QTRY_VERIFY_WITH_TIMEOUT(
            quota.size() && info.size() && orders.size() && hot.size() && list.size(), 10000);
        auto data = [](QSignalSpy &spy) {
            return parse(spy.at(0).at(1).toString()).value(QStringLiteral("data")).toMap();
        };
        QVERIFY(data(quota).contains(QStringLiteral("amt_per_credit")));
        QVERIFY(data(info).contains(QStringLiteral("tradeinfo")));
        QVERIFY(data(orders).contains(QStringLiteral("orderlist")));
        QVERIFY(data(hot).contains(QStringLiteral("records")));
        QVERIFY(data(list).contains(QStringLiteral("tradelist")));
        // A further 200 ms lets any duplicate or misrouted emission arrive; the total must stay at
        // five.
        QTest::qWait(200);
        QCOMPARE(quota.size() + info.size() + orders.size() + hot.size() + list.size(), 5);
    }

    void droppedConnection()
    {
        QVERIFY(m_sim.fault(QStringLiteral("drop")));
        newCardTrade(0, QStringLiteral("900"));
        // A dropped connection reports web error for a trade but plain error for a query.
        QCOMPARE(call(&ServerApi::PaymentFinished, [this] { m_api->Payment(); }),
                 qMakePair(false, QStringLiteral("web error")));
        QVERIFY(m_sim.fault(QStringLiteral("drop")));
        QCOMPARE(call(&ServerApi::TradeInfoFinished, [this] { m_api->TradeInfo(); }),
                 qMakePair(false, QStringLiteral("error")));
    }

    void damagedEnvelope_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("signature, clear") << QStringLiteral("bad-signature") << false;
        QTest::newRow("signature, encrypted") << QStringLiteral("bad-signature") << true;
        QTest::newRow("size, clear") << QStringLiteral("bad-size") << false;
        QTest::newRow("size, encrypted") << QStringLiteral("bad-size") << true;
    }

    void damagedEnvelope()
    {
        QFETCH(QString, fault);
        QFETCH(bool, encrypted);
        QVERIFY(m_sim.fault(fault));
        // Init is sealed in clear and Active encrypted, so each fault is tried on both envelope
        // kinds; every case ends as unpack error.
        const auto result = encrypted
                                ? call(&ServerApi::ActiveFinished, [this] { m_api->Active(); })
                                : call(&ServerApi::InitFinished, [this] { m_api->Init(); });
        QCOMPARE(result, qMakePair(false, QStringLiteral("unpack error")));
    }

    void terminalIdReport()
    {
        const auto [ok, text] = call(&ServerApi::TerminalIdFinished, [this] {
            m_api->TerminalIdRequest(QStringLiteral("MIRA V1.2 & more"));
        });
        QVERIFY(ok);
        QCOMPARE(field(text, "ret"), QStringLiteral("OK")); // the server checked the signature
        // Only the session's name=value pair may travel to the report path.
        const QJsonObject seen = m_sim.lastRequest(QStringLiteral("/applog/"));
        // The report host gets the session's name=value pair at most, never
        // the attributes of the login answer's Set-Cookie.
        const QString cookie = seen.value(QLatin1String("cookie")).toString();
        QCOMPARE(cookie, m_api->cookieString());
        QVERIFY2(!cookie.contains(u';') && !cookie.contains(QStringLiteral("HttpOnly")),
                 qPrintable(cookie));
        QCOMPARE(seen.value(QLatin1String("method")).toString(), QStringLiteral("POST"));
        const QString form = seen.value(QLatin1String("text")).toString();
        // Form keys stay in the order they were written, not alphabetical as in sealed requests.
        QCOMPARE(formKeys(form),
                 QStringList(words("logtime secret service func result reqtime appname appver "
                                   "terminalid os osver network udid userid devver")));
        // The version text's spaces and & are percent-encoded, so it stays one devver value.
        QVERIFY(form.endsWith(QStringLiteral("&devver=MIRA%20V1.2%20%26%20more")));
        QVERIFY(
            form.contains(QStringLiteral("&service=dev&func=devupdate&result=OK&reqtime=000&")));
    }

    void icNoticeEmitsNothing()
    {
        QList<QSharedPointer<QSignalSpy>> spies;
        const QMetaObject *meta = m_api->metaObject();
        // Starting at methodOffset skips QObject's own signals, leaving only those ServerApi
        // declares, and the count pins that number at 20.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                spies << QSharedPointer<QSignalSpy>::create(m_api, meta->method(i));
        }
        QCOMPARE(spies.size(), 20);
        // The server does not know this syssn. IcNotice still sends its request, yet must emit no
        // signal at all, checked 300 ms after the request was recorded.
        ZVManager::syssn = QStringLiteral("unknown");
        m_api->IcNotice();
        QTRY_VERIFY_WITH_TIMEOUT(!m_sim.lastRequest(QStringLiteral("/trade/icnotice")).isEmpty(),
                                 10000);
        QTest::qWait(300);
        for (const auto &spy : spies)
            QCOMPARE(spy->size(), 0);
        const QString sent = m_sim.lastRequest(QStringLiteral("/trade/icnotice"))
                                 .value(QLatin1String("text"))
                                 .toString();
        QCOMPARE(
            keysInOrder(sent),
            sorted(words("busicd lnglat userid udid terminalid psamid appid trackdata trackfmt "
                         "cardpin cardpinfmt txamt txcurrcd txdtm clisn syssn os appver mac "
                         "phonemodel clitm opuid network iccdata icccondcode cardseqnum")));
        QCOMPARE(field(sent, "busicd"), QStringLiteral("210000"));
    }

    void pictures()
    {
        const QString temp = ZVManager::tempDir;
        // The name ../../escape must not climb out of the temp folder. The picture lands as
        // escape.png inside it, and nothing is written in its parent.
        QFile::remove(temp + QStringLiteral("/escape.png"));
        QSignalSpy pic(m_api, &ServerApi::DownloadPicCompleted);
        m_api->DownloadPic(QStringLiteral("temp"), m_sim.auxBase() + QStringLiteral("/img/a.png"),
                           QStringLiteral("../../escape"));
        QVERIFY(pic.wait(10000));
        QCOMPARE(pic.at(0).at(0).toBool(), true);
        QFile file(temp + QStringLiteral("/escape.png"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith("\x89PNG"));
        QVERIFY(!QFile::exists(QFileInfo(temp).absolutePath() + QStringLiteral("/escape.png")));

        QSignalSpy tagged(m_api, &ServerApi::DownloadPictureNewCompleted);
        // A tagged download returns its tag with the result. It saves into the named folder beside
        // the temp folder, here tools/button3.png.
        m_api->DownloadPictureNew(
            QStringLiteral("tools"),
            QStringLiteral("https://127.0.0.1:%1/img/b.png").arg(m_sim.port()),
            QStringLiteral("button3"));
        QVERIFY(tagged.wait(10000));
        QCOMPARE(tagged.at(0).at(0).toBool(), true);
        QCOMPARE(tagged.at(0).at(1).toString(), QStringLiteral("button3"));
        QVERIFY(
            QFile::exists(QFileInfo(temp).absolutePath() + QStringLiteral("/tools/button3.png")));

        pic.clear();
        m_api->DownloadPic(QStringLiteral("../outside"),
                           m_sim.auxBase() + QStringLiteral("/img/c.png"), QStringLiteral("c"));
        QVERIFY(pic.wait(10000));
        QCOMPARE(pic.at(0).at(0).toBool(), false);
        // A folder name with .. is refused: pictureFolder returns empty and the download fails.
        // Named folders sit beside temp, so icon maps to the temp folder's parent plus /icon.
        QVERIFY(ServerApi::pictureFolder(QStringLiteral("../outside")).isEmpty());
        QCOMPARE(ServerApi::pictureFolder(QStringLiteral("icon")),
                 QFileInfo(temp).absolutePath() + QStringLiteral("/icon"));

        pic.clear();
        // A picture the simulator does not have fails the download and leaves no file, not even
        // under the .png name.
        m_api->DownloadPic(QStringLiteral("temp"),
                           m_sim.auxBase() + QStringLiteral("/sign/20260101/none.jpg"),
                           QStringLiteral("none"));
        QVERIFY(pic.wait(10000));
        QCOMPARE(pic.at(0).at(0).toBool(), false);
        QVERIFY(!QFile::exists(temp + QStringLiteral("/none.png")));
    }

    // A picture is held whole in memory before it is written: one larger than
    // any picture, announced or not, is given up.
    void picturesAreBounded_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("announces a terabyte") << QStringLiteral("/img/huge/p.png");
        // One response announces a huge length and the other never ends. Both must fail with the
        // tag and leave no file within the 30 s wait.
        QTest::newRow("endless body") << QStringLiteral("/img/endless/p.png");
    }

    void picturesAreBounded()
    {
        QFETCH(QString, path);
        const QString temp = ZVManager::tempDir;
        QSignalSpy tagged(m_api, &ServerApi::DownloadPictureNewCompleted);
        m_api->DownloadPictureNew(QStringLiteral("temp"), m_sim.auxBase() + path,
                                  QStringLiteral("big"));
        QVERIFY(tagged.wait(30000));
        QCOMPARE(tagged.at(0).at(0).toBool(), false);
        QCOMPARE(tagged.at(0).at(1).toString(), QStringLiteral("big"));
        QVERIFY(!QFile::exists(temp + QStringLiteral("/big.png")));
    }

    void onlineFlag()
    {
        // The online flag follows whatever onlineStateChangedResult last reported.
        m_api->onlineStateChangedResult(false);
        QVERIFY(!m_api->getOnlineState());
        m_api->onlineStateChangedResult(true);
        QVERIFY(m_api->getOnlineState());
    }

    // Last: it ends the server-side session.
    void logoutEndsTheSession()
    {
        const QString cookie = m_api->cookieString();
        // logout sends a POST carrying the session's name=value cookie and emits nothing, so the
        // request is awaited in the simulator's log.
        m_api->logout();
        QTRY_VERIFY_WITH_TIMEOUT(
            !m_sim.lastRequest(QStringLiteral("/merchant/v1/logout")).isEmpty(), 10000);
        const QJsonObject seen = m_sim.lastRequest(QStringLiteral("/merchant/v1/logout"));
        QCOMPARE(seen.value(QLatin1String("method")).toString(), QStringLiteral("POST"));
        QCOMPARE(seen.value(QLatin1String("cookie")).toString(), cookie.section(u';', 0, 0));
        QCOMPARE(m_api->cookieString(), cookie); // kept until the next login
        const auto [ok, text] =
            call(&ServerApi::QuotaInfoFinished, [this] { m_api->QuotaInfoRequest(); });
        QVERIFY(ok);
        // The server has ended the session: the kept cookie now gets the same 1002 answer as a
        // request made without a login.
        QCOMPARE(field(text, "respcd"), QStringLiteral("1002"));
    }
};

QTEST_GUILESS_MAIN(tst_ServerApi)
#include "tst_serverapi.moc"
