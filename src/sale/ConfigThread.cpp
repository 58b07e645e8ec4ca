/*
 * Reads one tap on the signboard on a pad thread. It waits for the pen to touch, follows it until
 * lifted and emits the last point touched.
 */
#include "ConfigThread.h"

#include "SaleLog.h"

#include <QPoint>

ConfigThread::ConfigThread(QObject *parent)
    : PadThread(parent)
{}

void ConfigThread::run()
{
    // Without a loaded driver or a detected signboard, ConfigResultReady is emitted and no point
    // follows.
    if (!driver().isLoaded() || !driver().detect()) {
        emit ConfigResultReady();
        qCDebug(lcSale) << "can't find the signboard";
        return;
    }

    QPoint point(0, 0);
    short x = 0, y = 0;
    bool pen = false;
    bool reading = readSample(&x, &y, &pen);
    // Any failed read ends both loops; the point stays (0, 0) if the pen never touched.
    while (reading && !pen)
        reading = readSample(&x, &y, &pen);
    while (reading && pen) {
        // Coordinates are taken as unsigned, so a short of -1 becomes 65535.
        point = QPoint(quint16(x), quint16(y));
        reading = readSample(&x, &y, &pen);
    }
    // Stopped by the dialog: nobody waits for this corner any more.
    if (isInterruptionRequested())
        return;
    qCDebug(lcSale) << "click point" << point;
    emit ClickPointResultReady(new QPoint(point));
}
