#pragma once
// The preview services the program offers to filter dialogs: attaching an image to a preview
// control, mapping, zooming, scrolling, painting and the marker point.

#include <windows.h>

#include <cstddef>

#include <dezivo/dezivo.h>
#include <quvrip/quvrip.h>

// The record a preview control keeps at window-data index 0 (GetWindowLongPtrW(control, 0)).
// The control's owner allocates it; the layout is shared with the filter library.
struct PreviewControlData {
    _RIMAGE* Image;        // 0: attached image, null when none
    _RS* State;            // 8: rendering state, made and replaced by PreviewAttachImage
    _RDISPLAY* Display;    // 16: display used for painting
    RECT ImageRect;        // 24: left, top, right, bottom in image units (bottom <= top)
    BYTE Reserved40[40];
    INT32 ZoomTextOff;     // 80: non-zero: no zoom percentage
    BYTE Reserved84[8];
    INT32 TimerStopped;    // 92: set by PreviewStopTimer
    BYTE Reserved96[4];
    POINT Marker;          // 100: marker point in image units
    INT32 MarkerShown;     // 108
    INT32 ExtraValue;      // 112: written by PreviewSetExtraValue, read by the control's owner
    BYTE Reserved116[4];
};
static_assert(offsetof(PreviewControlData, ImageRect) == 24 && offsetof(PreviewControlData, ZoomTextOff) == 80 &&
                  offsetof(PreviewControlData, TimerStopped) == 92 && offsetof(PreviewControlData, Marker) == 100 &&
                  offsetof(PreviewControlData, MarkerShown) == 108 && offsetof(PreviewControlData, ExtraValue) == 112,
              "the preview record keeps the layout the filter library shares");

// Style bits of the preview control.
enum : LONG {
    PREVIEW_STYLE_FIT = 0x0002,        // fit the whole image when one is attached
    PREVIEW_STYLE_ZOOM_TEXT = 0x0008,  // draw the zoom percentage
    PREVIEW_STYLE_MARKER = 0x0010,     // marker enabled
};

// The marker notification: WM_NOTIFY to the control's parent, wParam = the control's id.
constexpr UINT PREVIEW_NOTIFY_MARKER = 1035;
struct PreviewMarkerNotify {
    NMHDR Header;          // control, id (sign-extended), code 1035
    CLR_COLORSPEC Color;   // 24: default-constructed
    POINT Marker;          // 64
};
static_assert(offsetof(PreviewMarkerNotify, Color) == 24 && offsetof(PreviewMarkerNotify, Marker) == 64,
              "the marker notification keeps its layout");

// The map-mode record: four int32 values, (c, d, a, b) of RIPSetMapMode(rs, a, b, c, d).
struct PreviewMapMode {
    INT32 Value[4];
};

// The inner rectangle of a window: its client rectangle inset by 2 on every side.
RECT PreviewInnerRect(HWND window);

// Services (parent = the dialog, id = the control's id; 1 success, 0 failure unless said).
int PreviewSetMarker(HWND parent, int id, const POINT* point);                      // 137: notifies
int PreviewSetMarker(HWND parent, int id, const POINT* point, int notify);          // 138
int PreviewGetMarker(HWND parent, int id, POINT* out);                              // 139
int PreviewStopTimer(HWND parent, int id);                                          // 140
int PreviewAttachImage(HWND parent, int id, _RIMAGE* image, _RDISPLAY* display,
                       const ColorSystem::ColorContext* context);                   // 141
int PreviewAttachImage(HWND parent, int id, _RIMAGE* image, _RDISPLAY* display, const RECT* imageRect,
                       const RECT* initialView, const ColorSystem::ColorContext* context);  // 142
int PreviewSetZoomFromRects(HWND parent, int id, const RECT* view, const RECT* window);     // 143
int PreviewGetVisibleWindowRect(HWND parent, int id, RECT* out);                    // 144
int PreviewGetVisibleCenter(HWND parent, int id, POINT* out);                       // 145
int PreviewCenterOn(HWND parent, int id, const POINT* point);                       // 146
void PreviewSetExtraValue(HWND control, int value);                                 // 147
int PreviewGetMapMode(HWND parent, int id, PreviewMapMode* out);                    // 148
int PreviewSetMapMode(HWND parent, int id, const PreviewMapMode* in);               // 149
int PreviewCopyMappingModeOut(HWND parent, int id, _RS* rs);                        // 150
int PreviewCopyMappingModeIn(HWND parent, int id, _RS* rs);                         // 151
int PreviewGetInnerRect(HWND window, RECT* out);                                    // 152: 0 for a null out
int PreviewZoomToFit(HWND parent, int id);                                          // 153
int PreviewSetZoom(HWND parent, int id, int numerator, int denominator, const POINT* centre);  // 154: 0
int PreviewGetVisibleImageRect(HWND parent, int id, RECT* out);                     // 155
int PreviewPaintImage(HWND parent, int id, _RIMAGE* image, int mode);               // 156
int PreviewPaintImage(HWND parent, int id, _RIMAGE* image, int mode, const RECT* imageRect);  // 157

// The zoom percentage PreviewZoomToFit picks for an inner area and an image rectangle size.
int PreviewFitZoom(int innerWidth, int innerHeight, int imageWidth, int imageHeight);
// The zoom text of a map mode ("150%"): |a| x 100 / |c|.
void PreviewZoomText(long a, long c, wchar_t* out, size_t capacity);
