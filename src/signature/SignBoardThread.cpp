#include "SignBoardThread.h"

#include "PadCalibration.h"
#include "ZVManager.h"

SignBoardThread::SignBoardThread(QObject *parent)
    : PadThread(parent)
{}

void SignBoardThread::run()
{
    if (!driver().isLoaded())
        return;
    if (!driver().detect()) {
        if (driver().status() == SignPadDriver::Status::Unreadable)
            emit padUnreadable();
        return;
    }

    QStringList corners;
    for (QLatin1StringView key : ZVManager::KeyCalibration)
        corners << ZVManager::readSetting(QString(key));
    PadCalibration calibration;
    if (!calibration.setCorners(corners)) {
        emit configError();
        return;
    }

    // The points themselves go to the drawing area; a pen held down for
    // ever must not grow anything here.
    bool inStroke = true;
    bool strokeHasPoints = false;
    short x = 0, y = 0;
    bool pen = false;
    while (readSample(&x, &y, &pen)) {
        const quint16 rawX = quint16(x);
        if (pen) {
            if (!inStroke) {
                inStroke = true;
                strokeHasPoints = false;
            }
            // The pad reports x = 0 while the pen is not on its surface.
            if (rawX != 0) {
                strokeHasPoints = true;
                emit signpoint(calibration.map(rawX, quint16(y)));
            }
        } else if (inStroke && strokeHasPoints) {
            inStroke = false;
            emit endsign();
        }
    }
}
