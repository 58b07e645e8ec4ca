#pragma once

#include <QImage>
#include <QRect>
#include <QStringList>

// What the signature pad tests set up and look at: the calibration corners in
// the settings file, and ink on a drawing area's canvas.
namespace PadSetup {
// Replaces the settings' "config" group with these corners ("x|y", top-left,
// top-right, bottom-right, bottom-left); fewer than four leave the others out.
void storeCorners(const QStringList &corners);
// Whether any pixel of canvas inside rect carries ink.
bool inkIn(const QImage &canvas, const QRect &rect);
} // namespace PadSetup
