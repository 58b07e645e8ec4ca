// Every card trade kind through the real swipe, trading and unknown-result
// pages (an order payment from the order page on), with one fault of the
// payment server or of the reader switched on per case. The payment-server
// simulator's own record of trades and reversals is the judge: what the
// merchant was finally shown must agree with it, no trade is booked twice,
// nothing approved is left standing behind a failure, and the program takes
// the next trade afterwards.

#include "Approved_Widget.h"
#include "CardSession.h"
#include "ConfigKey.h"
#include "DeploymentConfig.h"
#include "Fail_Widget.h"
#include "MiraPort.h"
#include "OrderInfoWidget.h"
#include "PcscHarness.h"
#include "ProgramSetup.h"
#include "SimReaderProcess.h"
#include "SimServerProcess.h"
#include "SwipeWidget.h"
#include "TradingWidget.h"
#include "Unknown_Widget.h"
#include "UrlCatcher.h"
#include "ZVManager.h"
#include "miradevice.h"

#include <QDir>
#include <QJsonObject>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

enum Reader { Serial, Pcsc };
enum TradeType { Sale = 0, Void = 1, Balance = 2, OrderPayment = 3, Repayment = 4, Recharge = 5 };

// Where the merchant's trade ended.
enum Outcome {
    Approved,     // page 6 or 15
    Failed,       // page 7
    BalanceShown, // page 12, with the balance or a message
    Abandoned,    // the swipe page gave up: back where the trade came from
    Unknown,      // page 8, left there (the next trade follows at once)
    QueryFailed,  // page 8, and the query could not settle it
    InDoubt,      // page 8: a reversal is owed and not done; customer service settles it
};

constexpr int kLateMs = 2500; // past the 1 s time-out of the late cases
constexpr int kWaitMs = 30000;
const QString kCallback = u"https://shop.example.com/paid?order="_s;

QString outcomeName(int outcome)
{
    static const char *const names[] = {"approved", "failed",       "balance", "abandoned",
                                        "unknown",  "query failed", "in doubt"};
    return QString::fromLatin1(names[outcome]);
}

// What a server fault leads to, by the kind of trade: one that can be
// reversed (sale, void), one the server has no reversal for (repayment,
// recharge) or that the ordering program settles itself (order payment), and
// the balance query, which books nothing.
struct ServerFault
{
    const char *name;
    QStringList faults;
    Outcome reversible;
    const char *reversibleRecord;
    Outcome notReversible;
    const char *notReversibleRecord;
    bool next;             // the next trade follows while the late answer is still on its way
    bool everyKind = true; // else only for the kinds marked `sampled`
};

QList<ServerFault> serverFaults()
{
    return {
        {"no fault", {}, Approved, "0000/0", Approved, "0000/0", false},
        // Unanswered payments are booked: the query finds them approved.
        {"late", {u"late"_s}, Approved, "0000/0", Approved, "0000/0", false},
        {"dropped", {u"drop"_s}, Approved, "0000/0", Approved, "0000/0", false},
        {"bad signature", {u"bad-signature"_s}, Approved, "0000/0", Approved, "0000/0", false},
        {"bad size", {u"bad-size"_s}, Approved, "0000/0", Approved, "0000/0", false},
        // A trade the server has no reversal for stays in doubt: the customer
        // must not pay again while the server may still book it.
        {"1101 once", {u"payment-1101"_s}, Failed, "0000/1", InDoubt, "1101/0", false},
        // Reversals never done, on the trading page nor on the unknown page:
        // the server still holds the trade in doubt, and so does the merchant.
        {"1101, every reversal 1101",
         {u"payment-1101"_s, u"reversal-1101=99"_s},
         InDoubt,
         "1101/0",
         InDoubt,
         "1101/0",
         false},
        {"refused", {u"refuse"_s}, Failed, "1007/0", Failed, "1007/0", false},
        {"late, then the next trade", {u"late"_s}, Unknown, "0000/0", Unknown, "0000/0", true},
        // The trading page gives up on the reversal; the unknown page's query
        // still finds the trade in doubt and reverses it.
        {"1101, reversal 1101 until the retries are spent",
         {u"payment-1101"_s, u"reversal-1101=3"_s},
         Failed,
         "0000/1",
         InDoubt,
         "1101/0",
         false,
         false},
        {"1101, reversal refused once",
         {u"payment-1101"_s, u"reversal-refuse"_s},
         Failed,
         "0000/1",
         InDoubt,
         "1101/0",
         false,
         false},
        {"1101, every reversal refused",
         {u"payment-1101"_s, u"reversal-refuse=99"_s},
         InDoubt,
         "1101/0",
         InDoubt,
         "1101/0",
         false,
         false},
        // The trade query never answers: it times out rather than hang.
        {"late, the query never answers",
         {u"late"_s, u"query-silent"_s},
         QueryFailed,
         "0000/0",
         QueryFailed,
         "0000/0",
         false,
         false},
    };
}

struct TradeKind
{
    const char *name;
    Reader reader;
    QByteArray card;
    int tradeType;
    bool sampled; // also meets the faults that are not tried on every kind
};

QList<TradeKind> tradeKinds()
{
    return {
        {"sale by swipe", Serial, "magstripe", Sale, true},
        {"sale by chip, PC/SC", Pcsc, "chip dda", Sale, true},
        {"sale by chip, serial", Serial, "chip", Sale, false},
        {"void", Serial, "magstripe", Void, false},
        {"balance", Serial, "magstripe", Balance, false},
        {"repayment", Serial, "magstripe", Repayment, true},
        {"order payment", Serial, "magstripe", OrderPayment, true},
        {"recharge by chip, PC/SC", Pcsc, "chip dda", Recharge, false},
    };
}

QString cell(const QJsonObject &entry, const char *key)
{
    return entry.value(QLatin1StringView(key)).toString();
}

} // namespace

Q_DECLARE_METATYPE(Reader)
Q_DECLARE_METATYPE(QList<QByteArray>)

class TestFaultMatrix : public QObject
{
    Q_OBJECT

private:
    SimServerProcess m_server;
    QTemporaryDir m_home;
    QTemporaryDir m_serialDir; // the serial reader's identity, kept over restarts
    std::unique_ptr<SimReaderProcess> m_serial;
    PcscHarness m_pcsc;
    bool m_pcscUp = false;
    int m_plugged = -1; // the reader kind the server and the settings know
    QString m_pcscSkip;
    QString m_lastSecond;
    QString m_saleSyssn; // the sale a void case voids
    bool m_unplugAfterRead = false;
    bool m_checkAfterRead = false;
    int m_orders = 0; // orders added to the server so far
    UrlCatcher m_urls;

    bool startSerial()
    {
        m_serial = std::make_unique<SimReaderProcess>();
        m_serial->setStateDir(m_serialDir.path());
        if (!m_serial->start())
            return false;
        MiraPort::instance()->InitPort(m_serial->portName());
        return true;
    }

    // The PC/SC reader answers its ids; the first exchange after it came back
    // may fail, so it is asked again as the status bar's reconnect link does.
    static bool pcscIdsAnswered()
    {
        miradevice *device = miradevice::instance();
        QSignalSpy ids(device, &miradevice::IDReady);
        for (int attempt = 0; attempt < 5; ++attempt) {
            ids.clear();
            device->Command0200();
            if ((!ids.isEmpty() || ids.wait(5000)) && ids.at(0).at(2).toBool())
                return true;
            QTest::qWait(300);
        }
        return false;
    }

    static bool serialIdsAnswered()
    {
        QSignalSpy ids(MiraPort::instance(), &MiraPort::IDReady);
        MiraPort::instance()->CommandPosIdInfo();
        return (!ids.isEmpty() || ids.wait(5000)) && ids.at(0).at(2).toBool();
    }

    bool startPcsc()
    {
        if (m_pcscUp)
            return true;
        if (!m_pcscSkip.isEmpty())
            return false;
        QString error;
        bool skip = false;
        if (!m_pcsc.start(&error, &skip)) {
            m_pcscSkip = error.isEmpty() ? u"no pcscd"_s : error;
            qWarning() << "PC/SC reader:" << error;
            return false;
        }
        DeploymentConfig::instance().set(ConfigKey::KernelDir, m_pcsc.stateDir());
        m_pcscUp = pcscIdsAnswered();
        return m_pcscUp;
    }

    // The reader of this kind is the one plugged in: the server knows its
    // keys file, it is activated, and its keys are stored as a finished
    // activation leaves them, so the swipe page reads the card at once. Each
    // reader keeps its own keys: a key update on one leaves the other alone.
    void plugIn(Reader reader)
    {
        ZVManager::serialReader = reader == Serial;
        ZVManager::miraConnected = true;
        if (m_plugged == reader)
            return;
        const QString dir = reader == Serial ? m_serialDir.path() : m_pcsc.stateDir();
        QString error;
        QVERIFY2(CardSession::logIn(m_server, dir, &error), qPrintable(error));
        const QSettings ini(QDir(dir).filePath(u"reader.ini"_s), QSettings::IniFormat);
        ZVManager::writeSetting(ZVManager::KeyKeyVersion,
                                ini.value(u"reader/key_version"_s).toString());
        ZVManager::writeSetting(ZVManager::KeyCheckKey,
                                ini.value(u"reader/check_key"_s).toString().toLower());
        ZVManager::writeSetting(ZVManager::KeyTerminalId, ZVManager::terminalId);
        ZVManager::writeSetting(ZVManager::KeyPsamId, ZVManager::psamId);
        ZVManager::keyUpdateNeeded = false;
        QVERIFY(!SwipeWidget::activationNeeded());
        m_plugged = reader;
    }

    bool control(Reader reader, const QByteArray &line)
    {
        return reader == Serial ? m_serial->control(line) : m_pcsc.control(line);
    }

    // Each trade's serial is the second of the day its card was read: every
    // trade starts in a second of its own.
    void waitForFreshSecond()
    {
        while (ZVManager::serverNow().toString(u"yyyyMMddHHmmss"_s) == m_lastSecond)
            QTest::qWait(20);
        m_lastSecond = ZVManager::serverNow().toString(u"yyyyMMddHHmmss"_s);
    }

    bool armServer(const QStringList &faults)
    {
        for (const QString &f : faults) {
            const QString name = f.section(u'=', 0, 0);
            const int count = f.contains(u'=') ? f.section(u'=', 1).toInt() : 1;
            if (name == u"late"_s)
                ZVManager::onlineTimeout = 1;
            if (!m_server.fault(name, count, kLateMs))
                return false;
        }
        return true;
    }

    // The order page takes a fresh payable order of 25.00 from the server and
    // its "确认支付" hands over to the swipe page with the order's amount.
    bool payOrder()
    {
        const QString orderNo = u"FM-%1"_s.arg(++m_orders);
        if (!m_server.addOrder(
                {{u"orderno"_s, orderNo}, {u"status"_s, u"1"_s}, {u"txamt"_s, u"2500"_s}}))
            return false;
        ZVManager::orderNo = orderNo;
        ZVManager::callbackUrl = kCallback + orderNo;
        ZVManager::txamt.clear();
        OrderInfoWidget order;
        QSignalSpy navigate(&order, &OrderInfoWidget::signalNavigateToPage);
        order.NavigatedToPage();
        if (!QTest::qWaitFor([&] { return order.view() != OrderInfoWidget::View::Loading; },
                             kWaitMs) ||
            order.view() != OrderInfoWidget::View::Order)
            return false;
        order.payButton()->click();
        return navigate.size() == 1 &&
               navigate.first().first().toInt() == OrderInfoWidget::SwipePage &&
               ZVManager::txamt == u"2500"_s;
    }

    // One trade from the swipe page to the page it ends on, the server faults
    // switched on once the card is read. page gets that page's index, or -1
    // when no page was asked for in time, -2 when a simulator refused a
    // control, -3 when a page asked twice.
    Outcome trade(int tradeType, const QStringList &faults, bool query, int *page)
    {
        ZVManager::tradeType = tradeType;
        ZVManager::txamt = tradeType == Balance ? QString() : u"2500"_s;
        if (tradeType == OrderPayment && !payOrder())
            return *page = -2, QueryFailed;
        ZVManager::tradeBusy = false;
        ZVManager::onlineTimeout = 10;
        ZVManager::offlineTimeout = 10;
        ZVManager::reversalRetries = 3;
        ZVManager::errorText.clear();
        waitForFreshSecond();

        SwipeWidget swipe;
        QSignalSpy swiped(&swipe, &SwipeWidget::signalNavigateToPage);
        QSignalSpy told(&swipe, &SwipeWidget::notify);
        swipe.NavigatedToPage();
        if (swiped.isEmpty() && !swiped.wait(kWaitMs))
            return *page = -1, QueryFailed;
        // The sign page (10) and the e-receipt page add nothing here: a read
        // card goes on to the trading page.
        *page = swiped.first().first().toInt();
        if (*page != 10 && *page != 11) {
            qInfo() << "card read ended:" << told;
            return Abandoned;
        }

        // The PC/SC reader is pulled out once the card is read, while the
        // server decides.
        if (m_unplugAfterRead && !m_pcsc.control("unplug"))
            return *page = -2, QueryFailed;
        // A device change checks the reader while the chip card waits for the
        // issuer's answer: the check must leave the card's connection alone.
        if (m_checkAfterRead) {
            miradevice *device = miradevice::instance();
            QSignalSpy ids(device, &miradevice::IDReady);
            device->Command0200();
            if (!ids.wait(kWaitMs) || ids.first().at(2).toBool())
                return *page = -2, QueryFailed;
        }
        if (!armServer(faults))
            return *page = -2, QueryFailed;
        TradingWidget trading;
        QSignalSpy traded(&trading, &TradingWidget::signalNavigateToPage);
        trading.NavigatedToPage();
        if (traded.isEmpty() && !traded.wait(kWaitMs))
            return *page = -1, QueryFailed;
        QTest::qWait(100); // a page that settles twice would ask again
        if (traded.size() != 1)
            return *page = -3, QueryFailed;
        *page = traded.first().first().toInt();
        if (*page != 8)
            return endOf(*page);
        if (!query)
            return Unknown;

        using State = Unknown_Widget::State;
        Unknown_Widget unknown;
        QSignalSpy settled(&unknown, &Unknown_Widget::signalNavigateToPage);
        unknown.NavigatedToPage();
        // A trade owed a reversal the server has none of is not queried:
        // customer service settles it.
        if (unknown.state() == State::Ready)
            unknown.button()->click();
        const auto ended = [&] {
            return unknown.state() == State::QueryFailed ||
                   unknown.state() == State::ReversalInDoubt ||
                   unknown.state() == State::CannotReverse;
        };
        if (!QTest::qWaitFor([&] { return !settled.isEmpty() || ended(); }, kWaitMs))
            return *page = -1, QueryFailed;
        if (settled.isEmpty()) {
            if (unknown.button()->text() != u"完  成"_s || ZVManager::tradeBusy)
                return *page = -4, QueryFailed;
            return unknown.state() == State::QueryFailed ? QueryFailed : InDoubt;
        }
        *page = settled.first().first().toInt();
        return endOf(*page);
    }

    static Outcome endOf(int page)
    {
        switch (page) {
        case 6:
        case 15:
            return Approved;
        case 7:
            return Failed;
        case 12:
            return BalanceShown;
        default:
            return QueryFailed;
        }
    }

    // The server's payment entry of the trade in the session: "none" or
    // "respcd/cancel"; entry gets it.
    static QString recordOf(const QJsonArray &record, QJsonObject *entry = nullptr)
    {
        QString state = u"none"_s;
        for (const QJsonValue &v : record) {
            const QJsonObject e = v.toObject();
            if (cell(e, "kind") == u"payment"_s && cell(e, "clisn") == ZVManager::clisn &&
                cell(e, "txdtm") == ZVManager::txdtm) {
                if (state != u"none"_s)
                    return u"twice"_s;
                state = cell(e, "respcd") + u'/' + cell(e, "cancel");
                if (entry)
                    *entry = e;
            }
        }
        return state;
    }

    // What holds whatever the case: no trade booked twice, the merchant's last
    // page agrees with the server, no reversal of a trade other than this one.
    static void judge(const QJsonArray &record, Outcome outcome)
    {
        QSet<QString> seen;
        for (const QJsonValue &v : record) {
            const QJsonObject e = v.toObject();
            if (cell(e, "kind") == u"payment"_s) {
                const QString key =
                    cell(e, "terminalid") + u'|' + cell(e, "clisn") + u'|' + cell(e, "txdtm");
                QVERIFY2(!seen.contains(key), qPrintable(u"paid twice: "_s + key));
                seen.insert(key);
            } else {
                QCOMPARE(cell(e, "origclisn"), ZVManager::clisn);
                QCOMPARE(cell(e, "origdtm"), ZVManager::txdtm);
            }
        }
        QJsonObject mine;
        const QString state = recordOf(record, &mine);
        const bool approvedOnServer = state == u"0000/0"_s;
        switch (outcome) {
        case Approved:
            QVERIFY2(approvedOnServer, qPrintable(state));
            QCOMPARE(ZVManager::syssn, cell(mine, "syssn"));
            break;
        case Failed:
            QVERIFY2(!approvedOnServer, "failure shown for a trade the server approved");
            break;
        case BalanceShown:
        case Abandoned:
            QCOMPARE(state, u"none"_s);
            break;
        case Unknown:
        case QueryFailed:
        case InDoubt:
            break;
        }
    }

    // The ordering program hears of its order once the merchant is done with
    // it: at once when approved, at "完成" of a failure; never while the
    // payment is still in doubt. A failure offers the payment again.
    void endOrderPayment(const QJsonArray &record, Outcome outcome)
    {
        QJsonObject mine;
        if (recordOf(record, &mine) != u"none"_s)
            QCOMPARE(cell(mine, "orderno"), ZVManager::orderNo);
        const QList<QUrl> callback{QUrl(kCallback + ZVManager::orderNo)};
        QVERIFY2(m_urls.opened.isEmpty(), "the ordering program was told before the end");
        switch (outcome) {
        case Approved: {
            Approved_Widget approved;
            QSignalSpy home(&approved, &Approved_Widget::signalNavigateToPage);
            approved.NavigatedToPage();
            QCOMPARE(m_urls.opened, callback);
            QCOMPARE(home.size(), 1);
            QCOMPARE(home.first().first().toInt(), 1);
            break;
        }
        case Failed: {
            Fail_Widget failed;
            failed.NavigatedToPage();
            QVERIFY(failed.retryButton()->isVisibleTo(&failed));
            QVERIFY(m_urls.opened.isEmpty());
            failed.doneButton()->click();
            QCOMPARE(m_urls.opened, callback);
            break;
        }
        default:
            // Still in doubt on the unknown-result page: not told yet.
            QCOMPARE(ZVManager::tradeType, int(OrderPayment));
            return;
        }
        QCOMPARE(ZVManager::tradeType, int(Sale));
    }

    // A sale approved before a void case: the void's original.
    void approvedSale()
    {
        int page = 0;
        QCOMPARE(outcomeName(trade(Sale, {}, true, &page)), outcomeName(Approved));
        ZVManager::origClisn = ZVManager::clisn;
        ZVManager::origBusicd = u"000000"_s;
        m_saleSyssn = ZVManager::syssn;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Reader>();
        QVERIFY2(m_server.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_server.errorText()));
        QString error;
        QVERIFY2(setUpProgramFor(m_server, m_home.path(), &error), qPrintable(error));
        ZVManager::makeSessionKey();
        QVERIFY(startSerial());
        ZVManager::contact = u"13800138000"_s;
        ZVManager::inCardCd = u"6225880000000001"_s;
        ZVManager::phoneNum = u"13800138000"_s;
    }

    void cleanupTestCase()
    {
        MiraPort::instance()->ClosePort();
        if (m_pcscUp)
            m_pcsc.stop();
    }

    void settles_data()
    {
        QTest::addColumn<Reader>("reader");
        QTest::addColumn<QList<QByteArray>>("readerSetup"); // control lines after "reset"
        QTest::addColumn<int>("tradeType");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("record"); // the server's "respcd/cancel" of the trade
        QTest::addColumn<bool>("next");

        for (const TradeKind &kind : tradeKinds()) {
            for (const ServerFault &fault : serverFaults()) {
                if (!fault.everyKind && !kind.sampled)
                    continue;
                const bool reversible = kind.tradeType == Sale || kind.tradeType == Void;
                Outcome outcome = reversible ? fault.reversible : fault.notReversible;
                QString record = QLatin1StringView(reversible ? fault.reversibleRecord
                                                              : fault.notReversibleRecord);
                if (kind.tradeType == Balance) {
                    // Nothing booked, whatever the server did: the answer or a
                    // message is shown on the balance page.
                    outcome = BalanceShown;
                    record = u"none"_s;
                }
                QTest::addRow("%s, %s", kind.name, fault.name)
                    << kind.reader << QList<QByteArray>{"card " + kind.card} << kind.tradeType
                    << fault.faults << int(outcome) << record << fault.next;
            }
        }

        // Reader faults: the card read ends before anything reaches the server.
        const struct
        {
            const char *name;
            Reader reader;
            QList<QByteArray> setup;
            int tradeType;
            Outcome outcome;
            const char *record;
            QStringList faults = {};
        } readerCases[] = {
            {"swipe cancelled", Serial, {"fault cancel swipe"}, Sale, Abandoned, "none"},
            {"swipe timed out", Serial, {"fault timeout swipe"}, Sale, Abandoned, "none"},
            {"swipe read error", Serial, {"fault readerror swipe"}, Sale, Abandoned, "none"},
            {"repayment swipe cancelled",
             Serial,
             {"fault cancel swipe"},
             Repayment,
             Abandoned,
             "none"},
            {"serial reader unplugged at the swipe",
             Serial,
             {"fault unplug swipe"},
             Sale,
             Abandoned,
             "none"},
            {"serial chip card read cancelled",
             Serial,
             {"card chip", "fault cancel chip"},
             Sale,
             Abandoned,
             "none"},
            {"split frames", Serial, {"split 4"}, Sale, Approved, "0000/0"},
            {"garbage before frames", Serial, {"garbage on"}, Sale, Approved, "0000/0"},
            {"split frames, chip", Serial, {"card chip", "split 3"}, Sale, Approved, "0000/0"},
            {"garbage before frames, balance",
             Serial,
             {"garbage on"},
             Balance,
             BalanceShown,
             "none"},
            {"serial chip card refuses the approval",
             Serial,
             {"card chip", "writeic 02"},
             Sale,
             Failed,
             "0000/1"},
            {"PC/SC read cancelled",
             Pcsc,
             {"card chip dda", "fault cancel trade"},
             Sale,
             Abandoned,
             "none"},
            {"PC/SC read timed out",
             Pcsc,
             {"card magstripe", "fault timeout trade"},
             Sale,
             Abandoned,
             "none"},
            {"PC/SC reader unplugged at the read",
             Pcsc,
             {"card chip dda", "fault unplug trade"},
             Sale,
             Abandoned,
             "none"},
            {"PC/SC chip card refuses the approval",
             Pcsc,
             {"card chip dda-declines-online"},
             Sale,
             Failed,
             "0000/1"},
            {"PC/SC swipe sale", Pcsc, {"card magstripe"}, Sale, Approved, "0000/0"},
            // A card that never accepted the issuer's answer did not confirm
            // the trade: it is reversed exactly as a declined one.
            {"serial reader unplugged before the card hears the issuer",
             Serial,
             {"card chip", "fault unplug writeic"},
             Sale,
             Failed,
             "0000/1"},
            {"PC/SC reader unplugged while the server decides",
             Pcsc,
             {"card chip dda", "unplug after the read"},
             Sale,
             Failed,
             "0000/1"},
            {"serial card removed after the server approved",
             Serial,
             {"card chip", "writeic removed"},
             Sale,
             Failed,
             "0000/1"},
            {"serial card answers the issuer with an error",
             Serial,
             {"card chip", "writeic 01"},
             Sale,
             Failed,
             "0000/1"},
            {"PC/SC card removed after the server approved",
             Pcsc,
             {"card chip dda", "secondac removed"},
             Sale,
             Failed,
             "0000/1"},
            {"PC/SC card answers the second GENERATE AC with an error",
             Pcsc,
             {"card chip dda", "secondac 6F00"},
             Sale,
             Failed,
             "0000/1"},
            // The trading page loses every reversal it sends; the query finds
            // the trade booked, and the reversal still owed is sent again.
            {"PC/SC card declines, every reversal of the trading page lost",
             Pcsc,
             {"card chip dda-declines-online"},
             Sale,
             Failed,
             "0000/1",
             {u"reversal-drop=3"_s}},
            {"serial card declines, every reversal of the trading page lost",
             Serial,
             {"card chip", "writeic 02"},
             Sale,
             Failed,
             "0000/1",
             {u"reversal-drop=3"_s}},
            // No reversal exists for a recharge: customer service settles it.
            {"PC/SC card declines a recharge the server approved",
             Pcsc,
             {"card chip dda-declines-online"},
             Recharge,
             InDoubt,
             "0000/0"},
            {"reader check while the card waits for the issuer",
             Pcsc,
             {"card chip dda", "reader check after the read"},
             Sale,
             Approved,
             "0000/0"},
            {"PC/SC reader unplugged while the server decides, swipe",
             Pcsc,
             {"card magstripe", "unplug after the read"},
             Sale,
             Approved,
             "0000/0"},
        };
        for (const auto &c : readerCases)
            QTest::newRow(c.name) << c.reader << c.setup << c.tradeType << c.faults
                                  << int(c.outcome) << QString::fromLatin1(c.record) << false;
    }

    void settles()
    {
        QFETCH(Reader, reader);
        QFETCH(QList<QByteArray>, readerSetup);
        QFETCH(int, tradeType);
        QFETCH(QStringList, faults);
        QFETCH(int, outcome);
        QFETCH(QString, record);
        QFETCH(bool, next);
        m_unplugAfterRead = readerSetup.removeAll("unplug after the read") > 0;
        m_checkAfterRead = readerSetup.removeAll("reader check after the read") > 0;

        if (reader == Pcsc && !startPcsc()) {
            if (!m_pcscSkip.isEmpty())
                QSKIP(qPrintable(m_pcscSkip));
            QFAIL("the PC/SC reader is not ready");
        }
        plugIn(reader);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(m_server.reset());
        QVERIFY(control(reader, "reset"));
        const QByteArray card =
            readerSetup.first().startsWith("card ") ? readerSetup.first() : "card magstripe";
        QVERIFY(control(reader, card));
        QVERIFY(m_server.clearTrades());
        if (tradeType == Void)
            approvedSale();
        for (const QByteArray &line : readerSetup)
            QVERIFY(control(reader, line));
        const bool unplugs = m_unplugAfterRead || readerSetup.last().startsWith("fault unplug");

        m_urls.opened.clear();
        int page = 0;
        const Outcome got = trade(tradeType, faults, !next, &page);
        m_unplugAfterRead = false;
        m_checkAfterRead = false;
        // The page the trade ended on lets go of it, as the result pages do.
        ZVManager::tradeBusy = false;
        // The merchant plugs the reader back in, whatever the trade showed.
        if (unplugs) {
            if (reader == Serial) {
                QVERIFY(startSerial());
            } else {
                // A second unplug in one pcscd run did not bring the virtual
                // reader back here: it comes back with a pcscd of its own.
                m_pcsc.stop();
                m_pcscUp = false;
                QVERIFY(startPcsc());
            }
        }
        const QJsonArray trades = m_server.trades();
        QVERIFY2(page >= 0, qPrintable(u"the trade went astray: %1"_s.arg(page)));
        QCOMPARE(outcomeName(got), outcomeName(Outcome(outcome)));
        QCOMPARE(recordOf(trades), record);
        judge(trades, got);
        if (QTest::currentTestFailed())
            return;
        if (tradeType == Void) {
            // The sale is voided behind a void the server approved only.
            QString saleCancel;
            for (const QJsonValue &v : trades) {
                if (cell(v.toObject(), "syssn") == m_saleSyssn)
                    saleCancel = cell(v.toObject(), "cancel");
            }
            QCOMPARE(saleCancel, recordOf(trades) == u"0000/0"_s ? u"2"_s : u"0"_s);
        }
        if (tradeType == OrderPayment) {
            endOrderPayment(trades, got);
            if (QTest::currentTestFailed())
                return;
        }

        // The program takes the next trade: the reader answers, and a trade
        // sent while a late answer is still on its way is settled by its own.
        QVERIFY(control(reader, "reset"));
        QVERIFY(reader == Serial ? serialIdsAnswered() : pcscIdsAnswered());
        if (next) {
            QVERIFY(control(reader, card));
            QVERIFY(m_server.clearTrades());
            const QString firstClisn = ZVManager::clisn;
            // After a void, the next trade is a sale: the voided sale is gone.
            const int nextType = tradeType == Void ? int(Sale) : tradeType;
            const Outcome then = trade(nextType, {}, true, &page);
            QVERIFY(ZVManager::clisn != firstClisn);
            const QJsonArray later = m_server.trades();
            const Outcome expected = nextType == Balance ? BalanceShown : Approved;
            QCOMPARE(outcomeName(then), outcomeName(expected));
            judge(later, then);
        }
    }
};

QTEST_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
