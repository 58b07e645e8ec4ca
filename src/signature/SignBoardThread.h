#pragma once

#include "PadThread.h"

#include <QPoint>

// Reads the signature pad while the sign page takes a pad signature and turns
// the raw pen samples into points of the drawing area.
class SignBoardThread : public PadThread
{
    Q_OBJECT

public:
    explicit SignBoardThread(QObject *parent = nullptr);

signals:
    // A pen stroke ended.
    void endsign();
    void signpoint(QPoint point);
    // The stored calibration is missing or unusable; reading has ended.
    void configError();
    // The pad is attached but the system does not let the program read it.
    void padUnreadable();

protected:
    void run() override;
};
