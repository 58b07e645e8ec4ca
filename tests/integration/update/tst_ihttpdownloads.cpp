#include "DeploymentConfig.h"
#include "HttpFetch.h"
#include "ProgramSetup.h"
#include "SimServerProcess.h"
#include "iHttpDownloadS.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The installer downloader against the payment-server simulator over HTTPS.
class TestIHttpDownloadS : public QObject
{
    Q_OBJECT

private:
    SimServerProcess m_sim;
    QTemporaryDir m_home;
    QTemporaryDir m_folder;

    QUrl installerUrl() const
    {
        return QUrl(u"https://127.0.0.1:%1/download/MIRA2-setup.run"_s.arg(m_sim.port()));
    }

    QByteArray servedInstaller() const
    {
        QFile file(QDir(m_sim.stateDir()).filePath(u"MIRA2-setup.run"_s));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The Range headers of the installer requests the simulator received.
    QStringList installerRanges()
    {
        QStringList ranges;
        for (const QJsonValue &entry : m_sim.requests()) {
            const QJsonObject o = entry.toObject();
            if (o.value("path"_L1).toString().endsWith("/MIRA2-setup.run"_L1))
                ranges << o.value("range"_L1).toString();
        }
        return ranges;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sim.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_sim.errorText()));
        QString error;
        QVERIFY2(setUpProgramFor(m_sim, m_home.path(), &error), qPrintable(error));
        QVERIFY(servedInstaller().size() > 1000);
    }

    void init()
    {
        QVERIFY(m_sim.reset());
        QVERIFY(m_sim.clearRequests());
    }

    void refusesWhatItCannotDownload_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("error");
        const QString folder = m_folder.path();
        QTest::newRow("invalid address")
            << u"http://[::1/x.run"_s << folder << u"Error:URL has specify a invalid name."_s;
        QTest::newRow("ftp") << u"ftp://127.0.0.1/x.run"_s << folder
                             << u"Error:URL must start with 'http:'"_s;
        QTest::newRow("file") << u"file:///etc/passwd"_s << folder
                              << u"Error:URL must start with 'http:'"_s;
        QTest::newRow("no path") << u"http://127.0.0.1"_s << folder
                                 << u"Error:URL's path is empty."_s;
        QTest::newRow("path ends with a slash")
            << u"https://127.0.0.1/download/"_s << folder << u"Error:invalid filePath."_s;
        QTest::newRow("parent folder as name")
            << u"https://127.0.0.1/download/%2E%2E"_s << folder << u"Error:invalid filePath."_s;
        // Drive-relative on Windows: it would land outside the folder.
        QTest::newRow("drive-relative name") << u"https://127.0.0.1/download/C:KVTDLL.dll"_s
                                             << folder << u"Error:invalid filePath."_s;
        QTest::newRow("stream name") << u"https://127.0.0.1/download/setup.run:evil"_s << folder
                                     << u"Error:invalid filePath."_s;
        QTest::newRow("newline in the name") << u"https://127.0.0.1/download/setup%0A.run"_s
                                             << folder << u"Error:invalid filePath."_s;
        QTest::newRow("control character in the name")
            << u"https://127.0.0.1/download/setup%01.run"_s << folder
            << u"Error:invalid filePath."_s;
        QTest::newRow("folder under a file")
            << u"https://127.0.0.1/download/x.run"_s << folder + u"/plain-file/sub"_s
            << u"Error:Cannot open file."_s;
    }

    void refusesWhatItCannotDownload()
    {
        QFETCH(QString, url);
        QFETCH(QString, folder);
        QFETCH(QString, error);
        QFile plain(m_folder.filePath(u"plain-file"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        iHttpDownloadS downloader;
        QSignalSpy errors(&downloader, &iHttpDownloadS::downloadError);
        QVERIFY(!downloader.start(QUrl(url), folder));
        QCOMPARE(downloader.errorText(), error);
        QVERIFY(!downloader.isRunning());
        QCOMPARE(errors.count(), 0);
        QCOMPARE(m_sim.requests().count(), 0);
    }

    // A whole download, a stalled one resumed with Range, and a stalled one
    // whose server then ignores Range: each file equals the server's.
    void downloadsTheServersBytes_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QStringList>("ranges");
        QTest::newRow("whole") << QStringList() << QStringList{QString()};
        QTest::newRow("stall, resumed with Range")
            << QStringList{u"installer-stall"_s} << QStringList{QString(), u"bytes=%1-"_s};
        QTest::newRow("stall, Range ignored")
            << QStringList{u"installer-stall"_s, u"installer-ignore-range"_s}
            << QStringList{QString(), u"bytes=%1-"_s};
    }

    void downloadsTheServersBytes()
    {
        QFETCH(QStringList, faults);
        QFETCH(QStringList, ranges);
        for (const QString &fault : faults)
            QVERIFY(m_sim.fault(fault, 1, 8000));
        const QByteArray served = servedInstaller();
        iHttpDownloadS downloader;
        // Long enough that a busy machine does not look like a stall.
        downloader.setStallTimeout(2000);
        QSignalSpy finished(&downloader, &iHttpDownloadS::downloadFinished);
        QSignalSpy errors(&downloader, &iHttpDownloadS::downloadError);
        QSignalSpy progress(&downloader, &iHttpDownloadS::mydownloadProgress);
        QVERIFY(downloader.start(installerUrl(), m_folder.path()));
        QCOMPARE(downloader.filePath(), m_folder.filePath(u"MIRA2-setup.run"_s));
        QVERIFY(finished.wait(30000));
        QCOMPARE(errors.count(), 0);
        QVERIFY(contents(downloader.filePath()) == served);
        QCOMPARE(progress.last().at(0).toLongLong(), served.size());
        QCOMPARE(progress.last().at(1).toLongLong(), served.size());
        // The repeated request asks from the bytes the stalled one delivered.
        for (QString &range : ranges) {
            if (!range.isEmpty())
                range = range.arg(served.size() / 2);
        }
        QCOMPARE(installerRanges(), ranges);
    }

    void reportsFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("error");
        QTest::newRow("connection dropped halfway")
            << u"installer-drop"_s << u"/download/MIRA2-setup.run"_s
            << int(QNetworkReply::RemoteHostClosedError)
            << u"Error:NetworkError code:%1"_s.arg(int(QNetworkReply::RemoteHostClosedError));
        QTest::newRow("not on the server")
            << QString() << u"/missing/MIRA2-setup.run"_s
            << int(QNetworkReply::ContentNotFoundError)
            << u"Error:NetworkError code:%1"_s.arg(int(QNetworkReply::ContentNotFoundError));
    }

    void reportsFailures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, path);
        QFETCH(int, code);
        QFETCH(QString, error);
        if (!fault.isEmpty())
            QVERIFY(m_sim.fault(fault));
        QUrl url = installerUrl();
        url.setPath(path);
        iHttpDownloadS downloader;
        QSignalSpy finished(&downloader, &iHttpDownloadS::downloadFinished);
        QSignalSpy errors(&downloader, &iHttpDownloadS::downloadError);
        QVERIFY(downloader.start(url, m_folder.path()));
        QVERIFY(errors.wait(20000));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(int(errors.at(0).at(0).value<QNetworkReply::NetworkError>()), code);
        QCOMPARE(downloader.errorText(), error);
        QVERIFY(!downloader.isRunning());
        // Nothing half-written is left on the disk.
        QVERIFY(!QFile::exists(downloader.filePath()));
        QTest::qWait(200);
        QCOMPARE(finished.count(), 0);
    }

    // A download is held to its cap and to the room on its disk, whatever
    // the server announces or sends; what it wrote is removed.
    void boundedDownloads_data()
    {
        QTest::addColumn<QString>("address"); // on the simulator's HTTPS side, or http:… as is
        QTest::addColumn<qint64>("maxSize");
        QTest::addColumn<QString>("error");
        const qint64 cap = iHttpDownloadS::DefaultMaxSize;
        const QString tooLarge = u"Error:file too large."_s;
        QTest::newRow("announces a terabyte")
            << u"/download/huge/MIRA2-setup.run"_s << cap << tooLarge;
        QTest::newRow("endless body over http")
            << u"aux:/download/endless/MIRA2-setup.run"_s << qint64(4 << 20) << tooLarge;
        QTest::newRow("endless body over https")
            << u"/download/endless/MIRA2-setup.run"_s << qint64(4 << 20) << tooLarge;
        QTest::newRow("installer over a small cap")
            << u"/download/MIRA2-setup.run"_s << qint64(1000) << tooLarge;
        // Under the cap, but more than the disk holds.
        QTest::newRow("announces more than the disk holds")
            << u"/download/huge/MIRA2-setup.run"_s << (qint64(4) << 40)
            << u"Error:not enough disk space."_s;
    }

    void boundedDownloads()
    {
        QFETCH(QString, address);
        QFETCH(qint64, maxSize);
        QFETCH(QString, error);
        QUrl url = installerUrl();
        if (address.startsWith(u"aux:"_s))
            url = QUrl(m_sim.auxBase() + address.mid(4));
        else
            url.setPath(address);
        iHttpDownloadS downloader;
        downloader.setMaxSize(maxSize);
        QSignalSpy finished(&downloader, &iHttpDownloadS::downloadFinished);
        QSignalSpy errors(&downloader, &iHttpDownloadS::downloadError);
        QVERIFY(downloader.start(url, m_folder.path()));
        QVERIFY(errors.wait(30000));
        QCOMPARE(downloader.errorText(), error);
        QVERIFY(!downloader.isRunning());
        QVERIFY(!QFile::exists(downloader.filePath()));
        QTest::qWait(200);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(finished.count(), 0);
    }

    // A body without a length under a cap below the disk check's step (as a
    // signature's or a picture's is) is taken up to the cap, with progress
    // that follows the bytes at a pace of its own: a progress bar repaints
    // for every report.
    void bodyWithoutLengthRunsToTheCap()
    {
        constexpr qint64 kCap = 8 << 20;
        QUrl url = installerUrl();
        url.setPath(u"/download/endless/MIRA2-setup.run"_s);
        iHttpDownloadS downloader;
        downloader.setMaxSize(kCap);
        QSignalSpy progress(&downloader, &iHttpDownloadS::mydownloadProgress);
        QSignalSpy errors(&downloader, &iHttpDownloadS::downloadError);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(downloader.start(url, m_folder.path()));
        QVERIFY(errors.wait(30000));
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(downloader.errorText(), u"Error:file too large."_s);
        // Bytes were taken: it was not refused at its first byte.
        QVERIFY(!progress.isEmpty());
        // The first report comes with the first bytes, then one per period.
        QVERIFY2(progress.count() <= elapsed / iHttpDownloadS::ProgressEveryMs + 1,
                 qPrintable(u"%1 reports in %2 ms"_s.arg(progress.count()).arg(elapsed)));
        qint64 last = 0;
        for (const QList<QVariant> &report : std::as_const(progress)) {
            QVERIFY(report.at(0).toLongLong() > last);
            QVERIFY(report.at(0).toLongLong() <= kCap);
            QCOMPARE(report.at(1).toLongLong(), qint64(-1)); // no length announced
            last = report.at(0).toLongLong();
        }
    }

    // A disk without room for the download's reserve takes no download at all.
    void fullDiskTakesNoDownload()
    {
        QFile::remove(m_folder.filePath(u"MIRA2-setup.run"_s));
        iHttpDownloadS downloader;
        const qint64 free = QStorageInfo(m_folder.path()).bytesAvailable();
        QVERIFY(free > 0);
        downloader.setDiskReserve(free + (qint64(1) << 30));
        QVERIFY(!downloader.start(installerUrl(), m_folder.path()));
        QCOMPARE(downloader.errorText(), u"Error:not enough disk space."_s);
        QCOMPARE(m_sim.requests().count(), 0);
        QVERIFY(QDir(m_folder.path()).entryList({u"MIRA2-setup.run"_s}, QDir::Files).isEmpty());
    }

    void refusedConnectionIsAnError()
    {
        iHttpDownloadS downloader;
        QSignalSpy errors(&downloader, &iHttpDownloadS::downloadError);
        // The control port speaks plain HTTP only; port 1 is closed.
        QVERIFY(downloader.start(QUrl(u"http://127.0.0.1:1/x.run"_s), m_folder.path()));
        QVERIFY(errors.wait(20000));
        QCOMPARE(errors.at(0).at(0).value<QNetworkReply::NetworkError>(),
                 QNetworkReply::ConnectionRefusedError);
    }

    // A server that stays silent is asked again a few times, then the
    // download fails instead of waiting for ever.
    void silentServerEndsInAnError()
    {
        QVERIFY(m_sim.fault(u"installer-stall"_s, iHttpDownloadS::StallRetries + 2, 8000));
        // Every request stalls at the same byte: the file never grows.
        iHttpDownloadS downloader;
        downloader.setStallTimeout(1000);
        QSignalSpy errors(&downloader, &iHttpDownloadS::downloadError);
        QSignalSpy finished(&downloader, &iHttpDownloadS::downloadFinished);
        QVERIFY(downloader.start(installerUrl(), m_folder.path()));
        QVERIFY(errors.wait(20000));
        QCOMPARE(errors.at(0).at(0).value<QNetworkReply::NetworkError>(),
                 QNetworkReply::TimeoutError);
        QCOMPARE(downloader.errorText(), u"Error:download stalled."_s);
        QCOMPARE(installerRanges().size(), iHttpDownloadS::StallRetries + 1);
        QCOMPARE(finished.count(), 0);
    }

    // An address that leads elsewhere is followed to the file, a few times
    // at most, and never from https to plain http.
    void followsRedirects_data()
    {
        QTest::addColumn<bool>("startOnHttps");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("to"); // empty: relative; "https" or "http": that origin
        QTest::addColumn<int>("code");   // -1: the file is downloaded
        const QString installer = u"/download/MIRA2-setup.run"_s;
        for (const int status : {301, 302, 303, 307, 308}) {
            QTest::addRow("%d, relative", status)
                << true << u"/moved/%1/1"_s.arg(status) + installer << QString() << -1;
        }
        QTest::newRow("as many hops as allowed")
            << true << u"/moved/302/%1"_s.arg(HttpFetch::MaxRedirects) + installer << QString()
            << -1;
        QTest::newRow("one hop too many")
            << true << u"/moved/302/%1"_s.arg(HttpFetch::MaxRedirects + 1) + installer << QString()
            << int(QNetworkReply::TooManyRedirectsError);
        QTest::newRow("https to http") << true << u"/moved/302/1"_s + installer << u"http"_s
                                       << int(QNetworkReply::InsecureRedirectError);
        QTest::newRow("http to https")
            << false << u"/moved/301/2"_s + installer << u"https"_s << -1;
    }

    void followsRedirects()
    {
        QFETCH(bool, startOnHttps);
        QFETCH(QString, path);
        QFETCH(QString, to);
        QFETCH(int, code);
        const QString https = u"https://127.0.0.1:%1"_s.arg(m_sim.port());
        QUrl url(startOnHttps ? https : m_sim.auxBase());
        url.setPath(path);
        if (!to.isEmpty())
            url.setQuery(u"to="_s + (to == "https"_L1 ? https : m_sim.auxBase()));
        iHttpDownloadS downloader;
        QSignalSpy finished(&downloader, &iHttpDownloadS::downloadFinished);
        QSignalSpy errors(&downloader, &iHttpDownloadS::downloadError);
        QVERIFY(downloader.start(url, m_folder.path()));
        QCOMPARE(downloader.filePath(), m_folder.filePath(u"MIRA2-setup.run"_s));
        if (code < 0) {
            QVERIFY(finished.wait(30000));
            QCOMPARE(errors.count(), 0);
            QVERIFY(contents(downloader.filePath()) == servedInstaller());
            QCOMPARE(installerRanges(), QStringList{QString()});
            return;
        }
        QVERIFY(errors.wait(20000));
        QCOMPARE(int(errors.at(0).at(0).value<QNetworkReply::NetworkError>()), code);
        QVERIFY(!QFile::exists(downloader.filePath()));
        // The file was never asked for where the download was not to go.
        QVERIFY(installerRanges().isEmpty());
        QCOMPARE(finished.count(), 0);
    }

    // A server that does not know the size beforehand sends the file in
    // chunks: the download ends with the last chunk, and a connection that
    // closes before it is a failure, not a shorter file.
    void chunkedInstaller_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<int>("code"); // -1: the file is downloaded
        QTest::newRow("whole") << QStringList{u"installer-chunked"_s} << -1;
        QTest::newRow("closed before the last chunk")
            << QStringList{u"installer-chunked"_s, u"installer-drop"_s}
            << int(QNetworkReply::RemoteHostClosedError);
    }

    void chunkedInstaller()
    {
        QFETCH(QStringList, faults);
        QFETCH(int, code);
        for (const QString &fault : faults)
            QVERIFY(m_sim.fault(fault));
        const QByteArray served = servedInstaller();
        iHttpDownloadS downloader;
        QSignalSpy finished(&downloader, &iHttpDownloadS::downloadFinished);
        QSignalSpy errors(&downloader, &iHttpDownloadS::downloadError);
        QSignalSpy progress(&downloader, &iHttpDownloadS::mydownloadProgress);
        QVERIFY(downloader.start(installerUrl(), m_folder.path()));
        if (code >= 0) {
            QVERIFY(errors.wait(20000));
            QCOMPARE(int(errors.at(0).at(0).value<QNetworkReply::NetworkError>()), code);
            QVERIFY(!QFile::exists(downloader.filePath()));
            QCOMPARE(finished.count(), 0);
            return;
        }
        QVERIFY(finished.wait(30000));
        QCOMPARE(errors.count(), 0);
        QVERIFY(contents(downloader.filePath()) == served);
        // No size was announced while the bytes came; the last report has it.
        QVERIFY(progress.count() >= 2);
        QCOMPARE(progress.first().at(1).toLongLong(), qint64(-1));
        QCOMPARE(progress.last().at(0).toLongLong(), served.size());
        QCOMPARE(progress.last().at(1).toLongLong(), served.size());
    }

    // A server whose certificate the program does not trust is never asked
    // for the file.
    void untrustedServerIsNeverAsked()
    {
        QVERIFY(m_sim.fault(u"wrong-certificate"_s));
        iHttpDownloadS downloader;
        QSignalSpy errors(&downloader, &iHttpDownloadS::downloadError);
        QVERIFY(downloader.start(installerUrl(), m_folder.path()));
        QVERIFY(errors.wait(20000));
        QCOMPARE(errors.at(0).at(0).value<QNetworkReply::NetworkError>(),
                 QNetworkReply::SslHandshakeFailedError);
        QVERIFY(!QFile::exists(downloader.filePath()));
        QVERIFY(installerRanges().isEmpty());
    }

    void cancelRemovesTheFile()
    {
        QVERIFY(m_sim.fault(u"installer-stall"_s, 1, 5000));
        iHttpDownloadS downloader;
        QSignalSpy progress(&downloader, &iHttpDownloadS::mydownloadProgress);
        QVERIFY(downloader.start(installerUrl(), m_folder.path()));
        QTRY_VERIFY(QFileInfo(downloader.filePath()).size() > 0);
        downloader.cancel();
        QVERIFY(!downloader.isRunning());
        QVERIFY(!QFile::exists(downloader.filePath()));
    }
};

QTEST_GUILESS_MAIN(TestIHttpDownloadS)
#include "tst_ihttpdownloads.moc"
