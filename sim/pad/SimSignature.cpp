/*
 * Builds the pen paths the simulator replays. polyline resamples straight segments into evenly
 * spaced points. handwriting scales two looped strokes and a sine-shaped underline into a given
 * box; the loops come from a file-local cycloid helper. No state is kept, and each call returns
 * new point lists in the caller's coordinates.
 */
#include "SimSignature.h"

#include <algorithm>
#include <cmath>

namespace SimSignature {

Stroke polyline(const std::vector<Point> &corners, double step)
{
    Stroke out;
    if (corners.empty())
        return out;
    // The first corner is emitted once, and each segment then adds only its later points, so
    // shared corners are not doubled.
    out.push_back(corners.front());
    for (std::size_t i = 1; i < corners.size(); ++i) {
        const Point a = corners[i - 1];
        const Point b = corners[i];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        // A segment is cut into ceil(length / step) equal parts, at least one, and a step below 1
        // counts as 1. For example, a segment of length 20 with step 8 gives 3 parts, at 1/3, 2/3
        // and the end. A zero-length segment still adds one repeated point.
        const int parts = std::max(1, int(std::ceil(length / std::max(step, 1.0))));
        for (int k = 1; k <= parts; ++k) {
            const double t = double(k) / parts;
            out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
        }
    }
    return out;
}

namespace {
// A prolate cycloid: the pen runs forward while circling, which draws the
// loops of joined-up letters. Height and slant wander a little per loop.
Stroke loops(double x0, double baseline, double width, double height, int count)
{
    Stroke out;
    const double pi = std::acos(-1.0);
    const int samples = count * 40;
    const double advance = width / (2 * pi * count);
    const double radius = height / 2;
    for (int i = 0; i <= samples; ++i) {
        const double t = 2 * pi * count * double(i) / samples;
        const double swell = 1.0 + 0.25 * std::sin(t / 3.0);
        // Since 1 - cos t runs from 0 to 2, each cycle lifts the pen from the baseline to 2 *
        // radius * swell above it and back.
        const double y = baseline - radius * swell * (1 - std::cos(t));
        const double slant = 0.3 * (baseline - y);
        out.push_back({x0 + advance * t - 0.6 * radius * std::sin(t) + slant, y});
    }
    return out;
}
} // namespace

std::vector<Stroke> handwriting(double left, double top, double right, double bottom)
{
    const double w = right - left;
    const double h = bottom - top;
    std::vector<Stroke> strokes;
    strokes.push_back(loops(left + 0.05 * w, top + 0.6 * h, 0.5 * w, 0.45 * h, 5));
    strokes.push_back(loops(left + 0.6 * w, top + 0.6 * h, 0.3 * w, 0.3 * h, 3));
    // The flourish under both words.
    Stroke underline;
    const double pi = std::acos(-1.0);
    for (int i = 0; i <= 60; ++i) {
        const double t = double(i) / 60;
        underline.push_back(
            {left + 0.08 * w + 0.85 * w * t, top + 0.8 * h + 0.06 * h * std::sin(pi * t * 1.5)});
    }
    strokes.push_back(underline);
    return strokes;
}

} // namespace SimSignature
