#pragma once

#include "PageWidget.h"
#include "TradeListItem.h"

#include <QItemSelection>

class QLabel;
class QListView;
class QMovie;
class QPushButton;
class RefreshButton;
class ServerApi;
class TradeListDelegate;
class TradeListModel;

// The merchant's past trades, ten at a time, loading the next ten when the list
// is scrolled to its end. The selected trade is shown as a receipt with the
// cardholder's signature, and can be printed, its e-receipt sent again, or (a
// sale of today) voided; those actions read the trade from the session.
class TradeListWidget : public PageWidget
{
    Q_OBJECT

public:
    static constexpr int PageLength = 10;
    static constexpr QSize SignatureSize{186, 85};

    explicit TradeListWidget(QWidget *parent = nullptr);

    // A syssn is used in the picture's address and file name only when it is a
    // plain name: letters, digits, '-' and '_'.
    static bool isPlainName(const QString &syssn);

    TradeListModel *model() const { return m_model; }
    QListView *listView() const { return m_view; }
    TradeListDelegate *delegate() const { return m_delegate; }
    int nextStartIndex() const { return m_startIndex; }
    bool noMoreData() const { return m_noMoreData; }
    bool isBusy() const;
    QString upperText() const;
    QString lowerText() const;
    QLabel *signatureLabel() const { return m_signature; }
    QLabel *listMessage() const { return m_listMessage; }
    QPushButton *retryButton() const { return m_retryButton; }
    QPushButton *printButton() const { return m_printButton; }
    QPushButton *resendButton() const { return m_resendButton; }
    QPushButton *voidButton() const { return m_voidButton; }
    RefreshButton *refreshButton() const { return m_refreshButton; }

signals:
    void showResendMsgReady();
    void showRepealReady();
    void printReceipt();

public slots:
    void NavigatedToPage() override;
    void RequestTradeListDataCompleted(bool result, const QString &message);
    void onScrollBarValueChanged(int value);
    void handleSelectionChanged(const QItemSelection &selected);
    void downloadPicCompleted(bool ok);
    void tryAgainClicked();
    void startRefresh();

private:
    QWidget *buildListArea();
    QWidget *buildDetailPanel();
    QWidget *buildButtonColumn();
    void request();
    void listenToScrollBar(bool listen);
    void startBusy();
    void stopBusy();
    // A message in place of the list, optionally with the retry button.
    void showListMessage(const QString &text, bool retry);
    void hideDetail();
    void requestSignature(const QString &syssn);
    void startSignatureDownload();
    // Makes the trade chosen on this page the session's, for the receipt,
    // the resend and the void; refused (with a notice) while a trade is busy.
    bool takeSelectedTrade();

    ServerApi *m_server;
    TradeListModel *m_model;
    TradeListDelegate *m_delegate;
    QListView *m_view = nullptr;
    QLabel *m_busy = nullptr;
    QMovie *m_ring = nullptr;
    QLabel *m_listMessage = nullptr;
    QPushButton *m_retryButton = nullptr;
    QWidget *m_detail = nullptr;
    QLabel *m_upperText = nullptr;
    QLabel *m_signature = nullptr;
    QLabel *m_lowerText = nullptr;
    QPushButton *m_printButton = nullptr;
    QPushButton *m_resendButton = nullptr;
    QPushButton *m_voidButton = nullptr;
    RefreshButton *m_refreshButton = nullptr;

    int m_startIndex = 1;
    bool m_noMoreData = false;
    bool m_selectFirstRow = false;
    bool m_refreshing = false;
    QMetaObject::Connection m_answer;
    QMetaObject::Connection m_scroll;
    // The selected trade's picture, and the one being fetched: one download at
    // a time, so a late picture never lands on another trade.
    QString m_wantedPicture;
    QString m_fetchingPicture;
    TradeListItem m_selected; // the trade chosen on this page
    QString m_selectedName;
};
