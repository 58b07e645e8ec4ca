#pragma once

#include "PageWidget.h"

class QCheckBox;
class QClickEdit;
class QClickLabel;
class QPushButton;
class QTimer;
class ServerApi;

// Page 0: the merchant logs in with phone number and password. The page makes
// sure the session is configured (Init), logs in, remembers the account (and,
// when asked, the password in the platform's credential store) and moves on
// to the amount page, or to the order page when an order is waiting.
class Login_widget : public PageWidget
{
    Q_OBJECT

public:
    static constexpr int LoadingIntervalMs = 800;

    explicit Login_widget(QWidget *parent = nullptr);

    void disableLoginButton();
    void enableLoginButton();

    QClickEdit *accountEdit() const { return m_account; }
    QClickEdit *passwordEdit() const { return m_password; }
    QCheckBox *rememberBox() const { return m_remember; }
    QPushButton *loginButton() const { return m_loginButton; }

signals:
    void loginSuccess();
    // The remembered password arrived from the credential store (or did not).
    void rememberedPasswordLoaded(bool found);

public slots:
    void NavigatedToPage() override;
    void registerUrl();
    void forgetPWUrl();
    void pwfocusIn();
    void pwfocusOut();
    void login_button_clicked();
    void handleTimeOut();
    void setLoadingState();
    void setNormalState();
    void initCompleted(bool ok, const QString &text);
    void loginCompleted(bool ok, const QString &text);
    void updateLoginPageShowStatus();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rememberCredentials();
    void moveOldPasswordToStore(const QString &account);

    ServerApi *m_server;
    QClickEdit *m_account;
    QClickEdit *m_password;
    QCheckBox *m_remember;
    QPushButton *m_loginButton;
    QClickLabel *m_register;
    QClickLabel *m_forgot;
    QTimer *m_loadingTimer;
    QMetaObject::Connection m_initConnection;
    QMetaObject::Connection m_loadingConnection;
};
