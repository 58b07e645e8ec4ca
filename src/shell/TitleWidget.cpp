/*
 * Builds the title bar in two rows, window buttons on top and tabs plus merchant name below, and
 * turns tab clicks into page requests. turnPage consults the session flags in ZVManager: login,
 * busy trade and current tab. Logged out or during a trade it only resets which tab looks pressed.
 * Otherwise it emits signalNavigateToPage with the tab's page and records the tab. The other
 * buttons forward clicks as signals, and pressing and dragging on the bar moves the whole window.
 */
#include "TitleWidget.h"
#include "ResourcePixmap.h"

#include "DeploymentConfig.h"
#include "PushButton.h"
#include "QClickLabel.h"
#include "ZVManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {
// The tab that belongs to the kind of trade in progress.
int tradeTab()
{
    // Any trade type other than 1 and 2 belongs to the first tab.
    switch (ZVManager::tradeType) {
    case 1:
        return 1; // void, started from the trade list
    case 2:
        return 3; // balance query, started from the tools
    default:
        return 0;
    }
}

// The page each tab leads to.
constexpr int kTabPage[TitleWidget::TabCount] = {1, 2, 3, 4};
} // namespace

TitleWidget::TitleWidget(QWidget *parent)
    : QWidget(parent)
    , m_merchant(new QLabel(this))
{
    setFixedHeight(Height);

    auto *title = new QLabel(QStringLiteral("卓维MIRA"), this);
    title->setStyleSheet(QStringLiteral("color:white;font-size:14px;"));
    auto *brand = new QClickLabel(this);
    brand->setPixmap(ResourcePixmap::load(QStringLiteral(":/main_frame/brandlogo")));
    brand->setToolTip(QStringLiteral("访问卓维首页"));

    PushButton *discuz =
        iconButton(QStringLiteral(":/main_frame/discuz"), QStringLiteral("卓维论坛"));
    PushButton *setting =
        iconButton(QStringLiteral(":/main_frame/setting"), QStringLiteral("设置"));
    PushButton *mainMenu =
        iconButton(QStringLiteral(":/main_frame/mainmenu"), QStringLiteral("主菜单"));
    m_minimize = iconButton(QStringLiteral(":/main_frame/minimize"), QStringLiteral("最小化"));
    m_close = iconButton(QStringLiteral(":/main_frame/close"), QStringLiteral("关闭"));

    auto *top = new QHBoxLayout;
    top->setContentsMargins(10, 0, 0, 0);
    top->setSpacing(0);
    top->addWidget(title, 0, Qt::AlignVCenter);
    top->addStretch();
    // The stretch added before these five buttons pushes them to the right end; they hug the top
    // edge.
    for (PushButton *b : {discuz, setting, mainMenu, m_minimize, m_close})
        top->addWidget(b, 0, Qt::AlignTop);

    const QString tabImages[TabCount] = {
        QStringLiteral(":/main_frame/swipecard"), QStringLiteral(":/main_frame/tradelist"),
        QStringLiteral(":/main_frame/myaccount"), QStringLiteral(":/main_frame/tools")};
    // The words drawn in each tab's picture, also for tooltips and screen readers.
    const QString tabCaptions[TabCount] = {QStringLiteral("收款"), QStringLiteral("交易记录"),
                                           QStringLiteral("我的账户"), QStringLiteral("工具")};
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 0, 16, 0);
    bottom->setSpacing(4);
    bottom->addWidget(brand, 0, Qt::AlignVCenter);
    bottom->addSpacing(24);
    for (int tab = 0; tab < TabCount; ++tab) {
        m_tabs[tab] = new PushButton(this);
        m_tabs[tab]->setImage(tabImages[tab]);
        m_tabs[tab]->setToolTip(tabCaptions[tab]);
        m_tabs[tab]->setAccessibleName(tabCaptions[tab]);
        m_tabs[tab]->setCheckable(true);
        // The tab index is captured by value, so tab 2 calls turnPage(2). Being checkable, the
        // button has already toggled by the time this runs, and every path in turnPage then resets
        // all checked states.
        connect(m_tabs[tab], &PushButton::clicked, this, [this, tab] { turnPage(tab); });
        bottom->addWidget(m_tabs[tab], 0, Qt::AlignBottom);
    }
    m_merchant->setStyleSheet(QStringLiteral("color:white;font-size:13px;"));
    // All the room right of the tabs, whatever the name asks for.
    m_merchant->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_merchant->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bottom->addSpacing(12);
    // Stretch factor 1 gives the label the remaining width, which showMerchant elides against.
    bottom->addWidget(m_merchant, 1, Qt::AlignVCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(top);
    // This stretch takes the spare height of the fixed-height bar, keeping the window buttons at
    // the top and the tabs at the bottom.
    layout->addStretch();
    layout->addLayout(bottom);

    connect(discuz, &PushButton::clicked, this, &TitleWidget::gotoDiscuz);
    connect(setting, &PushButton::clicked, this, &TitleWidget::showSetting);
    connect(mainMenu, &PushButton::clicked, this, &TitleWidget::showMainMenu);
    connect(m_minimize, &PushButton::clicked, this, &TitleWidget::showMin);
    connect(m_close, &PushButton::clicked, this, &TitleWidget::closeWidget);
    connect(brand, &QClickLabel::LabelClicked, this, &TitleWidget::visitHomepage);
}

PushButton *TitleWidget::iconButton(const QString &image, const QString &toolTip)
{
    auto *button = new PushButton(this);
    button->setImage(image);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    return button;
}

int TitleWidget::pressedTab() const
{
    for (int tab = 0; tab < TabCount; ++tab) {
        if (m_tabs[tab]->isChecked())
            return tab;
    }
    return -1;
}

QString TitleWidget::merchantText() const
{
    return m_merchantName;
}

void TitleWidget::updateBrandTitle()
{
    // The name is copied from the session so the label can be elided again on resize without
    // reading ZVManager.
    m_merchantName = ZVManager::merchantName;
    m_merchant->setToolTip(m_merchantName);
    showMerchant();
}

void TitleWidget::showMerchant()
{
    // Elides to the label's current width, so a name wider than the label ends in an ellipsis.
    // resizeEvent calls this again because the width changes after layout.
    m_merchant->setText(
        m_merchant->fontMetrics().elidedText(m_merchantName, Qt::ElideRight, m_merchant->width()));
}

void TitleWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    showMerchant();
}

void TitleWidget::turnPage(int tab)
{
    // Logged out there is no navigation: the busy trade's tab stays lit, or no tab is.
    if (!ZVManager::loggedIn) {
        if (ZVManager::tradeBusy)
            setDefaultButtonPressed(tradeTab());
        else
            setDefaultStatus();
        return;
    }
    // During a trade, clicking another tab warns and snaps back, while clicking the busy tab just
    // keeps it pressed. For example, tradeType 2 gives busyTab 3, so clicking tab 1 emits the
    // notice.
    if (ZVManager::tradeBusy) {
        const int busyTab = tradeTab();
        if (tab != busyTab)
            emit notify(QStringLiteral("交易未完成，请勿切换页面"));
        setDefaultButtonPressed(busyTab);
        return;
    }
    // Clicking the current tab again emits nothing, so its page is not requested anew. kTabPage
    // maps tabs 0 to 3 onto pages 1 to 4.
    if (tab != ZVManager::currentTab) {
        emit signalNavigateToPage(kTabPage[tab]);
        ZVManager::currentTab = tab;
    }
    setDefaultButtonPressed(tab);
}

void TitleWidget::setDefaultButtonPressed(int tab)
{
    for (int i = 0; i < TabCount; ++i)
        m_tabs[i]->setChecked(i == tab);
}

void TitleWidget::setDefaultStatus()
{
    // -1 matches no index, so every tab ends up unchecked.
    setDefaultButtonPressed(-1);
}

void TitleWidget::visitHomepage()
{
    ZVManager::openWithShell(DeploymentConfig::instance().text(ConfigKey::WebHome) +
                             QStringLiteral("/?from=pc"));
}

void TitleWidget::gotoDiscuz()
{
    ZVManager::openWithShell(DeploymentConfig::instance().text(ConfigKey::WebForum) +
                             QStringLiteral("/forum.php?from=pc"));
}

void TitleWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // Offset of the cursor from the window's frame corner, kept so the same point stays under
        // the cursor while dragging.
        m_pressPosition = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
    }
}

void TitleWidget::mouseMoveEvent(QMouseEvent *event)
{
    // Moves the top-level window, not just the bar. A move without the left button held does
    // nothing.
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        window()->move(event->globalPosition().toPoint() - m_pressPosition);
}

void TitleWidget::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
}
