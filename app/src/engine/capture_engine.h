#pragma once
// The engine records made at start-up: the screen grab with its cursor drawing and hot keys,
// and the image converter that turns a grab into a raster image of the configured kind.

#include <capture_settings.h>

#include <win/handles.h>

#include <windows.h>

#include <cstdint>

class CapturePropertySheet;
struct CaptureOutput;
struct _RIMAGE;

// Bits of the grab's flags argument.
enum CaptureGrabFlags : int {
    GrabClientArea = 0x01,           // the client area of the given window
    GrabSelectionRect = 0x02,        // CapturePropertySheet::SelectionRect
    GrabDrawCursor = 0x04,           // draw the mouse cursor into the result
    GrabCascadingMenus = 0x08,       // menu source: every cascaded submenu too
    GrabEraseMenuBackground = 0x10,  // menu source: only the menu windows are copied
    GrabMenuBar = 0x40,              // menu source: the owner's menu bar too
};

// Turns a grab into a raster image: device-independent bitmap, size and resolution of the
// settings, the ellipse or freehand shape with the area colour outside, the black border.
struct CaptureImageConverter {
    CaptureSettings* Settings = nullptr;
    // The freehand points mapped into the resized image (y counted upwards from the bottom).
    POINT MappedPoints[SelectionShapeMaxPoints] = {};
    // The last size refused because a side fell outside 1..32767 pixels (0 when none was).
    int64_t RefusedWidth = 0;
    int64_t RefusedHeight = 0;

    // Bitmap to image: resize, mask, border. The caller keeps bitmap and palette and owns the
    // image; null on any failure.
    _RIMAGE* ConvertGrab(HBITMAP bitmap, HPALETTE palette);
    // A 24-bit image of the configured size and resolution made from the packed DIB (which
    // the caller keeps); null when it cannot be made or the size is refused.
    _RIMAGE* ResizeToSettings(const BITMAPINFOHEADER* dib);
    // The shape masks: outside pixels take the area colour and the mask marks the inside.
    // The image is changed in place and returned (unmasked when the mask cannot be made).
    _RIMAGE* ApplyEllipseMask(_RIMAGE* image);
    _RIMAGE* ApplyPolygonMask(_RIMAGE* image);
    // A new image with a black border of BorderPixels around the capture, which is destroyed
    // in every case (null when the bordered image cannot be made).
    _RIMAGE* AddBorder(_RIMAGE* image);
};

struct CaptureEngine {
    CapturePropertySheet* MainWindow = nullptr;
    CaptureSettings* Settings = nullptr;
    CaptureImageConverter* Converter = nullptr;

    // Grabs an area of the screen into a bitmap compatible with the screen: the client area,
    // the selection rectangle, the open menus (menu source), the window, the n-th monitor or
    // the whole virtual screen, clipped to the virtual screen. target, when not null, is a
    // bitmap of the right size that is filled and returned instead of a new one. The caller
    // owns the result; null when nothing could be grabbed (no open menu: the main window's
    // state becomes Ended with ErrorInvalidSelection).
    HBITMAP GrabScreenArea(HWND window, int flags, HBITMAP target, int monitorIndex);
    // The same grab into a bitmap the engine keeps for the next grab of that size (a 32-bit DIB
    // section on a 32-bit screen); the caller must not delete it. Null as above.
    HBITMAP GrabIntoReusedBitmap(HWND window, int flags, int monitorIndex);
    // Draws the chosen or the current cursor into the bitmap selected in memoryDC, whose
    // top-left corner is the grab rectangle's.
    bool DrawCursorIntoCapture(HDC memoryDC, int clientFlag, int selectionFlag, const RECT* grabRect);
    // Registers hot key 1 (the capture key) and hot key 2 (Shift+Esc) for the main window;
    // on failure warns, naming the key, and answers false. The first arming of the process also
    // reads the whole screen once, so that the hot key's grab finds the screen reads fast.
    bool RegisterCaptureHotKeys(HWND mainWindow);
    // Exports the output's image through the filter manager to its file name.
    bool ExportCaptureToFile(CaptureOutput* output);
    // Sends the output's image to the font-identification service (font_identification.cpp);
    // true only when the upload succeeded. Failures are told to the user.
    bool IdentifyFontInCapture(HWND mainWindow, CaptureOutput* output);

    // The bitmap GrabIntoReusedBitmap fills, and its size.
    win::Bitmap ReusedGrab;
    int ReusedGrabWidth = 0;
    int ReusedGrabHeight = 0;

private:
    HBITMAP Grab(HWND window, int flags, HBITMAP target, int monitorIndex, bool reuse);
};
