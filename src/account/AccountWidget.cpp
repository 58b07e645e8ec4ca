#include "AccountWidget.h"

#include "JsonCodec.h"
#include "RefreshButton.h"
#include "ServerApi.h"
#include "SettlementListDelegate.h"
#include "SettlementListModel.h"
#include "ZVManager.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QVBoxLayout>

#include <limits>

namespace {
QString blue(const QString &text)
{
    return QStringLiteral("<font color='#00a2e0' face='Tahoma'>") + text +
           QStringLiteral("</font>");
}

QString grey(const QString &text)
{
    return QStringLiteral("<font color='#545759'>") + text + QStringLiteral("</font>");
}

QString noteFont(const QString &text)
{
    return QStringLiteral("<font color='#545759' face='Tahoma' size='6'>") + text +
           QStringLiteral("</font>");
}

QString caption(const QString &text)
{
    return QStringLiteral("<font color='#869AA1' face='Tahoma'>") + text +
           QStringLiteral("</font>");
}

QLabel *richLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::RichText);
    return label;
}

// Whole yuan of a fen amount, within what the bar can hold.
int wholeYuan(const QString &fen)
{
    const qint64 yuan = fen.toLongLong() / 100;
    return int(qBound<qint64>(0, yuan, qint64(std::numeric_limits<int>::max())));
}

const QString kZeroAmount = QStringLiteral("￥0.00");
} // namespace

AccountWidget::AccountWidget(QWidget *parent)
    : PageWidget(parent)
    , m_server(ServerApi::instance())
    , m_model(new SettlementListModel(this))
    , m_delegate(new SettlementListDelegate(this))
{
    setFixedSize(800, 457);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildLeftColumn());
    layout->addWidget(buildRightArea());
    resetContents();
}

QWidget *AccountWidget::buildLeftColumn()
{
    auto *column = new QWidget(this);
    column->setFixedSize(210, 455);
    column->setObjectName(QStringLiteral("accountColumn"));
    column->setAttribute(Qt::WA_StyledBackground);
    column->setStyleSheet(
        QStringLiteral("#accountColumn{border-image:url(:/myaccount/accountbackground)}"));

    m_header = richLabel(QString(), column);
    m_header->setWordWrap(true);
    m_count = richLabel(QString(), column);
    m_amount = richLabel(QString(), column);
    QFont figures = m_count->font();
    figures.setPointSize(11);
    m_count->setFont(figures);
    m_amount->setFont(figures);
    m_creditRemain = richLabel(QString(), column);
    m_creditPerTrade = richLabel(QString(), column);
    m_creditMonth = richLabel(QString(), column);
    m_debitPerTrade = richLabel(QString(), column);
    m_bar = new QProgressBar(column);
    m_bar->setFixedSize(170, 6);
    m_bar->setTextVisible(false);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar::chunk {background-color: #00a2e0;}"));

    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(6);
    int row = 0;
    grid->addWidget(richLabel(caption(QStringLiteral("今日交易笔数:")), column), row, 0);
    grid->addWidget(m_count, row++, 1);
    grid->addWidget(richLabel(caption(QStringLiteral("今日交易金额:")), column), row, 0);
    grid->addWidget(m_amount, row++, 1);
    grid->addWidget(
        richLabel(QStringLiteral("<font color='#00a2e0' size='+1' face='Tahoma'>限额信息</font>"),
                  column),
        row++, 0, 1, 2);
    // The caption takes the whole width and its amount the line below: side
    // by side they do not fit the column with a monthly quota of six figures.
    grid->addWidget(richLabel(caption(QStringLiteral("信用卡剩余月限额")), column), row++, 0, 1, 2);
    grid->addWidget(m_creditRemain, row++, 0, 1, 2, Qt::AlignRight);
    grid->addWidget(m_bar, row++, 0, 1, 2);
    grid->addWidget(richLabel(grey(QStringLiteral("信用卡")), column), row++, 0);
    grid->addWidget(richLabel(caption(QStringLiteral("单笔限额:")), column), row, 0);
    grid->addWidget(m_creditPerTrade, row++, 1);
    grid->addWidget(richLabel(caption(QStringLiteral("月限额:")), column), row, 0);
    grid->addWidget(m_creditMonth, row++, 1);
    grid->addWidget(richLabel(grey(QStringLiteral("借记卡")), column), row++, 0);
    grid->addWidget(richLabel(caption(QStringLiteral("单笔限额:")), column), row, 0);
    grid->addWidget(m_debitPerTrade, row++, 1);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(20, 16, 10, 16);
    layout->addWidget(m_header);
    layout->addSpacing(10);
    layout->addLayout(grid);
    layout->addStretch(1);
    return column;
}

QWidget *AccountWidget::buildRightArea()
{
    auto *area = new QWidget(this);
    area->setFixedSize(590, 455);
    auto *title = richLabel(
        QStringLiteral("<p style='font-size:14pt;color:#545759;'>最近10笔交易清算列表</p>"), area);
    title->setGeometry(20, 10, 400, 36);
    m_view = new QListView(area);
    m_view->setGeometry(20, 80, 550, 360);
    // Each title over its column as the rows draw it.
    const QList<QRect> columns =
        SettlementListDelegate::columns(SettlementListDelegate::RowSize.width());
    const QStringList titles = SettlementListDelegate::titles();
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const QRect &column = columns.at(i);
        richLabel(caption(titles.at(i)), area)
            ->setGeometry(m_view->x() + column.left(), 52, column.width(), 24);
    }
    m_view->setStyleSheet(QStringLiteral("QListView {border: 0px;background: transparent;}"));
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->setModel(m_model);
    m_view->setItemDelegate(m_delegate);

    m_note = richLabel(QString(), area);
    m_note->setGeometry(145, 130, 300, 200);
    m_note->setAlignment(Qt::AlignCenter);
    m_note->setWordWrap(true);
    m_note->hide();

    m_refresh = new RefreshButton(this);
    m_refresh->move(710, 10);
    connect(m_refresh, &RefreshButton::refreshButtonClicked, this, &AccountWidget::startRefresh);
    return area;
}

QString AccountWidget::headerText() const
{
    return m_header->text();
}

QString AccountWidget::todayAmountText() const
{
    return m_amount->text();
}

QString AccountWidget::todayCountText() const
{
    return m_count->text();
}

QStringList AccountWidget::quotaTexts() const
{
    return {m_creditRemain->text(), m_creditPerTrade->text(), m_creditMonth->text(),
            m_debitPerTrade->text()};
}

void AccountWidget::resetContents()
{
    m_amount->setText(blue(kZeroAmount));
    m_count->setText(blue(QStringLiteral("0笔")));
    for (QLabel *label : {m_creditRemain, m_creditPerTrade, m_creditMonth, m_debitPerTrade})
        label->setText(grey(kZeroAmount));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_header->clear();
    m_model->clear();
    m_note->hide();
}

// ---- loading ----------------------------------------------------------------

void AccountWidget::showHeader()
{
    const QList<uint> name = ZVManager::merchantName.toUcs4();
    QString header;
    for (qsizetype at = 0; at < name.size(); at += HeaderPieceLength) {
        const QList<uint> piece = name.mid(at, HeaderPieceLength);
        header +=
            QStringLiteral("<p style='font-size:11pt;color:#545759;' >") +
            QString::fromUcs4(reinterpret_cast<const char32_t *>(piece.constData()), piece.size())
                .toHtmlEscaped() +
            QStringLiteral("</p>");
    }
    if (ZVManager::opUid != QLatin1String("0"))
        header += QStringLiteral("<p style='font-size:10pt;color:#545759;' >操作员:") +
                  ZVManager::opUid.toHtmlEscaped() + QStringLiteral("</p>");
    m_header->setText(header);
}

void AccountWidget::NavigatedToPage()
{
    if (!ZVManager::accountDirty)
        return;
    showHeader();
    if (m_server->getOnlineState()) {
        requestAll();
    } else {
        m_refresh->stopAnimation();
        emit notify(QStringLiteral("请检查网络连接"));
    }
}

void AccountWidget::startRefresh()
{
    if (!m_server->getOnlineState()) {
        m_refresh->stopAnimation();
        emit notify(QStringLiteral("当前网络不可用"));
        return;
    }
    m_refresh->startAnimation();
    requestAll();
}

void AccountWidget::requestAll()
{
    if (!m_statsAnswer)
        m_statsAnswer = connect(m_server, &ServerApi::TodayStatFinished, this,
                                &AccountWidget::RequestTradeListDataCompleted);
    if (!m_quotaAnswer)
        m_quotaAnswer = connect(m_server, &ServerApi::QuotaInfoFinished, this,
                                &AccountWidget::RequestQuotaInfoCompleted);
    m_server->TodayStatRequest();
    m_server->QuotaInfoRequest();
    if (ZVManager::opUid.isEmpty() || ZVManager::opUid == QLatin1String("0")) {
        if (!m_settleAnswer)
            m_settleAnswer = connect(m_server, &ServerApi::SettleMentListFinished, this,
                                     &AccountWidget::RequestSettlementListDataCompleted);
        m_server->SettleMentListRequest();
    } else {
        m_model->clear();
        showNote(QStringLiteral("查看清算信息受限"));
    }
}

bool AccountWidget::answerSucceeded(bool result, const QVariantMap &reply)
{
    if (!result) {
        emit notify(QStringLiteral("网络请求超时"));
        return false;
    }
    if (reply.value(QStringLiteral("respcd")).toString() != QLatin1String("0000")) {
        emit notify(reply.value(QStringLiteral("resperr")).toString());
        return false;
    }
    return true;
}

void AccountWidget::showNote(const QString &text)
{
    m_view->hide();
    m_note->setText(noteFont(text));
    m_note->show();
}

void AccountWidget::RequestTradeListDataCompleted(bool result, const QString &message)
{
    const QVariantMap reply = result ? JsonCodec::parse(message).toMap() : QVariantMap();
    const QVariantMap data = reply.value(QStringLiteral("data")).toMap();
    disconnect(m_statsAnswer);
    m_statsAnswer = {};
    if (answerSucceeded(result, reply)) {
        const QVariantMap sale =
            data.value(QStringLiteral("todaystat")).toMap().value(QStringLiteral("000000")).toMap();
        m_amount->setText(
            blue(QStringLiteral("￥") +
                 ZVManager::centsToYuan(sale.value(QStringLiteral("txamtsum")).toString())
                     .toHtmlEscaped()));
        m_count->setText(blue(sale.value(QStringLiteral("txcnt")).toString().toHtmlEscaped() +
                              QStringLiteral("笔")));
    }
    m_refresh->move(710, 10);
    m_refresh->show();
    m_refresh->stopAnimation();
}

void AccountWidget::RequestQuotaInfoCompleted(bool result, const QString &message)
{
    disconnect(m_quotaAnswer);
    m_quotaAnswer = {};
    const QVariantMap reply = result ? JsonCodec::parse(message).toMap() : QVariantMap();
    if (!answerSucceeded(result, reply))
        return;
    if (ZVManager::accountDirty)
        ZVManager::accountDirty = false;
    else
        emit notify(QStringLiteral("刷新成功"));
    const QVariantMap data = reply.value(QStringLiteral("data")).toMap();
    auto fen = [&](const char *key) { return data.value(QLatin1StringView(key)).toString(); };
    QString monthLimit = fen("month_credit_amt");
    // No limit to speak of: the bar still needs a range to show the remainder in.
    if (monthLimit.toLongLong() <= 0)
        monthLimit = QStringLiteral("100");
    const int range = wholeYuan(monthLimit);
    m_bar->setRange(0, range);
    m_bar->setValue(qBound(0, wholeYuan(fen("month_credit_remain_amt")), range));
    auto amount = [&](const QString &value) {
        return grey(QStringLiteral("￥") + ZVManager::centsToYuan(value).toHtmlEscaped());
    };
    m_creditRemain->setText(amount(fen("month_credit_remain_amt")));
    m_creditPerTrade->setText(amount(fen("amt_per_credit")));
    m_creditMonth->setText(amount(fen("month_credit_amt")));
    m_debitPerTrade->setText(amount(fen("amt_per_debit")));
}

void AccountWidget::RequestSettlementListDataCompleted(bool result, const QString &message)
{
    disconnect(m_settleAnswer);
    m_settleAnswer = {};
    const QVariantMap reply = result ? JsonCodec::parse(message).toMap() : QVariantMap();
    if (!answerSucceeded(result, reply))
        return;
    const QVariantMap data = reply.value(QStringLiteral("data")).toMap();
    const qsizetype count = data.value(QStringLiteral("count")).toLongLong();
    const QVariantList records = data.value(QStringLiteral("records")).toList();
    m_model->clear();
    for (qsizetype i = 0; i < qMin(count, records.size()); ++i)
        m_model->append(SettlementListItem::fromRecord(records.at(i).toMap()));
    if (m_model->rowCount() > 0) {
        m_note->hide();
        m_view->show();
    } else {
        showNote(QStringLiteral("暂无清算信息"));
    }
}
