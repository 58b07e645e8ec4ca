#pragma once

#include "PadCalibration.h"
#include "PageWidget.h"

class QLabel;
class QPushButton;
class ScribbleArea;

// Page 10: the cardholder signs with the mouse or on the signature pad. The
// signature travels with the payment as Base64 PNG text; after an approved
// trade it is also saved as a picture for the printed receipt.
class SignWidget : public PageWidget
{
    Q_OBJECT

public:
    // The pad's samples are mapped onto this same area.
    static constexpr QSize AreaSize{PadCalibration::AreaWidth, PadCalibration::AreaHeight};
    // A mouse signature must cover more than this (pixels of its bounding
    // box) in at least MinStrokes strokes.
    static constexpr int MinBoxArea = 43008;
    static constexpr int MinStrokes = 3;

    explicit SignWidget(QWidget *parent = nullptr);

    ScribbleArea *area() const { return m_area; }
    QLabel *amountLine() const { return m_amount; }
    QPushButton *resetButton() const { return m_reset; }
    QPushButton *nextButton() const { return m_next; }

signals:
    void startPrint();

public slots:
    void NavigatedToPage() override;
    void configErrorSlot();
    void padUnreadableSlot();
    void saveSignPicture();
    void nextPageClicked();
    void resetSignDataBtnClicked();

private:
    ScribbleArea *m_area;
    QLabel *m_amount;
    QPushButton *m_reset;
    QPushButton *m_next;
    // The canvas text of an untouched canvas.
    QString m_blankText;
    // The trade (client serial and time) the signature on the canvas was
    // accepted for; only its receipt carries the picture.
    QString m_acceptedFor;
    static QString sessionTrade();
};
