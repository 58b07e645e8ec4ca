#pragma once

#include <QWidget>

class QToolButton;

// One banner of the tools page: a borderless picture that opens its web
// address when clicked.
class bannerImgWidget : public QWidget
{
    Q_OBJECT

public:
    explicit bannerImgWidget(QWidget *parent = nullptr);

    // Keeps the file and shows it; an empty or unreadable file shows nothing.
    void setPicture(const QString &file);
    QString picture() const { return m_picture; }
    QString url() const { return m_url; }
    void setUrl(const QString &url) { m_url = url; }
    QToolButton *button() const { return m_button; }

signals:
    void toolButtonClicked();
    void toolButtonClickedWithPara(const QString &url);

public slots:
    void ProcessSignal();

private:
    QToolButton *m_button;
    QString m_url;
    QString m_picture;
};
