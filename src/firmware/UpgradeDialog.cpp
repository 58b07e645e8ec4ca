/*
 * Shows a firmware upgrade and drives it. startUpgrade() loads the package and, when it is good,
 * has the reader build a worker thread and starts it while a timer moves the progress bar on. The
 * worker's result arrives in a queued call to updateVersionTaskOver(). That call keeps only the
 * first result, fills the bar, tells the worker to quit, closes the dialog and emits
 * upgradeResult. When the worker's thread finishes, deleteUpdateVersionThread() waits for it,
 * deletes it, and reports failure if no result came. The dialog refuses to close while an upgrade
 * is under way.
 */
#include "UpgradeDialog.h"
#include "ResourcePixmap.h"

#include "FirmwarePackage.h"
#include "FirmwareReader.h"
#include "SaleLog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QString headline(const QString &text)
{
    return QStringLiteral("<p style='font-size:22pt;color:#00a2e0'>") + text +
           QStringLiteral("</p>");
}

QString noteLine(const QString &text)
{
    return QStringLiteral("<p style='font-size:11pt;color:#545759'>") + text +
           QStringLiteral("</p>");
}
} // namespace

// A null reader falls back to the process-wide one.
UpgradeDialog::UpgradeDialog(QWidget *parent, FirmwareReader *reader)
    : MiraStyleDialog(parent)
    , m_reader(reader ? reader : FirmwareReader::instance())
    , m_headline(new QLabel(contentWidget()))
    , m_notes(new QLabel(contentWidget()))
    , m_progressBar(new QProgressBar(contentWidget()))
    , m_progressTimer(new QTimer(this))
{
    // Counts live dialogs; the destructor takes the count back down.
    ++s_instances;
    setTitle(QStringLiteral("用户升级"));
    setFixedSize(400, 280);

    m_headline->setText(headline(QStringLiteral("MIRA硬件正在升级...")));
    m_headline->setAlignment(Qt::AlignCenter);

    auto *picture = new QLabel(contentWidget());
    picture->setFixedSize(180, 110);
    picture->setPixmap(ResourcePixmap::load(QStringLiteral(":/main_frame/shengjipos"))
                           .scaled(180, 110, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    m_notes->setText(noteLine(QStringLiteral("升级后不仅支持磁条卡，")) +
                     noteLine(QStringLiteral("还支持芯片卡")) +
                     noteLine(QStringLiteral("升级过程大概需要几十秒，")) +
                     noteLine(QStringLiteral("升级不能中断，中断可能")) +
                     noteLine(QStringLiteral("会导致您的MIRA不能使用")));
    m_notes->setWordWrap(true);

    auto *panel = new QWidget(contentWidget());
    panel->setFixedSize(400, 200);
    auto *panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(picture);
    panelLayout->addWidget(m_notes, 1);

    m_progressBar->setFixedSize(398, 6);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    m_progressBar->setStyleSheet(
        QStringLiteral("QProgressBar{border:none;background-color:rgb(202,222,231);}"
                       "QProgressBar::chunk{background-color:rgb(0,144,189)}"));

    auto *layout = new QVBoxLayout(contentWidget());
    layout->setContentsMargins(0, 35, 20, 10);
    layout->addWidget(m_headline);
    layout->addWidget(panel);
    layout->addWidget(m_progressBar);

    m_progressTimer->setInterval(ProgressIntervalMs);
    connect(m_progressTimer, &QTimer::timeout, this, &UpgradeDialog::setProgressBarValue);
}

UpgradeDialog::~UpgradeDialog()
{
    // The dialog may go before the worker's end was delivered; the worker is
    // never left running without its owner.
    endWorker();
    --s_instances;
}

int UpgradeDialog::progress() const
{
    return m_progressBar->value();
}

QString UpgradeDialog::headlineText() const
{
    return m_headline->text();
}

QString UpgradeDialog::notesText() const
{
    return m_notes->text();
}

void UpgradeDialog::startUpgrade()
{
    // An upgrade under way, or one already ended (a refused package included), makes later calls
    // do nothing. So each dialog runs at most one upgrade.
    if (m_upgrading || m_resultTaken)
        return;
    m_count = 0;
    m_progressBar->setValue(0);
    m_progressTimer->start();

    FirmwarePackage::Error error = FirmwarePackage::Error::None;
    const QString packagePath = FirmwarePackage::path();
    const QByteArray envelope = FirmwarePackage::load(packagePath, &error);
    if (error != FirmwarePackage::Error::None) {
        // Nothing reaches the reader: the merchant sees why, and may close.
        qCWarning(lcSale) << "firmware package refused:" << packagePath;
        m_resultTaken = true;
        m_progressTimer->stop();
        m_headline->setText(headline(QStringLiteral("MIRA硬件升级失败")));
        m_notes->setText(noteLine(FirmwarePackage::errorText(error)));
        showMessage(true, FirmwarePackage::errorText(error));
        // m_upgrading stays false here, so the merchant can still close the dialog.
        finish(false);
        return;
    }

    m_upgrading = true;
    // The result is taken from an event of its own, never inside the worker
    // object's signal: the worker is deleted once it has ended, possibly while
    // the success dialog that the result opens is still running.
    m_updateThread = m_reader->createUpdateVersionThread(envelope, this, [this](bool result) {
        QMetaObject::invokeMethod(
            this, [this, result] { updateVersionTaskOver(result); }, Qt::QueuedConnection);
    });
    // With no worker, deleteUpdateVersionThread() has nothing to end. Since no result was taken,
    // it then reports failure through updateVersionTaskOver(false), which also clears m_upgrading.
    if (!m_updateThread) {
        deleteUpdateVersionThread();
        return;
    }
    // The connection is kept so endWorker() can cut it before the worker is deleted.
    m_threadFinished = connect(m_updateThread, &QThread::finished, this,
                               &UpgradeDialog::deleteUpdateVersionThread);
    m_updateThread->start();
}

void UpgradeDialog::setProgressBarValue()
{
    // Each tick adds one until m_count reaches ProgressWait, and then the timer stops. The bar
    // holds at ProgressWait until a result sets it to 100.
    if (m_count > ProgressWait - 1) {
        m_progressTimer->stop();
        return;
    }
    ++m_count;
    m_progressBar->setValue(m_count);
}

void UpgradeDialog::updateVersionTaskOver(bool result)
{
    // Only the first result counts. A failure reported later by the worker's end is ignored.
    if (m_resultTaken)
        return;
    m_resultTaken = true;
    m_upgrading = false;
    m_progressTimer->stop();
    m_progressBar->setValue(100);
    // The worker waits in its event loop once it has reported; its end comes
    // back through finished() to deleteUpdateVersionThread().
    if (m_updateThread)
        m_updateThread->quit();
    // This calls the base close directly, so it bypasses this class's refusal while upgrading.
    MiraStyleDialog::closeDialog();
    finish(result);
}

void UpgradeDialog::finish(bool result)
{
    emit upgradeResult(result);
    if (result)
        qCInfo(lcSale, "更新固件成功");
    else
        qCInfo(lcSale, "更新固件失败");
}

void UpgradeDialog::deleteUpdateVersionThread()
{
    // The worker is gone before the missing result is reported, so the dialog that report closes
    // leaves no thread running.
    endWorker();
    // A worker that ended without a word has not loaded the firmware.
    if (!m_resultTaken)
        updateVersionTaskOver(false);
}

void UpgradeDialog::endWorker()
{
    if (!m_updateThread)
        return;
    // The finished() link is cut first, so ending this worker does not call back into
    // deleteUpdateVersionThread() for an object about to be deleted.
    disconnect(m_threadFinished);
    m_updateThread->quit();
    // This blocks until the thread's run has returned. A QThread must not be destroyed while it is
    // still running.
    m_updateThread->wait();
    delete m_updateThread;
    m_updateThread = nullptr;
}

void UpgradeDialog::closeDialog()
{
    // The dialog stays open while the worker runs. It can be closed again once a result is taken
    // or the package was refused.
    if (m_upgrading)
        return;
    MiraStyleDialog::closeDialog();
}
