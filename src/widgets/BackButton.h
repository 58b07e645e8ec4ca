#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The "back" control of the pages: an arrow button beside a short text.
class BackButton : public QWidget
{
    Q_OBJECT

public:
    explicit BackButton(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;

signals:
    void clicked();

private:
    QPushButton *m_arrow;
    QLabel *m_label;
};
