#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// One service button of the tools page: a picture above a title. A button
// that carries a web address reports it with each click.
class toolButtonWidget : public QWidget
{
    Q_OBJECT

public:
    explicit toolButtonWidget(QWidget *parent = nullptr);

    void setPicture(const QString &file);
    void setTitle(const QString &title);
    QString title() const;
    QString url() const { return m_url; }
    void setUrl(const QString &url) { m_url = url; }
    QToolButton *button() const { return m_button; }
    // True once a downloaded picture is shown instead of the placeholder.
    bool hasPicture() const { return m_hasPicture; }

signals:
    void toolButtonClicked();
    void toolButtonClickedWithPara(const QString &url);

public slots:
    void ProcessSignal();

private:
    QToolButton *m_button;
    QLabel *m_label;
    QString m_url;
    bool m_hasPicture = false;
};
