#pragma once

#include <QWidget>

class QClickLabel;
class QPushButton;

// A button of the web page's navigation bar: a small picture with a text
// beside it; clicking either is a click of the button.
class WebViewButton : public QWidget
{
    Q_OBJECT

public:
    explicit WebViewButton(QWidget *parent = nullptr);

    void setPicture(const QString &picture);
    void setText(const QString &text);
    QString text() const;

signals:
    void clicked();

private:
    QPushButton *m_picture;
    QClickLabel *m_label;
};
