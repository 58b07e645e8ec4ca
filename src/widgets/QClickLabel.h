#pragma once

#include <QLabel>

// A label that acts as a link: pointing-hand cursor, underlined while the
// pointer is over it, a left press is a click.
class QClickLabel : public QLabel
{
    Q_OBJECT

public:
    explicit QClickLabel(QWidget *parent = nullptr);

signals:
    void LabelClicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setUnderlined(bool underlined);
};
