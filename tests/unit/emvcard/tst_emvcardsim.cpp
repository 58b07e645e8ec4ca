// The card simulator on its own: profiles, the test PKI (checked with plain
// OpenSSL arithmetic, not with the kernel), and the card's command behaviour.
#include "CardProfile.h"
#include "SimCard.h"
#include "TestPki.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/bn.h>

using namespace emvsim;

namespace {

// One TestPki for every test here, so each SimCard and the recovery check below see the same keys.
TestPki &pki()
{
    static TestPki shared;
    return shared;
}

// Upper-case hex, so results compare against upper-case literals and print readably on failure.
QByteArray q(const Bytes &b)
{
    return QByteArray::fromStdString(toHex(b));
}

// Public RSA operation with exponent 3, by hand from OpenSSL big numbers.
Bytes recover(const Bytes &modulus, const Bytes &data)
{
    // BN_bin2bn reads the bytes big-endian, and BN_bn2binpad left-pads the result to the modulus
    // length, so a result with leading zero bytes still lines up with indices such as r[0].
    BIGNUM *n = BN_bin2bn(modulus.data(), int(modulus.size()), nullptr);
    BIGNUM *x = BN_bin2bn(data.data(), int(data.size()), nullptr);
    BIGNUM *e = BN_new();
    BIGNUM *y = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    BN_set_word(e, 3);
    BN_mod_exp(y, x, e, n, ctx);
    Bytes out(modulus.size());
    BN_bn2binpad(y, out.data(), int(out.size()));
    BN_CTX_free(ctx);
    BN_free(n);
    BN_free(x);
    BN_free(e);
    BN_free(y);
    return out;
}

// Sends one C-APDU given as hex and returns the card's reply, whose last two bytes are the status
// word.
Bytes apdu(SimCard &card, const char *hexText)
{
    return card.transmit(hex(hexText));
}

// Needs a reply of at least two bytes.
QByteArray statusOf(const Bytes &r)
{
    return q(Bytes(r.end() - 2, r.end()));
}

} // namespace

class TestEmvCardSim : public QObject
{
    Q_OBJECT

private slots:
    // One row per *.card file in the profile folder, named without the five-character .card
    // suffix; an empty folder yields no rows.
    void shippedProfilesPersonalise_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString &f :
             QDir(QStringLiteral(EMVCARDSIM_PROFILE_DIR)).entryList({QStringLiteral("*.card")}))
            QTest::newRow(qPrintable(f)) << f.chopped(5);
    }
    // Each shipped profile must load and personalise with the shared PKI; if not, the card's error
    // text is shown.
    void shippedProfilesPersonalise()
    {
        QFETCH(QString, name);
        CardProfile profile;
        QVERIFY(
            profile.load(std::string(EMVCARDSIM_PROFILE_DIR) + "/" + name.toStdString() + ".card"));
        SimCard card(profile, pki());
        QVERIFY2(card.ok(), card.error().c_str());
    }

    // Takes the issuer certificate (tag 90) from the template in the record that card.record(2, 1)
    // returns, and recovers it with the CA modulus.
    void certificatesRecoverWithTheirKeys()
    {
        SimCard card(CardProfile::named("dda"), pki());
        QVERIFY(card.ok());
        std::vector<SimObject> rec;
        QVERIFY(readObjects(card.record(2, 1), rec));
        std::vector<SimObject> objects;
        QVERIFY(readObjects(rec[0].value, objects));
        Bytes issuerCert;
        for (const auto &o : objects)
            if (o.tag == 0x90)
                issuerCert = o.value;
        const Bytes r = recover(pki().ca().modulus(), issuerCert);
        // EMV certificate framing: header 6A, format 02 and trailer BC, with bytes 2 to 5 holding
        // the issuer identifier padded with FF.
        QCOMPARE(int(r[0]), 0x6A);
        QCOMPARE(int(r[1]), 0x02);
        QCOMPARE(int(r.back()), 0xBC);
        QCOMPARE(q(Bytes(r.begin() + 2, r.begin() + 6)), QByteArray("621234FF"));
        // The hash covers the format byte to the padding, the remainder and the exponent.
        Bytes hashed(r.begin() + 1, r.end() - 21);
        const Bytes &issuerKey = pki().issuer().modulus();
        // A CA modulus of N bytes leaves room for N − 36 bytes of the issuer modulus from byte 15
        // on, so 96 bytes leave 60. The rest of the issuer modulus is the remainder appended to
        // the hash input.
        const std::size_t inCert = pki().ca().modulus().size() - 36;
        append(hashed, Bytes(issuerKey.begin() + std::ptrdiff_t(inCert), issuerKey.end()));
        hashed.push_back(0x03);
        // The 20-byte SHA-1 sits just before the BC trailer.
        QCOMPARE(q(sha1Of(hashed)), q(Bytes(r.end() - 21, r.end() - 1)));
        QCOMPARE(q(Bytes(r.begin() + 15, r.begin() + 15 + std::ptrdiff_t(inCert))),
                 q(Bytes(issuerKey.begin(), issuerKey.begin() + std::ptrdiff_t(inCert))));
    }

    // Two loads from the same folder must give the same keys, so the second reads what the first
    // wrote. 768 bits gives the 96-byte CA modulus checked here.
    void caKeyFileAndPersistence()
    {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString();
        auto first = TestPki::loadOrCreate(path, {768, 704, 640});
        auto second = TestPki::loadOrCreate(path, {768, 704, 640});
        QCOMPARE(q(first->ca().modulus()), q(second->ca().modulus()));
        QCOMPARE(q(first->icc().modulus()), q(second->icc().modulus()));
        QCOMPARE(int(first->ca().modulus().size()), 96);
        // ca.pk is 288 bytes. The checks fix the modulus length at byte 248, the six identifying
        // bytes at 276, and at 252 a SHA-1 over those six bytes, the modulus and exponent 03.
        QFile f(dir.filePath(QStringLiteral("ca.pk")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray rec = f.readAll();
        QCOMPARE(rec.size(), 288);
        QCOMPARE(rec.mid(276, 6).toHex().toUpper(), QByteArray("A00000009901"));
        QCOMPARE(int(rec[248]), 96);
        Bytes checked = hex("A00000009901");
        append(checked, first->ca().modulus());
        checked.push_back(0x03);
        QCOMPARE(rec.mid(252, 20).toHex().toUpper(), q(sha1Of(checked)));
    }

    // With pse set to no, the first SELECT gets 6A82. Selecting by the seven-byte partial name
    // A0000000999090 returns a matching application. P2 = 02 asks for the next one, the added
    // ...9001 seen in its 84 tag, and a further attempt finds none left (6A82).
    void selectionByPrefixAndNextOccurrence()
    {
        CardProfile p = CardProfile::named("sda");
        p.set("card", "pse", "no");
        p.addSection("app", {{"aid", "A000000099909001"}, {"label", "Second"}});
        SimCard card(p, pki());
        QCOMPARE(statusOf(apdu(card, "00A404000E315041592E5359532E444446303100")),
                 QByteArray("6A82"));
        const Bytes first = apdu(card, "00A4040007A000000099909000");
        QCOMPARE(statusOf(first), QByteArray("9000"));
        QVERIFY(q(first).startsWith("6F"));
        const Bytes second = apdu(card, "00A4040207A000000099909000");
        QCOMPARE(statusOf(second), QByteArray("9000"));
        QVERIFY(q(second).contains("8408A000000099909001"));
        QCOMPARE(statusOf(apdu(card, "00A4040207A000000099909000")), QByteArray("6A82"));
    }

    // GENERATE AC before any SELECT is refused with 6985. After selecting, GET DATA returns the
    // ATC 0010 and the PIN try counter 03, and 6A88 for a tag the card does not hold. A wrong PIN
    // leaves 63C2, two tries; the right one brings the counter back to 03.
    void commandsAndState()
    {
        CardProfile p = CardProfile::named("sda");
        SimCard card(p, pki());
        QCOMPARE(statusOf(apdu(card, "80AE40000100")), QByteArray("6985")); // nothing selected
        apdu(card, "00A4040007A000000099909000");
        QCOMPARE(q(apdu(card, "80CA9F3600")), QByteArray("9F360200109000"));
        QCOMPARE(q(apdu(card, "80CA9F1700")), QByteArray("9F170103"
                                                         "9000"));
        QCOMPARE(statusOf(apdu(card, "80CA9F4F00")), QByteArray("6A88"));
        // PIN tries count down and block.
        QCOMPARE(statusOf(apdu(card, "002000800824"
                                     "1299FFFFFFFFFF")),
                 QByteArray("63C2"));
        QCOMPARE(statusOf(apdu(card, "0020008008241234FFFFFFFFFF")), QByteArray("9000"));
        QCOMPARE(q(apdu(card, "80CA9F1700")), QByteArray("9F170103"
                                                         "9000"));
        // A script blocking the application makes every cryptogram an AAC.
        QCOMPARE(statusOf(apdu(card, "841E000000")), QByteArray("9000"));
        QVERIFY(card.applicationBlocked());
        // P1 40 asks for a TC, yet the blocked application answers with a format-1 template 80 12
        // and CID 00, an AAC, and the ATC steps from 0x10 to 0x11.
        const Bytes gac = apdu(card, "80AE400001AA00");
        QCOMPARE(statusOf(gac), QByteArray("9000"));
        QCOMPARE(q(gac).mid(0, 6), QByteArray("801200"));
        QCOMPARE(card.atc(), 0x11u);
        QCOMPARE(statusOf(apdu(card, "80AE400001AA00")), QByteArray("9000"));
        QCOMPARE(statusOf(apdu(card, "80AE400001AA00")), QByteArray("6985")); // no third
        // A two-byte command is a wrong length (6700), and an unknown INS gets 6D00.
        QCOMPARE(statusOf(apdu(card, "00DA")), QByteArray("6700"));
        QCOMPARE(statusOf(apdu(card, "00FF000000")), QByteArray("6D00"));
    }

    // With T=0 and a blocked application, SELECT returns only 6283 and holds back the FCI. GET
    // RESPONSE with Le 00 gets 6Cxx giving the exact length, a retry with that Le fetches the FCI,
    // and after that nothing is left (6985).
    void t0Answers()
    {
        CardProfile p = CardProfile::named("sda");
        p.set("card", "t0", "yes");
        p.set("app", "blocked", "yes");
        SimCard card(p, pki());
        // Case 4: the FCI waits behind a warning, fetched with the length the card gives.
        QCOMPARE(q(apdu(card, "00A4040007A000000099909000")), QByteArray("6283"));
        const QByteArray wrongLength = q(apdu(card, "00C0000000"));
        QVERIFY(wrongLength.startsWith("6C"));
        const QByteArray fetch = QByteArray("00C00000") + wrongLength.mid(2);
        const Bytes fci = apdu(card, fetch.constData());
        QCOMPARE(statusOf(fci), QByteArray("9000"));
        QVERIFY(q(fci).startsWith("6F"));
        QCOMPARE(statusOf(apdu(card, "00C0000000")), QByteArray("6985")); // nothing left
        // Case 4 with data: 61xx, fetched in two pieces.
        const Bytes gpo = apdu(card, "80A8000002830000");
        QCOMPARE(statusOf(gpo).left(2), QByteArray("61"));
        // The GPO template 80 0A is 12 bytes, so the card says 610C; fetching two bytes leaves 10,
        // announced as 610A behind them.
        const int total = statusOf(gpo).mid(2).toInt(nullptr, 16);
        QCOMPARE(q(apdu(card, "00C0000002")),
                 QByteArray("800A") + "61" +
                     QByteArray::number(total - 2, 16).rightJustified(2, '0').toUpper());
        // Case 2 with Le 00: the exact length is asked for.
        QCOMPARE(statusOf(apdu(card, "00B2010C00")).left(2), QByteArray("6C"));
    }

    // An unclosed section header and a key before any section both fail to parse. A comment line
    // is accepted, but a card built from that profile, which has only a card section, reports not
    // ok.
    void profileErrors()
    {
        CardProfile p;
        QVERIFY(!p.parse("[card\npse = yes\n"));
        QVERIFY(!p.parse("pse = yes\n"));
        QVERIFY(p.parse("[card]\n# comment\npse = yes\n"));
        SimCard card(p, pki());
        QVERIFY(!card.ok());
    }
};

QTEST_APPLESS_MAIN(TestEmvCardSim)
#include "tst_emvcardsim.moc"
