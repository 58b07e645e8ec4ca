#pragma once

#include "MiraStyleDialog.h"

#include <QList>
#include <QPoint>

class ConfigThread;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QRadioButton;

// Lets the merchant choose mouse or pad signing and calibrates the pad: the
// pen taps the four corners of the pad's surface, one after the other, while
// a blinking marker on the board picture shows which corner comes next.
class ConfigBoardDialog : public MiraStyleDialog
{
    Q_OBJECT

public:
    static constexpr int BlinkMs = 400;
    static constexpr int CornerCount = 4;

    explicit ConfigBoardDialog(QWidget *parent = nullptr);
    ~ConfigBoardDialog() override;

    // 0 mode choice, 1 calibrating.
    int pageState() const { return m_pageState; }
    int cornerCount() const { return m_cornerCount; }
    QList<QPoint> corners() const { return m_corners; }
    QRadioButton *padButton() const { return m_padButton; }
    QRadioButton *mouseButton() const { return m_mouseButton; }
    QPushButton *mainButton() const { return m_mainButton; }
    QWidget *modePage() const { return m_modePage; }
    QWidget *calibrationPage() const { return m_calibrationPage; }
    QString instructionText() const;
    QLabel *marker() const { return m_marker; }

signals:
    void notify(const QString &text);

public slots:
    void closeDialog();
    // No pad was found.
    void signResult();
    void ClickFinished(QPoint *point);
    // The pad is attached but the system does not let the program read it.
    void padUnreadable();
    // Reading the pad failed in the middle of the calibration.
    void readFailed();
    void changeTrans();
    void showconfigBoard();
    void buttonSlot();

protected:
    void showEvent(QShowEvent *event) override;
    void closeRequested() override { closeDialog(); }

private:
    // Highlights step 1 to 4 and puts the marker on its corner; 0 greys
    // every step and hides the marker.
    void showStep(int step);
    // Takes the pad (the sign page stops reading it meanwhile) and starts
    // capturing the next corner.
    void startCalibration();
    // Ends the capture and gives the pad back.
    void stopCalibration();
    void startThread();
    void finishThread();
    void closeWithNotice(const QString &text);
    void saveCalibration();
    void finishSaved();

    ConfigThread *m_thread = nullptr;
    QList<QPoint> m_corners;
    int m_cornerCount = 0;
    int m_pageState = 0;
    bool m_blinkUp = true;
    bool m_closing = false;

    QWidget *m_modePage;
    QRadioButton *m_padButton;
    QRadioButton *m_mouseButton;
    QWidget *m_calibrationPage;
    QLabel *m_board;
    QLabel *m_instructions;
    QLabel *m_marker;
    QGraphicsOpacityEffect *m_markerOpacity;
    QPropertyAnimation *m_blink;
    QPushButton *m_mainButton;
};
