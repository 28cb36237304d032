// Masks: one "set" flag per pixel; made from black-and-white or any images, merged with the
// boolean operations, measured, and attached to images (which then own them).

#include "rip_internal.h"

#include <algorithm>
#include <new>

using namespace quvrip;

namespace {
// Stores each mask as one byte per pixel, row by row, with pixel (x, y) at y * width + x. The
// creators return null on bad input, and the caller owns what they return until RIPSetMask hands
// it to an image. From then on the image's next RIPSetMask deletes it, unless RIPDetachMask takes
// it back first. The merge logic relies on the bytes being 0 or 1.
_RMASK* NewMask(long width, long height) {
    if (width < 1 || height < 1 || width > MaxSide || height > MaxSide) return nullptr;
    auto* mask = new (std::nothrow) _RMASK;
    if (!mask) return nullptr;
    try {
        // The factors are widened before multiplying, so the product is not computed in a 32-bit
        // long. The vector reports lack of memory by throwing, which the catch turns into the same
        // null as a failed new.
        mask->Bits.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc&) {
        delete mask;
        return nullptr;
    }
    mask->Width = width;
    mask->Height = height;
    return mask;
}
}  // namespace

_RMASK* RIPCreateMask(long width, long height) { return NewMask(width, height); }

_RMASK* RIPCreateMaskFromBWImage(_RIMAGE* image) {
    if (!image || image->Type != R_IMG_BW) return nullptr;
    _RMASK* mask = NewMask(image->Width, image->Height);
    if (!mask) return nullptr;
    for (long y = 0; y < image->Height; ++y)
        for (long x = 0; x < image->Width; ++x)
            mask->Bits[static_cast<size_t>(y) * image->Width + x] = static_cast<uint8_t>(GetRaw(image, x, y));
    return mask;
}

_RMASK* RIPCreateMaskFromImage(_RIMAGE* image) {
    if (!image) return nullptr;
    // A mask already attached wins over the pixels, and the caller gets a separate copy that it
    // must destroy.
    if (image->Mask) return new (std::nothrow) _RMASK(*image->Mask);
    _RMASK* mask = NewMask(image->Width, image->Height);
    if (!mask) return nullptr;
    for (long y = 0; y < image->Height; ++y)
        for (long x = 0; x < image->Width; ++x) {
            uint32_t v = GetRaw(image, x, y);
            // The top byte of a 32-bit pixel does not count: 0xFF000000 becomes 0 and stays unset.
            if (image->Bits == 32) v &= 0xFFFFFF;
            mask->Bits[static_cast<size_t>(y) * image->Width + x] = v != 0;
        }
    return mask;
}

int RIPDestroyMask(_RMASK* mask) {
    if (!mask) return 0;
    delete mask;
    return 1;
}

long RIPGetMaskWidth(const _RMASK* mask) { return mask ? mask->Width : 0; }
long RIPGetMaskHeight(const _RMASK* mask) { return mask ? mask->Height : 0; }

int RIPGetMaskPixel(const _RMASK* mask, long x, long y) {
    if (!mask || x < 0 || y < 0 || x >= mask->Width || y >= mask->Height) return 0;
    return mask->Bits[static_cast<size_t>(y) * mask->Width + x];
}

int RIPSetMaskPixel(_RMASK* mask, long x, long y, int set) {
    if (!mask || x < 0 || y < 0 || x >= mask->Width || y >= mask->Height) return 0;
    // Any nonzero value is stored as 1, which the bitwise merges need.
    mask->Bits[static_cast<size_t>(y) * mask->Width + x] = set != 0;
    return 1;
}

int RIPGetMaskBBox(RECT* out, const _RMASK* mask) {
    if (!out) return 0;
    *out = RECT{0, -1, -1, 0};
    if (!mask) return 0;
    // The bounds start inside out, so the first set pixel fixes all four; right stays -1 when no
    // pixel is set.
    long left = mask->Width, right = -1, bottom = mask->Height, top = -1;
    for (long y = 0; y < mask->Height; ++y) {
        const uint8_t* row = mask->Bits.data() + static_cast<size_t>(y) * mask->Width;
        for (long x = 0; x < mask->Width; ++x)
            if (row[x]) {
                left = std::min(left, x);
                right = std::max(right, x);
                bottom = std::min(bottom, y);
                top = std::max(top, y);
            }
    }
    // Rows count upwards and the edges are inclusive: pixels (2, 1) and (5, 3) give left 2, top 3,
    // right 5, bottom 1. An empty mask leaves the inverted rectangle written above.
    if (right < 0) return 0;
    *out = RECT{left, top, right, bottom};
    return 1;
}

int RIPMergeMask(_RMASK* dest, long x, long y, const _RMASK* source, int operation) {
    if (!dest || !source) return 0;
    if (operation < 0 || operation > 6 || operation == 5) return 0;
    // Merging a mask into itself at an offset would read pixels already overwritten: a copy with x
    // = 1 would spread pixel 0 along the whole row. The snapshot prevents that.
    const _RMASK copy = source == dest ? *source : _RMASK{};
    const _RMASK* src = source == dest ? &copy : source;
    for (long j = 0; j < src->Height; ++j) {
        const long dy = y + j;
        // Source parts that fall outside the destination are skipped, and destination pixels the
        // source does not cover keep their value, even for AND.
        if (dy < 0 || dy >= dest->Height) continue;
        for (long i = 0; i < src->Width; ++i) {
            const long dx = x + i;
            if (dx < 0 || dx >= dest->Width) continue;
            uint8_t& d = dest->Bits[static_cast<size_t>(dy) * dest->Width + dx];
            const uint8_t s = src->Bits[static_cast<size_t>(j) * src->Width + i];
            switch (operation) {
            case RIP_MASK_COPY: d = s; break;
            case RIP_MASK_OR: d = d | s; break;
            case RIP_MASK_AND: d = d & s; break;
            case RIP_MASK_XOR: d = d ^ s; break;
            case RIP_MASK_MINUS: d = d & !s; break;
            case RIP_MASK_INVERT: d = !s; break;
            default: break;
            }
        }
    }
    return 1;
}

int RIPSetMask(_RIMAGE* image, _RMASK* mask) {
    if (!image) return 0;
    // Setting the mask the image already has must not delete it. Null removes and frees the
    // current one.
    if (image->Mask != mask) delete image->Mask;
    image->Mask = mask;
    return 1;
}

// The image keeps ownership, so the pointer lasts only until the mask is replaced or destroyed.
_RMASK* RIPGetMask(_RIMAGE* image) { return image ? image->Mask : nullptr; }

_RMASK* RIPDetachMask(_RIMAGE* image) {
    if (!image) return nullptr;
    _RMASK* mask = image->Mask;
    image->Mask = nullptr;
    return mask;
}
