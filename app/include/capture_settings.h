#pragma once
// The capture settings record and its selection-shape block.
//
// One declaration serves both the capture program and the selection hook library, which
// reads and writes the record through the pointer the program hands it. The record is
// trivially copyable: the program zero-fills it before it sets the defaults. Text fields are
// fixed arrays; a string pointer points into text that the program owns.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The "Source" setting.
enum CaptureSource : int32_t {
    SourceWindow = 0,
    SourceClientArea = 1,
    SourceFullScreen = 2,
    SourceRectangle = 3,
    SourceEllipse = 4,
    SourceFreehand = 5,
    SourceScrollingWindow = 6,
    SourceMenu = 7,
    SourceMonitor = 8,
};

// Bits of the "Destination" setting.
enum CaptureDestination : int32_t {
    DestClipboard = 0x02,
    DestPrinter = 0x04,
    DestFile = 0x08,
    DestApplication = 0x10,
    DestAnimation = 0x20,
    DestFontIdentification = 0x40,
};

constexpr int SelectionShapeMaxPoints = 50;

struct SelectionShape {
    int32_t Source;                         // CaptureSource
    POINT Points[SelectionShapeMaxPoints];  // freehand vertices, screen coordinates
    uint32_t PointCount;                    // valid points, 0 to 50
    POINT Origin;                           // left and bottom of the freehand bounds
    RECT Bounds;                            // bounding rectangle of the vertices
    int32_t Monitor;                        // the "Monitor" setting, counted from 1
};

static_assert(sizeof(SelectionShape) == 436);
static_assert(offsetof(SelectionShape, Source) == 0);
static_assert(offsetof(SelectionShape, Points) == 4);
static_assert(offsetof(SelectionShape, PointCount) == 404);
static_assert(offsetof(SelectionShape, Origin) == 408);
static_assert(offsetof(SelectionShape, Bounds) == 416);
static_assert(offsetof(SelectionShape, Monitor) == 432);

constexpr int CapturePathChars = 260;
constexpr int CaptureFolderChars = 1300;

struct CaptureSettings {
    HWND TargetWindow;
    HWND HighlightedWindow;
    wchar_t ProfilePath[CapturePathChars];
    int32_t Destination;  // CaptureDestination bits
    uint16_t Hotkey;
    wchar_t HotKeyString[CapturePathChars];
    int32_t Shift;
    int32_t Control;
    int32_t UseCombiHotKey;
    uint16_t HotKeyUser;
    int32_t UserDefinedHotkey;
    int32_t KeepDefaultMouseAction;
    SelectionShape Shape;
    wchar_t CaptureDir[CaptureFolderChars];
    wchar_t CaptureFileName[CapturePathChars];
    wchar_t FileExtension[CapturePathChars];
    int32_t FileType;
    int32_t FilterID;
    wchar_t FilterDescription[CapturePathChars];
    int32_t AutomaticNaming;
    int32_t StartNumberBMP;
    int32_t CustomSettings;
    int32_t ColorType;
    int32_t Compression;
    int32_t MaintainImageRatio;
    int32_t ResizeImage;
    int32_t ScaleMethod;
    int32_t ScaleWidth;
    int32_t ScaleHeight;
    int32_t ImageWidth;
    int32_t ImageHeight;
    int32_t FixWidthForMaintainRatio;
    int32_t HorResolution;
    int32_t PrintHorizontalResolution;
    int32_t PrintVerticalResolution;
    int32_t DelayMode;
    int32_t InitialDelay;
    int32_t AnimationDuration;
    int32_t ShowReadyToCapture;
    int32_t ShowFileAlreadyExist;
    int32_t ShowScrollingWarning;
    int32_t UseZoomIn;
    int32_t HideIconWhenCapturing;
    int32_t HideCursorWhenCapturing;
    int32_t NotifyEndCapture;
    int32_t CaptureUnderCursor;
    int32_t CaptureCursor;
    int32_t CustomCursor;
    int32_t UseCustomCursorFromFile;
    int32_t CustomCursorIndex;
    wchar_t CustomCursorFile[CapturePathChars];
    int32_t BorderPixels;
    int32_t ShowResizeableBox;  // also read by the hook library when a selection is armed
    COLORREF AreaBackgroundColor;
    COLORREF MenuBackgroundColor;
    int32_t EraseMenuBackground;
    int32_t CascadingMenu;
    int32_t MenuBar;
    const wchar_t* PresetList;
    const wchar_t* CurrentPreset;
    int32_t EnableSounds;
    void* CaptureImage;  // the raster image of the capture being delivered
    wchar_t PrinterDriverName[CapturePathChars];
    wchar_t PrinterDeviceName[CapturePathChars];
    HGLOBAL PrinterDevMode;
    HGLOBAL PrinterDevNames;
    wchar_t Printer[CapturePathChars];
    int32_t PrintDialogFlags;
    HBITMAP GrabbedBitmap;
    wchar_t MovieDir[CapturePathChars];
    int32_t AnimationFilterID;
    wchar_t AnimationExtension[CapturePathChars];
    wchar_t MovieDescription[CapturePathChars];
    int32_t AnimationType;
    int32_t AnimationCompression;
    int32_t AnimationFrameCount;
    int32_t FrameRate;
    int32_t AnimationAutomaticNaming;
    int32_t AnimationStartNumberBMP;
    wchar_t MovieName[CapturePathChars];
    const wchar_t* OleAutomatedApp;
    HCURSOR SavedCursor;      // written by the hook library when a selection is armed
    int32_t InputBlocked;     // non-zero while the magnifier is dragged: selection input is ignored
    HWND MagnifierWindow;     // brought to the top after the overlay is painted
    wchar_t DirectoryList[CaptureFolderChars];
    const wchar_t* HintInsideSelection;
    const wchar_t* HintOutsideSelection;
    const wchar_t* WidthFormat;   // one %d: the selection width line
    const wchar_t* HeightFormat;  // one %d: the selection height line
    int32_t MaxPixelArea;
};

static_assert(std::is_trivially_copyable_v<CaptureSettings>);
static_assert(std::is_standard_layout_v<CaptureSettings>);
