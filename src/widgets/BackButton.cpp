/*
 * Builds the back control: an 18-by-24 arrow button with the back picture, then a label, pushed to
 * the left by a stretch. setText and text act on the label.
 */
#include "BackButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

BackButton::BackButton(QWidget *parent)
    : QWidget(parent)
    , m_arrow(new QPushButton(this))
    , m_label(new QLabel(this))
{
    m_arrow->setFixedSize(18, 24);
    m_arrow->setCursor(Qt::PointingHandCursor);
    m_arrow->setFocusPolicy(Qt::NoFocus);
    m_arrow->setStyleSheet(QStringLiteral("QPushButton{border-image:url(:/swipe_content/back)}"));
    QFont f = m_label->font();
    f.setPointSize(12);
    m_label->setFont(f);
    m_label->setStyleSheet(QStringLiteral("color:#545759;"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_arrow);
    layout->addWidget(m_label);
    layout->addStretch();

    // Only the arrow emits clicked; the label is a plain QLabel, so clicking the text does
    // nothing.
    connect(m_arrow, &QPushButton::clicked, this, &BackButton::clicked);
}

void BackButton::setText(const QString &text)
{
    m_label->setText(text);
}

QString BackButton::text() const
{
    return m_label->text();
}
