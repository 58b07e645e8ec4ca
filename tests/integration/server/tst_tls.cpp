// The program's TLS checks against the payment-server simulator serving
// certificates made here with the openssl command: a certificate of a CA the
// program does not trust, an expired one, one for another host name, and a
// server that speaks nothing newer than TLS 1.1. Each request ends as a
// transport failure and the server never reads a request.

#include "DeploymentConfig.h"
#include "ProgramSetup.h"
#include "ServerApi.h"
#include "SimServerProcess.h"
#include "TrustedTls.h"
#include "ZVManager.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestTls : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_pki;
    QTemporaryDir m_home;

    QString file(const QString &name) const { return m_pki.filePath(name); }

    static bool openssl(const QStringList &arguments)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(u"openssl"_s, arguments);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            qWarning() << "openssl" << arguments << p.readAll();
            return false;
        }
        return true;
    }

    bool makeCa(const QString &name)
    {
        return openssl({u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s,
                        u"-keyout"_s, file(name + u".key"_s), u"-out"_s, file(name + u".pem"_s),
                        u"-subj"_s, u"/CN=MIRA2 TLS test "_s + name, u"-days"_s, u"30"_s});
    }

    // A server certificate for the names in altNames, issued by ca, valid
    // for `days` days from now (negative: it has run out).
    bool makeLeaf(const QString &name, const QString &ca, const QString &altNames, int days,
                  const QByteArray &usage = "serverAuth")
    {
        const QString ext = file(name + u".ext"_s);
        QFile f(ext);
        if (!f.open(QIODevice::WriteOnly) || f.write("subjectAltName=" + altNames.toLatin1() +
                                                     "\nextendedKeyUsage=" + usage + '\n') < 0)
            return false;
        f.close();
        return openssl({u"req"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s,
                        file(name + u".key"_s), u"-out"_s, file(name + u".csr"_s), u"-subj"_s,
                        u"/CN=MIRA2 TLS test server"_s}) &&
               openssl({u"x509"_s, u"-req"_s, u"-in"_s, file(name + u".csr"_s), u"-CA"_s,
                        file(ca + u".pem"_s), u"-CAkey"_s, file(ca + u".key"_s),
                        u"-CAcreateserial"_s, u"-days"_s, QString::number(days), u"-extfile"_s, ext,
                        u"-out"_s, file(name + u".pem"_s)});
    }

    // Starts the simulator with this certificate and TLS version, and points
    // the program at it, trusting the test's own CA.
    bool serve(SimServerProcess &sim, const QString &leaf, const QString &maxVersion)
    {
        QStringList arguments{u"--tls-cert"_s, file(leaf + u".pem"_s), u"--tls-key"_s,
                              file(leaf + u".key"_s)};
        if (!maxVersion.isEmpty())
            arguments << u"--tls-max-version"_s << maxVersion;
        if (!sim.start(QStringLiteral(MIRA_SIM_SERVER), arguments)) {
            qWarning() << sim.errorText();
            return false;
        }
        QString error;
        if (!setUpProgramFor(sim, m_home.path(), &error)) {
            qWarning() << error;
            return false;
        }
        DeploymentConfig::instance().set(ConfigKey::CaCertificates, file(u"trusted.pem"_s));
        TrustedTls::reload();
        return true;
    }

    template <typename Send>
    static QPair<bool, QString> call(void (ServerApi::*signal)(bool, const QString &), Send send)
    {
        QSignalSpy spy(ServerApi::instance(), signal);
        send();
        if (spy.isEmpty() && !spy.wait(20000))
            return {false, u"<no answer>"_s};
        return {spy.first().at(0).toBool(), spy.first().at(1).toString()};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(makeCa(u"trusted"_s));
        QVERIFY(makeCa(u"stranger"_s));
        const QString here = u"IP:127.0.0.1,DNS:localhost"_s;
        QVERIFY(makeLeaf(u"good"_s, u"trusted"_s, here, 30));
        QVERIFY(makeLeaf(u"untrusted"_s, u"stranger"_s, here, 30));
        QVERIFY(makeLeaf(u"expired"_s, u"trusted"_s, here, -1));
        QVERIFY(makeLeaf(u"otherhost"_s, u"trusted"_s, u"DNS:pay.example.com"_s, 30));
        QVERIFY(makeLeaf(u"codesigning"_s, u"trusted"_s, here, 30, "codeSigning"));
        QVERIFY(makeLeaf(u"client"_s, u"trusted"_s, here, 30, "clientAuth"));
    }

    // The check a browser asks of the program for its extra CAs: the chain
    // leads to one of them, names the host and is meant for a TLS server.
    void chainVerifies_data()
    {
        QTest::addColumn<QString>("leaf");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("verifies");
        QTest::newRow("sound, address") << u"good"_s << u"127.0.0.1"_s << true;
        QTest::newRow("sound, name") << u"good"_s << u"localhost"_s << true;
        QTest::newRow("code signing") << u"codesigning"_s << u"127.0.0.1"_s << false;
        QTest::newRow("client") << u"client"_s << u"127.0.0.1"_s << false;
        QTest::newRow("CA not trusted") << u"untrusted"_s << u"127.0.0.1"_s << false;
        QTest::newRow("expired") << u"expired"_s << u"127.0.0.1"_s << false;
        QTest::newRow("another host") << u"otherhost"_s << u"127.0.0.1"_s << false;
        QTest::newRow("no host") << u"good"_s << QString() << false;
    }

    void chainVerifies()
    {
        QFETCH(QString, leaf);
        QFETCH(QString, host);
        QFETCH(bool, verifies);
        DeploymentConfig::instance().set(ConfigKey::CaCertificates, file(u"trusted.pem"_s));
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(file(leaf + u".pem"_s));
        QCOMPARE(chain.size(), 1);
        QCOMPARE(TrustedTls::verifies(chain, host), verifies);
    }

    void verificationStaysOn()
    {
        const QSslConfiguration tls = TrustedTls::configuration();
        QCOMPARE(tls.peerVerifyMode(), QSslSocket::VerifyPeer);
        QCOMPARE(tls.protocol(), QSsl::TlsV1_2OrLater);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("leaf");
        QTest::addColumn<QString>("maxVersion");
        QTest::addColumn<bool>("accepted");
        // The same set-up with a sound certificate is accepted: the refusals
        // below are the checks', not the set-up's.
        QTest::newRow("sound certificate, TLS 1.2") << u"good"_s << u"1.2"_s << true;
        QTest::newRow("sound certificate, TLS 1.3") << u"good"_s << u"1.3"_s << true;
        QTest::newRow("CA not trusted") << u"untrusted"_s << QString() << false;
        QTest::newRow("expired") << u"expired"_s << QString() << false;
        QTest::newRow("another host name") << u"otherhost"_s << QString() << false;
        QTest::newRow("TLS 1.1") << u"good"_s << u"1.1"_s << false;
        QTest::newRow("TLS 1.0") << u"good"_s << u"1.0"_s << false;
    }

    void refused()
    {
        QFETCH(QString, leaf);
        QFETCH(QString, maxVersion);
        QFETCH(bool, accepted);
        SimServerProcess sim;
        QVERIFY(serve(sim, leaf, maxVersion));
        ServerApi *api = ServerApi::instance();

        // The sealed API (Init goes unencrypted inside its envelope) and the
        // open API.
        const auto init = call(&ServerApi::InitFinished, [api] { api->Init(); });
        const auto query = call(&ServerApi::TradeInfoFinished, [api] { api->TradeInfo(); });
        if (accepted) {
            // Both reached the server (the sealed reply is opened with the
            // first simulator's key, so only its arrival counts here).
            QVERIFY2(query.first, qPrintable(query.second));
            QCOMPARE(sim.requests().size(), 2);
            return;
        }
        QCOMPARE(init, qMakePair(false, u"web error"_s));
        QCOMPARE(query, qMakePair(false, u"error"_s));
        // Not a byte of a request reached the server's HTTP side.
        QCOMPARE(sim.requests().size(), 0);
    }
};

QTEST_MAIN(TestTls)
#include "tst_tls.moc"
