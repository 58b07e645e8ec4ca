/*
 * Streams the pen's path on the signature pad. It reads the calibration corners from the settings
 * and maps each raw sample through them, emitting every point and then endsign when the pen lifts
 * after a stroke that has points. A missing pad ends the thread without a signal; corners that do
 * not calibrate emit configError.
 */
#include "SignBoardThread.h"

#include "PadCalibration.h"
#include "ZVManager.h"

#include <QList>

SignBoardThread::SignBoardThread(QObject *parent)
    : PadThread(parent)
{}

void SignBoardThread::run()
{
    if (!driver().isLoaded() || !driver().detect())
        return;

    QStringList corners;
    for (QLatin1StringView key : ZVManager::KeyCalibration)
        corners << ZVManager::readSetting(QString(key));
    PadCalibration calibration;
    if (!calibration.setCorners(corners)) {
        emit configError();
        return;
    }

    // Starts true so the first stroke needs no pen-down transition; the point list is cleared only
    // when a new stroke begins after a lift.
    bool inStroke = true;
    QList<QPoint> stroke;
    short x = 0, y = 0;
    bool pen = false;
    while (readSample(&x, &y, &pen)) {
        // A negative short becomes a large unsigned value here, e.g. -1 gives 65535.
        const quint16 rawX = quint16(x);
        if (pen) {
            if (!inStroke) {
                inStroke = true;
                stroke.clear();
            }
            // The pad reports x = 0 while the pen is not on its surface.
            if (rawX != 0) {
                const QPoint point = calibration.map(rawX, quint16(y));
                stroke << point;
                emit signpoint(point);
            }
        } else if (inStroke && !stroke.isEmpty()) {
            inStroke = false;
            emit endsign();
        }
    }
}
