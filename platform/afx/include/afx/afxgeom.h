/*
 * Small value types that add constructors, comparison and arithmetic to the Win32 geometry
 * records. They derive from those records and add no data members or virtual functions, so an
 * object can be passed wherever the API takes a pointer to the plain record. The classes build on
 * each other: a rectangle hands out its corners and extent as points and a size, and is moved by
 * points. No edge order is enforced, so a rectangle may be reversed until NormalizeRect is called.
 */
#pragma once
// Point, size and rectangle values over the Win32 POINT, SIZE and RECT records.

#include <windows.h>

#include <algorithm>

class CSize : public SIZE {
public:
    CSize() noexcept { cx = cy = 0; }
    CSize(int x, int y) noexcept { cx = x; cy = y; }
    CSize(SIZE s) noexcept { cx = s.cx; cy = s.cy; }
    bool operator==(const SIZE& s) const noexcept { return cx == s.cx && cy == s.cy; }
    bool operator!=(const SIZE& s) const noexcept { return !(*this == s); }
};

class CPoint : public POINT {
public:
    CPoint() noexcept { x = y = 0; }
    CPoint(int ix, int iy) noexcept { x = ix; y = iy; }
    CPoint(POINT p) noexcept { x = p.x; y = p.y; }
    explicit CPoint(SIZE s) noexcept { x = s.cx; y = s.cy; }
    // From the packed coordinates of a mouse message's lParam (signed 16-bit values).
    explicit CPoint(LPARAM lp) noexcept {
        // The cast to short keeps the sign, which matters for positions left of or above the
        // origin: a low word of 0xFFFB becomes -5, where LOWORD alone would give 65531.
        x = static_cast<short>(LOWORD(lp));
        y = static_cast<short>(HIWORD(lp));
    }

    void Offset(int dx, int dy) noexcept { x += dx; y += dy; }
    void Offset(POINT p) noexcept { Offset(p.x, p.y); }
    bool operator==(const POINT& p) const noexcept { return x == p.x && y == p.y; }
    bool operator!=(const POINT& p) const noexcept { return !(*this == p); }
    CPoint& operator+=(POINT p) noexcept { Offset(p); return *this; }
    CPoint& operator-=(POINT p) noexcept { Offset(-p.x, -p.y); return *this; }
    CPoint operator+(POINT p) const noexcept { return CPoint(x + p.x, y + p.y); }
    CPoint operator-(POINT p) const noexcept { return CPoint(x - p.x, y - p.y); }
    CPoint operator-() const noexcept { return CPoint(-x, -y); }
};

class CRect : public RECT {
public:
    CRect() noexcept { left = top = right = bottom = 0; }
    CRect(int l, int t, int r, int b) noexcept { left = l; top = t; right = r; bottom = b; }
    CRect(const RECT& r) noexcept { ::CopyRect(this, &r); }
    CRect(const RECT* r) noexcept { ::CopyRect(this, r); }
    CRect(POINT topLeft, SIZE size) noexcept {
        // left and top are set first because right and bottom are computed from them.
        left = topLeft.x; top = topLeft.y; right = left + size.cx; bottom = top + size.cy;
    }
    CRect(POINT topLeft, POINT bottomRight) noexcept {
        left = topLeft.x; top = topLeft.y; right = bottomRight.x; bottom = bottomRight.y;
    }

    // Lets a Win32 call write its result straight into this object; the const overload gives read
    // access only.
    operator LPRECT() noexcept { return this; }
    operator LPCRECT() const noexcept { return this; }

    // Negative while left is greater than right.
    int Width() const noexcept { return right - left; }
    int Height() const noexcept { return bottom - top; }
    CSize Size() const noexcept { return CSize(Width(), Height()); }
    CPoint TopLeft() const noexcept { return CPoint(left, top); }
    CPoint BottomRight() const noexcept { return CPoint(right, bottom); }
    // Integer division rounds toward zero: edges 0 and 5 give 2, edges -5 and 0 give -2.
    CPoint CenterPoint() const noexcept { return CPoint((left + right) / 2, (top + bottom) / 2); }

    // Reversed edges count as empty too, while IsRectNull needs four zeros: (5, 5, 5, 5) is empty
    // but not null.
    bool IsRectEmpty() const noexcept { return left >= right || top >= bottom; }
    bool IsRectNull() const noexcept { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // Half-open, as PtInRect: the right and bottom edges are outside.
    bool PtInRect(POINT p) const noexcept { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool EqualRect(const RECT* r) const noexcept {
        return left == r->left && top == r->top && right == r->right && bottom == r->bottom;
    }
    bool operator==(const RECT& r) const noexcept { return EqualRect(&r); }
    bool operator!=(const RECT& r) const noexcept { return !EqualRect(&r); }

    void SetRect(int l, int t, int r, int b) noexcept { left = l; top = t; right = r; bottom = b; }
    void SetRectEmpty() noexcept { SetRect(0, 0, 0, 0); }
    // Swaps each reversed pair on its own, so (10, 20, 4, 8) becomes (4, 8, 10, 20). Until then
    // PtInRect rejects every point of a reversed rectangle.
    void NormalizeRect() noexcept {
        if (left > right) std::swap(left, right);
        if (top > bottom) std::swap(top, bottom);
    }
    // Moves both opposite edges, so the width grows by twice dx: edges 10 and 20 with dx 2 become
    // 8 and 22.
    void InflateRect(int dx, int dy) noexcept { left -= dx; top -= dy; right += dx; bottom += dy; }
    // Nothing stops the edges from crossing: a width of 10 deflated by 6 ends up as -2.
    void DeflateRect(int dx, int dy) noexcept { InflateRect(-dx, -dy); }
    void OffsetRect(int dx, int dy) noexcept { left += dx; right += dx; top += dy; bottom += dy; }
    void OffsetRect(POINT p) noexcept { OffsetRect(p.x, p.y); }
    CRect& operator+=(POINT p) noexcept { OffsetRect(p); return *this; }
    CRect& operator-=(POINT p) noexcept { OffsetRect(-p.x, -p.y); return *this; }
    CRect operator+(POINT p) const noexcept { CRect r(*this); r.OffsetRect(p); return r; }
    CRect operator-(POINT p) const noexcept { CRect r(*this); r.OffsetRect(-p.x, -p.y); return r; }
    // The :: is needed, since the member's own name hides the Win32 function. An empty source is
    // ignored; false means both were empty.
    bool UnionRect(const RECT* a, const RECT* b) noexcept { return ::UnionRect(this, a, b) != FALSE; }
    // Without an overlap this rectangle is set to all zeros and the result is false.
    bool IntersectRect(const RECT* a, const RECT* b) noexcept { return ::IntersectRect(this, a, b) != FALSE; }
};
