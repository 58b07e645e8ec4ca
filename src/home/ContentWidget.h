#pragma once

#include "PageWidget.h"

#include <QHash>

class FirmwareReader;
class PushButton;
class QClickLabel;
class QLabel;
class QPushButton;
class ServerApi;

// The home page of a logged-in merchant: the sale amount is typed on a keypad
// (or the keyboard) and the swipe button starts the sale. The page also shows
// the server's notice and hot post, offers the desktop calculator, and checks
// the PC/SC reader's firmware: too old leads to the upgrade offer, otherwise
// the reader is reported to the server once per terminal id.
class ContentWidget : public PageWidget
{
    Q_OBJECT

public:
    static constexpr int MaxIntegerDigits = 7;
    // Room between the news panel's edge and its lines.
    static constexpr int NewsMargin = 16;

    // `reader` defaults to the process-wide reader.
    explicit ContentWidget(QWidget *parent = nullptr, FirmwareReader *reader = nullptr);

    QString amountText() const;
    QString noticeText() const;
    QString hotPostText() const;
    QString currentHotPostUrl() const { return hotPostUrl; }
    QPushButton *swipeButton() const;
    QPushButton *calculatorButton() const { return m_calculatorButton; }
    QClickLabel *hotPostLabel() const { return m_hotPostLabel; }
    // Keypad buttons: "0".."9", "dot", "cancel", "clear", "swipe".
    PushButton *keypadButton(const QString &name) const;

    // The settings entry that records the reader reported for a terminal id.
    static QString reportedReaderKey(const QString &terminalId);

signals:
    void showUpgrade();

public slots:
    void zero_button_clicked() { digitStep(QStringLiteral("0")); }
    void one_button_clicked() { digitStep(QStringLiteral("1")); }
    void two_button_clicked() { digitStep(QStringLiteral("2")); }
    void three_button_clicked() { digitStep(QStringLiteral("3")); }
    void four_button_clicked() { digitStep(QStringLiteral("4")); }
    void five_button_clicked() { digitStep(QStringLiteral("5")); }
    void six_button_clicked() { digitStep(QStringLiteral("6")); }
    void seven_button_clicked() { digitStep(QStringLiteral("7")); }
    void eight_button_clicked() { digitStep(QStringLiteral("8")); }
    void nine_button_clicked() { digitStep(QStringLiteral("9")); }
    void dot_button_clicked();
    void cancel_button_clicked();
    void clear_button_clicked();
    void swipe_button_clicked();
    void jisuanqi_button_clicked();
    void openHotPosts();
    void terminalIdReceived(bool ok, const QString &text);
    void hotPostDataReceived(bool ok, const QString &text);
    void updateHotpostContent(const QString &postContent, const QString &postUrl);
    void GetVersion(const QByteArray &version, bool result);
    void NavigatedToPage() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void digitStep(const QString &digit);
    void showAmount();
    QWidget *buildAmountPanel();
    QWidget *buildNewsPanel();
    QWidget *buildKeypad();

    ServerApi *m_server;
    FirmwareReader *m_reader;
    QMetaObject::Connection m_versionReady;

    QString integerPart = QStringLiteral("0");
    QString firstDecimal = QStringLiteral("0");
    QString secondDecimal = QStringLiteral("0");
    int entryMode = 1;
    int deleteState = 1;
    QString hotPostUrl;
    QString m_reportedTerminalId; // null until a report was sent

    QLabel *m_amountLabel = nullptr;
    QPushButton *m_calculatorButton = nullptr;
    QLabel *m_noticeLabel = nullptr;
    QClickLabel *m_hotPostLabel = nullptr;
    QHash<QString, PushButton *> m_keys;
};
