#pragma once

#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QTimer;

// The fading notice pop-up shown over the main window for about two seconds.
class NotifyWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int ShowMs = 2200;
    static constexpr int FadeMs = 150;

    explicit NotifyWidget(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;

public slots:
    void toHideSlot();
    void transFinishedSlot();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fade(qreal from, qreal to);

    QLabel *m_label;
    QTimer *m_hideTimer;
    QPropertyAnimation *m_animation = nullptr;
};
