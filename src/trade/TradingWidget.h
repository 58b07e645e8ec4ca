#pragma once

#include "PageWidget.h"

#include <QMetaObject>
#include <QVariantMap>

#include <functional>

class MiraPort;
class QLabel;
class ServerApi;
class miradevice;

// Page 11: sends the trade the card was read for, settles it on the answer
// (approved, refused, reversed, or unknown when no answer came) and moves to
// the result page. A chip card first gets the issuer's answer, through the
// serial reader or the PC/SC reader's kernel; a card that refuses a trade the
// server approved has the trade reversed.
class TradingWidget : public PageWidget
{
    Q_OBJECT

public:
    // Issuer answers handed to a chip card: tag 8A with the response code.
    static constexpr QLatin1StringView ApprovedAnswer{"8A023030"};
    static constexpr QLatin1StringView RefusedAnswer{"8A023035"};

    explicit TradingWidget(QWidget *parent = nullptr);

    QString statusText() const { return m_statusText; }

public slots:
    void NavigatedToPage() override;
    void paymentCompleted(bool result, const QString &message);
    void paymentIcCompleted(bool result, const QString &message);
    void paymentIcMIRA3(bool result, const QString &message);
    void paymentIcMIRA2(bool result, const QString &message);
    void writeIcCompleted(const QString &result);
    void reversalCompleted(bool result, const QString &message);
    void reversalIcCompleted(bool result, const QString &message);

private:
    // The one server request the page waits for. Answers to requests it did
    // not send (another page's reversal, say) are left alone.
    enum class Awaiting { Nothing, Payment, PaymentIc, Reversal, ReversalIc };

    bool take(Awaiting request);
    void showDebugBox(const QString &text);
    // The answer by the magnetic-stripe rules; chip picks the IC reversal.
    void settle(bool ok, const QString &text, bool chip);
    void storeApproved(const QVariantMap &reply);
    void showApproved(const QString &replyText);
    void showBalance(const QVariantMap &reply);
    void showRefusal(const QVariantMap &reply);
    void reverseOnRequest(const QVariantMap &reply, bool chip);
    void showNoAnswer();
    // The card did not accept a trade the server approved.
    void cardDidNotComplete(bool declined);
    // From here on the trade is owed a reversal until the server confirms it.
    void oweReversal(bool chip);
    void sendReversal(bool chip);
    void reversalAnswer(bool ok, const QString &text, bool chip);
    // Hands the issuer's answer to the PC/SC reader's kernel; then() runs with
    // the kernel's result once the reader is done with the card.
    void completeChip(const QString &answerHex, std::function<void(int)> then);
    void chipCompleted(int kernelResult);
    void sendIcNotice();
    void go(int page);

    ServerApi *m_server;
    MiraPort *m_port;
    miradevice *m_device;
    QLabel *m_status;
    QString m_statusText;

    int reversalAttempts = 1;
    // The card never confirmed (or declined) the approved trade being reversed.
    bool m_cardIncomplete = false;
    QString pendingReply;
    Awaiting m_awaiting = Awaiting::Nothing;
    QMetaObject::Connection m_writeIc;
    std::function<void(int)> m_afterChip;
};
