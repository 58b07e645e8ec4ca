#pragma once

#include <QObject>
#include <QString>

class WebViewPage;

// The object "toolsWidget" that the payment server's service pages call from
// their scripts. Everything a page hands over is checked before it reaches the
// session: a trade starts only with an amount of whole cents and numbers made
// of digits.
class WebBridge : public QObject
{
    Q_OBJECT

public:
    // The most the amount keypad takes: 9 999 999.99 yuan, in cents.
    static constexpr qint64 MaxAmountCents = 999999999;

    explicit WebBridge(WebViewPage *page);

    // Cents as digits only, without leading zeros, from 1 to MaxAmountCents.
    static bool isAmount(const QString &text);
    static bool isCardNumber(const QString &text);
    static bool isPhoneNumber(const QString &text);

public slots:
    QString isMiraConnected();
    void creditCardTrans(const QString &creditacntcd, const QString &amount,
                         const QString &contactPhone);
    void phoneRecharge(const QString &phonenumber, const QString &amount);
    void ReturnToMainPage();
    void NavigatedToPage();

protected:
    // A page may ask the object to delete itself (every QObject slot is
    // reachable from the page's script); it stays.
    bool event(QEvent *event) override;

private:
    WebViewPage *m_page;
};
