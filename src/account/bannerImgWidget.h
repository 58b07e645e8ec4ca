#pragma once

#include <QPixmap>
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
    // Shows the picture this opaque (0 to 1): the strip fades its banners by
    // drawing them fainter rather than through a graphics effect, which
    // inside a page that is itself faded would be an effect within an effect,
    // which Qt cannot paint.
    void setOpacity(qreal opacity);
    qreal opacity() const { return m_opacity; }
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
    QPixmap m_pixmap;
    qreal m_opacity = 1.0;
};
