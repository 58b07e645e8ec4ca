/*
 * Shows a dark translucent notice that fades in when shown and fades out after a delay. showEvent
 * logs the text, starts a single-shot timer and fades opacity from 0 to 1. The timeout calls
 * toHideSlot, which fades back to 0; when that animation finishes, transFinishedSlot hides the
 * widget and logs again. fade replaces both the opacity effect and the animation each time, so
 * m_animation points at the latest fade.
 */
#include "NotifyWidget.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLoggingCategory>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

// What the merchant was told, and when it went: a support engineer reads the
// one beside the other in the log.
Q_LOGGING_CATEGORY(lcNotice, "mira.notice")

NotifyWidget::NotifyWidget(QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
    , m_hideTimer(new QTimer(this))
{
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("NotifyWidget{background-color:rgba(0,0,0,50%);}"));
    // Only the height is fixed here; setText sets the width.
    setFixedHeight(60);
    // Notices carry the server's messages: shown as written, never as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setStyleSheet(QStringLiteral("color:white;font-weight:bold;font-size:18px;"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);

    m_hideTimer->setSingleShot(true);
    m_hideTimer->setInterval(ShowMs);
    connect(m_hideTimer, &QTimer::timeout, this, &NotifyWidget::toHideSlot);
    hide();
}

void NotifyWidget::setText(const QString &text)
{
    m_label->setText(text);
    // Width grows with the character count, 18 px per character for the 18px font plus 60: a
    // 10-character text gives 240 px.
    setFixedWidth(int(text.size()) * 18 + 60);
}

QString NotifyWidget::text() const
{
    return m_label->text();
}

void NotifyWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    qCDebug(lcNotice).noquote() << "notice shown:" << text();
    // The timer restarts on every show, so each showing gets the full ShowMs.
    m_hideTimer->start();
    fade(0.0, 1.0);
}

void NotifyWidget::toHideSlot()
{
    m_hideTimer->stop();
    fade(1.0, 0.0);
    // Connected after fade so it goes to the new fade-out animation, not to the one fade just
    // stopped and scheduled for deletion.
    connect(m_animation, &QPropertyAnimation::finished, this, &NotifyWidget::transFinishedSlot);
}

void NotifyWidget::transFinishedSlot()
{
    hide();
    qCDebug(lcNotice).noquote() << "notice hidden:" << text();
}

void NotifyWidget::fade(qreal from, qreal to)
{
    if (m_animation) {
        m_animation->stop();
        m_animation->deleteLater();
    }
    auto *effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(from);
    // Setting a new effect deletes the previous one, which is why the old animation that drove it
    // is stopped first.
    setGraphicsEffect(effect);
    m_animation = new QPropertyAnimation(effect, "opacity", this);
    m_animation->setDuration(FadeMs);
    m_animation->setStartValue(from);
    m_animation->setEndValue(to);
    m_animation->start();
}
