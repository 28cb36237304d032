// Pixel codecs and colour conversion between image types: every row is decoded to
// blue-green-red bytes and encoded into the destination type (greys by luminance, black and
// white at mid level, palettes by exact colour first and the 32K nearest-colour table next).

#include "rip_internal.h"

#include <win/work_crew.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace quvrip {

// Returns the stored bits of a pixel, not its colour: an index or level at 8 bits and below, else
// blue in the low byte, then green, red and, at 32 bits, the fourth byte. There is no bounds
// check, so x and y must already lie in the image.
uint32_t GetRaw(const _RIMAGE* image, long x, long y) {
    const unsigned char* row = image->Row(y);
    switch (image->Bits) {
    // The leftmost pixel sits in the top bit: x = 10 reads byte 1 and shifts right by 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
    case 8: return row[x];
    case 24: return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    case 32: return row[4 * x] | (row[4 * x + 1] << 8) | (row[4 * x + 2] << 16) | (static_cast<uint32_t>(row[4 * x + 3]) << 24);
    default: return 0;
    }
}

// The inverse of GetRaw. Below 8 bits it reads, changes and rewrites a byte shared with
// neighbouring pixels, so two threads must not write the same row at once.
void PutRaw(_RIMAGE* image, long x, long y, uint32_t v) {
    unsigned char* row = image->Row(y);
    switch (image->Bits) {
    case 1: {
        const unsigned char bit = static_cast<unsigned char>(0x80 >> (x & 7));
        // Any nonzero value sets the bit; the 4-bit case keeps only the low four bits of v
        // instead.
        row[x >> 3] = static_cast<unsigned char>(v ? row[x >> 3] | bit : row[x >> 3] & ~bit);
        break;
    }
    case 4:
        row[x >> 1] = static_cast<unsigned char>((x & 1) ? (row[x >> 1] & 0xF0) | (v & 15) : (row[x >> 1] & 0x0F) | ((v & 15) << 4));
        break;
    case 8: row[x] = static_cast<unsigned char>(v); break;
    case 24:
        row[3 * x] = static_cast<unsigned char>(v);
        row[3 * x + 1] = static_cast<unsigned char>(v >> 8);
        row[3 * x + 2] = static_cast<unsigned char>(v >> 16);
        break;
    case 32:
        row[4 * x] = static_cast<unsigned char>(v);
        row[4 * x + 1] = static_cast<unsigned char>(v >> 8);
        row[4 * x + 2] = static_cast<unsigned char>(v >> 16);
        row[4 * x + 3] = static_cast<unsigned char>(v >> 24);
        break;
    default: break;
    }
}

// Decides by type and depth alone; the image may still have no palette, so callers test the
// pointer too.
bool UsesPalette(const _RIMAGE* image) { return image->Type != R_IMG_GRAY8 && image->Type != R_IMG_BW && image->Bits <= 8; }

// Writes 3 * n bytes to bgr, whatever the source depth. The fourth byte of 32-bit pixels is
// dropped. The caller must have clipped x, y and n to the image.
void DecodeRow(const _RIMAGE* image, long x, long y, long n, uint8_t* bgr) {
    const unsigned char* row = image->Row(y);
    switch (image->Bits) {
    case 24: std::memcpy(bgr, row + 3 * x, static_cast<size_t>(n) * 3); return;
    case 32:
        for (long i = 0; i < n; ++i) {
            const unsigned char* p = row + 4 * (x + i);
            bgr[3 * i] = p[0];
            bgr[3 * i + 1] = p[1];
            bgr[3 * i + 2] = p[2];
        }
        return;
    default: break;
    }
    // Grey and black-and-white images ignore a palette they hold; an indexed image without one
    // falls through to evenly spaced greys.
    const __RPALETTE* pal = UsesPalette(image) ? image->Palette : nullptr;
    const int shift = 8 - image->Bits;
    for (long i = 0; i < n; ++i) {
        const uint32_t v = GetRaw(image, x + i, y);
        uint8_t* o = bgr + 3 * i;
        if (image->Type == R_IMG_BW) {
            o[0] = o[1] = o[2] = v ? 255 : 0;
        } else if (pal) {
            // A pixel can hold an index past a short palette, such as 240 with 236 entries; it
            // decodes as black instead of reading a stale entry.
            if (static_cast<int>(v) < pal->Size) {
                o[0] = pal->Entries[v].rgbBlue;
                o[1] = pal->Entries[v].rgbGreen;
                o[2] = pal->Entries[v].rgbRed;
            } else {
                o[0] = o[1] = o[2] = 0;
            }
        } else {
            // Spreads the levels over 0 to 255: at 4 bits, v = 8 gives 8 * 255 / 15 = 136.
            const uint8_t level = image->Bits == 8 ? static_cast<uint8_t>(v) : static_cast<uint8_t>(v * 255 / ((1u << image->Bits) - 1));
            (void)shift;
            o[0] = o[1] = o[2] = level;
        }
    }
}

// Prepares the palette's tables up front, since Value reads them without checking. This can modify
// the shared palette, so it has to happen once before several threads encode into the image.
Encoder::Encoder(_RIMAGE* image) : image_(image) {
    if (UsesPalette(image) && image->Palette) {
        palette_ = image->Palette;
        EnsureLookup(palette_);
    }
}

// Turns a colour into the raw value PutRaw stores. For 32-bit images the fourth byte comes out as
// 0.
uint32_t Encoder::Value(uint8_t b, uint8_t g, uint8_t r) {
    switch (image_->Bits) {
    case 24:
    case 32: return b | (g << 8) | (static_cast<uint32_t>(r) << 16);
    default: break;
    }
    if (image_->Type == R_IMG_GRAY8) return static_cast<uint32_t>(Luminance(r, g, b));
    if (image_->Type == R_IMG_BW) return Luminance(r, g, b) >= 128 ? 1u : 0u;
    const uint32_t key = (static_cast<uint32_t>(r) << 16) | (g << 8) | b;
    // Runs of one colour skip the palette search. This remembered pair changes during encoding, so
    // an encoder must not be shared between threads.
    if (key == lastKey_) return lastValue_;
    uint32_t value;
    if (palette_) {
        // Open addressing over 1024 slots: hash, then step to the next slot, wrapping at the end.
        // The search stops at an empty slot, so the table must never be full.
        uint32_t slot = (key * 2654435761u >> 7) & 1023;
        value = 0xFFFFFFFF;
        while (palette_->ExactKeys[slot]) {
            // Keys are stored plus one so that 0 can mean an empty slot; black, key 0, is stored
            // as 1.
            if (palette_->ExactKeys[slot] == key + 1) {
                value = palette_->ExactIndex[slot];
                break;
            }
            slot = (slot + 1) & 1023;
        }
        // Colours that are not palette entries use five bits per channel: r = 255, g = 128, b = 0
        // gives 31744 + 512 + 0 = 32256. Colours differing only in the low three bits share an
        // answer.
        if (value == 0xFFFFFFFF) value = palette_->Lookup[((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)];
    } else {
        // Without a palette the top bits of the luminance are kept, which undoes DecodeRow's
        // spreading: 136 >> 4 = 8.
        value = static_cast<uint32_t>(Luminance(r, g, b)) >> (8 - image_->Bits);
    }
    lastKey_ = key;
    lastValue_ = value;
    return value;
}

// The optional write array has one byte per pixel; where it is 0 the destination pixel keeps its
// value.
void Encoder::EncodeRow(long x, long y, long n, const uint8_t* bgr, const uint8_t* write) {
    unsigned char* row = image_->Row(y);
    if (image_->Bits == 24 && !write) {
        std::memcpy(row + 3 * x, bgr, static_cast<size_t>(n) * 3);
        return;
    }
    if (image_->Bits == 8 && !write) {
        unsigned char* out = row + x;
        for (long i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(Value(bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2]));
        return;
    }
    for (long i = 0; i < n; ++i) {
        if (write && !write[i]) continue;
        PutRaw(image_, x + i, y, Value(bgr[3 * i], bgr[3 * i + 1], bgr[3 * i + 2]));
    }
}

void SpecToRgb(const CLR_COLORSPEC& color, uint8_t* r, uint8_t* g, uint8_t* b) {
    const COLORREF c = ColorSystem::ColorConverter(nullptr).ToRGB(color);
    *r = GetRValue(c);
    *g = GetGValue(c);
    *b = GetBValue(c);
}

uint32_t SpecValue(_RIMAGE* image, const CLR_COLORSPEC& color) {
    uint8_t r, g, b;
    SpecToRgb(color, &r, &g, &b);
    // A black-and-white colour spec is taken directly, any nonzero channel meaning white, without
    // going through luminance.
    if (image->Type == R_IMG_BW && color.ColorModel == CLR_COLORSPEC::ModelBW) return color.Channel[0] != 0.0 ? 1u : 0u;
    return Encoder(image).Value(b, g, r);
}

}  // namespace quvrip

using namespace quvrip;

int RIPConvertImageToImage(_RS*, _RIMAGE* source, long srcX, long srcY, _RIMAGE* dest, long destX, long destY,
                           long width, long height) {
    if (!source || !dest || width <= 0 || height <= 0) return 0;
    // Clip the block to both images.
    int64_t sx = srcX, sy = srcY, dx = destX, dy = destY, w = width, h = height;
    // Cutting one side moves the other by the same amount: srcX = -5, destX = 0, width = 20
    // becomes 0, 5 and 15. The source cuts only raise dx and dy and the destination cuts only
    // raise sx and sy, so no start ends up negative.
    if (sx < 0) { dx -= sx; w += sx; sx = 0; }
    if (sy < 0) { dy -= sy; h += sy; sy = 0; }
    if (dx < 0) { sx -= dx; w += dx; dx = 0; }
    if (dy < 0) { sy -= dy; h += dy; dy = 0; }
    w = std::min({w, static_cast<int64_t>(source->Width) - sx, static_cast<int64_t>(dest->Width) - dx});
    h = std::min({h, static_cast<int64_t>(source->Height) - sy, static_cast<int64_t>(dest->Height) - dy});
    // Blocks that miss either image report 0, just like a failure.
    if (w <= 0 || h <= 0) return 0;
    // The entries must be chosen before the first encoder is built, because its lookup tables
    // depend on them.
    if (dest->Palette && dest->Palette->Kind == RIP_PAL_ADAPTIVE && UsesPalette(dest))
        ChooseAdaptiveFromImage(dest->Palette, source, static_cast<long>(sx), static_cast<long>(sy), static_cast<long>(w),
                                static_cast<long>(h));
    // Equal depths below 24 bits still need conversion, as the same index can mean different
    // colours in two palettes.
    const bool sameLayout = source->Bits == dest->Bits && source->Bits >= 24;
    // Rows are independent: blocks of them go to the work crew, each with its own encoder (the
    // first one builds the palette's lookup tables, which the others only read).
    Encoder first(dest);
    const size_t rowCost = static_cast<size_t>(w) * (sameLayout ? static_cast<size_t>(dest->Bits / 8) : 24);
    // Aims at about 256 KB of work per block: 1000 converted pixels cost 24000, giving 10 rows, so
    // 25 rows make 3 blocks, the last with 5.
    const int64_t blockRows = std::max<int64_t>(1, static_cast<int64_t>((size_t{256} << 10) / std::max<size_t>(rowCost, 1)));
    std::atomic<bool> ok{true};
    win::ParallelFor(static_cast<size_t>((h + blockRows - 1) / blockRows), 0, [&](size_t block) {
        try {
            Encoder encoder(dest);
            std::vector<uint8_t> row(sameLayout ? 0 : static_cast<size_t>(w) * 3);
            const int64_t end = std::min<int64_t>(h, (static_cast<int64_t>(block) + 1) * blockRows);
            for (int64_t j = static_cast<int64_t>(block) * blockRows; j < end; ++j) {
                if (sameLayout) {
                    // The direct copy also carries the fourth byte of 32-bit pixels across.
                    std::memcpy(dest->Row(static_cast<long>(dy + j)) + dx * (dest->Bits / 8),
                                source->Row(static_cast<long>(sy + j)) + sx * (source->Bits / 8),
                                static_cast<size_t>(w) * (dest->Bits / 8));
                    continue;
                }
                DecodeRow(source, static_cast<long>(sx), static_cast<long>(sy + j), static_cast<long>(w), row.data());
                encoder.EncodeRow(static_cast<long>(dx), static_cast<long>(dy + j), static_cast<long>(w), row.data());
            }
        } catch (const std::bad_alloc&) {
            // A failed allocation abandons only its own block; the others still run, so the
            // destination may be partly written when 0 is returned.
            ok = false;
        }
    });
    return ok ? 1 : 0;
}
