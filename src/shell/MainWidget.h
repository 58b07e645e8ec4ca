#pragma once

#include "QWidghetWithMsg.h"

#include <QRect>
#include <QSet>
#include <QSystemTrayIcon>

#include <array>

class DeviceMonitor;
class Login_widget;
class MainMenu;
class NotifyWidget;
class PageWidget;
class QPropertyAnimation;
class QVBoxLayout;
class QTimer;
class ServerApi;
class SettingMenu;
class StatusBar;
class SystemTray;
class TitleWidget;
class TradeEndPage;

// The program's only top-level window: title bar, the sixteen pages, status
// bar, menus, tray icon and notice pop-up. It switches pages with a short
// fade, watches the card reader, runs the start-up update check and handles
// logout, minimising to the tray and messages from later program starts.
class MainWidget : public QWidghetWithMsg
{
    Q_OBJECT

public:
    static constexpr int PageCount = 16;
    static constexpr int FadeMs = 100;
    static constexpr int NoticeMaxLength = 70;
    // Time a newly plugged reader gets before it is asked for its identity.
    static constexpr int DeviceSettleMs = 6000;
    enum Page {
        LoginPage = 0,
        AmountPage = 1,
        TradeListPage = 2,
        AccountPage = 3,
        ToolsPage = 4,
        SwipePage = 5,
        ApprovedPage = 6,
        FailedPage = 7,
        UnknownPage = 8,
        SmsPage = 9,
        SignPage = 10,
        TradingPage = 11,
        BalancePage = 12,
        OrderPage = 13,
        WebPage = 14,
        ApprovedInfoPage = 15
    };

    explicit MainWidget(QWidget *parent = nullptr);
    ~MainWidget() override;

    // The page at index, built on first use.
    PageWidget *page(int index);
    PageWidget *currentPage() const { return m_currentPage; }
    int currentPageIndex() const;
    TitleWidget *titleWidget() const { return m_title; }
    Login_widget *loginPage() const { return m_login; }
    StatusBar *statusBar() const { return m_statusBar; }
    NotifyWidget *notifyWidget() const { return m_notify; }
    SystemTray *tray() const { return m_tray; }
    MainMenu *mainMenu() const { return m_mainMenu; }
    bool isChecking() const { return m_checking; }

signals:
    void signalNavigateCompleted();
    void signalNavigateToPage(int page);
    void signalDeleteToolWidget();
    // A tray balloon was asked for (also when no tray can show it).
    void balloonShown(const QString &title, const QString &text, int milliseconds);

public slots:
    void showWidget();
    void checkUpdate();
    void hideMainWidget();
    void showMini();
    void showMainMenu();
    void showAboutUs();
    void showUpgrade();
    void showUpgradeSuccess(bool ok);
    void CheckMIRA();
    void GetVersion(const QByteArray &version, bool result);
    void iconIsActived(QSystemTrayIcon::ActivationReason reason);
    void navigatePageManageCenter(int pageIndex);
    void transFinished();
    void setDefaultTabButtonPressed();
    void GetTerminalInfo3(const QByteArray &pid, const QByteArray &tid, bool result,
                          const QByteArray &resperr);
    void GetTerminalInfo(const QByteArray &pid, const QByteArray &tid, bool result,
                         const QByteArray &resperr);
    void initCompleted(bool ok, const QString &text);
    void showUpdate(const QString &updateNews, const QString &downloadUrl, bool isMustUpdate);
    void logoutAccount();
    void showNotify(const QString &text);
    void receiveMessage(const QString &msg);
    void showResendDialog();
    void showRepealDialog();
    void printReceiptDialog();
    void deleteAllTempFiles();
    void showConfigDialog();
    void CheckConfig();
    void showSettingMenu();
    void statusBarShowStatus(bool ok);
    // Devices came or went: check for the reader now when it was connected,
    // otherwise give a newly plugged reader a few seconds first.
    void deviceChanged();
    // After a login: a trade that an earlier run left unsettled is put back
    // and queried on the unknown page.
    void settlePendingTrade();

protected:
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // True (and the check remembered) while a trade is busy.
    bool postponedForTrade();
    // True, with the check put off, when a reader check answers while a
    // trade runs.
    bool answeredDuringTrade();
    void navigateNow(int pageIndex);
    // Puts the first unsettled trade still to be tried back on the unknown
    // page; false when there is none.
    bool resumeUnsettledTrade(bool beforeNewTrade);
    PageWidget *createPage(int index);
    TradeEndPage *connectEndPage(TradeEndPage *end);
    void showUpdateCheckUnderway();
    // The first show's update check, reader check and signature-input check.
    void runFirstShowWork();
    void connectPage(PageWidget *page);
    // Asks whether to minimise while a payment is unfinished; true for "是".
    bool confirmMinimiseDuringTrade();
    void showBalloon(const QString &title, const QString &text, int milliseconds);
    void restoreWindow();
    void takeOrderMessage(const QString &msg);
    void askPcscReaderIds();
    void askPcscReaderVersion();

    TitleWidget *m_title;
    Login_widget *m_login = nullptr;
    std::array<PageWidget *, PageCount> m_pages{};
    QVBoxLayout *m_pageArea = nullptr;
    StatusBar *m_statusBar;
    MainMenu *m_mainMenu;
    SettingMenu *m_settingMenu;
    SystemTray *m_tray;
    NotifyWidget *m_notify;
    ServerApi *m_server = nullptr;
    QTimer *m_readerCheckTimer;
    PageWidget *m_currentPage = nullptr;
    int m_targetIndex = 0;
    bool m_checking = false;
    // A reader check was asked for while a trade was busy.
    bool m_readerCheckPostponed = false;
    // After a login the journal's unsettled trades are taken one after the
    // other, each once, as the merchant comes back home from the last.
    bool m_workingThroughJournal = false;
    bool m_toldOtherReader = false;
    QSet<QString> m_journalTried;
    QRect m_savedGeometry;
    QPropertyAnimation *m_fade = nullptr;
    QMetaObject::Connection m_pageEntry;
    QMetaObject::Connection m_idReady;
    QMetaObject::Connection m_versionReady;
    DeviceMonitor *m_deviceMonitor = nullptr;
    bool m_firstShowWorkDue = false;
    int m_pageToLog = -1;

    inline static bool s_firstShow = true;
};
