/*
 * Checks InstallerTrust::verify against the installer, detached signatures and CA files that the
 * payment-server simulator writes into its state folder. Each data row names a publisher, a list
 * of CA file names, a kind of signature, an installer byte to change and the expected result.
 * verify() rebuilds the installer and its ".p7s" beside it in a temporary folder, then maps the CA
 * names to state-folder paths before the call. initTestCase must run first, since it starts the
 * simulator that every row reads from.
 */
#include "InstallerTrust.h"
#include "SimServerProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

using Result = InstallerTrust::Result;

// The installer check against the simulator's installer, signature and CAs.
class TestInstallerTrust : public QObject
{
    Q_OBJECT

private:
    // Started once for the whole test; its state folder is the source of every installer,
    // signature and CA file.
    SimServerProcess m_sim;
    // Holds the installer and signature rebuilt for each row, under the same names every time.
    QTemporaryDir m_dir;

    QString state(const QString &name) const { return QDir(m_sim.stateDir()).filePath(name); }

    // Copies the whole file and, when flipAt is not negative, flips bit 0x20 of that byte so the
    // content no longer matches its signature (for example 0x61 becomes 0x41). False when either
    // file cannot be opened or the write comes up short.
    static bool copy(const QString &from, const QString &to, qsizetype flipAt = -1)
    {
        QFile in(from);
        QFile out(to);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return false;
        QByteArray bytes = in.readAll();
        if (flipAt >= 0)
            bytes[flipAt] = char(bytes.at(flipAt) ^ 0x20);
        return out.write(bytes) == bytes.size();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sim.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_sim.errorText()));
        // verify() writes the signature as installer + ".p7s", so the checker must look for that
        // suffix.
        QCOMPARE(InstallerTrust::signatureSuffix(), u".p7s"_s);
    }

    void verify_data()
    {
        QTest::addColumn<QString>("publisher");
        QTest::addColumn<QStringList>("caFiles");
        // "good", "none", "garbage", or the suffix of one of the simulator's
        // bad signatures
        QTest::addColumn<QString>("signature");
        // -2 stands for the installer's last byte; verify() turns it into size - 1.
        QTest::addColumn<int>("flipAt"); // changed installer byte, -1 none
        QTest::addColumn<Result>("result");

        const QString publisher = u"MIRA2 simulator publisher"_s;
        const QStringList ca{u"publisher-ca.pem"_s};
        QTest::newRow("signed by the publisher")
            << publisher << ca << u"good"_s << -1 << Result::Verified;
        QTest::newRow("another publisher configured")
            << u"Other Software Ltd"_s << ca << u"good"_s << -1 << Result::OtherPublisher;
        // A prefix of the signer's name, which must not count as the same publisher.
        QTest::newRow("publisher name must match whole")
            << u"MIRA2 simulator"_s << ca << u"good"_s << -1 << Result::OtherPublisher;
        QTest::newRow("no publisher configured")
            << QString() << ca << u"good"_s << -1 << Result::UntrustedSigner;
        // A real CA, but it did not issue the publisher's certificate.
        QTest::newRow("CA of the TLS server, not of the publisher")
            << publisher << QStringList{u"test-ca.pem"_s} << u"good"_s << -1
            << Result::UntrustedSigner;
        QTest::newRow("no CA configured")
            << publisher << QStringList() << u"good"_s << -1 << Result::UntrustedSigner;
        QTest::newRow("CA file missing") << publisher << QStringList{u"absent.pem"_s} << u"good"_s
                                         << -1 << Result::UntrustedSigner;
        QTest::newRow("no signature") << publisher << ca << u"none"_s << -1 << Result::NoSignature;
        QTest::newRow("signature is garbage")
            << publisher << ca << u"garbage"_s << -1 << Result::NoSignature;
        QTest::newRow("script changed")
            << publisher << ca << u"good"_s << 20 << Result::BadSignature;
        QTest::newRow("last byte changed")
            << publisher << ca << u"good"_s << -2 << Result::BadSignature;
        QTest::newRow("signer not for code signing")
            << publisher << ca << u"-not-code-signing"_s << -1 << Result::NotCodeSigning;
        // Even with the right publisher among them, an extra signer gives OtherPublisher.
        QTest::newRow("a second signer")
            << publisher << ca << u"-two-signers"_s << -1 << Result::OtherPublisher;
        QTest::newRow("signer expired")
            << publisher << ca << u"-expired"_s << -1 << Result::UntrustedSigner;
    }

    void verify()
    {
        QFETCH(QString, publisher);
        QFETCH(QStringList, caFiles);
        QFETCH(QString, signature);
        QFETCH(int, flipAt);
        QFETCH(Result, result);

        const QString installer = m_dir.filePath(u"MIRA2-setup.run"_s);
        const qsizetype size = QFileInfo(state(u"MIRA2-setup.run"_s)).size();
        // A flipAt of -2 becomes the last byte: for a 1000-byte installer, byte 999.
        QVERIFY(copy(state(u"MIRA2-setup.run"_s), installer, flipAt == -2 ? size - 1 : flipAt));
        // Clears the previous row's signature so that a "none" row really has no signature beside
        // the installer.
        QFile::remove(installer + u".p7s"_s);
        if (signature == "good"_L1) {
            QVERIFY(copy(state(u"MIRA2-setup.run.p7s"_s), installer + u".p7s"_s));
        } else if (signature.startsWith(u'-')) {
            // The suffix picks one of the simulator's bad signatures by file name, e.g.
            // "MIRA2-setup.run.p7s-expired".
            QVERIFY(copy(state(u"MIRA2-setup.run.p7s"_s + signature), installer + u".p7s"_s));
        } else if (signature == "garbage"_L1) {
            QFile file(installer + u".p7s"_s);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a CMS signature");
        }
        // Names become state-folder paths; "absent.pem" becomes a path with no file behind it.
        for (QString &file : caFiles)
            file = state(file);
        QCOMPARE(InstallerTrust::verify(installer, publisher, caFiles), result);
    }
};

QTEST_GUILESS_MAIN(TestInstallerTrust)
#include "tst_installertrust.moc"
