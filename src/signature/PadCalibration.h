#pragma once

#include <QPoint>
#include <QStringList>

// Maps raw pad coordinates into the signature drawing area from the four
// calibrated corners of the pad's surface. The calibrated area is scaled to
// fit the drawing area without distortion and centred across its width.
class PadCalibration
{
public:
    // The drawing area as the cardholder sees it and the receipt keeps it:
    // ink mapped beyond it would reach the server but nobody's eyes.
    static constexpr int AreaWidth = 560;
    static constexpr int AreaHeight = 256;

    // Corners as stored, "x|y", in the order top-left, top-right,
    // bottom-right, bottom-left. False when a corner is malformed or has a
    // coordinate the pad cannot report (0 or beyond 16 bits), or when the
    // corners enclose no area (the mapping would divide by zero or mirror the
    // signature).
    bool setCorners(const QStringList &corners);

    // A pixel of the area: the calibrated corners map onto its corner pixels,
    // and samples beyond the calibrated edges stay on those edges.
    QPoint map(quint16 x, quint16 y) const;

    int left() const { return m_left; }
    int top() const { return m_top; }
    double scale() const { return m_scale; }
    double offset() const { return m_offset; }

private:
    int m_left = 0;
    int m_top = 0;
    double m_scale = 1;
    double m_offset = 0;
};
