#include "RepealDialog.h"

#include "QClickEdit.h"
#include "ZVManager.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

RepealDialog::RepealDialog(QWidget *parent)
    : MiraStyleDialog(parent)
    , m_password(new QClickEdit(contentWidget()))
    , m_confirm(new QPushButton(QStringLiteral("确 认"), contentWidget()))
{
    setTitle(QStringLiteral("撤销交易"));
    auto *icon = new QLabel(contentWidget());
    icon->setPixmap(QPixmap(QStringLiteral(":/resend/mima")));
    m_password->setFixedSize(180, 38);
    m_password->setHint(QStringLiteral("卓维登录密码"));
    m_confirm->setFixedSize(128, 38);
    m_confirm->setProperty("role", QStringLiteral("blue"));
    m_confirm->setCursor(Qt::PointingHandCursor);
    m_confirm->setAutoDefault(false);

    auto *passwordRow = new QHBoxLayout;
    passwordRow->addStretch();
    passwordRow->addWidget(icon);
    passwordRow->addWidget(m_password);
    passwordRow->addStretch();
    auto *layout = new QVBoxLayout(contentWidget());
    layout->addStretch();
    layout->addLayout(passwordRow);
    layout->addSpacing(12);
    layout->addWidget(m_confirm, 0, Qt::AlignHCenter);
    layout->addStretch();

    connect(m_confirm, &QPushButton::clicked, this, &RepealDialog::confirm);
    connect(m_password, &QClickEdit::LineEditFocusIn, this, &RepealDialog::pwfocusIn);
    connect(m_password, &QClickEdit::LineEditFocusOut, this, &RepealDialog::pwfocusOut);
    installEventFilter(this);
    contentWidget()->installEventFilter(this);
    // The field starts without the focus, so that its hint can be read.
    m_confirm->setFocus();
}

RepealDialog::~RepealDialog()
{
    // The field loses its focus while the dialog is taken apart; its focus
    // signals must not reach the part already gone.
    m_password->disconnect(this);
}

void RepealDialog::confirm()
{
    // The whole typed text against the whole password: nothing typed (or the
    // hint) never matches, not even a session without a password.
    const QString typed = m_password->enteredText();
    if (typed.isEmpty() || typed != ZVManager::password) {
        showMessage(true, QStringLiteral("密码错误！"));
        return;
    }
    if (!ZVManager::miraConnected) {
        showMessage(true, QStringLiteral("未连接MIRA"));
        return;
    }
    ZVManager::tradeType = Void;
    ZVManager::contact = QStringLiteral("0");
    closeDialog();
    emit signalNavigateToPage(SwipePage);
}

void RepealDialog::pwfocusIn()
{
    m_password->setEchoMode(QLineEdit::Password);
}

void RepealDialog::pwfocusOut()
{
    if (m_password->text().isEmpty() || m_password->showsHint())
        m_password->setEchoMode(QLineEdit::Normal);
}

void RepealDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        confirm();
        return;
    }
    MiraStyleDialog::keyPressEvent(event);
}

bool RepealDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Only the dialog and its content area are watched: a press beside the field.
    if (event->type() == QEvent::MouseButtonPress && m_password->hasFocus())
        m_password->clearFocus();
    return MiraStyleDialog::eventFilter(watched, event);
}
