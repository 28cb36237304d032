// The selection state machine: arming, the rubber band of rectangles and ellipses, the
// vertex clicks of a freehand polygon, the box mode in which a finished selection stays up
// to be resized, taken or discarded, the cursors and the info text near the cursor.

#include "hook_internal.h"
#include "resizing_box.h"
#include "resource.h"

#include <tbqctl/tbqctl.h>
#include <win/handles.h>

#include <cstdlib>

namespace {

// Width and height of the info bitmap. Text running past it is cut off.
constexpr int InfoBitmapSize = 500;
constexpr int InfoDistance = 30;  // the info text sits this far right of and below the cursor
constexpr int CloseDistance = 3;  // a click this close to the first vertex closes the polygon

// Set by the handlers that leave a cursor state of their own for the next input.
bool g_cursorStateSet = false;

// The cursors are resources of this library, so they are loaded from its own module and not from
// the program's.
HCURSOR LibraryCursor(int id) { return ::LoadCursorW(HookModule(), MAKEINTRESOURCEW(id)); }

// Make sure the cursor shows without piling up the display count on every mouse move.
void EnsureCursorShown() {
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    // A failed query counts as hidden.
    if (!::GetCursorInfo(&info) || !(info.flags & CURSOR_SHOWING)) ::ShowCursor(TRUE);
}

bool ReadCursor() { return ::GetCursorPos(&g_hook.CursorPos) != FALSE; }

// Tests a square, not a circle, with its edge included: distance 3 accepts a 7 x 7 pixel area
// around b.
bool Near(POINT a, POINT b, int distance) {
    return std::abs(a.x - b.x) <= distance && std::abs(a.y - b.y) <= distance;
}

// Orders the corners whichever way the drag went: (100, 80) and (40, 120) give left 40, top 80,
// right 100, bottom 120.
RECT Normalized(POINT a, POINT b) {
    RECT r{a.x, a.y, b.x, b.y};
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return r;
}

// The message is posted and carries just an address, so what it points to must outlive the call.
// Callers pass the rectangle in g_hook or the shape in the settings record, never a local.
void PostSelectionDone(const void* what) {
    ::PostMessageW(g_hook.NotifyWindow, WM_SELECTION_DONE, 0, reinterpret_cast<LPARAM>(what));
}

// No text and a zero size leave the bitmap all black. The call therefore erases the old text and
// XORs in nothing visible.
void ClearInfo() { ShowSelectionInfo(L"", POINT{0, 0}); }

// XOR the info bitmap onto the overlay with its corner InfoDistance from `at` (screen).
void BlitInfo(HDC overlayDC, HDC bitmapDC, POINT at) {
    // With the colours set below, 0 bits leave the overlay pixel as it is and 1 bits invert it. A
    // second blit of the same bits at the same place therefore removes the first.
    POINT offset = OverlayClientOffset(g_hook.OverlayWindow);
    // Monochrome source: 0 bits take the text colour, 1 bits the background colour.
    ::SetTextColor(overlayDC, RGB(0, 0, 0));
    ::SetBkColor(overlayDC, RGB(255, 255, 255));
    ::BitBlt(overlayDC, at.x + InfoDistance + offset.x, at.y + InfoDistance + offset.y, InfoBitmapSize,
             InfoBitmapSize, bitmapDC, 0, 0, SRCINVERT);
}

// Puts the input state back to "no polygon begun". The points, the box and HasSelection are left
// to the caller.
void ResetFreehand() {
    g_hook.CursorState = CursorAuto;
    g_hook.ButtonDown = 0;
    g_hook.VertexHighlighted = 0;
    g_hook.IgnoreNextButtonUp = 0;
    g_hook.NewPolygon = 1;
}

void HighlightVertex(int index) {
    CaptureSettings* s = Settings();
    // An index of -1, from a failed search or an empty shape, ends here. Callers first make sure
    // that no vertex is highlighted, because the old mark is not removed here.
    if (!s || index < 0 || static_cast<UINT>(index) >= ValidPointCount(&s->Shape)) return;
    XorHighlightPoint(&s->Shape.Points[index]);
    g_hook.VertexHighlighted = 1;
    g_hook.HighlightedVertex = index;
}

// The box comes up around the selection, painted, with the magnifier kept above it.
void ShowBox() {
    if (!g_hook.OverlayWindow) return;
    if (!g_hook.ResizingBox) g_hook.ResizingBox = CreateResizingBox(g_hook.OverlayWindow);
    PaintSelectionOverlay(g_hook.ResizingBox, g_hook.OverlayWindow);
    BringMagnifierToTop();
}

void AddVertex(SelectionShape& shape) {
    const POINT p = g_hook.CursorPos;
    // Remembers the area around this click. InLastPointBox tests the next click against it, which
    // is how a second click on the same spot closes the polygon.
    g_hook.LastPointBox = RECT{p.x - CloseDistance, p.y - CloseDistance, p.x + CloseDistance, p.y + CloseDistance};
    SNARVXorPoint(&p);
    if (shape.PointCount < SelectionShapeMaxPoints) SNARVAddPolyPoint(&shape, &p);
}

bool InLastPointBox(POINT p) {
    const RECT& b = g_hook.LastPointBox;
    // All four edges belong to the box, unlike PtInRect, which leaves out the right and bottom
    // ones.
    return p.x >= b.left && p.x <= b.right && p.y >= b.top && p.y <= b.bottom;
}

// Finishes the polygon: draws the closing edge, takes over the bounds, then either reports at once
// or goes into box mode. byClick is false for Enter, where the caller picks the vertex to
// highlight from the cursor position.
void ClosePolygon(SelectionShape& shape, bool byClick) {
    SNARVXorLine(&g_hook.LastPoint, &g_hook.FirstPoint);
    SNARVCalcPolygonRect(&shape, &g_hook.SelectionRect);
    shape.Origin = POINT{g_hook.SelectionRect.left, g_hook.SelectionRect.bottom};
    shape.Bounds = g_hook.SelectionRect;
    // Must be set before ClearSelection below, which frees the points of a shape that is not a
    // finished selection. The posted message would then refer to an empty polygon.
    g_hook.HasSelection = 1;
    ClearInfo();
    if (!g_hook.ResizeBoxEnabled) {
        ClearSelection(SourceFreehand, &shape);
        PostSelectionDone(&shape);
        g_hook.IgnoreNextButtonUp = 0;
    } else {
        ShowBox();
        if (byClick && !g_hook.VertexHighlighted && shape.PointCount > 0)
            HighlightVertex(static_cast<int>(ValidPointCount(&shape)) - 1);
    }
    g_hook.NewPolygon = 1;
    // Passing CursorAuto as the previous state makes the cursor for the new mode load even if the
    // state before was the same. The flag keeps OnVirtualWndInput from resetting the result.
    g_hook.CursorState = UpdateSelectionCursor(true, CursorAuto, CursorAuto);
    g_cursorStateSet = true;
}

// Shared start of a button press in box mode: needs the overlay and the cursor, repaints
// the overlay and hit-tests the box. Returns false when nothing more is to be done.
bool BoxPress(int* hit) {
    if (!g_hook.OverlayWindow || !g_hook.ResizingBox || !ReadCursor()) return false;
    PaintSelectionOverlay(g_hook.ResizingBox, g_hook.OverlayWindow);
    *hit = HitTestResizingBox(g_hook.ResizingBox, g_hook.CursorPos);
    return true;
}

// Outline of the shown selection, XORed at the selection rectangle (the freehand copy).
void XorSelectionOutline() {
    if (CurrentSource() == SourceFreehand) {
        if (g_hook.ResizingBox && g_hook.ResizingBox->ShapeCopy) SNARVXorPolyPoints(g_hook.ResizingBox->ShapeCopy);
    } else {
        XorRectBox(&g_hook.SelectionRect, g_hook.IsEllipse);
    }
}

// A handle press: the frame tracker's modal loop resizes the box.
void ResizeBox() {
    // The press repainted the overlay; draw the outline the tracker moves from.
    XorSelectionOutline();
    // While this is set, OnVirtualWndInput drops its input, and Escape or a disarm is merely noted
    // as pending. That keeps the box from being deleted while the tracker uses it.
    g_hook.InModalLoop = 1;
    TrackResizingBox(g_hook.OverlayWindow, g_hook.CursorPos);
    g_hook.InModalLoop = 0;
    // The press ended with the loop, so a button-up that still arrives must not count as its
    // release.
    g_hook.ButtonDown = 0;
    // The box still exists at this point. RunDeferredRequests carries out the pending request at
    // the end of OnVirtualWndInput.
    if (LoopEndedFromOutside()) return;
    XorSelectionOutline();
    PaintSelectionOverlay(g_hook.ResizingBox, g_hook.OverlayWindow);
    BringMagnifierToTop();
}

// Shared start of a button press: the info text goes, and nothing more happens while input
// is blocked.
bool BeginPress(const CaptureSettings* s) {
    ClearInfo();
    // ButtonDown stays 0 for a blocked press, so its release will not be taken for the end of a
    // drag.
    if (s->InputBlocked) return false;
    g_hook.ButtonDown = 1;
    return true;
}

// Shared start of a button release. True when it ends a press of this selection and input
// is not blocked; a release without such a press (one from before arming, or of a press that
// was blocked) must not finish anything from a stale anchor.
bool ReleaseOfPress(const CaptureSettings* s) {
    const bool pressed = g_hook.ButtonDown != 0;
    g_hook.ButtonDown = 0;
    if (s->InputBlocked || g_hook.IgnoreNextButtonUp) {
        // The flag is good for a single release, whether or not input was blocked at the time.
        g_hook.IgnoreNextButtonUp = 0;
        return false;
    }
    return pressed;
}

void UpdateFreehandBounds(SelectionShape& shape) {
    // Copies SelectionRect into the shape after the box was resized or a vertex dragged. Origin is
    // the left bottom corner, as in ClosePolygon.
    shape.Origin = POINT{g_hook.SelectionRect.left, g_hook.SelectionRect.bottom};
    shape.Bounds = g_hook.SelectionRect;
}

// Outside box mode a press sets the anchor, moves redraw the outline and the release makes the
// rectangle. In box mode the press alone decides: outside the box it discards, inside it takes the
// selection, on a handle it resizes.
void RectangleInput(UINT message, WPARAM wParam) {
    CaptureSettings* s = Settings();
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
        if (!BeginPress(s)) return;
        if (!InBoxMode()) {
            // DragCorner is the corner the outline was last drawn to, which MoveXorBox needs as
            // its old corner. It starts at the anchor to match the empty box drawn below.
            g_hook.DragAnchor = g_hook.DragCorner = g_hook.CursorPos;
            g_hook.DragSize = POINT{0, 0};
            XorBox(g_hook.DragAnchor, g_hook.DragAnchor, g_hook.IsEllipse);
            return;
        }
        int hit;
        if (!BoxPress(&hit)) return;
        if (hit == -1) {
            // Discarded: the next press starts a new selection.
            DeleteResizingBox(true);
            g_hook.HasSelection = 0;
            // ButtonDown is still 1 and the box is gone, so without this flag the release of the
            // discarding click would finish a selection from the old anchor.
            g_hook.IgnoreNextButtonUp = 1;
        } else if (hit == 0) {
            if (g_hook.IsEllipse) XorRectBox(&g_hook.SelectionRect, TRUE);
            DeleteResizingBox(false);
            DeleteInfoBitmap();
            PostSelectionDone(&g_hook.SelectionRect);
            g_hook.HasSelection = 0;
            // The click's button-up follows the report (the program's teardown dispatches it);
            // it must not finish a rubber band from the anchor of the drag before.
            g_hook.IgnoreNextButtonUp = 1;
        } else if (hit == 1) {
            ResizeBox();
        }
        return;
    }
    case WM_MOUSEMOVE:
        if (g_hook.ButtonDown && !g_hook.HasSelection && !g_hook.IgnoreNextButtonUp && !s->InputBlocked) {
            MoveXorBox(g_hook.DragAnchor, g_hook.DragCorner, g_hook.CursorPos, g_hook.IsEllipse);
            g_hook.DragCorner = g_hook.CursorPos;
            // The size is signed: dragging from x = 100 to x = 40 gives -60. The release handler
            // adds it to the anchor to find the opposite corner.
            g_hook.DragSize = POINT{g_hook.CursorPos.x - g_hook.DragAnchor.x, g_hook.CursorPos.y - g_hook.DragAnchor.y};
            ShowSelectionInfo(L"", g_hook.DragSize);
        }
        return;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
        // A selection that is already shown is not replaced by a release.
        if (!ReleaseOfPress(s) || g_hook.ResizingBox || g_hook.HasSelection) return;
        // Removes the outline, which was last drawn to DragCorner.
        XorBox(g_hook.DragAnchor, g_hook.DragCorner, g_hook.IsEllipse);
        POINT size = g_hook.DragSize;
        // A click without a drag, or a drag along one axis, becomes a 1 x 1 selection at the
        // anchor: anchor (200, 150) with size (50, 0) gives (200, 150) to (201, 151).
        if (size.x == 0 || size.y == 0) size = POINT{1, 1};
        g_hook.SelectionRect =
            Normalized(g_hook.DragAnchor, POINT{g_hook.DragAnchor.x + size.x, g_hook.DragAnchor.y + size.y});
        // Without the resizing box the release itself reports the selection.
        if (!g_hook.ResizeBoxEnabled) {
            PostSelectionDone(&g_hook.SelectionRect);
            g_hook.HasSelection = 0;
            return;
        }
        if (g_hook.IsEllipse) XorRectBox(&g_hook.SelectionRect, TRUE);
        g_hook.HasSelection = 1;
        ClearInfo();
        ShowBox();
        g_hook.CursorState = UpdateSelectionCursor(true, g_hook.CursorState, CursorAuto);
        g_cursorStateSet = true;
        return;
    }
    case WM_KEYDOWN: {
        const UINT key = static_cast<UINT>(wParam & 0xFF);
        // Enter has nothing to take before a selection is finished, so a drag in progress goes on.
        if (key == VK_RETURN && !g_hook.HasSelection) return;
        if (g_hook.ResizingBox) {
            DeleteResizingBox(true);
            g_hook.HasSelection = 0;
        }
        DeleteInfoBitmap();
        if (key == VK_RETURN) PostSelectionDone(&g_hook.SelectionRect);
        g_hook.IgnoreNextButtonUp = 0;
        return;
    }
    default:
        return;
    }
}

// Vertices are placed on button release, not on press. In box mode the press drags a highlighted
// vertex, resizes, takes or discards the shape, and moves only maintain the vertex highlight.
void FreehandInput(UINT message, WPARAM wParam) {
    CaptureSettings* s = Settings();
    SelectionShape& shape = s->Shape;
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
        if (!BeginPress(s)) return;
        if (!InBoxMode()) return;
        int hit;
        if (!BoxPress(&hit)) return;
        // A highlighted vertex goes before the box hit test, so a vertex lying on a handle or
        // inside the box is dragged instead of resizing or taking the selection.
        if (g_hook.VertexHighlighted) {
            g_hook.InModalLoop = 1;
            DragPolyPoint(g_hook.OverlayWindow, g_hook.CursorPos);
            g_hook.InModalLoop = 0;
            g_hook.ButtonDown = 0;
            UpdateFreehandBounds(shape);
        } else if (hit == -1) {
            ClearSelection(SourceFreehand, &shape);
            // ClearSelection keeps the points of a finished selection, so a discarded one has them
            // freed here. The branch below leaves them in place because the posted message refers
            // to them.
            SNARVFreePolyPoints(&shape);
            DeleteResizingBox(false);
            g_hook.HasSelection = 0;
            g_hook.IgnoreNextButtonUp = 1;
        } else if (hit == 0) {
            ClearSelection(SourceFreehand, &shape);
            DeleteResizingBox(false);
            DeleteInfoBitmap();
            PostSelectionDone(&shape);
            g_hook.IgnoreNextButtonUp = 1;
        } else if (hit == 1) {
            ResizeBox();
            UpdateFreehandBounds(shape);
        }
        return;
    }
    case WM_MOUSEMOVE: {
        if (s->InputBlocked || g_hook.IgnoreNextButtonUp) return;
        if (!InBoxMode()) {
            // The update made before this handler ran has already set the start cursor. Close to
            // the first vertex of a shape with three or more points, this second one replaces it
            // with the closing cursor.
            bool closing = shape.PointCount >= 3 && Near(g_hook.CursorPos, g_hook.FirstPoint, CloseDistance);
            UpdateSelectionCursor(true, g_hook.CursorState, closing ? CursorCloseShape : CursorAuto);
            return;
        }
        if (g_hook.ButtonDown) return;
        int vertex = FindPolyPoint(&shape, g_hook.CursorPos);
        if (vertex >= 0 && !g_hook.VertexHighlighted) {
            HighlightVertex(vertex);
        } else if (vertex < 0 && g_hook.VertexHighlighted) {
            // XORing the mark again removes it. The index is checked because the point it refers
            // to may no longer be there.
            if (static_cast<UINT>(g_hook.HighlightedVertex) < ValidPointCount(&shape))
                XorHighlightPoint(&shape.Points[g_hook.HighlightedVertex]);
            g_hook.VertexHighlighted = 0;
            g_hook.HighlightedVertex = 0;
        }
        return;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
        if (!ReleaseOfPress(s) || g_hook.HasSelection) return;
        const POINT p = g_hook.CursorPos;
        // The first click has no edge to draw. It becomes both the start of the next edge and the
        // target of the closing one.
        if (g_hook.NewPolygon) {
            g_hook.FirstPoint = g_hook.LastPoint = p;
            g_hook.NewPolygon = 0;
            AddVertex(shape);
        } else if (shape.PointCount == SelectionShapeMaxPoints - 1) {
            SNARVXorLine(&g_hook.LastPoint, &p);
            g_hook.LastPoint = p;  // so that the closing edge starts where the last edge ends
            AddVertex(shape);
            ClosePolygon(shape, true);
        } else if (shape.PointCount < 2 || (!Near(p, g_hook.FirstPoint, CloseDistance) && !InLastPointBox(p))) {
            SNARVXorLine(&g_hook.LastPoint, &p);
            g_hook.LastPoint = p;
            AddVertex(shape);
        } else {
            ClosePolygon(shape, true);
        }
        return;
    }
    case WM_KEYDOWN: {
        const UINT key = static_cast<UINT>(wParam & 0xFF);
        if (key == VK_RETURN) {
            if (g_hook.HasSelection) {
                ClearSelection(SourceFreehand, &shape);
                DeleteInfoBitmap();
                PostSelectionDone(&shape);
                ResetFreehand();
            } else if (shape.PointCount >= 3) {
                ClosePolygon(shape, false);
                if (InBoxMode() && !g_hook.VertexHighlighted) HighlightVertex(FindPolyPoint(&shape, g_hook.CursorPos));
            }
        } else {
            ClearSelection(SourceFreehand, &shape);
            DeleteInfoBitmap();
            // Escape drops the points even of a finished shape, which ClearSelection leaves alone.
            SNARVFreePolyPoints(&shape);
            ResetFreehand();
        }
        return;
    }
    default:
        return;
    }
}

}  // namespace

void DeleteInfoBitmap() {
    if (g_hook.InfoBitmap) ::DeleteObject(g_hook.InfoBitmap);
    g_hook.InfoBitmap = nullptr;
    // The flag goes with the bitmap: erasing needs the very bits that were drawn, and a new bitmap
    // does not have them.
    g_hook.InfoDrawn = 0;
}

void DeleteResizingBox(bool restoreOverlay) {
    // Without a box nothing happens, the overlay restore included, so callers may use this after
    // ClearSelection has already removed the box.
    if (!g_hook.ResizingBox) return;
    if (restoreOverlay) RestoreSelectionOverlay(g_hook.OverlayWindow);
    delete g_hook.ResizingBox;
    g_hook.ResizingBox = nullptr;
}

void BringMagnifierToTop() {
    CaptureSettings* s = Settings();
    // The program owns the magnifier and may have destroyed it, hence the IsWindow test. The call
    // changes its stacking order without moving, sizing or activating it.
    if (s && s->MagnifierWindow && ::IsWindow(s->MagnifierWindow))
        ::SetWindowPos(s->MagnifierWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Takes the box down and marks the selection as gone. A finished freehand shape keeps its points
// so that it can still be reported; those of an unfinished one are freed.
void ClearSelection(int source, SelectionShape* shape) {
    if (InBoxMode()) {
        if (!g_hook.ResizingBox) return;
        DeleteResizingBox(true);
    }
    if (source == SourceFreehand && !g_hook.HasSelection) SNARVFreePolyPoints(shape);
    g_hook.HasSelection = 0;
}

// Replaces the text near the cursor: erase the old bits, redraw the bitmap, XOR it in at the new
// position. A non-empty text wins over the size; with neither, the old text just disappears.
void ShowSelectionInfo(const wchar_t* text, POINT size) {
    HWND overlay = g_hook.OverlayWindow;
    if (!overlay || !::IsWindow(overlay)) return;
    win::WindowDC overlayDC(overlay);
    win::MemoryDC bitmapDC(::CreateCompatibleDC(overlayDC.get()));
    if (!overlayDC || !bitmapDC) return;

    if (!g_hook.InfoBitmap) {
        g_hook.InfoBitmap = ::CreateBitmap(InfoBitmapSize, InfoBitmapSize, 1, 1, nullptr);
        g_hook.InfoDrawn = 0;
        if (!g_hook.InfoBitmap) return;
    }
    win::SelectObjectScope useBitmap(bitmapDC.get(), g_hook.InfoBitmap);
    // Must come before the bitmap is cleared, because it still holds the bits on the overlay, and
    // it uses the old position since the cursor may have moved.
    if (g_hook.InfoDrawn) BlitInfo(overlayDC.get(), bitmapDC.get(), g_hook.InfoPosition);
    g_hook.InfoDrawn = 0;

    HDC dc = bitmapDC.get();
    ::PatBlt(dc, 0, 0, InfoBitmapSize, InfoBitmapSize, BLACKNESS);
    win::SelectObjectScope useFont(dc, CTLCLASS_GetSmallFontNonAntialiased());
    ::SetTextColor(dc, RGB(255, 255, 255));
    ::SetBkMode(dc, TRANSPARENT);
    if (text && *text) {
        ::TextOutW(dc, 0, 0, text, static_cast<int>(wcslen(text)));
    } else if (size.x != 0 || size.y != 0) {
        const CaptureSettings* s = Settings();
        wchar_t line[256];
        int y = 0;
        if (s && s->WidthFormat && AfxFormat(line, 256, s->WidthFormat, static_cast<int>(size.x)) >= 0) {
            SIZE extent{};
            int n = static_cast<int>(wcslen(line));
            ::TextOutW(dc, 0, 0, line, n);
            ::GetTextExtentPoint32W(dc, n ? line : L" ", n ? n : 1, &extent);
            // The height goes below the width. If the width could not be formatted, y stays 0 and
            // the height takes the top line. An empty width text is measured as a space, so it
            // still takes up a line.
            y = extent.cy;
        }
        if (s && s->HeightFormat && AfxFormat(line, 256, s->HeightFormat, static_cast<int>(size.y)) >= 0)
            ::TextOutW(dc, 0, y, line, static_cast<int>(wcslen(line)));
    }

    POINT cursor;
    // If the cursor cannot be read, nothing is drawn and InfoDrawn stays 0, so the next call has
    // nothing to erase.
    if (::GetCursorPos(&cursor)) {
        BlitInfo(overlayDC.get(), dc, cursor);
        g_hook.InfoPosition = cursor;
        g_hook.InfoDrawn = 1;
    }
}

int GetSelectionHitState() {
    POINT p;
    // CursorAuto here means "not known"; UpdateSelectionCursor then leaves the cursor shape as it
    // is.
    if (!::GetCursorPos(&p) || !g_hook.ResizingBox || !Settings()) return CursorAuto;
    switch (HitTestResizingBox(g_hook.ResizingBox, p)) {
    case 0:
        return CursorInside;
    case 1:
        return CursorOnHandle;
    case 2:
        return CursorOnVertex;
    default:
        return CursorOutside;
    }
}

// Sets the cursor and info text for what the cursor is over and returns the state it settled on.
// Handing that back as previous avoids reloading an unchanged box mode cursor.
int UpdateSelectionCursor(bool region, int previous, int requested) {
    CaptureSettings* s = Settings();
    HCURSOR cursor = nullptr;
    if (!region) {
        cursor = s ? s->SavedCursor : nullptr;
    } else if (InBoxMode()) {
        if (requested == CursorAuto) requested = GetSelectionHitState();
        switch (requested) {
        case CursorOutside:
        case CursorInside: {
            bool inside = requested == CursorInside;
            // The text is redrawn even in an unchanged state because it follows the cursor.
            ShowSelectionInfo(s ? (inside ? s->HintInsideSelection : s->HintOutsideSelection) : nullptr, POINT{0, 0});
            if (requested != previous) cursor = LibraryCursor(inside ? IDC_SELECT_INSIDE : IDC_SELECT_OUTSIDE);
            break;
        }
        case CursorOnHandle:
            if (requested != previous && g_hook.ResizingBox) {
                // Works on a copy, so that normalizing it for the size display does not alter the
                // box itself.
                CRect r = g_hook.ResizingBox->m_rect;
                r.NormalizeRect();
                ShowSelectionInfo(L"", POINT{r.Width(), r.Height()});
                CWnd overlay(g_hook.OverlayWindow);
                g_hook.ResizingBox->SetCursor(&overlay, HTCLIENT);
                // Detached so that the temporary wrapper's destructor leaves the overlay window
                // alone. The box has set the cursor itself, and cursor stays null so that it is
                // not replaced below.
                overlay.Detach();
            }
            break;
        case CursorOnVertex:
            if (requested != previous) {
                ClearInfo();
                cursor = LibraryCursor(IDC_SELECT_VERTEX);
            }
            break;
        default:
            break;
        }
    } else if (requested == CursorCloseShape) {
        if (requested != previous) cursor = LibraryCursor(IDC_SELECT_CLOSE);
    } else {
        ShowSelectionInfo(s ? s->HintOutsideSelection : nullptr, POINT{0, 0});
        cursor = LibraryCursor(IDC_SELECT_START);
    }
    if (cursor) ::SetCursor(cursor);
    EnsureCursorShown();
    return requested;
}

// Ends the selection and frees the box and the info bitmap. SelectionRect is left as it is,
// because a posted WM_SELECTION_DONE may still point to it.
void Disarm() {
    g_hook.Armed = 0;
    g_hook.ButtonDown = 0;
    g_hook.OverlayWindow = nullptr;
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
    EnsureCursorShown();
    g_hook.ResizeBoxEnabled = 0;
    delete g_hook.ResizingBox;
    g_hook.ResizingBox = nullptr;
    DeleteInfoBitmap();
}

void EndModalLoop() {
    ::ReleaseCapture();
    ::PostThreadMessageW(::GetCurrentThreadId(), WM_NULL, 0, 0);
}

void RunDeferredRequests() {
    // The box may still be in use, so the requests wait until the loop has returned.
    if (g_hook.InModalLoop) return;
    if (g_hook.PendingEscape) {
        // Cleared before the call, because OnVirtualWndInput comes back here at its end and would
        // otherwise repeat the Escape. Escape goes before the disarm, since input is ignored once
        // Armed is 0.
        g_hook.PendingEscape = 0;
        OnVirtualWndInput(WM_KEYDOWN, VK_ESCAPE, 0);
        ::PostMessageW(g_hook.KeyboardNotifyWindow, WM_SELECTION_CANCEL, 0, 0);
    }
    if (g_hook.PendingDisarm) {
        g_hook.PendingDisarm = 0;
        Disarm();
    }
}

extern "C" {

BOOL SetMouseHook(HWND notifyWindow, CaptureSettings* settings, BOOL arm, const RECT* initialSelection,
                  HWND overlayWindow) {
    if (!settings) return FALSE;
    // These three are taken over even when the armed state does not change, so a repeated call can
    // switch the window or the record.
    g_hook.NotifyWindow = notifyWindow;
    g_hook.SettingsRecord = settings;
    g_hook.IsEllipse = settings->Shape.Source == SourceEllipse;
    const int wantArmed = arm ? 1 : 0;

    if (!wantArmed && g_hook.InModalLoop) {
        // The box is in use by a tracking loop: end the loop and disarm after it.
        g_hook.PendingDisarm = g_hook.Armed;
        EndModalLoop();
        return FALSE;
    }
    if (wantArmed == g_hook.Armed) return FALSE;
    if (!wantArmed) {
        Disarm();
        return FALSE;
    }

    g_hook.ResizeBoxEnabled = settings->ShowResizeableBox ? 1 : 0;
    if (HCURSOR current = ::GetCursor()) settings->SavedCursor = current;
    delete g_hook.ResizingBox;
    g_hook.ResizingBox = nullptr;
    DeleteInfoBitmap();
    // An initial rectangle needs the resizing box, some area and, for freehand, at least one
    // point. Otherwise the selection starts empty.
    const bool usable = initialSelection && !::IsRectEmpty(initialSelection) && g_hook.ResizeBoxEnabled &&
                        !(settings->Shape.Source == SourceFreehand && settings->Shape.PointCount == 0);
    if (usable) {
        g_hook.SelectionRect = *initialSelection;
        // The box is not created here. PaintXORUI makes it on the first input or repaint.
        g_hook.HasSelection = 1;
    } else {
        g_hook.SelectionRect = RECT{0, 0, 0, 0};
        g_hook.HasSelection = 0;
    }
    // Clears what an earlier selection left behind, so that a stale press, highlight or pending
    // request cannot act on this one.
    g_hook.ButtonDown = 0;
    g_hook.IgnoreNextButtonUp = 0;
    g_hook.VertexHighlighted = 0;
    g_hook.HighlightedVertex = 0;
    g_hook.NewPolygon = 1;
    g_hook.CursorState = CursorAuto;
    g_hook.PendingEscape = 0;
    g_hook.PendingDisarm = 0;
    g_hook.Armed = 1;
    g_hook.OverlayWindow = overlayWindow;
    return TRUE;
}

void OnVirtualWndInput(UINT message, WPARAM wParam, LPARAM) {
    CaptureSettings* s = Settings();
    // Disarmed, the selection is over: what the program still dispatches while it takes the
    // overlay down (the button-up of the finishing click, moves) finds nothing to act on.
    if (!s || !g_hook.Armed || g_hook.InModalLoop) return;
    switch (message) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        break;
    case WM_KEYDOWN: {
        const UINT key = static_cast<UINT>(wParam & 0xFF);
        if (key != VK_RETURN && key != VK_ESCAPE) return;
        break;
    }
    default:
        return;
    }

    ReadCursor();
    // Brings up the box of an initial selection before the cursor update below, whose hit test
    // needs it.
    if (!g_hook.ResizingBox) PaintXORUI();
    const int source = s->Shape.Source;
    g_hook.CursorState = UpdateSelectionCursor(IsRegionSource(source), g_hook.CursorState, CursorAuto);

    // Keys are dropped for sources below SourceRectangle and while input is blocked. Mouse
    // messages go on, since the handlers check the block themselves.
    if (message == WM_KEYDOWN && (source < SourceRectangle || s->InputBlocked)) {
        g_hook.CursorState = CursorAuto;
        return;
    }
    g_cursorStateSet = false;
    if (source == SourceRectangle || source == SourceEllipse) {
        RectangleInput(message, wParam);
    } else if (source == SourceFreehand) {
        FreehandInput(message, wParam);
    }
    // Unless the handling itself set a cursor state, the next input computes it afresh.
    if (!g_cursorStateSet) g_hook.CursorState = CursorAuto;
    // Comes last because it may disarm, which deletes the box the handlers work with.
    RunDeferredRequests();
}

void PaintXORUI() {
    HWND overlay = g_hook.OverlayWindow;
    CaptureSettings* s = Settings();
    if (!InBoxMode() || !overlay || !::IsWindow(overlay) || !s) return;
    if (!g_hook.ResizingBox) g_hook.ResizingBox = CreateResizingBox(overlay);
    if (!g_hook.ResizingBox) return;
    PaintSelectionOverlay(g_hook.ResizingBox, overlay);
    BringMagnifierToTop();
    // The outline goes on after the overlay was painted, because painting would wipe it.
    if (s->Shape.Source == SourceEllipse) {
        XorRectBox(&g_hook.SelectionRect, TRUE);
    } else if (s->Shape.Source == SourceFreehand) {
        SNARVXorPolyPoints(&s->Shape);
    }
}

void NotifyDllDraggingPreview() {
    // A finished selection is kept; only one still being drawn is dropped.
    if (g_hook.HasSelection) return;
    g_hook.NewPolygon = 1;
    // The release of a press still held down then no longer counts, so it adds no vertex.
    g_hook.ButtonDown = 0;
    g_hook.VertexHighlighted = 0;
    g_hook.IgnoreNextButtonUp = 0;
    if (CaptureSettings* s = Settings()) SNARVFreePolyPoints(&s->Shape);
}

}  // extern "C"
