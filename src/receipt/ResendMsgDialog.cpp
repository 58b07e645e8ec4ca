/*
 * Lets the merchant resend a trade's electronic receipt. The number field starts with the
 * session's last resend contact. resendMsg checks the number and the network, stores the number in
 * ZVManager::resendContact and asks ServerApi for the resend; sendResult shows the server's
 * answer. m_sending ties the two halves together: it is set when a request goes out, blocks
 * further sends and makes sendResult ignore answers that arrive while this dialog has no request
 * pending.
 */
#include "ResendMsgDialog.h"

#include "JsonCodec.h"
#include "QClickEdit.h"
#include "ServerApi.h"
#include "ZVManager.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString kSend = QStringLiteral("发 送");
} // namespace

ResendMsgDialog::ResendMsgDialog(QWidget *parent)
    : MiraStyleDialog(parent)
    , m_server(ServerApi::instance())
    , m_number(new QClickEdit(contentWidget()))
    , m_send(new QPushButton(kSend, contentWidget()))
{
    setTitle(QStringLiteral("发送电子收据"));
    auto *icon = new QLabel(contentWidget());
    icon->setPixmap(QPixmap(QStringLiteral(":/sms/duanxin")));
    m_number->setFixedSize(180, 38);
    m_number->setHint(QStringLiteral("手机号"));
    // A stored "0" stands for a trade sent without a number.
    if (!ZVManager::resendContact.isEmpty() && ZVManager::resendContact != QLatin1String("0"))
        m_number->setEnteredText(ZVManager::resendContact);
    m_send->setFixedSize(128, 38);
    m_send->setProperty("role", QStringLiteral("blue"));
    m_send->setCursor(Qt::PointingHandCursor);
    // Return is handled by the dialog itself, once per press.
    m_send->setAutoDefault(false);

    auto *numberRow = new QHBoxLayout;
    numberRow->addStretch();
    numberRow->addWidget(icon);
    numberRow->addWidget(m_number);
    numberRow->addStretch();
    auto *layout = new QVBoxLayout(contentWidget());
    layout->addStretch();
    layout->addLayout(numberRow);
    layout->addSpacing(12);
    layout->addWidget(m_send, 0, Qt::AlignHCenter);
    layout->addStretch();

    connect(m_send, &QPushButton::clicked, this, &ResendMsgDialog::resendMsg);
    // Every ResendMsgFinished reaches this dialog, answers to other requests included; sendResult
    // filters them by m_sending.
    connect(m_server, &ServerApi::ResendMsgFinished, this, &ResendMsgDialog::sendResult);
    installEventFilter(this);
    // Presses on the dialog and on its content widget both pass through eventFilter.
    contentWidget()->installEventFilter(this);
    // The field starts without the focus, so that its hint can be read.
    m_send->setFocus();
}

// Checks run in order: empty, then format, then network. The first that fails shows its message
// and nothing is sent.
void ResendMsgDialog::resendMsg()
{
    if (m_sending)
        return;
    const QString number = m_number->enteredText();
    if (number.isEmpty()) {
        showMessage(true, QStringLiteral("您还未输入手机号"));
        return;
    }
    if (!ZVManager::isMobileNumber(number)) {
        showMessage(true, QStringLiteral("请输入正确格式的手机号"));
        return;
    }
    if (!m_server->getOnlineState()) {
        showMessage(true, QStringLiteral("当前网络不可用"));
        return;
    }
    // The request is given no arguments; the number is put in the session before it is made.
    ZVManager::resendContact = number;
    m_server->ResendMsgRequest();
    setSending(true);
}

void ResendMsgDialog::sendResult(bool result, const QString &content)
{
    // Only the answer to this dialog's own request.
    if (!m_sending)
        return;
    setSending(false);
    // On a failed request the returned content itself is shown as the error.
    if (!result) {
        showMessage(true, content);
        return;
    }
    const QVariantMap reply = JsonCodec::parse(content).toMap();
    // Only a respcd of "0000" counts as success; any other reply shows its resperr text.
    if (reply.value(QStringLiteral("respcd")).toString() == QLatin1String("0000"))
        showMessage(false, QStringLiteral("发送成功！"));
    else
        showMessage(true, reply.value(QStringLiteral("resperr")).toString());
}

void ResendMsgDialog::setSending(bool sending)
{
    m_sending = sending;
    // The disabled look is the faded blue of the shared style.
    m_send->setEnabled(!sending);
    m_send->setText(sending ? QStringLiteral("发送中...") : kSend);
}

// Return and Enter send only while the button is enabled, that is, not during a request, and never
// reach the base dialog.
void ResendMsgDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_send->isEnabled())
            resendMsg();
        return;
    }
    MiraStyleDialog::keyPressEvent(event);
}

bool ResendMsgDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Any press on the dialog or its content takes the focus from the number field; the event
    // still goes on to the base filter.
    if (event->type() == QEvent::MouseButtonPress && m_number->hasFocus())
        m_number->clearFocus();
    return MiraStyleDialog::eventFilter(watched, event);
}
