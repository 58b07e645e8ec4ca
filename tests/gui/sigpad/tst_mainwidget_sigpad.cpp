// The main window and the signature pad settings: the dialog at the first show
// when no signature mode is stored, from the settings menu, and the session's
// mode taken from the stored one.

#include "ConfigBoardDialog.h"
#include "DeploymentConfig.h"
#include "MainWidget.h"
#include "NotifyWidget.h"
#include "ProgramSetup.h"
#include "SettingMenu.h"
#include "SimPadProcess.h"
#include "SimServerProcess.h"
#include "ZVManager.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
ConfigBoardDialog *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<ConfigBoardDialog *>(w);
        if (dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

void clearSettings()
{
    QSettings settings(ZVManager::userIniPath, QSettings::IniFormat);
    settings.remove(u"config"_s);
    settings.sync();
}
} // namespace

class TestMainWidgetSigpad : public QObject
{
    Q_OBJECT

private:
    SimServerProcess m_server;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_server.errorText()));
        QString error;
        QVERIFY2(setUpProgramFor(m_server, m_dir.path(), &error), qPrintable(error));
        DeploymentConfig::instance().set(ConfigKey::SignPadLibrary, QStringLiteral(MIRA_KVTDLL));
    }

    // Runs first: the start-up checks happen at the first show of the run.
    void firstShowAsksForTheModeWhenNoneIsStored()
    {
        clearSettings();
        ZVManager::signWithPad = 1;
        MainWidget window;
        window.show();
        QTRY_VERIFY(openDialog());
        QPointer<ConfigBoardDialog> dialog = openDialog();
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->parentWidget(), &window);
        QCOMPARE(dialog->pos(), window.pos() + QPoint(182, 170));
        // The reader check of the same first show has its own notice: it is
        // let finish first, so that the notice looked at is the dialog's.
        QTRY_VERIFY(!window.isChecking());

        dialog->mouseButton()->setChecked(true);
        dialog->mainButton()->click();
        QElapsedTimer shown;
        shown.start();
        QTRY_VERIFY(dialog.isNull());
        NotifyWidget *notice = window.notifyWidget();
        QCOMPARE(notice->text(), u"保存成功"_s);
        // Centred in the window, over the page, for its time, then gone.
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->geometry().center(), window.rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(!notice->isVisible(), 5000);
        QVERIFY2(shown.elapsed() >= NotifyWidget::ShowMs,
                 qPrintable(QString::number(shown.elapsed())));
        QVERIFY2(shown.elapsed() <= NotifyWidget::ShowMs + 2 * NotifyWidget::FadeMs + 1500,
                 qPrintable(QString::number(shown.elapsed())));
        QCOMPARE(ZVManager::signWithPad, 0);
        QCOMPARE(ZVManager::readSetting(QString(ZVManager::KeySignInput)), u"mouse"_s);
    }

    void storedModeSetsTheSession_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("mouse") << u"mouse"_s << 1 << 0;
        QTest::newRow("pad") << u"normal"_s << 0 << 1;
    }

    void storedModeSetsTheSession()
    {
        QFETCH(QString, stored);
        QFETCH(int, before);
        clearSettings();
        QVERIFY(ZVManager::writeSetting(QString(ZVManager::KeySignInput), stored));
        ZVManager::signWithPad = before;
        MainWidget window;
        window.CheckConfig();
        QTEST(ZVManager::signWithPad, "after");
        QCoreApplication::processEvents();
        QVERIFY(!openDialog());
    }

    // The dialog over the window has the program's shared look: the two modes
    // as their pictures, the main action as a blue button.
    void dialogHasTheSharedLook()
    {
        clearSettings();
        MainWidget window;
        window.showConfigDialog();
        QPointer<ConfigBoardDialog> dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        for (QRadioButton *mode : {dialog->padButton(), dialog->mouseButton()}) {
            QCOMPARE(mode->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, mode),
                     48);
            QVERIFY(mode->sizeHint().height() >= 48);
        }
        const QImage button = dialog->mainButton()->grab().toImage();
        // Beside the caption, which is white.
        const QColor middle = button.pixelColor(6, button.height() / 2);
        QVERIFY2(middle.blue() > 200 && middle.red() < 100,
                 qPrintable(middle.name())); // between rgb(64,180,232) and rgb(0,158,228)
        dialog->close();
    }

    void settingsMenuOpensTheDialog()
    {
        clearSettings();
        SimPadProcess noPad;
        MainWidget window;
        auto *menu = window.findChild<SettingMenu *>();
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), u"设置签名版"_s);
        menu->actions().first()->trigger();
        QPointer<ConfigBoardDialog> dialog = openDialog();
        QVERIFY(dialog);

        // With no pad attached the calibration ends with a notice in the window.
        dialog->padButton()->setChecked(true);
        dialog->mainButton()->click();
        QTRY_VERIFY(dialog.isNull());
        QCOMPARE(window.notifyWidget()->text(), u"未检测到签名版"_s);
        QVERIFY(ZVManager::readSetting(QString(ZVManager::KeySignInput)).isEmpty());
    }
};

QTEST_MAIN(TestMainWidgetSigpad)
#include "tst_mainwidget_sigpad.moc"
