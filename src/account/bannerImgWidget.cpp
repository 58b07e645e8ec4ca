#include "bannerImgWidget.h"

#include <QHBoxLayout>
#include <QPixmap>
#include <QToolButton>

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
    connect(m_button, &QToolButton::clicked, this, &bannerImgWidget::toolButtonClicked);
    connect(m_button, &QToolButton::clicked, this, &bannerImgWidget::ProcessSignal);
}

void bannerImgWidget::setPicture(const QString &file)
{
    m_picture = file;
    m_button->setIcon(QPixmap(file));
}

void bannerImgWidget::ProcessSignal()
{
    if (!m_url.isEmpty())
        emit toolButtonClickedWithPara(m_url);
}
