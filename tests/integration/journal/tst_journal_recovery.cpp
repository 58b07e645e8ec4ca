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
    // before they are answered would be theirs, not the sale's.
    void waitUntilServerIsQuiet()
    {
        qsizetype seen = -1;
        for (int quietTicks = 0, tick = 0; quietTicks < 5 && tick < 75; ++tick) {
            const qsizetype now = m_server.requests().size();
            quietTicks = now == seen ? quietTicks + 1 : 0;
            seen = now;
            QTest::qWait(200);
        }
    }

    // The last line a settle run printed, and its exit code. Faults are armed
    // before it starts.
    QString settle(int *exitCode, const QStringList &faults = {})
    {
        for (const QString &fault : faults)
            m_server.fault(fault, 1);
        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral(JOURNAL_PROBE),
                    {m_server.stateDir(), m_home.path(), m_reader.portName(), m_reader.stateDir(),
                     u"settle"_s});
        probe.waitForFinished(90000);
        const QStringList printed =
            QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        *exitCode = probe.exitCode();
        return printed.isEmpty() ? QString() : printed.last();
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
            << "magstripe" << QStringList{u"late"_s} << QByteArray() << "sent" << kSalePath << 6
            << "0000/0" << 0;
        QTest::newRow("payment refused, answer held back")
            << "magstripe" << QStringList{u"refuse"_s, u"late"_s} << QByteArray() << "sent"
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

        QVERIFY(m_reader.control("card " + card.toLatin1()));
        if (!readerCtl.isEmpty())
            QVERIFY(m_reader.control(readerCtl));

        QProcess trade;
        QStringList printed;
        QVERIFY(startTrade(trade, card, &printed));
        QVERIFY(!printed.isEmpty() && printed.last().startsWith(u"card "_s));
        const QStringList cardData = printed.last().split(u' ');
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
        trade.kill(); // SIGKILL: nothing of the program runs after this
        QVERIFY(trade.waitForFinished(5000));
        QCOMPARE(trade.exitStatus(), QProcess::CrashExit);

        // Card data never reaches the journal.
        const QString journal = journalText();
        QVERIFY(!journal.isEmpty());
        for (int i = 1; i < cardData.size(); ++i)
            QVERIFY2(!journal.contains(cardData.at(i), Qt::CaseInsensitive), "card data journaled");

        m_server.reset(); // held answers and lost reversals are over
        int exitCode = -1;
        QCOMPARE(settle(&exitCode), QStringLiteral("settled %1").arg(page));
        QCOMPARE(exitCode, 0);
        QCOMPARE(journalState(), u"settled"_s);

        int effective = -1;
        QCOMPARE(payments(&effective), QStringList{record});
        QCOMPARE(effective, reversals);
    }

    // A server out of reach at the next start leaves the trade unsettled;
    // the start after that settles it.
    void unreachableServerKeepsTheTrade()
    {
        QVERIFY(m_reader.control("card magstripe"));
        QProcess trade;
        QStringList printed;
        QVERIFY(startTrade(trade, u"magstripe"_s, &printed));
        waitUntilServerIsQuiet();
        QVERIFY(m_server.fault(u"late"_s, 1));
        trade.write("go\n");
        QTRY_VERIFY_WITH_TIMEOUT(journalState() == u"sent"_s && m_server.requestCount(kSalePath),
                                 60000);
        trade.kill();
        QVERIFY(trade.waitForFinished(5000));
        m_server.reset();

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
