// Steps 1 to 3 as card transcripts: reading the records (and refusing bad
// card data), offline data authentication and processing restrictions.
#include "KernelHarness.h"

#include <QFile>
#include <QTest>

using namespace emv;

namespace {

// Card-data tests for the kernel. Each slot builds a fresh KernelHarness from a named card profile
// ("sda", "dda" or "cda") and changes the card through edit strings or profile.set. It then builds
// the Kernel, runs start() and checks the result code, TVR and TSI bits, the values the kernel
// stored and the recorded command transcript. Edit strings hold "section/key = value" pairs joined
// by ";", and a value of "-" drops the object, as the "missing" rows show. bigRecord builds one
// raw record: 70 81 F0 wraps 240 bytes, made of a two-byte tag, 81 EC and 236 bytes of AA, so the
// tag must print as four hex digits.
QString bigRecord(int tag)
{
    // A record holding one 236-byte object.
    return QStringLiteral("7081F0") + QString::number(tag, 16).toUpper() + QStringLiteral("81EC") +
           QString(472, QLatin1Char('A'));
}

} // namespace

// Each slot makes its own harness, kernel and card, so no state carries from one slot or row to
// the next; a slot ending in _data only supplies rows for the slot of the same name.
class TestKernelCardData : public QObject
{
    Q_OBJECT

private slots:
    // READ RECORD P2 is the SFI shifted left three bits, plus 4: 0C is SFI 1 and 14 is SFI 2,
    // matching the AFL entries 08 and 10 of the profile. mid(2) drops the first two READ RECORD
    // commands, so only the last three are compared.
    void readRecordsTranscript()
    {
        KernelHarness h("sda");
        Kernel &k = h.build();
        QCOMPARE(k.start(), int(ResultGoOnline));
        QCOMPARE(h.commandsStartingWith("00B2").mid(2),
                 (QStringList{QStringLiteral("00B2010C00"), QStringLiteral("00B2011400"),
                              QStringLiteral("00B2021400")}));
        // h.value gives the stored object as upper-case hex text, so the PAN is compared as its
        // digits.
        QCOMPARE(h.value(0x5A), QByteArray("6212345678901234"));
        QCOMPARE(h.value(0x5F34), QByteArray("01"));
        // Static data: the value of the one record counted for authentication.
        emvsim::Bytes expected = h.card->staticData();
        expected.resize(expected.size() - 2); // the card added its AIP for 9F4A
        QCOMPARE(h.value(0xB9), QByteArray::fromStdString(emvsim::toHex(expected)));
    }

    // The first two AFL entries both name SFI 1 record 1, the first one counting it for
    // authentication; the kernel reads it once, and SDA must still pass with it counted.
    void recordListedTwiceIsReadOnce()
    {
        KernelHarness h("sda");
        h.profile.set("gpo", "94", "08010101 08010100 10010200");
        Kernel &k = h.build();
        QCOMPARE(k.start(), int(ResultGoOnline));
        // Two commands because the directory read also uses 00B2010C, plus the single AFL read.
        QCOMPARE(h.commandsStartingWith("00B2010C").size(), 2); // directory + once here
        QVERIFY(!k.tvrBit(tvr::SdaFailed));
    }

    // Most rows expect the generic failure -1; only a tag repeated across records gives the
    // distinct DataStore::kDuplicate.
    void badCardData_data()
    {
        QTest::addColumn<QString>("edits");
        QTest::addColumn<int>("result");
        // A fault/READ entry replaces the card's whole answer to READ RECORD, status word 9000
        // included, so malformed TLV reaches the kernel untouched.
        QTest::newRow("truncated TLV") << "fault/READ 1 1 = 70105A08621234569000" << -1;
        QTest::newRow("inner length past the end") << "fault/READ 1 1 = 70065A08621234569000" << -1;
        QTest::newRow("wrong template") << "fault/READ 1 1 = 710A5A0862123456789012349000" << -1;
        QTest::newRow("length bytes past the end") << "fault/READ 1 1 = 70839000" << -1;
        // The lengths agree (0x10A = 266 = 2 tag bytes + 3 length bytes + 261 value bytes, the 522
        // zeros), so only the record's size is at stake.
        QTest::newRow("oversized record")
            << QStringLiteral("fault/READ 1 1 = 7082010A9F7C820105") +
                   QString(522, QLatin1Char('0')) + QStringLiteral("9000")
            << -1;
        QTest::newRow("duplicate tag across records")
            << "record 2 1/5A = 6212345678901234" << int(DataStore::kDuplicate);
        QTest::newRow("missing CDOL1") << "record 1 1/8C = -" << -1;
        QTest::newRow("missing PAN") << "record 1 1/5A = -" << -1;
        QTest::newRow("expiry month 13") << "record 1 1/5F24 = 301331" << -1;
        QTest::newRow("effective date of two bytes") << "record 1 1/5F25 = 2001" << -1;
        // The AFL SFI byte holds the SFI in its top five bits: 00 gives SFI 0 and F8 gives 31.
        QTest::newRow("AFL with SFI 0") << "gpo/94 = 00010100" << -1;
        QTest::newRow("AFL with SFI 31") << "gpo/94 = F8010100" << -1;
        QTest::newRow("AFL first record 0") << "gpo/94 = 08000100" << -1;
        QTest::newRow("AFL first above last") << "gpo/94 = 08020100" << -1;
        // The last byte asks for two records counted for authentication, but the range 1 to 1
        // holds only one.
        QTest::newRow("AFL counts more than its range") << "gpo/94 = 08010102" << -1;
        QTest::newRow("record not found") << "fault/READ 2 2 = 6A83" << -1;
    }
    // Besides the result code, every bad-data row must stop the transaction before any GENERATE AC
    // (80AE) is sent.
    void badCardData()
    {
        QFETCH(QString, edits);
        QFETCH(int, result);
        KernelHarness h("sda");
        h.edit(edits);
        Kernel &k = h.build();
        const int r = k.start();
        QVERIFY2(r == result, h.transcript().constData());
        QVERIFY(h.commandsStartingWith("80AE").isEmpty());
    }

    // The AFL adds SFI 3 records 1 to 0x1E (30), each with one distinct 236-byte object, about 7
    // KB in all; start() must return DataStore::kFull instead of going on.
    void fullStoreEndsTheStep()
    {
        KernelHarness h("sda");
        QString afl = QStringLiteral("08010101 10010200 18011E00");
        h.profile.set("gpo", "94", afl.toStdString());
        // Tags 0x9F51 to 0x9F6E are all different, so the store fills up without tripping the
        // duplicate check.
        for (int n = 1; n <= 30; ++n)
            h.profile.addSection("record 3 " + std::to_string(n),
                                 {{"raw", bigRecord(0x9F50 + n).toStdString()}});
        Kernel &k = h.build();
        QCOMPARE(k.start(), int(DataStore::kFull));
    }

    // failBit names the one authentication bit of SDA, DDA or CDA expected set (0 for none),
    // missing is the expected IccDataMissing bit, and a non-empty message must have been
    // displayed.
    void offlineDataAuthentication_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("edits");
        QTest::addColumn<quint16>("failBit");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<QString>("message");
        const quint16 none = 0;
        QTest::newRow("SDA good") << "sda"
                                  << "" << none << false << "";
        QTest::newRow("SDA signature of random bytes")
            << "sda" << QStringLiteral("record 2 2/93 = ") + QString(240, QLatin1Char('5'))
            << quint16(tvr::SdaFailed) << false << "";
        QTest::newRow("issuer certificate of the wrong length")
            << "sda"
            << "record 2 1/90 = 00112233445566778899AABBCCDDEEFF" << quint16(tvr::SdaFailed)
            << false << "";
        QTest::newRow("unknown CA key index")
            << "sda"
            << "record 2 1/8F = 05" << quint16(tvr::SdaFailed) << false << "Special CAPK not Found";
        QTest::newRow("issuer certificate missing")
            << "sda"
            << "record 2 1/90 = -" << quint16(tvr::SdaFailed) << true << "";
        QTest::newRow("issuer key remainder missing")
            << "sda"
            << "record 2 1/92 = -" << quint16(tvr::SdaFailed) << true << "";
        QTest::newRow("DDA good") << "dda"
                                  << "" << none << false << "";
        // Dropping the card DDOL 9F49 makes the kernel fall back to the default DDOL, whose
        // INTERNAL AUTHENTICATE data is checked in the test slot.
        QTest::newRow("DDA with the default DDOL") << "dda"
                                                   << "record 2 2/9F49 = -" << none << false << "";
        QTest::newRow("DDA refused by the card")
            << "dda"
            << "fault/INTAUTH = 6985" << quint16(tvr::DdaFailed) << false << "";
        QTest::newRow("DDA answer not a template")
            << "dda"
            << "fault/INTAUTH = 9F4B03AABBCC9000" << quint16(tvr::DdaFailed) << false << "";
        QTest::newRow("DDA ICC certificate of the wrong length")
            << "dda"
            << "record 2 2/9F46 = 0011" << quint16(tvr::DdaFailed) << false << "";
        QTest::newRow("CDA ICC certificate broken")
            << "cda" << QStringLiteral("record 2 2/9F46 = ") + QString(240, QLatin1Char('3'))
            << quint16(tvr::CdaFailed) << false << "";
        // AFL entry 58 adds SFI 11 record 1, counted for authentication, whose raw content is not
        // a 70 template; SDA must fail.
        QTest::newRow("SDA with unusable static data")
            << "sda"
            << "gpo/94 = 08010101 10010200 58010101;record 11 1/raw = 5A0862123456789012FF"
            << quint16(tvr::SdaFailed) << false << "";
    }
    // Every row must still end online or declined, with exactly the failBit among the three method
    // bits set, and with authentication marked performed, even when it failed.
    void offlineDataAuthentication()
    {
        QFETCH(QString, profile);
        QFETCH(QString, edits);
        QFETCH(quint16, failBit);
        QFETCH(bool, missing);
        QFETCH(QString, message);
        KernelHarness h(profile.toStdString());
        h.edit(edits);
        Kernel &k = h.build();
        QVERIFY2(h.card->ok(), h.card->error().c_str());
        const int r = k.start();
        QVERIFY2(r == ResultGoOnline || r == ResultDeclined, h.transcript().constData());
        for (quint16 bit : {tvr::SdaFailed, tvr::DdaFailed, tvr::CdaFailed})
            QCOMPARE(k.tvrBit(bit), bit == failBit);
        QCOMPARE(k.tvrBit(tvr::IccDataMissing), missing);
        QVERIFY(k.tsiBit(tsi::OdaPerformed));
        QVERIFY(!k.tvrBit(tvr::OdaNotPerformed));
        if (!message.isEmpty())
            QVERIFY(h.messages.contains(message));
        // Only DDA rows that keep the ICC certificate 9F46 reach this check, and each must send
        // exactly one INTERNAL AUTHENTICATE (0088).
        if (profile == QLatin1StringView("dda") && !edits.contains(QLatin1StringView("9F46"))) {
            const QStringList auth = h.commandsStartingWith("0088");
            QCOMPARE(auth.size(), 1);
            // Card DDOL 9F3704 gives the unpredictable number; the default DDOL
            // 9F3704 9F4701 8F01 9F3201 adds exponent, CA index and issuer exponent.
            const QString un = QString::fromLatin1(h.value(0x9F37));
            // Lc is 04 for the four-byte unpredictable number alone, or 07 = 4 + 1 + 1 + 1 with
            // the default DDOL, whose last three values are the fixed 03 01 03.
            QCOMPARE(auth[0],
                     edits.contains(QLatin1StringView("9F49"))
                         ? QString(QStringLiteral("0088000007") + un + QStringLiteral("03010300"))
                         : QString(QStringLiteral("0088000004") + un + QStringLiteral("00")));
        }
        if (profile == QLatin1StringView("cda") && failBit != 0) {
            // A failed CDA is not asked for again in GENERATE AC.
            QCOMPARE(h.commandsStartingWith("80AE").first().mid(4, 2), QStringLiteral("80"));
        }
    }

    void staticDataChangedAfterSigning_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<quint16>("failBit");
        QTest::newRow("SDA") << "sda" << quint16(tvr::SdaFailed);
        QTest::newRow("DDA") << "dda" << quint16(tvr::DdaFailed);
        QTest::newRow("CDA") << "cda" << quint16(tvr::CdaFailed);
    }
    // The card signs its records when the harness is built; changing the AUC bytes of record 1
    // afterwards makes the kernel read data that no longer match the signature, for whichever
    // method the profile uses.
    void staticDataChangedAfterSigning()
    {
        QFETCH(QString, profile);
        QFETCH(quint16, failBit);
        KernelHarness h(profile.toStdString());
        Kernel &k = h.build();
        emvsim::Bytes rec = h.card->record(1, 1);
        // Scans for the 9F07 tag; rec[i + 2] is its length byte, so rec[i + 4] is the second value
        // byte.
        for (std::size_t i = 0; i + 2 < rec.size(); ++i) {
            if (rec[i] == 0x9F && rec[i + 1] == 0x07) { // AUC FF00 -> FF80
                rec[i + 4] = 0x80;
                break;
            }
        }
        h.card->overwriteRecord(1, 1, rec);
        k.start();
        QVERIFY(k.tvrBit(failBit));
    }

    void revokedIssuerCertificate_data()
    {
        QTest::addColumn<QByteArray>("serial");
        QTest::addColumn<bool>("failed");
        QTest::newRow("listed") << QByteArray("000001") << true;
        QTest::newRow("other serial") << QByteArray("000002") << false;
    }
    // The block file is written into the harness directory before build(), which is where the
    // kernel picks it up; only the three-byte serial differs between rows.
    void revokedIssuerCertificate()
    {
        QFETCH(QByteArray, serial);
        QFETCH(bool, failed);
        KernelHarness h("sda");
        QFile f(h.dir.filePath(QStringLiteral("cert.blk")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromHex("A00000009901" + serial + "000000"));
        f.close();
        Kernel &k = h.build();
        // A listed certificate sets SdaFailed, but the transaction still goes online.
        QCOMPARE(k.start(), int(ResultGoOnline));
        QCOMPARE(k.tvrBit(tvr::SdaFailed), failed);
    }

    // AIP 1C00 has none of the SDA, DDA or CDA bits (40, 20 and 01 of the first byte) set, so no
    // method is common and authentication is skipped.
    void noCommonMethodSkipsAuthentication()
    {
        KernelHarness h("sda");
        h.profile.set("gpo", "82", "1C00");
        Kernel &k = h.build();
        QCOMPARE(k.start(), int(ResultGoOnline));
        QCOMPARE(k.odaMethod(), OdaMethod::None);
        QVERIFY(k.tvrBit(tvr::OdaNotPerformed));
        QVERIFY(!k.tsiBit(tsi::OdaPerformed));
    }

    // Each row names a terminal-owned or kernel-owned object that a card record tries to supply.
    void terminalDataNeverTakenFromACardRecord_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("value");
        QTest::newRow("amount 9F02") << "9F02"
                                     << "999999999999";
        QTest::newRow("unpredictable number 9F37") << "9F37"
                                                   << "00000000";
        QTest::newRow("TVR 95") << "95"
                                << "FFFFFFFFFF";
        QTest::newRow("issuer authentication data 91") << "91"
                                                       << "00112233445566773030";
        QTest::newRow("terminal country 9F1A") << "9F1A"
                                               << "0156";
        QTest::newRow("transaction currency 5F2A") << "5F2A"
                                                   << "0156";
        QTest::newRow("terminal type 9F35") << "9F35"
                                            << "23";
        QTest::newRow("floor limit 9F1B") << "9F1B"
                                          << "FFFFFFFF";
        QTest::newRow("terminal capabilities 9F33") << "9F33"
                                                    << "E0F8C8";
        QTest::newRow("selected AID 4F") << "4F"
                                         << "A0000000031010";
        QTest::newRow("default DDOL B4") << "B4"
                                         << "9F3700";
        QTest::newRow("data sent with GPO B6") << "B6"
                                               << "8200";
        QTest::newRow("static data B9") << "B9"
                                        << "8200";
        QTest::newRow("proprietary DF18") << "DF18"
                                          << "00";
    }
    // Two harnesses with the same extra SFI 3 record, only one of which also plants the tag, so
    // any difference in the stored value, TVR or GENERATE AC commands can only come from the
    // planted object.
    void terminalDataNeverTakenFromACardRecord()
    {
        QFETCH(QString, tag);
        QFETCH(QString, value);
        // The same card with and without the object in an extra record.
        const QString extraRecord =
            QStringLiteral("gpo/94 = 08010101 10010200 18010100;record 3 1/9F7F = 00");
        KernelHarness reference("sda");
        reference.edit(extraRecord);
        // Built now but started only after the second kernel is built, so both runs see the same
        // setup order.
        reference.build();
        KernelHarness h("sda");
        h.edit(extraRecord + QStringLiteral(";record 3 1/") + tag + QStringLiteral(" = ") + value);
        Kernel &k = h.build();
        QCOMPARE(reference.kernel->start(), int(ResultGoOnline));
        QVERIFY2(k.start() == ResultGoOnline, h.transcript().constData());
        const std::uint32_t number = tag.toUInt(nullptr, 16);
        QCOMPARE(h.value(number), reference.value(number));
        // Without this check the equality above could hold only because the reference value
        // happens to equal the planted one; since it holds for 9F1A, the terminal country code is
        // not 0156.
        QVERIFY(h.value(number) != value.toLatin1());
        QCOMPARE(h.value(0x95), reference.value(0x95));
        QCOMPARE(h.commandsStartingWith("80AE"), reference.commandsStartingWith("80AE"));
    }

    void combinedSignatureCoversTheDataSent_data()
    {
        QTest::addColumn<QString>("edits");
        QTest::addColumn<QByteArray>("hostData");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("cdaFailed");
        // No CVM and no issuer action codes: TC with CDA is asked for offline.
        // The terminal sends 50.00 in its PDOL data; the card signs 1.00.
        const QString offline = QStringLiteral(
            "record 1 1/8E = 00000000000000001F03;record 1 1/9F0F = 0000000000;fci/9F38 = 9F0206");
        // This card setting makes the card sign an amount of 1.00 instead of the 50.00 sent, the
        // case the rows below must catch.
        const QString signsLess = QStringLiteral(";card/cda_pdol_data = 000000000100");
        QTest::newRow("honest card approved offline")
            << offline << QByteArray() << int(ResultApproved) << false;
        QTest::newRow("card signs another amount")
            << offline + signsLess << QByteArray() << int(ResultDeclined) << true;
        QTest::newRow("card signs another amount and supplies it in a record")
            << offline + signsLess + QStringLiteral(";record 2 1/B6 = 000000000100") << QByteArray()
            << int(ResultDeclined) << true;
        QTest::newRow("card signs another amount and supplies it with the GPO answer")
            << offline + signsLess + QStringLiteral(";gpo/format = 77;gpo/B6 = 000000000100")
            << QByteArray() << int(ResultDeclined) << true;
        // The second combined signature covers what was sent in all three commands.
        QTest::newRow("host answer holding other data objects B6 and B7")
            << "fci/9F38 = 9F0206" << QByteArray("B606000000000100B7020000") << int(ResultApproved)
            << false;
    }
    // The amount 5000 is sent as 000000005000 through the PDOL 9F0206; B6 must keep that value
    // even when the card offers its own B6 in a record or the GPO answer.
    void combinedSignatureCoversTheDataSent()
    {
        QFETCH(QString, edits);
        QFETCH(QByteArray, hostData);
        QFETCH(int, result);
        QFETCH(bool, cdaFailed);
        KernelHarness h("cda");
        h.edit(edits);
        Kernel &k = h.build();
        QVERIFY2(h.card->ok(), h.card->error().c_str());
        k.setAmount(5000);
        int r = k.start();
        if (!hostData.isEmpty()) {
            QCOMPARE(r, int(ResultGoOnline));
            // The host answer starts with tag 8A, length 2 and the response code as two ASCII
            // characters "00"; the explicit length 4 takes exactly those bytes.
            const QByteArray answer = QByteArray("\x8A\x02"
                                                 "00",
                                                 4) +
                                      QByteArray::fromHex(hostData);
            r = k.onlineResult(reinterpret_cast<const std::uint8_t *>(answer.constData()),
                               std::size_t(answer.size()));
        }
        QVERIFY2(r == result, h.transcript().constData());
        QCOMPARE(k.tvrBit(tvr::CdaFailed), cdaFailed);
        if (hostData.isEmpty())
            QCOMPARE(h.value(0xB6), QByteArray("000000005000"));
        // P1 bit 10 asks for CDA, and every GENERATE AC of every row must carry it.
        for (const QString &gac : h.commandsStartingWith("80AE"))
            QVERIFY(int(gac.mid(4, 2).toUInt(nullptr, 16)) & 0x10); // CDA asked for
    }

    // Both option byte values must lead to the same outcome, whichever stage checks the record.
    void unusableRecordFailsCda_data()
    {
        QTest::addColumn<QByteArray>("optionByte30");
        QTest::newRow("checked during offline data authentication") << QByteArray("AF");
        QTest::newRow("checked with GENERATE AC") << QByteArray("AB");
    }
    // The option byte is patched into the kernel application before build(), so the kernel reads
    // it at start.
    void unusableRecordFailsCda()
    {
        QFETCH(QByteArray, optionByte30);
        KernelHarness h("cda");
        h.patchKernelApp(7, 30, QByteArray::fromHex(optionByte30));
        // An SFI 11 record counted for authentication that is not a 70 template;
        // the issuer signed the other records only.
        h.edit(QStringLiteral(
            "gpo/94 = 08010101 10010200 58010101;record 11 1/raw = 5A0862123456789012FF"));
        Kernel &k = h.build();
        QVERIFY2(k.start() == ResultGoOnline, h.transcript().constData());
        QVERIFY(k.tvrBit(tvr::CdaFailed));
        QVERIFY(k.tsiBit(tsi::OdaPerformed));
        const QStringList gacs = h.commandsStartingWith("80AE");
        QCOMPARE(gacs.size(), 1);
        // A failed CDA drops the CDA bit from the single GENERATE AC.
        QCOMPARE(gacs[0].mid(4, 2), QStringLiteral("80")); // ARQC without CDA
    }

    // defaultDdol "-" keeps the default DDOL shipped with the test application; an empty value
    // stores an empty one.
    void dynamicAuthenticationDdol_data()
    {
        QTest::addColumn<QString>("edits");
        QTest::addColumn<QByteArray>("defaultDdol"); // of the test application; "-" shipped
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<int>("internalAuths");
        QTest::newRow("card DDOL with the unpredictable number")
            << "" << QByteArray("-") << false << false << 1;
        QTest::newRow("empty card DDOL")
            << "record 2 2/9F49 = " << QByteArray("-") << true << false << 0;
        QTest::newRow("card DDOL without the unpredictable number")
            << "record 2 2/9F49 = 9F47018F01" << QByteArray("-") << true << false << 0;
        // The unpredictable number is listed with length 0, which counts as missing it.
        QTest::newRow("card DDOL with an unpredictable number of no bytes")
            << "record 2 2/9F49 = 9F37009F4701" << QByteArray("-") << true << false << 0;
        QTest::newRow("default DDOL without the unpredictable number")
            << "record 2 2/9F49 = -" << QByteArray("9F47018F019F3201") << true << false << 0;
        QTest::newRow("no DDOL at all")
            << "record 2 2/9F49 = -" << QByteArray() << true << true << 0;
        // 0xE4 = 228 bytes of 9F7C plus the 4-byte unpredictable number make 232 bytes of data,
        // which with header and Le exceed the reader's 234-byte tunnel, so no INTERNAL
        // AUTHENTICATE is sent.
        QTest::newRow("DDOL data the reader cannot carry")
            << "record 2 2/9F49 = 9F37049F7C81E4" << QByteArray("-") << true << false << 0;
    }
    // DDOL problems set DdaFailed but never stop the transaction; authentication is marked
    // performed even when no INTERNAL AUTHENTICATE went out.
    void dynamicAuthenticationDdol()
    {
        QFETCH(QString, edits);
        QFETCH(QByteArray, defaultDdol);
        QFETCH(bool, failed);
        QFETCH(bool, missing);
        QFETCH(int, internalAuths);
        KernelHarness h("dda");
        h.edit(edits);
        if (defaultDdol != "-") {
            const QByteArray ddol = QByteArray::fromHex(defaultDdol);
            // Offset 160 of record 7 takes the DDOL length and offset 162 the DDOL padded with
            // zeros to 252 bytes; an empty DDOL writes length 0, which gives "no DDOL at all".
            h.patchKernelApp(7, 160, QByteArray(1, char(ddol.size())));
            h.patchKernelApp(7, 162, ddol + QByteArray(252 - ddol.size(), '\0'));
        }
        Kernel &k = h.build();
        QVERIFY2(k.start() == ResultGoOnline,
                 h.transcript().constData()); // the transaction goes on
        QCOMPARE(k.tvrBit(tvr::DdaFailed), failed);
        QCOMPARE(k.tvrBit(tvr::IccDataMissing), missing);
        QVERIFY(k.tsiBit(tsi::OdaPerformed));
        QCOMPARE(h.commandsStartingWith("0088").size(), internalAuths);
    }

    // Dates are YYMMDD against the fixed day 2026-12-14, and a year above 79 is read as 19xx:
    // 791231 is 2079 (not expired), 801231 is 1980 (expired).
    void processingRestrictions_data()
    {
        QTest::addColumn<QString>("edits");
        QTest::addColumn<quint16>("bit");
        QTest::addColumn<bool>("set");
        QTest::newRow("expires today")
            << "record 1 1/5F24 = 261214" << quint16(tvr::Expired) << false;
        QTest::newRow("expired yesterday")
            << "record 1 1/5F24 = 261213" << quint16(tvr::Expired) << true;
        QTest::newRow("effective today")
            << "record 1 1/5F25 = 261214" << quint16(tvr::NotYetEffective) << false;
        QTest::newRow("effective tomorrow")
            << "record 1 1/5F25 = 261215" << quint16(tvr::NotYetEffective) << true;
        QTest::newRow("year 79 is 2079")
            << "record 1 1/5F24 = 791231" << quint16(tvr::Expired) << false;
        QTest::newRow("year 80 is 1980")
            << "record 1 1/5F24 = 801231" << quint16(tvr::Expired) << true;
        QTest::newRow("same versions") << "" << quint16(tvr::DifferentVersions) << false;
        QTest::newRow("different versions")
            << "record 1 1/9F08 = 0002" << quint16(tvr::DifferentVersions) << true;
        QTest::newRow("domestic goods allowed")
            << "record 1 1/9F07 = 2100" << quint16(tvr::ServiceNotAllowed) << false;
        QTest::newRow("only international use")
            << "record 1 1/9F07 = 1500" << quint16(tvr::ServiceNotAllowed) << true;
        // Issuer country 0156 differs from the terminal country, so the card is used abroad, where
        // this AUC allows goods.
        QTest::newRow("international goods abroad")
            << "record 1 1/9F07 = 1100;record 1 1/5F28 = 0156" << quint16(tvr::ServiceNotAllowed)
            << false;
        QTest::newRow("ATMs only")
            << "record 1 1/9F07 = FE00" << quint16(tvr::ServiceNotAllowed) << true;
    }
    void processingRestrictions()
    {
        QFETCH(QString, edits);
        QFETCH(quint16, bit);
        QFETCH(bool, set);
        KernelHarness h("sda");
        h.edit(edits);
        Kernel &k = h.build();
        // Set after build() and before start(), so the dates are checked against 2026-12-14
        // however the run is timed.
        k.config().clock = [] { return KernelHarness::localTime(2026, 12, 14); };
        const int r = k.start();
        QVERIFY2(r == ResultGoOnline || r == ResultApproved || r == ResultDeclined,
                 h.transcript().constData());
        QCOMPARE(k.tvrBit(bit), set);
    }
};

// The tests need no QApplication, so the appless main runs the slots directly.
QTEST_APPLESS_MAIN(TestKernelCardData)
#include "tst_kernelcarddata.moc"
