#pragma once

#include "PadThread.h"

class QPoint;

// Captures one tap of the pen for the pad calibration: the last position
// before the pen lifts.
class ConfigThread : public PadThread
{
    Q_OBJECT

public:
    explicit ConfigThread(QObject *parent = nullptr);

signals:
    // No pad (or no driver library) was found.
    void ConfigResultReady();
    // One corner; the receiver owns the point.
    void ClickPointResultReady(QPoint *point);

protected:
    void run() override;
};
