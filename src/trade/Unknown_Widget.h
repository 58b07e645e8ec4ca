#pragma once

#include "TradeEndPage.h"

class QLabel;
class QMovie;
class QPushButton;
class ServerApi;

// The page of a trade whose payment got no answer. The merchant queries the
// trade's final state; the answer leads to the approved or the failure page,
// to a reversal of the trade, or, when nothing certain is known, to the advice
// to call customer service.
class Unknown_Widget : public TradeEndPage
{
    Q_OBJECT

public:
    // Where the page stands. The last three end the merchant's wait with the
    // trade still unsettled: it stays in the journal for the next login.
    enum class State {
        Ready,           // the query button is offered
        Querying,        // the trade query is out
        Reversing,       // the query asked for a reversal, which is out
        QueryFailed,     // no usable answer to the query
        ReversalInDoubt, // the reversal was refused or never confirmed
        CannotReverse,   // owed a reversal the server has none of (order, repayment, recharge)
    };

    explicit Unknown_Widget(QWidget *parent = nullptr);

    State state() const { return m_state; }
    QPushButton *button() const { return m_button; }
    QString titleText() const;
    QString messageText() const;
    bool busyRingShown() const;
    // The next entry settles a trade left unknown by an earlier run of the
    // program: the merchant is told, and the query starts by itself.
    void settleOnEntry() { m_settleOnEntry = true; }

public slots:
    void NavigatedToPage() override;
    void tradecheck();
    void tradefinished();
    void tradeinfoCompleted(bool ok, const QString &text);
    void reversalCompleted(bool ok, const QString &text);

private:
    // The request of this page whose answer is awaited. Answers to requests
    // other pages sent (the trading page reverses trades too) are not ours.
    enum class Awaiting { Nothing, Query, Reversal, ReversalIc };

    void sendReversal();
    void queryFailed();
    void cannotReverse();
    // The merchant is sent to customer service; the trade stays unsettled.
    void endInDoubt(State state, const QString &text);
    void showRing(bool on);
    void setMessage(const QString &text);
    void setButton(const QString &text, void (Unknown_Widget::*slot)());

    ServerApi *m_server;
    Awaiting m_awaiting = Awaiting::Nothing;
    State m_state = State::Ready;
    bool m_settleOnEntry = false;
    int queryReversalAttempts = 1;
    QLabel *m_picture = nullptr;
    QMovie *m_ring = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_button = nullptr;
    QMetaObject::Connection m_buttonSlot;
};
