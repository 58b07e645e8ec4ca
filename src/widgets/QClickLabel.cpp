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
