// The resizing box, its two modal loops (resize through the frame tracker, vertex drag
// through a capture loop of its own) and the painting of the overlay window.

#include "resizing_box.h"

#include <win/handles.h>

#include <new>

CaptureResizingBox::CaptureResizingBox(RECT* rect, POINT offset, SelectionShape* shape)
    : CRectTracker(rect, BoxStyle), ClientOffset(offset), TargetRect(rect), Shape(shape) {
    // The selection arrives in screen coordinates and the tracker works in client ones. With an
    // overlay at screen (-1920, 0) the offset is (1920, 0), so a left edge of -1900 becomes 20.
    m_rect.OffsetRect(offset);
    // Edits go to a private copy, so a cancelled drag can be undone from the settings' shape. If
    // the allocation fails the pointer stays null and the vertex code is skipped.
    if (shape && shape->Source == SourceFreehand) ShapeCopy = new (std::nothrow) SelectionShape(*shape);
    LastDrawnRect = m_rect;
    m_nHandleSize *= 2;
}

CaptureResizingBox::~CaptureResizingBox() { delete ShapeCopy; }

void CaptureResizingBox::DrawTrackerRect(LPCRECT rect, CWnd*, CDC*, CWnd*) {
    // The erase flags are not looked at: the box always moves its outline from the
    // rectangle drawn last to this one, so the outline stays up after tracking.
    const CRect next(rect);
    // The points are mapped afresh from the unedited shape and the selection rectangle as it was
    // before tracking, so rounding does not pile up over many mouse moves.
    if (ShapeCopy) {
        CRect to = ToScreen(next);
        SNARVStrechtPolyPoints(Shape, ShapeCopy, &g_hook.SelectionRect, &to);
    } else {
        POINT anchor, from, to;
        // Per axis, the edge that did not move is the anchor, and the opposite edge goes from its
        // old to its new place. With x from 100..200 to 100..240, anchor.x is 100, from.x 200 and
        // to.x 240. This relies on one edge of each axis staying put.
        if (next.top == LastDrawnRect.top) {
            anchor.y = next.top, from.y = LastDrawnRect.bottom, to.y = next.bottom;
        } else {
            anchor.y = next.bottom, from.y = LastDrawnRect.top, to.y = next.top;
        }
        if (next.left == LastDrawnRect.left) {
            anchor.x = next.left, from.x = LastDrawnRect.right, to.x = next.right;
        } else {
            anchor.x = next.right, from.x = LastDrawnRect.left, to.x = next.left;
        }
        // The XOR functions take screen coordinates and add the client offset again through their
        // viewport origin, so it is subtracted here.
        auto screen = [this](POINT p) { return POINT{p.x - ClientOffset.x, p.y - ClientOffset.y}; };
        MoveXorBox(screen(anchor), screen(from), screen(to), g_hook.IsEllipse);
    }
    // Must hold exactly what is on screen: the next call erases by drawing this rectangle again,
    // and a stale value would leave a ghost outline.
    LastDrawnRect = next;
    CRect size = m_rect;
    size.NormalizeRect();
    ShowSelectionInfo(L"", POINT{size.Width(), size.Height()});
}

// Returns null when memory runs out. Without settings the box gets no shape and is painted as a
// plain rectangle.
CaptureResizingBox* CreateResizingBox(HWND overlay) {
    return new (std::nothrow) CaptureResizingBox(&g_hook.SelectionRect, OverlayClientOffset(overlay),
                                                 Settings() ? &Settings()->Shape : nullptr);
}

// Takes a screen point and answers -1 for a miss, 0 for the inside, 1 for a resize handle and 2
// for a freehand vertex.
int HitTestResizingBox(CaptureResizingBox* box, POINT point) {
    if (!box) return -1;
    int hit = box->HitTest(CPoint(point) + box->ClientOffset);
    // Tested before the other answers, so a vertex wins over a handle or the inside at the same
    // spot. The vertices are in screen coordinates and need no offset.
    if (box->ShapeCopy && FindPolyPoint(box->ShapeCopy, point) >= 0) return 2;
    if (hit == CRectTracker::hitMiddle) return 0;
    if (hit < 0) return -1;
    return 1;
}

bool TrackResizingBox(HWND overlay, POINT point) {
    CaptureResizingBox* box = g_hook.ResizingBox;
    if (!box) return false;
    ShowSelectionInfo(L"", POINT{0, 0});
    CWnd wnd(overlay);
    BOOL changed = box->Track(&wnd, CPoint(point) + box->ClientOffset, FALSE, nullptr);
    // The CWnd merely borrows the handle; without the detach its destructor would destroy the
    // overlay window.
    wnd.Detach();
    if (!changed) {
        // Cancelled or unchanged: the copy and the outline bookkeeping follow the rectangle.
        if (box->ShapeCopy && box->Shape) *box->ShapeCopy = *box->Shape;
        box->LastDrawnRect = box->m_rect;
        return false;
    }
    // Shape and selection rectangle are committed together, because the next resize maps the
    // shape's points out of that rectangle. Updating just one would scale the points wrongly.
    if (box->ShapeCopy && box->Shape) *box->Shape = *box->ShapeCopy;
    g_hook.SelectionRect = box->ToScreen(box->m_rect);
    ShowSelectionInfo(L"", POINT{0, 0});
    return true;
}

// Runs until a button is released or the capture is lost. True means that the selection rectangle
// changed, not merely that a vertex moved.
bool DragPolyPoint(HWND overlay, POINT point) {
    CaptureResizingBox* box = g_hook.ResizingBox;
    // A capture already held means another drag is under way, which this loop must not take over.
    if (!box || !box->ShapeCopy || ::GetCapture()) return false;
    const int index = g_hook.HighlightedVertex;
    const CRect remembered = box->m_rect;
    ::SetCapture(overlay);
    ::UpdateWindow(overlay);
    CPoint last = CPoint(point) + box->ClientOffset;
    bool released = false;

    // Losing the capture ends the drag, for instance when a handler dispatched below releases it.
    while (::GetCapture() == overlay) {
        MSG msg;
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // Someone asked the loop to quit: end the drag and let the caller's loop see it.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0) break;
        bool mouse = msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP || msg.message == WM_RBUTTONUP;
        // Other messages are passed on so that windows of this thread keep working during the
        // drag.
        if (!mouse) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
            continue;
        }
        // With the capture held, mouse positions are relative to the overlay's client area, like
        // the box, and may be negative.
        CPoint p(msg.lParam);
        if (p != last) {
            CRect& r = box->m_rect;
            // A vertex pulled beyond the box widens it at once; a step inside refits it to all
            // vertices. With a right edge of 200, moving to x = 230 makes it 230, and moving back
            // to 215 makes it 215 if no other vertex lies further right.
            bool outside = p.x < r.left || p.x > r.right || p.y < r.top || p.y > r.bottom;
            if (outside) {
                if (p.x < r.left) r.left = p.x;
                if (p.x > r.right) r.right = p.x;
                if (p.y < r.top) r.top = p.y;
                if (p.y > r.bottom) r.bottom = p.y;
            }
            MovePolyPoint(box->ShapeCopy, p - box->ClientOffset, index);
            if (!outside) {
                RECT bounds;
                SNARVCalcPolygonRect(box->ShapeCopy, &bounds);
                CRect fitted = CRect(bounds) + box->ClientOffset;
                if (fitted != r) r = fitted;
            }
            // The clip shape changes with each step, so the whole overlay is painted again.
            PaintSelectionOverlay(box, overlay);
            last = p;
        }
        // Checked after the move, so the release position itself still counts.
        if (msg.message != WM_MOUSEMOVE) {
            released = true;
            break;
        }
    }
    // Released only while still ours, otherwise another window would lose its capture.
    if (::GetCapture() == overlay) ::ReleaseCapture();

    if (!released) {
        // The drag was cancelled: the vertex goes back, and unless the selection itself is
        // going away, the picture too (with the highlight ring back on the vertex).
        if (box->Shape) *box->ShapeCopy = *box->Shape;
        box->m_rect = remembered;
        if (!LoopEndedFromOutside()) PaintSelectionOverlay(box, overlay);
        return false;
    }
    // Stored before the rectangle is compared, so a vertex moved within unchanged bounds is kept
    // although the result is false.
    if (box->Shape) *box->Shape = *box->ShapeCopy;
    if (box->m_rect == remembered) return false;
    g_hook.SelectionRect = box->ToScreen(box->m_rect);
    box->LastDrawnRect = box->m_rect;
    return true;
}

void PaintSelectionOverlay(CaptureResizingBox* box, HWND overlay) {
    if (!box || !overlay || !::IsWindow(overlay)) return;
    win::WindowDC windowDC(overlay);
    if (!windowDC) return;
    HDC dc = windowDC.get();
    // The window's user data holds a DC with the frozen screen, laid out in the overlay's client
    // coordinates.
    HDC frozen = reinterpret_cast<HDC>(::GetWindowLongPtrW(overlay, GWLP_USERDATA));
    CRect r = box->m_rect;
    r.NormalizeRect();
    r.InflateRect(1, 1);
    RECT client;
    ::GetClientRect(overlay, &client);

    const int source = box->Shape ? box->Shape->Source : SourceRectangle;
    // Zero without a copy, and at most the size of the arrays below. The test for more than one
    // point also keeps copyPoints - 1 a valid index.
    const UINT copyPoints = ValidPointCount(box->ShapeCopy);
    bool shaped = source == SourceRectangle || source == SourceEllipse || (source == SourceFreehand && copyPoints > 1);
    if (shaped) {
        ::BeginPath(dc);
        if (source == SourceEllipse) {
            ::Ellipse(dc, r.left, r.top, r.right, r.bottom);
        } else if (source == SourceFreehand) {
            POINT points[SelectionShapeMaxPoints];
            BYTE types[SelectionShapeMaxPoints];
            for (UINT i = 0; i < copyPoints; ++i) {
                points[i] = CPoint(box->ShapeCopy->Points[i]) + box->ClientOffset;
                types[i] = i == 0 ? PT_MOVETO : PT_LINETO;
            }
            types[copyPoints - 1] |= PT_CLOSEFIGURE;
            ::PolyDraw(dc, points, types, static_cast<int>(copyPoints));
        } else {
            ::Rectangle(dc, r.left, r.top, r.right, r.bottom);
        }
        ::EndPath(dc);
        ::SelectClipPath(dc, RGN_COPY);
        RECT clip;
        int kind = ::GetClipBox(dc, &clip);
        // The clip is now the shape, and the frozen screen is copied into it. Combining it by XOR
        // with the whole client area then leaves just the outside to fill. An empty or failed clip
        // skips both steps.
        if (kind == SIMPLEREGION || kind == COMPLEXREGION) {
            if (frozen)
                ::BitBlt(dc, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top, frozen, clip.left,
                         clip.top, SRCCOPY);
            // Everything outside the shape goes black; the window's translucency darkens it.
            ::BeginPath(dc);
            ::Rectangle(dc, client.left - 1, client.top - 1, client.right + 1, client.bottom + 1);
            ::EndPath(dc);
            ::SelectClipPath(dc, RGN_XOR);
            ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
        }
        ::SelectClipRgn(dc, nullptr);
    }

    ::SetLayeredWindowAttributes(overlay, 0, 180, LWA_ALPHA);

    const UINT mask = box->GetHandleMask();
    for (int handle = 0; handle < 8; ++handle) {
        // The tracker's mask leaves out the side handles when the box is too small for them: 0x0F
        // gives the four corners alone.
        if (!(mask & (1u << handle))) continue;
        CRect h;
        box->GetHandleRect(handle, &h);
        ::InvertRect(dc, &h);
    }
    // Given back first, since the highlight below opens a DC of its own.
    windowDC.release();

    // The repaint wiped every XOR figure: the info text is no longer up, and a highlighted
    // vertex is drawn again so that its later removal by XOR stays exact.
    g_hook.InfoDrawn = 0;
    if (g_hook.VertexHighlighted && box->ShapeCopy) {
        int i = g_hook.HighlightedVertex;
        if (i >= 0 && static_cast<UINT>(i) < copyPoints) XorHighlightPoint(&box->ShapeCopy->Points[i]);
    }
}

void RestoreSelectionOverlay(HWND overlay) {
    if (!overlay || !::IsWindow(overlay)) return;
    HDC frozen = reinterpret_cast<HDC>(::GetWindowLongPtrW(overlay, GWLP_USERDATA));
    if (!frozen) return;
    win::WindowDC dc(overlay);
    if (!dc) return;
    RECT client;
    ::GetClientRect(overlay, &client);
    ::BitBlt(dc.get(), 0, 0, client.right, client.bottom, frozen, 0, 0, SRCCOPY);
    // The copy also wiped the info text, so it must not be erased by XOR later.
    g_hook.InfoDrawn = 0;
}
