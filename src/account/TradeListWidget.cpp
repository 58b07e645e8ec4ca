/*
 * The trade-list page: a paged list of past trades on the left, the selected trade's detail with
 * its signature picture in the middle, and the print, resend, void and refresh actions on the
 * right. Loading runs request → RequestTradeListDataCompleted, and reaching the bottom of the
 * scroll bar asks for the next page from m_startIndex until a short page sets m_noMoreData.
 * Selecting a row builds a TradeDetailText, shows the actions it allows and fetches the signature.
 * takeSelectedTrade copies the trade into ZVManager's session fields that the print, resend and
 * void flows read. ZVManager's tradeListDirty, tradeListFirstLoad and tradeBusy flags decide when
 * the page reloads, how errors are shown and whether a trade may be taken.
 */
#include "TradeListWidget.h"

#include "AccountLog.h"
#include "DeploymentConfig.h"
#include "JsonCodec.h"
#include "RefreshButton.h"
#include "ServerApi.h"
#include "TradeDetailText.h"
#include "TradeListDelegate.h"
#include "TradeListModel.h"
#include "ZVManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMovie>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// The texts passed here are this file's own constants, so they are inserted into the markup
// unescaped.
QString listFont(const QString &text)
{
    return QStringLiteral("<font color='#969696' size='+2' face='Tahoma'>") + text +
           QStringLiteral("</font>");
}

const QString kOffline = QStringLiteral("当前网络不可用");
const QString kTimeout = QStringLiteral("网络请求超时请您重试");

// NoFocus keeps a click from taking keyboard focus away from the list.
QPushButton *actionButton(const QString &icon, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(QIcon(icon), text, parent);
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(105, 40);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}
} // namespace

// The detail panel gets the stretch between the fixed-width list and the fixed-width button
// column.
TradeListWidget::TradeListWidget(QWidget *parent)
    : PageWidget(parent)
    , m_server(ServerApi::instance())
    , m_model(new TradeListModel(this))
    , m_delegate(new TradeListDelegate(this))
{
    setFixedSize(800, 457);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildListArea());
    layout->addWidget(buildDetailPanel(), 1);
    layout->addWidget(buildButtonColumn());

    // ServerApi announces every picture download on this one signal, so downloadPicCompleted must
    // tell its own downloads apart.
    connect(m_server, &ServerApi::DownloadPicCompleted, this,
            &TradeListWidget::downloadPicCompleted);
    // Nothing is selected yet, so the empty panel and the actions stay hidden.
    hideDetail();
}

QWidget *TradeListWidget::buildListArea()
{
    auto *frame = new QWidget(this);
    frame->setFixedSize(280, 455);
    m_view = new QListView(frame);
    m_view->setGeometry(0, 0, 280, 455);
    m_view->setStyleSheet(QStringLiteral("QListView {background-color: #f8f9fb;border: 2px;}"));
    m_view->verticalScrollBar()->setProperty("role", QStringLiteral("tradelist"));
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Every row has the delegate's fixed RowSize, so the view can lay out rows without measuring
    // each one.
    m_view->setUniformItemSizes(true);
    m_view->setModel(m_model);
    m_view->setItemDelegate(m_delegate);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected) { handleSelectionChanged(selected); });

    // The message label and the retry button take the list's place when it is hidden for an error
    // or an empty list.
    m_listMessage = new QLabel(frame);
    m_listMessage->setGeometry(0, 150, 280, 60);
    m_listMessage->setAlignment(Qt::AlignCenter);
    m_listMessage->setTextFormat(Qt::RichText);
    m_listMessage->setWordWrap(true);
    m_retryButton = new QPushButton(QStringLiteral("重  试"), frame);
    m_retryButton->setGeometry(90, 220, 100, 34);
    m_retryButton->setProperty("role", QStringLiteral("blue"));
    connect(m_retryButton, &QPushButton::clicked, this, &TradeListWidget::tryAgainClicked);

    m_busy = new QLabel(frame);
    m_busy->setGeometry(108, 195, 64, 64);
    // The busy ring sits over the middle of the list area.
    m_ring = new QMovie(QStringLiteral(":/common/ring"), QByteArrayLiteral("gif"), this);
    m_busy->setMovie(m_ring);
    m_listMessage->hide();
    m_retryButton->hide();
    m_busy->hide();
    return frame;
}

QWidget *TradeListWidget::buildDetailPanel()
{
    m_detail = new QWidget(this);
    m_upperText = new QLabel(m_detail);
    m_upperText->setTextFormat(Qt::RichText);
    m_upperText->setWordWrap(true);
    m_upperText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_signature = new QLabel(m_detail);
    m_signature->setFixedSize(SignatureSize);
    m_lowerText = new QLabel(m_detail);
    m_lowerText->setTextFormat(Qt::RichText);
    m_lowerText->setWordWrap(true);

    auto *layout = new QVBoxLayout(m_detail);
    layout->setContentsMargins(30, 10, 20, 10);
    layout->addWidget(m_upperText);
    layout->addWidget(m_signature, 0, Qt::AlignHCenter);
    layout->addWidget(m_lowerText);
    layout->addStretch(1);
    return m_detail;
}

QWidget *TradeListWidget::buildButtonColumn()
{
    auto *column = new QWidget(this);
    column->setFixedSize(113, 392);
    m_refreshButton = new RefreshButton(column);
    connect(m_refreshButton, &RefreshButton::refreshButtonClicked, this,
            &TradeListWidget::startRefresh);
    m_printButton =
        actionButton(QStringLiteral(":/tradelist/shoujuprint"), QStringLiteral("打印小票"), column);
    m_resendButton =
        actionButton(QStringLiteral(":/tradelist/sendreceipt"), QStringLiteral("发送小票"), column);
    m_voidButton = actionButton(QStringLiteral(":/tradelist/withdrawaltransaction"),
                                QStringLiteral("撤销交易"), column);
    // The chosen trade becomes the session's only when the merchant acts on it.
    connect(m_printButton, &QPushButton::clicked, this, [this] {
        if (takeSelectedTrade())
            emit printReceipt();
    });
    connect(m_resendButton, &QPushButton::clicked, this, [this] {
        if (takeSelectedTrade())
            emit showResendMsgReady();
    });
    connect(m_voidButton, &QPushButton::clicked, this, [this] {
        if (takeSelectedTrade())
            emit showRepealReady();
    });

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(4, 10, 4, 10);
    layout->setSpacing(14);
    layout->addWidget(m_refreshButton, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    layout->addWidget(m_printButton);
    layout->addWidget(m_resendButton);
    layout->addWidget(m_voidButton);
    layout->addStretch(1);
    return column;
}

// Used to check a serial number before it becomes part of the picture's URL and its file name.
bool TradeListWidget::isPlainName(const QString &syssn)
{
    return ZVManager::isPlainName(syssn);
}

bool TradeListWidget::isBusy() const
{
    // isVisibleTo reports the ring as shown even while the page itself is hidden.
    return m_busy->isVisibleTo(this);
}

QString TradeListWidget::upperText() const
{
    return m_upperText->text();
}

QString TradeListWidget::lowerText() const
{
    return m_lowerText->text();
}

// ---- loading ----------------------------------------------------------------

void TradeListWidget::NavigatedToPage()
{
    // Without the dirty flag the page keeps its list, scroll position and selection as they were.
    if (!ZVManager::tradeListDirty)
        return;
    startBusy();
    hideDetail();
    m_listMessage->hide();
    m_retryButton->hide();
    // Online: paging starts over at the first trade, and the old rows go before the new page
    // arrives.
    if (m_server->getOnlineState()) {
        m_selectFirstRow = true;
        m_startIndex = 1;
        m_noMoreData = false;
        m_model->clear();
        request();
        return;
    }
    stopBusy();
    // Offline on a later visit keeps the current list and only shows a notice.
    if (ZVManager::tradeListFirstLoad) {
        // A new login: the trades of whoever used the page before are gone even
        // when the new list cannot be fetched, and a retry starts from the top.
        m_model->clear();
        m_startIndex = 1;
        m_noMoreData = false;
        showListMessage(kOffline, true);
    } else {
        emit notify(kOffline);
    }
}

void TradeListWidget::request()
{
    // One page at a time: scrolling cannot ask again until this answer is in.
    listenToScrollBar(false);
    // Whenever the list is empty, the first row of the incoming page gets selected.
    if (m_model->rowCount() == 0)
        m_selectFirstRow = true;
    // At most one connection exists: a refresh requested while a page is still loading cannot make
    // one reply be handled twice.
    if (!m_answer)
        m_answer = connect(m_server, &ServerApi::TradeListFinished, this,
                           &TradeListWidget::RequestTradeListDataCompleted);
    // m_startIndex starts at 1 and grows by the size of each full page.
    m_server->TradeListRequest(QString::number(m_startIndex), QString::number(PageLength),
                               QStringLiteral("0"));
}

void TradeListWidget::RequestTradeListDataCompleted(bool result, const QString &message)
{
    // A failed transfer gives an empty map, so success is false and reply parsing is skipped.
    const QVariantMap reply = result ? JsonCodec::parse(message).toMap() : QVariantMap();
    const QVariantMap data = reply.value(QStringLiteral("data")).toMap();
    const bool success =
        result && reply.value(QStringLiteral("respcd")).toString() == QLatin1String("0000");
    // The handler disconnects before it does any work, so a later reply is only handled once a new
    // request connects again.
    disconnect(m_answer);
    m_answer = {};

    if (success) {
        // The dirty flag clears only on success, so after a failure the next visit to the page
        // tries again.
        ZVManager::tradeListDirty = false;
        const QVariant listValue = data.value(QStringLiteral("tradelist"));
        // The list comes as an object, or as a list holding that object.
        const QVariantMap list = listValue.typeId() == QMetaType::QVariantList
                                     ? listValue.toList().value(0).toMap()
                                     : listValue.toMap();
        // Maps each head name to its position so that TradeListItem::fromRow can read fields by
        // name.
        QHash<QString, int> columns;
        const QVariantList head = list.value(QStringLiteral("head")).toList();
        for (int i = 0; i < head.size(); ++i)
            columns.insert(head.at(i).toString(), i);
        const QVariantList body = list.value(QStringLiteral("body")).toList();

        // A refresh clears the old rows only once the new first page is in, so a failed refresh
        // leaves the old list on screen.
        if (m_refreshing) {
            m_model->clear();
            m_view->scrollToTop();
            m_refreshing = false;
            m_selectFirstRow = true;
            m_refreshButton->stopAnimation();
            emit notify(QStringLiteral("刷新成功"));
        }
        QList<TradeListItem> items;
        items.reserve(body.size());
        for (const QVariant &row : body)
            items.append(TradeListItem::fromRow(row.toList(), columns));
        m_model->append(items);
        // Setting the current index selects the row, which runs handleSelectionChanged and fills
        // the detail.
        if (m_selectFirstRow && m_model->rowCount() > 0) {
            m_view->setCurrentIndex(m_model->index(0));
            m_selectFirstRow = false;
        }
        stopBusy();
        if (!items.isEmpty()) {
            ZVManager::tradeListFirstLoad = false;
            // With a page length of 10, a full page at start 1 moves the start to 11, and a page
            // of 4 marks the end.
            if (items.size() >= PageLength)
                m_startIndex += int(items.size());
            else
                m_noMoreData = true;
            m_listMessage->hide();
            m_retryButton->hide();
            m_view->show();
        } else if (m_model->rowCount() == 0) {
            showListMessage(QStringLiteral("当前您还未有交易数据"), false);
        } else {
            // The last page was full: there is nothing after it.
            m_noMoreData = true;
        }
    } else if (ZVManager::tradeListFirstLoad) {
        stopBusy();
        m_refreshButton->stopAnimation();
        showListMessage(kTimeout, true);
    } else {
        stopBusy();
        m_refreshButton->stopAnimation();
        emit notify(kTimeout);
    }
    // Scroll listening comes back after every reply, whether it succeeded or failed.
    listenToScrollBar(true);
}

void TradeListWidget::listenToScrollBar(bool listen)
{
    // Disconnecting first keeps the scroll bar down to a single connection.
    disconnect(m_scroll);
    m_scroll = {};
    if (listen)
        m_scroll = connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this,
                           &TradeListWidget::onScrollBarValueChanged);
}

void TradeListWidget::onScrollBarValueChanged(int value)
{
    // At the end of the data the merchant is told once, and listening stops until the next reply
    // turns it back on.
    if (m_noMoreData) {
        emit notify(QStringLiteral("更多数据请到网站查询"));
        listenToScrollBar(false);
        return;
    }
    // Only reaching the very bottom asks for the next page, and request turns listening off until
    // that page arrives.
    if (value == m_view->verticalScrollBar()->maximum()) {
        qCDebug(lcAccount) << "scroll bottom now...";
        request();
    }
}

void TradeListWidget::tryAgainClicked()
{
    // Offline: the error message and its retry button stay in place.
    if (!m_server->getOnlineState()) {
        emit notify(kOffline);
        return;
    }
    m_listMessage->hide();
    m_retryButton->hide();
    hideDetail();
    startBusy();
    request();
}

void TradeListWidget::startRefresh()
{
    if (!m_server->getOnlineState()) {
        m_refreshButton->stopAnimation();
        emit notify(kOffline);
        return;
    }
    // The model is not cleared here; the reply clears it, so the list stays usable while the
    // refresh runs.
    m_refreshButton->startAnimation();
    m_refreshing = true;
    m_startIndex = 1;
    m_noMoreData = false;
    request();
}

void TradeListWidget::startBusy()
{
    // raise keeps the ring above the list and the message label, which were created after it in
    // the same frame.
    m_busy->show();
    m_busy->raise();
    m_ring->start();
}

void TradeListWidget::stopBusy()
{
    m_ring->stop();
    m_busy->hide();
}

void TradeListWidget::showListMessage(const QString &text, bool retry)
{
    // The view is hidden rather than emptied, so its rows stay in the model.
    m_view->hide();
    m_listMessage->setText(listFont(text));
    m_listMessage->show();
    m_retryButton->setVisible(retry);
}

// ---- the selected trade ------------------------------------------------------

void TradeListWidget::hideDetail()
{
    // The actions hide with the detail so that none of them can act on a stale trade.
    m_detail->hide();
    m_printButton->hide();
    m_resendButton->hide();
    m_voidButton->hide();
}

void TradeListWidget::handleSelectionChanged(const QItemSelection &selected)
{
    // A change that only deselects keeps the last detail on screen.
    if (selected.isEmpty() || selected.indexes().isEmpty())
        return;
    const int row = selected.indexes().constFirst().row();
    if (row < 0 || row >= m_model->rowCount())
        return;
    const TradeListItem &t = m_model->item(row);
    // Server date rather than local clock, so a wrong PC date cannot allow or block a void.
    const TradeDetailText detail(t, ZVManager::merchantName,
                                 DeploymentConfig::instance().text(ConfigKey::WebHome),
                                 ZVManager::serverNow().date());
    // Clearing the previous trade's picture keeps it from showing while the new one downloads.
    m_signature->clear();
    m_signature->hide();
    m_upperText->setText(detail.upper());
    m_lowerText->setText(detail.lower());
    m_lowerText->setVisible(!detail.lower().isEmpty());
    m_printButton->setVisible(detail.buttonsShown());
    m_resendButton->setVisible(detail.buttonsShown());
    m_voidButton->setVisible(detail.voidShown());
    m_detail->show();
    // An empty serial number cancels any picture still wanted for the trade shown before.
    requestSignature(detail.wantsSignature() ? t.syssn : QString());
    // A copy is kept, so the trade can still be taken after a refresh clears the model.
    m_selected = t;
    m_selectedName = detail.tradeName();
    // A list answer that arrives while the merchant is elsewhere (the window
    // hid this page when it moved on; another trade may be under way) changes
    // this page's view only.
    if (!isHidden() && !ZVManager::tradeBusy)
        takeSelectedTrade();
}

bool TradeListWidget::takeSelectedTrade()
{
    // While another trade is in progress the session fields are left untouched and no action
    // starts.
    if (ZVManager::tradeBusy) {
        emit notify(QStringLiteral("交易进行中，请稍后再试"));
        return false;
    }
    const TradeListItem &t = m_selected;
    const QString yuan = ZVManager::centsToYuan(t.txamt);
    ZVManager::issuerBank = t.issuerbank;
    ZVManager::shownCardNo = t.cardcd;
    ZVManager::displayAmount = yuan;
    // The yuan text with its point removed, so "12.50" becomes "1250".
    ZVManager::txamt = QString(yuan).remove(u'.');
    ZVManager::syssn = t.syssn;
    ZVManager::origDtm = t.tradeTime;
    ZVManager::contact = t.contact;
    // The resend dialog starts with this trade's own number, never with one
    // typed for another customer's trade.
    ZVManager::resendContact = t.contact;
    ZVManager::origClisn = t.clisn;
    ZVManager::origBusicd = t.busicd;
    ZVManager::tradeName = m_selectedName;
    return true;
}

void TradeListWidget::requestSignature(const QString &syssn)
{
    // The wish is cleared first, so an empty or unusable serial number also cancels a pending
    // picture.
    m_wantedPicture.clear();
    if (syssn.isEmpty())
        return;
    if (!isPlainName(syssn)) {
        qCWarning(lcAccount) << "trade without a usable serial number: no signature picture";
        return;
    }
    m_wantedPicture = syssn;
    // One download at a time; while one runs, its handler starts the newest wanted picture
    // afterwards.
    if (m_fetchingPicture.isEmpty())
        startSignatureDownload();
}

void TradeListWidget::startSignatureDownload()
{
    m_fetchingPicture = m_wantedPicture;
    // The first 8 characters of the serial number name the remote folder. The handler reads the
    // picture back from tempDir under the serial number with ".png".
    const QString remote = ZVManager::signImageBaseUrl + m_fetchingPicture.left(8) + u'/' +
                           m_fetchingPicture + QStringLiteral(".jpg");
    m_server->DownloadPic(QStringLiteral("temp"), remote, m_fetchingPicture);
}

void TradeListWidget::downloadPicCompleted(bool ok)
{
    // When this page has no download running, the signal belongs to another page's download.
    if (m_fetchingPicture.isEmpty())
        return; // another page's download
    const QString fetched = m_fetchingPicture;
    m_fetchingPicture.clear();
    // A picture arrives for a trade the merchant has already left is not shown.
    if (ok && fetched == m_wantedPicture) {
        const QPixmap picture(ZVManager::tempDir + u'/' + fetched + QStringLiteral(".png"));
        if (!picture.isNull()) {
            m_signature->setPixmap(
                picture.scaled(SignatureSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            m_signature->show();
        }
    }
    // Example: the merchant selects A, then B while A downloads. A finishes, is not shown, and B's
    // download starts.
    if (!m_wantedPicture.isEmpty() && m_wantedPicture != fetched)
        startSignatureDownload();
}
