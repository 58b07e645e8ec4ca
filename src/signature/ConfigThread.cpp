#include "ConfigThread.h"

#include "SaleLog.h"

#include <QPoint>

ConfigThread::ConfigThread(QObject *parent)
    : PadThread(parent)
{}

void ConfigThread::reportNoPad()
{
    if (driver().isLoaded() && driver().status() == SignPadDriver::Status::Unreadable) {
        qCDebug(lcSale) << "the signboard cannot be read";
        emit padUnreadable();
        return;
    }
    emit ConfigResultReady();
    qCDebug(lcSale) << "can't find the signboard";
}

void ConfigThread::run()
{
    if (!driver().isLoaded() || !driver().detect()) {
        reportNoPad();
        return;
    }

    QPoint point;
    short x = 0, y = 0;
    bool pen = false;
    bool reading = readSample(&x, &y, &pen);
    while (reading && !pen)
        reading = readSample(&x, &y, &pen);
    while (reading && pen) {
        point = QPoint(quint16(x), quint16(y));
        reading = readSample(&x, &y, &pen);
    }
    // Stopped by the dialog: nobody waits for this corner any more.
    if (isInterruptionRequested())
        return;
    if (!reading) {
        // A read that failed is no tap: without the pen lifting there is no
        // corner. A pad gone since is told apart by looking for it again.
        qCDebug(lcSale) << "signboard read failed during calibration";
        if (driver().detect())
            emit readFailed();
        else
            reportNoPad();
        return;
    }
    qCDebug(lcSale) << "click point" << point;
    emit ClickPointResultReady(new QPoint(point));
}
