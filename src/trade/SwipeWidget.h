#pragma once

#include "PageWidget.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

class CommandThread3;
class MiraPort;
class QLabel;
class QThread;
class QTimer;
class ServerApi;
class UpdateKeyThread;
class miradevice;

// Where every card trade meets the reader. On entry the page makes sure the
// reader holds keys for the logged-in merchant (activation, and a key load
// when the server has new keys), then starts one card read and waits; the
// card data goes into the session and the trade moves on to the signature or
// the trading page. Any failure is told to the merchant and the trade goes
// back where it came from. The page has no button: the cardholder cancels on
// the reader.
class SwipeWidget : public PageWidget
{
    Q_OBJECT

public:
    // The PC/SC read starts this long after entry, once the page is shown.
    static constexpr int SwipeDelayMs = 5 * 100;
    // A key envelope is loaded into the reader in blocks of this size.
    static constexpr int EnvelopeBlock = 256;

    explicit SwipeWidget(QWidget *parent = nullptr);
    ~SwipeWidget() override;

    // Ends the trade on the swipe page: clears tradeBusy and gives the page the
    // trade came from (a repayment or recharge also asks the web page to reload).
    static int abandonTrade();
    // Whether the reader must be activated before the next card read: the
    // session asks for it, or the stored keys are missing or belong to
    // another reader.
    static bool activationNeeded();

    QLabel *amountLabel() const { return m_amount; }

signals:
    // False when the reader is gone.
    void showDisconnect(bool connected);

public slots:
    void NavigatedToPage() override;
    void activeCompleted(bool result, const QString &message);
    void updateKeyCompleted(bool result, const QString &message);
    void updateKeyTaskOver(bool result);
    // The card read on the PC/SC reader (from the timer) and on the serial
    // reader (through its worker).
    void Swipe();
    void Swipe3();
    // The reader's answer: card data on to the next page, or the failure told.
    void getTrackInfoCompleted(const QByteArray &cardinfo, const QByteArray &cardPwd,
                               const QByteArray &mac, bool result, const QString &resperr);
    // End the worker (its event loop quits, it is deleted once its thread has
    // ended) and let go of it.
    void deleteThread();
    void deleteUpdateKeyThread();

private slots:
    // The PC/SC reader's answer to card read `request`; taken only when it is
    // this page's read under way.
    void tradeAnswered(quint64 request, const QByteArray &cardinfo, const QByteArray &cardPwd,
                       const QByteArray &mac, bool result, const QString &resperr);

private:
    enum class Step { Idle, Activating, FetchingKeys, LoadingKeys, Reading };

    // Each answer is taken only in the step that waits for it, and only while
    // the trade is still on: a late answer after the trade was abandoned
    // changes nothing.
    bool awaiting(Step step) const;
    void startSwipe();
    void leave(const QString &message);
    // A key server's answer that is there and approved; otherwise the trade
    // leaves with the server's failure.
    bool acceptedReply(bool result, const QString &message, QVariantMap *reply);
    void startWorker(QThread *worker, void (SwipeWidget::*onFinished)());
    void endWorker(QThread *worker);
    // Withdraws the PC/SC card read this page asked for, if any is open.
    void withdrawRead();

    miradevice *m_device;
    MiraPort *m_port;
    ServerApi *m_server;
    QTimer *swipeTimer;
    CommandThread3 *swipeWorker = nullptr;
    UpdateKeyThread *keyWorker = nullptr;
    QByteArray newTckBytes;
    QString newKeyVersion;
    Step m_step = Step::Idle;
    bool m_readingSerial = false; // the reader kind of the read under way
    quint64 m_request = 0;        // the PC/SC card read under way, 0 when none

    QLabel *m_amount = nullptr;
};
