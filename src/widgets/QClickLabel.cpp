/*
 * Makes a label act as a link: the underline turns on when the pointer enters and off when it
 * leaves, by changing a copy of the font, and a left press emits LabelClicked before the base
 * handling.
 */
#include "QClickLabel.h"

#include <QMouseEvent>

QClickLabel::QClickLabel(QWidget *parent)
    : QLabel(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void QClickLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit LabelClicked();
    QLabel::mousePressEvent(event);
}

void QClickLabel::enterEvent(QEnterEvent *event)
{
    setUnderlined(true);
    QLabel::enterEvent(event);
}

void QClickLabel::leaveEvent(QEvent *event)
{
    setUnderlined(false);
    QLabel::leaveEvent(event);
}

void QClickLabel::setUnderlined(bool underlined)
{
    QFont f = font();
    f.setUnderline(underlined);
    setFont(f);
}
