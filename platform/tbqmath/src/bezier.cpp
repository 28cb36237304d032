// Bézier flattening: the curve is evaluated at evenly spaced parameters in double precision,
// which keeps the end points exact and the result independent of the point count's parity.

#include <tbqmath/tbqmath.h>

#include <cmath>

namespace TbqMath {

void BezierToLines(const POINT* controlPoints, POINT* out, int count) {
    if (!controlPoints || !out || count < 1) return;
    const POINT* p = controlPoints;
    if (count == 1) {
        out[0] = p[0];
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (i == 0) {
            out[i] = p[0];
            continue;
        }
        if (i == count - 1) {
            out[i] = p[3];
            continue;
        }
        const double t = static_cast<double>(i) / (count - 1);
        const double u = 1.0 - t;
        const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        const double x = b0 * p[0].x + b1 * p[1].x + b2 * p[2].x + b3 * p[3].x;
        const double y = b0 * p[0].y + b1 * p[1].y + b2 * p[2].y + b3 * p[3].y;
        out[i].x = static_cast<LONG>(std::lround(x));
        out[i].y = static_cast<LONG>(std::lround(y));
    }
}

}  // namespace TbqMath
