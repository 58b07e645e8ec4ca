#pragma once

#include <QPixmap>
#include <QPushButton>

// A button drawn from a horizontal strip of four equal frames: normal, hover,
// pressed and a spare. A checked button keeps showing its pressed frame.
class PushButton : public QPushButton
{
    Q_OBJECT

public:
    enum State { Normal = 0, Hover = 1, Pressed = 2 };

    explicit PushButton(QWidget *parent = nullptr);

    // Takes the strip and fixes the button to one frame's size.
    void setImage(const QString &path);
    State state() const { return m_state; }
    QSize frameSize() const { return m_frameSize; }
    // The size of a whole strip picture, without drawing it.
    static QSize stripSize(const QString &path);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_path; // of a strip not drawn yet
    QPixmap m_strip;
    QSize m_frameSize;
    State m_state = Normal;
    bool m_pressed = false;
};
