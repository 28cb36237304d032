#pragma once
// The box around a finished selection: the frame tracker's handles resize it, and for a
// freehand selection the vertices can be dragged one by one.

#include "hook_internal.h"

class CaptureResizingBox : public CRectTracker {
public:
    static constexpr UINT BoxStyle = resizeOutside | dottedLine;  // 18

    // rect: the selection in screen coordinates (written back after tracking); offset: the
    // overlay client position of screen point (0, 0); shape: the settings record's shape.
    CaptureResizingBox(RECT* rect, POINT offset, SelectionShape* shape);
    ~CaptureResizingBox() override;

    void DrawTrackerRect(LPCRECT rect, CWnd* clipTo, CDC* dc, CWnd* wnd) override;

    // Screen rectangle of a client rectangle of the overlay.
    CRect ToScreen(const RECT& client) const { return CRect(client) - ClientOffset; }

    POINT ClientOffset;
    RECT* TargetRect;
    CRect LastDrawnRect;            // client coordinates
    SelectionShape* ShapeCopy = nullptr;  // freehand only: edited while tracking
    SelectionShape* Shape;
};
