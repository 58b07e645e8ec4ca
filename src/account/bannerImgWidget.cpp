/*
 * A fixed-size banner: a borderless tool button shows the picture, dimmed by repainting the pixmap
 * at a lower opacity. Each click is reported plainly and, when an address is set, with that
 * address as well.
 */
#include "bannerImgWidget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include <algorithm>

bannerImgWidget::bannerImgWidget(QWidget *parent)
    : QWidget(parent)
    , m_button(new QToolButton(this))
{
    setFixedSize(260, 120);
    m_button->setFixedSize(240, 120);
    m_button->setIconSize(QSize(240, 100));
    m_button->setStyleSheet(QStringLiteral("border:none"));
    m_button->setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 20, 0);
    layout->addWidget(m_button);
    // Both slots run on one click in the order they were connected: toolButtonClicked first, then
    // ProcessSignal.
    connect(m_button, &QToolButton::clicked, this, &bannerImgWidget::toolButtonClicked);
    connect(m_button, &QToolButton::clicked, this, &bannerImgWidget::ProcessSignal);
}

void bannerImgWidget::setPicture(const QString &file)
{
    m_picture = file;
    m_pixmap = QPixmap(file);
    // Reapplies the stored opacity, so a new picture keeps the current fade instead of appearing
    // at full strength.
    setOpacity(m_opacity);
}

void bannerImgWidget::setOpacity(qreal opacity)
{
    // Values outside 0 to 1 are clamped; for example 1.4 becomes 1.0 and the pixmap is shown
    // unchanged. A null pixmap is set as it is, which clears the icon.
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    if (m_opacity >= 1.0 || m_pixmap.isNull()) {
        m_button->setIcon(m_pixmap);
        return;
    }
    QPixmap faint(m_pixmap.size());
    // Copying the pixel ratio keeps a high-DPI picture at its logical size. The transparent fill
    // replaces the new pixmap's undefined contents.
    faint.setDevicePixelRatio(m_pixmap.devicePixelRatio());
    faint.fill(Qt::transparent);
    QPainter painter(&faint);
    painter.setOpacity(m_opacity);
    painter.drawPixmap(0, 0, m_pixmap);
    // The painter must be finished before the pixmap is used as the icon.
    painter.end();
    m_button->setIcon(faint);
}

void bannerImgWidget::ProcessSignal()
{
    // With an empty address, nothing is sent beyond toolButtonClicked.
    if (!m_url.isEmpty())
        emit toolButtonClickedWithPara(m_url);
}
