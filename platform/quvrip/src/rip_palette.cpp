// Palettes: the fixed kinds, settable entries, the nearest-colour tables conversions use, and
// the adaptive choice of entries (the exact colours when few, else a median cut over a
// 15-bit histogram, deterministic for a given image).

#include "rip_internal.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace quvrip;

namespace {

// Creates palettes, fills their entries and finds the entry closest to a colour. For an adaptive
// choice, pixels first go into a ColorSet; if that overflows the palette size, a Histogram is
// gathered and MedianCut averages its boxes into entries. EnsureLookup derives two search tables
// from the entries and marks them valid, so code that changes entries afterwards must call
// InvalidateLookup or conversions would use stale indexes.
const RGBQUAD kStandard16[16] = {
    {0, 0, 0, 0},       {0, 0, 128, 0},   {0, 128, 0, 0},   {0, 128, 128, 0},
    {128, 0, 0, 0},     {128, 0, 128, 0}, {128, 128, 0, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {0, 0, 255, 0},   {0, 255, 0, 0},   {0, 255, 255, 0},
    {255, 0, 0, 0},     {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0},
};  // blue, green, red: black, maroon, green, olive, navy, purple, teal, silver, grey, red,
    // lime, yellow, blue, fuchsia, aqua, white

uint32_t Key(uint8_t r, uint8_t g, uint8_t b) { return (static_cast<uint32_t>(r) << 16) | (g << 8) | b; }
// The product wraps modulo 2^32 by design, and mask must be a power of two minus one. With mask
// 1023, key 1 lands in slot 755.
uint32_t HashSlot(uint32_t key, uint32_t mask) { return (key * 2654435761u >> 7) & mask; }

// Distinct colours, up to a limit.
class ColorSet {
public:
    // The limit must stay below the 1024 slots, or probing a full table would never end; the
    // callers pass a palette size, at most 256.
    explicit ColorSet(int limit) : limit_(limit), keys_(1024, 0) {}
    // False once more than limit colours were seen.
    bool Add(uint32_t key) {
        uint32_t slot = HashSlot(key, 1023);
        // Keys are stored plus one, so 0 can mean a free slot while black, whose key is 0, can
        // still be recorded.
        while (keys_[slot]) {
            if (keys_[slot] == key + 1) return true;
            slot = (slot + 1) & 1023;
        }
        // Tested only after the search, so a colour already known is accepted even when the set is
        // full.
        if (static_cast<int>(order_.size()) >= limit_) return false;
        keys_[slot] = key + 1;
        order_.push_back(key);
        return true;
    }
    const std::vector<uint32_t>& Colors() const { return order_; }

private:
    int limit_;
    std::vector<uint32_t> keys_;
    std::vector<uint32_t> order_;
};

// Each bin covers 8 x 8 x 8 colours, but the sums keep the full 8-bit values, so averages do not
// lose the low bits.
struct Histogram {
    std::vector<uint32_t> count = std::vector<uint32_t>(32768, 0);
    std::vector<uint64_t> sum = std::vector<uint64_t>(32768 * 3, 0);
    void Add(uint8_t r, uint8_t g, uint8_t b) {
        // Red 255, green 128, blue 8 give (31 << 10) + (16 << 5) + 1 = bin 32257.
        const int bin = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        ++count[bin];
        sum[3 * bin] += r;
        sum[3 * bin + 1] += g;
        sum[3 * bin + 2] += b;
    }
};

// A block of histogram bins; count is the number of pixels in it, not of bins, and is filled by
// Shrink.
struct Box {
    int lo[3], hi[3];  // red, green, blue, 5-bit, inclusive
    uint64_t count;
};

uint64_t CountBox(const Histogram& h, Box& box) {
    uint64_t n = 0;
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int b = box.lo[2]; b <= box.hi[2]; ++b) n += h.count[(r << 10) | (g << 5) | b];
    return n;
}

// Shrinks the box to the bins that hold pixels.
void Shrink(const Histogram& h, Box& box) {
    int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int b = box.lo[2]; b <= box.hi[2]; ++b)
                if (h.count[(r << 10) | (g << 5) | b]) {
                    const int v[3] = {r, g, b};
                    for (int k = 0; k < 3; ++k) {
                        lo[k] = std::min(lo[k], v[k]);
                        hi[k] = std::max(hi[k], v[k]);
                    }
                }
    for (int k = 0; k < 3; ++k) {
        box.lo[k] = lo[k];
        // With no pixels found, lo is 31 and hi would be 0; raising hi to lo leaves a one-bin box
        // that MedianCut never splits.
        box.hi[k] = std::max(lo[k], hi[k]);
    }
    box.count = CountBox(h, box);
}

// Starts from one box around all pixels and keeps splitting the highest-scoring box until there is
// one per entry or none can be split.
void MedianCut(const Histogram& h, __RPALETTE* palette) {
    std::vector<Box> boxes;
    Box all{{0, 0, 0}, {31, 31, 31}, 0};
    Shrink(h, all);
    boxes.push_back(all);
    while (static_cast<int>(boxes.size()) < palette->Size) {
        int best = -1;
        uint64_t bestScore = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            const int range = std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
            // Pixels times longest side: 1000 pixels over a range of 2 score 2000 and are split
            // before 100 pixels over a range of 15, which score 1500.
            const uint64_t score = b.count * static_cast<uint64_t>(range);
            // A one-bin box has nothing to cut. The strict comparison keeps the earliest box on a
            // tie, so the result is repeatable.
            if (range > 0 && score > bestScore) {
                bestScore = score;
                best = static_cast<int>(i);
            }
        }
        if (best < 0) break;
        Box box = boxes[best];
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (box.hi[k] - box.lo[k] > box.hi[axis] - box.lo[axis]) axis = k;
        // Counts per plane along the axis, then the median plane.
        std::vector<uint64_t> plane(32, 0);
        for (int r = box.lo[0]; r <= box.hi[0]; ++r)
            for (int g = box.lo[1]; g <= box.hi[1]; ++g)
                for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
                    const int v[3] = {r, g, b};
                    plane[v[axis]] += h.count[(r << 10) | (g << 5) | b];
                }
        uint64_t acc = 0;
        int cut = box.lo[axis];
        // Stops before the last plane so the upper part keeps at least that one. Shrink made both
        // end planes non-empty, so each half holds pixels. Planes 3 to 6 with 10, 20, 5 and 15
        // pixels cut after plane 4, where 30 * 2 reaches 50.
        for (int p = box.lo[axis]; p < box.hi[axis]; ++p) {
            acc += plane[p];
            cut = p;
            if (acc * 2 >= box.count) break;
        }
        Box a = box, b = box;
        a.hi[axis] = cut;
        b.lo[axis] = cut + 1;
        Shrink(h, a);
        Shrink(h, b);
        boxes[best] = a;
        boxes.push_back(b);
    }
    int index = 0;
    for (const Box& box : boxes) {
        uint64_t n = 0, s[3] = {0, 0, 0};
        for (int r = box.lo[0]; r <= box.hi[0]; ++r)
            for (int g = box.lo[1]; g <= box.hi[1]; ++g)
                for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
                    const int bin = (r << 10) | (g << 5) | b;
                    n += h.count[bin];
                    for (int k = 0; k < 3; ++k) s[k] += h.sum[3 * bin + k];
                }
        if (!n) continue;
        // Adding n / 2 rounds to nearest: a sum of 7 over 2 pixels gives 4. The sums run red,
        // green, blue, while RGBQUAD starts with blue.
        palette->Entries[index++] = RGBQUAD{static_cast<BYTE>((s[2] + n / 2) / n), static_cast<BYTE>((s[1] + n / 2) / n),
                                            static_cast<BYTE>((s[0] + n / 2) / n), 0};
    }
    // Entries without a box become black, so none keep an earlier colour.
    for (; index < palette->Size; ++index) palette->Entries[index] = RGBQUAD{0, 0, 0, 0};
}

// The list must not be longer than Size. Key 0x102030 unpacks to red 0x10, green 0x20, blue 0x30,
// and spare entries turn black.
void SetExact(__RPALETTE* palette, const std::vector<uint32_t>& colors) {
    int i = 0;
    for (uint32_t c : colors)
        palette->Entries[i++] = RGBQUAD{static_cast<BYTE>(c), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c >> 16), 0};
    for (; i < palette->Size; ++i) palette->Entries[i] = RGBQUAD{0, 0, 0, 0};
}

}  // namespace

namespace quvrip {

// Only settable and adaptive palettes use size, where 0 picks the default; the fixed kinds ignore
// it. An unknown kind or a count outside 1 to 256 gives null.
__RPALETTE* NewPalette(int kind, int size) {
    int n = 0;
    switch (kind) {
    case RIP_PAL_BW: n = 2; break;
    case RIP_PAL_GRAY16: n = 16; break;
    case RIP_PAL_GRAY256: n = 256; break;
    case RIP_PAL_SETTABLE: n = size == 0 ? 256 : size; break;
    case RIP_PAL_ADAPTIVE: n = size == 0 ? 236 : size; break;
    case RIP_PAL_STANDARD16: n = 16; break;
    default: return nullptr;
    }
    if (n < 1 || n > 256) return nullptr;
    auto* p = new (std::nothrow) __RPALETTE;
    if (!p) return nullptr;
    p->Kind = kind;
    p->Size = n;
    for (int i = 0; i < n; ++i) {
        BYTE v = 0;
        switch (kind) {
        case RIP_PAL_BW: v = i ? 255 : 0; break;
        // Steps of 17 spread 16 greys over the full range, as 15 * 17 = 255.
        case RIP_PAL_GRAY16: v = static_cast<BYTE>(i * 17); break;
        case RIP_PAL_GRAY256: v = static_cast<BYTE>(i); break;
        default: break;
        }
        p->Entries[i] = RGBQUAD{v, v, v, 0};
    }
    if (kind == RIP_PAL_STANDARD16) std::memcpy(p->Entries, kStandard16, sizeof(kStandard16));
    if (kind == RIP_PAL_ADAPTIVE) {
        // Until a conversion chooses them: a 6 x 6 x 6 cube, then greys.
        for (int i = 0; i < n; ++i) {
            // Blue changes fastest, then green, then red, in steps of 51: entry 0 is black and
            // entry 215 is white.
            if (i < 216)
                p->Entries[i] = RGBQUAD{static_cast<BYTE>(i % 6 * 51), static_cast<BYTE>(i / 6 % 6 * 51),
                                        static_cast<BYTE>(i / 36 * 51), 0};
            else {
                // The greys lie strictly between the cube's black and the final white: with 236
                // entries they run from 12 at entry 216 to 242 at entry 235.
                const BYTE v = static_cast<BYTE>((i - 215) * 255 / std::max(1, n - 215));
                p->Entries[i] = RGBQUAD{v, v, v, 0};
            }
        }
    }
    return p;
}

// Only clears the flag; the old tables stay in memory until EnsureLookup rebuilds them.
void InvalidateLookup(__RPALETTE* palette) { palette->LookupValid = false; }

// Builds a nearest-entry table over 15-bit colour cells and a hash of the exact entry colours. It
// compares 32768 cells with every entry, so the work is done once and kept until the entries
// change.
void EnsureLookup(__RPALETTE* palette) {
    if (palette->LookupValid) return;
    palette->Lookup.assign(32768, 0);
    palette->ExactKeys.assign(1024, 0);
    palette->ExactIndex.assign(1024, 0);
    const int n = palette->Size;
    int er[256], eg[256], eb[256];
    for (int i = 0; i < n; ++i) {
        er[i] = palette->Entries[i].rgbRed;
        eg[i] = palette->Entries[i].rgbGreen;
        eb[i] = palette->Entries[i].rgbBlue;
    }
    for (int cell = 0; cell < 32768; ++cell) {
        // Setting bit 2 measures from the middle of the cell's eight values: level 31 becomes 252.
        const int r = ((cell >> 10) << 3) | 4, g = (((cell >> 5) & 31) << 3) | 4, b = ((cell & 31) << 3) | 4;
        int best = 0, bestD = 1 << 30;
        for (int i = 0; i < n; ++i) {
            const int dr = r - er[i], dg = g - eg[i], db = b - eb[i];
            const int d = dr * dr + dg * dg + db * db;
            // On equal distance the lowest index wins.
            if (d < bestD) {
                bestD = d;
                best = i;
            }
        }
        palette->Lookup[cell] = static_cast<uint8_t>(best);
    }
    // A cell's answer can miss an exact match. Greys 0 and 3 share the cell centred on 4, so both
    // get the entry for 3; this hash lets the entry for 0 be found as well.
    for (int i = 0; i < n; ++i) {
        const uint32_t key = Key(static_cast<uint8_t>(er[i]), static_cast<uint8_t>(eg[i]), static_cast<uint8_t>(eb[i]));
        uint32_t slot = HashSlot(key, 1023);
        while (palette->ExactKeys[slot] && palette->ExactKeys[slot] != key + 1) slot = (slot + 1) & 1023;
        if (!palette->ExactKeys[slot]) {  // the first index of a repeated colour wins
            palette->ExactKeys[slot] = key + 1;
            palette->ExactIndex[slot] = static_cast<uint8_t>(i);
        }
    }
    palette->LookupValid = true;
}

// Takes count packed blue, green, red triples. The palette keeps its Size however few colours are
// found.
void ChooseAdaptive(__RPALETTE* palette, const uint8_t* bgr, size_t count) {
    ColorSet set(palette->Size);
    bool exact = true;
    // No 24-bit key has this value, so the first pixel is never mistaken for a repeat.
    uint32_t last = 0xFFFFFFFF;
    for (size_t i = 0; i < count && exact; ++i) {
        const uint32_t key = Key(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]);
        // Runs of one colour skip the hash search.
        if (key == last) continue;
        last = key;
        exact = set.Add(key);
    }
    if (exact) {
        SetExact(palette, set.Colors());
    } else {
        Histogram h;
        for (size_t i = 0; i < count; ++i) h.Add(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]);
        MedianCut(h, palette);
    }
    InvalidateLookup(palette);
}

// Makes the same choice as ChooseAdaptive for a rectangle of an image, decoding one row at a time
// so the whole area is never held as 24-bit pixels.
void ChooseAdaptiveFromImage(__RPALETTE* palette, _RIMAGE* image, long x, long y, long width, long height) {
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    ColorSet set(palette->Size);
    bool exact = true;
    uint32_t last = 0xFFFFFFFF;
    for (long j = 0; j < height && exact; ++j) {
        DecodeRow(image, x, y + j, width, row.data());
        for (long i = 0; i < width && exact; ++i) {
            const uint32_t key = Key(row[3 * i + 2], row[3 * i + 1], row[3 * i]);
            if (key == last) continue;
            last = key;
            exact = set.Add(key);
        }
    }
    if (exact) {
        SetExact(palette, set.Colors());
    } else {
        Histogram h;
        // Starts again at the first row, because the exact pass kept no pixels and stopped at the
        // first colour too many.
        for (long j = 0; j < height; ++j) {
            DecodeRow(image, x, y + j, width, row.data());
            for (long i = 0; i < width; ++i) h.Add(row[3 * i + 2], row[3 * i + 1], row[3 * i]);
        }
        MedianCut(h, palette);
    }
    InvalidateLookup(palette);
}

}  // namespace quvrip

__RPALETTE* RIPCreatePalette(int kind, int size) { return NewPalette(kind, size); }

__RPALETTE* RIPGetOptimizedPaletteRImage(_RIMAGE* image, unsigned int maxColors, short) {
    // Zero is refused here, though NewPalette would take it as its default size.
    if (!image || maxColors < 2 || maxColors > 256) return nullptr;
    __RPALETTE* p = NewPalette(RIP_PAL_ADAPTIVE, static_cast<int>(maxColors));
    if (!p) return nullptr;
    ChooseAdaptiveFromImage(p, image, 0, 0, image->Width, image->Height);
    return p;
}

// Copies kind, size and entries only. Owner is not carried over, so destroying the copy does not
// detach the original from its image, and the lookup tables are not copied either.
__RPALETTE* RIPDuplicatePalette(__RPALETTE* palette) {
    if (!palette) return nullptr;
    auto* copy = new (std::nothrow) __RPALETTE;
    if (!copy) return nullptr;
    copy->Kind = palette->Kind;
    copy->Size = palette->Size;
    std::memcpy(copy->Entries, palette->Entries, sizeof(copy->Entries));
    return copy;
}

int RIPDestroyPalette(__RPALETTE* palette) {
    if (!palette) return 0;
    // Clears the owning image's pointer first, so the image is not left pointing at freed memory.
    if (palette->Owner && palette->Owner->Palette == palette) palette->Owner->Palette = nullptr;
    delete palette;
    return 1;
}

short RIPGetPaletteSize(__RPALETTE* palette) { return palette ? static_cast<short>(palette->Size) : 0; }
int RIPGetPaletteKind(__RPALETTE* palette) { return palette ? palette->Kind : 0; }

int RIPSetPaletteEntry(__RPALETTE* palette, int index, unsigned char red, unsigned char green, unsigned char blue) {
    if (!palette || index < 0 || index >= palette->Size) return 0;
    // The arguments come red first but are stored blue first. The lookup tables no longer match
    // after this, hence the call below.
    palette->Entries[index] = RGBQUAD{blue, green, red, 0};
    InvalidateLookup(palette);
    return 1;
}

int RIPGetPaletteEntry(__RPALETTE* palette, unsigned char* red, unsigned char* green, unsigned char* blue,
                       unsigned short index) {
    if (!palette || index >= palette->Size) return 0;
    // Each output pointer may be null when the caller does not need that channel.
    if (red) *red = palette->Entries[index].rgbRed;
    if (green) *green = palette->Entries[index].rgbGreen;
    if (blue) *blue = palette->Entries[index].rgbBlue;
    return 1;
}

int RIPCreatePalLookup(__RPALETTE* palette, int mode) {
    if (!palette) return 0;
    InvalidateLookup(palette);
    // Mode 0 also empties the tables; EnsureLookup gives them their size again when next needed.
    if (mode == 0) {
        palette->Lookup.clear();
        palette->ExactKeys.clear();
        palette->ExactIndex.clear();
        return 1;
    }
    // Built by the first conversion that needs it: grey and black-and-white targets never do.
    return 1;
}

// Searches the entries directly, so it needs no lookup tables and measures the exact colour rather
// than its cell. With black and white entries, grey 128 is at 49152 from black and 48387 from
// white, so it returns 1. A null palette gives 0, which is also a valid index.
unsigned short RIPGetNearestPalIndex(__RPALETTE* palette, unsigned char red, unsigned char green, unsigned char blue) {
    if (!palette) return 0;
    int best = 0, bestD = 1 << 30;
    for (int i = 0; i < palette->Size; ++i) {
        const int dr = red - palette->Entries[i].rgbRed, dg = green - palette->Entries[i].rgbGreen,
                  db = blue - palette->Entries[i].rgbBlue;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return static_cast<unsigned short>(best);
}
