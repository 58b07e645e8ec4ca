/*
 * Drives a single update offer from news to installer launch. The upgrade button starts
 * iHttpDownloadS into the installer folder. When the installer has arrived and InstallerTrust
 * gives a signature suffix, the same downloader fetches the detached signature, and
 * m_fetchingSignature tells the shared signals which file they belong to. A mandatory update then
 * goes straight to startSetup; a normal one waits for the button. startSetup stages a private
 * copy, verifies it against the configured publisher, starts it and calls the exit hook. While the
 * exit question shows, a finished or failed download is only recorded as a WhileAsking state, and
 * returnToNormalView applies it later.
 */
#include "updateDialog.h"

#include "DeploymentConfig.h"
#include "InstallerStage.h"
#include "InstallerTrust.h"
#include "ResourceIcon.h"
#include "UpdateLog.h"
#include "httpget.h"
#include "iHttpDownloadS.h"

#include <QCoreApplication>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkInformation>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextEdit>
#include <QVBoxLayout>

#include <limits>

namespace {

// Button and headline texts that several state changes set, so every path shows the same label for
// the same state.
const QString kDownloading = QStringLiteral("下载中...");
const QString kStartDownload = QStringLiteral("开始下载");
const QString kStartInstall = QStringLiteral("开始安装");
const QString kRetry = QStringLiteral("重试");
const QString kSkip = QStringLiteral("不升级");
const QString kHeadline = QStringLiteral("MIRA有新版本了！");

// Wraps text in the large bold paragraph style that the headline and the exit question share.
QString big(const QString &text)
{
    return QStringLiteral("<p style='font-size:15pt;font-weight:bold;color:#00a2e0'>") + text +
           QStringLiteral("</p>");
}

// A function-local static, so the hook exists before any dialog does. By default it ends the Qt
// event loop with the code; setProgramExit replaces it for every dialog.
std::function<void(int)> &programExit()
{
    static std::function<void(int)> exit = [](int code) { QCoreApplication::exit(code); };
    return exit;
}

// Empty by default, which makes isOnline fall back to QNetworkInformation.
std::function<bool()> &onlineCheck()
{
    static std::function<bool()> online;
    return online;
}

} // namespace

// Members are built in header declaration order, so m_newsPanel exists before m_headline and
// m_newsBox take it as their parent.
updateDialog::updateDialog(QWidget *parent)
    : MiraStyleDialog(parent)
    , m_downloader(new iHttpDownloadS(this))
    , m_question(new QLabel(big(QStringLiteral("是否确定退出?")), contentWidget()))
    , m_newsPanel(new QWidget(contentWidget()))
    , m_headline(new QLabel(big(kHeadline), m_newsPanel))
    , m_newsBox(new QTextEdit(m_newsPanel))
    , m_skipButton(new QPushButton(kSkip, contentWidget()))
    , m_upgradeButton(new QPushButton(QStringLiteral("立即升级"), contentWidget()))
    , m_errorLine(new QLabel(QStringLiteral("<p style='font-size:11pt;color:red'>"
                                            "更新下载失败，请稍后重试!</p>"),
                             contentWidget()))
    , m_progressBar(new QProgressBar(contentWidget()))
{
    // Counted for isOpen, because each new dialog empties the shared installer folder in its
    // constructor.
    ++s_instances;
    setFixedSize(400, 280);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowIcon(ResourceIcon::fromName(QStringLiteral(":/img/zv")));
    setWindowTitle(QStringLiteral(" 用户升级"));
    setTitle(QStringLiteral("<p style='font-size:10pt;font-weight:bold;color:white'>用户升级</p>"));
    setObjectName(QStringLiteral("updateDialog"));
    setStyleSheet(
        QStringLiteral("QDialog{border:1px groove #003145;background-color:rgb(248,249,251);}"));

    m_question->setAlignment(Qt::AlignCenter);
    m_question->hide();
    m_headline->setAlignment(Qt::AlignCenter);
    m_newsBox->setReadOnly(true);
    m_newsBox->setStyleSheet(QStringLiteral("QTextEdit{color:rgb(83,88,90);}"));
    auto *newsLayout = new QVBoxLayout(m_newsPanel);
    newsLayout->setContentsMargins(20, 0, 20, 0);
    newsLayout->addWidget(m_headline);
    newsLayout->addWidget(m_newsBox, 1);

    m_skipButton->setFixedSize(130, 40);
    m_skipButton->setStyleSheet(QStringLiteral(
        "QPushButton{border:1px solid #c3c7ca;border-radius:4px;color:#53585a;font-size:12pt;"
        "background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #fefefe,stop:1 #dfe2e5);}"));
    m_upgradeButton->setFixedSize(130, 40);
    m_upgradeButton->setStyleSheet(QStringLiteral(
        "QPushButton{border:1px solid #0b87c2;border-radius:4px;color:white;font-size:12pt;"
        "background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #33bbf0,stop:1 #0a8ccc);}"));
    // Each button gets its own opacity effect. setButtonAvailable casts graphicsEffect() to this
    // type, so replacing the effect elsewhere would break that cast.
    for (QPushButton *button : {m_skipButton, m_upgradeButton}) {
        auto *effect = new QGraphicsOpacityEffect(button);
        effect->setOpacity(1.0); // an effect starts at 0.7
        button->setGraphicsEffect(effect);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_skipButton);
    buttons->addSpacing(30);
    buttons->addWidget(m_upgradeButton);
    buttons->addStretch();

    m_errorLine->setAlignment(Qt::AlignCenter);
    m_errorLine->hide();
    m_progressBar->setFixedSize(398, 6);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    m_progressBar->setStyleSheet(
        QStringLiteral("QProgressBar{border:none;background-color:rgb(202,222,231);}"
                       "QProgressBar::chunk{background-color:rgb(0,144,189)}"));

    auto *layout = new QVBoxLayout(contentWidget());
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_question, 1);
    layout->addWidget(m_newsPanel, 1);
    layout->addLayout(buttons);
    layout->addWidget(m_errorLine);
    layout->addWidget(m_progressBar);

    // The upgrade button is the "left" slot and the skip button the "right" one; both slots branch
    // on m_askingExit first.
    connect(m_upgradeButton, &QPushButton::clicked, this, &updateDialog::LeftButtonSlot);
    connect(m_skipButton, &QPushButton::clicked, this, &updateDialog::RightButtonSlot);
    // Made once: a retried download must not reach these slots twice.
    connect(m_downloader, &iHttpDownloadS::mydownloadProgress, this,
            [this](qint64 done, qint64 total) {
                // While the signature is being fetched, the downloader reports the signature's
                // bytes; ignoring them keeps the bar on the installer's progress.
                if (!m_fetchingSignature)
                    showDownloadProgress(done, total);
            });
    connect(m_downloader, &iHttpDownloadS::downloadError, this, &updateDialog::downloadFailed);
    connect(m_downloader, &iHttpDownloadS::downloadFinished, this, &updateDialog::fileDownloaded);

    // Removes leftovers from earlier runs so installerPath names this dialog's download only.
    emptyInstallerFolder();
}

updateDialog::~updateDialog()
{
    --s_instances;
}

void updateDialog::setProgramExit(std::function<void(int)> exit)
{
    programExit() = std::move(exit);
}

void updateDialog::setOnlineCheck(std::function<bool()> online)
{
    onlineCheck() = std::move(online);
}

// A configured UpdateDir is used as is. Otherwise "/update" is appended to the DataDir setting, or
// to a subfolder of the generic data location when that setting is empty; for example, DataDir
// "/srv/x" gives "/srv/x/update".
QString updateDialog::installerFolder()
{
    const DeploymentConfig &config = DeploymentConfig::instance();
    const QString configured = config.path(ConfigKey::UpdateDir);
    if (!configured.isEmpty())
        return configured;
    QString data = config.path(ConfigKey::DataDir);
    if (data.isEmpty())
        data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/mira");
    return data + QStringLiteral("/update");
}

QString updateDialog::installerPath() const
{
    return QDir(installerFolder()).filePath(m_fileName);
}

// Removes only plain files (hidden and system ones included) and non-symlink folders named run-
// plus six characters; other subfolders stay, and failed removals are ignored.
void updateDialog::emptyInstallerFolder()
{
    QDir folder(installerFolder());
    const auto files = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : files) {
        qCDebug(lcUpdate).noquote() << QStringLiteral("remove file  : ") + file.filePath();
        QFile::remove(file.filePath());
    }
    // Copies of installers that ran before (see InstallerStage).
    const auto staged = folder.entryInfoList({QStringLiteral("run-??????")},
                                             QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &dir : staged)
        QDir(dir.filePath()).removeRecursively();
}

// An injected check wins. Otherwise the answer is true unless a backend reports Disconnected: no
// backend, no reachability support, and states such as Unknown or Local all count as online.
bool updateDialog::isOnline()
{
    if (onlineCheck())
        return onlineCheck()();
    // Without a reachability backend the computer counts as online.
    if (!QNetworkInformation::loadDefaultBackend() || !QNetworkInformation::instance())
        return true;
    const QNetworkInformation *info = QNetworkInformation::instance();
    return !info->supports(QNetworkInformation::Feature::Reachability) ||
           info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

// isVisibleTo(this) gives the visibility the label would have once the dialog is shown, so it
// works before the dialog is on screen.
bool updateDialog::isErrorShown() const
{
    return m_errorLine->isVisibleTo(this);
}

bool updateDialog::isQuestionShown() const
{
    return m_question->isVisibleTo(this);
}

bool updateDialog::isNewsShown() const
{
    return m_newsPanel->isVisibleTo(this);
}

// The button must carry the QGraphicsOpacityEffect from the constructor; the static_cast relies on
// it. Half opacity marks it disabled.
void updateDialog::setButtonAvailable(QPushButton *button, bool available)
{
    button->setEnabled(available);
    static_cast<QGraphicsOpacityEffect *>(button->graphicsEffect())
        ->setOpacity(available ? 1.0 : 0.5);
}

void updateDialog::setBothAvailable(bool available)
{
    setButtonAvailable(m_upgradeButton, available);
    setButtonAvailable(m_skipButton, available);
}

// Only stores the offer for a normal update. installerPath and removeDownloadedFiles expect
// m_fileName, the URL's last path component through httpget::plainFileName, to be the name the
// downloader writes. A mandatory offer starts downloading immediately.
void updateDialog::setUpdateInfo(const QString &updateNews, const QString &downloadUrl,
                                 bool isMustUpdate)
{
    m_downloadUrl = downloadUrl;
    m_mandatory = isMustUpdate;
    m_fileName = httpget::plainFileName(QUrl(downloadUrl).fileName());
    m_newsBox->setPlainText(updateNews);
    if (m_mandatory) {
        m_headline->setText(big(kHeadline + QStringLiteral("(重要更新)")));
        m_state = DownloadingMandatory;
        startMandatoryDownload();
    }
}

// ---- buttons ------------------------------------------------------------------

void updateDialog::LeftButtonSlot()
{
    // In the exit question the left button confirms the exit. Nothing is cancelled when no
    // download began or a mandatory one already failed; otherwise the download stops and its files
    // are removed, even a finished installer.
    if (m_askingExit) {
        if (!(m_state == NotStarted || (m_state == Failed && m_mandatory))) {
            m_downloader->cancel();
            removeDownloadedFiles();
        }
        MiraStyleDialog::closeDialog();
        return;
    }
    // A mandatory update stays in DownloadingMandatory while it downloads and never becomes
    // Downloading; a retry from Failed re-enters that state.
    if (m_mandatory && (m_state == Failed || m_state == DownloadingMandatory)) {
        m_state = DownloadingMandatory;
        startMandatoryDownload();
    } else if (m_state == NotStarted || m_state == Failed) {
        startNormalDownload();
    } else if (m_state == Downloaded) {
        startSetup();
    }
}

// Outside the question the skip button does not close; it shows the exit question.
void updateDialog::RightButtonSlot()
{
    if (m_askingExit)
        returnToNormalView();
    else
        closeDialog();
}

// Only switches the view. A running download continues, and its outcome is stored as
// DownloadedWhileAsking or FailedWhileAsking.
void updateDialog::closeDialog()
{
    m_askingExit = true;
    m_errorLine->hide();
    m_newsPanel->hide();
    m_question->show();
    m_upgradeButton->setText(QStringLiteral("确定"));
    m_skipButton->setText(QStringLiteral("取消"));
    setBothAvailable(true);
}

// Rebuilds the normal view from m_state, turning the WhileAsking states into Downloaded or Failed
// here.
void updateDialog::returnToNormalView()
{
    m_askingExit = false;
    m_newsPanel->show();
    m_question->hide();
    m_skipButton->setText(kSkip);
    switch (m_state) {
    case NotStarted:
    case DownloadingMandatory:
        m_upgradeButton->setText(kStartDownload);
        break;
    case Downloading:
        m_upgradeButton->setText(kDownloading);
        setBothAvailable(false);
        break;
    case DownloadedWhileAsking:
        m_state = Downloaded;
        [[fallthrough]];
    case Downloaded:
        m_upgradeButton->setText(kStartInstall);
        setBothAvailable(true);
        break;
    case FailedWhileAsking:
        m_state = Failed;
        [[fallthrough]];
    case Failed:
        m_upgradeButton->setText(kRetry);
        m_errorLine->show();
        setBothAvailable(true);
        break;
    }
}

// ---- downloading ----------------------------------------------------------------

qint64 updateDialog::maxInstallerSize()
{
    // The setting is in MiB: "200" gives 209715200 bytes. "abc", "0", "-5" or anything above
    // 1048576 keep DefaultMaxSize; the upper bound keeps the multiplication far from overflow.
    bool ok = false;
    const qint64 mib =
        DeploymentConfig::instance().text(ConfigKey::UpdateMaxInstallerMib).toLongLong(&ok);
    // A setting that is not a positive number keeps the built-in cap.
    if (!ok || mib <= 0 || mib > 1024 * 1024)
        return iHttpDownloadS::DefaultMaxSize;
    return mib * 1024 * 1024;
}

// Clears the signature flag and restores the installer cap, since a previous fileDownloaded set
// the cap to MaxSignatureSize.
bool updateDialog::beginDownload()
{
    m_fetchingSignature = false;
    m_downloader->setMaxSize(maxInstallerSize());
    return m_downloader->start(QUrl(m_downloadUrl), installerFolder());
}

// Going offline or a refused start only shows the error line and leaves m_state as it was, so the
// button keeps its previous meaning.
void updateDialog::startNormalDownload()
{
    if (!isOnline()) {
        m_errorLine->show();
        return;
    }
    m_errorLine->hide();
    if (!beginDownload()) {
        m_errorLine->show();
        return;
    }
    m_state = Downloading;
    m_finishToSetup = false;
    m_upgradeButton->setText(kDownloading);
    setBothAvailable(false);
}

// Close and skip are removed before any check. Every failure path goes through pauseDownload,
// which brings them back.
void updateDialog::startMandatoryDownload()
{
    setCloseButtonEnabled(false);
    m_skipButton->hide();
    if (!isOnline()) {
        pauseDownload();
        return;
    }
    m_errorLine->hide();
    if (!beginDownload()) {
        pauseDownload();
        return;
    }
    m_finishToSetup = true;
    m_upgradeButton->setText(kDownloading);
    setButtonAvailable(m_upgradeButton, false);
}

// The first finish is the installer. With a suffix, for example ".sig", ".../setup.exe" is
// followed by ".../setup.exe.sig" into the same folder, and that finish re-enters here with the
// flag set.
void updateDialog::fileDownloaded()
{
    // Where the installer's signature travels beside it, the download is
    // complete only with the signature.
    const QString suffix = InstallerTrust::signatureSuffix();
    if (!m_fetchingSignature && !suffix.isEmpty()) {
        QUrl signature(m_downloadUrl);
        signature.setPath(signature.path() + suffix);
        m_fetchingSignature = true;
        m_downloader->setMaxSize(MaxSignatureSize);
        if (!m_downloader->start(signature, installerFolder()))
            downloadFailed();
        return;
    }
    m_fetchingSignature = false;
    if (m_finishToSetup)
        startSetup();
    else
        downloadFinished();
}

// Reached from the downloader's error signal and from a refused signature start.
void updateDialog::downloadFailed()
{
    // An installer without its signature can never be started.
    if (m_fetchingSignature)
        removeDownloadedFiles();
    m_fetchingSignature = false;
    pauseDownload();
}

// An empty name means no download was ever named, so there is nothing to remove.
void updateDialog::removeDownloadedFiles()
{
    if (m_fileName.isEmpty())
        return;
    QFile::remove(installerPath());
    if (!InstallerTrust::signatureSuffix().isEmpty())
        QFile::remove(installerPath() + InstallerTrust::signatureSuffix());
}

// A total of 5000000000 gives step 5000000000 / 2147483647 + 1 = 3, range 0..1666666666, and done
// 3000000000 shows as 1000000000; any total up to INT_MAX gives step 1. A later call with a known
// total replaces the busy range.
void updateDialog::showDownloadProgress(qint64 done, qint64 total)
{
    if (total <= 0) {
        m_progressBar->setRange(0, 0); // size unknown: a busy bar
        return;
    }
    // The bar counts in int: very large files are shown in coarser steps.
    const qint64 step = total / std::numeric_limits<int>::max() + 1;
    m_progressBar->setRange(0, int(total / step));
    m_progressBar->setValue(int(qBound<qint64>(0, done, total) / step));
}

// While asking, only FailedWhileAsking is recorded and returnToNormalView restores the buttons.
// For a mandatory update, m_finishToSetup is set again only by a successful
// startMandatoryDownload.
void updateDialog::pauseDownload()
{
    if (m_askingExit) {
        m_state = FailedWhileAsking;
    } else {
        m_state = Failed;
        setCloseButtonEnabled(true);
        m_upgradeButton->setText(kRetry);
        setBothAvailable(true);
        m_skipButton->show();
        if (m_mandatory)
            m_finishToSetup = false;
    }
    m_errorLine->show();
}

// Runs only for a normal update once the installer, and any signature, have arrived. A failure
// state that was already set wins over a late finish.
void updateDialog::downloadFinished()
{
    if (m_askingExit) {
        if (m_state == Downloading)
            m_state = DownloadedWhileAsking;
        return;
    }
    if (m_state == Failed || m_state == FailedWhileAsking)
        return;
    m_state = Downloaded;
    m_upgradeButton->setText(kStartInstall);
    setBothAvailable(true);
}

// The order is stage, verify the staged copy, then start that same copy. A refused or unverified
// installer is removed; an installer that fails to start keeps its files for a retry. The exit
// hook runs only after a successful start.
void updateDialog::startSetup()
{
    if (m_state == Failed)
        return;
    const DeploymentConfig &config = DeploymentConfig::instance();
    // What is verified is a private copy, and that same copy is what runs.
    QString error;
    // Passes the signature suffix as a companion file, so the staged copy keeps its signature
    // beside it; an empty path means refused, with the reason in error.
    const QString path = InstallerStage::stage(installerPath(), {InstallerTrust::signatureSuffix()},
                                               installerFolder(), &error);
    if (path.isEmpty()) {
        qCWarning(lcUpdate) << "installer refused:" << error;
        removeDownloadedFiles();
        pauseDownload();
        return;
    }
    const InstallerTrust::Result result = InstallerTrust::verify(
        path, config.text(ConfigKey::UpdatePublisher), config.paths(ConfigKey::UpdatePublisherCa));
    if (result != InstallerTrust::Result::Verified) {
        qCWarning(lcUpdate) << "installer refused:" << InstallerTrust::resultName(result);
        InstallerStage::discard(path);
        removeDownloadedFiles();
        pauseDownload();
        return;
    }
    if (!InstallerTrust::start(path)) {
        qCWarning(lcUpdate) << "installer could not be started";
        pauseDownload();
        return;
    }
    qCInfo(lcUpdate) << "installer started, the program ends";
    programExit()(0);
}
