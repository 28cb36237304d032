// Rendering states and drawing: fill mode and colour, current position, solid rectangles,
// ellipses and even-odd polygons (pixel centres decide), single pixels.

#include "rip_internal.h"

#include <algorithm>
#include <cmath>
#include <new>

using namespace quvrip;

// The state keeps the address of the context, not a copy, so the context has to outlive the state.
// Returns null when memory runs out.
_RS* RIPCreateRS(const ColorSystem::ColorContext& context) {
    auto* rs = new (std::nothrow) _RS;
    if (rs) rs->Context = &context;
    return rs;
}

// Frees the state alone; the colour context it points to stays with whoever made it.
int RIPDestroyRS(_RS* rs) {
    if (!rs) return 0;
    delete rs;
    return 1;
}

const ColorSystem::ColorContext* RIPGetColorContext(_RS* rs) { return rs ? rs->Context : nullptr; }

// Sets the mode that PaintSpans and RIPPolygon read. The style is stored unchecked, and an
// interior is painted just for RIP_FILL_SOLID with fill set. RIPSolidRectangle ignores these
// settings.
int RIPCreateFillMode(int style, int outline, int fill, _RS* rs) {
    if (!rs) return 0;
    rs->FillStyle = style;
    rs->Outline = outline != 0;
    rs->Fill = fill != 0;
    return 1;
}

int RIPSetFillColor(_RS* rs, const CLR_COLORSPEC* color) {
    if (!rs || !color) return 0;
    // Kept as a colour specification and turned into a raw pixel value by SpecValue at drawing
    // time, so one state can draw on images of different types.
    rs->FillColor = *color;
    return 1;
}

int RIPGetFillColor(_RS* rs, CLR_COLORSPEC* color) {
    if (!rs || !color) return 0;
    *color = rs->FillColor;
    return 1;
}

// The position is the centre of RIPEllipse, the offset added to the points of RIPPolygon and the
// pixel of RIPSetPixel and RIPGetPixel. It may lie outside an image.
int RIPSetCurrentPosition(_RS* rs, long x, long y) {
    if (!rs) return 0;
    rs->Position = POINT{x, y};
    return 1;
}

int RIPGetCurrentPosition(_RS* rs, POINT* position) {
    if (!rs || !position) return 0;
    *position = rs->Position;
    return 1;
}

// Fills the half-open block from (x, y) to (x + width, y + height), cut to the image. A given
// color wins over the state's, so rs may be null with it; a block wholly outside counts as
// success.
int RIPSolidRectangle(_RS* rs, _RIMAGE* image, long x, long y, long width, long height, const CLR_COLORSPEC* color) {
    if (!image || width <= 0 || height <= 0 || (!color && !rs)) return 0;
    const uint32_t value = SpecValue(image, color ? *color : rs->FillColor);
    const long x0 = std::max<long>(0, x), y0 = std::max<long>(0, y);
    // The sum is taken in 64 bits because x + width can overflow a 32-bit long. With x = -3 and
    // width = 10, columns 0 to 6 are painted.
    const long x1 = static_cast<long>(std::min<int64_t>(image->Width, static_cast<int64_t>(x) + width));
    const long y1 = static_cast<long>(std::min<int64_t>(image->Height, static_cast<int64_t>(y) + height));
    if (x0 >= x1 || y0 >= y1) return 1;
    for (long j = y0; j < y1; ++j) {
        if (image->Bits == 8) {
            std::fill(image->Row(j) + x0, image->Row(j) + x1, static_cast<unsigned char>(value));
            continue;
        }
        // The first row is written pixel by pixel and serves as the pattern for the rows after it.
        // Below 8 bits pixels share bytes, so there each row goes through PutRaw, which leaves the
        // neighbours at the block's ends alone.
        if (j == y0 || image->Bits < 8) {
            for (long i = x0; i < x1; ++i) PutRaw(image, i, j, value);
        } else {
            const int bpp = image->Bits / 8;
            std::copy(image->Row(y0) + x0 * bpp, image->Row(y0) + x1 * bpp, image->Row(j) + x0 * bpp);
        }
    }
    return 1;
}

namespace {

// Spans [lo[j], hi[j]] per row j of an area, hi < lo for an empty row; then filled, or its
// edge pixels drawn, in the state's colour.
struct Spans {
    // Row of lo[0] and hi[0]. Rows and columns are image coordinates before clipping and may be
    // negative or past the image.
    long y0 = 0;
    std::vector<long> lo, hi;
    bool In(long x, long y) const {
        const long j = y - y0;
        return j >= 0 && j < static_cast<long>(lo.size()) && x >= lo[j] && x <= hi[j];
    }
};

// Paints the part of the spans that lies in the image. A solid fill already covers the edge pixels
// in the same colour, so the outline test matters just when there is no fill.
void PaintSpans(_RS* rs, _RIMAGE* image, const Spans& s, uint32_t value) {
    for (size_t j = 0; j < s.lo.size(); ++j) {
        const long y = s.y0 + static_cast<long>(j);
        if (y < 0 || y >= image->Height || s.hi[j] < s.lo[j]) continue;
        // Only the loop bounds are clipped. The edge test below uses the unclipped lo and hi, so a
        // shape cut off by the image border gets no false edge along that border.
        const long a = std::max<long>(0, s.lo[j]), b = std::min<long>(image->Width - 1, s.hi[j]);
        for (long x = a; x <= b; ++x) {
            const bool fill = rs->Fill && rs->FillStyle == RIP_FILL_SOLID;
            bool paint = fill;
            if (!paint && rs->Outline)
                paint = x == s.lo[j] || x == s.hi[j] || !s.In(x, y - 1) || !s.In(x, y + 1);
            if (paint) PutRaw(image, x, y, value);
        }
    }
}

// Integer line stepping for all directions, both ends included. Pixels outside the image are
// walked over and skipped, so a distant end point costs time but writes nothing.
void Line(_RIMAGE* image, long x0, long y0, long x1, long y1, uint32_t value) {
    const long dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const long sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    long err = dx + dy;
    for (;;) {
        if (x0 >= 0 && y0 >= 0 && x0 < image->Width && y0 < image->Height) PutRaw(image, x0, y0, value);
        if (x0 == x1 && y0 == y1) break;
        // Both tests use the same e2, so one step can move in x and y together. From (0, 0) to (3,
        // 1) the pixels are (0, 0), (1, 0), (2, 1), (3, 1).
        const long e2 = 2 * err;
        if (e2 >= dy) { err += dy; x0 += sx; }
        if (e2 <= dx) { err += dx; y0 += sy; }
    }
}

}  // namespace

int RIPEllipse(_RS* rs, _RIMAGE* image, long width, long height) {
    if (!rs || !image || width <= 0 || height <= 0) return 0;
    const uint32_t value = SpecValue(image, rs->FillColor);
    // The box holds width columns with the position in the middle: at x = 10, width 5 covers 8 to
    // 12 and width 4 covers 8 to 11.
    const int64_t left = static_cast<int64_t>(rs->Position.x) - width / 2;
    const int64_t bottom = static_cast<int64_t>(rs->Position.y) - height / 2;
    // In half-pixel units from the centre: pixel (i, j) of the box has its centre at
    // (2i + 1 - w, 2j + 1 - h); inside when px^2 h^2 + py^2 w^2 <= w^2 h^2.
    const __int128 w2 = static_cast<__int128>(width) * width, h2 = static_cast<__int128>(height) * height;
    Spans s;
    s.y0 = static_cast<long>(bottom);
    for (long j = 0; j < height; ++j) {
        const int64_t py = 2 * static_cast<int64_t>(j) + 1 - height;
        const __int128 room = w2 * h2 - static_cast<__int128>(py) * py * w2;  // px^2 h^2 <= room
        long lo = 1, hi = 0;
        if (room >= 0) {
            // Largest |px| with px of the parity of (w - 1), then the columns.
            int64_t px = static_cast<int64_t>(std::sqrt(static_cast<double>(room) / static_cast<double>(h2))) + 2;
            while (px >= 0 && (static_cast<__int128>(px) * px * h2 > room || ((px + width + 1) & 1))) --px;
            if (px >= 0) {
                // 2i + 1 - w in [-px, px]
                lo = static_cast<long>((width - 1 - px) / 2);
                hi = static_cast<long>((width - 1 + px) / 2);
            }
        }
        s.lo.push_back(static_cast<long>(left) + lo);
        s.hi.push_back(static_cast<long>(left) + hi);
    }
    PaintSpans(rs, image, s, value);
    return 1;
}

// Points are relative to the current position, and the last one joins the first. Two points
// enclose nothing, so they give just an outline.
int RIPPolygon(_RS* rs, _RIMAGE* image, const POINT* points, int count) {
    if (!rs || !image || !points || count < 2) return 0;
    const uint32_t value = SpecValue(image, rs->FillColor);
    std::vector<double> px(count), py(count);
    long ymin = LONG_MAX, ymax = LONG_MIN;
    for (int i = 0; i < count; ++i) {
        px[i] = static_cast<double>(points[i].x) + rs->Position.x;
        py[i] = static_cast<double>(points[i].y) + rs->Position.y;
        ymin = std::min(ymin, static_cast<long>(std::floor(py[i])));
        ymax = std::max(ymax, static_cast<long>(std::ceil(py[i])));
    }
    if (rs->Fill && rs->FillStyle == RIP_FILL_SOLID) {
        ymin = std::max<long>(ymin, 0);
        ymax = std::min<long>(ymax, image->Height - 1);
        std::vector<double> xs;
        for (long y = ymin; y <= ymax; ++y) {
            // Rows are sampled at pixel centres. As vertices have integer coordinates, no vertex
            // lies on a sampling line, and crossings come in pairs.
            const double yc = y + 0.5;
            xs.clear();
            for (int i = 0; i < count; ++i) {
                const int k = (i + 1) % count;
                const double ya = py[i], yb = py[k];
                // A horizontal edge meets neither test, so yb - ya is not zero in the division.
                if ((ya <= yc && yc < yb) || (yb <= yc && yc < ya))
                    xs.push_back(px[i] + (yc - ya) * (px[k] - px[i]) / (yb - ya));
            }
            std::sort(xs.begin(), xs.end());
            // Even-odd rule: the area lies between the first and second crossing, the third and
            // fourth, and so on. Crossings at 0 and 4 paint columns 0 to 3.
            for (size_t p = 0; p + 1 < xs.size(); p += 2) {
                // Pixels whose centre x + 0.5 lies in [xs[p], xs[p + 1]).
                const long a = std::max<long>(0, static_cast<long>(std::ceil(xs[p] - 0.5)));
                const long b = std::min<long>(image->Width - 1, static_cast<long>(std::ceil(xs[p + 1] - 0.5)) - 1);
                for (long x = a; x <= b; ++x) PutRaw(image, x, y, value);
            }
        }
    }
    // Drawn after the fill and in the same colour. Lines include their end points, so the outline
    // of a square from 0 to 4 reaches column 4, one past the filled columns.
    if (rs->Outline)
        for (int i = 0; i < count; ++i) {
            const int k = (i + 1) % count;
            Line(image, points[i].x + rs->Position.x, points[i].y + rs->Position.y, points[k].x + rs->Position.x,
                 points[k].y + rs->Position.y, value);
        }
    return 1;
}

// The state is not used. A position outside the image returns 0 and writes nothing, unlike the
// shapes above, which clip and succeed.
int RIPSetPixelAt(_RS*, _RIMAGE* image, const CLR_COLORSPEC* color, long x, long y) {
    if (!image || !color || x < 0 || y < 0 || x >= image->Width || y >= image->Height) return 0;
    PutRaw(image, x, y, SpecValue(image, *color));
    return 1;
}

int RIPSetPixel(_RS* rs, _RIMAGE* image, const CLR_COLORSPEC* color) {
    // Needed before rs->Position is read, since RIPSetPixelAt itself accepts a null state.
    if (!rs) return 0;
    return RIPSetPixelAt(rs, image, color, rs->Position.x, rs->Position.y);
}

int RIPGetPixelAt(CLR_COLORSPEC* color, _RS*, _RIMAGE* image, long x, long y) {
    if (!image || !color || x < 0 || y < 0 || x >= image->Width || y >= image->Height) return 0;
    uint8_t bgr[3];
    DecodeRow(image, x, y, 1, bgr);
    // The specification returned follows the image type: black and white as 0 or 1, grey as one
    // level, and other types, paletted ones included, as RGB rather than an index.
    if (image->Type == R_IMG_BW) *color = CLR_COLORSPEC::MakeBW(bgr[0] ? 1 : 0);
    else if (image->Type == R_IMG_GRAY8) *color = CLR_COLORSPEC::MakeGRAY(bgr[0]);
    else *color = CLR_COLORSPEC::MakeRGB(bgr[2], bgr[1], bgr[0]);
    return 1;
}

int RIPGetPixel(CLR_COLORSPEC* color, _RS* rs, _RIMAGE* image) {
    if (!rs) return 0;
    return RIPGetPixelAt(color, rs, image, rs->Position.x, rs->Position.y);
}
