/*
 * Draws the button's own strip as its background. A child QPushButton shows the static icon, and a
 * QLabel playing the GIF takes the same 20 x 20 square. startAnimation swaps the icon for the
 * animation and disables the button; stopAnimation swaps them back. Clicks on the button or on its
 * icon child both become refreshButtonClicked.
 */
#include "RefreshButton.h"

#include <QLabel>
#include <QMovie>

RefreshButton::RefreshButton(QWidget *parent)
    : PushButton(parent)
    , m_icon(new QPushButton(this))
    , m_animationLabel(new QLabel(this))
    , m_animation(
          new QMovie(QStringLiteral(":/common/refreshanim"), QByteArrayLiteral("gif"), this))
{
    setImage(QStringLiteral(":/tradelist/refresh"));
    // Overrides the frame size that setImage fixed, so the button is 68 x 28 whatever the strip's
    // size.
    setFixedSize(68, 28);

    const QRect iconRect(8, 4, 20, 20);
    m_icon->setGeometry(iconRect);
    m_icon->setCursor(Qt::PointingHandCursor);
    m_icon->setFocusPolicy(Qt::NoFocus);
    m_icon->setStyleSheet(QStringLiteral("QPushButton{border-image:url(:/common/refresh)}"));

    m_animationLabel->setGeometry(iconRect);
    m_animationLabel->setScaledContents(true);
    m_animationLabel->setMovie(m_animation);
    m_animationLabel->hide();

    connect(this, &PushButton::clicked, this, &RefreshButton::refreshButtonClicked);
    connect(m_icon, &QPushButton::clicked, this, &RefreshButton::refreshButtonClicked);
}

void RefreshButton::startAnimation()
{
    m_icon->hide();
    m_animationLabel->show();
    m_animation->start();
    // Disabling the button also disables its children, so neither click path fires during a
    // reload.
    setEnabled(false);
}

void RefreshButton::stopAnimation()
{
    m_icon->show();
    m_animation->stop();
    m_animationLabel->hide();
    setEnabled(true);
}

bool RefreshButton::isAnimating() const
{
    // Reads the label's own shown state, so the answer holds even while the button is off screen.
    return m_animationLabel->isVisibleTo(this);
}
