// A trade survives the program's death: the program (journal_probe, the main
// window with its pages) is killed with SIGKILL at each point where a payment
// or reversal is under way, and the next start settles the trade as the
// payment server's own record has it: one payment, never two reversals.

#include "SimReaderProcess.h"
#include "SimServerProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kSalePath = u"/trade/payment2"_s;
const QString kReversalPath = u"/trade/reversal"_s;

} // namespace

class TestJournalRecovery : public QObject
{
    Q_OBJECT

private:
    SimServerProcess m_server;
    SimReaderProcess m_reader;
    QTemporaryDir m_home;

    // Starts a trading probe and waits for its "ready" line; the lines before
    // it are returned in printed.
    bool startTrade(QProcess &probe, const QString &card, QStringList *printed)
    {
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.setProcessEnvironment(probeEnvironment());
        probe.start(QStringLiteral(JOURNAL_PROBE),
                    {m_server.stateDir(), m_home.path(), m_reader.portName(), m_reader.stateDir(),
                     u"trade"_s, card});
        while (probe.waitForReadyRead(60000) || probe.canReadLine()) {
            while (probe.canReadLine()) {
                const QString line = QString::fromUtf8(probe.readLine()).trimmed();
                if (line == u"ready"_s)
                    return true;
                printed->append(line);
            }
        }
        qWarning() << "probe not ready:" << *printed;
        return false;
    }

    // The window's own start-up requests (the tool list, the reader report)
    // may still be on their way when the card has been read: a fault armed
    // before they are answered would be theirs, not the sale's. Faults that
    // any request can take ("refuse") need this; the sale's own ones
    // ("payment-late") do not. Two quiet seconds leave room for a busy machine.
    void waitUntilServerIsQuiet()
    {
        qsizetype seen = -1;
        for (int quietTicks = 0, tick = 0; quietTicks < 10 && tick < 75; ++tick) {
            const qsizetype now = m_server.requests().size();
            quietTicks = now == seen ? quietTicks + 1 : 0;
            seen = now;
            QTest::qWait(200);
        }
    }

    QString m_probeTimeout; // JOURNAL_PROBE_TIMEOUT for the probes, when set

    QProcessEnvironment probeEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!m_probeTimeout.isEmpty())
            env.insert(u"JOURNAL_PROBE_TIMEOUT"_s, m_probeTimeout);
        return env;
    }

    // What a settle run printed, and its exit code. Faults are armed before
    // it starts.
    QStringList settleRun(const QString &mode, int *exitCode, const QStringList &faults = {})
    {
        for (const QString &fault : faults)
            m_server.fault(fault, 1);
        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.setProcessEnvironment(probeEnvironment());
        probe.start(
            QStringLiteral(JOURNAL_PROBE),
            {m_server.stateDir(), m_home.path(), m_reader.portName(), m_reader.stateDir(), mode});
        probe.waitForFinished(150000);
        *exitCode = probe.exitCode();
        return QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    // The last line a settle run printed.
    QString settle(int *exitCode, const QStringList &faults = {})
    {
        const QStringList printed = settleRun(u"settle"_s, exitCode, faults);
        return printed.isEmpty() ? QString() : printed.last();
    }

    QJsonArray journalTrades() const
    {
        return QJsonDocument::fromJson(journalText().toUtf8())
            .object()
            .value(u"trades"_s)
            .toArray();
    }

    // A trade sent with faults armed and then cut off by SIGKILL once the
    // journal holds it in killAt and the server saw requestPath; the server's
    // faults are then switched off. cardData gets what the probe read.
    void killedTrade(const QString &card, const QStringList &faults, const QString &killAt,
                     const QString &requestPath, const QString &probeCard = {},
                     QStringList *cardData = nullptr)
    {
        QVERIFY(m_reader.control("card " + card.toLatin1()));
        QProcess trade;
        QStringList printed;
        QVERIFY(startTrade(trade, probeCard.isEmpty() ? card : probeCard, &printed));
        QVERIFY(!printed.isEmpty() && printed.last().startsWith(u"card "_s));
        if (cardData)
            *cardData = printed.last().split(u' ').mid(1);
        waitUntilServerIsQuiet();
        QVERIFY(m_server.clearRequests());
        for (const QString &fault : faults) {
            const QString name = fault.section(u'=', 0, 0);
            QVERIFY(
                m_server.fault(name, fault.contains(u'=') ? fault.section(u'=', 1).toInt() : 1));
        }
        trade.write("go\n");
        QTRY_VERIFY_WITH_TIMEOUT(journalState() == killAt && m_server.requestCount(requestPath) > 0,
                                 60000);
        trade.kill(); // nothing of the program runs after this
        QVERIFY(trade.waitForFinished(5000));
        QCOMPARE(trade.exitStatus(), QProcess::CrashExit);
        m_server.reset();   // held answers and lost reversals are over
        QTest::qWait(1000); // the next trade in a second of its own
    }

    QString journalText() const
    {
        const QDir folder(m_home.filePath(u"data/journal"_s));
        const QStringList files = folder.entryList({u"trades-*.json"_s}, QDir::Files);
        if (files.size() != 1)
            return {};
        QFile file(folder.filePath(files.first()));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QString journalState() const
    {
        const QJsonArray trades =
            QJsonDocument::fromJson(journalText().toUtf8()).object().value(u"trades"_s).toArray();
        return trades.isEmpty() ? QString() : trades.last().toObject().value(u"state"_s).toString();
    }

    // The server's record: its payments as "respcd/cancel", and how many
    // reversals actually reversed something.
    QStringList payments(int *effectiveReversals)
    {
        QStringList out;
        *effectiveReversals = 0;
        for (const QJsonValue &v : m_server.trades()) {
            const QJsonObject t = v.toObject();
            if (t.value(u"kind"_s).toString() == u"payment"_s)
                out << t.value(u"respcd"_s).toString() + u'/' + t.value(u"cancel"_s).toString();
            else if (t.value(u"reversed"_s).toBool())
                ++*effectiveReversals;
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(QStringLiteral(MIRA_SIM_SERVER), {u"--late-ms"_s, u"20000"_s}),
                 qPrintable(m_server.errorText()));
        QVERIFY(m_reader.start());
    }

    void init()
    {
        m_probeTimeout.clear();
        QVERIFY(m_server.reset());
        QVERIFY(m_server.clearTrades());
        QVERIFY(m_reader.control("reset"));
        QDir(m_home.filePath(u"data/journal"_s)).removeRecursively();
        // Each probe names its trade by the second it reads the card in: a
        // fresh second keeps one row's trade from being taken for another's.
        QTest::qWait(1000);
    }

    void settlesAfterKill_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QStringList>("faults");   // armed before the payment leaves
        QTest::addColumn<QByteArray>("readerCtl"); // the reader's behaviour
        QTest::addColumn<QString>("killAt");       // journal state that marks the point
        QTest::addColumn<QString>("requestPath");  // request the server must have seen
        QTest::addColumn<int>("page");             // where the next start ends
        QTest::addColumn<QString>("record");       // the server's payment, after settling
        QTest::addColumn<int>("reversals");        // reversals that took effect

        QTest::newRow("payment sent, answer held back")
            << "magstripe" << QStringList{u"payment-late"_s} << QByteArray() << "sent" << kSalePath
            << 6 << "0000/0" << 0;
        QTest::newRow("payment refused, answer held back")
            << "magstripe" << QStringList{u"refuse"_s, u"payment-late"_s} << QByteArray() << "sent"
            << kSalePath << 7 << "1007/0" << 0;
        // The server approved, but the card never confirmed it before the
        // program died: the trade is taken back with its own chip data.
        QTest::newRow("approved, card never completed")
            << "chip" << QStringList() << QByteArray("fault silent writeic") << "answered"
            << kSalePath << 7 << "0000/1" << 1;
        // The card declined; its reversal was lost and the program died: the
        // next start finds the trade booked and sends the reversal still owed.
        QTest::newRow("card declined, killed in reversal sent")
            << "chip" << QStringList{u"reversal-drop=9"_s} << QByteArray("writeic 02")
            << "reversal sent" << kReversalPath << 7 << "0000/1" << 1;
        QTest::newRow("reversal sent, answer held back")
            << "magstripe" << QStringList{u"payment-1101"_s, u"reversal-late"_s} << QByteArray()
            << "reversal sent" << kReversalPath << 7 << "0000/1" << 1;
        QTest::newRow("reversal lost, next start reverses")
            << "magstripe" << QStringList{u"payment-1101"_s, u"reversal-drop=9"_s} << QByteArray()
            << "reversal sent" << kReversalPath << 7 << "0000/1" << 1;
    }

    void settlesAfterKill()
    {
        QFETCH(QString, card);
        QFETCH(QStringList, faults);
        QFETCH(QByteArray, readerCtl);
        QFETCH(QString, killAt);
        QFETCH(QString, requestPath);
        QFETCH(int, page);
        QFETCH(QString, record);
        QFETCH(int, reversals);

        if (!readerCtl.isEmpty())
            QVERIFY(m_reader.control(readerCtl));
        QStringList cardData;
        killedTrade(card, faults, killAt, requestPath, {}, &cardData);
        if (QTest::currentTestFailed())
            return;

        // Track data and PIN block never reach the journal.
        const QString journal = journalText();
        QVERIFY(!journal.isEmpty());
        QCOMPARE(cardData.size(), 2);
        for (const QString &secret : cardData)
            QVERIFY2(!journal.contains(secret, Qt::CaseInsensitive), "card data journaled");

        int exitCode = -1;
        QCOMPARE(settle(&exitCode), QStringLiteral("settled %1").arg(page));
        QCOMPARE(exitCode, 0);
        QCOMPARE(journalState(), u"settled"_s);

        int effective = -1;
        QCOMPARE(payments(&effective), QStringList{record});
        QCOMPARE(effective, reversals);
    }

    // A payment lost on the way (network down) is never booked: once its
    // time-out is over, the query that finds nothing settles it as not booked,
    // and no later login asks about it again.
    void lostPaymentSettlesAsNotBooked()
    {
        m_probeTimeout = u"2"_s;
        killedTrade(u"magstripe"_s, {u"payment-drop"_s}, u"sent"_s, kSalePath);
        if (QTest::currentTestFailed())
            return;
        QTest::qWait(2500); // past the payment's time-out
        int exitCode = -1;
        QCOMPARE(settle(&exitCode), u"settled 7"_s);
        QCOMPARE(journalState(), u"settled"_s);
        QCOMPARE(journalTrades().last().toObject().value(u"outcome"_s).toString(), u"not booked"_s);
        int effective = -1;
        QCOMPARE(payments(&effective), QStringList());
        // The next login has nothing left to ask about.
        const QStringList again = settleRun(u"settle-all"_s, &exitCode);
        QCOMPARE(exitCode, 0);
        QVERIFY2(again.filter(u"page 8"_s).isEmpty(), qPrintable(again.join(u' ')));
    }

    // Every unsettled trade is worked through after one login, the oldest
    // first; one made on another reader waits for that reader without
    // holding up the others.
    void everyUnsettledTradeSettled_data()
    {
        QTest::addColumn<bool>("otherReaderFirst");
        QTest::newRow("two trades of this reader") << false;
        QTest::newRow("another reader's trade first in line") << true;
    }

    void everyUnsettledTradeSettled()
    {
        QFETCH(bool, otherReaderFirst);
        killedTrade(u"magstripe"_s, {u"payment-late"_s}, u"sent"_s, kSalePath);
        if (QTest::currentTestFailed())
            return;
        if (otherReaderFirst) {
            // The first trade becomes one of a reader not plugged in.
            QFile file(m_home.filePath(u"data/journal"_s) + u'/' +
                       QDir(m_home.filePath(u"data/journal"_s))
                           .entryList({u"trades-*.json"_s}, QDir::Files)
                           .value(0));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QString text = QString::fromUtf8(file.readAll());
            file.close();
            QVERIFY(text.contains(u"\"terminalid\""_s));
            text.replace(QRegularExpression(u"\"terminalid\": \"[^\"]*\""_s),
                         u"\"terminalid\": \"9999999999\""_s);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text.toUtf8());
            file.close();
        }
        killedTrade(u"magstripe"_s, {u"payment-late"_s}, u"sent"_s, kSalePath);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(journalTrades().size(), 2);

        int exitCode = -1;
        const QStringList printed = settleRun(u"settle-all"_s, &exitCode);
        QCOMPARE(exitCode, 0);
        QCOMPARE(printed.filter(u"settled 6"_s).size(), otherReaderFirst ? 1 : 2);
        QVERIFY(printed.filter(u"unsettled"_s).isEmpty());
        const QJsonArray trades = journalTrades();
        QCOMPARE(trades.at(0).toObject().value(u"state"_s).toString(),
                 otherReaderFirst ? u"sent"_s : u"settled"_s);
        QCOMPARE(trades.at(1).toObject().value(u"state"_s).toString(), u"settled"_s);
    }

    // An order payment recovered after a kill ends the order episode as the
    // pages do: the ordering program hears of it, once.
    void recoveredOrderTellsTheOrderingProgram()
    {
        killedTrade(u"magstripe"_s, {u"payment-late"_s}, u"sent"_s, u"/trade/payorder"_s,
                    u"order"_s);
        if (QTest::currentTestFailed())
            return;
        int exitCode = -1;
        const QStringList printed = settleRun(u"settle-all"_s, &exitCode);
        QCOMPARE(exitCode, 0);
        QCOMPARE(printed.filter(u"settled 6"_s).size(), 1);
        QCOMPARE(printed.filter(u"opened "_s),
                 QStringList{u"opened https://shop.example.com/paid?order=MIRA-ORDER-0001"_s});
        int effective = -1;
        QCOMPARE(payments(&effective), QStringList{u"0000/0"_s});
    }

    // A server out of reach at the next start leaves the trade unsettled;
    // the start after that settles it.
    void unreachableServerKeepsTheTrade()
    {
        killedTrade(u"magstripe"_s, {u"payment-late"_s}, u"sent"_s, kSalePath);
        if (QTest::currentTestFailed())
            return;

        int exitCode = -1;
        QCOMPARE(settle(&exitCode, {u"query-drop"_s}), u"unsettled"_s);
        QCOMPARE(exitCode, 3);
        QCOMPARE(journalState(), u"sent"_s);

        QCOMPARE(settle(&exitCode), u"settled 6"_s);
        QCOMPARE(journalState(), u"settled"_s);
        int effective = -1;
        QCOMPARE(payments(&effective), QStringList{u"0000/0"_s});
    }
};

QTEST_GUILESS_MAIN(TestJournalRecovery)
#include "tst_journal_recovery.moc"
