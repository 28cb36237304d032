// Microsoft Video 1 at 16 bits: each 4 x 4 block becomes one colour, two colours with a
// 16-bit pixel mask, or two colours for each 2 x 2 quarter, whichever costs least in error
// plus bytes; blocks equal to the last frame's are skipped in runs.

#include "msvideo1_encoder.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes a block costs weigh against its squared error (in 5-bit levels): a little quality
// for each byte saved.
constexpr int kBytePenalty = 1;

inline int R5(uint16_t c) { return (c >> 10) & 31; }
inline int G5(uint16_t c) { return (c >> 5) & 31; }
inline int B5(uint16_t c) { return c & 31; }
inline uint16_t Pack(int r, int g, int b) { return static_cast<uint16_t>((r << 10) | (g << 5) | b); }

inline int Distance(uint16_t a, uint16_t b) {
    const int dr = R5(a) - R5(b), dg = G5(a) - G5(b), db = B5(a) - B5(b);
    return dr * dr + dg * dg + db * db;
}

inline void Put16(std::vector<BYTE>* out, uint16_t v) {
    out->push_back(static_cast<BYTE>(v & 0xFF));
    out->push_back(static_cast<BYTE>(v >> 8));
}

// Two colours for n pixels: a for the pixels whose bit is set in mask. Returns the error.
int TwoColours(const uint16_t* pixels, const int* order, int n, uint16_t* a, uint16_t* b, unsigned* mask) {
    // The two pixels farthest apart seed the clusters; a few refinement passes follow.
    int best = -1, ia = 0, ib = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const int d = Distance(pixels[order[i]], pixels[order[j]]);
            if (d > best) best = d, ia = i, ib = j;
        }
    uint16_t ca = pixels[order[ia]], cb = pixels[order[ib]];
    unsigned bits = 0;
    int error = 0;
    for (int pass = 0; pass < 4; ++pass) {
        int sum[2][3] = {}, count[2] = {};
        bits = 0;
        error = 0;
        for (int i = 0; i < n; ++i) {
            const uint16_t p = pixels[order[i]];
            const int da = Distance(p, ca), db = Distance(p, cb);
            const int k = da <= db ? 0 : 1;
            if (k == 0) bits |= 1u << order[i];
            error += k == 0 ? da : db;
            sum[k][0] += R5(p), sum[k][1] += G5(p), sum[k][2] += B5(p);
            ++count[k];
        }
        if (error == 0 || pass == 3) break;
        uint16_t na = ca, nb = cb;
        if (count[0]) na = Pack((sum[0][0] * 2 + count[0]) / (2 * count[0]), (sum[0][1] * 2 + count[0]) / (2 * count[0]),
                                (sum[0][2] * 2 + count[0]) / (2 * count[0]));
        if (count[1]) nb = Pack((sum[1][0] * 2 + count[1]) / (2 * count[1]), (sum[1][1] * 2 + count[1]) / (2 * count[1]),
                                (sum[1][2] * 2 + count[1]) / (2 * count[1]));
        if (na == ca && nb == cb) break;
        ca = na, cb = nb;
    }
    *a = ca;
    *b = cb;
    *mask = bits;
    return error;
}

// The pixel positions (bit numbers) of the whole block and of each quarter.
constexpr int kAll[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int kQuarter[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};

void EncodeBlock(const uint16_t* p, std::vector<BYTE>* out) {
    bool flat = true;
    for (int i = 1; i < 16 && flat; ++i) flat = p[i] == p[0];

    int sum[3] = {};
    for (int i = 0; i < 16; ++i) sum[0] += R5(p[i]), sum[1] += G5(p[i]), sum[2] += B5(p[i]);
    const uint16_t mean = flat ? p[0] : Pack((sum[0] + 8) / 16, (sum[1] + 8) / 16, (sum[2] + 8) / 16);
    int e1 = 0;
    for (int i = 0; i < 16; ++i) e1 += Distance(p[i], mean);
    // A one-colour word is the colour with bit 15 set; 0x84xx-0x87xx mean "skip", so a colour
    // whose red is 1 goes as a two-colour block instead.
    const bool oneColourCodable = ((mean | 0x8000) >> 8) < 0x84 || ((mean | 0x8000) >> 8) > 0x87;

    uint16_t a2 = 0, b2 = 0;
    unsigned m2 = 0;
    const int e2 = flat ? 0 : TwoColours(p, kAll, 16, &a2, &b2, &m2);

    const int cost1 = oneColourCodable ? e1 + 2 * kBytePenalty : -1;
    const int cost2 = e2 + 6 * kBytePenalty;
    if (cost1 >= 0 && cost1 <= cost2) {
        Put16(out, static_cast<uint16_t>(mean | 0x8000));
        return;
    }
    int e8 = 0;
    uint16_t a8[4], b8[4];
    unsigned m8 = 0;
    if (!flat && e2 > 12 * kBytePenalty) {
        for (int q = 0; q < 4; ++q) {
            unsigned m = 0;
            e8 += TwoColours(p, kQuarter[q], 4, &a8[q], &b8[q], &m);
            m8 |= m;
        }
    }
    if (!flat && e2 > 12 * kBytePenalty && e8 + 18 * kBytePenalty < cost2) {
        // The mask's top bit (the block's top right pixel) must be clear: swap that quarter's
        // colours when it is set.
        if (m8 & 0x8000) {
            std::swap(a8[3], b8[3]);
            for (int bit : kQuarter[3]) m8 ^= 1u << bit;
        }
        Put16(out, static_cast<uint16_t>(m8));
        Put16(out, static_cast<uint16_t>(a8[0] | 0x8000));  // bit 15 of the first colour: eight colours
        Put16(out, b8[0]);
        for (int q = 1; q < 4; ++q) {
            Put16(out, a8[q]);
            Put16(out, b8[q]);
        }
        return;
    }
    if (flat) a2 = b2 = p[0], m2 = 0;
    if (m2 & 0x8000) {
        std::swap(a2, b2);
        m2 ^= 0xFFFF;
    }
    Put16(out, static_cast<uint16_t>(m2));
    Put16(out, a2);
    Put16(out, b2);
}

void PutSkip(std::vector<BYTE>* out, int count) {
    while (count > 0) {
        const int n = std::min(count, 0x3FF);
        Put16(out, static_cast<uint16_t>(0x8400 + n));
        count -= n;
    }
}

}  // namespace

MsVideo1Encoder::MsVideo1Encoder(int width, int height)
    : width_(width), height_(height), blocksWide_(width / 4), blocksHigh_((height + 3) / 4) {}

void MsVideo1Encoder::Blocks(const BYTE* bgr, size_t stride, std::vector<uint16_t>* blocks) const {
    blocks->resize(static_cast<size_t>(blocksWide_) * blocksHigh_ * 16);
    // Blocks run left to right from the bottom block row up; inside a block pixel bit
    // 4 * y + x counts rows from the block's bottom.
    const int codedHeight = blocksHigh_ * 4;
    for (int y = 0; y < codedHeight; ++y) {
        // y counts from the bottom of the coded picture; the padding rows at its bottom repeat
        // the image's last row.
        const int fromBottom = std::max(0, y - (codedHeight - height_));
        const BYTE* row = bgr + static_cast<size_t>(height_ - 1 - fromBottom) * stride;
        const int by = y / 4, py = y % 4;
        uint16_t* line = blocks->data() + static_cast<size_t>(by) * blocksWide_ * 16 + py * 4;
        for (int x = 0; x < width_; ++x) {
            const BYTE* s = row + 3 * static_cast<size_t>(x);
            line[(x / 4) * 16 + x % 4] = Pack(s[2] >> 3, s[1] >> 3, s[0] >> 3);
        }
    }
}

void MsVideo1Encoder::Encode(const BYTE* bgr, const BYTE* previous, size_t stride, std::vector<BYTE>* out) const {
    std::vector<uint16_t> current, before;
    Blocks(bgr, stride, &current);
    if (previous) Blocks(previous, stride, &before);
    int skipped = 0;
    const size_t blocks = static_cast<size_t>(blocksWide_) * blocksHigh_;
    for (size_t i = 0; i < blocks; ++i) {
        const uint16_t* block = current.data() + i * 16;
        if (previous && std::memcmp(block, before.data() + i * 16, 32) == 0) {
            ++skipped;
            continue;
        }
        PutSkip(out, skipped);
        skipped = 0;
        EncodeBlock(block, out);
    }
    PutSkip(out, skipped);
}
