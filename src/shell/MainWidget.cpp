#include "MainWidget.h"
#include "ResourcePixmap.h"

#include "AboutUsDialog.h"
#include "AccountWidget.h"
#include "ApprovedInfo_Widget.h"
#include "Approved_Widget.h"
#include "BalanceWidget.h"
#include "ConfigBoardDialog.h"
#include "ContentWidget.h"
#include "DeviceMonitor.h"
#include "Fail_Widget.h"
#include "FirmwareReader.h"
#include "InitReply.h"
#include "JsonCodec.h"
#include "Login_widget.h"
#include "MainMenu.h"
#include "MiraPort.h"
#include "NotifyWidget.h"
#include "OrderInfoWidget.h"
#include "OrderMessage.h"
#include "PageWidget.h"
#include "PendingTrade.h"
#include "ReaderPortDiscovery.h"
#include "RepealDialog.h"
#include "ResendMsgDialog.h"
#include "ResourceIcon.h"
#include "SMSWidget.h"
#include "ServerApi.h"
#include "SettingMenu.h"
#include "SharedStyleSheet.h"
#include "ShellLog.h"
#include "SignWidget.h"
#include "StatusBar.h"
#include "SwipeWidget.h"
#include "SystemTray.h"
#include "TitleWidget.h"
#include "ToolsWidget.h"
#include "TradeListWidget.h"
#include "TradingWidget.h"
#include "Unknown_Widget.h"
#include "UpgradeDialog.h"
#include "UpgradeSuccess.h"
#include "WebViewPage.h"
#include "ZVManager.h"
#include "miradevice.h"
#include "printer.h"
#include "updateDialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QMessageBox>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {
const QString kNoticeCentre = QStringLiteral("MIRA通知中心");
const QString kMinimisedText = QStringLiteral("我被最小化到这里了");
const QString kWelcome =
    QStringLiteral("欢迎使用卓维MIRA！\n使用过程中遇到问题可拨打客服电话或到论坛寻找帮助");
} // namespace

MainWidget::MainWidget(QWidget *parent)
    : QWidghetWithMsg(parent)
    , m_readerCheckTimer(new QTimer(this))
{
    ZVManager::makeSessionKey();
    // Both readers' objects live on this thread: their timers run and their
    // results arrive here, whoever issues a command later.
    MiraPort::instance();
    miradevice::instance();
    m_readerCheckTimer->setSingleShot(true);

    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::Window);
    setMinimumSize(800, 600);
    setWindowIcon(ResourceIcon::fromName(QStringLiteral(":/img/zv")));
    setWindowTitle(QStringLiteral("卓维MIRA"));
    setStyleSheet(SharedStyleSheet::text());

    m_title = new TitleWidget(this);
    m_mainMenu = new MainMenu(this);
    m_settingMenu = new SettingMenu(this);
    m_tray = new SystemTray(this);
    m_notify = new NotifyWidget(this);
    m_statusBar = new StatusBar(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_title);
    m_pageArea = new QVBoxLayout;
    m_pageArea->setContentsMargins(0, 0, 0, 0);
    m_pageArea->setSpacing(0);
    layout->addLayout(m_pageArea, 1);
    layout->addWidget(m_statusBar);
    m_currentPage = page(LoginPage);
    m_currentPage->show();

    connect(m_title, &TitleWidget::showMainMenu, this, &MainWidget::showMainMenu);
    connect(m_title, &TitleWidget::showMin, this, &MainWidget::showMini);
    connect(m_title, &TitleWidget::closeWidget, this, &MainWidget::hideMainWidget);
    connect(m_title, &TitleWidget::showSetting, this, &MainWidget::showSettingMenu);
    connect(m_title, &TitleWidget::signalNavigateToPage, this,
            &MainWidget::navigatePageManageCenter);
    connect(m_title, &TitleWidget::notify, this, &MainWidget::showNotify);
    connect(m_settingMenu, &SettingMenu::showConfigSignBoard, this, &MainWidget::showConfigDialog);
    connect(m_mainMenu, &MainMenu::showAboutUs, this, &MainWidget::showAboutUs);
    connect(m_mainMenu, &MainMenu::checkUpdateNow, this, &MainWidget::checkUpdate);
    connect(m_mainMenu, &MainMenu::logout, this, &MainWidget::logoutAccount);
    connect(m_mainMenu, &MainMenu::quit, this, &MainWidget::close);
    connect(m_tray, &QSystemTrayIcon::activated, this, &MainWidget::iconIsActived);
    connect(m_tray, &SystemTray::checkUpdateNow, this, &MainWidget::checkUpdate);
    connect(m_tray, &SystemTray::quit, this, &MainWidget::close);
    m_pageEntry = connect(this, &MainWidget::signalNavigateCompleted, m_currentPage,
                          &PageWidget::NavigatedToPage);
    connect(m_login, &Login_widget::loginSuccess, this, &MainWidget::setDefaultTabButtonPressed);
    connect(m_login, &Login_widget::loginSuccess, m_title, &TitleWidget::updateBrandTitle);
    // The tools list is asked for at login, before the merchant opens the page.
    connect(m_login, &Login_widget::loginSuccess, this,
            [this] { static_cast<ToolsWidget *>(page(ToolsPage))->RefreshNineSquareButtons(); });
    // Queued: it runs after the login page's own move to the home page.
    connect(m_login, &Login_widget::loginSuccess, this, &MainWidget::settlePendingTrade,
            Qt::QueuedConnection);
    connect(this, &MainWidget::signalNavigateToPage, this, &MainWidget::navigatePageManageCenter);
    connect(this, &QWidghetWithMsg::notify, this, &MainWidget::showNotify);
    connect(m_statusBar, &StatusBar::connectagain, this, &MainWidget::CheckMIRA);
    connect(m_readerCheckTimer, &QTimer::timeout, this, &MainWidget::CheckMIRA);
    m_deviceMonitor = new DeviceMonitor(this);
    connect(m_deviceMonitor, &DeviceMonitor::devicesChanged, this, &MainWidget::deviceChanged);
    // A serial reader that went away says so itself, also where the system
    // tells of no device changes.
    connect(MiraPort::instance(), &MiraPort::readerGone, this, &MainWidget::deviceChanged);

    m_server = ServerApi::instance();
    connect(m_server, &ServerApi::InitFinished, this, &MainWidget::initCompleted);

    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_tray->show();
}

MainWidget::~MainWidget() = default;

PageWidget *MainWidget::page(int index)
{
    if (!m_pages[index]) {
        // Pages are built on first use: the window appears sooner, and a
        // merchant who never opens a page never pays for it.
        PageWidget *created = createPage(index);
        m_pages[index] = created;
        connectPage(created);
        m_pageArea->addWidget(created);
        created->hide();
    }
    return m_pages[index];
}

PageWidget *MainWidget::createPage(int index)
{
    switch (index) {
    case LoginPage:
        m_login = new Login_widget(this);
        return m_login;
    case AmountPage: {
        auto *amount = new ContentWidget(this);
        // Queued: the upgrade runs modally for a while, and must not start
        // inside the reader's version answer.
        connect(amount, &ContentWidget::showUpgrade, this, &MainWidget::showUpgrade,
                Qt::QueuedConnection);
        return amount;
    }
    case TradeListPage: {
        auto *tradeList = new TradeListWidget(this);
        connect(tradeList, &TradeListWidget::showResendMsgReady, this,
                &MainWidget::showResendDialog);
        connect(tradeList, &TradeListWidget::showRepealReady, this, &MainWidget::showRepealDialog);
        connect(tradeList, &TradeListWidget::printReceipt, this, &MainWidget::printReceiptDialog);
        return tradeList;
    }
    case AccountPage:
        return new AccountWidget(this);
    case BalancePage:
        return new BalanceWidget(this);
    case SwipePage: {
        auto *swipe = new SwipeWidget(this);
        connect(swipe, &SwipeWidget::showDisconnect, this, &MainWidget::statusBarShowStatus);
        return swipe;
    }
    case TradingPage:
        return new TradingWidget(this);
    case ApprovedPage: {
        // The receipt is printed from the signature picture that the sign
        // page saves when the approved page asks for a receipt.
        auto *approved = new Approved_Widget(this);
        connect(approved, &Approved_Widget::printClicked, static_cast<SignWidget *>(page(SignPage)),
                &SignWidget::saveSignPicture);
        return connectEndPage(approved);
    }
    case ToolsPage: {
        auto *tools = new ToolsWidget(this);
        connect(this, &MainWidget::signalDeleteToolWidget, tools,
                &ToolsWidget::signaldeleteToolWidget);
        return tools;
    }
    case WebPage:
        return new WebViewPage(this);
    case SmsPage:
        return new SMSWidget(this);
    case OrderPage: {
        auto *order = new OrderInfoWidget(this);
        connect(order, &OrderInfoWidget::closeWidget, this, &MainWidget::hideMainWidget);
        return order;
    }
    case SignPage: {
        auto *sign = new SignWidget(this);
        connect(sign, &SignWidget::startPrint, this, &MainWidget::printReceiptDialog);
        return sign;
    }
    case FailedPage:
        return connectEndPage(new Fail_Widget(this));
    case UnknownPage:
        return connectEndPage(new Unknown_Widget(this));
    case ApprovedInfoPage:
        return connectEndPage(new ApprovedInfo_Widget(this));
    default:
        return new PageWidget(this);
    }
}

TradeEndPage *MainWidget::connectEndPage(TradeEndPage *end)
{
    connect(end, &TradeEndPage::closeWidget, this, &MainWidget::hideMainWidget);
    connect(end, &TradeEndPage::setDefaultTabSignal, this, &MainWidget::setDefaultTabButtonPressed);
    return end;
}

void MainWidget::connectPage(PageWidget *page)
{
    connect(page, &PageWidget::signalNavigateToPage, this, &MainWidget::navigatePageManageCenter);
    connect(page, &QWidghetWithMsg::notify, this, &MainWidget::showNotify);
}

int MainWidget::currentPageIndex() const
{
    for (int i = 0; i < PageCount; ++i) {
        if (m_pages[i] == m_currentPage)
            return i;
    }
    return -1;
}

// ---- navigation -------------------------------------------------------------

void MainWidget::navigatePageManageCenter(int pageIndex)
{
    // No new card is taken while a trade of this merchant is unsettled: its
    // query comes first.
    if (pageIndex == SwipePage && ZVManager::loggedIn && resumeUnsettledTrade(true))
        return;
    navigateNow(pageIndex);
}

void MainWidget::navigateNow(int pageIndex)
{
    // A newer request replaces one still fading: the page must be entered
    // once, not once per request.
    if (m_fade) {
        m_fade->disconnect(this);
        m_fade->stop();
        m_fade->deleteLater();
    }
    auto *effect = new QGraphicsOpacityEffect(m_currentPage);
    effect->setOpacity(1.0);
    m_currentPage->setGraphicsEffect(effect);
    m_fade = new QPropertyAnimation(effect, "opacity", this);
    m_fade->setDuration(FadeMs);
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    connect(m_fade, &QPropertyAnimation::finished, this, &MainWidget::transFinished);
    m_targetIndex = pageIndex;
    m_fade->start();
}

void MainWidget::transFinished()
{
    if (m_fade) {
        m_fade->deleteLater();
        m_fade = nullptr;
    }
    if (m_targetIndex < 0 || m_targetIndex >= PageCount)
        return;
    m_currentPage->hide();
    disconnect(m_pageEntry);

    PageWidget *next = page(m_targetIndex);
    auto *effect = new QGraphicsOpacityEffect(next);
    effect->setOpacity(1.0);
    next->setGraphicsEffect(effect);
    next->show();
    m_currentPage = next;
    m_pageEntry =
        connect(this, &MainWidget::signalNavigateCompleted, next, &PageWidget::NavigatedToPage);
    emit signalNavigateCompleted();
    m_pageToLog = m_targetIndex;
    // Back home after a trade: the next unsettled trade of the journal.
    if (m_workingThroughJournal && !ZVManager::tradeBusy &&
        (m_targetIndex == AmountPage || m_targetIndex == TradeListPage) &&
        !resumeUnsettledTrade(false))
        m_workingThroughJournal = false;
    // A reader check put off by a trade runs once a page has ended it.
    if (m_readerCheckPostponed && !ZVManager::tradeBusy) {
        m_readerCheckPostponed = false;
        QTimer::singleShot(0, this, &MainWidget::CheckMIRA);
    }
}

bool MainWidget::postponedForTrade()
{
    // A reader check closes the chip card's connection and can abandon a card
    // read: while a trade runs it waits for the trade to end.
    if (!ZVManager::tradeBusy)
        return false;
    if (!m_readerCheckPostponed)
        qCInfo(lcShell) << "reader check postponed until the trade ends";
    m_readerCheckPostponed = true;
    return true;
}

bool MainWidget::answeredDuringTrade()
{
    // A check asked before the trade began and answered during it: the trade
    // is signed and journalled under the reader ids it started with, and its
    // pages judge the reader by its own commands, so neither the ids nor the
    // connection state change now. The reader is asked again once the trade
    // has ended.
    if (!ZVManager::tradeBusy)
        return false;
    qCInfo(lcShell) << "reader check answered during a trade; asked again after it";
    if (ZVManager::miraConnected)
        m_statusBar->showConnectedMessage(); // in place of "checking" until then
    m_readerCheckPostponed = true;
    m_checking = false;
    disconnect(m_idReady);
    return true;
}

void MainWidget::setDefaultTabButtonPressed()
{
    m_title->setDefaultButtonPressed(0);
}

// ---- window -----------------------------------------------------------------

bool MainWidget::confirmMinimiseDuringTrade()
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示"),
                    QStringLiteral("支付还未完成，请确认是否最小化？"), QMessageBox::NoButton,
                    this);
    QPushButton *yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.exec();
    return box.clickedButton() == yes;
}

void MainWidget::showBalloon(const QString &title, const QString &text, int milliseconds)
{
    emit balloonShown(title, text, milliseconds);
    if (m_tray->isVisible())
        m_tray->showMessage(title, text, QSystemTrayIcon::Information, milliseconds);
}

void MainWidget::showMini()
{
    if (ZVManager::tradeBusy && !confirmMinimiseDuringTrade())
        return;
    showMinimized();
}

void MainWidget::hideMainWidget()
{
    if (ZVManager::tradeBusy) {
        if (!confirmMinimiseDuringTrade())
            return;
    } else {
        ZVManager::nineSquareDirty = true;
    }
    showMinimized();
    // Without a tray nothing could bring a hidden window back: it stays
    // minimised on the task bar instead.
    if (m_tray->isVisible())
        hide();
    showBalloon(ZVManager::tradeBusy ? kNoticeCentre : QStringLiteral("MIRA提示"), kMinimisedText,
                3000);
}

void MainWidget::showWidget()
{
    showNormal();
    raise();
    activateWindow();
}

void MainWidget::iconIsActived(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        showWidget();
}

void MainWidget::showMainMenu()
{
    m_mainMenu->popup(geometry().topRight() + QPoint(-108, 24));
}

void MainWidget::showSettingMenu()
{
    m_settingMenu->popup(geometry().topRight() + QPoint(-150, 24));
}

void MainWidget::showAboutUs()
{
    auto *about = new AboutUsDialog(this);
    about->exec();
}

void MainWidget::showNotify(const QString &text)
{
    m_notify->setText(text);
    m_notify->raise();
    m_notify->move((width() - m_notify->width()) / 2, (height() - m_notify->height()) / 2);
    m_notify->show();
}

void MainWidget::statusBarShowStatus(bool ok)
{
    if (ok)
        m_statusBar->showConnectedMessage();
    else
        m_statusBar->showDisConnectedMessage();
}

void MainWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(rect(), ResourcePixmap::load(QStringLiteral(":/main_frame/background")));
    if (m_firstShowWorkDue) {
        m_firstShowWorkDue = false;
        QTimer::singleShot(0, this, &MainWidget::runFirstShowWork);
    }
    // Logged once drawn: the log tells when a page can be seen.
    if (m_pageToLog >= 0) {
        QTimer::singleShot(0, this, [page = std::exchange(m_pageToLog, -1)] {
            qCDebug(lcShell) << "page shown" << page;
        });
    }
}

void MainWidget::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    m_savedGeometry = geometry();
}

void MainWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!s_firstShow)
        return;
    s_firstShow = false;
    // What the first show starts is on screen with the window; the work behind
    // it (TLS, the reader, the system's network service) waits until the
    // window has been painted once.
    showUpdateCheckUnderway();
    m_statusBar->showConnecttingMessage();
    m_firstShowWorkDue = true;
}

void MainWidget::runFirstShowWork()
{
    m_server->watchReachability();
    m_server->Init();
    CheckMIRA();
    CheckConfig();
}

void MainWidget::closeEvent(QCloseEvent *event)
{
    m_server->logout();
    m_workingThroughJournal = false;
    deleteAllTempFiles();
    m_tray->hide();
    event->accept();
}

void MainWidget::restoreWindow()
{
    if (m_savedGeometry.isValid())
        setGeometry(m_savedGeometry);
    showNormal();
    raise();
    activateWindow();
}

// ---- update check -----------------------------------------------------------

void MainWidget::checkUpdate()
{
    showUpdateCheckUnderway();
    m_server->Init();
}

void MainWidget::showUpdateCheckUnderway()
{
    if (!ZVManager::loggedIn)
        m_login->disableLoginButton();
    m_statusBar->showUpdatingMessage();
}

void MainWidget::initCompleted(bool ok, const QString &text)
{
    qCDebug(lcShell) << "init answered" << ok;
    if (!ZVManager::loggedIn)
        m_login->enableLoginButton();
    m_statusBar->hideUpdatingMessage();

    const QVariantMap reply = JsonCodec::parse(text).toMap();
    if (!ok || reply.value(QStringLiteral("respcd")).toString() != QLatin1String("0000"))
        return;

    InitReply::apply(reply);
    const bool initBefore = ZVManager::initDone;
    QString notice = InitReply::notice(reply);
    if (!notice.isEmpty()) {
        if (notice.size() > NoticeMaxLength)
            notice = notice.left(NoticeMaxLength - 1);
        ZVManager::noticeText = notice;
        showBalloon(kNoticeCentre, notice, 5000);
    } else if (!initBefore) {
        ZVManager::noticeText = kWelcome;
        showBalloon(kNoticeCentre, kWelcome, 3000);
    }

    const QString update = reply.value(QStringLiteral("update")).toString();
    const QString news = reply.value(QStringLiteral("news")).toString();
    const QString url = reply.value(QStringLiteral("updateurl")).toString();
    if (update == QLatin1String("1")) {
        showUpdate(news, url, false);
    } else if (update == QLatin1String("2")) {
        showUpdate(news, url, true);
    } else if (initBefore) {
        qCDebug(lcShell, "the version is the newest!");
        showNotify(QStringLiteral("已是最新版本"));
        showBalloon(kNoticeCentre, QStringLiteral("已是最新版本"), 3000);
    }
    ZVManager::initDone = true;
}

void MainWidget::showUpdate(const QString &updateNews, const QString &downloadUrl,
                            bool isMustUpdate)
{
    // A second dialog would empty the folder the first one downloads into.
    if (updateDialog::isOpen())
        return;
    // Modal, but not run in a nested loop: this runs inside the Init reply.
    auto *dialog = new updateDialog;
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->move(pos() + QPoint(200, 160));
    dialog->setUpdateInfo(updateNews, downloadUrl, isMustUpdate);
    dialog->show();
}

// ---- session ----------------------------------------------------------------

void MainWidget::settlePendingTrade()
{
    m_journalTried.clear();
    m_toldOtherReader = false;
    // An order handed over by another program is paid first; the journal's
    // trades follow once it is over.
    m_workingThroughJournal = true;
    if (ZVManager::tradeType == 3)
        return;
    m_workingThroughJournal = resumeUnsettledTrade(false);
}

bool MainWidget::resumeUnsettledTrade(bool beforeNewTrade)
{
    bool otherReader = false;
    for (const TradeJournal::Entry &entry : PendingTrade::unsettled()) {
        // The query and a reversal name the reader that made the trade.
        // Another reader in its place would be asked about a trade it never
        // made: the trade waits for its own reader, the others go on.
        if ((!ZVManager::terminalId.isEmpty() && ZVManager::terminalId != entry.terminalId) ||
            (!ZVManager::psamId.isEmpty() && ZVManager::psamId != entry.psamId)) {
            otherReader = true;
            continue;
        }
        const QString key = entry.clisn + u'|' + entry.txdtm;
        // After a login each trade is tried once; before a new trade every
        // one the program itself can still settle comes first.
        if (beforeNewTrade ? PendingTrade::waitsForCustomerService(entry)
                           : m_journalTried.contains(key))
            continue;
        m_journalTried.insert(key);
        PendingTrade::restore(entry);
        static_cast<Unknown_Widget *>(page(UnknownPage))->settleOnEntry();
        navigateNow(UnknownPage);
        return true;
    }
    if (otherReader && !m_toldOtherReader) {
        m_toldOtherReader = true;
        qCWarning(lcShell) << "an unsettled trade was made on another reader";
        showNotify(QStringLiteral("上一笔交易的结果未知，请连接原来的MIRA后重新登录查询"));
    }
    return false;
}

void MainWidget::logoutAccount()
{
    if (!ZVManager::loggedIn)
        return;
    if (ZVManager::tradeBusy) {
        showNotify(QStringLiteral("当前不允许注销"));
        return;
    }
    m_server->logout();
    m_workingThroughJournal = false;
    deleteAllTempFiles();
    ZVManager::loggedIn = false;
    ZVManager::tradeBusy = false;
    ZVManager::tradeListDirty = true;
    ZVManager::accountDirty = true;
    ZVManager::tradeListFirstLoad = true;
    ZVManager::hotPostDirty = true;
    ZVManager::nineSquareDirty = true;
    // A page never opened has nothing to empty.
    if (m_pages[AccountPage])
        static_cast<AccountWidget *>(m_pages[AccountPage])->resetContents();
    if (m_pages[WebPage])
        static_cast<WebViewPage *>(m_pages[WebPage])->endSession();
    m_title->setDefaultStatus();
    ZVManager::currentTab = 0;
    emit signalDeleteToolWidget();
    navigatePageManageCenter(LoginPage);
}

void MainWidget::deleteAllTempFiles()
{
    if (ZVManager::tempDir.isEmpty())
        return;
    QDir dir(ZVManager::tempDir);
    const QFileInfoList files =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &file : files)
        QFile::remove(file.absoluteFilePath());
}

void MainWidget::receiveMessage(const QString &msg)
{
    // During a trade the window stays as the merchant has it: another
    // program's start must not move it, nor take the focus from the trade.
    if (ZVManager::tradeBusy) {
        if (msg != QLatin1String("other instance"))
            showNotify(QStringLiteral("交易中，请稍后重新进行订单支付"));
        return;
    }
    restoreWindow();
    if (msg == QLatin1String("other instance"))
        return;
    setDefaultTabButtonPressed();
    takeOrderMessage(msg);
}

void MainWidget::takeOrderMessage(const QString &msg)
{
    if (!msg.startsWith(OrderMessage::Prefix))
        return;
    const OrderMessage order = OrderMessage::parse(msg);
    if (!order.isValid()) {
        OrderMessage::openDecodeError(this);
        return;
    }
    order.store();
    if (ZVManager::loggedIn)
        navigatePageManageCenter(OrderPage);
}

// ---- dialogs of later pages ---------------------------------------------------

void MainWidget::showUpgrade()
{
    // A version asked on the amount page can answer after the trade has
    // begun: loading firmware then would take the reader from under the
    // card. The amount page asks again when the trade has ended.
    if (ZVManager::tradeBusy) {
        qCInfo(lcShell) << "firmware upgrade put off: a trade runs";
        return;
    }
    // One firmware load at a time: the reader check and the amount page may
    // both find the same old firmware.
    if (UpgradeDialog::isOpen())
        return;
    auto *dialog = new UpgradeDialog(this);
    connect(dialog, &UpgradeDialog::upgradeResult, this, &MainWidget::showUpgradeSuccess);
    dialog->startUpgrade();
    dialog->exec();
}

void MainWidget::showUpgradeSuccess(bool ok)
{
    if (auto *dialog = qobject_cast<UpgradeDialog *>(sender()))
        disconnect(dialog, &UpgradeDialog::upgradeResult, this, &MainWidget::showUpgradeSuccess);
    if (!ok)
        return;
    auto *success = new UpgradeSuccess(this);
    success->exec();
}

void MainWidget::showResendDialog()
{
    auto *dialog = new ResendMsgDialog(this);
    dialog->setGeometry(x() + 250, y() + 200, 300, 200);
    dialog->exec();
}

void MainWidget::showRepealDialog()
{
    // Modal but not run in a nested loop: the void goes on to the swipe page
    // from inside the dialog.
    auto *dialog = new RepealDialog(this);
    dialog->setModal(true);
    dialog->setGeometry(x() + 250, y() + 200, 300, 200);
    connect(dialog, &RepealDialog::signalNavigateToPage, this,
            &MainWidget::navigatePageManageCenter);
    dialog->show();
}

void MainWidget::printReceiptDialog()
{
    printer receipt;
    receipt.printTrade();
}

void MainWidget::showConfigDialog()
{
    // Modal but not run in a nested loop: the calibration waits for the pen.
    auto *dialog = new ConfigBoardDialog(this);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->move(x() + 182, y() + 170);
    connect(dialog, &ConfigBoardDialog::notify, this, &MainWidget::showNotify);
    dialog->show();
    dialog->raise();
}

void MainWidget::CheckConfig()
{
    const QString input = ZVManager::readSetting(QString(ZVManager::KeySignInput));
    // At the first show the window is not on screen yet; the dialog waits for
    // it, or the window would come up over its own modal dialog.
    if (input.isEmpty())
        QTimer::singleShot(0, this, &MainWidget::showConfigDialog);
    else if (input == QLatin1String("mouse"))
        ZVManager::signWithPad = 0;
    else if (input == QLatin1String("normal"))
        ZVManager::signWithPad = 1;
}

// ---- reader -------------------------------------------------------------------

void MainWidget::CheckMIRA()
{
    m_readerCheckTimer->stop();
    if (postponedForTrade()) {
        m_checking = false;
        return;
    }
    QString portName;
    const bool found = findReaderPort(&portName);
    qCDebug(lcShell) << "isPos3" << found;
    MiraPort *port = MiraPort::instance();
    if (ZVManager::serialReader) {
        if (found)
            return;
        // Closing ends a pos-id under way; this check answers for it.
        disconnect(m_idReady);
        port->ClosePort();
    }
    m_statusBar->showConnecttingMessage();
    m_checking = true;
    disconnect(m_idReady);
    if (found) {
        ZVManager::serialReader = true;
        ZVManager::serialPortName = portName;
        qCDebug(lcShell) << "portName" << portName;
        m_idReady = connect(port, &MiraPort::IDReady, this, &MainWidget::GetTerminalInfo3);
        port->InitPort(portName);
        port->CommandPosIdInfo();
        return;
    }
    ZVManager::serialReader = false;
    askPcscReaderIds();
}

void MainWidget::askPcscReaderIds()
{
    miradevice *device = miradevice::instance();
    disconnect(m_idReady);
    m_idReady = connect(device, &miradevice::IDReady, this, &MainWidget::GetTerminalInfo);
    device->Command0200();
}

void MainWidget::GetTerminalInfo3(const QByteArray &pid, const QByteArray &tid, bool result,
                                  const QByteArray &)
{
    if (answeredDuringTrade())
        return;
    if (result) {
        if (!ZVManager::miraConnected)
            showNotify(QStringLiteral("MIRA已连接"));
        m_statusBar->showConnectedMessage();
        ZVManager::terminalId = QString::fromUtf8(tid);
        ZVManager::psamId = QString::fromLatin1(pid.toHex());
    } else {
        showNotify(QStringLiteral("MIRA未连接"));
        m_statusBar->showDisConnectedMessage();
    }
    m_checking = false;
    disconnect(m_idReady);
}

void MainWidget::GetTerminalInfo(const QByteArray &pid, const QByteArray &tid, bool result,
                                 const QByteArray &resperr)
{
    if (answeredDuringTrade())
        return;
    const int page = currentPageIndex();
    if (result) {
        if (!ZVManager::miraConnected)
            showNotify(QStringLiteral("MIRA已连接"));
        m_statusBar->showConnectedMessage();
        ZVManager::terminalId = QString::fromLatin1(tid.toHex());
        ZVManager::psamId = QString::fromLatin1(pid.toHex());
        if (page == LoginPage || page == AmountPage)
            askPcscReaderVersion();
    } else {
        qCDebug(lcShell, resperr == "device is not connected"
                             ? "error, can not connect mira"
                             : "error, please check Mira connect is right");
        showNotify(QStringLiteral("MIRA未连接"));
        m_statusBar->showDisConnectedMessage();
    }
    // A trade on the swipe page is never abandoned here: its card read is the
    // reader's next command, and a reader that is gone fails that read itself.
    m_checking = false;
    disconnect(m_idReady);
}

void MainWidget::askPcscReaderVersion()
{
    FirmwareReader *reader = FirmwareReader::instance();
    disconnect(m_versionReady);
    m_versionReady = connect(reader, &FirmwareReader::VersionReady, this, &MainWidget::GetVersion);
    reader->Command0A01();
}

void MainWidget::GetVersion(const QByteArray &version, bool result)
{
    disconnect(m_versionReady);
    if (!result)
        return;
    QDate built;
    if (!ZVManager::firmwareBuildDate(QString::fromLatin1(version), &built))
        return;
    // A text that makes no date counts as old firmware. The upgrade runs
    // its own event loop: started from here, the version's emission would
    // reach later receivers only after the load, with a version no longer
    // the reader's.
    if (!built.isValid() || ZVManager::isOlderThanMinFirmware(built))
        QMetaObject::invokeMethod(this, &MainWidget::showUpgrade, Qt::QueuedConnection);
}

void MainWidget::deviceChanged()
{
    if (m_checking || postponedForTrade())
        return;
    if (ZVManager::miraConnected) {
        CheckMIRA();
        return;
    }
    m_checking = true;
    m_statusBar->showConnecttingMessage();
    m_readerCheckTimer->start(DeviceSettleMs);
}
