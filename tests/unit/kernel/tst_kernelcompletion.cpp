// Steps 6 and 7 as card transcripts: terminal action analysis, both GENERATE
// ACs, issuer authentication and scripts, the data handed to the host, and
// the cancel / time-out / link failure overrides.
#include "KernelCrypto.h"
#include "KernelHarness.h"

#include <QTest>

using namespace emv;

namespace {

// Tests of the kernel's final steps, driven through KernelHarness transcripts. start() runs until
// the transaction is decided or goes online; answerHost then hands a host answer to onlineResult
// to finish it. Tests check the P1 byte of each GENERATE AC (mid(4, 2) of the command), stored
// values such as 8A, DF31 and 98, TVR and TSI bits, and the order of commands. The reader failures
// set on h.device make start() return the cancel, time-out and link codes. kNoCvmNoIac empties the
// CVM list and an issuer action code, so the shipped profile can finish offline.
const QString kNoCvmNoIac =
    QStringLiteral("record 1 1/8E = 00000000000000001F03;record 1 1/9F0F = 0000000000");

// The response code is placed as given, two ASCII characters such as "00" (bytes 30 30), while the
// issuer data are decoded from hex; for arc "00" and no issuer data the answer is 8A 02 30 30.
int answerHost(Kernel &k, const QByteArray &arc, const QByteArray &issuerDataHex)
{
    QByteArray answer = QByteArray::fromHex("8A02") + arc + QByteArray::fromHex(issuerDataHex);
    return k.onlineResult(reinterpret_cast<const std::uint8_t *>(answer.constData()),
                          size_t(answer.size()));
}

} // namespace

class TestKernelCompletion : public QObject
{
    Q_OBJECT

private slots:
    // P1 values follow GENERATE AC: 40 TC, 80 ARQC, 00 AAC, with 10 added when CDA is asked for
    // (50, 90); arc is the value stored in 8A, empty when the transaction went online.
    void terminalActionAnalysis_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("edits");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("p1s");
        QTest::addColumn<QByteArray>("arc");
        QTest::newRow("shipped parameters: TC offline")
            << "sda" << kNoCvmNoIac << 1 << QStringList{QStringLiteral("40")} << QByteArray("5931");
        QTest::newRow("IAC-Online bit: ARQC")
            << "sda"
            << "" << 3 << QStringList{QStringLiteral("80")} << QByteArray();
        // The Track 2 PAN differs from 5A only in its last digit, which is enough for an AAC.
        QTest::newRow("PAN differs from Track 2")
            << "sda"
            << "record 1 1/57 = 6212345678901235D3012201123456789F" << 2
            << QStringList{QStringLiteral("00")} << QByteArray("5A31");
        QTest::newRow("IAC-Denial bit: AAC")
            << "sda"
            << "record 1 1/9F0E = 0000040000" << 2 << QStringList{QStringLiteral("00")}
            << QByteArray("5A31");
        QTest::newRow("card declines a TC request")
            << "sda" << kNoCvmNoIac + QStringLiteral(";card/decision = aac") << 2
            << QStringList{QStringLiteral("40")} << QByteArray("5931");
        QTest::newRow("card answers in template 77")
            << "dda"
            << "card/gac_format = 77" << 3 << QStringList{QStringLiteral("80")} << QByteArray();
        QTest::newRow("CDA: TC with a bad signature is declined")
            << "cda"
            << kNoCvmNoIac + QStringLiteral(";record 1 1/8C = 9F02069F03069F1A0295055F2A029A039C01")
            << 2 << QStringList{QStringLiteral("50")} << QByteArray("5931");
        // The first GENERATE AC asks for an ARQC with CDA (90); after the signature fails, the
        // second asks for an AAC (00).
        QTest::newRow("CDA: ARQC with a bad signature ends with AAC")
            << "cda"
            << "record 1 1/8C = 9F02069F03069F1A0295055F2A029A039C01" << 2
            << QStringList{QStringLiteral("90"), QStringLiteral("00")} << QByteArray("5A33");
    }
    // Every row must perform card risk management, and CdaFailed is expected exactly in the rows
    // that replace CDOL1 with the list ending 9A039C01.
    void terminalActionAnalysis()
    {
        QFETCH(QString, profile);
        QFETCH(QString, edits);
        QFETCH(int, result);
        QFETCH(QStringList, p1s);
        QFETCH(QByteArray, arc);
        KernelHarness h(profile.toStdString());
        h.edit(edits);
        Kernel &k = h.build();
        const int r = k.start();
        QVERIFY2(r == result, h.transcript().constData());
        QStringList sent;
        for (const QString &c : h.commandsStartingWith("80AE"))
            sent << c.mid(4, 2);
        QCOMPARE(sent, p1s);
        QCOMPARE(h.value(0x8A), arc);
        QVERIFY(k.tsiBit(tsi::CardRiskPerformed));
        QCOMPARE(k.tvrBit(tvr::CdaFailed), edits.contains(QLatin1StringView("9A039C01")));
    }

    // GAC1_CID replaces only the CID in the card's answer, while GAC1 replaces the whole answer;
    // all rows must end in ResultError.
    void badGenerateAcAnswers_data()
    {
        QTest::addColumn<QString>("edits");
        QTest::addColumn<QString>("message");
        QTest::newRow("TC for an ARQC request") << "fault/GAC1_CID = 40"
                                                << "";
        QTest::newRow("CID above BF") << "fault/GAC1_CID = C0"
                                      << "";
        QTest::newRow("service not allowed") << "fault/GAC1_CID = 81"
                                             << "\n  Service\n Not allowed\n NOT ACCEPTED";
        QTest::newRow("6985") << "fault/GAC1 = 6985"
                              << "";
        // Five bytes cannot hold CID, two-byte ATC and an eight-byte cryptogram.
        QTest::newRow("template 80 too short") << "fault/GAC1 = 8005800011AABB9000"
                                               << "";
        QTest::newRow("template 77 without ATC") << "fault/GAC1 = 77049F2701809000"
                                                 << "";
        // The length 0x18 = 24 covers two 9F27 objects (4 bytes each), 9F36 (5) and 9F26 (11); the
        // second CID makes it a duplicate.
        QTest::newRow("duplicate CID")
            << "fault/GAC1 = 77189F2701809F2701809F360200119F260811223344556677889000"
            << "";
    }
    void badGenerateAcAnswers()
    {
        QFETCH(QString, edits);
        QFETCH(QString, message);
        KernelHarness h("sda");
        h.edit(edits);
        Kernel &k = h.build();
        const int r = k.start();
        QVERIFY2(r == ResultError, h.transcript().constData());
        if (!message.isEmpty())
            QVERIFY(h.messages.contains(message));
    }

    void generateAcDataTheReaderCannotCarry_data()
    {
        // 80 AE P1 00 Lc data Le must fit the tunnel's 234 bytes.
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("result");
        QTest::newRow("228 bytes: sent") << 228 << int(ResultGoOnline);
        QTest::newRow("229 bytes: a card error, nothing sent") << 229 << int(ResultError);
    }
    void generateAcDataTheReaderCannotCarry()
    {
        QFETCH(int, length);
        QFETCH(int, result);
        KernelHarness h("sda");
        // CDOL1 asks for one 9F7C of the given length, so the GENERATE AC data are exactly that
        // many bytes: 5 header + 228 + Le = 234 fits, 229 gives 235.
        h.profile.set("record 1 1", "8C",
                      "9F7C81" + QByteArray::number(length, 16).toUpper().toStdString());
        Kernel &k = h.build();
        QVERIFY2(k.start() == result, h.transcript().constData());
        QCOMPARE(h.commandsStartingWith("80AE").size(), result == ResultError ? 0 : 1);
    }

    // With this CID value the kernel still goes online, but marks the transaction for advice and
    // shows the PIN try limit message.
    void cidMessagesAndAdvice()
    {
        KernelHarness h("sda");
        h.profile.set("fault", "GAC1_CID", "8A");
        Kernel &k = h.build();
        QCOMPARE(k.start(), int(ResultGoOnline));
        QVERIFY(k.transaction().advice);
        QVERIFY(h.messages.contains(QStringLiteral("\n  PIN Try Limit\n    exceeded")));
    }

    // The edited CDOL1 asks for 98 (20 bytes), and the card has no TDOL, so the hash is SHA-1 over
    // the default TDOL data only.
    void tcHashWithTheDefaultTdol()
    {
        KernelHarness h("sda");
        h.edit(kNoCvmNoIac +
               QStringLiteral(";record 1 1/8C = 9F02069F03069F1A0295055F2A029A039C019F37049814"));
        Kernel &k = h.build();
        QCOMPARE(k.start(), int(ResultApproved));
        const std::uint8_t version[2] = {0x00, 0x8C}; // default TDOL 9F0802: the card's 9F08
        const auto digest = sha1(version, 2);
        const QByteArray hash =
            QByteArray(reinterpret_cast<const char *>(digest.data()), 20).toHex().toUpper();
        // The hash must be stored in 98, flagged by DefaultTdolUsed and sent inside the first
        // GENERATE AC.
        QCOMPARE(h.value(0x98), hash);
        QVERIFY(k.tvrBit(tvr::DefaultTdolUsed));
        QVERIFY(h.commandsStartingWith("80AE").first().contains(QString::fromLatin1(hash)));
    }

    // Each script gives five bytes of results: a status byte (2x success, 1x failure at command x,
    // 00 not performed) and the script's 9F18 identifier, e.g. 12 00000003 for failure at the
    // second command.
    void issuerScripts_data()
    {
        QTest::addColumn<QByteArray>("issuerData");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QByteArray>("results");
        QTest::addColumn<bool>("failedBefore");
        QTest::addColumn<bool>("failedAfter");
        QTest::addColumn<int>("commandsSent");
        // 0x12 = 18 bytes: 9F18 with identifier 00000001 (7), then 86 09 (2) and a nine-byte
        // command with four data bytes.
        const QByteArray s71 = "71129F1804000000018609"
                               "84DA000004"
                               "11223344";
        const QByteArray s72 = "72129F1804000000028609"
                               "8424000004"
                               "11223344";
        const QByteArray two71 = "711D9F1804000000038609"
                                 "84DA000004"
                                 "11223344"
                                 "8609"
                                 "84DA000004"
                                 "55667788";
        QTest::newRow("before and after")
            << s71 + s72 << "" << QByteArray("20000000012000000002") << false << false << 2;
        QTest::newRow("second command fails")
            << two71 << "SCRIPT 2 = 6A80" << QByteArray("1200000003") << true << false << 2;
        QTest::newRow("warning counts as success")
            << two71 << "SCRIPT 1 = 6283" << QByteArray("2000000003") << false << false << 2;
        QTest::newRow("failure after the final GENERATE AC")
            << s72 << "SCRIPT 1 = 6985" << QByteArray("1100000002") << false << true << 1;
        // 130 bytes of script: over the 128-byte budget, not sent, and no script after it.
        QTest::newRow("130-byte script") << QByteArray("718182"
                                                       "9F180400000004"
                                                       "8679"
                                                       "84DA000074") +
                                                QByteArray(2 * 116, 'A') + s71
                                         << "" << QByteArray("0000000004") << true << false << 0;
        // Each script counts its length plus 2 against the budget of 128 bytes.
        QTest::newRow("126-byte script: at the budget")
            << QByteArray("717E9F1804000000058675"
                          "84DA000070") +
                   QByteArray(2 * 112, 'A')
            << "" << QByteArray("2000000005") << false << false << 1;
        QTest::newRow("127-byte script: over the budget")
            << QByteArray("717F9F1804000000058676"
                          "84DA000071") +
                   QByteArray(2 * 113, 'A')
            << "" << QByteArray("0000000005") << true << false << 0;
        // 71 06 claims six bytes, but its 9F18 needs four value bytes and gets three, so the
        // script reports zeros and sends nothing; the good script after it still runs.
        QTest::newRow("unparseable script, then a good one")
            << QByteArray("71069F1804000000") + s71 << "" << QByteArray("00000000002000000001")
            << true << false << 1;
    }
    // The results must match both as stored in DF31 and in transaction().scriptResults;
    // commandsSent counts the script commands the card received.
    void issuerScripts()
    {
        QFETCH(QByteArray, issuerData);
        QFETCH(QString, fault);
        QFETCH(QByteArray, results);
        QFETCH(bool, failedBefore);
        QFETCH(bool, failedAfter);
        QFETCH(int, commandsSent);
        KernelHarness h("sda");
        if (!fault.isEmpty())
            h.edit(QStringLiteral("fault/") + fault);
        Kernel &k = h.build();
        QCOMPARE(k.start(), int(ResultGoOnline));
        QCOMPARE(answerHost(k, "00", issuerData), int(ResultApproved));
        QCOMPARE(h.value(0xDF31), results);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(k.transaction().scriptResults.data()),
                            qsizetype(k.transaction().scriptResults.size()))
                     .toHex()
                     .toUpper(),
                 results);
        QCOMPARE(k.tvrBit(tvr::ScriptFailedBefore), failedBefore);
        QCOMPARE(k.tvrBit(tvr::ScriptFailedAfter), failedAfter);
        QVERIFY(k.tsiBit(tsi::ScriptPerformed));
        QCOMPARE(int(h.card->scriptCommands().size()), commandsSent);
        // 71 commands come before the second GENERATE AC, 72 commands after it.
        const QStringList all = h.commands();
        // Position of the final GENERATE AC in the whole transcript, used to check which side of
        // it each script command falls on.
        const int secondGac = int(all.lastIndexOf(h.commandsStartingWith("80AE").last()));
        for (int i = 0; i < all.size(); ++i) {
            if (all[i].startsWith(QLatin1StringView("84DA")))
                QVERIFY(i < secondGac);
            if (all[i].startsWith(QLatin1StringView("8424")))
                QVERIFY(i > secondGac);
        }
    }

    // referralAnswer is what the referral callback returns; 1 declines the referral in these rows.
    void issuerAnswers_data()
    {
        QTest::addColumn<QByteArray>("arc");
        QTest::addColumn<QByteArray>("issuerData");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("referralAnswer");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("authFailed");
        QTest::addColumn<int>("externalAuths");
        QTest::newRow("approved without issuer data")
            << QByteArray("00") << QByteArray() << "" << 0 << 1 << false << 0;
        QTest::newRow("issuer authentication fails")
            << QByteArray("00") << QByteArray("910A11223344556677883030") << "EXTAUTH = 6300" << 0
            << 1 << true << 1;
        QTest::newRow("referral approved")
            << QByteArray("01") << QByteArray() << "" << 0 << 1 << false << 0;
        QTest::newRow("referral declined")
            << QByteArray("01") << QByteArray() << "" << 1 << 2 << false << 0;
        QTest::newRow("declined") << QByteArray("51") << QByteArray() << "" << 0 << 2 << false << 0;
    }
    // The referral callback is installed after build() and before start(), and records the PAN it
    // was given.
    void issuerAnswers()
    {
        QFETCH(QByteArray, arc);
        QFETCH(QByteArray, issuerData);
        QFETCH(QString, fault);
        QFETCH(int, referralAnswer);
        QFETCH(int, result);
        QFETCH(bool, authFailed);
        QFETCH(int, externalAuths);
        KernelHarness h("sda");
        if (!fault.isEmpty())
            h.edit(QStringLiteral("fault/") + fault);
        Kernel &k = h.build();
        QString referredPan;
        k.callbacks().referral = [&](const std::string &pan) {
            referredPan = QString::fromStdString(pan);
            return referralAnswer;
        };
        QCOMPARE(k.start(), int(ResultGoOnline));
        QCOMPARE(answerHost(k, arc, issuerData), result);
        QCOMPARE(k.tvrBit(tvr::IssuerAuthFailed), authFailed);
        QCOMPARE(h.commandsStartingWith("0082").size(), externalAuths);
        // The final GENERATE AC asks for a TC (40) when approved and an AAC (00) otherwise.
        QCOMPARE(h.commandsStartingWith("80AE").last().mid(4, 2),
                 result == 1 ? QStringLiteral("40") : QStringLiteral("00"));
        if (arc == "01") {
            QCOMPARE(referredPan, QStringLiteral("6212345678901234"));
            QCOMPARE(k.transaction().completionMode, 8);
        }
    }

    // 5F34 value 10 is returned as the three digits "010".
    void dataForTheHost()
    {
        KernelHarness h("sda");
        h.profile.set("record 1 1", "5F34", "10");
        Kernel &k = h.build();
        QCOMPARE(k.start(), int(ResultGoOnline));
        QCOMPARE(k.panSequenceNumber(), std::string("010"));
        std::vector<std::uint32_t> tags;
        const auto &icc = k.iccData();
        // Walks iccData as TLV with one-byte lengths to list its tags in order.
        for (std::size_t i = 0; i < icc.size();) {
            std::uint32_t tag = icc[i++];
            // Low five bits all set mark a two-byte tag: 0x9F & 0x1F = 0x1F reads 9F36, while 0x82
            // gives a one-byte tag.
            if ((tag & 0x1F) == 0x1F)
                tag = tag << 8 | icc[i++];
            const std::size_t len = icc[i++];
            i += len;
            tags.push_back(tag);
        }
        QCOMPARE(tags,
                 (std::vector<std::uint32_t>{0x82, 0x9F36, 0x9F26, 0x9F27, 0x9F33, 0x95, 0x9F37,
                                             0x9F02, 0x9F03, 0x9F1A, 0x5F2A, 0x9A, 0x9C, 0x9F10}));

        // Another card without sequence number or Track 2 in the same reader.
        emvsim::CardProfile other = emvsim::CardProfile::named("sda");
        other.remove("record 1 1", "5F34");
        other.remove("record 1 1", "57");
        emvsim::SimCard second(other, KernelHarness::pki());
        h.device->insert(second);
        QCOMPARE(k.start(), int(ResultGoOnline));
        QCOMPARE(k.panSequenceNumber(), std::string("000"));
        QCOMPARE(k.track2Text(), std::string());
    }

    // Expected codes: -3 for cancel, -4 for time-out, -5 for a lost link; failAt counts exchanges
    // from 1, so 2 falls in selection and 11 on GENERATE AC for this profile.
    void readerOverrides_data()
    {
        QTest::addColumn<int>("failAt");
        QTest::addColumn<int>("failWith");
        QTest::addColumn<int>("pinResult");
        QTest::addColumn<int>("result");
        const int ok = int(CardIo::Ok);
        QTest::newRow("cancel at PIN entry") << 0 << ok << int(CardIo::Cancelled) << -3;
        QTest::newRow("time-out at PIN entry") << 0 << ok << int(CardIo::TimedOut) << -4;
        QTest::newRow("link lost at the third APDU") << 3 << int(CardIo::Failed) << ok << -5;
        QTest::newRow("cancel during selection") << 2 << int(CardIo::Cancelled) << ok << -3;
        QTest::newRow("time-out at GENERATE AC") << 11 << int(CardIo::TimedOut) << ok << -4;
    }
    void readerOverrides()
    {
        QFETCH(int, failAt);
        QFETCH(int, failWith);
        QFETCH(int, pinResult);
        QFETCH(int, result);
        KernelHarness h("sda");
        Kernel &k = h.build();
        h.device->failAtExchange = failAt;
        h.device->failWith = CardIo(failWith);
        h.device->pinResult = CardIo(pinResult);
        // The code is both returned and kept in transaction().result.
        QCOMPARE(k.start(), result);
        QCOMPARE(k.transaction().result, result);
        // The next transaction starts clean.
        h.device->failAtExchange = 0;
        h.device->pinResult = CardIo::Ok;
        QCOMPARE(k.start(), int(ResultGoOnline));
    }

    // failAtExchange is set to the next exchange, the first one made after the host answers, so
    // the link fails inside onlineResult.
    void linkLostAfterTheHostAnswered()
    {
        KernelHarness h("sda");
        Kernel &k = h.build();
        QCOMPARE(k.start(), int(ResultGoOnline));
        h.device->failAtExchange = h.device->exchanges + 1;
        QCOMPARE(answerHost(k, "00", QByteArray()), int(ResultCommFailure));
    }
};

QTEST_APPLESS_MAIN(TestKernelCompletion)
#include "tst_kernelcompletion.moc"
