// Step 0 as a card transcript: power-on, PSE and AID-list selection, priority
// order, confirmation, final selection with its FCI checks, amounts, the
// application parameters and GET PROCESSING OPTIONS.
#include "KernelHarness.h"

#include <QTest>

using namespace emv;

namespace {
// A SELECT by name is CLA 00, INS A4, P1 04, P2 00, then Lc 0E, the 14 name bytes and Le 00. Every
// command in these tests is compared as upper-case hex text in this layout.
const QString kSelectPse = QStringLiteral("00A404000E315041592E5359532E444446303100");
// The final SELECT of the AID that both the card and the terminal list hold. Lc 07 covers the
// seven AID bytes.
const QString kFinalSelect = QStringLiteral("00A4040007A000000099909000");
} // namespace

// Each slot builds a KernelHarness from a named profile, runs start() and checks the hex command
// transcript and the stored values read back through value(). Profile edits come before build(),
// while device and callback settings come after it.
class TestKernelSelection : public QObject
{
    Q_OBJECT

private slots:
    // Checks the first five commands exactly: the PSE SELECT, READ RECORD of records 1 and 2 with
    // P2 0C (SFI 1 shifted left three bits, plus 4), the final SELECT and GET PROCESSING OPTIONS.
    // At least one more command must follow for the transaction to go on.
    void pseTranscript()
    {
        KernelHarness h("sda");
        Kernel &k = h.build();
        k.setAmount(2500);
        QCOMPARE(k.start(), int(ResultGoOnline));
        const QStringList c = h.commands();
        QVERIFY2(c.size() > 5, h.transcript().constData());
        // The GPO carries Lc 0C: tag 83, length 0A and ten PDOL bytes, which are the amount
        // 000000002500 followed by two two-byte fields, and then Le 00. The same ten bytes come
        // back as tag B6.
        QCOMPARE(c.mid(0, 5), (QStringList{kSelectPse, QStringLiteral("00B2010C00"),
                                           QStringLiteral("00B2020C00"), kFinalSelect,
                                           QStringLiteral("80A800000C830A00000000250008400840"
                                                          "00")}));
        QCOMPARE(h.value(0x4F), QByteArray("A0000000999090"));
        QCOMPARE(h.value(0x84), QByteArray("A0000000999090"));
        QCOMPARE(h.value(0x50), QByteArray("Test Debit").toHex().toUpper());
        QCOMPARE(h.value(0x82), QByteArray("5C00"));
        QCOMPARE(h.value(0x94), QByteArray("0801010110010200"));
        QCOMPARE(h.value(0xB6), QByteArray("0000000025000840"
                                           "0840"));
        // The amount 2500 is stored twice: as binary 0x000009C4 under tag 81 and as twelve BCD
        // digits under 9F02. The other amount is zero and 9C is 00.
        QCOMPARE(h.value(0x81), QByteArray("000009C4"));
        QCOMPARE(h.value(0x9F02), QByteArray("000000002500"));
        QCOMPARE(h.value(0x9F03), QByteArray("000000000000"));
        QCOMPARE(h.value(0x9C), QByteArray("00"));
        QCOMPARE(h.value(0x9F06), QByteArray("A0000000999090"));
        QCOMPARE(h.value(0xB4), QByteArray("9F37049F47018F019F3201"));
        QCOMPARE(h.value(0x9F37), QByteArray("11223344"));
        // The sequence counter moves on by one per transaction, as packed BCD digits.
        const qulonglong first = h.value(0x9F41).toULongLong();
        QCOMPARE(k.start(), int(ResultGoOnline));
        // toULongLong reads the BCD hex text in base 10, so the next transaction's counter
        // compares as first + 1.
        QCOMPARE(h.value(0x9F41).toULongLong(), first + 1);
    }

    // With the PSE switched off, the kernel walks its own AID list and sends one SELECT per
    // terminal AID.
    void aidListWithoutPse()
    {
        KernelHarness h("sda");
        h.profile.set("card", "pse", "no");
        Kernel &k = h.build();
        QCOMPARE(k.start(), int(ResultGoOnline));
        // The prefix 00A404 counts SELECTs with P2 00 and with P2 02 alike.
        const QStringList selects = h.commandsStartingWith("00A404");
        // PSE, the 15 terminal AIDs in order, the next occurrence of the match, the final SELECT.
        QCOMPARE(selects.size(), 1 + 15 + 1 + 1);
        QCOMPARE(selects[0], kSelectPse);
        QCOMPARE(selects[1], QStringLiteral("00A4040007A000000003101000"));
        // Index 7 is the AID the card knows. Index 8 repeats it with P2 02, and the list goes on
        // at index 9 with a six-byte AID.
        QCOMPARE(selects[7], QStringLiteral("00A4040007A000000099909000"));
        QCOMPARE(selects[8], QStringLiteral("00A4040207A000000099909000"));
        QCOMPARE(selects[9], QStringLiteral("00A4040006A0000099990100"));
        QCOMPARE(selects.last(), kFinalSelect);
    }

    // A directory record the kernel cannot use also sends it to its AID list.
    void brokenDirectoryFallsBackToAidList()
    {
        KernelHarness h("sda");
        h.profile.set("pse", "record_1", "6105 4F03A00000");
        Kernel &k = h.build();
        QCOMPARE(k.start(), int(ResultGoOnline));
        // The prefix 00A40400 leaves out the P2 02 repeat, so the count is the PSE SELECT, 15 list
        // SELECTs and the final SELECT.
        QCOMPARE(h.commandsStartingWith("00A40400").size(), 1 + 15 + 1);
    }

    // Each row gives a profile key as section/name, the value that replaces it, and the expected
    // result: -1 for a rejected card, or 0 for an answer the kernel must accept. It also gives the
    // number of commands sent before the kernel stops.
    void blockedCardOrNoApplication_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("apdus");
        // Only the PSE SELECT goes out.
        QTest::newRow("PSE 6A81: card blocked") << "fault/SELECT PSE"
                                                << "6A81" << -1 << 1;
        // 18 commands: the PSE SELECT, the two directory READ RECORDs and the 15 list SELECTs,
        // with no final SELECT.
        QTest::newRow("no matching application") << "app/aid"
                                                 << "A0000000051010" << -1 << 18;
        // Each GPO fault costs five commands: the four of pseTranscript up to the final SELECT,
        // plus the GPO itself.
        QTest::newRow("GPO 6985 on the only candidate") << "fault/GPO"
                                                        << "6985" << -1 << 5;
        QTest::newRow("GPO other error") << "fault/GPO"
                                         << "6A80" << -1 << 5;
        // When the final SELECT is refused or its FCI is bad, four commands go out and no GPO
        // follows.
        QTest::newRow("final SELECT refused") << "fault/SELECT A0000000999090"
                                              << "6A82" << -1 << 4;
        // 6F 09 holds only tag 84 with the seven AID bytes before status 9000, so no A5 template
        // is present.
        QTest::newRow("FCI without A5") << "fault/SELECT A0000000999090"
                                        << "6F098407A00000009990909000" << -1 << 4;
        // 6F claims 0x20 bytes while only nine follow.
        QTest::newRow("FCI length past end") << "fault/SELECT A0000000999090"
                                             << "6F208407A00000009990909000" << -1 << 4;
        // BF0C holds tag 5F50 twice.
        QTest::newRow("duplicate tag in BF0C")
            << "fault/SELECT A0000000999090"
            << "6F198407A0000000999090A50EBF0C0B5F500201AA5F500202BB019000" << -1 << 4;
        // The four PDOL bytes 9F029F02 read as tag 9F02 with length byte 9F, then a tag 02 with no
        // length.
        QTest::newRow("malformed PDOL") << "fault/SELECT A0000000999090"
                                        << "6F128407A0000000999090A5079F3804"
                                           "9F029F02"
                                           "9000"
                                        << -1 << 4;
        // 9F11 carries 0B, which is index 11.
        QTest::newRow("issuer code table index 11")
            << "fault/SELECT A0000000999090"
            << "6F108407A0000000999090A5059F11010B9000" << -1 << 4;
        // One four-byte AFL entry after AIP 5C00 is accepted, so this row only checks that start()
        // goes online.
        QTest::newRow("GPO template 80 with one AFL entry (accepted)")
            << "fault/GPO"
            << "80065C00080101009000" << 0 << 0;
        QTest::newRow("GPO template 80 with a ragged AFL") << "fault/GPO"
                                                           << "80095C000801010110019000" << -1 << 5;
        QTest::newRow("GPO template 77 without AFL") << "fault/GPO"
                                                     << "770482025C009000" << -1 << 5;
        QTest::newRow("GPO template 77 with AFL of 3 bytes") << "fault/GPO"
                                                             << "770B82025C009403080101"
                                                                "9000"
                                                             << -1 << 5;
        // 77 0C announces twelve bytes, but only 82025C00 follows before the status word.
        QTest::newRow("GPO truncated") << "fault/GPO"
                                       << "770C82025C009000" << -1 << 5;
    }
    void blockedCardOrNoApplication()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, result);
        QFETCH(int, apdus);
        KernelHarness h("sda");
        // Splitting on '/' turns "fault/SELECT PSE" into section fault and name "SELECT PSE".
        const QStringList parts = key.split(QLatin1Char('/'));
        h.profile.set(parts[0].toStdString(), parts[1].toStdString(), value.toStdString());
        Kernel &k = h.build();
        const int r = k.start();
        if (result == 0) { // accepted answer: the transaction goes on
            QVERIFY2(r == ResultGoOnline, h.transcript().constData());
            return;
        }
        // The rejection must show both in start()'s return value and in the recorded transaction
        // result.
        QVERIFY2(r == result, h.transcript().constData());
        QCOMPARE(int(h.commands().size()), apdus);
        QCOMPARE(k.transaction().result, result);
    }

    // With the card absent, start() falls back and no APDU is logged.
    void noCardAnswer()
    {
        KernelHarness h("sda");
        Kernel &k = h.build();
        h.device->cardPresent = false;
        QCOMPARE(k.start(), int(ResultFallback)); // option byte 34 = 01
        QCOMPARE(h.commands().size(), 0);
    }

    // choice is the index the cardholder callback returns into the label list it was given.
    void priorityOrderAndCardholderChoice_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("finalAid");
        QTest::newRow("lowest priority first") << 0 << "A0000000031010";
        QTest::newRow("cardholder picks the second") << 1 << "A0000000999090";
    }
    void priorityOrderAndCardholderChoice()
    {
        QFETCH(int, choice);
        QFETCH(QString, finalAid);
        KernelHarness h("sda");
        // The existing application gets priority 02 and the added one gets 01, so the listing
        // order and the priority order disagree.
        h.profile.set("app", "priority", "02");
        // A second application with a better priority, listed after the first.
        h.profile.addSection(
            "app", {{"aid", "A0000000031010"}, {"label", "Visa Test"}, {"priority", "01"}});
        Kernel &k = h.build();
        QStringList labels;
        k.callbacks().selectApplication = [&](const std::vector<std::string> &l) {
            for (const auto &s : l)
                labels << QString::fromStdString(s);
            return choice;
        };
        k.start();
        // The lower priority number comes first in the list offered to the cardholder. Index 0
        // therefore selects Visa Test's AID and index 1 selects Test Debit's.
        QCOMPARE(labels, (QStringList{QStringLiteral("Visa Test"), QStringLiteral("Test Debit")}));
        const QStringList selects = h.commandsStartingWith("00A40400");
        QCOMPARE(selects.last(), QStringLiteral("00A4040007") + finalAid + QStringLiteral("00"));
    }

    // No choice callback is set, so the first candidate in priority order is tried. Its final
    // SELECT answers 6A82, and the kernel moves on to the next candidate and still goes online.
    void refusedFinalSelectionTriesTheNext()
    {
        KernelHarness h("sda");
        h.profile.set("app", "priority", "02");
        h.profile.addSection(
            "app", {{"aid", "A0000000031010"}, {"label", "Visa Test"}, {"priority", "01"}});
        h.profile.set("fault", "SELECT A0000000031010", "6A82");
        Kernel &k = h.build();
        QCOMPARE(k.start(), int(ResultGoOnline));
        const QStringList selects = h.commandsStartingWith("00A40400");
        // The last two P2 00 SELECTs are the refused candidate and then the default final SELECT.
        QCOMPARE(selects.mid(selects.size() - 2),
                 (QStringList{QStringLiteral("00A4040007A000000003101000"), kFinalSelect}));
    }

    void confirmationOfTheOnlyCandidate_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("result");
        QTest::newRow("confirmed") << 1 << int(ResultGoOnline);
        QTest::newRow("refused") << 0 << int(ResultError);
    }
    // Priority 81 on the only candidate makes the kernel ask for confirmation. The label is the
    // first message, and refusing ends in ResultError.
    void confirmationOfTheOnlyCandidate()
    {
        QFETCH(int, answer);
        QFETCH(int, result);
        KernelHarness h("sda");
        h.profile.set("app", "priority", "81");
        Kernel &k = h.build();
        h.answerQuestions = answer;
        QCOMPARE(k.start(), result);
        QCOMPARE(h.messages.first(), QStringLiteral("Test Debit"));
    }

    void longPdolDataUsesTwoLengthBytes()
    {
        KernelHarness h("sda");
        // The PDOL asks for 9F7C of 0x78 = 120 bytes, 9F02 of 6 and 9F1A of 2, which is 128 bytes.
        // That is one too many for a one-byte BER length, so tag 83 takes the length 81 80.
        h.profile.set("fci", "9F38", "9F7C789F02069F1A02");
        Kernel &k = h.build();
        QCOMPARE(k.start(), int(ResultGoOnline));
        const QStringList gpo = h.commandsStartingWith("80A8");
        QCOMPARE(gpo.size(), 1);
        // Lc 0x83 = 131 counts tag 83, the two length bytes and the 128 data bytes. The 240 hex
        // zeros are the 120 empty bytes of 9F7C, and 000000000100 is the amount field.
        QVERIFY(gpo[0].startsWith(QStringLiteral("80A8000083838180") +
                                  QString(240, QLatin1Char('0')) + QStringLiteral("000000000100")));
        // 5 header bytes, 3 bytes of tag and length, 128 data bytes and 1 Le byte, at two hex
        // characters per byte.
        QCOMPARE(gpo[0].size(), 2 * (5 + 3 + 128 + 1));
    }

    void pdolDataTheReaderCannotCarry_data()
    {
        // The tunnel carries C-APDUs of up to 234 bytes: 80 A8 00 00 Lc 83 81 L
        // data Le holds at most 225 bytes of PDOL data.
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("result");
        QTest::newRow("225 bytes: sent") << 225 << int(ResultGoOnline);
        QTest::newRow("226 bytes: over the tunnel frame") << 226 << int(ResultError);
        QTest::newRow("252 bytes: Lc 255 but over the tunnel frame") << 252 << int(ResultError);
        QTest::newRow("253 bytes: Lc would wrap") << 253 << int(ResultError);
    }
    // The PDOL is the single entry 9F7C with length 81 LL, so the PDOL data is exactly length
    // bytes. 225 gives Lc 228 and 5 + 228 + 1 = 234 bytes; 226 gives 235; 252 gives Lc 255; 253
    // would need Lc 256.
    void pdolDataTheReaderCannotCarry()
    {
        QFETCH(int, length);
        QFETCH(int, result);
        KernelHarness h("sda");
        h.profile.set("fci", "9F38",
                      "9F7C81" + QByteArray::number(length, 16).toUpper().toStdString());
        Kernel &k = h.build();
        QVERIFY2(k.start() == result, h.transcript().constData());
        const QStringList gpo = h.commandsStartingWith("80A8");
        if (result == ResultError) {
            QCOMPARE(gpo.size(), 0); // the card error is found before anything is sent
            // The device's exchange count equals the card log size, so nothing went out that the
            // card did not record.
            QCOMPARE(h.device->exchanges, int(h.card->log().size()));
        } else {
            QCOMPARE(gpo.size(), 1);
            // The 225-byte case fills the frame exactly.
            QCOMPARE(gpo[0].size(), 2 * int(kMaxCommandApdu));
        }
    }

    // Each row gives profile edits as section/name = value joined by ';', the expected result, and
    // transcript fragments written as command -> answer.
    void t0Answers_data()
    {
        // Fragments that must appear in this order in the transcript.
        QTest::addColumn<QString>("edits");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("fragments");
        const QString fci = QStringLiteral("6F2D8407A0000000999090A522");
        // The final SELECT answers 612F, and GET RESPONSE with Le 2F fetches the 47 bytes of 6F2D.
        // A READ RECORD answered with 6C is repeated.
        QTest::newRow("61xx and 6Cxx")
            << "card/t0 = yes" << int(ResultGoOnline)
            << QStringList{kFinalSelect + QStringLiteral(" -> 612F"),
                           QStringLiteral("00C000002F -> ") + fci,
                           QStringLiteral("00B2010C00 -> 6C"), QStringLiteral("80AE")};
        // The card returns three FCI bytes together with 612C, and the 44 remaining bytes follow
        // the GET RESPONSE. fci.mid(6) is the FCI without its first three bytes, which are six hex
        // characters.
        QTest::newRow("data sent along with 61xx")
            << "card/t0 = yes;card/t0_data_with_61 = 3" << int(ResultGoOnline)
            << QStringList{kFinalSelect + QStringLiteral(" -> 6F2D84612C"),
                           QStringLiteral("00C000002C -> ") + fci.mid(6), QStringLiteral("80AE")};
        // After 6283 the FCI is still pending: GET RESPONSE with Le 00 draws 6C2F and is repeated
        // with Le 2F.
        QTest::newRow("6283 with the FCI still to fetch")
            << "card/t0 = yes;app/blocked = yes" << int(ResultGoOnline)
            << QStringList{kFinalSelect + QStringLiteral(" -> 6283"),
                           QStringLiteral("00C0000000 -> 6C2F"),
                           QStringLiteral("00C000002F -> ") + fci, QStringLiteral("80AE")};
        // The PSE answers with a warning: its data is fetched, the warning
        // stands for the answer and the list of AIDs decides.
        QTest::newRow("63xx with data still to fetch")
            << "card/t0 = yes;fault/SELECT PSE = 6F10840E315041592E5359532E44444630316310"
            << int(ResultGoOnline)
            << QStringList{kSelectPse + QStringLiteral(" -> 6310"),
                           QStringLiteral("00C0000000 -> 6C12"),
                           QStringLiteral("00C0000012 -> 6F10840E"),
                           QStringLiteral("00A4040007A000000003101000"), QStringLiteral("80AE")};
        // GET RESPONSE keeps answering 6110, and the kernel has to give up with ResultError.
        QTest::newRow("a card that never stops announcing data")
            << "card/t0 = yes;fault/GETRESPONSE = 6110" << int(ResultError)
            << QStringList{kSelectPse + QStringLiteral(" -> 61"),
                           QStringLiteral("00C0000010 -> 6110")};
    }
    void t0Answers()
    {
        QFETCH(QString, edits);
        QFETCH(int, result);
        QFETCH(QStringList, fragments);
        KernelHarness h("sda");
        h.edit(edits);
        Kernel &k = h.build();
        const int r = k.start();
        const QString transcript = QString::fromLatin1(h.transcript());
        QVERIFY2(r == result, qPrintable(transcript));
        // Each fragment is searched from where the previous one was found, so the fragments must
        // appear in order.
        qsizetype at = 0;
        for (const QString &f : fragments) {
            at = transcript.indexOf(f, at);
            QVERIFY2(at >= 0, qPrintable(f + QStringLiteral(" missing in\n") + transcript));
        }
        // Capping the command count makes an endless GET RESPONSE loop show up as a failure.
        QVERIFY(h.commands().size() < 40);
        if (result == ResultGoOnline) // the card's data arrived whole
            QCOMPARE(h.value(0x5A), QByteArray("6212345678901234"));
    }
};

QTEST_APPLESS_MAIN(TestKernelSelection)
#include "tst_kernelselection.moc"
