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
    // No pad (or no driver library) was found, or the pad went away.
    void ConfigResultReady();
    // One corner; the receiver owns the point.
    void ClickPointResultReady(QPoint *point);
    // The pad is attached but the system does not let the program read it.
    void padUnreadable();
    // Reading the pad failed before the tap ended; the pad is still there.
    void readFailed();

protected:
    void run() override;

private:
    // Says why there is no pad to read: missing or unreadable.
    void reportNoPad();
};
