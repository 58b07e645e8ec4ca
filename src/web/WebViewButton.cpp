/*
 * Builds the navigation bar button: a 20-pixel picture button and a clickable label side by side
 * with no spacing, the label grey and blue on hover. Clicks on either child are forwarded to the
 * button's clicked signal, and setPicture, setText and text act on the children.
 */
#include "WebViewButton.h"

#include "QClickLabel.h"

#include <QHBoxLayout>
#include <QPushButton>

WebViewButton::WebViewButton(QWidget *parent)
    : QWidget(parent)
    , m_picture(new QPushButton(this))
    , m_label(new QClickLabel(this))
{
    setFixedSize(50, 32);
    setCursor(Qt::PointingHandCursor);
    m_picture->setFixedSize(20, 20);
    // The picture takes no keyboard focus when clicked.
    m_picture->setFocusPolicy(Qt::NoFocus);
    m_label->setFixedWidth(32);
    QFont font = m_label->font();
    font.setPointSize(10);
    m_label->setFont(font);
    m_label->setStyleSheet(
        QStringLiteral("QLabel{color:#545759}QLabel:hover{color:rgb(64,180,232)}"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_picture);
    layout->addWidget(m_label);
    connect(m_picture, &QPushButton::clicked, this, &WebViewButton::clicked);
    connect(m_label, &QClickLabel::LabelClicked, this, &WebViewButton::clicked);
}

void WebViewButton::setPicture(const QString &picture)
{
    // As a border image, the picture is stretched over the whole 20-by-20 button.
    m_picture->setStyleSheet(QStringLiteral("QPushButton{border-image:url(") + picture +
                             QStringLiteral(")}"));
}

void WebViewButton::setText(const QString &text)
{
    m_label->setText(text);
}

QString WebViewButton::text() const
{
    return m_label->text();
}
