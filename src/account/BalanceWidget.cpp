/*
 * Shows the debit-card balance page. The query button checks ZVManager::miraConnected and then the
 * server's online state, notifying and staying put when either fails; otherwise it sets
 * ZVManager::tradeType to BalanceQuery and navigates to the swipe page. On each return,
 * NavigatedToPage shows the card number and balance from ZVManager::balanceTrackData and
 * ZVManager::balanceTxamt, but only while ZVManager::tradeBusy and the connection both hold.
 * hideEvent clears those two values, so a result is shown once per query.
 */
#include "BalanceWidget.h"
#include "ResourcePixmap.h"

#include "BackButton.h"
#include "ServerApi.h"
#include "ZVManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Wraps text in the page's 14pt grey paragraph; the labels are rich text, so callers escape any
// session value they pass in.
QString line(const QString &text)
{
    return QStringLiteral("<p style='font-size:14pt;color:#545759'>") + text +
           QStringLiteral("</p>");
}

// Applied in the constructor and again in showInitial: a blue gradient, flat on hover and reversed
// while pressed.
const QString kQueryStyle = QStringLiteral(
    "QPushButton{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 rgb(64,180,232),stop:1 "
    "rgb(0,158,228));border:1px groove #0385cc;border-radius:4px;padding:2px "
    "4px}QPushButton:hover{background:rgb(64,180,232)}QPushButton:pressed{background:"
    "qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 rgb(0,158,228),stop:1 rgb(64,180,232));}");
} // namespace

// m_card and m_balance are children of m_result, so hiding m_result hides both lines together.
BalanceWidget::BalanceWidget(QWidget *parent)
    : PageWidget(parent)
    , m_server(ServerApi::instance())
    , m_back(new BackButton(this))
    , m_intro(new QLabel(this))
    , m_result(new QWidget(this))
    , m_card(new QLabel(m_result))
    , m_balance(new QLabel(m_result))
    , m_query(new QPushButton(QStringLiteral("开始查询"), this))
{
    setFixedSize(800, 457);
    m_back->setText(QStringLiteral("返回"));
    connect(m_back, &BackButton::clicked, this, &BalanceWidget::backToTools);

    auto *title = new QLabel(
        QStringLiteral("<p style='font-size:16pt;font-weight:bold;color:#00A1E1'>查询余额</p>"),
        this);
    title->setTextFormat(Qt::RichText);

    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("balancePanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("#balancePanel{border-image:url(:/common/background)}"));
    panel->setFixedSize(620, 340);
    auto *picture = new QLabel(panel);
    picture->setPixmap(ResourcePixmap::load(QStringLiteral(":/common/notranscation")));
    // m_intro and m_result are created on the page and then moved into the panel, whose layout
    // places them above the query button.
    m_intro->setParent(panel);
    m_intro->setTextFormat(Qt::RichText);
    m_intro->setFixedSize(280, 150);
    m_intro->setWordWrap(true);
    m_result->setParent(panel);
    m_result->setFixedSize(290, 100);
    m_card->setTextFormat(Qt::RichText);
    m_balance->setTextFormat(Qt::RichText);
    auto *resultLayout = new QVBoxLayout(m_result);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->addWidget(m_card);
    resultLayout->addWidget(m_balance);

    m_query->setFixedSize(180, 50);
    m_query->setStyleSheet(kQueryStyle);
    m_query->setCursor(Qt::PointingHandCursor);
    connect(m_query, &QPushButton::clicked, this, &BalanceWidget::checkBalance);

    auto *texts = new QVBoxLayout;
    texts->addStretch(1);
    texts->addWidget(m_intro);
    texts->addWidget(m_result);
    texts->addWidget(m_query);
    texts->addStretch(1);
    auto *panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(40, 20, 40, 20);
    panelLayout->addWidget(picture, 0, Qt::AlignVCenter);
    panelLayout->addSpacing(20);
    panelLayout->addLayout(texts, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(90, 10, 90, 65);
    layout->addWidget(m_back, 0, Qt::AlignLeft);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(panel, 0, Qt::AlignHCenter);
    // The page starts with the introduction shown and the result panel hidden, as if no query had
    // been made.
    showInitial();
}

QString BalanceWidget::cardText() const
{
    return m_card->text();
}

QString BalanceWidget::balanceText() const
{
    return m_balance->text();
}

// The device connection is checked before the network; each failure emits notify with its own text
// and leaves the page as it is.
void BalanceWidget::checkBalance()
{
    if (!ZVManager::miraConnected) {
        emit notify(QStringLiteral("未连接MIRA"));
        return;
    }
    if (!m_server->getOnlineState()) {
        emit notify(QStringLiteral("当前网络不可用"));
        return;
    }
    // The trade type is set before the navigation signal is emitted, so it is already in place
    // when the swipe page is shown.
    ZVManager::tradeType = BalanceQuery;
    emit signalNavigateToPage(SwipePage);
}

void BalanceWidget::backToTools()
{
    emit signalNavigateToPage(ToolsPage);
}

void BalanceWidget::NavigatedToPage()
{
    // The session amount is cleared on every arrival, whichever view is chosen below.
    ZVManager::txamt.clear();
    if (ZVManager::tradeBusy && ZVManager::miraConnected)
        showResult();
    else
        showInitial();
}

// tradeBusy is cleared first, so a later arrival without a new query falls back to showInitial. If
// either session value is empty, the introduction is shown instead of a half-filled result.
void BalanceWidget::showResult()
{
    ZVManager::tradeBusy = false;
    if (ZVManager::balanceTrackData.isEmpty() || ZVManager::balanceTxamt.isEmpty()) {
        showInitial();
        return;
    }
    m_intro->hide();
    m_result->show();
    m_query->setEnabled(true);
    // Both values come from the session and are HTML-escaped because the labels render rich text;
    // the balance is passed through ZVManager::centsToYuan before display.
    m_card->setText(line(QStringLiteral("卡号：") + ZVManager::balanceTrackData.toHtmlEscaped()));
    m_balance->setText(line(QStringLiteral("余额：￥") +
                            ZVManager::centsToYuan(ZVManager::balanceTxamt).toHtmlEscaped()));
}

// Puts every control back to its starting state and clears both result lines, so no earlier card
// number stays behind the hidden panel.
void BalanceWidget::showInitial()
{
    ZVManager::tradeBusy = false;
    m_query->setEnabled(true);
    m_query->setStyleSheet(kQueryStyle);
    m_result->hide();
    m_card->clear();
    m_balance->clear();
    m_intro->setText(line(QStringLiteral("您可以查询借记卡中的余额")));
    m_intro->show();
    m_back->setEnabled(true);
}

void BalanceWidget::hideEvent(QHideEvent *event)
{
    // Emptying these means the next arrival finds no result data, and showResult drops back to the
    // introduction.
    ZVManager::balanceTrackData.clear();
    ZVManager::balanceTxamt.clear();
    PageWidget::hideEvent(event);
}
