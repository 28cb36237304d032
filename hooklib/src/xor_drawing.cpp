// XOR feedback: every outline is drawn with the XOR pen, so drawing the same figure twice
// removes it and the frozen screen underneath never needs repainting for a moving outline.

#include "hook_internal.h"

#include <win/handles.h>

#include <cstdlib>
#include <utility>

namespace {

// A DC of the drawing window set up for XOR figures. Figures are given in screen
// coordinates; the viewport origin maps them into the window's client area, so an overlay
// whose origin is not the screen's (a monitor left of or above the primary) still lines up.
class XorDC {
public:
    // White combined by XOR inverts every colour bit, so a second pass restores the pixel:
    // 0x123456 becomes 0xEDCBA9 and then 0x123456 again. The null brush keeps boxes and ellipses
    // from touching their interior.
    XorDC() : dc_(g_hook.DrawingWindow) {
        if (!dc_) return;
        HDC dc = dc_.get();
        ::SetROP2(dc, R2_XORPEN);
        ::SelectObject(dc, ::GetStockObject(WHITE_PEN));
        ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
        if (g_hook.DrawingWindow) {
            // For an overlay at screen (-1920, 0) the origin is (1920, 0), so a figure at x =
            // -1900 is drawn at client x = 20.
            POINT origin = OverlayClientOffset(g_hook.DrawingWindow);
            ::SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
        }
    }
    HDC get() const { return dc_.get(); }
    explicit operator bool() const { return static_cast<bool>(dc_); }
    // Must be the last use of the object, since the DC is given up here. The result tells whether
    // the release worked, and the drawing functions return it as their own.
    BOOL finish() {
        if (!dc_) return FALSE;
        HDC dc = dc_.get();
        // A window DC from the cache keeps its state only until released; reset what we set.
        ::SetViewportOrgEx(dc, 0, 0, nullptr);
        ::SetROP2(dc, R2_COPYPEN);
        return dc_.release() ? TRUE : FALSE;
    }

private:
    win::WindowDC dc_;
};

void Box(HDC dc, RECT r, BOOL ellipse) {
    // Corners may come in any order, as when a drag runs up or to the left. Sorting the local copy
    // leaves the caller's rectangle alone.
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    if (ellipse)
        ::Ellipse(dc, r.left, r.top, r.right, r.bottom);
    else
        ::Rectangle(dc, r.left, r.top, r.right, r.bottom);
}

// LineTo leaves out the end pixel, so consecutive edges do not invert their common vertex twice.
// To erase a line exactly, draw it again in the same direction.
void Line(HDC dc, POINT a, POINT b) {
    ::MoveToEx(dc, a.x, a.y, nullptr);
    ::LineTo(dc, b.x, b.y);
}

void Marker(HDC dc, POINT p, int radius) { ::Ellipse(dc, p.x - radius, p.y + radius, p.x + radius, p.y - radius); }

// Markers at every vertex and the edges between them, the closing edge included.
void Polygon(HDC dc, const SelectionShape* shape) {
    // Needs at least one point, because the last one is read after the loop; SNARVXorPolyPoints
    // turns empty shapes away. Writing i + 1 < n avoids the unsigned wrap of n - 1 at zero.
    UINT n = ValidPointCount(shape);
    for (UINT i = 0; i + 1 < n; ++i) {
        Marker(dc, shape->Points[i], 3);
        Line(dc, shape->Points[i], shape->Points[i + 1]);
    }
    Marker(dc, shape->Points[n - 1], 3);
    Line(dc, shape->Points[n - 1], shape->Points[0]);
}

RECT Corners(POINT a, POINT b) { return RECT{a.x, a.y, b.x, b.y}; }

// Scales a coordinate's distance from the source's start: 150 in a range starting at 100 with
// length 100, mapped to start 100 and length 200, gives 50 * 2 + 100 = 200. The cast drops any
// fraction.
int MapCoordinate(int value, int fromStart, int fromLength, int toStart, int toLength) {
    // A source without extent on this axis has nothing to scale: keep the target's edge.
    if (fromLength == 0) return toStart;
    double scale = static_cast<double>(toLength) / fromLength;
    return static_cast<int>((value - fromStart) * scale + toStart);
}

}  // namespace

// Loops over the points take their bound from here, so a stored count beyond the array cannot lead
// them past its end. A null shape counts as empty.
UINT ValidPointCount(const SelectionShape* shape) {
    if (!shape) return 0;
    return shape->PointCount > SelectionShapeMaxPoints ? SelectionShapeMaxPoints : shape->PointCount;
}

// Answers where screen point (0, 0) lies in the window's client area; adding it turns screen into
// client coordinates. Without a window it is (0, 0).
POINT OverlayClientOffset(HWND overlay) {
    POINT origin{0, 0};
    if (overlay) ::ScreenToClient(overlay, &origin);
    return origin;
}

extern "C" {

void SetDrawingWnd(HWND window) { g_hook.DrawingWindow = window; }

BOOL XorRectBox(const RECT* rect, BOOL ellipse) {
    if (!rect) return FALSE;
    XorDC dc;
    if (!dc) return FALSE;
    Box(dc.get(), *rect, ellipse);
    return dc.finish();
}

BOOL XorBox(POINT a, POINT b, BOOL ellipse) {
    RECT r = Corners(a, b);
    return XorRectBox(&r, ellipse);
}

// Erases the box to the old corner and draws the one to the new corner through one DC. Equal
// corners cancel out and leave the screen as it was.
BOOL MoveXorBox(POINT anchor, POINT oldCorner, POINT newCorner, BOOL ellipse) {
    XorDC dc;
    if (!dc) return FALSE;
    Box(dc.get(), Corners(anchor, oldCorner), ellipse);
    Box(dc.get(), Corners(anchor, newCorner), ellipse);
    return dc.finish();
}

BOOL SNARVXorLine(const POINT* from, const POINT* to) {
    if (!from || !to) return FALSE;
    XorDC dc;
    if (!dc) return FALSE;
    Line(dc.get(), *from, *to);
    return dc.finish();
}

BOOL SNARVXorPoint(const POINT* point) {
    if (!point) return FALSE;
    XorDC dc;
    if (!dc) return FALSE;
    // The radius matches the polygon's vertex markers, so one can erase the other.
    Marker(dc.get(), *point, 3);
    return dc.finish();
}

BOOL SNARVXORWindow(HWND window) {
    RECT r;
    // The window rectangle is in screen coordinates, as the XOR DC expects.
    if (!window || !::GetWindowRect(window, &r)) return FALSE;
    XorDC dc;
    if (!dc) return FALSE;
    // An inside-frame pen keeps its whole width within the rectangle, so the thick border does not
    // spill over the window's edges.
    win::Pen pen(::CreatePen(PS_INSIDEFRAME, ::GetSystemMetrics(SM_CXDLGFRAME), RGB(255, 255, 255)));
    {
        // The inner block ends the pen's selection before the DC is released and before the pen
        // itself goes away.
        win::SelectObjectScope use(dc.get(), pen.get());
        ::Rectangle(dc.get(), r.left, r.top, r.right, r.bottom);
    }
    return dc.finish();
}

void SNARVAddPolyPoint(SelectionShape* shape, const POINT* point) {
    if (!shape || !point) return;
    // A full shape silently ignores further points.
    if (shape->PointCount >= SelectionShapeMaxPoints) return;
    shape->Points[shape->PointCount] = *point;
    ++shape->PointCount;
}

// Clears the used points and the count; the shape's memory stays with its owner.
void SNARVFreePolyPoints(SelectionShape* shape) {
    if (!shape) return;
    for (UINT n = ValidPointCount(shape); n > 0; --n) shape->Points[n - 1] = POINT{0, 0};
    shape->PointCount = 0;
}

BOOL SNARVXorPolyPoints(const SelectionShape* shape) {
    if (ValidPointCount(shape) == 0) return FALSE;
    XorDC dc;
    if (!dc) return FALSE;
    Polygon(dc.get(), shape);
    return dc.finish();
}

// Works only while the points are still those that were drawn, so call it before changing them.
BOOL SNARVErasePolyPoints(const SelectionShape* shape) { return SNARVXorPolyPoints(shape); }

BOOL SNARVStrechtPolyPoints(const SelectionShape* source, SelectionShape* target, const RECT* from, const RECT* to) {
    if (!source || !target || !from || !to) return FALSE;
    // Has to come before the loop, which overwrites the points needed for erasing.
    SNARVErasePolyPoints(target);
    int fromWidth = from->right - from->left, fromHeight = from->bottom - from->top;
    int toWidth = to->right - to->left, toHeight = to->bottom - to->top;
    // The target's own count is not set here, so it should start as a copy of the source.
    for (UINT i = 0, n = ValidPointCount(source); i < n; ++i) {
        target->Points[i].x = MapCoordinate(source->Points[i].x, from->left, fromWidth, to->left, toWidth);
        target->Points[i].y = MapCoordinate(source->Points[i].y, from->top, fromHeight, to->top, toHeight);
    }
    return SNARVXorPolyPoints(target);
}

// The result is 0 in every case; the answer is in bounds, which null arguments leave untouched.
// Points (10, 40), (30, 20) and (25, 50) give left 10, top 20, right 30, bottom 50.
int SNARVCalcPolygonRect(const SelectionShape* shape, RECT* bounds) {
    if (!shape || !bounds) return 0;
    POINT first = shape->Points[0];
    *bounds = RECT{first.x, first.y, first.x, first.y};
    for (UINT i = 1, n = ValidPointCount(shape); i < n; ++i) {
        const POINT& p = shape->Points[i];
        if (p.x < bounds->left) bounds->left = p.x;
        if (p.x > bounds->right) bounds->right = p.x;
        if (p.y < bounds->top) bounds->top = p.y;
        if (p.y > bounds->bottom) bounds->bottom = p.y;
    }
    return 0;
}

}  // extern "C"

BOOL XorHighlightPoint(const POINT* point) {
    if (!point) return FALSE;
    XorDC dc;
    if (!dc) return FALSE;
    // Wider than the normal marker of radius 3, so the highlight is a ring around it that can be
    // removed on its own.
    Marker(dc.get(), *point, 5);
    return dc.finish();
}

int FindPolyPoint(const SelectionShape* shape, POINT point) {
    for (UINT i = 0, n = ValidPointCount(shape); i < n; ++i) {
        // A vertex at (50, 50) is hit from 48 to 52 on both axes. Where vertices overlap, the
        // lowest index wins.
        if (std::abs(shape->Points[i].x - point.x) <= 2 && std::abs(shape->Points[i].y - point.y) <= 2)
            return static_cast<int>(i);
    }
    return -1;
}

// Expects a screen point and a vertex drawn with its highlight ring. A null shape or an index out
// of range changes nothing.
void MovePolyPoint(SelectionShape* shape, POINT point, int index) {
    int n = static_cast<int>(ValidPointCount(shape));
    if (index < 0 || index >= n) return;
    XorDC dc;
    // The point moves even when nothing can be drawn, so the data still follows the mouse.
    if (!dc) {
        shape->Points[index] = point;
        return;
    }
    // Neighbours wrap around the closed polygon: with five points, index 0 has 4 before it and
    // index 4 has 0 after it. Adding n keeps the left operand from going negative.
    const POINT& prev = shape->Points[(index + n - 1) % n];
    const POINT& next = shape->Points[(index + 1) % n];
    // Captures by reference, so the second call sees the new position. The edges run in the same
    // direction as in Polygon, which makes the XOR match pixel for pixel.
    auto figure = [&] {
        Marker(dc.get(), shape->Points[index], 5);
        Marker(dc.get(), shape->Points[index], 3);
        Line(dc.get(), prev, shape->Points[index]);
        Line(dc.get(), shape->Points[index], next);
    };
    figure();  // erase at the old place
    shape->Points[index] = point;
    figure();  // draw at the new one
    dc.finish();
}
