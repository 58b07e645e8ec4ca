/*
 * Exercises TradeJournal, a per-account file that records each trade when it is sent and tracks it
 * until it is settled. A trade is found by clisn and txdtm. markAnswered stores the server's
 * serial, markReversalSent moves the trade to ReversalSent, and settle makes it final, after which
 * later changes are refused and the first outcome stays. Each change must reach the file, because
 * a new journal reads it back through load(). Beyond KeptSettled the oldest settled trades are
 * dropped while unsettled ones stay, and an unreadable file is renamed aside so the journal starts
 * empty.
 */
#include "TradeJournal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a trade with fixed fields and the given serial; type 1 also marks it as a chip trade.
// Every trade shares the same txdtm.
TradeJournal::Entry trade(const QString &clisn, int tradeType = 0)
{
    TradeJournal::Entry e;
    e.tradeType = tradeType;
    e.chip = tradeType == 1;
    e.txamt = QStringLiteral("1288");
    e.terminalId = QStringLiteral("1234567890");
    e.clisn = clisn;
    e.txdtm = QStringLiteral("2026-12-14 09:05:07");
    e.psamId = QStringLiteral("P0001");
    e.macHex = QStringLiteral("0A1B2C3D4E5F6071");
    return e;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Fails on a short write as well as on a failed open.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestTradeJournal : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString folder() const { return m_dir.filePath(QStringLiteral("journal")); }

private slots:
    // Each test starts without the journal folder left by earlier tests.
    void init() { QDir(folder()).removeRecursively(); }

    // Every state change survives a restart, and the first unfinished trade
    // is the one offered for settling.
    void statesSurviveReload()
    {
        {
            // The inner scope destroys this journal before the reread, so the second journal sees
            // only what reached the file.
            TradeJournal journal(folder(), QStringLiteral("u1"));
            QVERIFY(journal.load());
            QVERIFY(journal.recordSent(trade(QStringLiteral("000001"))));
            QVERIFY(journal.settle(QStringLiteral("000001"), QStringLiteral("2026-12-14 09:05:07"),
                                   QStringLiteral("approved")));
            TradeJournal::Entry second = trade(QStringLiteral("000002"), 1);
            second.iccData = QStringLiteral("sealed-icc");
            second.cardSeqNum = QStringLiteral("sealed-seq");
            second.orderNo = QStringLiteral("MIRA-ORDER-0001");
            second.callbackUrl = QStringLiteral("https://shop.example.com/paid?order=1");
            QVERIFY(journal.recordSent(second));
            QVERIFY(
                journal.markAnswered(QStringLiteral("000002"), second.txdtm, QStringLiteral("88")));
            QVERIFY(journal.markReversalSent(QStringLiteral("000002"), second.txdtm));
        }
        TradeJournal reread(folder(), QStringLiteral("u1"));
        QVERIFY(reread.load());
        QCOMPARE(reread.entries().size(), 2);
        QCOMPARE(reread.entries().at(0).state, TradeJournal::State::Settled);
        QCOMPARE(reread.entries().at(0).outcome, QStringLiteral("approved"));
        const auto open = reread.unsettled();
        QVERIFY(open.has_value());
        QCOMPARE(open->clisn, QStringLiteral("000002"));
        QCOMPARE(open->state, TradeJournal::State::ReversalSent);
        QCOMPARE(open->syssn, QStringLiteral("88"));
        QCOMPARE(open->psamId, QStringLiteral("P0001"));
        QCOMPARE(open->tradeType, 1);
        QVERIFY(open->chip);
        QCOMPARE(open->macHex, QStringLiteral("0A1B2C3D4E5F6071"));
        QCOMPARE(open->iccData, QStringLiteral("sealed-icc"));
        QCOMPARE(open->cardSeqNum, QStringLiteral("sealed-seq"));
        QCOMPARE(open->orderNo, QStringLiteral("MIRA-ORDER-0001"));
        QCOMPARE(open->callbackUrl, QStringLiteral("https://shop.example.com/paid?order=1"));
        // The send time is the first record's, not the last change's.
        QVERIFY(open->sent.isValid());
        QVERIFY(open->sent <= open->updated);
        // Only the second trade is offered; the settled first one is not.
        QCOMPARE(reread.unsettledEntries().size(), 1);
    }

    // Several trades left open are all offered, oldest first.
    void everyUnsettledTradeListed()
    {
        TradeJournal journal(folder(), QStringLiteral("u1"));
        // recordSent is used here without load() on an empty folder.
        for (const char *clisn : {"000011", "000012", "000013"})
            QVERIFY(journal.recordSent(trade(QString::fromLatin1(clisn))));
        QVERIFY(
            journal.settle(QStringLiteral("000012"), trade({}).txdtm, QStringLiteral("failed")));
        const QList<TradeJournal::Entry> open = journal.unsettledEntries();
        QCOMPARE(open.size(), 2);
        QCOMPARE(open.at(0).clisn, QStringLiteral("000011"));
        QCOMPARE(open.at(1).clisn, QStringLiteral("000013"));
    }

    // The first settling names the outcome: a failure page shown after a
    // trade was settled as never booked keeps "not booked".
    void firstOutcomeStays()
    {
        TradeJournal journal(folder(), QStringLiteral("u1"));
        const TradeJournal::Entry e = trade(QStringLiteral("000014"));
        QVERIFY(journal.recordSent(e));
        QVERIFY(journal.settle(e.clisn, e.txdtm, QStringLiteral("not booked")));
        // The second settle still reports success but leaves the outcome unchanged.
        QVERIFY(journal.settle(e.clisn, e.txdtm, QStringLiteral("failed")));
        QCOMPARE(journal.entries().first().outcome, QStringLiteral("not booked"));
    }

    // It names the merchant's trades and holds chip data: the owner's only.
    void ownerOnly()
    {
        TradeJournal journal(folder(), QStringLiteral("u1"));
        QVERIFY(journal.recordSent(trade(QStringLiteral("000015"))));
        const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther |
                                                QFileDevice::ExeGroup | QFileDevice::ExeOther;
        // Of the owner read/write bits and every group or other bit, the file may have only owner
        // read and write set; the folder may have none of the group or other bits.
        QCOMPARE(QFile::permissions(journal.filePath()) & (owner | others), owner);
        QCOMPARE(QFile::permissions(folder()) & others, QFileDevice::Permissions());
    }

    // A journal that cannot be written says why.
    void unwritableSaysWhy()
    {
        // A plain file in place of the journal folder makes the inner folder impossible to create.
        QVERIFY(writeFile(folder(), "not a folder"));
        TradeJournal journal(folder() + QStringLiteral("/inner"), QStringLiteral("u1"));
        QVERIFY(!journal.recordSent(trade(QStringLiteral("000016"))));
        QVERIFY(!journal.lastError().isEmpty());
        // Removed here so later tests can create the journal folder again.
        QFile::remove(folder());
    }

    // A settled trade is final: later answers do not reopen it.
    void settledStaysSettled()
    {
        TradeJournal journal(folder(), QStringLiteral("u1"));
        const TradeJournal::Entry e = trade(QStringLiteral("000003"));
        QVERIFY(journal.recordSent(e));
        QVERIFY(journal.settle(e.clisn, e.txdtm, QStringLiteral("failed")));
        // After settling, both updates are refused and no open trade remains.
        QVERIFY(!journal.markAnswered(e.clisn, e.txdtm, QStringLiteral("1")));
        QVERIFY(!journal.markReversalSent(e.clisn, e.txdtm));
        QVERIFY(!journal.unsettled().has_value());
    }

    // Only the last few settled trades are kept; an unsettled one never goes,
    // however old.
    void keepsLastSettledOnly()
    {
        TradeJournal journal(folder(), QStringLiteral("u1"));
        QVERIFY(journal.recordSent(trade(QStringLiteral("100000"))));
        // With trade 100000 left open, trades 000001 up to KeptSettled + 3 are each recorded and
        // settled.
        for (int i = 1; i <= TradeJournal::KeptSettled + 3; ++i) {
            const TradeJournal::Entry e =
                trade(QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')));
            QVERIFY(journal.recordSent(e));
            QVERIFY(journal.settle(e.clisn, e.txdtm, QStringLiteral("approved")));
        }
        TradeJournal reread(folder(), QStringLiteral("u1"));
        QVERIFY(reread.load());
        // The last kept serial is 000008 = KeptSettled + 3, so KeptSettled is 5. The three oldest
        // settled trades are gone, and 000004 to 000008 remain after the open trade, which stays
        // first.
        QCOMPARE(reread.entries().size(), TradeJournal::KeptSettled + 1);
        QCOMPARE(reread.entries().first().clisn, QStringLiteral("100000"));
        QCOMPARE(reread.entries().at(1).clisn, QStringLiteral("000004"));
        QCOMPARE(reread.entries().last().clisn, QStringLiteral("000008"));
    }

    // A write cut off by a crash leaves a temporary file beside the journal;
    // the last complete journal is what counts.
    void staleTemporaryFileIgnored()
    {
        TradeJournal journal(folder(), QStringLiteral("u1"));
        QVERIFY(journal.recordSent(trade(QStringLiteral("000005"))));
        // Leftover bytes of a half-written file, named like a temporary copy beside the journal.
        QVERIFY(writeFile(journal.filePath() + QStringLiteral(".Ab12Cd"), "{\"format\":1,\"tra"));
        TradeJournal reread(folder(), QStringLiteral("u1"));
        QVERIFY(reread.load());
        QCOMPARE(reread.entries().size(), 1);
        QCOMPARE(reread.unsettled()->clisn, QStringLiteral("000005"));
    }

    void corruptJournalKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("truncated") << QByteArray("{\"format\":1,\"trades\":[{\"clisn\":");
        // The explicit length of 9 keeps the leading zero byte as part of the content.
        QTest::newRow("not json") << QByteArray("\x00\x01garbage", 9);
        QTest::newRow("unknown format") << QByteArray("{\"format\":7,\"trades\":[]}");
        QTest::newRow("array root") << QByteArray("[1,2]");
        QTest::newRow("entry without serial")
            << QByteArray("{\"format\":1,\"trades\":[{\"tradetype\":0,\"txdtm\":\"x\","
                          "\"state\":\"sent\"}]}");
        QTest::newRow("unknown state")
            << QByteArray("{\"format\":1,\"trades\":[{\"tradetype\":0,\"clisn\":\"1\","
                          "\"txdtm\":\"x\",\"state\":\"maybe\"}]}");
        QTest::newRow("entry not an object") << QByteArray("{\"format\":1,\"trades\":[\"a\"]}");
    }

    // An unreadable journal is moved aside (support can still read it) and
    // does not stop the program: the journal starts empty and works.
    void corruptJournalKeptAside()
    {
        QFETCH(QByteArray, content);
        TradeJournal journal(folder(), QStringLiteral("u1"));
        QVERIFY(QDir().mkpath(folder()));
        QVERIFY(writeFile(journal.filePath(), content));
        // The warning must contain "unreadable"; ignoreMessage also fails the test if it never
        // appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unreadable")));
        QVERIFY(!journal.load());
        QVERIFY(journal.entries().isEmpty());
        const QStringList aside =
            QDir(folder()).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files);
        // Exactly one copy is set aside, and it holds the original bytes unchanged.
        QCOMPARE(aside.size(), 1);
        QFile kept(QDir(folder()).filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        // The journal still works after the failure. The reread finds only the new trade, so the
        // copy set aside is not read back.
        QVERIFY(journal.recordSent(trade(QStringLiteral("000006"))));
        TradeJournal reread(folder(), QStringLiteral("u1"));
        QVERIFY(reread.load());
        QCOMPARE(reread.entries().size(), 1);
    }

    // Each merchant account has its own journal; an id from the server never
    // leads the file out of the journal folder.
    void journalPerAccount()
    {
        TradeJournal first(folder(), QStringLiteral("u1"));
        QVERIFY(first.recordSent(trade(QStringLiteral("000007"))));
        TradeJournal other(folder(), QStringLiteral("u2"));
        QVERIFY(other.load());
        QVERIFY(!other.unsettled().has_value());

        TradeJournal hostile(folder(), QStringLiteral("../../escape"));
        // The hostile id does not move the file out of the folder: the file's directory is the
        // journal folder itself.
        QCOMPARE(QFileInfo(hostile.filePath()).absolutePath(),
                 QFileInfo(folder()).absoluteFilePath());
        QVERIFY(hostile.recordSent(trade(QStringLiteral("000008"))));
        QVERIFY(QFileInfo::exists(hostile.filePath()));
    }

    // A journal that cannot be written is reported, never taken as written.
    void unwritableFolderReported()
    {
        const QString blocked = m_dir.filePath(QStringLiteral("blocked"));
        // Here the journal's own folder is a plain file, rather than its parent as in
        // unwritableSaysWhy; the warning must contain "folder".
        QVERIFY(writeFile(blocked, "a file where the folder should be"));
        TradeJournal journal(blocked, QStringLiteral("u1"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("folder")));
        QVERIFY(!journal.recordSent(trade(QStringLiteral("000010"))));
    }
};

QTEST_GUILESS_MAIN(TestTradeJournal)
#include "tst_tradejournal.moc"
