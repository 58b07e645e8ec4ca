/*
 * Looks up the order in ZVManager::orderNo on the server and shows it for payment. Three views
 * share one stacked layout: a busy ring while the query runs, the order with cancel and pay, and a
 * message with done and an optional retry. queryOrder sends the request and arms a single-shot
 * timer, and m_awaiting keeps a reply from counting once the time-out or a cancel has ended the
 * query. A payable order's amount goes into ZVManager::txamt before pay is offered; pay moves to
 * the swipe page, while cancel and done end the order payment.
 */
#include "OrderInfoWidget.h"

#include "JsonCodec.h"
#include "PageControls.h"
#include "SaleLog.h"
#include "ServerApi.h"
#include "ZVManager.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QVBoxLayout>

namespace {
using PageControls::richLabel;
const QString kQueryFailed = QStringLiteral("订单查询失败，请检查网络后重试");

QString line(const QString &style, const QString &text)
{
    // Only the text is escaped; the style goes into the markup as given.
    return QStringLiteral("<p style='") + style + QStringLiteral("'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

QString orderLine(const QString &text)
{
    return line(QStringLiteral("font-size:19px;color:#545759"), text);
}

// The text of a label's rich text, markup taken away.
QString plain(const QLabel *label)
{
    // Used by orderLines and messageText to read back what the labels show.
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
}

// An amount the trade can carry: whole cents, digits only, more than nothing.
bool isAmount(const QString &cents)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
    // One to twelve digits and above zero: "1250" passes, while "0", "000", "12.50" and an empty
    // text fail. Twelve digits fit well inside the range of toLongLong.
    return digits.match(cents).hasMatch() && cents.toLongLong() > 0;
}

// What a status other than a payable one says.
QString statusText(int status)
{
    // Statuses 1 and 4 are payable and never reach here from orderRequestCompleted; showOrder
    // passes 0 to get the general text.
    switch (status) {
    case 2:
        return QStringLiteral("该订单正在支付中");
    case 3:
        return QStringLiteral("该订单已支付成功");
    case 5:
        return QStringLiteral("该订单已被关闭");
    case 6:
        return QStringLiteral("该订单已过期");
    default:
        return QStringLiteral("该订单不可支付");
    }
}
} // namespace

// The labels and buttons made here have no parent yet; adding them to the page layouts below
// reparents them.
OrderInfoWidget::OrderInfoWidget(QWidget *parent)
    : TradeEndPage(parent)
    , m_server(ServerApi::instance())
    , m_queryTimer(new QTimer(this))
    , m_views(new QStackedLayout)
    , m_ring(new QMovie(QStringLiteral(":/common/ring"), QByteArray(), this))
    , m_ringLabel(new QLabel)
    , m_message(new QLabel)
    , m_pay(PageControls::roleButton(QStringLiteral("支付"), "blue", nullptr))
    , m_cancel(PageControls::roleButton(QStringLiteral("取消"), "orange", nullptr))
    , m_done(PageControls::roleButton(QStringLiteral("完成"), "blue", nullptr))
    , m_retry(PageControls::roleButton(QStringLiteral("重试"), "orange", nullptr))
{
    auto *panel = new QLabel(this);
    panel->setFixedSize(620, 340);
    panel->setPixmap(QPixmap(QStringLiteral(":/common/background")));
    panel->setScaledContents(true);
    // The panel carries the stacked layout, so all three views appear on the background picture.
    panel->setLayout(m_views);

    auto *loading = new QWidget;
    m_ringLabel->setMovie(m_ring);
    auto *loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addStretch();
    loadingLayout->addWidget(m_ringLabel, 0, Qt::AlignHCenter);
    loadingLayout->addWidget(richLabel(line(QStringLiteral("font-size:16pt;font-weight:bold;"
                                                           "color:#00a2e0"),
                                            QStringLiteral("订单查询中")),
                                       loading),
                             0, Qt::AlignHCenter);
    loadingLayout->addStretch();

    auto *order = new QWidget;
    auto *orderLayout = new QVBoxLayout(order);
    orderLayout->setContentsMargins(60, 20, 60, 20);
    orderLayout->addWidget(richLabel(line(QStringLiteral("font-size:22px;font-weight:bold;"
                                                         "color:#00A1E1"),
                                          QStringLiteral("查询结果")),
                                     order),
                           0, Qt::AlignHCenter);
    // Four lines, filled by showOrder: order number, amount, product and product description.
    for (int i = 0; i < 4; ++i) {
        QLabel *label = richLabel(QString(), order);
        label->setWordWrap(true);
        m_lines << label;
        orderLayout->addWidget(label);
    }
    // Only the description line gets a fixed width, so a long description wraps inside it.
    m_lines.last()->setFixedWidth(400);
    orderLayout->addStretch();
    auto *orderButtons = new QHBoxLayout;
    orderButtons->addStretch();
    orderButtons->addWidget(m_cancel);
    orderButtons->addSpacing(30);
    orderButtons->addWidget(m_pay);
    orderButtons->addStretch();
    orderLayout->addLayout(orderButtons);

    auto *message = new QWidget;
    auto *picture = new QLabel(message);
    picture->setPixmap(QPixmap(QStringLiteral(":/tradeResult/fail")));
    m_message->setParent(message);
    // Set by hand because m_message is not made by richLabel.
    m_message->setTextFormat(Qt::RichText);
    m_message->setWordWrap(true);
    auto *messageButtons = new QHBoxLayout;
    messageButtons->addStretch();
    messageButtons->addWidget(m_retry);
    messageButtons->addSpacing(30);
    messageButtons->addWidget(m_done);
    messageButtons->addStretch();
    auto *messageLayout = new QVBoxLayout(message);
    messageLayout->addStretch();
    messageLayout->addWidget(picture, 0, Qt::AlignHCenter);
    messageLayout->addWidget(m_message, 0, Qt::AlignHCenter);
    messageLayout->addStretch();
    messageLayout->addLayout(messageButtons);

    // showView uses int(view) as the index, so View's values must follow this order: loading,
    // order, message.
    m_views->addWidget(loading);
    m_views->addWidget(order);
    m_views->addWidget(message);

    auto *page = new QVBoxLayout(this);
    page->addWidget(panel, 0, Qt::AlignCenter);

    // Single-shot: each queryOrder arms it once, and every way the query ends stops it.
    m_queryTimer->setSingleShot(true);
    connect(m_queryTimer, &QTimer::timeout, this, &OrderInfoWidget::queryFailed);
    // Only the answer to this page's own query is taken, and only while it is
    // awaited: the order may be asked for elsewhere, and a late answer after
    // the time-out changes nothing.
    connect(m_server, &ServerApi::OrderListFinished, this, [this](bool ok, const QString &text) {
        if (m_awaiting)
            orderRequestCompleted(ok, text);
    });
    connect(m_pay, &QPushButton::clicked, this, &OrderInfoWidget::processTurntoSwipeCardPage);
    connect(m_cancel, &QPushButton::clicked, this, &OrderInfoWidget::cancelPay);
    connect(m_done, &QPushButton::clicked, this, &OrderInfoWidget::processTurntoContentPage);
    connect(m_retry, &QPushButton::clicked, this, &OrderInfoWidget::queryOrder);
}

QStringList OrderInfoWidget::orderLines() const
{
    QStringList lines;
    for (const QLabel *label : m_lines)
        lines << plain(label);
    return lines;
}

QString OrderInfoWidget::messageText() const
{
    return plain(m_message);
}

bool OrderInfoWidget::busyRingRunning() const
{
    return m_ring->state() == QMovie::Running;
}

void OrderInfoWidget::NavigatedToPage()
{
    qCInfo(lcSale) << "order_no:" << ZVManager::orderNo;
    qCInfo(lcSale) << "callback_url:" << ZVManager::callbackUrl;
    // Marked busy for the whole visit; cancelPay clears it.
    ZVManager::tradeBusy = true;
    queryOrder();
}

void OrderInfoWidget::queryOrder()
{
    showView(View::Loading);
    const QString timestamp =
        QString::number(QDateTime::currentSecsSinceEpoch() + ZVManager::serverTimeOffset);
    m_awaiting = true;
    // ZVManager::onlineTimeout is in seconds; zero or less falls back to FallbackQueryTimeoutMs.
    m_queryTimer->start(ZVManager::onlineTimeout > 0 ? ZVManager::onlineTimeout * 1000
                                                     : FallbackQueryTimeoutMs);
    m_server->OrderListRequest(ZVManager::orderNo, timestamp);
}

void OrderInfoWidget::queryFailed()
{
    m_awaiting = false;
    m_queryTimer->stop();
    // A network failure or time-out keeps the retry button, which runs queryOrder again.
    showMessage(kQueryFailed, true);
}

void OrderInfoWidget::orderRequestCompleted(bool result, const QString &message)
{
    m_awaiting = false;
    m_queryTimer->stop();
    // Failures split in two: no usable answer offers retry, while a server answer that refuses the
    // order shows its resperr without retry.
    if (!result) {
        queryFailed();
        return;
    }
    const QVariantMap reply = JsonCodec::parse(message).toMap();
    const QString respcd = reply.value(QStringLiteral("respcd")).toString();
    if (respcd.isEmpty()) {
        // Not an answer of the server's at all.
        queryFailed();
        return;
    }
    if (respcd != QLatin1String("0000")) {
        showMessage(reply.value(QStringLiteral("resperr")).toString(), false);
        return;
    }
    const QVariantMap list =
        reply.value(QStringLiteral("data")).toMap().value(QStringLiteral("orderlist")).toMap();
    const QVariantList head = list.value(QStringLiteral("head")).toList();
    const QVariantList body = list.value(QStringLiteral("body")).toList();
    if (body.isEmpty()) {
        showMessage(QStringLiteral("该笔订单不存在"), false);
        return;
    }
    // The first row only; its cells by their column names.
    const QVariantList cells = body.first().toList();
    QVariantMap row;
    // Cells are paired with head names up to the shorter list, so a column missing from either
    // gets no entry; a missing status reads as 0 and gets the general text.
    for (qsizetype i = 0; i < head.size() && i < cells.size(); ++i)
        row.insert(head.at(i).toString(), cells.at(i));
    const int status = row.value(QStringLiteral("status")).toInt();
    // Only statuses 1 and 4 lead to the order view.
    if (status != 1 && status != 4) {
        showMessage(statusText(status), false);
        return;
    }
    showOrder(row);
}

void OrderInfoWidget::showOrder(const QVariantMap &row)
{
    const QString txamt = row.value(QStringLiteral("txamt")).toString();
    // An amount that is not whole cents keeps the order from being paid and is never stored in
    // ZVManager::txamt.
    if (!isAmount(txamt)) {
        qCWarning(lcSale) << "the order's amount is no amount of cents";
        showMessage(statusText(0), false);
        return;
    }
    ZVManager::txamt = txamt;
    m_lines.at(0)->setText(
        orderLine(QStringLiteral("订单号：") + row.value(QStringLiteral("ordertag")).toString()));
    m_lines.at(1)->setText(orderLine(QStringLiteral("金  额：￥") + ZVManager::centsToYuan(txamt)));
    m_lines.at(2)->setText(
        orderLine(QStringLiteral("商 品：") + row.value(QStringLiteral("productname")).toString()));
    m_lines.at(3)->setText(orderLine(QStringLiteral("商品简介：") +
                                     row.value(QStringLiteral("productintro")).toString()));
    showView(View::Order);
    // The order is shown even without a connected reader; the notice warns, and
    // processTurntoSwipeCardPage checks again.
    if (!ZVManager::miraConnected)
        emit notify(QStringLiteral("MIRA未连接"));
}

void OrderInfoWidget::showMessage(const QString &text, bool retry)
{
    m_message->setText(orderLine(text));
    // Retry is offered only when the query itself failed.
    m_retry->setVisible(retry);
    showView(View::Message);
}

void OrderInfoWidget::showView(View view)
{
    m_view = view;
    m_views->setCurrentIndex(int(view));
    // The ring runs only while the loading view is showing.
    if (view == View::Loading)
        m_ring->start();
    else
        m_ring->stop();
}

void OrderInfoWidget::processTurntoSwipeCardPage()
{
    // Acts only in the order view, that is after showOrder has stored a valid ZVManager::txamt.
    if (m_view != View::Order)
        return;
    if (!ZVManager::miraConnected) {
        emit notify(QStringLiteral("MIRA未连接"));
        return;
    }
    emit signalNavigateToPage(SwipePage);
}

void OrderInfoWidget::processTurntoContentPage()
{
    // Done and cancel take the same path.
    cancelPay();
}

void OrderInfoWidget::cancelPay()
{
    // Ending the wait here means a reply arriving after the page is left is dropped.
    m_awaiting = false;
    m_queryTimer->stop();
    ZVManager::tradeBusy = false;
    endOrderPayment();
}
