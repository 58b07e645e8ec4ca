/*
 * Builds the frameless dialog: a fixed-height title bar and a content widget stacked in a vertical
 * layout inside a one-pixel border, plus a message bar that belongs to no layout and is placed by
 * hand over the bottom edge. showMessage fills and shows that bar and starts a single-shot timer
 * whose timeout calls hideError, and resizeEvent keeps the bar on the bottom edge. The close
 * button emits closeButtonClicked and then calls the virtual closeRequested. The three mouse
 * handlers move the window while the left button is held, sharing m_dragging and m_pressPosition.
 */
#include "MiraStyleDialog.h"

#include "PushButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

MiraStyleDialog::MiraStyleDialog(QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog)
    , m_titleBar(new QWidget(this))
    , m_titleLabel(new QLabel(m_titleBar))
    , m_closeButton(new PushButton(m_titleBar))
    , m_content(new QWidget(this))
    , m_messageBar(new QWidget(this))
    , m_messageIcon(new QLabel(m_messageBar))
    , m_messageText(new QLabel(m_messageBar))
    , m_messageTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("MiraStyleDialog"));
    // The selector matches the object name set just above, so only the dialog itself gets the
    // white background and the blue border, not its children.
    setStyleSheet(QStringLiteral("#MiraStyleDialog{background:white;border:1px solid #12A7E3;}"));

    m_titleBar->setFixedHeight(TitleHeight);
    m_titleBar->setAttribute(Qt::WA_StyledBackground);
    m_titleBar->setStyleSheet(QStringLiteral("background-color:rgb(18,167,227);"));
    QFont titleFont = m_titleLabel->font();
    titleFont.setPointSize(10);
    titleFont.setBold(true);
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setStyleSheet(QStringLiteral("color:white;"));
    m_closeButton->setImage(QStringLiteral(":/main_frame/close"));
    m_closeButton->setToolTip(QStringLiteral("关闭"));
    auto *titleLayout = new QHBoxLayout(m_titleBar);
    titleLayout->setContentsMargins(8, 0, 0, 0);
    titleLayout->addWidget(m_titleLabel);
    titleLayout->addStretch();
    // Aligned to the top with no right margin (the margins are 8,0,0,0), so the close button sits
    // in the title bar's top-right corner.
    titleLayout->addWidget(m_closeButton, 0, Qt::AlignTop);

    auto *layout = new QVBoxLayout(this);
    // One-pixel margins keep the title bar and content inside the dialog's 1px border from the
    // style sheet.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(m_titleBar);
    // Stretch 1 gives the content all the height left below the title bar.
    layout->addWidget(m_content, 1);

    // The bar is in no layout: it overlaps the bottom 20 px of the content and is positioned in
    // showMessage and resizeEvent.
    m_messageBar->setFixedHeight(20);
    m_messageBar->setAttribute(Qt::WA_StyledBackground);
    m_messageBar->setStyleSheet(QStringLiteral("background-color:rgb(226,240,245);"));
    QFont messageFont = m_messageText->font();
    messageFont.setPointSize(10);
    m_messageText->setFont(messageFont);
    m_messageText->setStyleSheet(QStringLiteral("color:#545759;"));
    // Texts come from the server too: shown as they are, never as markup.
    m_messageText->setTextFormat(Qt::PlainText);
    auto *messageLayout = new QHBoxLayout(m_messageBar);
    messageLayout->setContentsMargins(6, 0, 6, 0);
    messageLayout->addWidget(m_messageIcon);
    messageLayout->addWidget(m_messageText, 1);
    m_messageBar->hide();

    m_messageTimer->setSingleShot(true);
    m_messageTimer->setInterval(MessageMs);
    connect(m_messageTimer, &QTimer::timeout, this, &MiraStyleDialog::hideError);
    // The signal goes out before closeRequested, whose default deletes the dialog later, so
    // listeners see the click first.
    connect(m_closeButton, &PushButton::clicked, this, [this] {
        emit closeButtonClicked();
        closeRequested();
    });
}

void MiraStyleDialog::setTitle(const QString &title)
{
    m_titleLabel->setText(title);
}

QString MiraStyleDialog::title() const
{
    return m_titleLabel->text();
}

void MiraStyleDialog::setCloseButtonEnabled(bool enabled)
{
    m_closeButton->setEnabled(enabled);
}

bool MiraStyleDialog::isCloseButtonEnabled() const
{
    return m_closeButton->isEnabled();
}

void MiraStyleDialog::showMessage(bool isError, const QString &text)
{
    const QString icon =
        isError ? QStringLiteral(":/common/tanhao") : QStringLiteral(":/common/duihao");
    m_messageIcon->setPixmap(
        QPixmap(icon).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_messageText->setText(text);
    // Worked geometry: a 400 x 300 dialog puts the bar at 1,279 sized 398 x 20, inside the 1px
    // border on the left, right and bottom.
    m_messageBar->setGeometry(1, height() - 21, width() - 2, 20);
    // Raised so it draws over the content widget it overlaps.
    m_messageBar->raise();
    m_messageBar->show();
    // start restarts a running timer, so each new message stays for a full MessageMs.
    m_messageTimer->start();
}

QString MiraStyleDialog::messageText() const
{
    return m_messageText->text();
}

bool MiraStyleDialog::isMessageShown() const
{
    // Checks the bar's own shown state relative to the dialog, so the answer holds even while the
    // dialog itself is hidden.
    return m_messageBar->isVisibleTo(this);
}

void MiraStyleDialog::hideError()
{
    // Stopping the timer lets hideError be called directly as well as from the timeout, without a
    // later timeout firing.
    m_messageTimer->stop();
    m_messageBar->hide();
}

void MiraStyleDialog::closeDialog()
{
    hide();
    deleteLater();
}

void MiraStyleDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Same geometry as in showMessage, recomputed on every resize so a shown bar stays on the
    // bottom edge.
    m_messageBar->setGeometry(1, height() - 21, width() - 2, 20);
}

void MiraStyleDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // Keeps the press point as an offset from the frame's top-left. For example, a frame at
        // 100,100 pressed at global 130,110 stores 30,10; moving the pointer to 200,150 then moves
        // the window to 170,140.
        m_pressPosition = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void MiraStyleDialog::mouseMoveEvent(QMouseEvent *event)
{
    // Moves only while the left button is still held, not just after a press was seen.
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_pressPosition);
    QDialog::mouseMoveEvent(event);
}

void MiraStyleDialog::mouseReleaseEvent(QMouseEvent *event)
{
    // Any button's release ends the drag.
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}
