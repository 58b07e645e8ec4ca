/*
 * Drives the update dialog through its states and checks what it shows, what it leaves on disk and
 * whether it asks the program to end. Most cases download from a SilentServer that never answers,
 * so a download stays under way while the test fires "finished" or "failed" by hand; the HTTPS
 * cases fetch the installer from the payment-server simulator, arm faults on it, and read the
 * record an installer that ran leaves in the simulator's state folder. initTestCase sets up the
 * folders and swaps the program's exit for a recorder; init resets the simulator, the online check
 * and the record before each case; cleanup deletes every dialog left open, because later cases
 * count dialogs and require none to be open.
 */
#include "ConfigKey.h"
#include "DeploymentConfig.h"
#include "MainWidget.h"
#include "ProgramSetup.h"
#include "PushButton.h"
#include "ServerApi.h"
#include "SimServerProcess.h"
#include "iHttpDownloadS.h"
#include "updateDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

using namespace Qt::Literals::StringLiterals;

namespace {

// Takes connections and never answers: a download from it stays under way.
class SilentServer : public QTcpServer
{
public:
    SilentServer()
    {
        // Each connection drained in the loop is parented to the server, so its socket stays open
        // and unread for as long as the server lives and the client keeps waiting for an answer.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                socket->setParent(this);
        });
    }
};

// The title bar's close button is found by its tooltip; describe uses the result without a null
// check, so every dialog it describes must have one.
PushButton *closeButtonOf(updateDialog *dialog)
{
    for (PushButton *button : dialog->findChildren<PushButton *>()) {
        if (button->toolTip() == u"关闭"_s)
            return button;
    }
    return nullptr;
}

QString onOff(QPushButton *button)
{
    // Visibility is judged against the button's own window, so a button hidden inside a shown
    // dialog reads "hidden" rather than "off".
    if (!button->isVisibleTo(button->window()))
        return u"hidden"_s;
    return button->text() + (button->isEnabled() ? u" on"_s : u" off"_s);
}

// The view as one line: what the merchant sees and the state behind it.
QString describe(updateDialog *dialog)
{
    // A new, shown dialog reads "state 0; upgrade 立即升级 on; skip 不升级 on; close on; news"; the state
    // is the dialog's state() as a number, and "question" replaces "news" while the exit question
    // is asked.
    QString text = u"state %1; upgrade %2; skip %3; close %4; %5"_s.arg(dialog->state())
                       .arg(onOff(dialog->upgradeButton()), onOff(dialog->skipButton()),
                            closeButtonOf(dialog)->isEnabled() ? u"on"_s : u"off"_s,
                            dialog->isQuestionShown() ? u"question"_s : u"news"_s);
    if (dialog->isErrorShown())
        text += u"; error"_s;
    return text;
}

const QString kNews = u"1. 支持更多银行卡\n2. 修复已知问题"_s;

} // namespace

class TestUpdateDialog : public QObject
{
    Q_OBJECT

private:
    SimServerProcess m_sim;
    QTemporaryDir m_home;
    SilentServer m_silent;
    QList<int> m_exitCodes;

    QString folder() const { return updateDialog::installerFolder(); }
    QString silentUrl() const
    {
        // Plain HTTP to the silent server's port, so a download started here never completes and
        // the test decides how it ends.
        return u"http://127.0.0.1:%1/download/MIRA2-setup.run"_s.arg(m_silent.serverPort());
    }
    QString simUrl() const
    {
        return u"https://127.0.0.1:%1/download/MIRA2-setup.run"_s.arg(m_sim.port());
    }
    // The installer leaves this record in the simulator's state folder, outside the update folder
    // the dialog empties.
    QString ranRecord() const { return QDir(m_sim.stateDir()).filePath(u"installer-ran.txt"_s); }

    // The path the installer was started as, from its record ("ran PATH").
    QString ranPath() const
    {
        QFile record(ranRecord());
        if (!record.open(QIODevice::ReadOnly))
            return {};
        const QString line = QString::fromUtf8(record.readAll()).trimmed();
        // "ran /x/MIRA2-setup.run" gives "/x/MIRA2-setup.run"; a missing file or any other line
        // gives an empty string.
        return line.startsWith(u"ran "_s) ? line.mid(4) : QString();
    }

    void step(updateDialog *dialog, const QString &name)
    {
        // "finished" and "failed" call the dialog's handlers directly instead of waiting on the
        // network; an unknown name fails the case at once.
        if (name == "upgrade"_L1)
            QTest::mouseClick(dialog->upgradeButton(), Qt::LeftButton);
        else if (name == "skip"_L1)
            QTest::mouseClick(dialog->skipButton(), Qt::LeftButton);
        else if (name == "close"_L1)
            QTest::mouseClick(closeButtonOf(dialog), Qt::LeftButton);
        else if (name == "finished"_L1)
            dialog->downloadFinished(); // the installer and its signature are there
        else if (name == "failed"_L1)
            emit dialog->downloader()->downloadError(QNetworkReply::RemoteHostClosedError);
        else
            QFAIL(qPrintable(u"unknown step "_s + name));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sim.start(QStringLiteral(MIRA_SIM_SERVER)), qPrintable(m_sim.errorText()));
        QString error;
        QVERIFY2(setUpProgramFor(m_sim, m_home.path(), &error), qPrintable(error));
        // The update folder is kept inside the temporary home, so files the cases write there are
        // removed along with it.
        DeploymentConfig::instance().set(ConfigKey::UpdateDir, m_home.filePath(u"update"_s));
        // The port is left for the system to pick; silentUrl reads it back.
        QVERIFY(m_silent.listen(QHostAddress::LocalHost));
        // Exit codes are recorded instead of ending the process, so a case can compare m_exitCodes
        // with {0} and carry on.
        updateDialog::setProgramExit([this](int code) { m_exitCodes << code; });
    }

    void init()
    {
        m_exitCodes.clear();
        // An empty check undoes the per-row check that stateTable installs.
        updateDialog::setOnlineCheck({});
        QVERIFY(m_sim.reset());
        // A record left by an earlier case would otherwise pass the "installer ran" checks.
        QFile::remove(ranRecord());
    }

    void cleanup()
    {
        // Cases that create a dialog with new and never delete it rely on this sweep.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<updateDialog *>(widget))
                delete widget;
        }
        QVERIFY(!updateDialog::isOpen());
    }

    void stateTable_data()
    {
        QTest::addColumn<bool>("mandatory");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("view");      // "closed" when the dialog went away
        // -1 leaves the installer unchecked, 0 requires it gone, 1 requires it present.
        QTest::addColumn<int>("installerKept"); // -1 not looked at

        const QString opened = u"state 0; upgrade 立即升级 on; skip 不升级 on; close on; news"_s;
        const QString asking0 = u"state 0; upgrade 确定 on; skip 取消 on; close on; question"_s;
        const QString downloading =
            u"state 1; upgrade 下载中... off; skip 不升级 off; close on; news"_s;
        const QString downloaded =
            u"state 2; upgrade 开始安装 on; skip 不升级 on; close on; news"_s;
        const QString failed = u"state 3; upgrade 重试 on; skip 不升级 on; close on; news; error"_s;
        const QString mandatoryDownloading =
            u"state 5; upgrade 下载中... off; skip hidden; close off; news"_s;

        // Rows default to an unchecked installer and an online check that answers true.
        auto row = [](const char *name, bool mandatory, const QStringList &steps,
                      const QString &view, int kept = -1, bool online = true) {
            QTest::newRow(name) << mandatory << online << steps << view << kept;
        };
        row("opened", false, {}, opened);
        row("skip asks to exit", false, {u"skip"_s}, asking0);
        row("title close asks to exit", false, {u"close"_s}, asking0);
        row("exit cancelled in state 0", false, {u"skip"_s, u"skip"_s},
            u"state 0; upgrade 开始下载 on; skip 不升级 on; close on; news"_s);
        row("exit confirmed in state 0", false, {u"skip"_s, u"upgrade"_s}, u"closed"_s);
        row("upgrade starts the download", false, {u"upgrade"_s}, downloading, 1);
        row("buttons are dead while downloading", false, {u"upgrade"_s, u"upgrade"_s, u"skip"_s},
            downloading, 1);
        row("download finished", false, {u"upgrade"_s, u"finished"_s}, downloaded);
        row("download failed", false, {u"upgrade"_s, u"failed"_s}, failed, 1);
        row("retry after a failure", false, {u"upgrade"_s, u"failed"_s, u"upgrade"_s}, downloading,
            1);
        row("a late finish after a failure is ignored", false,
            {u"upgrade"_s, u"failed"_s, u"finished"_s}, failed);
        row("exit cancelled while downloading", false, {u"upgrade"_s, u"close"_s, u"skip"_s},
            downloading);
        // States 6 and 7 are the exit question asked while the download finished or failed
        // underneath; cancelling, as the next rows show, lands in state 2 or 3.
        row("finished while asking", false, {u"upgrade"_s, u"close"_s, u"finished"_s},
            u"state 6; upgrade 确定 on; skip 取消 on; close on; question"_s);
        row("finished while asking, then cancel", false,
            {u"upgrade"_s, u"close"_s, u"finished"_s, u"skip"_s}, downloaded);
        row("failed while asking", false, {u"upgrade"_s, u"close"_s, u"failed"_s},
            u"state 7; upgrade 确定 on; skip 取消 on; close on; question; error"_s);
        row("failed while asking, then cancel", false,
            {u"upgrade"_s, u"close"_s, u"failed"_s, u"skip"_s}, failed);
        // Confirming the exit mid-download deletes the partial installer, whereas a mandatory exit
        // after a failure keeps it.
        row("exit confirmed while downloading removes the file", false,
            {u"upgrade"_s, u"close"_s, u"upgrade"_s}, u"closed"_s, 0);
        row("exit confirmed after a failure removes the file", false,
            {u"upgrade"_s, u"failed"_s, u"skip"_s, u"upgrade"_s}, u"closed"_s, 0);
        row("offline: error line, no download", false, {u"upgrade"_s},
            u"state 0; upgrade 立即升级 on; skip 不升级 on; close on; news; error"_s, 0, false);

        row("mandatory starts at once", true, {}, mandatoryDownloading, 1);
        row("mandatory failed", true, {u"failed"_s}, failed, 1);
        row("mandatory retry", true, {u"failed"_s, u"upgrade"_s}, mandatoryDownloading, 1);
        row("mandatory exit after a failure keeps the file", true,
            {u"failed"_s, u"skip"_s, u"upgrade"_s}, u"closed"_s, 1);
        // Offline, a mandatory update goes straight to the failed view and no file is written.
        row("mandatory offline fails at once", true, {}, failed, 0, false);
    }

    void stateTable()
    {
        QFETCH(bool, mandatory);
        QFETCH(bool, online);
        QFETCH(QStringList, steps);
        QFETCH(QString, view);
        QFETCH(int, installerKept);

        updateDialog::setOnlineCheck([online] { return online; });
        // A QPointer lets the "closed" rows watch the dialog delete itself without holding a
        // dangling pointer.
        QPointer<updateDialog> dialog = new updateDialog;
        // The dialog empties its folder when it is made, never later.
        QFile marker(QDir(folder()).filePath(u"marker.txt"_s));
        // The marker is written after construction; since the folder is emptied only then, it must
        // survive every step and is checked at the end.
        QVERIFY(QDir().mkpath(folder()) && marker.open(QIODevice::WriteOnly));
        marker.close();
        dialog->setUpdateInfo(kNews, silentUrl(), mandatory);
        dialog->show();
        QCOMPARE(dialog->newsBox()->toPlainText(), kNews);
        // The headline carries the "(重要更新)" mark only for a mandatory update.
        QCOMPARE(dialog->headline()->text().contains(u"(重要更新)"_s), mandatory);
        for (const QString &name : steps)
            step(dialog, name);

        if (view == "closed"_L1) {
            QVERIFY(!dialog->isVisible());
            // Hiding is checked at once, deletion is polled because it can come later.
            QTRY_VERIFY(dialog.isNull());
        } else {
            QCOMPARE(describe(dialog), view);
            for (QPushButton *button : {dialog->upgradeButton(), dialog->skipButton()}) {
                // Each button is assumed to carry an opacity effect: full for an enabled button,
                // half for a disabled one.
                const auto *effect =
                    static_cast<QGraphicsOpacityEffect *>(button->graphicsEffect());
                QCOMPARE(effect->opacity(), button->isEnabled() ? 1.0 : 0.5);
            }
        }
        if (installerKept >= 0)
            QCOMPARE(QFile::exists(QDir(folder()).filePath(u"MIRA2-setup.run"_s)),
                     bool(installerKept));
        QVERIFY(marker.exists());
        // No row reaches an install, so no exit may have been asked for.
        QVERIFY(m_exitCodes.isEmpty());
    }

    void creatingTheDialogEmptiesItsFolderOnly()
    {
        QDir dir(folder());
        QVERIFY(dir.mkpath(u"kept"_s));
        // A plain file, a hidden file and a file in a subfolder: afterwards no top-level file,
        // hidden or not, may remain, while the subfolder's file and a file outside the folder must
        // survive.
        for (const QString &name : {u"old-setup.run"_s, u".hidden"_s, u"kept/inner.txt"_s}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QFile outside(m_home.filePath(u"outside.txt"_s));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.close();

        updateDialog dialog;
        QCOMPARE(dialog.size(), QSize(400, 280));
        QCOMPARE(dialog.windowTitle(), u" 用户升级"_s);
        QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(QFile::exists(dir.filePath(u"kept/inner.txt"_s)));
        QVERIFY(outside.exists());
    }

    void progressFollowsTheDownload()
    {
        updateDialog dialog;
        dialog.showDownloadProgress(25, 200);
        QCOMPARE(dialog.progressBar()->maximum(), 200);
        QCOMPARE(dialog.progressBar()->value(), 25);
        // Beyond the bar's int range the steps get coarser, the share stays.
        const qint64 huge = 6LL * 1024 * 1024 * 1024;
        // 6 GiB exceeds the int range of QProgressBar, so the dialog must scale both values; half
        // the bytes must still show as exactly half of whatever maximum it picked.
        dialog.showDownloadProgress(huge / 2, huge);
        QVERIFY(dialog.progressBar()->maximum() > 0);
        QCOMPARE(dialog.progressBar()->value(), dialog.progressBar()->maximum() / 2);
    }

    // The whole way over HTTPS from the simulator: only the installer that the
    // publisher signed is started, and only then does the program end.
    void onlyTheGoodInstallerRuns_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("runs");
        QTest::newRow("signed by the publisher") << QString() << true;
        QTest::newRow("unsigned") << u"installer-unsigned"_s << false;
        QTest::newRow("tampered") << u"installer-tampered"_s << false;
        QTest::newRow("other publisher") << u"installer-other-publisher"_s << false;
    }

    void onlyTheGoodInstallerRuns()
    {
        QFETCH(QString, fault);
        QFETCH(bool, runs);
        // A fault makes the simulator serve an unsigned, tampered or foreign-signed installer
        // instead of the good one.
        if (!fault.isEmpty())
            QVERIFY(m_sim.fault(fault));
        auto *dialog = new updateDialog;
        dialog->setUpdateInfo(kNews, simUrl(), false);
        dialog->show();
        QTest::mouseClick(dialog->upgradeButton(), Qt::LeftButton);
        // Either end state is accepted here; which one follows decides the rest.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->state() == updateDialog::Downloaded ||
                                     dialog->state() == updateDialog::Failed,
                                 20000);
        if (dialog->state() == updateDialog::Downloaded) {
            QCOMPARE(dialog->progressBar()->value(), dialog->progressBar()->maximum());
            // The second click, on "开始安装", is what starts the installer.
            QTest::mouseClick(dialog->upgradeButton(), Qt::LeftButton);
        }
        if (runs) {
            // The exit code is recorded when the install starts, but the installer writes its
            // record later, hence the polling.
            QCOMPARE(m_exitCodes, QList<int>{0});
            QTRY_VERIFY(QFile::exists(ranRecord()));
            // What ran is the copy that was verified, in a folder of its own
            // that only the user can enter, not the file in the update folder.
            QTRY_VERIFY(!ranPath().isEmpty());
            const QFileInfo ran(ranPath());
            QCOMPARE(ran.fileName(), u"MIRA2-setup.run"_s);
            // The copy that ran sits in a subfolder of the update folder, not in the update folder
            // itself.
            QVERIFY(ran.absolutePath() != QFileInfo(dialog->installerPath()).absolutePath());
            QCOMPARE(QFileInfo(ran.absolutePath()).absolutePath(),
                     QFileInfo(dialog->installerPath()).absolutePath());
            // 0x0077 masks the group and other permission bits; zero means only the owner can
            // enter the copy's folder.
            QCOMPARE(int(QFile::permissions(ran.absolutePath()) & 0x0077), 0);
            return;
        }
        QCOMPARE(describe(dialog),
                 u"state 3; upgrade 重试 on; skip 不升级 on; close on; news; error"_s);
        // A refused installer does not stay on disk.
        QVERIFY(!QFile::exists(dialog->installerPath()));
        QVERIFY(m_exitCodes.isEmpty());
        // Waiting gives a wrongly started installer time to leave its record before its absence is
        // checked.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(ranRecord()));
    }

    // The downloaded installer is swapped for a link (here to the genuine,
    // signed one, to show that the link itself is refused): nothing runs.
    void linkInTheUpdateFolderIsRefused_data()
    {
        QTest::addColumn<QString>("linked");
        QTest::newRow("installer") << u"MIRA2-setup.run"_s;
        QTest::newRow("signature") << u"MIRA2-setup.run.p7s"_s;
    }

    void linkInTheUpdateFolderIsRefused()
    {
        QFETCH(QString, linked);
        auto *dialog = new updateDialog;
        dialog->setUpdateInfo(kNews, simUrl(), false);
        dialog->show();
        QTest::mouseClick(dialog->upgradeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->state(), updateDialog::Downloaded, 20000);
        const QString file = QDir(folder()).filePath(linked);
        QVERIFY(QFile::remove(file));
        // The downloaded file is replaced by a link to the simulator's genuine copy, so only the
        // link itself can be the reason for refusal.
        QVERIFY(QFile::link(QDir(m_sim.stateDir()).filePath(linked), file));
        QTest::mouseClick(dialog->upgradeButton(), Qt::LeftButton);
        QCOMPARE(describe(dialog),
                 u"state 3; upgrade 重试 on; skip 不升级 on; close on; news; error"_s);
        QVERIFY(m_exitCodes.isEmpty());
        QTest::qWait(300);
        QVERIFY(!QFile::exists(ranRecord()));
        // The link's target is untouched: nothing was deleted through the link.
        QVERIFY(QFile::exists(QDir(m_sim.stateDir()).filePath(linked)));
    }

    void mandatoryUpdateInstallsWithoutAClick()
    {
        auto *dialog = new updateDialog;
        dialog->setUpdateInfo(kNews, simUrl(), true);
        dialog->show();
        // A mandatory update is already downloading right after setUpdateInfo, with no click.
        QCOMPARE(dialog->state(), updateDialog::DownloadingMandatory);
        QTRY_COMPARE_WITH_TIMEOUT(m_exitCodes, QList<int>{0}, 20000);
        QTRY_VERIFY(QFile::exists(ranRecord()));
    }

    void mainWindowOpensTheOffer()
    {
        MainWidget window;
        // A fixed window position makes the dialog's expected position, 200 by 160 further on,
        // exact.
        window.move(40, 30);
        QVERIFY(m_sim.offerUpdate(u"1"_s, u"修复了打印问题"_s));
        window.checkUpdate();
        QTRY_VERIFY(updateDialog::isOpen());
        updateDialog *dialog = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // If several dialogs were open the last one found is kept; the count further down
            // requires there to be just one.
            if (auto *found = qobject_cast<updateDialog *>(widget))
                dialog = found;
        }
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->pos(), window.pos() + QPoint(200, 160));
        QCOMPARE(dialog->newsBox()->toPlainText(), u"修复了打印问题"_s);
        QCOMPARE(dialog->fileName(), u"MIRA2-setup.run"_s);
        QCOMPARE(dialog->state(), updateDialog::NotStarted);

        // Another offer while one is open does not open a second dialog.
        QSignalSpy answered(ServerApi::instance(), &ServerApi::InitFinished);
        window.checkUpdate();
        // Waiting for the server's answer lets the second check finish before the dialogs are
        // counted.
        QVERIFY(answered.wait(20000));
        int dialogs = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            dialogs += qobject_cast<updateDialog *>(widget) ? 1 : 0;
        QCOMPARE(dialogs, 1);
        // The simulator's offer is set back to "0" with the usual news once the check is done.
        QVERIFY(m_sim.offerUpdate(u"0"_s, kNews));
    }
};

QTEST_MAIN(TestUpdateDialog)
#include "tst_updatedialog.moc"
