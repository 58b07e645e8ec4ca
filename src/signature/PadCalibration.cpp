#include "PadCalibration.h"

#include <QList>

#include <algorithm>

namespace {
constexpr int LastX = PadCalibration::AreaWidth - 1;
constexpr int LastY = PadCalibration::AreaHeight - 1;

// The pad reports raw coordinates as 16-bit unsigned numbers, and 0 while the
// pen is off its surface. Anything else in the settings file is not a corner
// the pad gave, and would overflow the sums below.
bool onPad(int coordinate)
{
    return coordinate > 0 && coordinate <= 0xFFFF;
}
} // namespace

bool PadCalibration::setCorners(const QStringList &corners)
{
    if (corners.size() != 4)
        return false;
    QList<QPoint> points;
    for (const QString &corner : corners) {
        const QStringList parts = corner.split(u'|');
        if (parts.size() != 2)
            return false;
        const QPoint p(parts.at(0).toInt(), parts.at(1).toInt());
        if (!onPad(p.x()) || !onPad(p.y()))
            return false;
        points << p;
    }
    const QPoint topLeft = points[0], topRight = points[1];
    const QPoint bottomRight = points[2], bottomLeft = points[3];
    const int left = (topLeft.x() + bottomLeft.x()) / 2;
    const int right = (topRight.x() + bottomRight.x()) / 2;
    const int top = (topLeft.y() + topRight.y()) / 2;
    const int bottom = (bottomRight.y() + bottomLeft.y()) / 2;
    const double width = right - left;
    const double height = bottom - top;
    if (width <= 0 || height <= 0)
        return false;

    // The calibrated edges map onto the first and last pixel of each line
    // and column: the last one is AreaWidth - 1, not AreaWidth.
    m_left = left;
    m_top = top;
    m_scale = std::max(width / LastX, height / LastY);
    m_offset = (LastX - width / m_scale) / 2;
    return true;
}

QPoint PadCalibration::map(quint16 x, quint16 y) const
{
    // A pen beyond an edge of the calibrated surface draws along that edge:
    // reflecting it back inside (taking the distance from the edge) would
    // fold the stroke onto itself, and letting it out of the area would put
    // ink where the cardholder cannot see it.
    const double dx = std::max(0, int(x) - m_left);
    const double dy = std::max(0, int(y) - m_top);
    return QPoint(std::min(int(dx / m_scale + m_offset), LastX),
                  std::min(int(dy / m_scale), LastY));
}
