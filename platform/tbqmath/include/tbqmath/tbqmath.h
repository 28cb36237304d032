#pragma once
// The maker's geometry helpers: flattening of Bézier curves into line points.

#include <windows.h>

namespace TbqMath {

// Flattens the cubic Bézier curve of the four control points into count points (count >= 1)
// at evenly spaced curve parameters, rounded to the nearest unit: the first is the first
// control point and, with count >= 2, the last is the fourth. Null arguments or count < 1:
// nothing is written.
void BezierToLines(const POINT* controlPoints, POINT* out, int count);

}  // namespace TbqMath
