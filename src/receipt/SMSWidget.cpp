/*
 * Builds the receipt-number page on a fixed 620 × 340 panel and turns the merchant's choice into
 * the session's contact. Next, by button or Return/Enter, checks the number and stores it in
 * ZVManager::contact; Skip clears it. Both then navigate to TradingPage. A failed check only emits
 * notify with a message and leaves the page and the contact as they were.
 */
#include "SMSWidget.h"

#include "PageControls.h"
#include "QClickEdit.h"
#include "ZVManager.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
using PageControls::richLabel;
const QString kHint = QStringLiteral("手机号");
} // namespace

SMSWidget::SMSWidget(QWidget *parent)
    : PageWidget(parent)
    , m_number(new QClickEdit(this))
    , m_skip(PageControls::roleButton(QStringLiteral("跳 过"), "orange", this))
    , m_next(PageControls::roleButton(QStringLiteral("下一步"), "blue", this))
{
    auto *panel = new QLabel(this);
    panel->setFixedSize(620, 340);
    panel->setPixmap(QPixmap(QStringLiteral(":/common/background")));
    panel->setScaledContents(true);

    auto *title =
        richLabel(QStringLiteral("<p style='font-size:16pt;font-weight:bold;color:#00a2e0'>"
                                 "输入顾客手机号码接收电子收据</p>"),
                  panel);
    auto *icon = new QLabel(panel);
    icon->setPixmap(QPixmap(QStringLiteral(":/sms/duanxin")));
    auto *to =
        richLabel(QStringLiteral("<p style='font-size:13pt;color:#545759'>短信接收：</p>"), panel);
    // The field and both buttons were created on the page; they are moved onto the panel so the
    // panel's layout can hold them.
    m_number->setParent(panel);
    m_number->setFixedSize(220, 38);
    m_number->setHint(kHint);
    auto *note = richLabel(
        QStringLiteral("<p style='font-size:9pt;color:#969696'>电子收据时尚环保，永久保存</p>"),
        panel);
    m_skip->setParent(panel);
    m_next->setParent(panel);

    auto *numberRow = new QHBoxLayout;
    numberRow->addStretch();
    numberRow->addWidget(icon);
    numberRow->addWidget(to);
    numberRow->addWidget(m_number);
    numberRow->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_skip);
    buttons->addSpacing(30);
    buttons->addWidget(m_next);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->addLayout(numberRow);
    layout->addWidget(note, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->addLayout(buttons);

    // The page's own layout only centres the fixed-size panel.
    auto *page = new QVBoxLayout(this);
    page->addWidget(panel, 0, Qt::AlignCenter);

    connect(m_next, &QPushButton::clicked, this, &SMSWidget::nextPageBtnClicked);
    connect(m_skip, &QPushButton::clicked, this, &SMSWidget::skipBtnClicked);
    installEventFilter(this);
    // Presses on the page and on the panel both reach eventFilter.
    panel->installEventFilter(this);
}

void SMSWidget::NavigatedToPage()
{
    // The field must not keep the focus: typing into a field that shows its
    // hint would add to the hint.
    m_next->setFocus();
    m_number->setHint(kHint);
}

// Checks run in order: empty, then format. Only a number that passes both becomes the contact.
void SMSWidget::nextPageBtnClicked()
{
    const QString number = m_number->enteredText();
    if (number.isEmpty()) {
        emit notify(QStringLiteral("请输入手机号"));
        return;
    }
    if (!ZVManager::isMobileNumber(number)) {
        emit notify(QStringLiteral("请输入正确格式的手机号"));
        return;
    }
    ZVManager::contact = number;
    emit signalNavigateToPage(TradingPage);
}

void SMSWidget::skipBtnClicked()
{
    // Cleared so that no number left in the session goes with this payment.
    ZVManager::contact.clear();
    emit signalNavigateToPage(TradingPage);
}

void SMSWidget::keyPressEvent(QKeyEvent *event)
{
    // Return and Enter act as Next, whatever the button state, and are not passed on to
    // PageWidget.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        nextPageBtnClicked();
        return;
    }
    PageWidget::keyPressEvent(event);
}

bool SMSWidget::eventFilter(QObject *watched, QEvent *event)
{
    // A click beside the field gives its hint back when nothing was typed.
    if (event->type() == QEvent::MouseButtonPress && m_number->hasFocus())
        m_number->clearFocus();
    // The press is only watched here; the base filter still handles it.
    return PageWidget::eventFilter(watched, event);
}
