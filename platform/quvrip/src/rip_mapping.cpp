// Rectangles of image units and the mapping of a rendering state between device (image) and
// logical (window) coordinates: exact rational arithmetic in 64 bits, truncation for values,
// floor and ceiling where a rectangle must cover whole units.

#include "rip_internal.h"

#include <algorithm>

using namespace quvrip;

namespace {

// Rounds toward minus infinity, where plain division rounds toward zero. The sign is first moved
// out of b, which must not be zero; a negative a is then rounded up in magnitude: -7 / 2 gives
// -((7 + 1) / 2) = -4.
int64_t FloorDiv(int64_t a, int64_t b) {
    if (b < 0) { a = -a; b = -b; }
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }
// Saturates a 64-bit result instead of letting it wrap, since long is 32 bits on Windows.
long Clamp(int64_t v) { return static_cast<long>(std::clamp<int64_t>(v, LONG_MIN, LONG_MAX)); }
// Multiplies before dividing, in 64 bits, so only the final quotient loses its fraction: 5 scaled
// by 1 / 2 gives 2, and -5 gives -2.
long Scale(int64_t v, long num, long den) { return den ? Clamp(v * num / den) : 0; }

// Each of the four terms must be nonzero, because each is a divisor in one direction of the
// mapping.
bool Valid(const _RS* rs) { return rs && rs->A && rs->B && rs->C && rs->D; }

// Logical x of a device x (exact as numerator / denominator), and back.
struct Frac {
    // The fraction is not reduced, and den keeps the sign of its map mode term, so it can be
    // negative.
    int64_t num, den;
};
// The target origin is brought over the common denominator so that rounding happens once, on the
// sum. With A = 1, C = 2, device origin 10 and logical origin 100, device x 15 gives (5 * 1 + 100
// * 2) / 2 = 102.5.
Frac DevToLogX(const _RS* rs, int64_t x) { return {(x - rs->DevOrigin.x) * rs->A + static_cast<int64_t>(rs->LogOrigin.x) * rs->C, rs->C}; }
Frac DevToLogY(const _RS* rs, int64_t y) { return {(y - rs->DevOrigin.y) * rs->B + static_cast<int64_t>(rs->LogOrigin.y) * rs->D, rs->D}; }
Frac LogToDevX(const _RS* rs, int64_t x) { return {(x - rs->LogOrigin.x) * rs->C + static_cast<int64_t>(rs->DevOrigin.x) * rs->A, rs->A}; }
Frac LogToDevY(const _RS* rs, int64_t y) { return {(y - rs->LogOrigin.y) * rs->D + static_cast<int64_t>(rs->DevOrigin.y) * rs->B, rs->B}; }
long Trunc(Frac f) { return Clamp(f.num / f.den); }

// The whole units covered by the half-open range between two exact values.
void Cover(Frac a, Frac b, long* lo, long* hi) {
    // Compare a and b: a.num / a.den versus b.num / b.den.
    const int64_t fa = FloorDiv(a.num, a.den), fb = FloorDiv(b.num, b.den);
    const int64_t ca = CeilDiv(a.num, a.den), cb = CeilDiv(b.num, b.den);
    // Cross-multiplies to order the exact values, moving the denominators' signs into the
    // numerators so that the comparison holds for negative scales. The products can exceed 64
    // bits.
    const bool aFirst = static_cast<__int128>(a.num) * (a.den > 0 ? 1 : -1) * (b.den > 0 ? b.den : -b.den) <=
                        static_cast<__int128>(b.num) * (b.den > 0 ? 1 : -1) * (a.den > 0 ? a.den : -a.den);
    // Floors the smaller end and takes the ceiling of the larger, whichever argument it came from.
    // The upper end is exclusive, hence the later minus one: 2.5 to 5 covers units 2 to 4. At
    // least one unit always results.
    const int64_t low = aFirst ? fa : fb, high = aFirst ? cb : ca;
    *lo = Clamp(low);
    *hi = Clamp(std::max(low, high - 1));
}

}  // namespace

void RIPSetDevRect(RECT* rect, long left, long top, long right, long bottom) {
    if (rect) *rect = RECT{left, top, right, bottom};
}
void RIPSetLogRect(RECT* rect, long left, long top, long right, long bottom) {
    if (rect) *rect = RECT{left, top, right, bottom};
}
// Edges are inclusive with row 0 at the bottom, so a 640 x 480 image gives left 0, top 479, right
// 639, bottom 0. A null image gives the empty rectangle.
void RIPSetDevRectFromImage(RECT* rect, _RIMAGE* image) {
    if (!rect) return;
    *rect = image ? RECT{0, image->Height - 1, image->Width - 1, 0} : RECT{0, -1, -1, 0};
}

int RIPIsRRectEqual(const RECT* a, const RECT* b) {
    if (!a || !b) return 0;
    return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// Because edges are inclusive, equal left and right still means one unit wide.
int RIPIsRRectEmpty(const RECT* rect) { return !rect || rect->right < rect->left || rect->top < rect->bottom; }

int RIPIntersectRRect(RECT* out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return 0;
    // Top is the larger y, so the overlap takes the lower top and the higher bottom. Building it
    // in a local lets out be the same rectangle as a or b.
    const RECT r{std::max(a->left, b->left), std::min(a->top, b->top), std::min(a->right, b->right),
                 std::max(a->bottom, b->bottom)};
    if (RIPIsRRectEmpty(&r)) {
        *out = RECT{0, -1, -1, 0};
        return 0;
    }
    *out = r;
    return 1;
}

int RIPOffsetRRect(RECT* rect, int dx, int dy) {
    if (!rect) return 0;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return 1;
}

int RIPSetMapMode(_RS* rs, long a, long b, long c, long d) {
    // A zero term is refused before anything is stored, so the previous mode stays whole.
    if (!rs || !a || !b || !c || !d) return 0;
    rs->A = a;
    rs->B = b;
    rs->C = c;
    rs->D = d;
    return 1;
}

int RIPGetMapMode(_RS* rs, long* a, long* b, long* c, long* d) {
    if (!rs) return 0;
    if (a) *a = rs->A;
    if (b) *b = rs->B;
    if (c) *c = rs->C;
    if (d) *d = rs->D;
    return 1;
}

int RIPCopyMappingMode(_RS* dest, const _RS* source) {
    if (!dest || !source) return 0;
    dest->A = source->A;
    dest->B = source->B;
    dest->C = source->C;
    dest->D = source->D;
    dest->DevOrigin = source->DevOrigin;
    dest->LogOrigin = source->LogOrigin;
    return 1;
}

void RIPSetDevOriginPoint(POINT* previous, _RS* rs, const POINT* origin) {
    if (!rs) return;
    // The old origin is written before the new one is read, so the two pointers must differ for a
    // change to take effect. A null origin makes this a plain query.
    if (previous) *previous = rs->DevOrigin;
    if (origin) rs->DevOrigin = *origin;
}

void RIPSetLogOriginPoint(POINT* previous, _RS* rs, const POINT* origin) {
    if (!rs) return;
    if (previous) *previous = rs->LogOrigin;
    if (origin) rs->LogOrigin = *origin;
}

int RIPGetDevOriginPoint(POINT* out, _RS* rs) {
    if (!rs || !out) return 0;
    *out = rs->DevOrigin;
    return 1;
}

int RIPGetLogOriginPoint(POINT* out, _RS* rs) {
    if (!rs || !out) return 0;
    *out = rs->LogOrigin;
    return 1;
}

// Converts a length, not a position, so the origins play no part.
long RIPDevHIntToLogInt(_RS* rs, long value) { return Valid(rs) ? Scale(value, rs->A, rs->C) : 0; }
long RIPDevVIntToLogInt(_RS* rs, long value) { return Valid(rs) ? Scale(value, rs->B, rs->D) : 0; }
long RIPLogHIntToDevInt(_RS* rs, long value) { return Valid(rs) ? Scale(value, rs->C, rs->A) : 0; }
long RIPLogVIntToDevInt(_RS* rs, long value) { return Valid(rs) ? Scale(value, rs->D, rs->B) : 0; }

int RIPDevPtToLogPt(POINT* out, _RS* rs, const POINT* in) {
    if (!out || !in || !Valid(rs)) return 0;
    const POINT p = *in;
    *out = POINT{Trunc(DevToLogX(rs, p.x)), Trunc(DevToLogY(rs, p.y))};
    return 1;
}

int RIPLogPtToDevPt(POINT* out, _RS* rs, const POINT* in) {
    if (!out || !in || !Valid(rs)) return 0;
    const POINT p = *in;
    *out = POINT{Trunc(LogToDevX(rs, p.x)), Trunc(LogToDevY(rs, p.y))};
    return 1;
}

// Maps the inclusive edges as points and reorders them, since a negative scale swaps sides. With A
// = 2 and C = 1, device 0 to 3 becomes 0 to 6, while RIPDevRectToLargestLogRect gives 0 to 7.
int RIPDevRectToLogRect(RECT* out, _RS* rs, const RECT* in) {
    if (!out || !in || !Valid(rs)) return 0;
    const RECT r = *in;
    const long l = Trunc(DevToLogX(rs, r.left)), rr = Trunc(DevToLogX(rs, r.right));
    const long t = Trunc(DevToLogY(rs, r.top)), b = Trunc(DevToLogY(rs, r.bottom));
    *out = RECT{std::min(l, rr), std::max(t, b), std::max(l, rr), std::min(t, b)};
    return 1;
}

int RIPLogRectToDevRect(RECT* out, _RS* rs, const RECT* in) {
    if (!out || !in || !Valid(rs)) return 0;
    const RECT r = *in;
    const long l = Trunc(LogToDevX(rs, r.left)), rr = Trunc(LogToDevX(rs, r.right));
    const long t = Trunc(LogToDevY(rs, r.top)), b = Trunc(LogToDevY(rs, r.bottom));
    *out = RECT{std::min(l, rr), std::max(t, b), std::max(l, rr), std::min(t, b)};
    return 1;
}

int RIPDevRectToLargestLogRect(RECT* out, _RS* rs, const RECT* in) {
    if (!out || !in || !Valid(rs)) return 0;
    // The edges must be in order before one is added to the far side: left 5 and right 2 would
    // otherwise span 3 to 5 and lose a unit at each end.
    const RECT r = Normalized(*in);
    long l, rr, b, t;
    // Adding one turns the inclusive edge into the exclusive end Cover expects; widening first
    // keeps the largest long from overflowing.
    Cover(DevToLogX(rs, r.left), DevToLogX(rs, static_cast<int64_t>(r.right) + 1), &l, &rr);
    Cover(DevToLogY(rs, r.bottom), DevToLogY(rs, static_cast<int64_t>(r.top) + 1), &b, &t);
    *out = RECT{l, t, rr, b};
    return 1;
}

int RIPLogPosSizeToDevRect(RECT* out, _RS* rs, long x, long y, long width, long height) {
    // Sizes of zero or less fail and leave out untouched.
    if (!out || !Valid(rs) || width <= 0 || height <= 0) return 0;
    long l, rr, b, t;
    // Position plus size is already an exclusive end, so nothing is added. With A = 2 and C = 1, x
    // 1 and width 3 span 0.5 to 2, giving device columns 0 to 1.
    Cover(LogToDevX(rs, x), LogToDevX(rs, static_cast<int64_t>(x) + width), &l, &rr);
    Cover(LogToDevY(rs, y), LogToDevY(rs, static_cast<int64_t>(y) + height), &b, &t);
    *out = RECT{l, t, rr, b};
    return 1;
}
