// mira-sim-server: a payment server for tests and demos, on 127.0.0.1 only.

#include "SimServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mira-sim-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Payment-server simulator for MIRA2: sealed API, open API, application log and "
        "pictures over HTTPS on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption stateDir(QStringLiteral("state-dir"),
                                      QStringLiteral("Folder for the CA, key and mira2.conf."),
                                      QStringLiteral("DIR"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("HTTPS port (0 = any free port)."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption auxPort(QStringLiteral("aux-port"),
                                     QStringLiteral("Plain-HTTP port of pictures and control."),
                                     QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption fault(
        QStringLiteral("fault"),
        QStringLiteral(
            "Switch a fault on for the next COUNT requests: late, drop, bad-signature, "
            "bad-size, payment-1101, payment-late, reversal-1101, refuse, reversal-drop, "
            "wrong-certificate, installer-stall, installer-ignore-range, installer-drop, "
            "installer-unsigned, installer-tampered, installer-other-publisher, "
            "installer-chunked."),
        QStringLiteral("NAME[=COUNT]"));
    const QCommandLineOption lateMs(QStringLiteral("late-ms"),
                                    QStringLiteral("Delay of the late fault in milliseconds."),
                                    QStringLiteral("MS"), QStringLiteral("3000"));
    const QCommandLineOption online(QStringLiteral("online-timeout"),
                                    QStringLiteral("online_timeout handed out by init (s)."),
                                    QStringLiteral("S"), QStringLiteral("30"));
    const QCommandLineOption offline(QStringLiteral("offline-timeout"),
                                     QStringLiteral("offline_timeout handed out by init (s)."),
                                     QStringLiteral("S"), QStringLiteral("30"));
    const QCommandLineOption retries(QStringLiteral("reversal-retries"),
                                     QStringLiteral("reversal_retries handed out by init."),
                                     QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption update(QStringLiteral("update"),
                                    QStringLiteral("Program update offer: 0 none, 1 optional, "
                                                   "2 mandatory."),
                                    QStringLiteral("0|1|2"), QStringLiteral("0"));
    const QCommandLineOption updateNews(QStringLiteral("update-news"),
                                        QStringLiteral("News text of the update offer."),
                                        QStringLiteral("TEXT"));
    const QCommandLineOption updateUrl(
        QStringLiteral("update-url"),
        QStringLiteral("Installer address of the update offer (default: the simulator's own)."),
        QStringLiteral("URL"));
    const QCommandLineOption installerSize(
        QStringLiteral("installer-size"), QStringLiteral("Size of the served installer."),
        QStringLiteral("BYTES"), QString::number(SimInstaller::DefaultSize));
    const QCommandLineOption publisher(
        QStringLiteral("publisher"), QStringLiteral("Common name of the installer's signer."),
        QStringLiteral("NAME"), QStringLiteral("MIRA2 simulator publisher"));
    const QCommandLineOption stallMs(QStringLiteral("stall-ms"),
                                     QStringLiteral("Pause of the installer-stall fault (ms)."),
                                     QStringLiteral("MS"), QStringLiteral("12000"));
    const QCommandLineOption notice(QStringLiteral("notice"),
                                    QStringLiteral("Notice text handed out by init."),
                                    QStringLiteral("TEXT"));
    const QCommandLineOption salt(QStringLiteral("report-salt"),
                                  QStringLiteral("Salt of the application-log signature."),
                                  QStringLiteral("TEXT"), QStringLiteral("Zv#2015applog"));
    const QCommandLineOption seed(
        QStringLiteral("seed"),
        QStringLiteral("Past trades and accounts to hold from the start, e.g. "
                       "trades=25,operators=2,failed=1,reversed=1,voided=1,step=37,"
                       "monthlimit=50000000,failtext=TEXT."),
        QStringLiteral("LIST"));
    const QCommandLineOption tlsCert(
        QStringLiteral("tls-cert"),
        QStringLiteral("PEM certificate chain served instead of the simulator's own."),
        QStringLiteral("FILE"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("PEM private key of --tls-cert."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption tlsMax(QStringLiteral("tls-max-version"),
                                    QStringLiteral("Highest TLS version offered: 1.0, 1.1, 1.2 "
                                                   "or 1.3 (below 1.2 only that old range)."),
                                    QStringLiteral("VERSION"));
    parser.addOptions({stateDir,      port,      auxPort, fault,   lateMs, online,     offline,
                       retries,       update,    notice,  salt,    seed,   updateNews, updateUrl,
                       installerSize, publisher, stallMs, tlsCert, tlsKey, tlsMax});
    parser.process(app);

    if (!parser.isSet(stateDir)) {
        std::fprintf(stderr, "mira-sim-server: --state-dir DIR is required\n");
        return 2;
    }
    SimServer::Options options;
    options.stateDir = parser.value(stateDir);
    options.bank.readerFile = QDir(options.stateDir).filePath(QStringLiteral("reader.ini"));
    options.port = parser.value(port).toInt();
    options.auxPort = parser.value(auxPort).toInt();
    options.bank.onlineTimeout = parser.value(online).toInt();
    options.bank.offlineTimeout = parser.value(offline).toInt();
    options.bank.reversalRetries = parser.value(retries).toInt();
    options.bank.update = parser.value(update);
    if (parser.isSet(updateNews))
        options.bank.updateNews = parser.value(updateNews);
    options.bank.updateUrl = parser.value(updateUrl);
    options.installerSize = parser.value(installerSize).toLongLong();
    options.publisher = parser.value(publisher);
    options.bank.notice = parser.value(notice);
    options.bank.reportSalt = parser.value(salt);
    options.tlsCertificateFile = parser.value(tlsCert);
    options.tlsKeyFile = parser.value(tlsKey);
    options.tlsMaxVersion = parser.value(tlsMax);
    if (options.tlsCertificateFile.isEmpty() != options.tlsKeyFile.isEmpty()) {
        std::fprintf(stderr, "mira-sim-server: --tls-cert and --tls-key go together\n");
        return 2;
    }

    SimServer server(options);
    server.faults().setLateMs(parser.value(lateMs).toInt());
    server.faults().setStallMs(parser.value(stallMs).toInt());
    for (const QString &f : parser.values(fault)) {
        const QString name = f.section(u'=', 0, 0);
        const int count = f.contains(u'=') ? f.section(u'=', 1).toInt() : 1;
        if (!server.faults().set(name, count)) {
            std::fprintf(stderr, "mira-sim-server: unknown fault %s\n", qPrintable(name));
            return 2;
        }
    }
    const auto plan = SimSeed::parse(parser.value(seed));
    if (!plan) {
        std::fprintf(stderr, "mira-sim-server: bad --seed list\n");
        return 2;
    }
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "mira-sim-server: %s\n", qPrintable(error));
        return 1;
    }
    server.seed(*plan);
    std::printf("listening https://127.0.0.1:%d\n", server.port());
    std::fflush(stdout);
    server.run();
    return 0;
}
