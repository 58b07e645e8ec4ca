// One reader of the signature pad at a time: the settings dialog's
// calibration over a sign page that reads the pad, and a sign page shown while
// the dialog calibrates, each with the real driver library on the pad
// simulator's tree.

#include "ConfigBoardDialog.h"
#include "DeploymentConfig.h"
#include "PadOwner.h"
#include "PadSetup.h"
#include "ScribbleArea.h"
#include "SignBoardThread.h"
#include "SignMode.h"
#include "SignWidget.h"
#include "SimPadProcess.h"
#include "ZVManager.h"

#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
using PadSetup::inkIn;
using PadSetup::storeCorners;

const QStringList kCorners{u"100|100"_s, u"1100|100"_s, u"1100|600"_s, u"100|600"_s};
const QByteArray kTaps[] = {"tap 150 150", "tap 1050 150", "tap 1050 550", "tap 150 550"};

ConfigBoardDialog *calibrating()
{
    auto *dialog = new ConfigBoardDialog;
    dialog->show();
    dialog->padButton()->setChecked(true);
    dialog->mainButton()->click();
    return dialog;
}

} // namespace

class TestPadOwner : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        DeploymentConfig::instance().set(ConfigKey::DataDir, m_home.filePath(u"data"_s));
        DeploymentConfig::instance().set(ConfigKey::SignPadLibrary, QStringLiteral(MIRA_KVTDLL));
        ZVManager::initFixedValues();
    }

    void init()
    {
        storeCorners(kCorners);
        ZVManager::tradeBusy = true;
        ZVManager::signWithPad = 1;
    }

    void cleanup()
    {
        ZVManager::tradeBusy = false;
        SignMode::tradeStarting();
        QCOMPARE(PadOwner::instance().holder(), nullptr);
    }

    // "设置签名版" over page 10 signing on the pad: the page stops reading,
    // the taps are the calibration's alone, and the page reads again after.
    void calibrationOverTheSignPage_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("calibration saved") << true;
        QTest::newRow("dialog closed after two taps") << false;
    }

    void calibrationOverTheSignPage()
    {
        QFETCH(bool, save);
        SimPadProcess sim;
        QVERIFY(sim.start());
        SignWidget page;
        page.show();
        page.NavigatedToPage();
        ScribbleArea *area = page.area();
        QTRY_VERIFY(area->padThread()->isRunning());
        // The cardholder's stroke so far, pen still down: (200, 200) -> (75, 51),
        // (1000, 200) -> (483, 51).
        QVERIFY(sim.command("down 200 200"));
        QVERIFY(sim.command("down 1000 200"));
        QTRY_COMPARE(area->pendingPadPoints(), qsizetype(2));

        QPointer<ConfigBoardDialog> dialog = calibrating();
        QCOMPARE(PadOwner::instance().holder(), dialog.data());
        QVERIFY(!area->padThread()->isRunning());
        // What the cardholder drew before is kept, ended where it was.
        QCOMPARE(area->pendingPadPoints(), qsizetype(0));
        QVERIFY(inkIn(area->canvas(), QRect(280, 49, 1, 5)));
        const QImage signature = area->canvas();

        const int taps = save ? 4 : 2;
        for (int i = 0; i < taps; ++i) {
            QVERIFY(sim.command(kTaps[i]));
            QTRY_COMPARE(dialog->cornerCount(), i + 1);
        }
        QCOMPARE(dialog->corners().first(), QPoint(150, 150));
        QCOMPARE(dialog->corners().last(), save ? QPoint(150, 550) : QPoint(1050, 150));
        QCOMPARE(area->canvas(), signature);
        if (save)
            dialog->mainButton()->click();
        else
            dialog->closeDialog();
        QTRY_VERIFY(dialog.isNull());

        QTRY_VERIFY(area->padThread()->isRunning());
        QCOMPARE(PadOwner::instance().holder(), area);
        // (200, 500) and on: the page reads the pad again.
        QVERIFY(sim.command("stroke 200 500 1000 500"));
        // At y 204 with the old corners, 217 with the saved ones.
        QTRY_VERIFY(inkIn(area->canvas(), QRect(280, 195, 1, 30)));
        // No tap of the calibration is in the signature: (150, 150) would be
        // a dot at (50, 25), (1050, 150) at (509, 25), and so on.
        for (const QPoint dot :
             {QPoint(50, 25), QPoint(509, 25), QPoint(509, 229), QPoint(50, 229)})
            QVERIFY(!inkIn(area->canvas(), QRect(dot - QPoint(5, 5), QSize(11, 11))));
    }

    // A card read reaches page 10 while the dialog calibrates: the page
    // waits for the pad, and takes it when the dialog closes.
    void signPageShownDuringCalibration()
    {
        SimPadProcess sim;
        QVERIFY(sim.start());
        QPointer<ConfigBoardDialog> dialog = calibrating();
        QCOMPARE(PadOwner::instance().holder(), dialog.data());

        SignWidget page;
        page.show();
        page.NavigatedToPage();
        ScribbleArea *area = page.area();
        QTest::qWait(100);
        QVERIFY(!area->padThread()->isRunning());
        QVERIFY(PadOwner::instance().isWaiting(area));

        QVERIFY(sim.command(kTaps[0]));
        QTRY_COMPARE(dialog->cornerCount(), 1);
        QVERIFY(!inkIn(area->canvas(), area->rect()));

        dialog->closeDialog();
        QTRY_VERIFY(dialog.isNull());
        QTRY_VERIFY(area->padThread()->isRunning());
        QVERIFY(sim.command("stroke 200 200 1000 200"));
        QTRY_VERIFY(inkIn(area->canvas(), QRect(280, 49, 1, 5)));
    }

    // Leaving the page while the dialog calibrates withdraws its wait.
    void pageLeftWhileWaiting()
    {
        SimPadProcess sim;
        QVERIFY(sim.start());
        QPointer<ConfigBoardDialog> dialog = calibrating();
        {
            SignWidget page;
            page.show();
            page.NavigatedToPage();
            QVERIFY(PadOwner::instance().isWaiting(page.area()));
            page.hide();
            QVERIFY(!PadOwner::instance().isWaiting(page.area()));
        }
        QVERIFY(sim.command(kTaps[0]));
        QTRY_COMPARE(dialog->cornerCount(), 1);
        dialog->closeDialog();
        QTRY_VERIFY(dialog.isNull());
    }
};

QTEST_MAIN(TestPadOwner)
#include "tst_padowner.moc"
