// The image converter: a grab read into a packed DIB, built into a raster image of the
// configured size, masked to its ellipse or freehand shape, bordered, and colour-reduced.

#include "engine/image_conversion.h"

#include "engine/capture_engine.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"
#include "shell/resource_strings.h"

#include <dezivo/dezivo.h>
#include <quvrip/quvrip.h>
#include <tbqcomponent/tbqcomponent.h>
#include <tbqutl/tbqutl_units.h>
#include <win/handles.h>
#include <win/work_crew.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <snarvintl/resource.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// A rendering state on the active colour context, destroyed with the holder.
class RenderState {
public:
    // Without an active colour context the state stays null, so get() can answer null. The two
    // mask methods test for that and return the image unmasked, while the resize and border steps
    // pass the value on as it is.
    RenderState() {
        if (const ColorSystem::ColorContext* context = ColorSystem::ColorContext::GetActiveColorContext())
            rs_ = RIPCreateRS(*context);
    }
    ~RenderState() {
        if (rs_) RIPDestroyRS(rs_);
    }
    // A copy would hold the same state and destroy it a second time, so copying is ruled out.
    // ImageHolder does the same for its image.
    RenderState(const RenderState&) = delete;
    RenderState& operator=(const RenderState&) = delete;
    _RS* get() const { return rs_; }

private:
    _RS* rs_ = nullptr;
};

// A raster image destroyed with the holder unless released.
class ImageHolder {
public:
    // The holder owns the image from here on: each early return in the functions below relies on
    // it for the clean-up.
    explicit ImageHolder(_RIMAGE* image = nullptr) : image_(image) {}
    ~ImageHolder() { RIPDestroyImage(image_); }
    ImageHolder(const ImageHolder&) = delete;
    ImageHolder& operator=(const ImageHolder&) = delete;
    _RIMAGE* get() const { return image_; }
    // Leaves null behind, so the destructor no longer touches the image and the caller becomes its
    // owner.
    _RIMAGE* release() { return std::exchange(image_, nullptr); }
    // The old image is destroyed before the new one is stored, so the argument must not be the
    // image already held.
    void reset(_RIMAGE* image = nullptr) {
        RIPDestroyImage(image_);
        image_ = image;
    }
    explicit operator bool() const { return image_ != nullptr; }

private:
    _RIMAGE* image_;
};

// Counts the colour table entries that sit between header and pixels. A biClrUsed of 0 means a
// full table: 16 entries for 4 bits, 256 for 8 bits. Above 8 bits the answer is 0, whatever
// biClrUsed says.
int ColorTableEntries(const BITMAPINFOHEADER* dib) {
    if (dib->biBitCount > 8) return 0;
    return dib->biClrUsed ? static_cast<int>(dib->biClrUsed) : 1 << dib->biBitCount;
}

// The table is found by the header's own biSize, not by the size of the structure, so a longer
// header is stepped over correctly. The byte cast matters, as biSize counts bytes.
const RGBQUAD* ColorTable(const BITMAPINFOHEADER* dib) {
    return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(dib) + dib->biSize);
}

// Sizes are computed in 64 bits but the message takes plain ints: 3000000000 is shown as
// 2147483647. The Refused fields keep the exact value.
int Clamp32(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

// Remembers and tells the user that an image of this size will not be made.
void RefuseSize(CaptureImageConverter* converter, int64_t width, int64_t height) {
    // Stored before the choice between message box and debug output, so the caller can read the
    // refused size in either case.
    converter->RefusedWidth = width;
    converter->RefusedHeight = height;
    CString text;
    text.Format(LoadResourceString(IDS_ERROR_IMAGE_SIZE), Clamp32(width), Clamp32(height));
    // A headless run has nobody to answer a box: it would wait for ever.
    if (CapturePropertySheet::DialogsSuppressed || CaptureApp().ProfileFileMode) {
        ::OutputDebugStringW(text);
        return;
    }
    TbqComponent::MessageMgr::ShowError(text);
}

// Called with 64-bit sizes before they are cast to long, so a huge product is refused instead of
// being cut to a small, plausible one. A side of 20000 scaled to 200 percent gives 40000 and is
// refused.
bool CheckSize(CaptureImageConverter* converter, int64_t width, int64_t height) {
    if (IsImageSideAllowed(width) && IsImageSideAllowed(height)) return true;
    RefuseSize(converter, width, height);
    return false;
}

// Source and destination rectangles both take the source's size, so nothing is scaled; x and y
// only shift the copy. With x and y of 5, source pixel (0, 0) lands on (5, 5).
int StretchWhole(_RS* rs, _RIMAGE* dest, long x, long y, _RIMAGE* source, RIPROP rop) {
    const long width = RIPGetWidth(source);
    const long height = RIPGetHeight(source);
    return RIPStretchBlitInContext(rs, dest, x, y, width, height, nullptr, source, 0, 0, width, height, nullptr, rop);
}

// The pixels outside the shape drawn black on white in bw take the area colour, and the
// image's mask becomes the shape's inside. bw is destroyed here.
_RIMAGE* MaskOutside(CaptureImageConverter* converter, _RIMAGE* image, _RIMAGE* bw, _RS* rs) {
    const long width = RIPGetWidth(image);
    const long height = RIPGetHeight(image);
    // Without settings the outside becomes white.
    const COLORREF area = converter->Settings ? converter->Settings->AreaBackgroundColor : RGB(255, 255, 255);
    const CLR_COLORSPEC areaColor = CLR_COLORSPEC::MakeRGB(GetRValue(area), GetGValue(area), GetBValue(area));
    // Replaces the black that CreateShapeCanvas left in the state, so the shape must be completely
    // drawn before this function is called.
    RIPSetFillColor(rs, &areaColor);

    // The mask marks the white ground of bw, which is everything outside the shape.
    _RMASK* outside = RIPCreateMaskFromBWImage(bw);
    // Destroyed before the mask is tested, so that bw is gone on each of the return paths below.
    RIPDestroyImage(bw);
    if (!outside) return image;
    // A plain sheet of the area colour, as large as the capture. Its pixels are copied through the
    // mask, which recolours the outside and leaves the inside of the shape untouched.
    ImageHolder cover(RIPCreateImageEx2(R_IMG_RGB24, width, height, 0, 0, 0, nullptr, nullptr, nullptr));
    if (!cover) {
        RIPDestroyMask(outside);
        return image;
    }
    RIPSolidRectangle(rs, cover.get(), 0, 0, width, height, &areaColor);
    RIPSetMask(cover.get(), outside);
    StretchWhole(rs, image, 0, 0, cover.get(), RIP_ROP_SOURCE_MASK);
    // Inverted, the same mask marks the inside for the outputs.
    RIPMergeMask(outside, 0, 0, outside, RIP_MASK_INVERT);
    // Cover is destroyed when the function ends, and the image takes the mask over in the next
    // step. Detaching first keeps the mask from belonging to two images at once.
    RIPDetachMask(cover.get());
    RIPSetMask(image, outside);
    return image;
}

// A black-and-white image of the capture's size, all white, and a state ready to draw the
// shape in black.
_RIMAGE* CreateShapeCanvas(_RIMAGE* image, _RS* rs) {
    const long width = RIPGetWidth(image);
    const long height = RIPGetHeight(image);
    // Same width and height as the capture, so that each pixel of the mask made from it later
    // matches one pixel of the image.
    _RIMAGE* bw = RIPCreateImageEx2(R_IMG_BW, width, height, RIPGetHRes(image), RIPGetVRes(image), 0, nullptr,
                                    nullptr, nullptr);
    if (!bw) return nullptr;
    RIPCreateFillMode(RIP_FILL_SOLID, 1, 1, rs);
    const CLR_COLORSPEC white = CLR_COLORSPEC::MakeBW(1);
    RIPSolidRectangle(rs, bw, 0, 0, width, height, &white);
    const CLR_COLORSPEC black = CLR_COLORSPEC::MakeBW(0);
    // This black stays in the state as the fill colour of the ellipse or polygon that the caller
    // draws next. The white ground above got its colour as an argument instead.
    RIPSetFillColor(rs, &black);
    return bw;
}

}  // namespace

unsigned int RasterResolutionFromDpi(int dpi) {
    double value = UNITConvertResUnitToUnit(10, 1, static_cast<double>(dpi)) + 0.5;
    // Written as a negated comparison so that a value that is not a number also ends here.
    // Converting a negative or too large double to unsigned is undefined in C++, hence this test
    // and the upper limit on the next line.
    if (!(value > 0)) return 0;
    return value >= static_cast<double>(UINT_MAX) ? UINT_MAX : static_cast<unsigned int>(value);
}

// Asks GetDIBits twice: first without a buffer to learn the image size, then for the pixels. The
// result is one process-heap block holding header, colour table and rows from the bottom up; the
// caller frees it with HeapFree.
BITMAPINFOHEADER* BitmapToDib(HBITMAP bitmap, HPALETTE palette) {
    BITMAP info = {};
    if (!bitmap || !::GetObjectW(bitmap, sizeof(info), &info)) return nullptr;
    win::WindowDC screen(nullptr);
    if (!screen) return nullptr;
    HPALETTE use = palette ? palette : static_cast<HPALETTE>(::GetStockObject(DEFAULT_PALETTE));
    // The palette has to be in the device context before GetDIBits runs, because the colours of a
    // palette bitmap are looked up through it.
    HPALETTE old = ::SelectPalette(screen.get(), use, FALSE);
    ::RealizePalette(screen.get());

    // Planes times bits per pixel gives the real depth, which is then raised to the next depth
    // built here: 3 becomes 4, 6 becomes 8, and anything above 8, such as 16 or 32, becomes 24.
    const int bits = info.bmPlanes * info.bmBitsPixel;
    WORD bitCount = 24;
    int entries = 0;
    if (bits == 1) {
        bitCount = 1;
        entries = 2;
    } else if (bits >= 2 && bits <= 4) {
        bitCount = 4;
        entries = 16;
    } else if (bits >= 5 && bits <= 8) {
        bitCount = 8;
        entries = 256;
    }
    // With 256 colours this is 40 + 4 x 256 = 1064 bytes; for 24 bits there is no table and it is
    // 40.
    const SIZE_T headerSize = sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * static_cast<SIZE_T>(entries);
    HANDLE heap = ::GetProcessHeap();
    auto* dib = static_cast<BITMAPINFOHEADER*>(::HeapAlloc(heap, HEAP_ZERO_MEMORY, headerSize));
    // Stays null until the rows have been read, so that success and failure both reach the code at
    // the end that puts the old palette back.
    BITMAPINFOHEADER* result = nullptr;
    if (dib) {
        dib->biSize = sizeof(BITMAPINFOHEADER);
        dib->biWidth = info.bmWidth;
        dib->biHeight = info.bmHeight;
        dib->biPlanes = 1;
        dib->biBitCount = bitCount;
        dib->biCompression = BI_RGB;
        // The resolution is that of the screen, as a bitmap carries none. It is rounded to the
        // nearest whole number.
        auto perMetre = [&](int index) {
            return static_cast<LONG>(UNITConvertResUnitToUnit(9, 1, ::GetDeviceCaps(screen.get(), index)) + 0.5);
        };
        dib->biXPelsPerMeter = perMetre(LOGPIXELSX);
        dib->biYPelsPerMeter = perMetre(LOGPIXELSY);
        ::GetDIBits(screen.get(), bitmap, 0, static_cast<UINT>(info.bmHeight), nullptr,
                    reinterpret_cast<BITMAPINFO*>(dib), DIB_RGB_COLORS);
        // GetDIBits may have changed the fields it reports; the format stays the one asked.
        dib->biBitCount = bitCount;
        dib->biCompression = BI_RGB;
        // Zero stands for a full table, which is what ColorTableEntries then reports and what the
        // header size above has room for.
        dib->biClrUsed = 0;
        SIZE_T imageSize = dib->biSizeImage;
        // Rows are padded to multiples of 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) /
        // 32 = 8 words, so 32 bytes. The larger of this and the size reported by GetDIBits is
        // used, so a missing report cannot make the buffer too small.
        const SIZE_T computed =
            ((static_cast<SIZE_T>(bitCount) * static_cast<SIZE_T>(info.bmWidth) + 31) / 32) * 4 *
            static_cast<SIZE_T>(info.bmHeight);
        if (imageSize < computed) imageSize = computed;
        dib->biSizeImage = static_cast<DWORD>(imageSize);
        const SIZE_T total = (headerSize + imageSize + 3) & ~static_cast<SIZE_T>(3);
        // No zero fill: GetDIBits writes every row, and readers never look at the row padding.
        auto* grown = static_cast<BITMAPINFOHEADER*>(::HeapReAlloc(heap, 0, dib, total));
        // When HeapReAlloc fails, the old block is still allocated and has to be freed here.
        if (!grown) {
            ::HeapFree(heap, 0, dib);
        } else {
            dib = grown;
            // Worked out only after the block has grown, since growing may move it.
            BYTE* pixels = reinterpret_cast<BYTE*>(dib) + headerSize;
            // Anything less than the full number of rows counts as failure, because the rest of
            // the buffer was never zeroed.
            if (::GetDIBits(screen.get(), bitmap, 0, static_cast<UINT>(info.bmHeight), pixels,
                            reinterpret_cast<BITMAPINFO*>(dib), DIB_RGB_COLORS) == info.bmHeight) {
                result = dib;
            } else {
                ::HeapFree(heap, 0, dib);
            }
        }
    }
    // Puts the previous palette back, so that the caller's palette is no longer selected here when
    // the caller comes to delete it.
    if (old) ::SelectPalette(screen.get(), old, FALSE);
    return result;
}

// Accepts tables of exactly 16 or 256 entries; any other count, such as an 8-bit DIB with
// biClrUsed of 100, gives null. The caller owns the palette until an image has taken it.
__RPALETTE* CreateRasterPaletteFromDib(BITMAPINFOHEADER* dib) {
    if (!dib) return nullptr;
    const int entries = ColorTableEntries(dib);
    __RPALETTE* palette = nullptr;
    if (entries == 16) {
        palette = RIPCreatePalette(RIP_PAL_STANDARD16, 16);
    } else if (entries == 256) {
        palette = RIPCreatePalette(RIP_PAL_SETTABLE, 256);
    }
    if (!palette) return nullptr;
    const RGBQUAD* table = ColorTable(dib);
    for (int i = 0; i < entries; ++i) {
        if (!RIPSetPaletteEntry(palette, i, table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue)) {
            RIPDestroyPalette(palette);
            return nullptr;
        }
    }
    return palette;
}

// Refuses compressed pixels and headers shorter than BITMAPINFOHEADER, whose fields would be read
// in the wrong places. The DIB stays with the caller.
_RIMAGE* DibToRasterImage(BITMAPINFOHEADER* dib) {
    if (!dib || dib->biSize < sizeof(BITMAPINFOHEADER) || dib->biCompression != BI_RGB) return nullptr;
    const long width = dib->biWidth;
    // A negative height marks a top-down DIB. The size is taken from its absolute value, and the
    // rows are turned over at the end.
    const long height = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
    if (!IsImageSideAllowed(width) || !IsImageSideAllowed(height)) return nullptr;
    const int bitCount = dib->biBitCount;
    // A negative resolution counts as 0. The image takes a thousand times the DIB's value: 3780
    // becomes 3780000.
    const unsigned int hRes = static_cast<unsigned int>(std::max<LONG>(dib->biXPelsPerMeter, 0)) * 1000u;
    const unsigned int vRes = static_cast<unsigned int>(std::max<LONG>(dib->biYPelsPerMeter, 0)) * 1000u;

    _RIMAGE* image = nullptr;
    if (bitCount == 4 || bitCount == 8) {
        __RPALETTE* palette = CreateRasterPaletteFromDib(dib);
        if (!palette) return nullptr;
        RIPCreatePalLookup(palette, 1);
        image = RIPCreatePalettedImageEx2(palette, width, height, bitCount, 1, hRes, vRes, 0, nullptr, nullptr,
                                          nullptr);
        if (!image) {
            // The palette still belongs to this function while no image exists, so it must be
            // destroyed separately here, unlike after the creation.
            RIPDestroyPalette(palette);
            return nullptr;
        }
    } else {
        unsigned int type = R_IMG_RGB24;
        if (bitCount == 1) type = R_IMG_BW;
        if (bitCount == 32) type = R_IMG_RGB32;
        // Other depths, 16 bits for one, are turned away before an image is created, so there is
        // nothing to clean up.
        if (bitCount != 1 && bitCount != 24 && bitCount != 32) return nullptr;
        image = RIPCreateImageEx2(type, width, height, hRes, vRes, 0, nullptr, nullptr, nullptr);
        if (!image) return nullptr;
    }
    // Bytes per row, first rounded up to whole bytes and then to a multiple of 4: 33 pixels of 1
    // bit need 5 bytes and take 8.
    const int stride = static_cast<int>(((static_cast<int64_t>(width) * bitCount + 7) / 8 + 3) & ~int64_t{3});
    // The pixels follow the header and the colour table, which also exists for 1 bit: two entries,
    // so 8 bytes are skipped.
    BYTE* pixels = reinterpret_cast<BYTE*>(dib) + dib->biSize + sizeof(RGBQUAD) * ColorTableEntries(dib);
    // Multiplied in 64 bits. With sides of at most 32767 even 32-bit pixels give 131068 x 32767 =
    // 4294705156 bytes, which still fits an unsigned int.
    const unsigned int size = static_cast<unsigned int>(static_cast<int64_t>(stride) * height);
    if (!RIPSetImageData(image, 0, 0, width, height, stride, pixels, size)) {
        RIPDestroyImage(image);  // its palette goes with it
        return nullptr;
    }
    // Rows of a top-down DIB come first-row-on-top.
    if (dib->biHeight < 0) RIPFlipImage(nullptr, image, nullptr);
    return image;
}

// The palette gets the full number of entries for the depth even when the DIB stores fewer: a
// 4-bit DIB with 10 colours gives 16 entries, the last 6 black. The caller deletes the palette.
HPALETTE CreatePaletteFromDib(BITMAPINFOHEADER* dib, int* entryCount) {
    if (entryCount) *entryCount = 0;
    if (!dib || dib->biBitCount > 8) return nullptr;
    const int entries = 1 << dib->biBitCount;
    const int available = ColorTableEntries(dib);
    // The vector starts out zeroed, which makes the entries without a stored colour black.
    // LOGPALETTE already contains one entry, so the block is slightly larger than needed.
    std::vector<BYTE> block(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * static_cast<size_t>(entries));
    auto* logical = reinterpret_cast<LOGPALETTE*>(block.data());
    logical->palVersion = 0x300;
    logical->palNumEntries = static_cast<WORD>(entries);
    const RGBQUAD* table = ColorTable(dib);
    // Both limits count: a short table must not be read past its end, and a biClrUsed above the
    // depth's maximum must not write past the block.
    for (int i = 0; i < entries && i < available; ++i) {
        logical->palPalEntry[i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
    }
    HPALETTE palette = ::CreatePalette(logical);
    if (palette && entryCount) *entryCount = entries;
    return palette;
}

namespace {

// Declared ahead because ConvertGrab and ResizeToSettings call it before its body. It takes over
// the image passed in and accepts null.
_RIMAGE* ResizeImageToSettings(CaptureImageConverter* converter, _RIMAGE* image);

// Blue, green, red of each 32-bit pixel (the fourth byte is not colour), four pixels a step.
void PackRow32To24(const BYTE* from, BYTE* to, int width) {
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        uint32_t p[4];
        std::memcpy(p, from + 4 * x, 16);
        // In memory the three words read B0 G0 R0 B1, G1 R1 B2 G2 and R2 B3 G3 R3: each takes the
        // colour bytes left from one pixel and fills up from the next. This relies on the low byte
        // being stored first, as on Windows.
        const uint32_t packed[3] = {(p[0] & 0xFFFFFF) | p[1] << 24, (p[1] >> 8 & 0xFFFF) | p[2] << 16,
                                    (p[2] >> 16 & 0xFF) | p[3] << 8};
        // Writes exactly the 12 bytes of four pixels, so the last step cannot run over the end of
        // the row.
        std::memcpy(to + 3 * x, packed, 12);
    }
    // Takes the 0 to 3 pixels left over: of 10 pixels, the loop above packs 8 and this one 2.
    for (; x < width; ++x) {
        to[3 * x] = from[4 * x];
        to[3 * x + 1] = from[4 * x + 1];
        to[3 * x + 2] = from[4 * x + 2];
    }
}

// Whether a 32-bit DIB section keeps its rows top-down in memory. GetObject reports a positive
// height either way, so one row is read back through GetDIBits, which counts rows from the
// bottom, and matched against the two rows it can be. A picture whose rows read the same from
// either end is the same picture in either order. False when neither row matches.
bool DibSectionOrder(HDC screen, HBITMAP bitmap, const DIBSECTION& dib, bool* topDown) {
    const int width = dib.dsBm.bmWidth, height = dib.dsBm.bmHeight;
    const auto* bits = static_cast<const BYTE*>(dib.dsBm.bmBits);
    const size_t stride = static_cast<size_t>(dib.dsBm.bmWidthBytes);
    // Compares three bytes per pixel, since the fourth is not colour and may differ between the
    // section and what GetDIBits returns.
    auto sameColours = [width](const BYTE* a, const BYTE* b) {
        for (int x = 0; x < width; ++x)
            if (std::memcmp(a + 4 * x, b + 4 * x, 3) != 0) return false;
        return true;
    };
    // Looks for the first row that differs from its mirror row, because only such a row can tell
    // the two orders apart.
    int k = 0;
    while (k < height / 2 && sameColours(bits + stride * k, bits + stride * (height - 1 - k))) ++k;
    *topDown = false;
    // Each row equals its mirror, or there is just one row, so either order gives the same picture
    // and bottom-up is as good an answer.
    if (k >= height / 2) return true;
    BITMAPINFO info = {};
    // The positive height asks for bottom-up counting, which makes row k the k-th from the bottom
    // of the picture.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<BYTE> row(static_cast<size_t>(width) * 4);
    if (::GetDIBits(screen, bitmap, static_cast<UINT>(k), 1, row.data(), &info, DIB_RGB_COLORS) != 1) return false;
    // In memory order row k matched, so the section is bottom-up. Otherwise the mirror row has to
    // match: with 100 rows and k = 0, the picture's bottom row is then found at memory row 99.
    if (sameColours(row.data(), bits + stride * k)) return true;
    *topDown = true;
    return sameColours(row.data(), bits + stride * (height - 1 - k));
}

// The rows of a 32-bit DIB section (the engine's own grab) packed straight into the image's
// 24-bit rows, a block of rows per item of the work crew: what GetDIBits gives, without its
// copy of the whole bitmap on one thread.
bool CopyDibSectionRows(const DIBSECTION& dib, bool topDown, _RIMAGE* image) {
    const int width = dib.dsBm.bmWidth, height = dib.dsBm.bmHeight;
    const auto* bits = static_cast<const BYTE*>(dib.dsBm.bmBits);
    const size_t stride = static_cast<size_t>(dib.dsBm.bmWidthBytes);
    // The caller has already checked that the image's rows have the padded 24-bit length, so this
    // cannot fall below zero. For 10 pixels it is 32 - 30 = 2.
    const size_t padding = static_cast<size_t>(RIPGetBytesPerLine(image)) - static_cast<size_t>(width) * 3;
    constexpr int kRows = 32;
    // Shared by the blocks, which may run on different threads; they only ever set it to false, so
    // their order does not matter.
    std::atomic<bool> ok{true};
    // The block count is rounded up: 100 rows give 4 blocks, the last with rows 96 to 99. The
    // function works on local variables by reference, so the crew must be done with every block
    // before this call returns.
    win::ParallelFor(static_cast<size_t>((height + kRows - 1) / kRows), 0, [&](size_t block) {
        const int first = static_cast<int>(block) * kRows, end = std::min(height, first + kRows);
        for (int y = first; y < end; ++y) {
            // Row y of the image counts from the bottom.
            BYTE* to = RIPGetImageDataPtr(image, 0, y);
            if (!to) {
                ok = false;
                return;
            }
            // For a top-down section the row is taken from the other end: image row 0 of 100 comes
            // from memory row 99.
            PackRow32To24(bits + stride * static_cast<size_t>(topDown ? height - 1 - y : y), to, width);
            // Gives the padding bytes a fixed value of 0 instead of leaving them as they were.
            std::memset(to + static_cast<size_t>(width) * 3, 0, padding);
        }
    });
    return ok;
}

// The 24-bit image DibToRasterImage(BitmapToDib(bitmap, palette)) makes of a bitmap of more
// than 8 bits per pixel, read by GetDIBits into the image's own rows, or straight from the
// bits of a 32-bit DIB section.
_RIMAGE* TrueColourGrabToImage(HBITMAP bitmap, HPALETTE palette, const BITMAP& info) {
    if (!IsImageSideAllowed(info.bmWidth) || !IsImageSideAllowed(info.bmHeight)) return nullptr;
    DIBSECTION section = {};
    // GetObject fills a whole DIBSECTION only for a DIB section; for an ordinary bitmap it returns
    // a smaller size, and the direct route is off.
    bool direct = ::GetObjectW(bitmap, sizeof(section), &section) == sizeof(section) && section.dsBm.bmBits &&
                  section.dsBm.bmBitsPixel == 32 && section.dsBmih.biCompression == BI_RGB;
    win::WindowDC screen(nullptr);
    if (!screen) return nullptr;
    bool topDown = false;
    // When the row order cannot be settled, the direct route is dropped and GetDIBits reads the
    // rows instead.
    if (direct) direct = DibSectionOrder(screen.get(), bitmap, section, &topDown);
    HPALETTE use = palette ? palette : static_cast<HPALETTE>(::GetStockObject(DEFAULT_PALETTE));
    HPALETTE old = ::SelectPalette(screen.get(), use, FALSE);
    ::RealizePalette(screen.get());
    BITMAPINFO dib = {};
    dib.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    dib.bmiHeader.biWidth = info.bmWidth;
    dib.bmiHeader.biHeight = info.bmHeight;  // bottom-up, as the image keeps its rows
    dib.bmiHeader.biPlanes = 1;
    dib.bmiHeader.biBitCount = 24;
    dib.bmiHeader.biCompression = BI_RGB;
    auto perMetre = [&](int index) {
        return static_cast<LONG>(UNITConvertResUnitToUnit(9, 1, ::GetDeviceCaps(screen.get(), index)) + 0.5);
    };
    // Same rounding and factor as on the way through BitmapToDib and DibToRasterImage, so that
    // both routes give an image the same resolution.
    const unsigned int hRes = static_cast<unsigned int>(std::max<LONG>(perMetre(LOGPIXELSX), 0)) * 1000u;
    const unsigned int vRes = static_cast<unsigned int>(std::max<LONG>(perMetre(LOGPIXELSY), 0)) * 1000u;
    ImageHolder image(RIPCreateImageEx2(R_IMG_RGB24, info.bmWidth, info.bmHeight, hRes, vRes, 0, nullptr, nullptr,
                                        nullptr));
    unsigned char* rows = image ? RIPGetImageDataPtr(image.get(), 0, 0) : nullptr;
    // GetDIBits writes its rows one after the other with 4-byte padding, so the image must use the
    // same row length: 32 bytes for 10 pixels. With any other length nothing is copied and the
    // result is null.
    const bool read = rows && RIPGetBytesPerLine(image.get()) == static_cast<int>(((info.bmWidth * 24 + 31) / 32) * 4) &&
                      (direct ? CopyDibSectionRows(section, topDown, image.get())
                              : ::GetDIBits(screen.get(), bitmap, 0, static_cast<UINT>(info.bmHeight), rows, &dib,
                                            DIB_RGB_COLORS) == info.bmHeight);
    if (old) ::SelectPalette(screen.get(), old, FALSE);
    // If reading failed, the holder destroys the half-filled image.
    return read ? image.release() : nullptr;
}

}  // namespace

// Each step takes the image from the one before and hands one back, so there is a single owner
// throughout. The shape is masked before the border is added: the ellipse then fits the capture
// and not the frame, and AddBorder moves the mask along.
_RIMAGE* CaptureImageConverter::ConvertGrab(HBITMAP bitmap, HPALETTE palette) {
    _RIMAGE* image = nullptr;
    BITMAP info = {};
    if (Settings && bitmap && ::GetObjectW(bitmap, sizeof(info), &info) && info.bmPlanes * info.bmBitsPixel > 8) {
        // A true-colour grab: its 24-bit rows go straight into the image, which keeps them
        // bottom-up like a DIB, instead of through a packed DIB copied again.
        RefusedWidth = RefusedHeight = 0;
        // A failed read arrives as null and is passed through as null. Otherwise the resize step
        // owns the image, whatever it returns.
        image = ResizeImageToSettings(this, TrueColourGrabToImage(bitmap, palette, info));
    } else {
        // Taken for bitmaps of up to 8 bits, whose colour table has to be carried along, and also
        // when there are no settings, in which case ResizeToSettings answers null.
        BITMAPINFOHEADER* dib = BitmapToDib(bitmap, palette);
        if (!dib) return nullptr;
        image = ResizeToSettings(dib);
        ::HeapFree(::GetProcessHeap(), 0, dib);
    }
    if (!image || !Settings) return image;
    if (Settings->Shape.Source == SourceEllipse) image = ApplyEllipseMask(image);
    if (Settings->Shape.Source == SourceFreehand) image = ApplyPolygonMask(image);
    // The image passed in is used up even on failure, so its pointer must be replaced by the
    // result.
    if (Settings->BorderPixels != 0) image = AddBorder(image);
    return image;
}

_RIMAGE* CaptureImageConverter::ResizeToSettings(const BITMAPINFOHEADER* dib) {
    RefusedWidth = RefusedHeight = 0;
    if (!Settings) return nullptr;
    // The cast only meets the parameter type: DibToRasterImage itself assigns nothing through this
    // pointer.
    return ResizeImageToSettings(this, DibToRasterImage(const_cast<BITMAPINFOHEADER*>(dib)));
}

namespace {

// Works out the new size, maps the freehand points to it and then stretches. It returns either the
// image it was given or a new one. ApplyPolygonMask depends on the points stored here, so it has
// to run after this for the same capture.
_RIMAGE* ResizeImageToSettings(CaptureImageConverter* converter, _RIMAGE* image) {
    ImageHolder source(image);
    if (!source) return nullptr;
    CaptureSettings* const Settings = converter->Settings;
    POINT* const MappedPoints = converter->MappedPoints;
    const unsigned int res = RasterResolutionFromDpi(Settings->HorResolution);
    // Held in 64 bits so that multiplying by a percentage below cannot overflow.
    const int64_t w = RIPGetWidth(source.get());
    const int64_t h = RIPGetHeight(source.get());

    int64_t width = w;
    int64_t height = h;
    double xFactor = 1.0;
    double yFactor = 1.0;
    if (Settings->ScaleMethod != 0) {
        if (Settings->ScaleWidth != 100 || Settings->ScaleHeight != 100) {
            // The size is cut to whole pixels while the factor stays exact: 1001 pixels at 50
            // percent give 500, with a factor of 0.5.
            width = w * Settings->ScaleWidth / 100;
            height = h * Settings->ScaleHeight / 100;
            xFactor = Settings->ScaleWidth / 100.0;
            yFactor = Settings->ScaleHeight / 100.0;
        }
    } else {
        width = Settings->ImageWidth;
        height = Settings->ImageHeight;
        if (Settings->MaintainImageRatio) {
            // The larger setting is kept and the other side follows the capture's proportions.
            if (static_cast<uint32_t>(Settings->ImageWidth) >= static_cast<uint32_t>(Settings->ImageHeight)) {
                // For a setting of 800 x 600 and a capture of 1000 x 500, the width of 800 is kept
                // and the height becomes 800 / 1000 x 500 = 400. The comparison is unsigned, so a
                // negative setting counts as the larger one, is kept, and is then refused by
                // CheckSize.
                height = static_cast<int64_t>(std::trunc(static_cast<double>(width) / static_cast<double>(w) *
                                                         static_cast<double>(h)));
            } else {
                width = static_cast<int64_t>(std::trunc(static_cast<double>(height) / static_cast<double>(h) *
                                                        static_cast<double>(w)));
            }
            // A very long, thin capture can shrink to nothing: 4000 x 3 at width 800 gives a
            // height of 0.6, cut to 0. It then gets 10 pixels instead of being refused.
            if (width == 0) width = 10;
            if (height == 0) height = 10;
        }
        // Taken from the final size, after the ratio and the minimum of 10, so that the freehand
        // points follow the picture as it is really stretched.
        xFactor = static_cast<double>(width) / static_cast<double>(w);
        yFactor = static_cast<double>(height) / static_cast<double>(h);
    }
    if (!CheckSize(converter, width, height)) return nullptr;

    const SelectionShape& shape = Settings->Shape;
    // Limits the stored count to the size of MappedPoints, so that a larger value cannot write
    // past the array.
    const uint32_t count = std::min<uint32_t>(shape.PointCount, SelectionShapeMaxPoints);
    for (uint32_t i = 0; i < count; ++i) {
        // Points are measured from the shape's origin and scaled, with y reversed to count
        // upwards. With origin (100, 500), factors of 0.5 and a point at (150, 420), the result is
        // x = 25 and y = 40.
        MappedPoints[i].x = static_cast<LONG>(std::fabs(std::trunc((shape.Points[i].x - shape.Origin.x) * xFactor)));
        MappedPoints[i].y = static_cast<LONG>(std::fabs(std::trunc((shape.Origin.y - shape.Points[i].y) * yFactor)));
    }

    // At 1:1 a true-colour source is already the result: the white ground and the stretch would
    // only copy it again, pixel for pixel.
    if (width == w && height == h && RIPGetImageType(source.get()) == R_IMG_RGB24 && !RIPGetAlpha(source.get())) {
        // The pixels stay, but the image still has the screen's resolution and needs that of the
        // settings, as a newly made target would have.
        RIPSetResolution(source.get(), res, res);
        return source.release();
    }

    ImageHolder target(RIPCreateImageEx2(R_IMG_RGB24, static_cast<long>(width), static_cast<long>(height), res, res,
                                         0, nullptr, nullptr, nullptr));
    if (!target) return nullptr;
    RenderState rs;
    const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
    RIPSolidRectangle(rs.get(), target.get(), 0, 0, static_cast<long>(width), static_cast<long>(height), &white);

    // Declared outside the block below because from points to its image until the stretch is done.
    ImageHolder truecolour;
    _RIMAGE* from = source.get();
    const R_IMG_ENUM type = RIPGetImageType(from);
    // Palette images are expanded to 24-bit colour at their own size first, and only the result is
    // stretched.
    if (type == R_IMG_PALETTE16 || type == R_IMG_PALETTE) {
        truecolour.reset(RIPCreateImageEx2(R_IMG_RGB24, static_cast<long>(w), static_cast<long>(h),
                                           RIPGetHRes(from), RIPGetVRes(from), 0, nullptr, nullptr, nullptr));
        if (!truecolour ||
            !RIPConvertImageToImage(rs.get(), from, 0, 0, truecolour.get(), 0, 0, static_cast<long>(w),
                                    static_cast<long>(h)))
            return nullptr;
        from = truecolour.get();
    }
    if (!RIPStretchBlitInContext(rs.get(), target.get(), 0, 0, static_cast<long>(width), static_cast<long>(height),
                                 nullptr, from, 0, 0, static_cast<long>(w), static_cast<long>(h), nullptr,
                                 RIP_ROP_COPY))
        return nullptr;
    return target.release();
}

}  // namespace

_RIMAGE* CaptureImageConverter::ApplyEllipseMask(_RIMAGE* image) {
    if (!image) return nullptr;
    RenderState rs;
    if (!rs.get()) return image;
    _RIMAGE* bw = CreateShapeCanvas(image, rs.get());
    if (!bw) return image;
    const long width = RIPGetWidth(image);
    const long height = RIPGetHeight(image);
    // The ellipse is drawn around the current position, so this is the middle of the image; with
    // the full width and height it reaches all four edges. A width of 201 puts the centre at 100.
    RIPSetCurrentPosition(rs.get(), width / 2, height / 2);
    RIPEllipse(rs.get(), bw, width, height);
    // MaskOutside destroys bw, so it must not be used or freed after this call.
    return MaskOutside(this, image, bw, rs.get());
}

_RIMAGE* CaptureImageConverter::ApplyPolygonMask(_RIMAGE* image) {
    if (!image || !Settings) return image;
    RenderState rs;
    if (!rs.get()) return image;
    _RIMAGE* bw = CreateShapeCanvas(image, rs.get());
    if (!bw) return image;
    // The mapped points already count from the image's own corner, so drawing starts from position
    // 0, 0.
    RIPSetCurrentPosition(rs.get(), 0, 0);
    // The same limit as in the mapping step, so that only points filled in there are drawn.
    const int count = static_cast<int>(std::min<uint32_t>(Settings->Shape.PointCount, SelectionShapeMaxPoints));
    RIPPolygon(rs.get(), bw, MappedPoints, count);
    return MaskOutside(this, image, bw, rs.get());
}

_RIMAGE* CaptureImageConverter::AddBorder(_RIMAGE* image) {
    if (!image) return nullptr;
    // Takes ownership at once, so the capture is destroyed on each way out, the refused size
    // included.
    ImageHolder capture(image);
    const int64_t border = Settings ? Settings->BorderPixels : 0;
    const int64_t w = RIPGetWidth(image);
    const int64_t h = RIPGetHeight(image);
    // The border is added on both sides: 800 pixels with a border of 5 become 810, while 32760
    // become 32770 and are refused.
    const int64_t width = w + 2 * border;
    const int64_t height = h + 2 * border;
    if (!CheckSize(this, width, height)) return nullptr;
    const unsigned int res = RasterResolutionFromDpi(Settings ? Settings->HorResolution : 0);
    CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
    ImageHolder framed(RIPCreateImageEx2(R_IMG_RGB24, static_cast<long>(width), static_cast<long>(height), res, res,
                                         0, &black, nullptr, nullptr));
    if (!framed) return nullptr;
    RenderState rs;
    RIPSolidRectangle(rs.get(), framed.get(), 0, 0, static_cast<long>(width), static_cast<long>(height), &black);
    // The capture is copied unscaled, shifted by the border, which leaves the black visible all
    // round.
    StretchWhole(rs.get(), framed.get(), static_cast<long>(border), static_cast<long>(border), image, RIP_ROP_COPY);
    if (_RMASK* old = RIPGetMask(image)) {
        if (_RMASK* mask = RIPCreateMask(static_cast<long>(width), static_cast<long>(height))) {
            // The mask moves by the same distance as the picture, so that it still lies over the
            // shape in the larger image.
            RIPMergeMask(mask, static_cast<long>(border), static_cast<long>(border), old, RIP_MASK_COPY);
            RIPMergeMask(mask, 0, 0, mask, RIP_MASK_OR);
            RIPSetMask(framed.get(), mask);
        }
        // Also runs when no new mask could be made. The old mask is taken off and destroyed here,
        // before the holder destroys the capture.
        RIPDestroyMask(RIPDetachMask(image));
    }
    return framed.release();
}

// Makes a new image of the same size in the configured colour kind. The caller keeps the source
// image, but on success its mask moves to the result.
_RIMAGE* ConvertToColorType(CaptureImageConverter* converter, _RIMAGE* image, bool usePrinterResolution) {
    if (!converter || !converter->Settings || !image) return nullptr;
    const CaptureSettings& settings = *converter->Settings;
    const unsigned int hRes = RasterResolutionFromDpi(usePrinterResolution ? settings.PrintHorizontalResolution
                                                                           : settings.HorResolution);
    // Outside printing the horizontal setting serves both directions; a printer has its own value
    // for each.
    const unsigned int vRes = RasterResolutionFromDpi(usePrinterResolution ? settings.PrintVerticalResolution
                                                                           : settings.HorResolution);
    const long width = RIPGetWidth(image);
    const long height = RIPGetHeight(image);
    _RIMAGE* result = nullptr;
    const int colorType = settings.ColorType;
    if (colorType == R_IMG_GRAY8 || colorType == R_IMG_PALETTE16 || colorType == R_IMG_PALETTE) {
        __RPALETTE* palette = nullptr;
        if (colorType == R_IMG_GRAY8) palette = RIPCreatePalette(RIP_PAL_GRAY256, 0);
        if (colorType == R_IMG_PALETTE16) palette = RIPCreatePalette(RIP_PAL_STANDARD16, 16);
        if (colorType == R_IMG_PALETTE) palette = RIPCreatePalette(RIP_PAL_ADAPTIVE, 236);
        if (!palette) return nullptr;
        RIPCreatePalLookup(palette, 1);
        result = RIPCreatePalettedImageEx2(palette, width, height, colorType == R_IMG_PALETTE16 ? 4 : 8,
                                           RIPGetPlanes(image), hRes, vRes, 0, nullptr, nullptr, nullptr);
        if (!result) {
            // Once an image has been created the palette goes with it, so only this failure path
            // destroys it separately.
            RIPDestroyPalette(palette);
            return nullptr;
        }
    } else {
        // Only true colour and black and white are offered besides the paletted kinds; any
        // other stored value gives true colour rather than no capture at all.
        const unsigned int type = colorType == R_IMG_BW ? R_IMG_BW : R_IMG_RGB24;
        result = RIPCreateImageEx2(type, width, height, hRes, vRes, 0, nullptr, nullptr, nullptr);
        if (!result) return nullptr;
    }
    if (!RIPConvertImageToImage(nullptr, image, 0, 0, result, 0, 0, width, height)) {
        RIPDestroyImage(result);
        return nullptr;
    }
    // Done last, so that a failed conversion leaves the source with its mask. After a success the
    // source has none, and converting it a second time gives an unmasked result.
    if (_RMASK* mask = RIPDetachMask(image)) RIPSetMask(result, mask);
    return result;
}
