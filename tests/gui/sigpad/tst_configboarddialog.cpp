// The signature pad settings dialog: mode choice, the four-corner calibration
// through the real driver library and the pad simulator, saving and closing.

#include "ConfigBoardDialog.h"
#include "DeploymentConfig.h"
#include "NoAccessOverride.h"
#include "SignMode.h"
#include "SignPadDriver.h"
#include "SimPadProcess.h"
#include "ZVManager.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLibrary>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// Reads one setting through ZVManager::readSetting; an empty result is how these tests tell that
// nothing was stored under that key.
QString stored(QLatin1StringView key)
{
    return ZVManager::readSetting(QString(key));
}

// Collects the stored value of each key in ZVManager::KeyCalibration, in that order, so an
// untouched store compares equal to QStringList(4, QString()) in the checks below.
QStringList storedCorners()
{
    QStringList out;
    for (QLatin1StringView key : ZVManager::KeyCalibration)
        out << stored(key);
    return out;
}

// Builds the markup the dialog wraps around the current instruction; step is 1-based, so
// highlighted(1) wraps steps[0], and only 1 to 4 stay inside the array.
QString highlighted(int step)
{
    static const QString steps[] = {
        u"1.用签名笔点击屏幕的左上角"_s, u"2.用签名笔点击屏幕的右上角"_s,
        u"3.用签名笔点击屏幕的右下角"_s, u"4.用签名笔点击屏幕的左下角"_s};
    return u"<span style='color:#f47321'>"_s + steps[step - 1] + u"</span>"_s;
}
} // namespace

class TestConfigBoardDialog : public QObject
{
    Q_OBJECT

private:
    // Temporary home for the data folder that holds the settings file during the whole run; it is
    // removed with the test object.
    QTemporaryDir m_home;

    // Opens the dialog with pad signing chosen and goes to the calibration.
    static ConfigBoardDialog *calibrating()
    {
        // The dialog is created with new and returned bare; callers wrap it in QPointer because it
        // goes away by itself when it closes.
        auto *dialog = new ConfigBoardDialog;
        dialog->show();
        // Choosing the pad before clicking the main button leads to the calibration page instead
        // of saving at once, as fourTapsAreStoredInOrder checks.
        dialog->padButton()->setChecked(true);
        dialog->mainButton()->click();
        return dialog;
    }

private slots:
    void initTestCase()
    {
        // The configuration is set before ZVManager::initFixedValues runs; init later relies on
        // ZVManager::userIniPath from it.
        DeploymentConfig::instance().set(ConfigKey::DataDir, m_home.filePath(u"data"_s));
        DeploymentConfig::instance().set(ConfigKey::SignPadLibrary, QStringLiteral(MIRA_KVTDLL));
        ZVManager::initFixedValues();
    }

    void init()
    {
        // Removing the config group clears the mode and corners an earlier test saved, and sync
        // writes that to the file before the next dialog reads it.
        QSettings settings(ZVManager::userIniPath, QSettings::IniFormat);
        settings.remove(u"config"_s);
        settings.sync();
        ZVManager::tradeBusy = false;
        SignMode::tradeStarting();
        // The dialog's first choice follows this flag: with 1 the pad button starts checked
        // (mouseChoiceStoresMouse), with 0 the mouse button (fourTapsAreStoredInOrder).
        ZVManager::signWithPad = 1;
    }

    void fourTapsAreStoredInOrder_data()
    {
        // The same calibration is run outside and during a trade; only the notice text and the
        // immediate value of signWithPad differ between the rows.
        QTest::addColumn<bool>("tradeBusy");
        QTest::addColumn<QString>("message");
        QTest::newRow("no trade") << false << u"保存成功"_s;
        QTest::newRow("trade in progress") << true << u"交易中，下次交易生效"_s;
    }

    void fourTapsAreStoredInOrder()
    {
        QFETCH(bool, tradeBusy);
        QFETCH(QString, message);
        ZVManager::tradeBusy = tradeBusy;
        // Starting from mouse mode shows that the pad choice reaches signWithPad only by saving,
        // or by the next tradeStarting while a trade is busy.
        ZVManager::signWithPad = 0;
        SimPadProcess sim;
        QVERIFY(sim.start({u"--numbered"_s}));

        // QPointer becomes null once the dialog deletes itself after saving, which the last check
        // waits for.
        QPointer<ConfigBoardDialog> dialog = new ConfigBoardDialog;
        QSignalSpy notices(dialog.data(), &ConfigBoardDialog::notify);
        dialog->show();
        QCOMPARE(dialog->title(), u"签名版设置"_s);
        QCOMPARE(dialog->size(), QSize(436, 260));
        QVERIFY(dialog->mouseButton()->isChecked());
        QVERIFY(dialog->calibrationPage()->isHidden());
        QCOMPARE(dialog->mainButton()->text(), u"下一步"_s);

        dialog->padButton()->setChecked(true);
        dialog->mainButton()->click();
        // pageState 1 is the calibration page and 0 the mode page; Save stays disabled until four
        // corners are in.
        QCOMPARE(dialog->pageState(), 1);
        QVERIFY(dialog->modePage()->isHidden());
        QVERIFY(dialog->calibrationPage()->isVisible());
        QCOMPARE(dialog->mainButton()->text(), u"保 存"_s);
        QVERIFY(!dialog->mainButton()->isEnabled());
        // The marker blinks: it fades in and out again.
        auto *fade = qobject_cast<QGraphicsOpacityEffect *>(dialog->marker()->graphicsEffect());
        QVERIFY(fade);
        // Three waits in a row prove the opacity keeps cycling up, down and up again instead of
        // settling once.
        QTRY_VERIFY(fade->opacity() > 0.9);
        QTRY_VERIFY(fade->opacity() < 0.1);
        QTRY_VERIFY(fade->opacity() > 0.9);

        // Marker positions in dialog pixels for top-left, top-right, bottom-right and bottom-left,
        // the order of the four instruction steps.
        const QPoint places[] = {{28, 25}, {130, 25}, {130, 80}, {28, 80}};
        // The first corner is the end of a short stroke: the last position
        // before the pen lifts counts.
        const QByteArray pen[] = {"stroke 90 95 101 102", "tap 1099 98", "tap 1102 601",
                                  "tap 98 603"};
        for (int i = 0; i < 4; ++i) {
            // Before each pen command the marker must sit at its place with exactly one step
            // highlighted; after it cornerCount must grow by exactly one.
            QCOMPARE(dialog->marker()->pos(), places[i]);
            QVERIFY(dialog->marker()->isVisible());
            QVERIFY(dialog->instructionText().contains(highlighted(i + 1)));
            QCOMPARE(dialog->instructionText().count(u"color:#f47321"_s), 1);
            QVERIFY(sim.command(pen[i]));
            QTRY_COMPARE(dialog->cornerCount(), i + 1);
        }
        // After the fourth corner the marker hides, no step is highlighted and Save enables, yet
        // nothing is stored until the click.
        QVERIFY(!dialog->marker()->isVisible());
        QVERIFY(!dialog->instructionText().contains(u"#f47321"_s));
        QVERIFY(dialog->mainButton()->isEnabled());
        QVERIFY(stored(ZVManager::KeySignInput).isEmpty());

        dialog->mainButton()->click();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), message);
        // The pad choice is stored as "normal" and each corner as "x|y" in tap order; the first
        // corner is the stroke's last point, 101|102, not its start 90|95.
        QCOMPARE(stored(ZVManager::KeySignInput), u"normal"_s);
        QCOMPARE(storedCorners(),
                 (QStringList{u"101|102"_s, u"1099|98"_s, u"1102|601"_s, u"98|603"_s}));
        // The trade under way keeps signing with the mouse; the next one uses
        // the pad.
        QCOMPARE(ZVManager::signWithPad, tradeBusy ? 0 : 1);
        // After the next tradeStarting the stored pad choice is in force in both rows.
        SignMode::tradeStarting();
        QCOMPARE(ZVManager::signWithPad, 1);
        QTRY_VERIFY(dialog.isNull());
    }

    void zeroCornerStartsTheCalibrationAgain()
    {
        SimPadProcess sim;
        QVERIFY(sim.start());
        QPointer<ConfigBoardDialog> dialog = calibrating();
        // The third tap has x = 0; all four are still counted as corners, and the refusal comes
        // only with the Save click.
        for (const QByteArray &tap :
             {"tap 100 100"_ba, "tap 1100 100"_ba, "tap 0 600"_ba, "tap 100 600"_ba}) {
            QVERIFY(sim.command(tap));
        }
        QTRY_COMPARE(dialog->cornerCount(), 4);
        dialog->mainButton()->click();
        // On refusal the dialog stays open, the corners drop back to 0, Save disables and step 1
        // is highlighted again.
        QVERIFY(dialog);
        QCOMPARE(dialog->messageText(), u"配置中出现错误，请重新配置"_s);
        QCOMPARE(dialog->cornerCount(), 0);
        QVERIFY(!dialog->mainButton()->isEnabled());
        QVERIFY(dialog->instructionText().contains(highlighted(1)));
        QVERIFY(stored(ZVManager::KeySignInput).isEmpty());

        // The new calibration takes taps again.
        QVERIFY(sim.command("tap 100 100"));
        // The restarted capture takes the next tap as the first corner, with the tapped
        // coordinates kept as they came.
        QTRY_COMPARE(dialog->cornerCount(), 1);
        QCOMPARE(dialog->corners(), QList<QPoint>{QPoint(100, 100)});
        // closeDialog ends the dialog without saving; the QPointer check waits for its deletion.
        dialog->closeDialog();
        QTRY_VERIFY(dialog.isNull());
    }

    // Corners the sign page would refuse are refused when saving, not only
    // later at signing.
    void cornersWithoutAreaAreRefusedAtSaving_data()
    {
        // Each row taps the four corners in the usual order but spans no box with positive width
        // and height: one spot, x reversed, y reversed, or a single height.
        QTest::addColumn<QByteArrayList>("taps");
        QTest::newRow("four taps on one spot")
            << QByteArrayList{"tap 500 500", "tap 500 500", "tap 500 500", "tap 500 500"};
        QTest::newRow("left and right swapped")
            << QByteArrayList{"tap 1100 100", "tap 100 100", "tap 100 600", "tap 1100 600"};
        QTest::newRow("top and bottom swapped")
            << QByteArrayList{"tap 100 600", "tap 1100 600", "tap 1100 100", "tap 100 100"};
        QTest::newRow("no height")
            << QByteArrayList{"tap 100 300", "tap 1100 300", "tap 1100 300", "tap 100 300"};
    }

    void cornersWithoutAreaAreRefusedAtSaving()
    {
        QFETCH(QByteArrayList, taps);
        SimPadProcess sim;
        QVERIFY(sim.start());
        QPointer<ConfigBoardDialog> dialog = calibrating();
        QSignalSpy notices(dialog.data(), &ConfigBoardDialog::notify);
        // std::as_const keeps the range-for from detaching the fetched list.
        for (const QByteArray &tap : std::as_const(taps))
            QVERIFY(sim.command(tap));
        QTRY_COMPARE(dialog->cornerCount(), 4);
        dialog->mainButton()->click();
        QVERIFY(dialog);
        QCOMPARE(dialog->messageText(), u"配置中出现错误，请重新配置"_s);
        // This refusal sends no notify signal; it shows only in the dialog's message text, and
        // both the mode and the corners stay unstored.
        QCOMPARE(notices.size(), 0);
        QCOMPARE(dialog->cornerCount(), 0);
        QVERIFY(stored(ZVManager::KeySignInput).isEmpty());
        QCOMPARE(storedCorners(), QStringList(4, QString()));
        dialog->closeDialog();
        QTRY_VERIFY(dialog.isNull());
    }

    // Status and vendor reports are no taps: only the pen lifting ends one.
    void reportsThatAreNoSamplesAreNoCorner()
    {
        SimPadProcess sim;
        QVERIFY(sim.start({u"--numbered"_s}));
        QPointer<ConfigBoardDialog> dialog = calibrating();
        // The "garbage" lines around a sample count for nothing, and the down/up pair makes one
        // corner at its last position, so exactly two corners result.
        for (const QByteArray &line :
             {"garbage"_ba, "tap 100 100"_ba, "down 1100 100"_ba, "garbage"_ba, "up 1100 100"_ba})
            QVERIFY(sim.command(line));
        QTRY_COMPARE(dialog->cornerCount(), 2);
        QCOMPARE(dialog->corners(), (QList<QPoint>{QPoint(100, 100), QPoint(1100, 100)}));
        dialog->closeDialog();
        QTRY_VERIFY(dialog.isNull());
    }

    // A failed read is no corner: the calibration ends with a notice that
    // says what happened, and nothing is stored.
    void failedReadIsNoCorner_data()
    {
        QTest::addColumn<bool>("unplug");
        QTest::addColumn<QString>("notice");
        QTest::newRow("pad unplugged") << true << u"未检测到签名版"_s;
        QTest::newRow("read failed, pad still there")
            << false << u"签名版读取失败，请重新设置签名版"_s;
    }

    void failedReadIsNoCorner()
    {
        QFETCH(bool, unplug);
        QFETCH(QString, notice);
        SimPadProcess sim;
        QVERIFY(sim.start());
        QPointer<ConfigBoardDialog> dialog = calibrating();
        QSignalSpy notices(dialog.data(), &ConfigBoardDialog::notify);
        QVERIFY(sim.command("tap 100 100"));
        QTRY_COMPARE(dialog->cornerCount(), 1);
        // The capture of the second corner waits in the driver's read.
        QTest::qWait(100);
        // Two ways to make the waiting read fail: the device is removed, or CancelRead is called
        // in the loaded driver library.
        if (unplug) {
            QVERIFY(sim.command("unplug"));
        } else {
            // The same library the dialog loaded: its read is made to fail.
            QLibrary driver(QStringLiteral(MIRA_KVTDLL));
            // QLibrary with the same path refers to the library already loaded in this process, so
            // CancelRead reaches the read the dialog is waiting in.
            auto cancel = reinterpret_cast<bool (*)()>(driver.resolve("CancelRead"));
            QVERIFY(cancel);
            cancel();
        }
        // Either failure closes the dialog with exactly one notice, different for each cause, and
        // leaves both the mode and the corners unstored.
        QTRY_VERIFY(dialog.isNull());
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), notice);
        QVERIFY(stored(ZVManager::KeySignInput).isEmpty());
        QCOMPARE(storedCorners(), QStringList(4, QString()));
    }

    // The pad is plugged in but its node is root's, as a stock system leaves
    // hidraw nodes without the package's udev rule.
    void unreadablePadIsToldPlainly()
    {
        SimPadProcess sim;
        QVERIFY(sim.start({u"--node-mode"_s, u"000"_s}));
        const NoAccessOverride asUser;
        QVERIFY(asUser.isActive());
        QPointer<ConfigBoardDialog> dialog = new ConfigBoardDialog;
        QSignalSpy notices(dialog.data(), &ConfigBoardDialog::notify);
        dialog->show();
        dialog->padButton()->setChecked(true);
        dialog->mainButton()->click();
        // The dialog closes at the first step with the driver's unreadable notice instead of
        // starting the calibration.
        QTRY_VERIFY(dialog.isNull());
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), SignPadDriver::unreadableNotice());
        QVERIFY(stored(ZVManager::KeySignInput).isEmpty());
    }

    void closingDuringCalibrationStoresNothing_data()
    {
        QTest::addColumn<int>("taps");
        QTest::addColumn<bool>("titleButton");
        QTest::newRow("after two taps, close button") << 2 << true;
        QTest::newRow("after two taps, closeDialog") << 2 << false;
        QTest::newRow("before any tap") << 0 << true;
    }

    void closingDuringCalibrationStoresNothing()
    {
        QFETCH(int, taps);
        QFETCH(bool, titleButton);
        ZVManager::signWithPad = 0;
        SimPadProcess sim;
        QVERIFY(sim.start());
        QPointer<ConfigBoardDialog> dialog = calibrating();
        QSignalSpy notices(dialog.data(), &ConfigBoardDialog::notify);
        // Each tap is awaited until it is counted, so the close below always falls while the
        // thread waits for the next corner.
        for (int i = 0; i < taps; ++i) {
            QVERIFY(sim.command("tap 500 500"));
            QTRY_COMPARE(dialog->cornerCount(), i + 1);
        }
        // The calibration thread now waits in the driver for the next tap.
        QTest::qWait(50);
        if (titleButton) {
            QPushButton *close = nullptr;
            // The title bar's close button is found by its tooltip; if several buttons carried it,
            // the last one found would be used.
            for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
                if (b->toolTip() == u"关闭"_s)
                    close = b;
            }
            QVERIFY(close);
            close->click();
        } else {
            dialog->closeDialog();
        }
        QTRY_VERIFY(dialog.isNull());
        // A tap after closing reaches nobody.
        QVERIFY(sim.command("tap 600 600"));
        QTest::qWait(50);
        QCOMPARE(notices.size(), 0);
        QVERIFY(stored(ZVManager::KeySignInput).isEmpty());
        QCOMPARE(storedCorners(), QStringList(4, QString()));
        // signWithPad stays 0: closing during calibration changes no mode.
        QCOMPARE(ZVManager::signWithPad, 0);
    }

    void mouseChoiceStoresMouse()
    {
        QPointer<ConfigBoardDialog> dialog = new ConfigBoardDialog;
        QSignalSpy notices(dialog.data(), &ConfigBoardDialog::notify);
        dialog->show();
        // With signWithPad set to 1 in init, the pad button starts checked.
        QVERIFY(dialog->padButton()->isChecked());
        dialog->mouseButton()->setChecked(true);
        dialog->mainButton()->click();
        // The mouse choice saves straight from the mode page (state 0): it stores "mouse", sets
        // signWithPad to 0 at once as no trade is busy, and leaves the corners unstored.
        QCOMPARE(dialog->pageState(), 0);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), u"保存成功"_s);
        QCOMPARE(stored(ZVManager::KeySignInput), u"mouse"_s);
        QCOMPARE(ZVManager::signWithPad, 0);
        QCOMPARE(storedCorners(), QStringList(4, QString()));
        QTRY_VERIFY(dialog.isNull());
    }

    void noPadClosesWithANotice_data()
    {
        // Both rows end the same way: no device at all, or a driver library path that does not
        // exist.
        QTest::addColumn<QString>("library");
        QTest::newRow("no pad") << QStringLiteral(MIRA_KVTDLL);
        QTest::newRow("no driver library") << m_home.filePath(u"missing/libKVTDLL.so"_s);
    }

    void noPadClosesWithANotice()
    {
        QFETCH(QString, library);
        DeploymentConfig::instance().set(ConfigKey::SignPadLibrary, library);
        // The simulator object is never started, so no simulated pad is present while the dialog
        // looks for one.
        SimPadProcess emptyTree;
        auto *dialog = new ConfigBoardDialog;
        QPointer<ConfigBoardDialog> watched = dialog;
        QSignalSpy notices(dialog, &ConfigBoardDialog::notify);
        dialog->show();
        // With the pad button checked by default, the main button tries to open the pad, which
        // closes the dialog with a notice.
        dialog->mainButton()->click();
        QTRY_VERIFY(watched.isNull());
        // The library setting is restored before the checks, since a failing QCOMPARE returns at
        // once and would leave later tests with this path.
        DeploymentConfig::instance().set(ConfigKey::SignPadLibrary, QStringLiteral(MIRA_KVTDLL));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), u"未检测到签名版"_s);
        QVERIFY(stored(ZVManager::KeySignInput).isEmpty());
    }
};

// QTEST_MAIN creates the QApplication the widgets need and runs each private slot, calling init
// before every test function.
QTEST_MAIN(TestConfigBoardDialog)
#include "tst_configboarddialog.moc"
