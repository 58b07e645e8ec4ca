/*
 * Runs the login page in a fixed order. A click or Enter checks the fields and puts the page into
 * its loading state. Init runs first when the session has not had it, and Login follows. The
 * replies come back as ServerApi signals, handled in initCompleted and loginCompleted, and each of
 * these returns the page to its normal state on failure. On success the account, and the password
 * when asked for, are stored and the session fields are filled from the reply before the page
 * moves on. Much of the code keeps the keyboard focus on the page while widgets are disabled.
 */
#include "Login_widget.h"
#include "ResourcePixmap.h"

#include "CredentialStore.h"
#include "DeploymentConfig.h"
#include "InitReply.h"
#include "JsonCodec.h"
#include "MainWidget.h"
#include "QClickEdit.h"
#include "QClickLabel.h"
#include "ServerApi.h"
#include "ZVManager.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString kAccountHint = QStringLiteral("手机号");
const QString kPasswordHint = QStringLiteral("密码");
const QString kLoading = QStringLiteral("登录中");
const QString kNetworkRetry = QStringLiteral("网络不可用，请重试");

// Alpha 255 gives the enabled look and 135 the faded, disabled one. The same value goes into the
// border and both gradient stops.
QString buttonStyle(int alpha)
{
    return QStringLiteral(
               "QPushButton{color:white;font-size:14px;border:1px solid rgba(3,133,204,%1);"
               "border-radius:3px;background:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
               "stop:0 rgba(64,180,232,%1),stop:1 rgba(0,158,228,%1));}")
        .arg(alpha);
}

// Login is allowed only with respcd "0000" and a usercd of 0, 2, 3 or 4. For example, usercd 1 is
// refused and the reply's resperr is shown. A missing usercd reads as 0, so it is allowed.
bool loginAllowed(const QVariantMap &reply)
{
    if (reply.value(QStringLiteral("respcd")).toString() != QLatin1String("0000"))
        return false;
    const int usercd = reply.value(QStringLiteral("usercd")).toInt();
    return usercd == 0 || usercd == 2 || usercd == 3 || usercd == 4;
}
} // namespace

Login_widget::Login_widget(QWidget *parent)
    : PageWidget(parent)
    , m_server(ServerApi::instance())
    , m_account(new QClickEdit(this))
    , m_password(new QClickEdit(this))
    , m_remember(new QCheckBox(QStringLiteral("记住密码"), this))
    , m_loginButton(new QPushButton(QStringLiteral("登录"), this))
    , m_register(new QClickLabel(this))
    , m_forgot(new QClickLabel(this))
    , m_loadingTimer(new QTimer(this))
{
    setFixedSize(800, 457);
    auto *banner = new QLabel(this);
    banner->setFixedSize(798, 240);
    banner->setScaledContents(true);
    banner->setPixmap(ResourcePixmap::load(QStringLiteral(":/login/banner")));

    const QString labelStyle = QStringLiteral("color:#545759;font-size:12px;");
    auto *accountLabel = new QLabel(QStringLiteral("账号："), this);
    auto *passwordLabel = new QLabel(QStringLiteral("密码："), this);
    for (QWidget *w : std::initializer_list<QWidget *>{accountLabel, passwordLabel, m_remember})
        w->setStyleSheet(labelStyle);
    // The links turn blue (and underlined) under the pointer, as links do
    // elsewhere in the program.
    for (QClickLabel *link : {m_register, m_forgot})
        link->setStyleSheet(QStringLiteral("QLabel{color:#545759;font-size:12px;}"
                                           "QLabel:hover{color:rgb(64,180,232);}"));
    m_account->setFixedSize(220, 38);
    m_password->setFixedSize(220, 38);
    m_account->setHint(kAccountHint);
    m_password->setHint(kPasswordHint);
    m_loginButton->setFixedSize(128, 38);
    m_loginButton->setText(QStringLiteral("登  录"));
    // Applies the enabled style before the page is first shown.
    enableLoginButton();
    m_register->setText(QStringLiteral("注册账号"));
    m_register->setToolTip(QStringLiteral("点击注册账号"));
    m_forgot->setText(QStringLiteral("忘记密码"));
    m_forgot->setToolTip(QStringLiteral("点击找回密码"));

    auto *form = new QGridLayout;
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(12);
    form->addWidget(accountLabel, 0, 0, Qt::AlignRight);
    form->addWidget(m_account, 0, 1);
    form->addWidget(m_register, 0, 2);
    form->addWidget(passwordLabel, 1, 0, Qt::AlignRight);
    form->addWidget(m_password, 1, 1);
    form->addWidget(m_forgot, 1, 2);
    form->addWidget(m_remember, 2, 1);
    form->addWidget(m_loginButton, 3, 1);
    auto *formRow = new QHBoxLayout;
    formRow->addStretch();
    formRow->addLayout(form);
    formRow->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 0, 1, 0);
    layout->addWidget(banner);
    layout->addSpacing(16);
    layout->addLayout(formRow);
    layout->addStretch();

    // The timer's timeout is connected only while loading; setLoadingState makes the connection.
    m_loadingTimer->setInterval(LoadingIntervalMs);
    // The page filters its own events, so a press on empty page area can take the focus off a text
    // field (see eventFilter).
    installEventFilter(this);
    // This stays connected for the page's whole lifetime. InitFinished, by contrast, is connected
    // separately for each attempt.
    connect(m_server, &ServerApi::LoginFinished, this, &Login_widget::loginCompleted);
    connect(m_register, &QClickLabel::LabelClicked, this, &Login_widget::registerUrl);
    connect(m_forgot, &QClickLabel::LabelClicked, this, &Login_widget::forgetPWUrl);
    connect(m_password, &QClickEdit::LineEditFocusIn, this, &Login_widget::pwfocusIn);
    connect(m_password, &QClickEdit::LineEditFocusOut, this, &Login_widget::pwfocusOut);
    connect(m_loginButton, &QPushButton::clicked, this, &Login_widget::login_button_clicked);
    // Fills in the account, and possibly the password, from earlier sessions before the page is
    // first shown.
    updateLoginPageShowStatus();
    // The page is on show at start without being navigated to.
    m_loginButton->setFocus();
}

void Login_widget::disableLoginButton()
{
    // A focused widget that is disabled hands its focus on to the next one,
    // here the account field, which would drop its hint. The page holds the
    // focus meanwhile; Enter still reaches it.
    if (window()->focusWidget() == m_loginButton)
        setFocus();
    m_loginButton->setEnabled(false);
    m_loginButton->setStyleSheet(buttonStyle(135));
}

void Login_widget::enableLoginButton()
{
    m_loginButton->setEnabled(true);
    m_loginButton->setStyleSheet(buttonStyle(255));
    // The focus the page held goes back to the button; a field the merchant
    // has clicked into meanwhile keeps it.
    if (window()->focusWidget() == this)
        m_loginButton->setFocus();
}

void Login_widget::updateLoginPageShowStatus()
{
    // With no stored account nothing is filled in, not even a remembered password.
    const QString account = ZVManager::readSetting(QString(ZVManager::KeyAccount));
    if (account.isEmpty())
        return;
    m_account->setText(account);
    m_account->setFont(m_password->font());
    // The password is fetched only when the remember flag was stored as the text "true".
    if (ZVManager::readSetting(QString(ZVManager::KeyRemember)) != QLatin1String("true"))
        return;
    // Called before the store is asked, so a password still in the settings file has been handed
    // to the store first.
    moveOldPasswordToStore(account);
    // The answer comes back through a callback that has this page as its context.
    // rememberedPasswordLoaded is emitted whether or not a password was found.
    CredentialStore::instance()->readPassword(
        account, this, [this](bool ok, const QString &password) {
            const bool found = ok && !password.isEmpty();
            // Typing may have begun meanwhile; a late answer never overwrites it.
            if (found && m_password->showsHint() && !m_password->hasFocus()) {
                m_password->setText(password);
                // Echo mode is set here because putting text in the field does not go through
                // pwfocusIn.
                m_password->setEchoMode(QLineEdit::Password);
                m_remember->setChecked(true);
            }
            emit rememberedPasswordLoaded(found);
        });
}

void Login_widget::moveOldPasswordToStore(const QString &account)
{
    // Earlier versions kept the password in the settings file; it moves to the
    // credential store once and leaves the file. Where no store exists it is
    // not kept at all.
    const QString key = QString(ZVManager::KeyPassword);
    const QString oldPassword = ZVManager::readSetting(key);
    if (oldPassword.isEmpty())
        return;
    CredentialStore::instance()->writePassword(account, oldPassword, this);
    // The key is blanked rather than removed. The next start reads an empty value and skips the
    // move.
    ZVManager::writeSetting(key, QString());
}

void Login_widget::login_button_clicked()
{
    // Enter reaches this slot through keyPressEvent even while loading. The disabled button is
    // what stops a second request.
    if (!m_loginButton->isEnabled())
        return;
    if (!m_server->getOnlineState()) {
        emit notify(QStringLiteral("当前网络不可用"));
        return;
    }
    // Read once, before the loading state disables the fields: a field that
    // loses the focus then shows its hint again as its text.
    const QString account = m_account->input().trimmed();
    const QString password = m_password->input().trimmed();
    if (account.isEmpty()) {
        emit notify(QStringLiteral("请您输入手机号"));
        return;
    }
    if (password.isEmpty()) {
        emit notify(QStringLiteral("请您输入密码"));
        return;
    }
    // The loading state is set before the request goes out, so a second click or Enter is refused
    // while it runs.
    setLoadingState();
    ZVManager::userAccount = account;
    ZVManager::password = password;
    // Init runs once per session. After that, a login goes straight to Login.
    if (ZVManager::initDone) {
        m_server->Login();
        return;
    }
    // The connection is kept so initCompleted can cut it at once. An InitFinished emitted later
    // for another caller then no longer reaches this page.
    m_initConnection =
        connect(m_server, &ServerApi::InitFinished, this, &Login_widget::initCompleted);
    m_server->Init();
}

void Login_widget::initCompleted(bool ok, const QString &text)
{
    // Disconnected first, whatever the outcome, so each attempt handles exactly one Init reply.
    disconnect(m_initConnection);
    const QVariantMap reply = JsonCodec::parse(text).toMap();
    // ok false means the request itself failed and shows the network text. A reply with any other
    // respcd shows the server's resperr instead.
    if (ok && reply.value(QStringLiteral("respcd")).toString() == QLatin1String("0000")) {
        InitReply::apply(reply);
        ZVManager::initDone = true;
        // The page stays in the loading state; loginCompleted is what ends it.
        m_server->Login();
        return;
    }
    setNormalState();
    emit notify(ok ? reply.value(QStringLiteral("resperr")).toString() : kNetworkRetry);
}

void Login_widget::loginCompleted(bool ok, const QString &text)
{
    // The normal state is restored before any outcome is handled, so the fields are usable again
    // after success as well as failure.
    setNormalState();
    if (!ok) {
        emit notify(kNetworkRetry);
        return;
    }
    const QVariantMap reply = JsonCodec::parse(text).toMap();
    if (!loginAllowed(reply)) {
        emit notify(reply.value(QStringLiteral("resperr")).toString());
        return;
    }
    // Credentials are stored only after the server has accepted them.
    rememberCredentials();

    ZVManager::opUid = reply.value(QStringLiteral("opuid")).toString();
    ZVManager::userId = reply.value(QStringLiteral("userid")).toString();
    ZVManager::merchantName = reply.value(QStringLiteral("mchntnm")).toString();
    // Names longer than ten characters become their first nine plus "...". For example, an
    // 11-character name is shown as 12 characters: nine letters and the three dots.
    ZVManager::merchantShortName = ZVManager::merchantName.size() <= 10
                                       ? ZVManager::merchantName
                                       : ZVManager::merchantName.left(9) + QStringLiteral("...");
    // This flag is only ever set here, never cleared. A later login whose reply lacks need_update
    // leaves it as it was.
    if (reply.value(QStringLiteral("need_update")).toString() == QLatin1String("1"))
        ZVManager::keyUpdateNeeded = true;
    ZVManager::loggedIn = true;
    emit loginSuccess();
    // A tradeType of 3 leads to the order page; any other value leads to the amount page.
    emit signalNavigateToPage(ZVManager::tradeType == 3 ? MainWidget::OrderPage
                                                        : MainWidget::AmountPage);
}

void Login_widget::rememberCredentials()
{
    // The account is always saved. Only the password depends on the checkbox.
    ZVManager::writeSetting(QString(ZVManager::KeyAccount), ZVManager::userAccount);
    CredentialStore *store = CredentialStore::instance();
    if (m_remember->isChecked()) {
        store->writePassword(ZVManager::userAccount, ZVManager::password, this);
        ZVManager::writeSetting(QString(ZVManager::KeyRemember), QStringLiteral("true"));
    } else {
        // Unchecking removes any password stored by an earlier login and also empties the field.
        store->deletePassword(ZVManager::userAccount, this);
        ZVManager::writeSetting(QString(ZVManager::KeyRemember), QStringLiteral("false"));
        m_password->clear();
    }
}

void Login_widget::setLoadingState()
{
    // The fields are disabled below; the focus waits on the page instead of
    // wandering off to the title bar.
    if (isAncestorOf(window()->focusWidget()))
        setFocus();
    disableLoginButton();
    m_account->setEnabled(false);
    m_password->setEnabled(false);
    m_remember->setEnabled(false);
    // Disconnecting first stops repeated calls from stacking connections, which would add several
    // dots per tick.
    disconnect(m_loadingConnection);
    m_loadingConnection =
        connect(m_loadingTimer, &QTimer::timeout, this, &Login_widget::handleTimeOut);
    m_loadingTimer->start();
    m_loginButton->setText(kLoading);
}

void Login_widget::setNormalState()
{
    enableLoginButton();
    m_account->setEnabled(true);
    m_password->setEnabled(true);
    m_remember->setEnabled(true);
    // Stopping and disconnecting end the animation. The caption is reset explicitly because the
    // last tick may have left dots on it.
    m_loadingTimer->stop();
    disconnect(m_loadingConnection);
    m_loginButton->setText(QStringLiteral("登录"));
}

void Login_widget::handleTimeOut()
{
    const QString text = m_loginButton->text();
    // The caption cycles from kLoading through one, two and three dots and back again, one step
    // each LoadingIntervalMs. For example, after three ticks it reads kLoading plus "...", and the
    // fourth tick restores plain kLoading.
    m_loginButton->setText(text == kLoading + QStringLiteral("...") ? kLoading : text + u'.');
}

void Login_widget::pwfocusIn()
{
    m_password->setEchoMode(QLineEdit::Password);
}

void Login_widget::pwfocusOut()
{
    // Normal echo lets the hint text be read when the field is empty or showing its hint again.
    if (m_password->text().isEmpty() || m_password->showsHint())
        m_password->setEchoMode(QLineEdit::Normal);
}

void Login_widget::NavigatedToPage()
{
    // While an update check holds the button, the page keeps the focus for it.
    if (m_loginButton->isEnabled())
        m_loginButton->setFocus();
    else
        setFocus();
}

void Login_widget::registerUrl()
{
    ZVManager::openWithShell(DeploymentConfig::instance().text(ConfigKey::WebRegister));
}

void Login_widget::forgetPWUrl()
{
    ZVManager::openWithShell(DeploymentConfig::instance().text(ConfigKey::WebResetPassword));
}

void Login_widget::keyPressEvent(QKeyEvent *event)
{
    // Both the Return key and the keypad Enter key submit, through the same checks as a click.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        login_button_clicked();
        return;
    }
    PageWidget::keyPressEvent(event);
}

bool Login_widget::eventFilter(QObject *watched, QEvent *event)
{
    // A press delivered to the page itself takes the focus away from either text field.
    if (watched == this && event->type() == QEvent::MouseButtonPress) {
        QWidget *focused = focusWidget();
        if (focused == m_account || focused == m_password)
            focused->clearFocus();
    }
    return PageWidget::eventFilter(watched, event);
}
