// Full chip transactions on simulated SDA, DDA and CDA cards, through both
// GENERATE ACs, with the issuer approving and declining.
#include "KernelHarness.h"

#include <QTest>

using namespace emv;

// Each row runs one profile up to the first GENERATE AC, then feeds the issuer answer to
// onlineResult(). It then checks the second GENERATE AC and the stored results.
class TestKernelTransaction : public QObject
{
    Q_OBJECT

private slots:
    // GENERATE AC P1 is the requested cryptogram type: 80 asks for an ARQC and 40 for a TC, with
    // bit 0x10 added for CDA (90, 50). A declined answer makes the second request 00, without the
    // CDA bit.
    void fullTransaction_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QByteArray>("arc");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("firstP1");
        QTest::addColumn<QString>("secondP1");
        for (const char *p : {"sda", "dda", "cda"}) {
            const bool cda = QByteArray(p) == "cda";
            QTest::addRow("%s approved", p)
                << QString::fromLatin1(p) << QByteArray("00") << int(ResultApproved)
                << (cda ? QStringLiteral("90") : QStringLiteral("80"))
                << (cda ? QStringLiteral("50") : QStringLiteral("40"));
            QTest::addRow("%s declined", p)
                << QString::fromLatin1(p) << QByteArray("05") << int(ResultDeclined)
                << (cda ? QStringLiteral("90") : QStringLiteral("80")) << QStringLiteral("00");
        }
    }
    void fullTransaction()
    {
        QFETCH(QString, profile);
        QFETCH(QByteArray, arc);
        QFETCH(int, result);
        QFETCH(QString, firstP1);
        QFETCH(QString, secondP1);
        KernelHarness h(profile.toStdString());
        Kernel &k = h.build();
        QVERIFY2(h.card->ok(), h.card->error().c_str());
        QCOMPARE(h.configured, 0);
        k.setAmount(2500);

        const int started = k.start();
        if (started != ResultGoOnline)
            qWarning("%s", h.transcript().constData());
        QCOMPARE(started, int(ResultGoOnline));
        const OdaMethod expected = profile == QLatin1StringView("sda")   ? OdaMethod::Sda
                                   : profile == QLatin1StringView("dda") ? OdaMethod::Dda
                                                                         : OdaMethod::Cda;
        QCOMPARE(k.odaMethod(), expected);
        QVERIFY(!k.tvrBit(tvr::SdaFailed));
        QVERIFY(!k.tvrBit(tvr::DdaFailed));
        QVERIFY(!k.tvrBit(tvr::CdaFailed));
        QVERIFY(!k.tvrBit(tvr::OdaNotPerformed));
        QVERIFY(k.tsiBit(tsi::OdaPerformed));
        QVERIFY(k.tvrBit(tvr::OnlinePinEntered));
        QCOMPARE(h.value(0x9F34), QByteArray("420300"));
        QCOMPARE(h.device->pinEntries, 1);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(k.pinBlock().data()), 8).toHex(),
                 QByteArray("123456789abcdef0"));
        const QStringList gac1 = h.commandsStartingWith("80AE");
        QCOMPARE(gac1.size(), 1);
        QCOMPARE(gac1[0].mid(4, 2), firstP1);
        // No ARC is stored while only an ARQC has been asked for.
        QVERIFY(!h.kernel->store().has(0x8A)); // no ARC for an ARQC
        QCOMPARE(k.track2Text(), std::string("6212345678901234D3012201123456789F"));
        QCOMPARE(k.panSequenceNumber(), std::string("001"));
        const QByteArray icc = QByteArray(reinterpret_cast<const char *>(k.iccData().data()),
                                          qsizetype(k.iccData().size()))
                                   .toHex()
                                   .toUpper();
        // The ICC data is a tag-length-value string that begins with the AIP tag 82.
        // 9F0206000000002500 is the amount 2500 in BCD.
        QVERIFY(icc.startsWith("8202"));
        QVERIFY(icc.contains("9F2701"));
        QVERIFY(icc.contains("9F2608"));
        QVERIFY(icc.contains("9F0206000000002500"));

        // arc holds two ASCII characters, so tag 8A carries 3030 or 3035. Tag 91 carries eight
        // bytes plus the same two characters, ten bytes in all.
        QByteArray answer = QByteArray("\x8A\x02", 2) + arc;
        answer += QByteArray::fromHex("910A1122334455667788") + arc;
        QCOMPARE(k.onlineResult(reinterpret_cast<const std::uint8_t *>(answer.constData()),
                                size_t(answer.size())),
                 result);
        const QStringList all = h.commands();
        // EXTERNAL AUTHENTICATE must go out exactly once, with Lc 0A and the ten bytes of tag 91.
        QCOMPARE(all.filter(QStringLiteral("008200000A")).size(), 1);
        QVERIFY(all.filter(QStringLiteral("008200000A"))
                    .first()
                    .startsWith(QStringLiteral("008200000A1122334455667788")));
        QVERIFY(k.tsiBit(tsi::IssuerAuthPerformed));
        QVERIFY(!k.tvrBit(tvr::IssuerAuthFailed));
        const QStringList gacs = h.commandsStartingWith("80AE");
        QCOMPARE(gacs.size(), 2);
        QCOMPARE(gacs[1].mid(4, 2), secondP1);
        QCOMPARE(h.value(0x8A), arc.toHex().toUpper());
        QVERIFY(!k.tvrBit(tvr::CdaFailed));
        QCOMPARE(k.transaction().result, result);
        // After the second GENERATE AC, a repeated issuer answer finds no transaction waiting.
        QCOMPARE(k.onlineResult(reinterpret_cast<const std::uint8_t *>(answer.constData()),
                                size_t(answer.size())),
                 int(ResultError)); // nothing waits any more
    }
};

QTEST_APPLESS_MAIN(TestKernelTransaction)
#include "tst_kerneltransaction.moc"
