#pragma once

#include "TradeEndPage.h"

class QLabel;
class QMovie;
class QPushButton;
class QStackedLayout;
class QTimer;
class ServerApi;

// The order another program handed over for a card payment. The page asks
// the server for the order and shows it when it can be paid; the merchant pays
// it (on to the swipe page) or cancels. Whenever the order payment ends here,
// the ordering program's callback address is opened and the window hides.
class OrderInfoWidget : public TradeEndPage
{
    Q_OBJECT

public:
    static constexpr int SwipePage = 5;
    static constexpr int OrderPayment = 3;
    // An order query unanswered for the server's online time-out (or this
    // long, before the server has named one) counts as failed.
    static constexpr int FallbackQueryTimeoutMs = 30000;

    enum class View { Loading, Order, Message };

    explicit OrderInfoWidget(QWidget *parent = nullptr);

    View view() const { return m_view; }
    // The order view's lines and the message view's text, without markup.
    QStringList orderLines() const;
    QString messageText() const;
    QPushButton *payButton() const { return m_pay; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *doneButton() const { return m_done; }
    QPushButton *retryButton() const { return m_retry; }
    bool busyRingRunning() const;

public slots:
    void NavigatedToPage() override;
    void orderRequestCompleted(bool result, const QString &message);
    void processTurntoSwipeCardPage();
    void processTurntoContentPage();
    void cancelPay();

private:
    void queryOrder();
    void queryFailed();
    void showView(View view);
    void showMessage(const QString &text, bool retry);
    void showOrder(const QVariantMap &row);

    ServerApi *m_server;
    QTimer *m_queryTimer;
    bool m_awaiting = false;
    View m_view = View::Loading;
    QStackedLayout *m_views;
    QMovie *m_ring;
    QLabel *m_ringLabel;
    QList<QLabel *> m_lines;
    QLabel *m_message;
    QPushButton *m_pay;
    QPushButton *m_cancel;
    QPushButton *m_done;
    QPushButton *m_retry;
};
