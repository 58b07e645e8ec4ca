/*
 * Writes calibration corners into the user settings file and looks for ink on a signature canvas.
 */
#include "PadSetup.h"

#include "ZVManager.h"

#include <QColor>
#include <QSettings>

namespace PadSetup {
void storeCorners(const QStringList &corners)
{
    QSettings settings(ZVManager::userIniPath, QSettings::IniFormat);
    // The whole group is dropped and synced first, so that corners from an earlier run do not
    // survive when fewer are given.
    settings.remove(QStringLiteral("config"));
    settings.sync();
    for (int i = 0; i < corners.size(); ++i)
        ZVManager::writeSetting(QString(ZVManager::KeyCalibration[i]), corners.at(i));
}

bool inkIn(const QImage &canvas, const QRect &rect)
{
    // Clipped to the canvas so that no pixel outside it is read; an empty intersection gives
    // false.
    const QRect inside = rect & canvas.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (canvas.pixelColor(x, y).alpha() > 0)
                return true;
        }
    }
    return false;
}
} // namespace PadSetup
