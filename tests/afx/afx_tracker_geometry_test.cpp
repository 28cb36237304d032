// The tracker's handles, hit codes and size rules, without a window.

#include <afx/afx.h>

#include <gtest/gtest.h>

#include <ostream>

// Found by argument lookup from GoogleTest's printer, so it lives in the global namespace.
std::ostream& operator<<(std::ostream& os, const RECT& r) {
    return os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

namespace {

constexpr UINT kOutside = CRectTracker::resizeOutside;
constexpr UINT kInside = CRectTracker::resizeInside;
const CRect kRect(100, 100, 200, 180);  // 100 x 80

// A subclass that changes the handle size after construction, as the selection box does.
class SizedTracker : public CRectTracker {
public:
    SizedTracker(const CRect& r, UINT style, int handleSize) : CRectTracker(&r, style) { m_nHandleSize = handleSize; }
};

}  // namespace

TEST(AfxTrackerGeometry, Defaults) {
    CRectTracker t;
    EXPECT_EQ(t.m_nHandleSize, 4);
    EXPECT_EQ(t.m_sizeMin, CSize(8, 8));
    EXPECT_TRUE(t.m_rect.IsRectNull());
    CRectTracker u(&kRect, kOutside | CRectTracker::dottedLine);
    EXPECT_EQ(u.m_rect, kRect);
    EXPECT_EQ(u.m_nStyle, 18u);
    EXPECT_FALSE(u.m_bErase);
    EXPECT_FALSE(u.m_bFinalErase);
}

struct HandleRectCase {
    UINT style;
    int handle;
    CRect expected;
};

TEST(AfxTrackerGeometry, HandleRects) {
    const HandleRectCase cases[] = {
        // Outside: corners beyond the corners, sides centred beyond each side.
        {kOutside, CRectTracker::hitTopLeft, {96, 96, 100, 100}},
        {kOutside, CRectTracker::hitTopRight, {200, 96, 204, 100}},
        {kOutside, CRectTracker::hitBottomRight, {200, 180, 204, 184}},
        {kOutside, CRectTracker::hitBottomLeft, {96, 180, 100, 184}},
        {kOutside, CRectTracker::hitTop, {148, 96, 152, 100}},
        {kOutside, CRectTracker::hitRight, {200, 138, 204, 142}},
        {kOutside, CRectTracker::hitBottom, {148, 180, 152, 184}},
        {kOutside, CRectTracker::hitLeft, {96, 138, 100, 142}},
        // Inside: the same places within the rectangle.
        {kInside, CRectTracker::hitTopLeft, {100, 100, 104, 104}},
        {kInside, CRectTracker::hitTopRight, {196, 100, 200, 104}},
        {kInside, CRectTracker::hitBottomRight, {196, 176, 200, 180}},
        {kInside, CRectTracker::hitBottomLeft, {100, 176, 104, 180}},
        {kInside, CRectTracker::hitTop, {148, 100, 152, 104}},
        {kInside, CRectTracker::hitRight, {196, 138, 200, 142}},
        {kInside, CRectTracker::hitBottom, {148, 176, 152, 180}},
        {kInside, CRectTracker::hitLeft, {100, 138, 104, 142}},
    };
    for (const auto& c : cases) {
        CRectTracker t(&kRect, c.style);
        CRect h;
        t.GetHandleRect(c.handle, &h);
        EXPECT_EQ(h, c.expected) << "style " << c.style << " handle " << c.handle << ": " << h;
        // An inverted rectangle has its handles where the normalised one has them.
        t.m_rect = CRect(kRect.right, kRect.bottom, kRect.left, kRect.top);
        t.GetHandleRect(c.handle, &h);
        EXPECT_EQ(h, c.expected) << "inverted, style " << c.style << " handle " << c.handle << ": " << h;
    }
}

struct TrueRectCase {
    UINT style;
    CRect rect;
    int handleSize;
    CRect expected;
};

TEST(AfxTrackerGeometry, TrueRectHoldsOutsideHandles) {
    const TrueRectCase cases[] = {
        {kOutside, kRect, 4, {96, 96, 204, 184}},
        {kOutside, {200, 180, 100, 100}, 4, {96, 96, 204, 184}},
        {kOutside, kRect, 8, {92, 92, 208, 188}},
        {kInside, kRect, 4, kRect},
        {kInside, {200, 100, 100, 180}, 4, kRect},
        {CRectTracker::solidLine, kRect, 4, kRect},
    };
    for (const auto& c : cases) {
        SizedTracker t(c.rect, c.style, c.handleSize);
        CRect r;
        t.GetTrueRect(&r);
        EXPECT_EQ(r, c.expected) << "style " << c.style << " rect " << c.rect << " size " << c.handleSize << ": " << r;
    }
}

struct HandleSizeCase {
    UINT style;
    CRect rect;
    int handleSize;
    int expected;
};

TEST(AfxTrackerGeometry, InsideHandlesShrinkToFitTwice) {
    const HandleSizeCase cases[] = {
        {kOutside, {0, 0, 2, 2}, 4, 4},   // outside handles never shrink
        {kInside, kRect, 4, 4},
        {kInside, {0, 0, 6, 40}, 4, 3},
        {kInside, {0, 0, 40, 5}, 4, 2},
        {kInside, {6, 0, 0, 40}, 4, 3},   // inverted
        {kInside, {0, 0, 100, 100}, 8, 8},
        {kInside, {0, 0, 10, 100}, 8, 5},
    };
    for (const auto& c : cases) {
        SizedTracker t(c.rect, c.style, c.handleSize);
        EXPECT_EQ(t.GetHandleSize(), c.expected) << "style " << c.style << " rect " << c.rect;
    }
    // The rectangle given in place of m_rect is the one measured.
    CRectTracker t(&kRect, kInside);
    CRect small(0, 0, 2, 2);
    EXPECT_EQ(t.GetHandleSize(&small), 1);
}

struct MaskCase {
    UINT style;
    CRect rect;
    int handleSize;
    UINT expected;
};

TEST(AfxTrackerGeometry, SideHandlesNeedMoreThanThreeHandles) {
    const MaskCase cases[] = {
        {kOutside, kRect, 4, 0xFF},
        {kOutside, {100, 100, 112, 180}, 4, 0xAF},  // 12 wide: no top or bottom handle
        {kOutside, {100, 100, 113, 180}, 4, 0xFF},
        {kOutside, {100, 100, 200, 112}, 4, 0x5F},  // 12 high: no left or right handle
        {kOutside, {100, 100, 110, 110}, 4, 0x0F},
        {kOutside, {113, 180, 100, 100}, 4, 0xFF},  // inverted
        {kOutside, {100, 100, 124, 200}, 8, 0xAF},  // doubled handles need a wider rectangle
        {kOutside, {100, 100, 125, 200}, 8, 0xFF},
        {kInside, {100, 100, 120, 106}, 4, 0x5F},   // handles shrunk to 3
    };
    for (const auto& c : cases) {
        SizedTracker t(c.rect, c.style, c.handleSize);
        EXPECT_EQ(t.GetHandleMask(), c.expected) << "rect " << c.rect << " size " << c.handleSize;
    }
}

struct HitCase {
    UINT style;
    CRect rect;
    int handleSize;
    CPoint point;
    int expected;
};

TEST(AfxTrackerGeometry, HitTest) {
    const HitCase cases[] = {
        {kOutside, kRect, 4, {97, 97}, CRectTracker::hitTopLeft},
        {kOutside, kRect, 4, {99, 99}, CRectTracker::hitTopLeft},
        {kOutside, kRect, 4, {95, 97}, CRectTracker::hitNothing},
        {kOutside, kRect, 4, {100, 100}, CRectTracker::hitMiddle},
        {kOutside, kRect, 4, {202, 97}, CRectTracker::hitTopRight},
        {kOutside, kRect, 4, {203, 183}, CRectTracker::hitBottomRight},
        {kOutside, kRect, 4, {204, 184}, CRectTracker::hitNothing},
        {kOutside, kRect, 4, {98, 181}, CRectTracker::hitBottomLeft},
        {kOutside, kRect, 4, {150, 98}, CRectTracker::hitTop},
        {kOutside, kRect, 4, {147, 98}, CRectTracker::hitNothing},
        {kOutside, kRect, 4, {202, 140}, CRectTracker::hitRight},
        {kOutside, kRect, 4, {150, 182}, CRectTracker::hitBottom},
        {kOutside, kRect, 4, {98, 140}, CRectTracker::hitLeft},
        {kOutside, kRect, 4, {199, 179}, CRectTracker::hitMiddle},
        {kOutside, kRect, 4, {200, 179}, CRectTracker::hitNothing},  // right edge is outside
        {kOutside, {200, 180, 100, 100}, 4, {97, 97}, CRectTracker::hitTopLeft},
        {kOutside, {200, 180, 100, 100}, 4, {150, 140}, CRectTracker::hitMiddle},
        {kOutside, kRect, 8, {206, 140}, CRectTracker::hitRight},
        {kOutside, kRect, 4, {206, 140}, CRectTracker::hitNothing},
        // 10 wide: the top handle is hidden, the left one is not.
        {kOutside, {100, 100, 110, 150}, 4, {105, 98}, CRectTracker::hitNothing},
        {kOutside, {100, 100, 110, 150}, 4, {98, 125}, CRectTracker::hitLeft},
        {kInside, kRect, 4, {101, 101}, CRectTracker::hitTopLeft},
        {kInside, kRect, 4, {198, 140}, CRectTracker::hitRight},
        {kInside, kRect, 4, {150, 140}, CRectTracker::hitMiddle},
        {kInside, kRect, 4, {99, 99}, CRectTracker::hitNothing},
        {kInside, {100, 100, 110, 150}, 4, {105, 102}, CRectTracker::hitMiddle},
        // Without a resize style there are no handles.
        {CRectTracker::solidLine, kRect, 4, {101, 101}, CRectTracker::hitMiddle},
        {CRectTracker::solidLine, kRect, 4, {99, 99}, CRectTracker::hitNothing},
    };
    for (const auto& c : cases) {
        SizedTracker t(c.rect, c.style, c.handleSize);
        EXPECT_EQ(t.HitTest(c.point), c.expected)
            << "style " << c.style << " rect " << c.rect << " size " << c.handleSize << " at " << c.point.x << ","
            << c.point.y;
    }
}

struct AdjustCase {
    int handle;
    CRect rect;
    CRect expected;
};

TEST(AfxTrackerGeometry, DefaultAdjustKeepsMinimumByMovingTheDraggedEdge) {
    const AdjustCase cases[] = {
        {CRectTracker::hitRight, {100, 100, 103, 180}, {100, 100, 108, 180}},
        {CRectTracker::hitLeft, {197, 100, 200, 180}, {192, 100, 200, 180}},
        {CRectTracker::hitTopLeft, {198, 178, 200, 180}, {192, 172, 200, 180}},
        {CRectTracker::hitBottom, {100, 100, 200, 100}, {100, 100, 200, 108}},
        {CRectTracker::hitTop, {100, 100, 101, 180}, {100, 100, 101, 180}},  // width not dragged
        {CRectTracker::hitRight, {200, 100, 197, 180}, {200, 100, 192, 180}},  // inverted stays inverted
        {CRectTracker::hitMiddle, {100, 100, 101, 101}, {100, 100, 101, 101}},
        {CRectTracker::hitRight, kRect, kRect},
    };
    for (const auto& c : cases) {
        CRectTracker t(&kRect, kOutside);
        CRect r = c.rect;
        t.AdjustRect(c.handle, &r);
        EXPECT_EQ(r, c.expected) << "handle " << c.handle << " rect " << c.rect << ": " << r;
    }
}
