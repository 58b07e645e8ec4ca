#pragma once

#include "MiraStyleDialog.h"

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;
class iHttpDownloadS;

// Offers a new version of the program: shows the server's news, downloads the
// installer with a progress bar, checks that the publisher signed it, starts it
// and ends the program. A mandatory update starts downloading at once and
// cannot be skipped while it downloads.
class updateDialog : public MiraStyleDialog
{
    Q_OBJECT

public:
    // 0 not started, 1 downloading, 2 downloaded, 3 failed, 5 downloading a
    // mandatory update, 6 downloaded while the exit question is shown, 7 failed
    // while the exit question is shown.
    enum State {
        NotStarted = 0,
        Downloading = 1,
        Downloaded = 2,
        Failed = 3,
        DownloadingMandatory = 5,
        DownloadedWhileAsking = 6,
        FailedWhileAsking = 7,
    };

    explicit updateDialog(QWidget *parent = nullptr);
    ~updateDialog() override;

    // Hands over the server's offer; a mandatory update starts downloading here.
    void setUpdateInfo(const QString &updateNews, const QString &downloadUrl, bool isMustUpdate);

    // The program's own installer folder: the update folder in its data
    // location, or the deployment setting's folder.
    static QString installerFolder();
    // The installer's cap, from the deployment setting.
    static qint64 maxInstallerSize();
    // A detached signature is a few KiB.
    static constexpr qint64 MaxSignatureSize = 256 * 1024;
    // Whether an update dialog exists: a second one would empty the folder the
    // first one downloads into.
    static bool isOpen() { return s_instances > 0; }

    // For tests: how the program ends once the installer runs, and whether
    // the computer counts as online.
    static void setProgramExit(std::function<void(int)> exit);
    static void setOnlineCheck(std::function<bool()> online);

    State state() const { return m_state; }
    bool isAskingExit() const { return m_askingExit; }
    QString fileName() const { return m_fileName; }
    QString installerPath() const;
    iHttpDownloadS *downloader() const { return m_downloader; }
    QPushButton *upgradeButton() const { return m_upgradeButton; }
    QPushButton *skipButton() const { return m_skipButton; }
    QLabel *headline() const { return m_headline; }
    QTextEdit *newsBox() const { return m_newsBox; }
    QProgressBar *progressBar() const { return m_progressBar; }
    bool isErrorShown() const;
    bool isQuestionShown() const;
    bool isNewsShown() const;

public slots:
    void showDownloadProgress(qint64 done, qint64 total);
    void downloadFinished();
    void startSetup();
    // Shows the exit question.
    void closeDialog();
    void pauseDownload();
    void LeftButtonSlot();
    void RightButtonSlot();

protected:
    void closeRequested() override { closeDialog(); }

private:
    void returnToNormalView();
    void startNormalDownload();
    void startMandatoryDownload();
    bool beginDownload();
    void fileDownloaded();
    void downloadFailed();
    void removeDownloadedFiles();
    void setButtonAvailable(QPushButton *button, bool available);
    void setBothAvailable(bool available);
    void emptyInstallerFolder();
    static bool isOnline();

    State m_state = NotStarted;
    bool m_askingExit = false;
    bool m_mandatory = false;
    // The finished download goes straight to the installer (mandatory update).
    bool m_finishToSetup = false;
    // The installer is there and its detached signature is being fetched.
    bool m_fetchingSignature = false;
    QString m_downloadUrl;
    QString m_fileName;
    iHttpDownloadS *m_downloader;
    QLabel *m_question;
    QWidget *m_newsPanel;
    QLabel *m_headline;
    QTextEdit *m_newsBox;
    QPushButton *m_skipButton;
    QPushButton *m_upgradeButton;
    QLabel *m_errorLine;
    QProgressBar *m_progressBar;

    inline static int s_instances = 0;
};
