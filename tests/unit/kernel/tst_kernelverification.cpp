// Steps 4 and 5 as card transcripts: cardholder verification (offline PIN is
// served as "PIN pad not working") and terminal risk management.
#include "KernelHarness.h"
#include "ShippedFiles.h"

#include <QFile>
#include <QTest>

using namespace emv;

// Each slot edits the sda profile's first record or the terminal's files, runs start(), and then
// reads 9F34, the TVR and TSI bits and the device's counters.
class TestKernelVerification : public QObject
{
    Q_OBJECT

private slots:
    // A CVM list is amount X (four bytes), then amount Y (four bytes), then two-byte rules in hex.
    // results is 9F34: the chosen rule's two bytes plus a result byte. tvrSet lists exactly those
    // checked TVR bits that must be on.
    void cardholderVerification_data()
    {
        QTest::addColumn<QString>("cvmList");
        QTest::addColumn<int>("amount");
        QTest::addColumn<bool>("pinPadWorks");
        QTest::addColumn<QByteArray>("results");
        QTest::addColumn<QList<quint16>>("tvrSet");
        QTest::addColumn<int>("pinEntries");
        using L = QList<quint16>;
        const QString zeros = QStringLiteral("0000000000000000");
        QTest::newRow("online PIN") << zeros + QStringLiteral("42031F03") << 100 << true
                                    << QByteArray("420300") << L{tvr::OnlinePinEntered} << 1;
        // The failed pad still counts as one PIN entry. The next rule, 1F03, then succeeds with
        // result 02.
        QTest::newRow("online PIN pad broken, then no CVM")
            << zeros + QStringLiteral("42031F03") << 100 << false << QByteArray("1F0302")
            << L{tvr::PinPadNotWorking} << 1;
        QTest::newRow("offline plaintext PIN never asked")
            << zeros + QStringLiteral("41031F03") << 100 << true << QByteArray("1F0302")
            << L{tvr::PinPadNotWorking} << 0;
        QTest::newRow("offline enciphered PIN never asked")
            << zeros + QStringLiteral("44031F03") << 100 << true << QByteArray("1F0302")
            << L{tvr::PinPadNotWorking} << 0;
        // When no rule succeeds, 9F34 reads 3F00 with result 01.
        QTest::newRow("offline PIN only, no fallback")
            << zeros + QStringLiteral("01001F00") << 100 << true << QByteArray("3F0001")
            << L{tvr::PinPadNotWorking, tvr::CvmNotSuccessful} << 0;
        QTest::newRow("signature not supported by the terminal")
            << zeros + QStringLiteral("1E00") << 100 << true << QByteArray("3F0001")
            << L{tvr::CvmNotSuccessful} << 0;
        QTest::newRow("unrecognised CVM, then no CVM")
            << zeros + QStringLiteral("4A001F00") << 100 << true << QByteArray("1F0002")
            << L{tvr::UnrecognisedCvm} << 0;
        QTest::newRow("cardholder ID counted as unrecognised")
            << zeros + QStringLiteral("60001F00") << 100 << true << QByteArray("1F0002")
            << L{tvr::UnrecognisedCvm} << 0;
        QTest::newRow("fail CVM processing")
            << zeros + QStringLiteral("00001F00") << 100 << true << QByteArray("3F0001")
            << L{tvr::CvmNotSuccessful} << 0;
        // X is 000003E8 = 1000 and condition 06 applies under X. So 999 takes the online PIN,
        // while 1001 skips the rule and lands on 1F00.
        QTest::newRow("under X: online PIN")
            << QStringLiteral("000003E800000000"
                              "42061F00")
            << 999 << true << QByteArray("420600") << L{tvr::OnlinePinEntered} << 1;
        QTest::newRow("over X: rule skipped") << QStringLiteral("000003E800000000"
                                                                "42061F00")
                                              << 1001 << true << QByteArray("1F0002") << L{} << 0;
        // Y is 000001F4 = 500 and condition 09 applies over Y, so 501 takes the rule.
        QTest::newRow("over Y") << QStringLiteral("00000000000001F4"
                                                  "42091F00")
                                << 501 << true << QByteArray("420900") << L{tvr::OnlinePinEntered}
                                << 1;
        // A missing list and a list holding only the amounts both set IccDataMissing and leave CVM
        // unperformed, with 9F34 at 3F0000.
        QTest::newRow("no CVM list")
            << QString() << 100 << true << QByteArray("3F0000") << L{tvr::IccDataMissing} << 0;
        QTest::newRow("amounts only")
            << zeros << 100 << true << QByteArray("3F0000") << L{tvr::IccDataMissing} << 0;
    }
    void cardholderVerification()
    {
        QFETCH(QString, cvmList);
        QFETCH(int, amount);
        QFETCH(bool, pinPadWorks);
        QFETCH(QByteArray, results);
        QFETCH(QList<quint16>, tvrSet);
        QFETCH(int, pinEntries);
        KernelHarness h("sda");
        // An empty cvmList removes tag 8E from record 1 1; any other value replaces it.
        if (cvmList.isEmpty())
            h.profile.remove("record 1 1", "8E");
        else
            h.profile.set("record 1 1", "8E", cvmList.toStdString());
        Kernel &k = h.build();
        k.setAmount(std::uint32_t(amount));
        // Cutting the device's PIN answer to four bytes is how the broken pad is simulated.
        if (!pinPadWorks)
            h.device->pinAnswer.resize(4);
        const int r = k.start();
        QVERIFY2(r > 0, h.transcript().constData());
        QCOMPARE(h.value(0x9F34), results);
        // All seven bits are compared, so any bit not in tvrSet must be off.
        for (quint16 bit : {tvr::OnlinePinEntered, tvr::PinPadNotWorking, tvr::CvmNotSuccessful,
                            tvr::UnrecognisedCvm, tvr::IccDataMissing, tvr::PinNotEntered,
                            tvr::PinTryLimitExceeded})
            QCOMPARE(k.tvrBit(bit), tvrSet.contains(bit));
        QCOMPARE(h.device->pinEntries, pinEntries);
        // Tag BD is in the store exactly when an online PIN was entered.
        QCOMPARE(k.store().has(0xBD), tvrSet.contains(tvr::OnlinePinEntered));
        QCOMPARE(k.tsiBit(tsi::CvmPerformed), !tvrSet.contains(tvr::IccDataMissing));
        // The kernel never sends a PIN of its own making.
        QVERIFY(h.commandsStartingWith("0020").isEmpty());
        // It never issues GET DATA for 9F17 either.
        QVERIFY(h.commandsStartingWith("80CA9F17").isEmpty());
    }

    // Malformed lists stop the kernel before any GENERATE AC. Four bytes are shorter than the
    // eight amount bytes, and nine bytes leave half a rule.
    void cvmListErrors_data()
    {
        QTest::addColumn<QString>("cvmList");
        QTest::newRow("shorter than the amounts") << "00000000";
        QTest::newRow("odd length") << "00000000000000001F";
    }
    void cvmListErrors()
    {
        QFETCH(QString, cvmList);
        KernelHarness h("sda");
        h.profile.set("record 1 1", "8E", cvmList.toStdString());
        Kernel &k = h.build();
        QCOMPARE(k.start(), int(ResultError));
        QVERIFY(h.commandsStartingWith("80AE").isEmpty());
    }

    void noCvmWhenTheCardDoesNotSupportIt()
    {
        KernelHarness h("sda");
        // AIP 4C00 differs from the default 5C00 only in bit 0x10 of its first byte. With that bit
        // clear, no CVM runs, 9F34 is 3F0000 and the TSI bit stays off.
        h.profile.set("gpo", "82", "4C00");
        Kernel &k = h.build();
        QVERIFY(k.start() > 0);
        QCOMPARE(h.value(0x9F34), QByteArray("3F0000"));
        QVERIFY(!k.tsiBit(tsi::CvmPerformed));
        QCOMPARE(h.device->pinEntries, 0);
    }

    // An amount equal to the floor limit of 10000 counts as exceeding it.
    void floorLimit_data()
    {
        QTest::addColumn<int>("amount");
        QTest::addColumn<bool>("exceeds");
        QTest::newRow("20000 fen") << 20000 << true;
        QTest::newRow("at the limit") << 10000 << true;
        QTest::newRow("just below") << 9999 << false;
    }
    void floorLimit()
    {
        QFETCH(int, amount);
        QFETCH(bool, exceeds);
        KernelHarness h("sda");
        Kernel &k = h.build();
        k.setAmount(std::uint32_t(amount));
        QVERIFY(k.start() > 0);
        QCOMPARE(k.tvrBit(tvr::ExceedsFloorLimit), exceeds);
        QVERIFY(k.tsiBit(tsi::TerminalRiskPerformed));
    }

    void exceptionFileAndLoggedAmounts_data()
    {
        QTest::addColumn<QByteArray>("cardBlk");
        QTest::addColumn<QByteArray>("emvLog");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("exceeds");
        // Both files are written as raw bytes from hex, and every record starts with these same
        // eleven bytes. card.blk then adds a sequence number, while emv.log adds a four-byte
        // amount and one more byte.
        const QByteArray pan = "62123456789012340000"
                               "08";
        // Sequence number 01 matches the card's 001; 02 does not.
        QTest::newRow("card listed") << pan + "01" << QByteArray() << true << false;
        QTest::newRow("other sequence number") << pan + "02" << QByteArray() << false << false;
        // Option byte 29 bit 02: only the last logged amount counts (9900, not 9950).
        QTest::newRow("last logged amount reaches the limit") << QByteArray()
                                                              << pan +
                                                                     "00000032"
                                                                     "00" +
                                                                     pan +
                                                                     "000026AC"
                                                                     "00"
                                                              << false << true;
        // Here the last record holds 0x32 = 50, and 50 + 100 stays below 10000, whereas summing
        // both records (9950 + 100) would pass it. In the row before, the last record 0x26AC =
        // 9900 plus 100 reaches 10000.
        QTest::newRow("last logged amount stays below") << QByteArray()
                                                        << pan +
                                                               "000026AC"
                                                               "00" +
                                                               pan +
                                                               "00000032"
                                                               "00"
                                                        << false << false;
    }
    void exceptionFileAndLoggedAmounts()
    {
        QFETCH(QByteArray, cardBlk);
        QFETCH(QByteArray, emvLog);
        QFETCH(bool, listed);
        QFETCH(bool, exceeds);
        KernelHarness h("sda");
        // Empty content skips the file, so no card.blk or emv.log exists for that row.
        for (const auto &[name, content] : {std::pair{"card.blk", cardBlk}, {"emv.log", emvLog}}) {
            if (content.isEmpty())
                continue;
            QFile f(h.dir.filePath(QLatin1StringView(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray::fromHex(content));
        }
        Kernel &k = h.build();
        k.setAmount(100);
        QVERIFY(k.start() > 0);
        QCOMPARE(k.tvrBit(tvr::OnExceptionFile), listed);
        QCOMPARE(k.tvrBit(tvr::ExceedsFloorLimit), exceeds);
    }

    void randomSelection_data()
    {
        QTest::addColumn<int>("amount");
        QTest::addColumn<int>("draw");
        QTest::addColumn<bool>("selected");
        // Target 20 %, maximum 80 %, threshold 5000, floor limit 10000.
        QTest::newRow("below threshold, draw at target") << 100 << 20 << true;
        QTest::newRow("below threshold, draw above target") << 100 << 21 << false;
        // At 7500, halfway from the threshold 5000 to the floor limit 10000, the percentage runs
        // halfway from 20 to 80, giving 50. A draw at or below it selects.
        QTest::newRow("half way: 50 % selects") << 7500 << 50 << true;
        QTest::newRow("half way: 51 % does not") << 7500 << 51 << false;
        QTest::newRow("at the floor limit: never") << 10000 << 1 << false;
    }
    void randomSelection()
    {
        QFETCH(int, amount);
        QFETCH(int, draw);
        QFETCH(bool, selected);
        KernelHarness h("sda");
        // The shipped kernel.app is patched in memory and written to the harness directory before
        // build() reads it.
        std::vector<std::uint8_t> app = shippedKernelApp();
        app[7 * 670 + 15] = 20;
        app[7 * 670 + 16] = 80;
        QFile f(h.dir.filePath(QStringLiteral("kernel.app")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char *>(app.data()), qsizetype(app.size()));
        f.close();
        Kernel &k = h.build();
        // randomPercent replaces the random draw with the row's fixed value.
        k.randomPercent = [&] { return draw; };
        k.setAmount(std::uint32_t(amount));
        QVERIFY(k.start() > 0);
        QCOMPARE(k.tvrBit(tvr::RandomlySelected), selected);
    }

    // ATC and last online ATC are two-byte hex. 0x10 - 0x0E = 2 stays within both limits, 0x10 -
    // 0x0B = 5 passes only the lower one, and 0x10 - 0x09 = 7 passes both.
    void velocityChecking_data()
    {
        QTest::addColumn<QString>("atc");
        QTest::addColumn<QString>("lastOnline");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QList<quint16>>("bits");
        using L = QList<quint16>;
        QTest::newRow("within both limits") << "0010"
                                            << "000E"
                                            << "" << L{};
        QTest::newRow("over the lower limit") << "0010"
                                              << "000B"
                                              << "" << L{tvr::LowerOfflineLimit};
        QTest::newRow("over both limits")
            << "0010"
            << "0009"
            << "" << L{tvr::LowerOfflineLimit, tvr::UpperOfflineLimit};
        // A last online ATC of 0000 marks a new card.
        QTest::newRow("new card") << "0002"
                                  << "0000"
                                  << "" << L{tvr::NewCard};
        QTest::newRow("ATC not above the last online ATC")
            << "0010"
            << "0011"
            << "" << L{tvr::LowerOfflineLimit, tvr::UpperOfflineLimit};
        // GET DATA 9F13 answered with 6A88 sets IccDataMissing and both limit bits, although the
        // counters alone would stay within the limits.
        QTest::newRow("last online ATC unreadable")
            << "0010"
            << "000E"
            << "GETDATA 9F13"
            << L{tvr::IccDataMissing, tvr::LowerOfflineLimit, tvr::UpperOfflineLimit};
    }
    void velocityChecking()
    {
        QFETCH(QString, atc);
        QFETCH(QString, lastOnline);
        QFETCH(QString, fault);
        QFETCH(QList<quint16>, bits);
        KernelHarness h("sda");
        h.profile.set("card", "atc", atc.toStdString());
        h.profile.set("card", "last_online_atc", lastOnline.toStdString());
        if (!fault.isEmpty())
            h.profile.set("fault", fault.toStdString(), "6A88");
        Kernel &k = h.build();
        QVERIFY(k.start() > 0);
        // Both GET DATA commands are sent, 9F36 first and then 9F13, even when 9F13 fails.
        QCOMPARE(h.commandsStartingWith("80CA"),
                 (QStringList{QStringLiteral("80CA9F3600"), QStringLiteral("80CA9F1300")}));
        for (quint16 bit :
             {tvr::LowerOfflineLimit, tvr::UpperOfflineLimit, tvr::NewCard, tvr::IccDataMissing})
            QCOMPARE(k.tvrBit(bit), bits.contains(bit));
    }

    // Removing 9F14 from record 1 1 drops velocity checking, and with it both GET DATA commands.
    void noVelocityCheckWithoutLimits()
    {
        KernelHarness h("sda");
        h.profile.remove("record 1 1", "9F14");
        Kernel &k = h.build();
        QVERIFY(k.start() > 0);
        QVERIFY(h.commandsStartingWith("80CA").isEmpty());
    }

    void forcedOnline_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("forced");
        QTest::newRow("merchant agrees") << 1 << true;
        QTest::newRow("merchant refuses") << 0 << false;
    }
    // requestForceOnline() makes the kernel show this prompt to the merchant. The harness answer
    // decides whether the TVR bit is set.
    void forcedOnline()
    {
        QFETCH(int, answer);
        QFETCH(bool, forced);
        KernelHarness h("sda");
        Kernel &k = h.build();
        h.answerQuestions = answer;
        k.requestForceOnline(true);
        QVERIFY(k.start() > 0);
        QVERIFY(h.messages.contains(QStringLiteral("是否强迫联机")));
        QCOMPARE(k.tvrBit(tvr::MerchantForcedOnline), forced);
    }
};

QTEST_APPLESS_MAIN(TestKernelVerification)
#include "tst_kernelverification.moc"
