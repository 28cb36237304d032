/*
 * Computes which overlay pixels a selection should change, compares them with what is on the
 * screen, and drives the library through one shared overlay window. Masks come from plain
 * arithmetic where the shape is exact and from a GDI reference drawing where the rasterisation is
 * GDI's own. A test reads a frame, feeds input, reads again and passes both frames with a mask to
 * InvertedExactly, or checks one frame against a look function with Matches. Cursor positions fed
 * through the fixture collect in a trail, from which InfoZones derives the areas to ignore. SetUp
 * has to run before any arming, since it fills the settings and registers the drawing window.
 */
#include "selection_fixture.h"

#include <afx/afxtracker.h>
#include <tbqctl/tbqctl.h>
#include <win/handles.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace hooktest {

std::string ToString(const RECT& r) {
    std::ostringstream s;
    s << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
    return s.str();
}

std::string ToString(const POINT& p) {
    std::ostringstream s;
    s << "(" << p.x << ", " << p.y << ")";
    return s.str();
}

SIZE ScreenSize() { return SIZE{::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)}; }

// ---- masks ----------------------------------------------------------------------------

Mask::Mask() : width_(ScreenSize().cx), height_(ScreenSize().cy), bits_(static_cast<size_t>(width_) * height_) {}

bool Mask::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
    return bits_[static_cast<size_t>(y) * width_ + x] != 0;
}

// Pixels beyond the screen are dropped silently, so figures that reach over an edge can be built
// without clipping them first.
void Mask::set(int x, int y, bool on) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // The bool is stored as 0 or 1, which count and the XOR of two masks rely on.
    bits_[static_cast<size_t>(y) * width_ + x] = on;
}

void Mask::flip(int x, int y) { set(x, y, !at(x, y)); }

// Both masks must have the same size. They get it from the screen when constructed, so the
// resolution must not change in between.
Mask& Mask::operator^=(const Mask& other) {
    for (size_t i = 0; i < bits_.size(); ++i) bits_[i] ^= other.bits_[i];
    return *this;
}

int Mask::count() const { return static_cast<int>(std::count(bits_.begin(), bits_.end(), 1)); }

RECT Mask::bounds() const {
    // Starts inside out, so that the first pixel found sets all four edges. Right and bottom are
    // exclusive: a single pixel at (5, 7) gives (5, 7, 6, 8). A right edge still at -1 means that
    // no pixel was found.
    RECT r{width_, height_, -1, -1};
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            if (at(x, y)) {
                r.left = std::min<LONG>(r.left, x);
                r.top = std::min<LONG>(r.top, y);
                r.right = std::max<LONG>(r.right, x + 1);
                r.bottom = std::max<LONG>(r.bottom, y + 1);
            }
    if (r.right < 0) return RECT{};
    return r;
}

// Sets pixels rather than flipping them, so the corners, which both loops visit, stay in the mask,
// as does a rectangle one pixel wide or high.
Mask RectOutline(int l, int t, int r, int b) {
    Mask m;
    for (int x = l; x < r; ++x) {
        m.set(x, t);
        m.set(x, b - 1);
    }
    for (int y = t; y < b; ++y) {
        m.set(l, y);
        m.set(r - 1, y);
    }
    return m;
}

Mask InnerFrame(const RECT& r, int width) {
    Mask m;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            // Once the width reaches half of a side, the opposite bands meet and the whole
            // rectangle is set.
            bool band = x < r.left + width || x >= r.right - width || y < r.top + width || y >= r.bottom - width;
            if (band) m.set(x, y);
        }
    return m;
}

Mask StraightLine(POINT from, POINT to) {
    int dx = to.x - from.x, dy = to.y - from.y;
    // A slanted line of another angle would depend on GDI's rounding, which the stepping below
    // does not reproduce. The check is not fatal, so a mask is still returned.
    EXPECT_TRUE(dx == 0 || dy == 0 || std::abs(dx) == std::abs(dy)) << "not a straight test line";
    int steps = std::max(std::abs(dx), std::abs(dy));
    int sx = (dx > 0) - (dx < 0), sy = (dy > 0) - (dy < 0);
    Mask m;
    // The end point is left out: (10, 10) to (13, 13) sets the pixels at 10, 11 and 12. A line of
    // zero length sets nothing.
    for (int i = 0; i < steps; ++i) m.set(from.x + i * sx, from.y + i * sy);
    return m;
}

Mask ReferenceFigure(const std::function<void(HDC)>& draw) {
    SIZE size = ScreenSize();
    void* bits = nullptr;
    win::Bitmap dib(testsupport::CreateDib32(size.cx, size.cy, &bits));
    win::MemoryDC dc(::CreateCompatibleDC(nullptr));
    Mask m;
    if (!dib || !dc) {
        ADD_FAILURE() << "no reference bitmap";
        return m;
    }
    // The background has to be black, so that XOR with the white pen leaves a nonzero colour
    // exactly where the figure covers a pixel an odd number of times.
    std::memset(bits, 0, static_cast<size_t>(size.cx) * size.cy * 4);
    {
        win::SelectObjectScope selBitmap(dc.get(), dib.get());
        win::SelectObjectScope selPen(dc.get(), ::GetStockObject(WHITE_PEN));
        win::SelectObjectScope selBrush(dc.get(), ::GetStockObject(NULL_BRUSH));
        // XOR, so that a pixel the figure covers twice counts as unchanged, as on the screen.
        ::SetROP2(dc.get(), R2_XORPEN);
        draw(dc.get());
        ::GdiFlush();
    }
    // GDI may batch its drawing, so the flush above must come before the bitmap memory is read
    // directly.
    const auto* p = static_cast<const uint32_t*>(bits);
    // Rows are taken from the top down. The top byte of a pixel is masked off because it carries
    // no colour.
    for (int y = 0; y < size.cy; ++y)
        for (int x = 0; x < size.cx; ++x)
            if (p[static_cast<size_t>(y) * size.cx + x] & 0xFFFFFF) m.set(x, y);
    return m;
}

Mask EllipseOutline(int l, int t, int r, int b) {
    return ReferenceFigure([=](HDC dc) { ::Ellipse(dc, l, t, r, b); });
}

// GDI leaves out the right and bottom edge of the bounding box, so the circle covers p - 3 to p +
// 2 in both directions.
Mask VertexMarker(POINT p) { return EllipseOutline(p.x - 3, p.y - 3, p.x + 3, p.y + 3); }
Mask HighlightMarker(POINT p) { return EllipseOutline(p.x - 5, p.y - 5, p.x + 5, p.y + 5); }

Mask PolygonFigure(const std::vector<POINT>& points) {
    Mask m;
    // Combined with XOR because the markers and edges cross each other near the vertices. Each
    // edge leaves out its end point, which the following edge then sets. With two points the
    // closing edge runs back over the first: (0, 0) and (3, 0) give pixels 0, 1, 2 and then 3, 2,
    // 1, so of the lines only the two ends remain.
    for (size_t i = 0; i < points.size(); ++i) {
        m ^= VertexMarker(points[i]);
        m ^= StraightLine(points[i], points[(i + 1) % points.size()]);
    }
    return m;
}

Mask InfoText(const std::vector<std::wstring>& lines, POINT cursor) {
    // Monochrome like the library's own bitmap, so that the glyphs come out the same.
    constexpr int kSide = 500;
    win::Bitmap bitmap(::CreateBitmap(kSide, kSide, 1, 1, nullptr));
    win::MemoryDC dc(::CreateCompatibleDC(nullptr));
    Mask m;
    if (!bitmap || !dc) {
        ADD_FAILURE() << "no reference bitmap";
        return m;
    }
    // GetDIBits writes the colour table behind the header, so a 1-bit read needs room for two
    // entries here.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } info{};
    info.header.biSize = sizeof(info.header);
    info.header.biWidth = kSide;
    info.header.biHeight = -kSide;  // top-down
    info.header.biPlanes = 1;
    info.header.biBitCount = 1;
    // DIB rows are padded to whole 32-bit units: 500 pixels need 16 units, which is 64 bytes per
    // row.
    constexpr int kStride = (kSide + 31) / 32 * 4;
    std::vector<uint8_t> bits(static_cast<size_t>(kStride) * kSide);
    {
        win::SelectObjectScope selBitmap(dc.get(), bitmap.get());
        win::SelectObjectScope selFont(dc.get(), CTLCLASS_GetSmallFontNonAntialiased());
        ::PatBlt(dc.get(), 0, 0, kSide, kSide, BLACKNESS);
        ::SetTextColor(dc.get(), RGB(255, 255, 255));
        ::SetBkMode(dc.get(), TRANSPARENT);
        int y = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::wstring& line = lines[i];
            ::TextOutW(dc.get(), 0, y, line.c_str(), static_cast<int>(line.size()));
            // The offset moves once, after the first line, so all later lines share the same y.
            // Two lines are what this layout can show without overlap.
            if (i == 0) {
                SIZE extent{};
                ::GetTextExtentPoint32W(dc.get(), line.c_str(), static_cast<int>(line.size()), &extent);
                y = extent.cy;
            }
        }
    }
    // GetDIBits requires that the bitmap is not selected into a device context, which is why the
    // block above has to end first.
    if (::GetDIBits(dc.get(), bitmap.get(), 0, kSide, bits.data(), reinterpret_cast<BITMAPINFO*>(&info),
                    DIB_RGB_COLORS) != kSide) {
        ADD_FAILURE() << "reference bitmap not readable";
        return m;
    }
    // Which index is white depends on the palette the read returns.
    const bool oneIsWhite = info.colours[1].rgbRed != 0;
    int set = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // The leftmost pixel is the highest bit of its byte: x = 10 is bit 5 of byte 1.
            bool bit = (bits[static_cast<size_t>(y) * kStride + x / 8] >> (7 - x % 8)) & 1;
            if (bit == oneIsWhite) {
                m.set(cursor.x + 30 + x, cursor.y + 30 + y);
                // Counted even where the mask drops the pixel beyond the screen, so the check
                // below reports a failed rendering and not a text that merely lies off the screen.
                ++set;
            }
        }
    if (!lines.empty() && set == 0) ADD_FAILURE() << "the reference text came out empty";
    return m;
}

// The wording must match kWidthFormat and kHeightFormat, which the library receives through the
// settings.
Mask InfoSize(int width, int height, POINT cursor) {
    return InfoText({L"Width: " + std::to_wstring(width), L"Height: " + std::to_wstring(height)}, cursor);
}

// ---- reads and checks -----------------------------------------------------------------

Frame ReadClient(HWND window) {
    Frame f;
    RECT client{};
    ::GetClientRect(window, &client);
    // The pixels are read in client coordinates. The origin starts as client (0, 0) and is then
    // converted, which lets Frame::at take screen coordinates.
    f.pixels = testsupport::ReadPixels(window, client);
    ::ClientToScreen(window, &f.origin);
    return f;
}

namespace {

bool Ignored(const std::vector<RECT>& ignore, int x, int y) {
    POINT p{x, y};
    // PtInRect excludes the right and bottom edges, so the ignored zones are half-open like the
    // other rectangles here.
    return std::any_of(ignore.begin(), ignore.end(), [&](const RECT& r) { return ::PtInRect(&r, p); });
}

struct Mismatches {
    int count = 0;
    std::ostringstream first;
    void add(int x, int y, uint32_t got, uint32_t want) {
        // Details are kept for the first eight pixels, while the count goes on. The stream returns
        // to decimal so that the next coordinates are not printed in hex.
        if (count < 8) first << " (" << x << "," << y << ") got " << std::hex << got << " want " << want << std::dec;
        ++count;
    }
};

}  // namespace

::testing::AssertionResult InvertedExactly(const Frame& before, const Frame& after, const Mask& mask,
                                           const std::vector<RECT>& ignore) {
    // A width of zero is refused as well, since a failed read would otherwise pass without one
    // pixel being compared.
    if (before.pixels.width != after.pixels.width || before.pixels.height != after.pixels.height ||
        before.origin.x != after.origin.x || before.origin.y != after.origin.y || before.pixels.width == 0)
        return ::testing::AssertionFailure() << "the two reads do not cover the same area";
    Mismatches bad;
    int inverted = 0;
    for (int y = before.origin.y; y < before.origin.y + before.pixels.height; ++y)
        for (int x = before.origin.x; x < before.origin.x + before.pixels.width; ++x) {
            if (Ignored(ignore, x, y)) continue;
            // XOR with white inverts all three colour channels: 0x123456 becomes 0xEDCBA9.
            uint32_t want = mask.at(x, y) ? (before.at(x, y) ^ kWhite) : before.at(x, y);
            if (after.at(x, y) != want) bad.add(x, y, after.at(x, y), want);
            else if (mask.at(x, y)) ++inverted;
        }
    if (bad.count)
        return ::testing::AssertionFailure() << bad.count << " pixels wrong (" << inverted << " of " << mask.count()
                                             << " expected inversions right):" << bad.first.str();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Matches(const Frame& frame, const std::function<std::optional<uint32_t>(int, int)>& expected,
                                   const std::vector<RECT>& ignore) {
    Mismatches bad;
    // Counts the pixels that really had an expectation. If the ignored zones or the look function
    // left none, the check fails instead of passing on nothing.
    int checked = 0;
    for (int y = frame.origin.y; y < frame.origin.y + frame.pixels.height; ++y)
        for (int x = frame.origin.x; x < frame.origin.x + frame.pixels.width; ++x) {
            if (Ignored(ignore, x, y)) continue;
            std::optional<uint32_t> want = expected(x, y);
            if (!want) continue;
            ++checked;
            if (frame.at(x, y) != *want) bad.add(x, y, frame.at(x, y), *want);
        }
    if (bad.count) return ::testing::AssertionFailure() << bad.count << " of " << checked << " pixels wrong:" << bad.first.str();
    if (!checked) return ::testing::AssertionFailure() << "no pixel was checked";
    return ::testing::AssertionSuccess();
}

// ---- box geometry ---------------------------------------------------------------------

namespace {

// The library's box: a dotted tracker with its handles outside the rectangle, twice the
// framework's handle size.
struct ReferenceBox : CRectTracker {
    // The doubling belongs in the body, because the base constructor sets the handle size first.
    explicit ReferenceBox(const RECT& r) : CRectTracker(&r, resizeOutside | dottedLine) { m_nHandleSize *= 2; }
};

}  // namespace

std::vector<RECT> BoxHandleRects(const RECT& rect) {
    ReferenceBox box(rect);
    std::vector<RECT> out;
    UINT mask = box.GetHandleMask();
    for (int i = 0; i < 8; ++i) {
        // Bit i tells whether the tracker has handle i for this rectangle. A handle that is not in
        // the mask must not be expected on the screen.
        if (!(mask & (1u << i))) continue;
        CRect r;
        box.GetHandleRect(i, &r);
        out.push_back(r);
    }
    return out;
}

// The handle mask is not consulted, so the caller has to pick a handle that the box shows at this
// size.
POINT BoxHandleCentre(const RECT& rect, int handle) {
    ReferenceBox box(rect);
    CRect r;
    box.GetHandleRect(handle, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

std::function<std::optional<uint32_t>(int, int)> BoxModeLook(const RECT& selection,
                                                             const std::function<bool(int, int)>& inside,
                                                             const std::function<bool(int, int)>& outside) {
    // Computed once and copied into the returned function, which runs for each pixel and outlives
    // this call.
    std::vector<RECT> handles = BoxHandleRects(selection);
    return [=](int x, int y) -> std::optional<uint32_t> {
        POINT p{x, y};
        bool onHandle = std::any_of(handles.begin(), handles.end(), [&](const RECT& r) { return ::PtInRect(&r, p); });
        // The inside test goes first. An inverted handle shows the inverted pattern there and
        // white over the black outside. A point that is neither inside nor outside yields no
        // value, and Matches skips it.
        if (inside(x, y)) return onHandle ? Frozen(x, y) ^ kWhite : Frozen(x, y);
        if (outside(x, y)) return onHandle ? kWhite : kBlack;
        return std::nullopt;
    };
}

std::function<std::optional<uint32_t>(int, int)> RectBoxModeLook(const RECT& s) {
    // Exact: the clip path is the rectangle grown by one pixel on every side, and a
    // rectangle path leaves out its right and bottom edges, so [left - 1, right) x
    // [top - 1, bottom) shows the frozen screen.
    auto inside = [=](int x, int y) { return x >= s.left - 1 && x < s.right && y >= s.top - 1 && y < s.bottom; };
    // Outside is the exact complement of inside, so no border pixels are left unchecked. For (100,
    // 100, 300, 250) the columns 99 to 299 count as inside.
    return BoxModeLook(s, inside, [=](int x, int y) { return !inside(x, y); });
}

std::function<std::optional<uint32_t>(int, int)> EllipseBoxModeLook(const RECT& s) {
    double cx = (s.left + s.right) / 2.0, cy = (s.top + s.bottom) / 2.0;
    double a = (s.right - s.left) / 2.0, b = (s.bottom - s.top) / 2.0;
    // The result is 1 on an ellipse whose half axes are changed by grow, measured at the pixel's
    // centre. Using -3 for inside and +3 for outside leaves an unchecked ring: with a half width
    // of 100, inside ends about 97 from the centre and outside starts at about 103. Both half axes
    // must be larger than 3 for the shrunken ellipse to make sense.
    auto norm = [=](int x, int y, double grow) {
        double dx = (x + 0.5 - cx) / (a + grow), dy = (y + 0.5 - cy) / (b + grow);
        return dx * dx + dy * dy;
    };
    return BoxModeLook(
        s, [=](int x, int y) { return norm(x, y, -3) < 1.0; }, [=](int x, int y) { return norm(x, y, 3) > 1.0; });
}

std::optional<uint32_t> PlainFrozen(int x, int y) { return Frozen(x, y); }

namespace {

double DistanceToSegment(double px, double py, POINT a, POINT b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double len2 = dx * dx + dy * dy;
    // Projects the point onto the line and clamps to the ends, so that beyond an end the distance
    // to that end counts. A segment of zero length uses point a and avoids the division by zero.
    double t = len2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
    double ex = a.x + t * dx - px, ey = a.y + t * dy - py;
    return std::sqrt(ex * ex + ey * ey);
}

// Even-odd rule: each edge crossed by a ray from the point to the right toggles the result. The
// comparison of the two y values rejects horizontal edges, so the division has a nonzero divisor,
// and it counts a vertex shared by a rising pair of edges once.
bool InsidePolygon(double px, double py, const std::vector<POINT>& pts) {
    bool in = false;
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
        if ((pts[i].y > py) != (pts[j].y > py) &&
            px < (pts[j].x - pts[i].x) * (py - pts[i].y) / double(pts[j].y - pts[i].y) + pts[i].x)
            in = !in;
    }
    return in;
}

}  // namespace

std::function<std::optional<uint32_t>(int, int)> PolygonBoxModeLook(const std::vector<POINT>& points,
                                                                    const RECT* given) {
    // Needs at least one point.
    RECT bounds{points[0].x, points[0].y, points[0].x, points[0].y};
    for (POINT p : points) {
        bounds.left = std::min(bounds.left, p.x);
        bounds.top = std::min(bounds.top, p.y);
        bounds.right = std::max(bounds.right, p.x);
        bounds.bottom = std::max(bounds.bottom, p.y);
    }
    // The given rectangle moves just the expected handles. Inside and outside still follow the
    // points.
    if (given) bounds = *given;
    // The margin of 7 pixels covers the vertex markers of radius 3 and the highlight of radius 5,
    // so neither has to be modelled. The points are copied because the returned function outlives
    // the caller's vector.
    auto farFromOutline = [points](int x, int y) {
        for (size_t i = 0; i < points.size(); ++i)
            if (DistanceToSegment(x + 0.5, y + 0.5, points[i], points[(i + 1) % points.size()]) <= 7) return false;
        return true;
    };
    return BoxModeLook(
        bounds, [=](int x, int y) { return InsidePolygon(x + 0.5, y + 0.5, points) && farFromOutline(x, y); },
        [=](int x, int y) { return !InsidePolygon(x + 0.5, y + 0.5, points) && farFromOutline(x, y); });
}

LoopWatchdog::LoopWatchdog(HWND window, DWORD timeoutMs) : stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, window, timeoutMs] {
        // Anything but a timeout ends the thread without posting. That includes a failed wait, as
        // when the event could not be created.
        if (::WaitForSingleObject(stop_, timeoutMs) != WAIT_TIMEOUT) return;
        fired_ = true;
        // A release far from anything the tests use, and Escape for a loop that ignores it.
        ::PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
        ::PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
    });
}

// The thread waits on the event, so it must be joined before the handle is closed.
LoopWatchdog::~LoopWatchdog() {
    Stop();
    if (stop_) ::CloseHandle(stop_);
}

// May be called more than once, as when a test calls it and the destructor follows: the event is
// manual-reset and the join is skipped the second time. After the join the value of fired_ is
// final.
bool LoopWatchdog::Stop() {
    if (stop_) ::SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    return fired_;
}

// ---- the fixture ----------------------------------------------------------------------

namespace {

const wchar_t kHintInside[] = L"Click inside to capture";
const wchar_t kHintOutside[] = L"Drag to select an area";
const wchar_t kWidthFormat[] = L"Width: %d";
const wchar_t kHeightFormat[] = L"Height: %d";

// The largest area the info text near the cursor can take: the longer hint or two size lines.
SIZE InfoTextExtent() {
    static SIZE extent = [] {
        // The fallback when there is no screen DC to measure with.
        SIZE out{200, 40};
        HDC screen = ::GetDC(nullptr);
        if (!screen) return out;
        HGDIOBJ old = ::SelectObject(screen, CTLCLASS_GetSmallFontNonAntialiased());
        SIZE a{}, b{}, c{};
        ::GetTextExtentPoint32W(screen, kHintInside, static_cast<int>(wcslen(kHintInside)), &a);
        ::GetTextExtentPoint32W(screen, kHintOutside, static_cast<int>(wcslen(kHintOutside)), &b);
        ::GetTextExtentPoint32W(screen, L"Height: -00000", 14, &c);
        ::SelectObject(screen, old);
        ::ReleaseDC(nullptr, screen);
        // The widest of the three samples, and twice the tallest for two lines, with 8 pixels to
        // spare in both directions.
        out.cx = std::max({a.cx, b.cx, c.cx}) + 8;
        out.cy = std::max({a.cy, b.cy, c.cy}) * 2 + 8;
        return out;
    }();
    return extent;
}

}  // namespace

CaptureSettings& SelectionTest::Settings() {
    static CaptureSettings settings{};
    return settings;
}

namespace {
bool g_forwardInput = false;
}  // namespace

void ForwardOverlayInput(bool on) { g_forwardInput = on; }

void PumpOverlay(HWND overlay) {
    MSG msg;
    // The filter leaves messages for other windows, such as the recorder's, in the queue. Taking
    // out a WM_PAINT does not clear it, so the loop ends because the window's default handling
    // validates the area.
    while (::PeekMessageW(&msg, overlay, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

HWND SharedOverlay() {
    // Destroying a window that covers the whole screen costs Wine two seconds here (it waits
    // for a window manager that is not there), so one overlay serves every test of a program
    // and goes with the process.
    static HWND overlay = [] {
        SIZE size = ScreenSize();
        // The window's handler and user data keep using this DC, so the object has to live as long
        // as the overlay.
        auto* frozen = new testsupport::PatternDC(size.cx, size.cy);
        HDC frozenDC = frozen->dc();
        // It repaints as the program's does: the frozen screen, then the library's feedback.
        // Its input is forwarded only on request; most tests feed input themselves.
        auto paint = [frozenDC, size](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT*) {
            switch (msg) {
            case WM_KEYDOWN:
            case WM_MOUSEMOVE:
            case WM_LBUTTONDOWN:
            case WM_LBUTTONUP:
            case WM_RBUTTONDOWN:
            case WM_RBUTTONUP:
                if (g_forwardInput) OnVirtualWndInput(msg, wp, lp);
                return false;
            default:
                break;
            }
            if (msg != WM_PAINT) return false;
            // A DC from GetDC is not clipped to the update region, so the blit restores the whole
            // screen. PaintXORUI has to follow it, or the blit would wipe out the feedback.
            HDC dc = ::GetDC(hwnd);
            ::BitBlt(dc, 0, 0, size.cx, size.cy, frozenDC, 0, 0, SRCCOPY);
            ::ReleaseDC(hwnd, dc);
            PaintXORUI();
            return false;  // the default handling validates the window
        };
        auto* window = new testsupport::TestWindow(RECT{0, 0, size.cx, size.cy}, WS_EX_TOPMOST, 180);
        // The null handle stays in the static, so after one failed creation SetUp stops each test
        // at its assertion.
        if (!window->hwnd() || !frozenDC) return HWND{};
        ::SetWindowLongPtrW(window->hwnd(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frozenDC));
        window->setHandler(paint);
        return window->hwnd();
    }();
    return overlay;
}

// UpdateWindow sends WM_PAINT straight to the window procedure, so the painting is done when this
// returns and a read can follow.
void RepaintOverlay(HWND overlay) {
    ::InvalidateRect(overlay, nullptr, FALSE);
    ::UpdateWindow(overlay);
}

void SelectionTest::SetUp() {
    overlay_ = SharedOverlay();
    ASSERT_NE(overlay_, nullptr);
    ForwardOverlayInput(false);
    // A test may have changed the translucency on purpose.
    ::SetLayeredWindowAttributes(overlay_, 0, 180, LWA_ALPHA);
    recorder_ = std::make_unique<testsupport::MessageRecorder>();
    ASSERT_NE(notify(), nullptr);
    Repaint();

    CaptureSettings& s = Settings();
    // This also overwrites whatever Shape points to, so the polygon points must have been freed
    // before, which TearDown does.
    std::memset(&s, 0, sizeof(s));
    s.HintInsideSelection = kHintInside;
    s.HintOutsideSelection = kHintOutside;
    s.WidthFormat = kWidthFormat;
    s.HeightFormat = kHeightFormat;
    SetDrawingWnd(overlay());
    trail_.clear();
}

// Disarms before freeing the polygon points and before the recorder goes, because the library was
// given both. The pending messages are drained while the recorder's window still exists.
void SelectionTest::TearDown() {
    ForwardOverlayInput(false);
    Disarm();
    SetKeyboardHook(nullptr, FALSE);  // a failed test may have left it installed
    SNARVFreePolyPoints(&Settings().Shape);
    SetDrawingWnd(nullptr);
    testsupport::PumpMessages(0);
    recorder_.reset();
}

// The settings go in by address, so the source and box flag must be stored before the call. The
// tests expect 1 when this arms a library that was not armed yet.
BOOL SelectionTest::Arm(CaptureSource source, bool resizeableBox, const RECT* initial) {
    CaptureSettings& s = Settings();
    s.Shape.Source = source;
    s.ShowResizeableBox = resizeableBox;
    return SetMouseHook(notify(), &s, TRUE, initial, overlay());
}

void SelectionTest::Disarm() { SetMouseHook(notify(), &Settings(), FALSE, nullptr, overlay()); }

// The cursor has to move first, since the message is fed with no position of its own. The position
// joins the trail so that InfoZones covers the text drawn there.
void SelectionTest::Input(UINT message, POINT at) {
    ::SetCursorPos(at.x, at.y);
    trail_.push_back(at);
    OnVirtualWndInput(message, 0, 0);
}

void SelectionTest::Drag(POINT from, const std::vector<POINT>& via) {
    Press(from);
    for (POINT p : via) Move(p);
    // With no intermediate points this is a click at the starting point.
    Release(via.empty() ? from : via.back());
}

void SelectionTest::Key(WPARAM vk) { OnVirtualWndInput(WM_KEYDOWN, vk, 0); }

void SelectionTest::QueueTrackingMoves(const std::vector<POINT>& moves, UINT buttonUp) {
    // Moves the cursor made earlier would otherwise be read by the loop first.
    testsupport::PumpMessages(0);
    // The button-up follows the last move at the same position, so an empty list posts nothing at
    // all, not even the release. These positions travel in the messages: neither the cursor nor
    // the trail changes here.
    for (size_t i = 0; i < moves.size(); ++i) {
        LPARAM lp = MAKELPARAM(moves[i].x, moves[i].y);
        bool last = i + 1 == moves.size();
        ::PostMessageW(overlay(), WM_MOUSEMOVE, MK_LBUTTON, lp);
        if (last) ::PostMessageW(overlay(), buttonUp, 0, lp);
    }
}

void SelectionTest::PostInput(UINT message, POINT at, WPARAM wParam) {
    // The library reads the cursor, not the message's position.
    ::SetCursorPos(at.x, at.y);
    // Recorded at posting time, before the message is handled. A key message gets no position,
    // because its lParam has another meaning.
    trail_.push_back(at);
    ::PostMessageW(overlay(), message, wParam, message == WM_KEYDOWN ? 0 : MAKELPARAM(at.x, at.y));
}

void SelectionTest::Repaint() { RepaintOverlay(overlay()); }

std::vector<testsupport::MessageRecorder::Record> SelectionTest::TakeDone() {
    auto done = recorder_->Take(WM_SELECTION_DONE);
    // Disarms when a report was taken and otherwise leaves the state alone, so a test can check in
    // the middle of a drag that nothing has arrived yet.
    if (!done.empty()) Disarm();
    return done;
}

std::vector<RECT> SelectionTest::InfoZones() const {
    SIZE extent = InfoTextExtent();
    std::vector<RECT> zones;
    // The offset of 30 must agree with the one in InfoText. With an extent of 150 x 40, a cursor
    // at (100, 100) gives the zone (130, 130, 280, 170).
    for (POINT p : trail_) zones.push_back(RECT{p.x + 30, p.y + 30, p.x + 30 + extent.cx, p.y + 30 + extent.cy});
    return zones;
}

}  // namespace hooktest
