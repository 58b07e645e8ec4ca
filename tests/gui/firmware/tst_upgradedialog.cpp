// The reader firmware upgrade dialogs with a reader double that loads firmware
// on a real worker thread, and the main window's way of running them.

#include "FakeFirmwareReader.h"

#include "DeploymentConfig.h"
#include "FirmwarePackage.h"
#include "MainWidget.h"
#include "PushButton.h"
#include "UpgradeDialog.h"
#include "UpgradeSuccess.h"
#include "ZVManager.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {
// Returns the first PushButton child whose tooltip is the close text, or null if there is none.
PushButton *closeButtonOf(MiraStyleDialog *dialog)
{
    for (PushButton *button : dialog->findChildren<PushButton *>()) {
        if (button->toolTip() == u"关闭"_s)
            return button;
    }
    return nullptr;
}

// Clicks "确定" on every upgrade-success dialog that shows up while it lives.
class SuccessWatcher
{
public:
    // Polls top-level widgets every 20 ms. The dialogs appear inside blocking calls such as
    // showUpgrade, and the event loop running there still fires this timer. Each dialog is
    // confirmed only once, and guarded pointers let deleted dialogs drop out as null.
    SuccessWatcher()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto widgets = QApplication::topLevelWidgets();
            for (QWidget *w : widgets) {
                auto *success = qobject_cast<UpgradeSuccess *>(w);
                if (success && success->isVisible() && !m_seen.contains(success)) {
                    m_seen << success;
                    ++shown;
                    success->confirmButton()->click();
                }
            }
        });
        m_timer.start(20);
    }
    // Number of success dialogs confirmed so far.
    int shown = 0;

private:
    QTimer m_timer;
    QList<QPointer<UpgradeSuccess>> m_seen;
};
} // namespace

class TestUpgradeDialog : public QObject
{
    Q_OBJECT

private:
    // Holds the data, temp and package files; the directory is removed when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    QString m_package;

    // Overwrites the package file. init() writes a valid package with it before each test.
    void writePackage(const QByteArray &content)
    {
        QFile file(m_package);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        // Points the data and temp folders into the temporary directory before
        // ZVManager::initFixedValues runs.
        DeploymentConfig::instance().set(ConfigKey::DataDir, m_dir.filePath(u"data"_s));
        DeploymentConfig::instance().set(ConfigKey::TempDir, m_dir.filePath(u"temp"_s));
        ZVManager::initFixedValues();
        m_package = m_dir.filePath(u"package.txt"_s);
    }

    void init()
    {
        // Each test starts with the package path set and the package holding hex 0102AB, which the
        // reader receives as the bytes 01 02 AB.
        DeploymentConfig::instance().set(ConfigKey::UpgradePackage, m_package);
        writePackage("0102AB\n");
    }

    // An empty package setting falls back to upgrade_package.txt in the data folder.
    void packageLivesInTheDataFolder()
    {
        DeploymentConfig::instance().set(ConfigKey::UpgradePackage, QString());
        QCOMPARE(FirmwarePackage::path(), m_dir.filePath(u"data/upgrade_package.txt"_s));
        DeploymentConfig::instance().set(ConfigKey::UpgradePackage, m_package);
        QCOMPARE(FirmwarePackage::path(), m_package);
    }

    void upgradeRunsToTheReadersAnswer_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::newRow("firmware loaded") << true;
        QTest::newRow("reader refused") << false;
    }

    void upgradeRunsToTheReadersAnswer()
    {
        QFETCH(bool, loaded);
        FakeFirmwareReader reader;
        reader.loadResult = loaded;
        // The worker waits on the gate, so the dialog's waiting state can be checked before the
        // result arrives.
        reader.holdWorker = true;
        QPointer<UpgradeDialog> dialog = new UpgradeDialog(nullptr, &reader);
        QCOMPARE(dialog->title(), u"用户升级"_s);
        QCOMPARE(dialog->size(), QSize(400, 280));
        QVERIFY(dialog->headlineText().contains(u"MIRA硬件正在升级..."_s));
        int progressAtResult = -1;
        bool visibleAtResult = true;
        QList<bool> results;
        // Records the progress and visibility at the moment of the result. This shows that the bar
        // reached 100 and the dialog was hidden before the signal.
        connect(dialog, &UpgradeDialog::upgradeResult, this, [&](bool result) {
            results << result;
            progressAtResult = dialog->progress();
            visibleAtResult = dialog->isVisible();
        });
        dialog->show();
        dialog->startUpgrade();
        QVERIFY(dialog->isUpgrading());
        // The package text reaches the reader as its decoded bytes.
        QCOMPARE(reader.envelopes, QList<QByteArray>{QByteArray::fromHex("0102AB")});

        // The bar climbs on its timer, one step at a time.
        QTRY_VERIFY(dialog->progress() >= 1);
        // However long the reader takes, the bar waits at 99.
        for (int i = 0; i < 150; ++i)
            dialog->setProgressBarValue();
        // 150 calls are more than enough to climb from any start, and the bar stops at 99 until
        // the reader answers.
        QCOMPARE(dialog->progress(), 99);
        // The close button does nothing while the firmware loads.
        closeButtonOf(dialog)->click();
        // Both a programmatic click and a mouse click are tried. processEvents then lets any close
        // request run before the dialog is checked.
        QTest::mouseClick(closeButtonOf(dialog), Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(results.isEmpty());

        QPointer<QThread> worker = reader.lastWorker;
        QVERIFY(worker && worker->isRunning());
        // Releasing the gate lets the worker report its result.
        reader.gate.release();
        QTRY_COMPARE(results, QList<bool>{loaded});
        QCOMPARE(progressAtResult, 100);
        QVERIFY(!visibleAtResult);
        // The worker is told to leave its loop, waited for and deleted, and the
        // dialog goes with it.
        QTRY_VERIFY(!worker);
        // The fake worker sets this flag only after its exec() returns.
        QVERIFY(reader.workerLeftItsLoop);
        QTRY_VERIFY(!dialog);
    }

    // A worker that returns without emitting loaded must still end the upgrade with a false result
    // and a dialog that deletes itself.
    void workerEndingWithoutAnswerIsAFailure()
    {
        FakeFirmwareReader reader;
        reader.reports = false;
        QPointer<UpgradeDialog> dialog = new UpgradeDialog(nullptr, &reader);
        QSignalSpy results(dialog.data(), &UpgradeDialog::upgradeResult);
        dialog->show();
        dialog->startUpgrade();
        QTRY_COMPARE(results.count(), 1);
        QCOMPARE(results.at(0).at(0).toBool(), false);
        QTRY_VERIFY(!dialog);
    }

    // A missing, empty, non-hex, odd-length or 0x-prefixed package. Each fails before any package
    // is sent or worker is made, and the dialog shows the reason.
    void badPackageSendsNothing_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << false << QByteArray() << u"未找到MIRA升级文件"_s;
        QTest::newRow("empty") << true << QByteArray("\r\n") << u"MIRA升级文件为空"_s;
        QTest::newRow("not hex") << true << QByteArray("01 02 zz") << u"MIRA升级文件已损坏"_s;
        QTest::newRow("half a byte") << true << QByteArray("01020") << u"MIRA升级文件已损坏"_s;
        QTest::newRow("0x prefix") << true << QByteArray("0x0102") << u"MIRA升级文件已损坏"_s;
    }

    void badPackageSendsNothing()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        if (exists)
            writePackage(content);
        else
            QFile::remove(m_package);
        FakeFirmwareReader reader;
        QPointer<UpgradeDialog> dialog = new UpgradeDialog(nullptr, &reader);
        QSignalSpy results(dialog.data(), &UpgradeDialog::upgradeResult);
        dialog->show();
        dialog->startUpgrade();
        // The failure is reported inside startUpgrade itself, so these checks need no wait.
        QVERIFY(reader.envelopes.isEmpty());
        QVERIFY(!reader.lastWorker);
        QCOMPARE(results.count(), 1);
        QCOMPARE(results.at(0).at(0).toBool(), false);
        // The merchant reads why in the dialog and closes it.
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->headlineText().contains(u"MIRA硬件升级失败"_s));
        QVERIFY(dialog->notesText().contains(reason));
        QCOMPARE(dialog->messageText(), reason);
        QVERIFY(!dialog->isUpgrading());
        closeButtonOf(dialog)->click();
        QVERIFY(!dialog->isVisible());
        QTRY_VERIFY(!dialog);
    }

    // Line breaks, spaces and tabs between hex digits are ignored, so this text yields the bytes
    // 01 02 03 04 ff.
    void packageMayBeSplitIntoLines()
    {
        writePackage("0102\r\n03 04\n\tff\n");
        // Starts as Missing so the comparison below shows that load wrote None.
        FirmwarePackage::Error error = FirmwarePackage::Error::Missing;
        QCOMPARE(FirmwarePackage::load(m_package, &error), QByteArray::fromHex("01020304ff"));
        QCOMPARE(error, FirmwarePackage::Error::None);
    }

    // The main window runs the upgrade modally and thanks the merchant only
    // when the reader took the firmware.
    void mainWindowShowsSuccessOnlyAfterALoad_data()
    {
        QTest::addColumn<bool>("packagePresent");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("successShown");
        QTest::newRow("loaded") << true << true << 1;
        QTest::newRow("refused") << true << false << 0;
        QTest::newRow("no package") << false << true << 0;
    }

    void mainWindowShowsSuccessOnlyAfterALoad()
    {
        QFETCH(bool, packagePresent);
        QFETCH(bool, loaded);
        QFETCH(int, successShown);
        if (!packagePresent)
            QFile::remove(m_package);
        FakeFirmwareReader reader;
        reader.loadResult = loaded;
        // Installs the fake as the program's reader. It is uninstalled only after the window has
        // been destroyed.
        FirmwareReader::install(&reader);
        {
            MainWidget window;
            SuccessWatcher watcher;
            // A dialog left open by a bad package is closed by the merchant.
            QTimer closer;
            // Clicks close on a modal upgrade dialog that is not upgrading, the state a bad
            // package leaves behind, so that showUpgrade can return.
            connect(&closer, &QTimer::timeout, this, [] {
                if (auto *dialog = qobject_cast<UpgradeDialog *>(QApplication::activeModalWidget());
                    dialog && !dialog->isUpgrading())
                    closeButtonOf(dialog)->click();
            });
            closer.start(50);
            window.showUpgrade();
            // showUpgrade has returned from its modal run, so both counts are final here.
            QCOMPARE(watcher.shown, successShown);
            QCOMPARE(reader.envelopes.size(), packagePresent ? 1 : 0);
        }
        FirmwareReader::install(nullptr);
        // The dialog goes away later, so this polls until none is open.
        QTRY_VERIFY(!UpgradeDialog::isOpen());
    }

    // The amount page finds old firmware on entry and the main window runs the
    // upgrade through to the success dialog.
    void oldFirmwareOnTheAmountPageLeadsToTheUpgrade()
    {
        // The version text the reader reports. The amount page must treat it as old firmware.
        FakeFirmwareReader reader;
        reader.version = "Sep 19 2014 10:20";
        FirmwareReader::install(&reader);
        ZVManager::hotPostDirty = false; // no server in this test
        ZVManager::miraConnected = true;
        ZVManager::serialReader = false;
        {
            MainWidget window;
            SuccessWatcher watcher;
            window.navigatePageManageCenter(MainWidget::AmountPage);
            QTRY_COMPARE(window.currentPageIndex(), int(MainWidget::AmountPage));
            QTRY_COMPARE(watcher.shown, 1);
            // The version was read once and exactly one package was sent.
            QCOMPARE(reader.versionReads, 1);
            QCOMPARE(reader.envelopes, QList<QByteArray>{QByteArray::fromHex("0102AB")});
        }
        FirmwareReader::install(nullptr);
        QTRY_VERIFY(!UpgradeDialog::isOpen());
    }

    // Old firmware found by the reader check: the upgrade starts once the
    // version's emission has reached every receiver, so none acts on that
    // version after a load has replaced it.
    void upgradeWaitsUntilTheVersionIsDelivered()
    {
        FakeFirmwareReader reader;
        FirmwareReader::install(&reader);
        {
            MainWidget window;
            SuccessWatcher watcher;
            // GetVersion is connected first and the test's receiver after it, so one emission
            // calls them in that order.
            connect(&reader, &FirmwareReader::VersionReady, &window, &MainWidget::GetVersion);
            int laterReceivers = 0;
            qsizetype loadsSeenByLater = -1;
            connect(&reader, &FirmwareReader::VersionReady, this, [&] {
                ++laterReceivers;
                loadsSeenByLater = reader.envelopes.size();
            });
            // When the emission returns, the later receiver has run once and seen no package sent
            // yet, so GetVersion did not start the load within its own call.
            emit reader.VersionReady("Sep 19 2014 10:20", true);
            QCOMPARE(laterReceivers, 1);
            QCOMPARE(loadsSeenByLater, 0);
            QTRY_COMPARE(watcher.shown, 1);
            QCOMPARE(reader.envelopes.size(), 1);
        }
        FirmwareReader::install(nullptr);
        QTRY_VERIFY(!UpgradeDialog::isOpen());
    }

    void successDialogCloses_data()
    {
        QTest::addColumn<bool>("byConfirm");
        QTest::newRow("确定") << true;
        QTest::newRow("close button") << false;
    }

    void successDialogCloses()
    {
        QFETCH(bool, byConfirm);
        // UpgradeSuccess deletes itself once it is closed, by either route.
        QPointer<UpgradeSuccess> dialog = new UpgradeSuccess;
        dialog->show();
        QCOMPARE(dialog->title(), u"用户升级"_s);
        QCOMPARE(dialog->confirmButton()->text(), u"确定"_s);
        QCOMPARE(dialog->confirmButton()->size(), QSize(128, 38));
        if (byConfirm)
            QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        else
            closeButtonOf(dialog)->click();
        QVERIFY(!dialog->isVisible());
        QTRY_VERIFY(!dialog);
    }

    // Without a PC/SC reader the program answers as an unplugged reader does.
    void absentReaderLoadsNothing()
    {
        // Starting values that the absent reader's answer must replace with an empty version and
        // false.
        QByteArray version = "x";
        bool versionResult = true;
        FirmwareReader *absent = FirmwareReader::instance();
        connect(absent, &FirmwareReader::VersionReady, this, [&](const QByteArray &v, bool r) {
            version = v;
            versionResult = r;
        });
        absent->Command0A01();
        // The answer may come after Command0A01 returns, so the check polls.
        QTRY_VERIFY(!versionResult);
        QCOMPARE(version, QByteArray());
        // Disconnects the lambda before the locals it captures by reference go out of scope.
        absent->disconnect(this);

        // An upgrade run through the absent reader ends in a false result and a dialog that
        // deletes itself.
        QPointer<UpgradeDialog> dialog = new UpgradeDialog;
        QSignalSpy results(dialog.data(), &UpgradeDialog::upgradeResult);
        dialog->show();
        dialog->startUpgrade();
        QTRY_COMPARE(results.count(), 1);
        QCOMPARE(results.at(0).at(0).toBool(), false);
        QTRY_VERIFY(!dialog);
    }
};

QTEST_MAIN(TestUpgradeDialog)
#include "tst_upgradedialog.moc"
