// Stretch blits between images of any types: separable resampling in integers (weights in
// 1/4096), exact at 1:1, a box filter on a shrinking axis and bilinear on a growing one; the
// result is encoded into the destination type, through the source mask when asked.

#include "rip_internal.h"

#include <algorithm>
#include <cstring>

using namespace quvrip;

namespace {

struct Taps {
    std::vector<int> first;   // per output: index into index/weight
    std::vector<int> count;
    std::vector<int> index;   // source pixel
    std::vector<int> weight;  // sums to 4096 per output
};

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Taps for outputs o in [lo, hi) of a destination run of dn pixels drawn from the source run
// [s0, s0 + sn); source pixels are clamped into [clampLo, clampHi].
Taps MakeTaps(int64_t lo, int64_t hi, int64_t dn, int64_t s0, int64_t sn, int64_t clampLo, int64_t clampHi) {
    Taps t;
    auto clamp = [&](int64_t v) { return static_cast<int>(std::clamp(v, clampLo, clampHi)); };
    for (int64_t o = lo; o < hi; ++o) {
        t.first.push_back(static_cast<int>(t.index.size()));
        if (sn == dn) {
            t.index.push_back(clamp(s0 + o));
            t.weight.push_back(4096);
        } else if (sn > dn) {
            // Box: output o covers source [o * sn, (o + 1) * sn) in units of 1 / dn pixel.
            const int64_t a = o * sn, b = (o + 1) * sn;
            int total = 0, heaviest = -1, heaviestW = -1;
            for (int64_t k = a / dn; k * dn < b; ++k) {
                const int64_t overlap = std::min(b, (k + 1) * dn) - std::max(a, k * dn);
                if (overlap <= 0) continue;
                const int w = static_cast<int>(overlap * 4096 / sn);
                t.index.push_back(clamp(s0 + k));
                t.weight.push_back(w);
                total += w;
                if (w > heaviestW) {
                    heaviestW = w;
                    heaviest = static_cast<int>(t.weight.size()) - 1;
                }
            }
            t.weight[heaviest] += 4096 - total;
        } else {
            // Bilinear: the centre of o sits at ((2o + 1) sn - dn) / (2 dn) source pixels.
            const int64_t num = (2 * o + 1) * sn - dn, den = 2 * dn;
            const int64_t k0 = FloorDiv(num, den);
            const int frac = static_cast<int>((num - k0 * den) * 4096 / den);
            t.index.push_back(clamp(s0 + k0));
            t.weight.push_back(4096 - frac);
            t.index.push_back(clamp(s0 + k0 + 1));
            t.weight.push_back(frac);
        }
        t.count.push_back(static_cast<int>(t.index.size()) - t.first.back());
    }
    return t;
}

// The nearest source pixel of output o.
int64_t Nearest(int64_t o, int64_t dn, int64_t s0, int64_t sn) { return s0 + FloorDiv((2 * o + 1) * sn, 2 * dn); }

}  // namespace

int RIPStretchBlitInContext(_RS*, _RIMAGE* dest, long destX, long destY, long destWidth, long destHeight,
                            const RECT* destClip, _RIMAGE* source, long srcX, long srcY, long srcWidth,
                            long srcHeight, const RECT* srcClip, RIPROP rop) {
    if (!dest || !source || destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return 0;
    const bool masked = (rop & RIP_ROP_SOURCE_MASK) != 0;
    if (masked && !source->Mask) return 1;
    RECT dr, sr;
    if (!ImageRect(dest, destClip, &dr) || !ImageRect(source, srcClip, &sr)) return 0;
    // Outputs (relative to destX / destY) inside the destination, whose nearest source pixel
    // is readable.
    int64_t x0 = std::max<int64_t>(0, dr.left - static_cast<int64_t>(destX));
    int64_t x1 = std::min<int64_t>(destWidth, dr.right + 1 - static_cast<int64_t>(destX));
    int64_t y0 = std::max<int64_t>(0, dr.bottom - static_cast<int64_t>(destY));
    int64_t y1 = std::min<int64_t>(destHeight, dr.top + 1 - static_cast<int64_t>(destY));
    while (x0 < x1 && Nearest(x0, destWidth, srcX, srcWidth) < sr.left) ++x0;
    while (x1 > x0 && Nearest(x1 - 1, destWidth, srcX, srcWidth) > sr.right) --x1;
    while (y0 < y1 && Nearest(y0, destHeight, srcY, srcHeight) < sr.bottom) ++y0;
    while (y1 > y0 && Nearest(y1 - 1, destHeight, srcY, srcHeight) > sr.top) --y1;
    if (x0 >= x1 || y0 >= y1) return 1;
    const long outW = static_cast<long>(x1 - x0);

    const Taps tx = MakeTaps(x0, x1, destWidth, srcX, srcWidth, sr.left, sr.right);
    const Taps ty = MakeTaps(y0, y1, destHeight, srcY, srcHeight, sr.bottom, sr.top);
    // The source columns the horizontal taps read.
    const int colLo = *std::min_element(tx.index.begin(), tx.index.end());
    const int colHi = *std::max_element(tx.index.begin(), tx.index.end());
    const long span = colHi - colLo + 1;
    const bool identityX = srcWidth == destWidth;
    const bool identityY = srcHeight == destHeight;

    Encoder encoder(dest);
    std::vector<uint8_t> srcRow(static_cast<size_t>(span) * 3), out(static_cast<size_t>(outW) * 3);
    std::vector<uint8_t> write(masked ? static_cast<size_t>(outW) : 0);
    std::vector<int64_t> maskCols;
    if (masked)
        for (int64_t o = x0; o < x1; ++o) maskCols.push_back(Nearest(o, destWidth, srcX, srcWidth));

    // Horizontally resampled rows (x16), cached by source row in a ring.
    int ring = 2;
    for (size_t i = 0; i < ty.count.size(); ++i) ring = std::max(ring, ty.count[i] + 1);
    std::vector<uint16_t> cache(static_cast<size_t>(ring) * outW * 3);
    std::vector<int> tag(static_cast<size_t>(ring), -1);
    auto hrow = [&](int sy) -> const uint16_t* {
        const int slot = sy % ring;
        uint16_t* h = cache.data() + static_cast<size_t>(slot) * outW * 3;
        if (tag[slot] == sy) return h;
        tag[slot] = sy;
        DecodeRow(source, colLo, sy, span, srcRow.data());
        for (long o = 0; o < outW; ++o) {
            const int f = tx.first[o], n = tx.count[o];
            int acc[3] = {128, 128, 128};
            for (int k = 0; k < n; ++k) {
                const uint8_t* p = srcRow.data() + 3 * (tx.index[f + k] - colLo);
                const int w = tx.weight[f + k];
                acc[0] += p[0] * w;
                acc[1] += p[1] * w;
                acc[2] += p[2] * w;
            }
            h[3 * o] = static_cast<uint16_t>(acc[0] >> 8);
            h[3 * o + 1] = static_cast<uint16_t>(acc[1] >> 8);
            h[3 * o + 2] = static_cast<uint16_t>(acc[2] >> 8);
        }
        return h;
    };

    for (int64_t oy = y0; oy < y1; ++oy) {
        const int r = static_cast<int>(oy - y0);
        const long dyRow = static_cast<long>(destY + oy);
        if (identityX && identityY) {
            DecodeRow(source, static_cast<long>(srcX + x0), static_cast<long>(srcY + oy), outW, out.data());
        } else {
            const int f = ty.first[r], n = ty.count[r];
            std::vector<int> acc(static_cast<size_t>(outW) * 3, 1 << 15);
            for (int k = 0; k < n; ++k) {
                const uint16_t* h = hrow(ty.index[f + k]);
                const int w = ty.weight[f + k];
                for (long i = 0; i < outW * 3; ++i) acc[i] += h[i] * w;
            }
            for (long i = 0; i < outW * 3; ++i) out[i] = static_cast<uint8_t>(std::min(255, acc[i] >> 16));
        }
        if (masked) {
            const int64_t my = Nearest(oy, destHeight, srcY, srcHeight);
            for (long i = 0; i < outW; ++i) write[i] = static_cast<uint8_t>(RIPGetMaskPixel(source->Mask, static_cast<long>(maskCols[i]), static_cast<long>(my)));
        }
        encoder.EncodeRow(static_cast<long>(destX + x0), dyRow, outW, out.data(), masked ? write.data() : nullptr);
    }
    return 1;
}
