#pragma once

#include "PushButton.h"

class QLabel;
class QMovie;

// The refresh button of the lists: an icon that turns into a spinning
// animation while a reload runs; the button is disabled meanwhile.
class RefreshButton : public PushButton
{
    Q_OBJECT

public:
    explicit RefreshButton(QWidget *parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const;

signals:
    void refreshButtonClicked();

private:
    QPushButton *m_icon;
    QLabel *m_animationLabel;
    QMovie *m_animation;
};
