#pragma once

#include <vector>

// Pen paths for the simulator: straight strokes and a signature that looks
// written by hand.
namespace SimSignature {
struct Point
{
    double x;
    double y;
};
using Stroke = std::vector<Point>;

// The polyline through corners, with points about step apart.
Stroke polyline(const std::vector<Point> &corners, double step);
// A looped cursive name, a shorter second word and an underline flourish,
// filling the box left, top, right, bottom.
std::vector<Stroke> handwriting(double left, double top, double right, double bottom);
} // namespace SimSignature
