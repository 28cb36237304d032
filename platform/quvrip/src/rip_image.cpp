// Raster images: creation (plain, paletted, over caller or DIB pixels), release, properties,
// alpha and clip, and block access to the pixels. An image owns its palette unless told
// otherwise; a palette destroyed first leaves its image without one.

#include "rip_internal.h"

#include <win/work_crew.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

using namespace quvrip;

namespace {

// Freed blocks of a megabyte and more kept for the next image of their size: at most four, and
// at most 64 MB in all, the oldest going first.
constexpr size_t kLargeBlock = size_t{1} << 20;
constexpr size_t kCachedBlocks = 4;
constexpr size_t kCachedBytes = size_t{64} << 20;
constexpr size_t kBand = size_t{256} << 10;  // bytes a crew item zeroes or copies

// Blocks stand in order of age, blocks_[0] the oldest. Their old contents are left in them, so
// whoever takes one has to clear it; PixelBuffer::Allocate does. A lock lets images be made and
// freed on several threads.
class BlockCache {
public:
    static BlockCache& Shared() {
        static BlockCache* cache = new BlockCache;  // never destroyed: images may outlive statics
        return *cache;
    }
    // Hands out a block of exactly this size, the newest first, or null. The block leaves the
    // cache and belongs to the caller.
    unsigned char* Take(size_t size) {
        unsigned char* block = nullptr;
        AcquireSRWLockExclusive(&lock_);
        for (size_t i = count_; i-- > 0;) {
            if (blocks_[i].Size == size) {
                block = blocks_[i].Data;
                bytes_ -= size;
                // Closes the gap by shifting, which keeps the age order that eviction relies on.
                for (size_t j = i + 1; j < count_; ++j) blocks_[j - 1] = blocks_[j];
                --count_;
                break;
            }
        }
        ReleaseSRWLockExclusive(&lock_);
        return block;
    }
    // Takes over a block, which must come from VirtualAlloc, as it is later released with
    // VirtualFree. A block larger than the whole cache is released straight away.
    void Give(unsigned char* data, size_t size) {
        Block evicted[kCachedBlocks + 1] = {};
        size_t evictedCount = 0;
        if (size > kCachedBytes) {
            evicted[evictedCount++] = {data, size};
        } else {
            AcquireSRWLockExclusive(&lock_);
            // The new block goes in before old ones go out, so the array needs one slot above the
            // limit. With 30 and 30 MB cached, giving 10 MB makes 70, and the oldest 30 MB block
            // leaves.
            blocks_[count_++] = {data, size};
            bytes_ += size;
            while (count_ > kCachedBlocks || bytes_ > kCachedBytes) {
                evicted[evictedCount++] = blocks_[0];
                bytes_ -= blocks_[0].Size;
                for (size_t j = 1; j < count_; ++j) blocks_[j - 1] = blocks_[j];
                --count_;
            }
            ReleaseSRWLockExclusive(&lock_);
        }
        // Done after the lock is dropped, so other threads don't wait for the system. MEM_RELEASE
        // demands a size of 0.
        for (size_t i = 0; i < evictedCount; ++i) ::VirtualFree(evicted[i].Data, 0, MEM_RELEASE);
    }

private:
    struct Block {
        unsigned char* Data;
        size_t Size;
    };
    SRWLOCK lock_ = SRWLOCK_INIT;
    Block blocks_[kCachedBlocks + 1] = {};
    size_t count_ = 0;
    size_t bytes_ = 0;
};

}  // namespace

namespace quvrip {

// Gives a zeroed buffer from one of three sources: calloc below 1 MB, else a cached block, else
// fresh pages. The old buffer is released first, so its contents are lost even when the new one
// fails. Size 0 succeeds with no data.
bool PixelBuffer::Allocate(size_t size) {
    Release();
    if (size == 0) return true;
    if (size < kLargeBlock) {
        data_ = static_cast<unsigned char*>(std::calloc(size, 1));
    } else if ((data_ = BlockCache::Shared().Take(size)) != nullptr) {
        // Zeroed a band at a time by the work crew: the block is in memory already.
        unsigned char* block = data_;
        // The band count is rounded up and the last band may be short: 1 MB plus 10 bytes makes
        // five bands, the fifth of 10 bytes.
        win::ParallelFor((size + kBand - 1) / kBand, 0, [block, size](size_t i) {
            std::memset(block + i * kBand, 0, std::min(kBand, size - i * kBand));
        });
        large_ = true;
    } else {
        // New from the system: zero already, and touched only where it is written.
        data_ = static_cast<unsigned char*>(::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        large_ = true;
    }
    if (!data_) {
        // Leaves the object as an empty buffer, the state Release also sets.
        large_ = false;
        return false;
    }
    size_ = size;
    return true;
}

void PixelBuffer::Release() {
    if (!data_) return;
    // large_ records which allocator made the block. A calloc block must not reach the cache,
    // which releases with VirtualFree. size_ becomes the key under which Take finds the block
    // again.
    if (large_) BlockCache::Shared().Give(data_, size_);
    else std::free(data_);
    data_ = nullptr;
    size_ = 0;
    large_ = false;
}

// Bits per pixel of a type, 0 for an unknown one, which makes NewImage and RIPCreateImageHeader
// refuse it.
int BitsOfType(int type) {
    switch (type) {
    case R_IMG_RGB24: return 24;
    case R_IMG_RGB32: return 32;
    case R_IMG_GRAY8:
    case R_IMG_INDEXED8:
    case R_IMG_PALETTE: return 8;
    case R_IMG_BW: return 1;
    case R_IMG_PALETTE16: return 4;
    default: return 0;
    }
}

// Makes an image with its own zeroed pixels and no palette; callers attach one where the type
// needs it. Returns null for sides outside 1 to MaxSide, for zero bits or when memory runs out.
_RIMAGE* NewImage(int type, long width, long height, int bits) {
    if (width < 1 || height < 1 || width > MaxSide || height > MaxSide || bits == 0) return nullptr;
    auto* image = new (std::nothrow) _RIMAGE;
    if (!image) return nullptr;
    image->Type = type;
    image->Width = width;
    image->Height = height;
    image->Bits = bits;
    image->Stride = DibStride(width, bits);
    if (!image->Storage.Allocate(static_cast<size_t>(image->Stride) * static_cast<size_t>(height))) {
        delete image;
        return nullptr;
    }
    // Row 0 is the bottom row, and RowStep leads from a row to the one above it. Here it equals
    // Stride; images over a top-down DIB have it negative.
    image->Row0 = image->Storage.data();
    image->RowStep = image->Stride;
    return image;
}

// Sorts the corners so that left <= right and bottom <= top, top being the larger y. The RECT {10,
// 0, 2, 7} becomes {2, 7, 10, 0}.
RECT Normalized(const RECT& r) {
    return RECT{std::min(r.left, r.right), std::max(r.top, r.bottom), std::max(r.left, r.right),
                std::min(r.top, r.bottom)};
}

// Cuts clip to the image, edges included; a null clip gives the whole image, {0, 49, 99, 0} for
// 100 by 50 pixels. False means nothing is left, though out is written all the same. image must
// not be null.
bool ImageRect(const _RIMAGE* image, const RECT* clip, RECT* out) {
    RECT r{0, image->Height - 1, image->Width - 1, 0};
    if (clip) {
        const RECT c = Normalized(*clip);
        r.left = std::max(r.left, c.left);
        r.bottom = std::max(r.bottom, c.bottom);
        r.right = std::min(r.right, c.right);
        r.top = std::min(r.top, c.top);
    }
    *out = r;
    return r.left <= r.right && r.bottom <= r.top;
}

}  // namespace quvrip

namespace {

// Null is the normal answer for types without a palette, so a caller must look at the type to
// recognise a failed allocation.
__RPALETTE* DefaultPalette(int type) {
    switch (type) {
    case R_IMG_INDEXED8: return NewPalette(RIP_PAL_ADAPTIVE, 256);
    case R_IMG_PALETTE16: return NewPalette(RIP_PAL_STANDARD16, 16);
    case R_IMG_PALETTE: return NewPalette(RIP_PAL_ADAPTIVE, 236);
    default: return nullptr;
    }
}

// Ties a palette to a new image and makes the image its owner. A palette already there is not
// freed, so this is for images that have none yet; RIPSetPalette handles replacement.
void AttachPalette(_RIMAGE* image, __RPALETTE* palette) {
    image->Palette = palette;
    image->OwnsPalette = true;
    if (palette) palette->Owner = image;
}

bool Fill(_RIMAGE* image, const CLR_COLORSPEC* fill) {
    // Without a colour the pixels keep the zeros from Allocate.
    if (!fill) return true;
    return RIPSolidRectangle(nullptr, image, 0, 0, image->Width, image->Height, fill) != 0;
}

// The block must lie wholly inside: the callers refuse a block that sticks out rather than cutting
// it. Sums are in 64 bits so that a large x + width can't wrap into range.
bool BlockInside(const _RIMAGE* image, long x, long y, long width, long height) {
    return image && width > 0 && height > 0 && x >= 0 && y >= 0 && static_cast<int64_t>(x) + width <= image->Width &&
           static_cast<int64_t>(y) + height <= image->Height;
}

// Copies width pixels of bits-per-pixel data from a bit position to another.
void CopyPixels(const unsigned char* from, long fromX, unsigned char* to, long toX, long width, int bits) {
    // Whole-byte pixels are copied directly. Smaller ones can be too when start, target and width
    // all fall on byte borders; otherwise they move one at a time, since they sit at different
    // places within their bytes.
    if (bits >= 8) {
        std::memcpy(to + static_cast<size_t>(toX) * (bits / 8), from + static_cast<size_t>(fromX) * (bits / 8),
                    static_cast<size_t>(width) * (bits / 8));
        return;
    }
    if ((static_cast<int64_t>(fromX) * bits) % 8 == 0 && (static_cast<int64_t>(toX) * bits) % 8 == 0 &&
        (static_cast<int64_t>(width) * bits) % 8 == 0) {
        std::memcpy(to + toX * bits / 8, from + fromX * bits / 8, static_cast<size_t>(width) * bits / 8);
        return;
    }
    const int perByte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (long i = 0; i < width; ++i) {
        const long fx = fromX + i, tx = toX + i;
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 needs a shift of 4 and x =
        // 1 a shift of 0; at 1 bit, x = 0 needs 7.
        const int fs = (perByte - 1 - fx % perByte) * bits, ts = (perByte - 1 - tx % perByte) * bits;
        const unsigned v = (from[fx / perByte] >> fs) & mask;
        unsigned char& t = to[tx / perByte];
        // Clears and sets just the bits of this pixel, so its neighbours in the target byte
        // survive.
        t = static_cast<unsigned char>((t & ~(mask << ts)) | (v << ts));
    }
}

// Type and palette of a DIB; false for a layout the library does not read.
bool DibLayout(const BITMAPINFOHEADER* dib, int* type, int* colours, const unsigned char** bits, long* height,
               bool* topDown) {
    // Reads a packed DIB: header, perhaps colour masks, colour table, then pixels. A colour count
    // of 0 means a full table at 8 bits and below, so 16 entries at 4 bits; larger counts are
    // capped at that. The outputs are usable only after true.
    if (!dib || dib->biSize < sizeof(BITMAPINFOHEADER) || dib->biPlanes != 1 || dib->biWidth < 1) return false;
    if (dib->biHeight == 0) return false;
    const int bc = dib->biBitCount;
    switch (bc) {
    case 1: *type = R_IMG_BW; break;
    case 4: *type = R_IMG_PALETTE16; break;
    case 8: *type = R_IMG_PALETTE; break;
    // No image type has 16 bits: RIPCreateImageFromDIB_New widens such pixels to 24 bits, and
    // RIPCreateImagePtrToDIB, which can't convert in place, refuses them.
    case 16:
    case 24: *type = R_IMG_RGB24; break;
    case 32: *type = R_IMG_RGB32; break;
    default: return false;
    }
    if (dib->biCompression != BI_RGB && !(dib->biCompression == BI_BITFIELDS && (bc == 16 || bc == 32))) return false;
    *colours = bc <= 8 ? (dib->biClrUsed ? static_cast<int>(std::min<DWORD>(dib->biClrUsed, 1u << bc)) : 1 << bc)
                       : static_cast<int>(std::min<DWORD>(dib->biClrUsed, 256));
    const auto* base = reinterpret_cast<const unsigned char*>(dib) + dib->biSize;
    // Three 4-byte masks follow a plain header; larger headers hold them inside biSize, so nothing
    // is added there.
    if (dib->biCompression == BI_BITFIELDS && dib->biSize == sizeof(BITMAPINFOHEADER)) base += 12;
    *bits = base + (bc <= 8 ? *colours : static_cast<int>(dib->biClrUsed)) * sizeof(RGBQUAD);
    *topDown = dib->biHeight < 0;
    *height = dib->biHeight < 0 ? -static_cast<long>(dib->biHeight) : dib->biHeight;
    return true;
}

// Both callers ask for the two paletted types only, so for them null means that memory ran out.
__RPALETTE* DibPalette(const BITMAPINFOHEADER* dib, int type, int colours) {
    if (type != R_IMG_PALETTE16 && type != R_IMG_PALETTE) return nullptr;
    __RPALETTE* p = NewPalette(RIP_PAL_SETTABLE, colours);
    if (!p) return nullptr;
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const unsigned char*>(dib) + dib->biSize);
    // Blue, green and red are copied and the fourth byte is set to 0, whatever the DIB holds
    // there.
    for (int i = 0; i < colours; ++i) p->Entries[i] = RGBQUAD{table[i].rgbBlue, table[i].rgbGreen, table[i].rgbRed, 0};
    return p;
}

// Resolutions are held as pixels per metre times 1000, so 3780 becomes 3780000. Zero or negative
// values give 0.
unsigned int DibResolution(LONG perMetre) { return perMetre > 0 ? static_cast<unsigned int>(perMetre) * 1000u : 0; }

}  // namespace

// Creates an image with its own pixels and the default palette of its type. The last two
// parameters are ignored. An unknown type has 0 bits and fails in NewImage.
_RIMAGE* RIPCreateImageEx2(unsigned int type, long width, long height, unsigned int hRes, unsigned int vRes,
                           unsigned int flags, CLR_COLORSPEC* fill, void*, const ColorSystem::ColorContext*) {
    const int bits = BitsOfType(static_cast<int>(type));
    _RIMAGE* image = NewImage(static_cast<int>(type), width, height, bits);
    if (!image) return nullptr;
    image->HRes = hRes;
    image->VRes = vRes;
    image->Flags = flags;
    AttachPalette(image, DefaultPalette(image->Type));
    // DefaultPalette also returns null for types that need no palette, hence the test of the type
    // first.
    if ((image->Type == R_IMG_INDEXED8 || image->Type == R_IMG_PALETTE16 || image->Type == R_IMG_PALETTE) &&
        !image->Palette) {
        delete image;
        return nullptr;
    }
    Fill(image, fill);
    return image;
}

_RIMAGE* RIPCreateImageEx(unsigned int type, long width, long height, unsigned int hRes, unsigned int vRes,
                          unsigned int flags, CLR_COLORSPEC* fill, void* reserved,
                          const ColorSystem::ColorContext* context) {
    return RIPCreateImageEx2(type, width, height, hRes, vRes, flags, fill, reserved, context);
}

// Creates an image around a given palette, which belongs to the image on success. If NewImage
// fails, the palette is not attached.
_RIMAGE* RIPCreatePalettedImageEx2(__RPALETTE* palette, long width, long height, int bitsPerPlane, int planes,
                                   unsigned int hRes, unsigned int vRes, unsigned int flags, CLR_COLORSPEC* fill,
                                   void*, const ColorSystem::ColorContext*) {
    if (!palette || planes != 1 || (bitsPerPlane != 1 && bitsPerPlane != 4 && bitsPerPlane != 8)) return nullptr;
    // A palette with more entries than the pixels can address is refused, except an adaptive one,
    // which the next line cuts: 236 entries become 16 for a 4-bit image.
    if (palette->Size > (1 << bitsPerPlane) && palette->Kind != RIP_PAL_ADAPTIVE) return nullptr;
    if (palette->Kind == RIP_PAL_ADAPTIVE && palette->Size > (1 << bitsPerPlane)) palette->Size = 1 << bitsPerPlane;
    // A 1-bit image whose palette is not RIP_PAL_BW keeps type R_IMG_PALETTE with Bits = 1. So the
    // pixel size has to be read from Bits, not from BitsOfType.
    int type = R_IMG_PALETTE;
    if (palette->Kind == RIP_PAL_GRAY256 && bitsPerPlane == 8) type = R_IMG_GRAY8;
    else if (palette->Kind == RIP_PAL_BW && bitsPerPlane == 1) type = R_IMG_BW;
    else if (bitsPerPlane == 4) type = R_IMG_PALETTE16;
    _RIMAGE* image = NewImage(type, width, height, bitsPerPlane);
    if (!image) return nullptr;
    if (palette->Owner && palette->Owner != image) RIPSetPalette(palette->Owner, nullptr);
    image->HRes = hRes;
    image->VRes = vRes;
    image->Flags = flags;
    AttachPalette(image, palette);
    Fill(image, fill);
    return image;
}

_RIMAGE* RIPCreatePalettedImageEx(__RPALETTE* palette, long width, long height, int bitsPerPlane, int planes,
                                  unsigned int hRes, unsigned int vRes, unsigned int flags, CLR_COLORSPEC* fill,
                                  void* reserved, const ColorSystem::ColorContext* context) {
    return RIPCreatePalettedImageEx2(palette, width, height, bitsPerPlane, planes, hRes, vRes, flags, fill, reserved,
                                     context);
}

// Wraps the caller's pixels without copying them: data must hold height rows of DibStride bytes,
// bottom row first, and must outlive the image, which does not free it. With null data the image
// gets pixels of its own.
_RIMAGE* RIPCreateImageHeader(unsigned int type, long width, long height, unsigned int hRes, unsigned int vRes,
                              unsigned char* data) {
    const int bits = BitsOfType(static_cast<int>(type));
    if (!data) return RIPCreateImageEx2(type, width, height, hRes, vRes, 0, nullptr, nullptr, nullptr);
    if (width < 1 || height < 1 || width > MaxSide || height > MaxSide || bits == 0) return nullptr;
    auto* image = new (std::nothrow) _RIMAGE;
    if (!image) return nullptr;
    image->Type = static_cast<int>(type);
    image->Width = width;
    image->Height = height;
    image->Bits = bits;
    image->Stride = DibStride(width, bits);
    image->Row0 = data;
    image->RowStep = image->Stride;
    image->HRes = hRes;
    image->VRes = vRes;
    AttachPalette(image, DefaultPalette(image->Type));
    return image;
}

// Makes an image that works directly on the pixels of a DIB, so drawing on it changes the DIB,
// which must outlive it. The colour table is copied into a palette, so palette changes do not
// reach the DIB.
_RIMAGE* RIPCreateImagePtrToDIB(BITMAPINFOHEADER* dib) {
    int type = 0, colours = 0;
    const unsigned char* bits = nullptr;
    long height = 0;
    bool topDown = false;
    if (!DibLayout(dib, &type, &colours, &bits, &height, &topDown) || dib->biBitCount == 16) return nullptr;
    if (dib->biWidth > MaxSide || height > MaxSide) return nullptr;
    auto* image = new (std::nothrow) _RIMAGE;
    if (!image) return nullptr;
    image->Type = type;
    image->Width = dib->biWidth;
    image->Height = height;
    image->Bits = dib->biBitCount;
    image->Stride = DibStride(image->Width, image->Bits);
    auto* first = const_cast<unsigned char*>(bits);
    // Row 0 has to be the bottom row, which a top-down DIB stores last. With 3 rows of 8 bytes
    // Row0 is first + 16 and RowStep is -8.
    image->Row0 = topDown ? first + static_cast<std::ptrdiff_t>(height - 1) * image->Stride : first;
    image->RowStep = topDown ? -image->Stride : image->Stride;
    image->HRes = DibResolution(dib->biXPelsPerMeter);
    image->VRes = DibResolution(dib->biYPelsPerMeter);
    if (type == R_IMG_PALETTE16 || type == R_IMG_PALETTE) {
        __RPALETTE* p = DibPalette(dib, type, colours);
        if (!p) {
            delete image;
            return nullptr;
        }
        AttachPalette(image, p);
    }
    return image;
}

// Copies a DIB into an image of its own, so the DIB can be freed afterwards. Rows come out bottom
// first whatever their order in the DIB, and 16-bit pixels become 24-bit ones.
_RIMAGE* RIPCreateImageFromDIB_New(BITMAPINFOHEADER* dib) {
    int type = 0, colours = 0;
    const unsigned char* bits = nullptr;
    long height = 0;
    bool topDown = false;
    if (!DibLayout(dib, &type, &colours, &bits, &height, &topDown)) return nullptr;
    _RIMAGE* image = NewImage(type, dib->biWidth, height, BitsOfType(type) == 8 ? 8 : dib->biBitCount == 16 ? 24 : dib->biBitCount);
    if (!image) return nullptr;
    image->HRes = DibResolution(dib->biXPelsPerMeter);
    image->VRes = DibResolution(dib->biYPelsPerMeter);
    if (type == R_IMG_PALETTE16 || type == R_IMG_PALETTE) {
        __RPALETTE* p = DibPalette(dib, type, colours);
        if (!p) {
            RIPDestroyImage(image);
            return nullptr;
        }
        AttachPalette(image, p);
    }
    // Taken from the DIB's own depth. At 16 bits it differs from the image's stride; at other
    // depths the two agree, which lets whole rows be copied below.
    const int srcStride = DibStride(image->Width, dib->biBitCount);
    bool invert = false;
    if (type == R_IMG_BW && colours == 2) {
        const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const unsigned char*>(dib) + dib->biSize);
        // In black and white images a set bit is white. A DIB whose entry 0 is the brighter one
        // means the reverse, so its bits are flipped while copying.
        invert = Luminance(table[0].rgbRed, table[0].rgbGreen, table[0].rgbBlue) >
                 Luminance(table[1].rgbRed, table[1].rgbGreen, table[1].rgbBlue);
    }
    for (long y = 0; y < height; ++y) {
        const unsigned char* src = bits + static_cast<std::ptrdiff_t>(topDown ? height - 1 - y : y) * srcStride;
        unsigned char* dst = image->Row(y);
        if (dib->biBitCount == 16) {
            // 5-5-5 unless the masks say 5-6-5.
            bool six = false;
            if (dib->biCompression == BI_BITFIELDS) {
                const auto* masks = reinterpret_cast<const DWORD*>(reinterpret_cast<const unsigned char*>(dib) + dib->biSize);
                // The second mask is green; six bits there mean 5-6-5. The red and blue masks are
                // not looked at.
                six = masks[1] == 0x07E0;
            }
            for (long x = 0; x < image->Width; ++x) {
                const unsigned v = src[2 * x] | (src[2 * x + 1] << 8);
                const unsigned r = six ? (v >> 11) & 31 : (v >> 10) & 31, g = six ? (v >> 5) & 63 : (v >> 5) & 31,
                               b = v & 31;
                // The top bits are repeated in the low ones so that full intensity stays full: 31
                // becomes 248 + 7 = 255 and 16 becomes 132. A plain shift would end at 248.
                dst[3 * x] = static_cast<unsigned char>((b << 3) | (b >> 2));
                dst[3 * x + 1] = six ? static_cast<unsigned char>((g << 2) | (g >> 4))
                                     : static_cast<unsigned char>((g << 3) | (g >> 2));
                dst[3 * x + 2] = static_cast<unsigned char>((r << 3) | (r >> 2));
            }
        } else {
            std::memcpy(dst, src, static_cast<size_t>(srcStride));
            if (invert)
                for (int i = 0; i < srcStride; ++i) dst[i] = static_cast<unsigned char>(~dst[i]);
        }
    }
    return image;
}

// Deep copy with its own pixels, palette, mask and alpha image. The copy owns its palette even
// when the source only borrows one.
_RIMAGE* RIPDuplicateImage(_RIMAGE* image) {
    if (!image) return nullptr;
    _RIMAGE* copy = NewImage(image->Type, image->Width, image->Height, image->Bits);
    if (!copy) return nullptr;
    // Goes row by row because the source may run downwards in memory, as over a top-down DIB,
    // while the copy runs upwards.
    for (long y = 0; y < image->Height; ++y) std::memcpy(copy->Row(y), image->Row(y), static_cast<size_t>(image->Stride));
    copy->HRes = image->HRes;
    copy->VRes = image->VRes;
    copy->Flags = image->Flags;
    copy->HasClip = image->HasClip;
    copy->Clip = image->Clip;
    if (image->Palette) AttachPalette(copy, RIPDuplicatePalette(image->Palette));
    if (image->Mask) {
        copy->Mask = new (std::nothrow) _RMASK(*image->Mask);
    }
    if (image->Alpha) {
        copy->Alpha = RIPDuplicateImage(image->Alpha);
        copy->AlphaRect = image->AlphaRect;
    }
    // A part the source has but the copy lacks means an allocation failed; the incomplete copy is
    // then freed as a whole.
    if ((image->Palette && !copy->Palette) || (image->Mask && !copy->Mask) || (image->Alpha && !copy->Alpha)) {
        RIPDestroyImage(copy);
        return nullptr;
    }
    return copy;
}

// Frees the image with its mask, its alpha image and, if owned, its palette. Pixels supplied by
// the caller or a DIB are left alone. The call for the alpha image ends at a null one.
int RIPDestroyImage(_RIMAGE* image) {
    if (!image) return 0;
    if (image->Palette) {
        // A borrowed palette lives on, so its pointer back to this image has to go.
        image->Palette->Owner = nullptr;
        if (image->OwnsPalette) delete image->Palette;
    }
    delete image->Mask;
    RIPDestroyImage(image->Alpha);
    delete image;
    return 1;
}

long RIPGetWidth(_RIMAGE* image) { return image ? image->Width : 0; }
long RIPGetHeight(_RIMAGE* image) { return image ? image->Height : 0; }
unsigned int RIPGetHRes(_RIMAGE* image) { return image ? image->HRes : 0; }
unsigned int RIPGetVRes(_RIMAGE* image) { return image ? image->VRes : 0; }
void RIPSetResolution(_RIMAGE* image, unsigned int hRes, unsigned int vRes) {
    if (!image) return;
    image->HRes = hRes;
    image->VRes = vRes;
}
R_IMG_ENUM RIPGetImageType(_RIMAGE* image) { return image ? static_cast<R_IMG_ENUM>(image->Type) : R_IMG_NONE; }
int RIPGetBytesPerLine(_RIMAGE* image) { return image ? image->Stride : 0; }
unsigned long RIPGetImageDataSize(_RIMAGE* image) {
    // Counts whole rows with their padding: a 24-bit image of 5 by 3 pixels gives 16 * 3 = 48
    // bytes.
    return image ? static_cast<unsigned long>(image->Stride) * static_cast<unsigned long>(image->Height) : 0;
}
int RIPGetBitsPerPlane(_RIMAGE* image) { return image ? image->Bits : 0; }
int RIPGetPlanes(_RIMAGE* image) { return image ? 1 : 0; }
__RPALETTE* RIPGetPalette(_RIMAGE* image) { return image ? image->Palette : nullptr; }

// Replaces the palette and frees the old one if the image owned it. The ownership flag stays as it
// is and applies to the new palette too.
void RIPSetPalette(_RIMAGE* image, __RPALETTE* palette) {
    // Setting the same palette again has to stop here, or the code below would delete the palette
    // it is about to keep.
    if (!image || image->Palette == palette) return;
    if (image->Palette) {
        image->Palette->Owner = nullptr;
        if (image->OwnsPalette) delete image->Palette;
    }
    image->Palette = palette;
    if (palette) {
        // A palette serves one owner at a time: the earlier image is left without a palette, and
        // nothing is freed.
        if (palette->Owner && palette->Owner != image) palette->Owner->Palette = nullptr;
        palette->Owner = image->OwnsPalette ? image : nullptr;
    }
}

void RIPSetPaletteOwnership(_RIMAGE* image, int owns) {
    if (!image) return;
    // After giving up ownership the caller must free the palette, as RIPDestroyImage then leaves
    // it. Owner is filled in just while the image owns it.
    image->OwnsPalette = owns != 0;
    if (image->Palette) image->Palette->Owner = image->OwnsPalette ? image : nullptr;
}

unsigned long RIPGetRIMAGEFlags(_RIMAGE* image) { return image ? image->Flags : 0; }
void RIPSetRIMAGEFlags(_RIMAGE* image, unsigned long flags) {
    if (image) image->Flags = flags;
}

// Without a clip the whole image is returned; a null image gives an empty rectangle.
RECT RIPGetClipRect(_RIMAGE* image) {
    if (!image) return RECT{0, -1, -1, 0};
    if (image->HasClip) return image->Clip;
    return RECT{0, image->Height - 1, image->Width - 1, 0};
}

// Null removes the clip. A rectangle is sorted but not cut to the image, so it may reach past the
// edges.
void RIPSetClipRect(_RIMAGE* image, const RECT* clip) {
    if (!image) return;
    image->HasClip = clip != nullptr;
    if (clip) image->Clip = Normalized(*clip);
}

// Pixels are stored in one piece, so this and the next four functions report a single tile the
// size of the image.
int RIPIsSingleTileImage(_RIMAGE* image) { return image ? 1 : 0; }
int RIPGetRIMAGETileWidth(_RIMAGE* image) { return image ? static_cast<int>(image->Width) : 0; }
int RIPGetRIMAGETileHeight(_RIMAGE* image) { return image ? static_cast<int>(image->Height) : 0; }
int RIPGetNumXTiles(_RIMAGE* image) { return image ? 1 : 0; }
int RIPGetNumYTiles(_RIMAGE* image) { return image ? 1 : 0; }

_RIMAGE* RIPGetAlpha(_RIMAGE* image) { return image ? image->Alpha : nullptr; }

// Gives the image a new alpha image, which it then owns and RIPDestroyImage frees. The old one
// goes to the caller through previous, or is destroyed when previous is null.
void RIPSetAlpha(_RIMAGE** previous, RECT* previousRect, _RIMAGE* image, _RIMAGE* alpha, const RECT* rect) {
    if (previous) *previous = nullptr;
    if (!image) return;
    if (previousRect) *previousRect = image->AlphaRect;
    // With the same alpha image just the rectangle changes. Without this test it would be
    // destroyed and then stored again.
    if (image->Alpha != alpha) {
        if (previous) *previous = image->Alpha;
        else RIPDestroyImage(image->Alpha);
    }
    image->Alpha = alpha;
    if (!alpha) image->AlphaRect = RECT{0, -1, -1, 0};
    else if (rect) image->AlphaRect = Normalized(*rect);
    else image->AlphaRect = RECT{0, alpha->Height - 1, alpha->Width - 1, 0};
}

RECT RIPGetAlphaRect(_RIMAGE* image) { return image ? image->AlphaRect : RECT{0, -1, -1, 0}; }
// Points into the image, so it is valid until the image is destroyed and shows later changes by
// RIPSetAlpha.
const RECT* RIPGetAlphaRectPtr(_RIMAGE* image) { return image ? &image->AlphaRect : nullptr; }

unsigned char* RIPGetImageDataPtr(_RIMAGE* image, long x, long y) {
    if (!BlockInside(image, x, y, 1, 1)) return nullptr;
    // Address of the byte holding the pixel: at 1 bit, x = 10 gives byte 1 of the row. To reach
    // another row call again, as rows may run downwards in memory.
    return image->Row(y) + static_cast<size_t>(static_cast<int64_t>(x) * image->Bits / 8);
}

// Runs copy(first, end) over blocks of rows of about 256 KiB on the work crew: large copies
// often land in memory new to the process (a clipboard block, a DIB), whose pages the system
// hands over four or five times faster to several threads than to one.
template <class Copy>
void CopyRowBlocks(long rows, size_t rowBytes, Copy copy) {
    // Rows of 3000 bytes make blocks of 87. The inner max prevents a division by zero, the outer
    // one gives rows longer than a band a block of their own. Blocks may run at once, so copy must
    // write only its own rows.
    const long perBlock = static_cast<long>(std::max<size_t>(1, kBand / std::max<size_t>(rowBytes, 1)));
    win::ParallelFor(static_cast<size_t>((rows + perBlock - 1) / perBlock), 0, [&](size_t block) {
        const long first = static_cast<long>(block) * perBlock;
        copy(first, std::min(rows, first + perBlock));
    });
}

// Copies a block out as DIB rows, bottom row first, each padded to 4 bytes. The buffer must hold
// height times DibStride(width) bytes; its size can't be checked here.
int RIPGetImageData(_RIMAGE* image, long x, long y, long width, long height, unsigned char* buffer) {
    if (!BlockInside(image, x, y, width, height) || !buffer) return 0;
    const int stride = DibStride(width, image->Bits);
    // Whole bytes of pixels per row; the rest of the row (DIB padding) is written as zeros, so
    // the buffer need not be cleared first.
    const size_t rowBytes = static_cast<size_t>(static_cast<int64_t>(width) * image->Bits / 8);
    const bool bytewise = image->Bits >= 8 || (static_cast<int64_t>(x) * image->Bits) % 8 == 0;
    // True just for full rows without padding that follow each other upwards in memory. A negative
    // RowStep fails the test, since one copy would then run the wrong way.
    if (bytewise && image->RowStep == stride && x == 0 && rowBytes == static_cast<size_t>(stride)) {
        // Same layout as the image's own rows: blocks of rows copied whole.
        CopyRowBlocks(height, rowBytes, [&](long first, long end) {
            std::memcpy(buffer + static_cast<size_t>(first) * stride, image->Row(y + first),
                        static_cast<size_t>(stride) * static_cast<size_t>(end - first));
        });
        return 1;
    }
    CopyRowBlocks(height, static_cast<size_t>(stride), [&](long first, long end) {
        for (long j = first; j < end; ++j) {
            unsigned char* out = buffer + static_cast<size_t>(j) * stride;
            // CopyPixels merges small pixels into bytes already there, so the row must be zero
            // beforehand or its spare bits would keep old data. From 8 bits up clearing the
            // padding is enough: 5 pixels of 24 bits fill 15 of 16 bytes.
            if (image->Bits < 8) {
                std::memset(out, 0, static_cast<size_t>(stride));
            } else if (rowBytes < static_cast<size_t>(stride)) {
                std::memset(out + rowBytes, 0, static_cast<size_t>(stride) - rowBytes);
            }
            CopyPixels(image->Row(y + j), x, out, 0, width, image->Bits);
        }
    });
    return 1;
}

// Counterpart of RIPGetImageData with a stride chosen by the caller, bottom row first. Blocks are
// split between rows, so two threads don't write the same byte even with 1-bit pixels.
int RIPSetImageData(_RIMAGE* image, long x, long y, long width, long height, int stride, unsigned char* data,
                    unsigned int size) {
    if (!BlockInside(image, x, y, width, height) || !data) return 0;
    const int64_t rowBytes = (static_cast<int64_t>(width) * image->Bits + 7) / 8;
    if (stride < rowBytes) return 0;
    // The last row needs no padding: 3 rows of 5 pixels at 24 bits with stride 16 need 16 * 2 + 15
    // = 47 bytes. A size of 0 skips the check.
    if (size && static_cast<int64_t>(stride) * (height - 1) + rowBytes > size) return 0;
    CopyRowBlocks(height, static_cast<size_t>(rowBytes), [&](long first, long end) {
        for (long j = first; j < end; ++j)
            CopyPixels(data + static_cast<size_t>(j) * stride, 0, image->Row(y + j), x, width, image->Bits);
    });
    return 1;
}

namespace {
// Channels count red, green, blue and fourth from 0. Types below 24 bits have channel 0 alone, the
// pixel value itself.
bool ChannelOk(const _RIMAGE* image, int channel) {
    if (image->Type == R_IMG_RGB24) return channel >= 0 && channel <= 2;
    if (image->Type == R_IMG_RGB32) return channel >= 0 && channel <= 3;
    return channel == 0;
}
// Byte offset of a channel inside a 24- or 32-bit pixel (blue, green, red, fourth).
int ChannelOffset(int channel) { return channel == 3 ? 3 : 2 - channel; }
}  // namespace

int RIPGetImageDataChannel(_RIMAGE* image, long x, long y, long width, long height, unsigned char* buffer,
                           int channel, unsigned int size) {
    if (!BlockInside(image, x, y, width, height) || !buffer || !ChannelOk(image, channel)) return 0;
    // The buffer holds one byte per pixel with no padding between rows. A size of 0 means the
    // caller vouches for the room.
    if (size && static_cast<int64_t>(width) * height > size) return 0;
    for (long j = 0; j < height; ++j) {
        unsigned char* out = buffer + static_cast<size_t>(j) * width;
        for (long i = 0; i < width; ++i) {
            if (image->Bits >= 24) {
                out[i] = image->Row(y + j)[(x + i) * (image->Bits / 8) + ChannelOffset(channel)];
            } else {
                const uint32_t v = GetRaw(image, x + i, y + j);
                // Black and white come out as 0 and 255; other small types give the raw value,
                // which is the index in a paletted image.
                out[i] = static_cast<unsigned char>(image->Type == R_IMG_BW ? (v ? 255 : 0) : v);
            }
        }
    }
    return 1;
}

int RIPSetImageDataChannel(_RIMAGE* image, long x, long y, long width, long height, int channel,
                           unsigned char* data, unsigned int size, int) {
    if (!BlockInside(image, x, y, width, height) || !data || !ChannelOk(image, channel)) return 0;
    if (size && static_cast<int64_t>(width) * height > size) return 0;
    // Largest value a pixel can hold, 15 at 4 bits. Larger input is cut to it, so that 200 is
    // stored as 15.
    const uint32_t limit = image->Bits >= 8 ? 255u : (1u << image->Bits) - 1;
    for (long j = 0; j < height; ++j) {
        const unsigned char* in = data + static_cast<size_t>(j) * width;
        for (long i = 0; i < width; ++i) {
            if (image->Bits >= 24) {
                // Writes one byte of the pixel, so its other channels keep their values.
                image->Row(y + j)[(x + i) * (image->Bits / 8) + ChannelOffset(channel)] = in[i];
            } else {
                // A black and white pixel turns white from 128 upwards, so 0 and 255 from
                // RIPGetImageDataChannel come back unchanged.
                const uint32_t v = image->Type == R_IMG_BW ? (in[i] >= 128 ? 1u : 0u) : std::min<uint32_t>(in[i], limit);
                PutRaw(image, x + i, y + j, v);
            }
        }
    }
    return 1;
}

namespace {
// Opacity of an image pixel: 255 without an alpha image, 0 outside its rectangle, otherwise the
// brightness of the alpha pixel.
uint8_t AlphaAt(_RIMAGE* alpha, const RECT& alphaRect, long x, long y) {
    if (!alpha) return 255;
    const long ax = x - alphaRect.left, ay = y - alphaRect.bottom;
    if (ax < 0 || ay < 0 || ax >= alpha->Width || ay >= alpha->Height) return 0;
    uint8_t bgr[3];
    DecodeRow(alpha, ax, ay, 1, bgr);
    return static_cast<uint8_t>(Luminance(bgr[2], bgr[1], bgr[0]));
}
}  // namespace

// Writes pixels as 1, 3 or 4 bytes each into a buffer. Unlike the block functions it cuts rect to
// the image, and the first pixel of the cut area lands at (bufferX, bufferY). The buffer needs
// bufferY + height rows.
int RIPReadInterleavedBuffer(_RIMAGE* image, RECT* rect, _RIMAGE* alpha, unsigned char* buffer, int stride,
                             int channels, int bitsPerChannel, int bgr, int topDown, int bufferX, int bufferY) {
    if (!image || !buffer || bitsPerChannel != 8 || (channels != 1 && channels != 3 && channels != 4)) return 0;
    if (bufferX < 0 || bufferY < 0) return 0;
    RECT r;
    if (!ImageRect(image, rect, &r)) return 0;
    const long width = r.right - r.left + 1, height = r.top - r.bottom + 1;
    if (stride < (bufferX + width) * channels) return 0;
    // The image's own alpha lies where its AlphaRect says; another alpha image is placed at the
    // origin.
    const RECT alphaRect = alpha == image->Alpha ? image->AlphaRect : RECT{0, alpha ? alpha->Height - 1 : -1, alpha ? alpha->Width - 1 : -1, 0};
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (long j = 0; j < height; ++j) {
        const long y = r.bottom + j;
        DecodeRow(image, r.left, y, width, row.data());
        // Image rows run upwards, so for a top-down buffer the bottom row goes last: with 10 rows,
        // j = 0 lands on line bufferY + 9.
        const long line = bufferY + (topDown ? height - 1 - j : j);
        unsigned char* out = buffer + static_cast<size_t>(line) * stride + static_cast<size_t>(bufferX) * channels;
        for (long i = 0; i < width; ++i) {
            const uint8_t b = row[3 * i], g = row[3 * i + 1], rr = row[3 * i + 2];
            if (channels == 1) {
                out[i] = static_cast<unsigned char>(Luminance(rr, g, b));
                continue;
            }
            unsigned char* px = out + static_cast<size_t>(i) * channels;
            px[0] = bgr ? b : rr;
            px[1] = g;
            px[2] = bgr ? rr : b;
            // The fourth byte is opacity and does not change the colours, which are written
            // unblended.
            if (channels == 4) px[3] = AlphaAt(alpha, alphaRect, r.left + i, y);
        }
    }
    return 1;
}

// Reverse of RIPReadInterleavedBuffer. rect gives just the size, the position coming from x and y;
// without it the block runs to the image's right and top edges. A block that sticks out is
// refused, not cut.
int RIPWriteInterleavedBuffer(unsigned char* buffer, int stride, int channels, int bitsPerChannel, int bgr,
                              _RIMAGE* image, _RIMAGE* alpha, int x, int y, RECT* rect, int topDown) {
    if (!image || !buffer || bitsPerChannel != 8 || (channels != 1 && channels != 3 && channels != 4)) return 0;
    long width = image->Width - x, height = image->Height - y;
    if (rect) {
        const RECT n = Normalized(*rect);
        width = n.right - n.left + 1;
        height = n.top - n.bottom + 1;
    }
    if (!BlockInside(image, x, y, width, height) || stride < width * channels) return 0;
    // Rows are gathered as blue, green, red and converted to the image's type by the encoder. The
    // alpha image gets its own encoder, as its type may differ.
    Encoder encoder(image);
    std::unique_ptr<Encoder> alphaEncoder;
    if (alpha && channels == 4) alphaEncoder = std::make_unique<Encoder>(alpha);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3), arow(static_cast<size_t>(width) * 3);
    for (long j = 0; j < height; ++j) {
        const long line = topDown ? height - 1 - j : j;
        const unsigned char* in = buffer + static_cast<size_t>(line) * stride;
        for (long i = 0; i < width; ++i) {
            const unsigned char* px = in + static_cast<size_t>(i) * channels;
            if (channels == 1) {
                // One channel is grey, so the byte goes to all three colours.
                row[3 * i] = row[3 * i + 1] = row[3 * i + 2] = px[0];
            } else {
                row[3 * i] = bgr ? px[0] : px[2];
                row[3 * i + 1] = px[1];
                row[3 * i + 2] = bgr ? px[2] : px[0];
                if (channels == 4) arow[3 * i] = arow[3 * i + 1] = arow[3 * i + 2] = px[3];
            }
        }
        encoder.EncodeRow(x, y + j, width, row.data());
        // An alpha row that does not fit the alpha image is left out, while the colour row is
        // still written.
        if (alphaEncoder && x + width <= alpha->Width && y + j < alpha->Height)
            alphaEncoder->EncodeRow(x, y + j, width, arow.data());
    }
    return 1;
}

// Turns the area upside down in place by swapping rows from the outside in. With 5 rows, 0 and 4
// then 1 and 3 change places, and row 2 stays. The alpha image is not flipped.
int RIPFlipImage(_RS*, _RIMAGE* image, const RECT* rect) {
    if (!image) return 0;
    RECT r;
    if (!ImageRect(image, rect, &r)) return 0;
    const long width = r.right - r.left + 1;
    const int stride = DibStride(width, image->Bits);
    std::vector<unsigned char> a(static_cast<size_t>(stride)), b(static_cast<size_t>(stride));
    for (long lo = r.bottom, hi = r.top; lo < hi; ++lo, --hi) {
        // Both rows are read before either is written, or the first write would destroy the row
        // still needed. ImageRect has cut the area to the image, so these block calls stay inside
        // it at any pixel size.
        RIPGetImageData(image, r.left, lo, width, 1, a.data());
        RIPGetImageData(image, r.left, hi, width, 1, b.data());
        RIPSetImageData(image, r.left, lo, width, 1, stride, b.data(), 0);
        RIPSetImageData(image, r.left, hi, width, 1, stride, a.data(), 0);
    }
    return 1;
}
