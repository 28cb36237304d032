#pragma once
// State and internal operations of the selection hook library.

#include <snarvhk.h>

#include <afx/afx.h>

class CaptureResizingBox;

// What the cursor is over, which decides its shape and the info text.
enum SelectionCursorCode : int {
    CursorInside = 1,
    CursorOutside = 2,
    CursorOnVertex = 3,
    CursorCloseShape = 4,
    CursorOnHandle = 5,
    CursorAuto = 6,  // compute from the cursor position
};

// One instance per process; everything runs on the program's user-interface thread, so
// nothing here is locked.
struct SelectionHookState {
    CaptureSettings* SettingsRecord = nullptr;
    int HasSelection = 0;        // a finished selection is shown (box mode)
    int IgnoreNextButtonUp = 0;
    CaptureResizingBox* ResizingBox = nullptr;
    HWND OverlayWindow = nullptr;  // user data: the memory DC of the frozen screen
    int ResizeBoxEnabled = 0;      // ShowResizeableBox, taken when armed
    int VertexHighlighted = 0;
    int ButtonDown = 0;
    int IsEllipse = 0;
    HBITMAP InfoBitmap = nullptr;  // 500 x 500 monochrome
    int NewPolygon = 1;            // the next freehand click starts a polygon
    HHOOK KeyboardHook = nullptr;

    int CursorState = CursorAuto;
    HWND DrawingWindow = nullptr;  // null: the screen
    HWND KeyboardNotifyWindow = nullptr;
    HWND NotifyWindow = nullptr;
    RECT SelectionRect{};          // screen coordinates
    int KeyboardHookInstalled = 0;
    int HighlightedVertex = 0;
    int InModalLoop = 0;
    int Armed = 0;
    POINT InfoPosition{};          // cursor position where the info text was last drawn
    POINT CursorPos{};
    POINT FirstPoint{}, LastPoint{};
    POINT DragAnchor{}, DragCorner{}, DragSize{};
    RECT LastPointBox{};

    // The info bitmap is currently XORed onto the overlay at InfoPosition + 30. Repainting
    // the overlay wipes it, so the next update must not XOR it "away" again.
    int InfoDrawn = 0;
    // Requests that arrived while a modal loop ran; carried out when the loop has returned.
    int PendingEscape = 0;
    int PendingDisarm = 0;
};

extern SelectionHookState g_hook;

// Module of the library (cursors and other resources).
HMODULE HookModule();
// Instance handle for the keyboard hook: the current module state's, else the library's.
HINSTANCE HookInstance();

// Drawing helpers (xor_drawing.cpp).
BOOL XorHighlightPoint(const POINT* point);
int FindPolyPoint(const SelectionShape* shape, POINT point);
void MovePolyPoint(SelectionShape* shape, POINT point, int index);
UINT ValidPointCount(const SelectionShape* shape);
// Overlay client position of screen point (0, 0): client = screen + offset.
POINT OverlayClientOffset(HWND overlay);

// Selection (region_selection.cpp).
int UpdateSelectionCursor(bool region, int previous, int requested);
int GetSelectionHitState();
void ShowSelectionInfo(const wchar_t* text, POINT size);
void ClearSelection(int source, SelectionShape* shape);
void DeleteInfoBitmap();
void DeleteResizingBox(bool restoreOverlay);
void BringMagnifierToTop();
void Disarm();
void RunDeferredRequests();
// Ends a running tracking or vertex-drag loop as cancelled: takes the capture away and
// wakes the loop, which may be waiting for a message that never comes.
void EndModalLoop();

// Resizing box and overlay (resizing_box.cpp).
int HitTestResizingBox(CaptureResizingBox* box, POINT point);
bool TrackResizingBox(HWND overlay, POINT point);
bool DragPolyPoint(HWND overlay, POINT point);
void PaintSelectionOverlay(CaptureResizingBox* box, HWND overlay);
void RestoreSelectionOverlay(HWND overlay);
CaptureResizingBox* CreateResizingBox(HWND overlay);

inline CaptureSettings* Settings() { return g_hook.SettingsRecord; }
inline int CurrentSource() { return g_hook.SettingsRecord ? g_hook.SettingsRecord->Shape.Source : -1; }
inline bool IsRegionSource(int source) {
    return source == SourceRectangle || source == SourceEllipse || source == SourceFreehand;
}
inline bool InBoxMode() { return g_hook.HasSelection && g_hook.ResizeBoxEnabled; }
// A disarm or Escape ended the running modal loop: the selection is going away (the program
// may be taking the overlay down), so nothing more is drawn for it.
inline bool LoopEndedFromOutside() { return g_hook.PendingDisarm || g_hook.PendingEscape; }
