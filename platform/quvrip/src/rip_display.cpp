// Painting images on device contexts: the display context of a state (where an image part
// lands in window units) and the nearest-pixel rendering through the state's mapping.

#include "rip_internal.h"

#include <algorithm>

using namespace quvrip;

namespace {

// Integer division rounding towards minus infinity, where C++ rounds towards zero. FloorDiv(-1, 4)
// gives -1, not 0; with plain division the units on both sides of an origin would fall on the same
// device unit. A negative b is moved into a first; b must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
    if (b < 0) { a = -a; b = -b; }
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The device unit under the centre of logical unit v: floor(((v + 1/2) - logOrigin) c / a + devOrigin).
int64_t DevUnder(int64_t v, int64_t logOrigin, int64_t devOrigin, long a, long c) {
    // Both sides are doubled so that the half stays an integer. With a = 2, c = 1 and both origins
    // 0, v = 0 and 1 give 1/4 and 3/4, so unit 0, v = 2 gives 5/4, so unit 1, and v = -1 gives
    // unit -1.
    return FloorDiv((2 * (v - logOrigin) + 1) * c, 2 * static_cast<int64_t>(a)) + devOrigin;
}

// Copies a top-down 32-bit block to the device context.
void Blit(HDC hdc, long left, long top, long width, long height, const std::vector<uint32_t>& pixels) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height marks the DIB as top-down, so pixels[0] is the top left corner. Rows of
    // 32-bit pixels need no padding, which lets the vector serve as the DIB as it is.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(hdc, left, top, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                      static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
}

}  // namespace

// Stores the sorted source in Dev and lets RIPDevRectToLargestLogRect find the window area in Log.
// With a null argument dims stays untouched.
int RIPCalcDispContext(_RS* rs, RDISPDIMS* dims, const RECT* source) {
    if (!rs || !dims || !source) return 0;
    dims->Dev = Normalized(*source);
    if (RIPIsRRectEmpty(&dims->Dev)) {
        // Rectangles here include their right and top edges, so right = -1 with left = 0 holds no
        // pixel.
        dims->Log = RECT{0, -1, -1, 0};
        return 0;
    }
    return RIPDevRectToLargestLogRect(&dims->Log, rs, &dims->Dev);
}

int RIPDisplay(_RS* rs, _RDISPLAY*, HDC hdc, _RIMAGE* image, _RIMAGE* alpha, const RECT* clip, const RECT* log,
               const RECT* dev) {
    // A and B end up as divisors in DevUnder, and a zero C or D would put the whole window on one
    // device unit.
    if (!rs || !hdc || !image || !log || !dev || !rs->A || !rs->B || !rs->C || !rs->D) return 0;
    RECT area = Normalized(*log);  // window units: left..right, bottom (smaller y)..top
    if (clip) {
        const RECT c = Normalized(*clip);
        area.left = std::max(area.left, c.left);
        area.right = std::min(area.right, c.right);
        area.bottom = std::max(area.bottom, c.bottom);
        area.top = std::min(area.top, c.top);
    }
    RECT source;
    // An empty intersection returns 0, while an area that meets no source pixel further down
    // returns 1 with nothing drawn.
    if (!ImageRect(image, dev, &source) || area.right < area.left || area.top < area.bottom) return 0;
    // Columns and rows whose device unit lies in the source.
    std::vector<long> cols, rows;
    long colFirst = -1, rowFirst = -1;
    for (long x = area.left; x <= area.right; ++x) {
        // The list takes the source column, not the window column. With A = 2, C = 1, zero origins
        // and source columns 10 to 11, window columns 20 to 23 store 10, 10, 11, 11.
        const int64_t d = DevUnder(x, rs->LogOrigin.x, rs->DevOrigin.x, rs->A, rs->C);
        if (d < source.left || d > source.right) continue;
        if (colFirst < 0) colFirst = x;
        if (x != colFirst + static_cast<long>(cols.size())) break;
        cols.push_back(static_cast<long>(d));
    }
    for (long y = area.bottom; y <= area.top; ++y) {  // window rows, top of the screen first
        // The range test works whichever way d runs. With B and D of opposite sign d falls as y
        // grows, which puts the image's row 0, its bottom row, lowest on the screen.
        const int64_t d = DevUnder(y, rs->LogOrigin.y, rs->DevOrigin.y, rs->B, rs->D);
        if (d < source.bottom || d > source.top) continue;
        if (rowFirst < 0) rowFirst = y;
        if (y != rowFirst + static_cast<long>(rows.size())) break;
        rows.push_back(static_cast<long>(d));
    }
    if (cols.empty() || rows.empty()) return 1;
    const long width = static_cast<long>(cols.size()), height = static_cast<long>(rows.size());
    const long span = source.right - source.left + 1;
    std::vector<uint8_t> row(static_cast<size_t>(span) * 3), arow(static_cast<size_t>(span) * 3);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    const RECT alphaRect = image->AlphaRect;
    for (long j = 0; j < height; ++j) {
        // The source row is decoded once over its full span; the loop below then picks columns
        // from it, repeating or skipping some as the scale asks.
        DecodeRow(image, source.left, rows[j], span, row.data());
        const long ay = rows[j] - alphaRect.bottom;
        const bool alphaRow = alpha && ay >= 0 && ay < alpha->Height;
        for (long i = 0; i < width; ++i) {
            const uint8_t* p = row.data() + 3 * (cols[i] - source.left);
            uint32_t b = p[0], g = p[1], r = p[2];
            if (alpha) {
                const long ax = cols[i] - alphaRect.left;
                // Stays 0 outside the alpha rectangle, which makes the pixel white.
                uint32_t level = 0;
                if (alphaRow && ax >= 0 && ax < alpha->Width) {
                    uint8_t a3[3];
                    DecodeRow(alpha, ax, ay, 1, a3);
                    level = static_cast<uint32_t>(Luminance(a3[2], a3[1], a3[0]));
                }
                // Blends over white, with 127 added to round to nearest: b = 0 at level 128 gives
                // (255 * 127 + 127) / 255 = 127.
                b = (b * level + 255 * (255 - level) + 127) / 255;
                g = (g * level + 255 * (255 - level) + 127) / 255;
                r = (r * level + 255 * (255 - level) + 127) / 255;
            }
            pixels[static_cast<size_t>(j) * width + i] = b | (g << 8) | (r << 16);
        }
    }
    Blit(hdc, colFirst, rowFirst, width, height, pixels);
    return 1;
}

// Stretches a part of the image to dest without the state's mapping and without blending alpha. A
// null source means the whole image.
int RIPDisplayImageRect(_RDISPLAY*, HDC hdc, _RIMAGE* image, const RECT* dest, const RECT* source) {
    if (!hdc || !image) return 0;
    RECT s;
    if (!ImageRect(image, source, &s)) return 0;
    const long width = s.right - s.left + 1, height = s.top - s.bottom + 1;
    // dest excludes its right and bottom edges, unlike the source rectangle, hence no + 1 in its
    // extents below. Without dest the part is drawn unscaled at the origin.
    RECT d = dest ? *dest : RECT{0, 0, width, height};
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (long j = 0; j < height; ++j) {  // bottom-up DIB rows
        DecodeRow(image, s.left, s.bottom + j, width, row.data());
        for (long i = 0; i < width; ++i)
            pixels[static_cast<size_t>(j) * width + i] = row[3 * i] | (row[3 * i + 1] << 8) | (row[3 * i + 2] << 16);
    }
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Shrinking drops rows and columns instead of combining their bits. The context belongs to the
    // caller, so its old mode is put back after the call.
    const int old = SetStretchBltMode(hdc, COLORONCOLOR);
    const int lines = StretchDIBits(hdc, d.left, d.top, d.right - d.left, d.bottom - d.top, 0, 0, width, height,
                                    pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    SetStretchBltMode(hdc, old);
    return lines > 0 ? 1 : 0;
}
