#pragma once

#include "PageWidget.h"

class QLabel;
class QListView;
class QProgressBar;
class RefreshButton;
class ServerApi;
class SettlementListDelegate;
class SettlementListModel;

// The merchant's account: who is logged in, today's trade count and amount,
// the card quotas with the remaining monthly credit quota as a bar, and the
// last settlements. Operators are not shown the settlements.
class AccountWidget : public PageWidget
{
    Q_OBJECT

public:
    static constexpr int HeaderPieceLength = 11;

    explicit AccountWidget(QWidget *parent = nullptr);

    QString headerText() const;
    QString todayAmountText() const;
    QString todayCountText() const;
    // Remaining monthly credit, credit per trade, credit per month, debit per trade.
    QStringList quotaTexts() const;
    QProgressBar *quotaBar() const { return m_bar; }
    QListView *settlementView() const { return m_view; }
    SettlementListModel *settlementModel() const { return m_model; }
    SettlementListDelegate *settlementDelegate() const { return m_delegate; }
    QLabel *notePanel() const { return m_note; }
    RefreshButton *refreshButton() const { return m_refresh; }

public slots:
    void NavigatedToPage() override;
    void RequestTradeListDataCompleted(bool result, const QString &message);
    void RequestSettlementListDataCompleted(bool result, const QString &message);
    void RequestQuotaInfoCompleted(bool result, const QString &message);
    void startRefresh();
    // Every figure back to its initial text, and nothing left of the last
    // merchant's settlements.
    void resetContents();

private:
    QWidget *buildLeftColumn();
    QWidget *buildRightArea();
    void showHeader();
    void requestAll();
    // Reports a failed answer; true when the answer was a success.
    bool answerSucceeded(bool result, const QVariantMap &reply);
    void showNote(const QString &text);

    ServerApi *m_server;
    SettlementListModel *m_model;
    SettlementListDelegate *m_delegate;
    QLabel *m_header = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_amount = nullptr;
    QLabel *m_creditRemain = nullptr;
    QLabel *m_creditPerTrade = nullptr;
    QLabel *m_creditMonth = nullptr;
    QLabel *m_debitPerTrade = nullptr;
    QProgressBar *m_bar = nullptr;
    QListView *m_view = nullptr;
    QLabel *m_note = nullptr;
    RefreshButton *m_refresh = nullptr;
    QMetaObject::Connection m_statsAnswer;
    QMetaObject::Connection m_quotaAnswer;
    QMetaObject::Connection m_settleAnswer;
};
