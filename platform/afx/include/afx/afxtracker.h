#pragma once
// CRectTracker: a rectangle with resize handles that the user moves and resizes with the
// mouse. Track runs a modal loop with the mouse captured and calls DrawTrackerRect, in this
// order, so that a subclass can draw its own feedback:
//   - each time the rectangle changes: once with the old rectangle (m_bErase set), then
//     OnChangedRect with the old rectangle, then once with the new one (m_bErase clear);
//   - when tracking ends after the rectangle moved: once with the final rectangle
//     (m_bErase and m_bFinalErase set); a cancel after a move does the same with the
//     rectangle drawn last, then puts the original rectangle back.
// Tracking ends at the release of the button that started it (left, or right when only the
// right one is down) and is cancelled by Escape, by a press of the other button, by a lost
// capture and by WM_QUIT (which is posted again).

#include <afx/afxdef.h>
#include <afx/afxgeom.h>
#include <afx/afxwnd.h>

class AFX_API CRectTracker {
public:
    enum StyleFlags {
        solidLine = 1,
        dottedLine = 2,
        hatchedBorder = 4,
        resizeInside = 8,
        resizeOutside = 16,
        hatchInside = 32,
    };
    enum TrackerHit {
        hitNothing = -1,
        hitTopLeft = 0,
        hitTopRight = 1,
        hitBottomRight = 2,
        hitBottomLeft = 3,
        hitTop = 4,
        hitRight = 5,
        hitBottom = 6,
        hitLeft = 7,
        hitMiddle = 8,
    };
    // Size of the handles in pixels unless a subclass changes m_nHandleSize.
    static constexpr int DefaultHandleSize = 4;

    CRectTracker() noexcept;
    CRectTracker(LPCRECT rect, UINT style) noexcept;
    CRectTracker(const CRectTracker&) = delete;
    CRectTracker& operator=(const CRectTracker&) = delete;

    // The handle (hitTopLeft .. hitLeft) under the point, hitMiddle inside the rectangle, or
    // hitNothing. Handles are named by where they lie on the normalised rectangle, and only
    // a tracker with resizeInside or resizeOutside has any.
    int HitTest(CPoint point) const;
    // The normalised rectangle, with the handles of a resizeOutside tracker.
    void GetTrueRect(LPRECT trueRect) const;
    void GetHandleRect(int handle, CRect* handleRect) const;
    // Sets the system resize cursor for the handle under the cursor. FALSE when hitTest is
    // not HTCLIENT or the cursor is not over the tracker.
    BOOL SetCursor(CWnd* wnd, UINT hitTest) const;
    // Returns whether the rectangle changed. wnd receives the mouse capture; points are in
    // its client coordinates.
    BOOL Track(CWnd* wnd, CPoint point, BOOL allowInvert = FALSE, CWnd* clipTo = nullptr);

    virtual void DrawTrackerRect(LPCRECT rect, CWnd* clipTo, CDC* dc, CWnd* wnd);
    // Called with each rectangle being tracked; handle names the edges of m_rect that follow
    // the mouse. The default keeps the rectangle at least m_sizeMin by moving those edges.
    virtual void AdjustRect(int handle, LPRECT rect);
    virtual void OnChangedRect(const CRect& oldRect);
    // Bits 0-3 the corner handles, 4-7 top, right, bottom, left. Side handles are left out
    // when the rectangle is not larger than three handles on that axis.
    virtual UINT GetHandleMask() const;
    virtual ~CRectTracker();
    virtual int GetHandleSize(LPCRECT rect = nullptr) const;

    CRect m_rect;
    CSize m_sizeMin;
    UINT m_nStyle = 0;
    int m_nHandleSize = DefaultHandleSize;
    BOOL m_bErase = FALSE;
    BOOL m_bFinalErase = FALSE;

private:
    void Construct() noexcept;

    // What the default DrawTrackerRect has on screen, so that an erase of a rectangle it
    // never drew does not draw one.
    CRect focusDrawn_;
    bool focusShown_ = false;
};
