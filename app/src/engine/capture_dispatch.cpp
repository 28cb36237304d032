// Starting the capture the Source setting asks for, turning the grab into the current image,
// and handing it to each chosen destination in a fixed order.

#include "engine/capture_dispatch.h"

#include "engine/capture_engine.h"
#include "engine/screen_grab.h"
#include "engine/selection_overlay.h"
#include "engine/image_conversion.h"
#include "engine/outputs.h"
#include "engine/send_to_application.h"
#include "pages/destination_page.h"
#include "settings/output_names.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"
#include "shell/resource_strings.h"
#include "startup/startup_trace.h"

#include <quvrip/quvrip.h>
#include <snarvhk.h>
#include <snarvintl/resource.h>
#include <tbqcomponent/tbqcomponent.h>
#include <tbqctl/tbqctl.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The palette is fetched and destroyed before the image, because it can only be reached through
// the image. A null image is accepted, so callers need no check of their own.
void ReleaseImage(_RIMAGE* image) {
    if (!image) return;
    if (__RPALETTE* palette = RIPGetPalette(image)) RIPDestroyPalette(palette);
    RIPDestroyImage(image);
}

// Clearing the pointer after the release lets this run twice in a row, and keeps later code from
// using an image that is gone.
void ReleaseCurrentImage(CaptureSettings& settings) {
    ReleaseImage(static_cast<_RIMAGE*>(settings.CaptureImage));
    settings.CaptureImage = nullptr;
}

// Stays silent while the animation destination is chosen, whatever the sound setting says.
void PlaySoundIf(const CaptureSettings& settings, const wchar_t* event) {
    if (settings.EnableSounds && !(settings.Destination & DestAnimation)) TbqSound::PlaySoundEvent(event);
}

// Waits (pumping) until some window is in the foreground; bounded, so a desktop with no
// active window does not hang the capture.
HWND WaitForForegroundWindow() {
    // 200 rounds with a 10 ms sleep give up after roughly two seconds, plus whatever time the
    // dispatched messages take.
    for (int i = 0; i < 200; ++i) {
        if (HWND foreground = ::GetForegroundWindow()) return foreground;
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A quit message taken out of the queue here would be lost to the outer message loop,
            // so it is posted again before giving up.
            if (msg.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(msg.wParam));
                return nullptr;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::Sleep(10);
    }
    // With null the caller has no window to grab, unless it finds one under the cursor.
    return nullptr;
}

// wcsncpy adds no terminator when the text fills the buffer, so the last element is set by hand:
// at most 259 characters are kept. Null text leaves the target as it was.
void CopyText(wchar_t (&target)[MAX_PATH], const wchar_t* text) {
    if (!text) return;
    wcsncpy(target, text, MAX_PATH - 1);
    target[MAX_PATH - 1] = L'\0';
}

}  // namespace

// Frees only what the output owns, its converted image and its own memory. The printer handles in
// it are copies of those in the settings and stay untouched. The memory came from calloc, so it
// must go back through free.
void FreeCaptureOutput(CaptureOutput* output) {
    if (!output) return;
    ReleaseImage(output->Image);
    std::free(output);
}

// Both rectangles start at 0,0, so the sizes alone set the scale: a source of 800 x 600 drawn to
// 400 x 300 comes out at half size.
int StretchWholeImage(_RS* rs, _RIMAGE* dest, long destWidth, long destHeight, _RIMAGE* source, long srcWidth,
                      long srcHeight) {
    return RIPStretchBlitInContext(rs, dest, 0, 0, destWidth, destHeight, nullptr, source, 0, 0, srcWidth, srcHeight,
                                   nullptr, RIP_ROP_COPY);
}

// Window, client area, menu and scrolling captures set the state and the tray icon before they
// begin, since the grab runs inside this call. Rectangle, ellipse and freehand go to the region
// selection instead. An unknown source does nothing and returns 0.
int CapturePropertySheet::StartCaptureBySource() {
    CaptureSettings& settings = CaptureApp().Settings;
    switch (settings.Shape.Source) {
    case SourceWindow:
    case SourceClientArea:
    case SourceMenu:
        State = Capturing;
        SetTrayIcon(2);
        // Only these three sources branch to a recording here; the others go on to their usual
        // capture even with the animation destination set.
        if (settings.Destination & DestAnimation) return StartAnimationRecording();
        return CaptureWindowOrScreen(0, 0, 0);
    case SourceFullScreen: return CaptureWindowOrScreen(1, 0, 0);
    case SourceRectangle:
    case SourceEllipse:
    case SourceFreehand: return StartRegionSelection();
    case SourceScrollingWindow:
        State = Capturing;
        SetTrayIcon(2);
        return CaptureWindowOrScreen(0, 1, 0);
    case SourceMonitor: return CaptureWindowOrScreen(1, 0, settings.Shape.Monitor);
    default: return 0;
    }
}

// Returns 1 only when the grab, the conversion and every chosen destination succeeded. A nonzero
// screen takes precedence over scrolling, and monitor is used only with screen. The new image
// stays in the settings afterwards, until a later capture replaces it.
int CapturePropertySheet::CaptureWindowOrScreen(int screen, int scrolling, int monitor) {
    CCaptureApp& app = CaptureApp();
    CaptureEngine* engine = app.Engine;
    if (!engine) return 0;
    CaptureSettings& settings = app.Settings;
    PlaySoundIf(settings, L"CaptureStartSound");

    HWND target = nullptr;
    HBITMAP grabbed = nullptr;
    // The engine keeps the bitmap of a screen or window grab for the next capture.
    bool reused = false;
    if (screen) {
        StartupMark("grab");
        grabbed = engine->GrabIntoReusedBitmap(nullptr, settings.CaptureCursor ? GrabDrawCursor : 0, monitor);
        StartupMark("grabbed");
        reused = true;
    } else if (scrolling) {
        if (settings.CaptureUnderCursor) {
            // A window stored in the settings wins over the one under the cursor, which is looked
            // up only when none is stored.
            target = settings.TargetWindow;
            if (!target) {
                POINT cursor;
                if (::GetCursorPos(&cursor)) target = ::WindowFromPoint(cursor);
            }
        }
        // IsWindow turns away a stored handle whose window has since been destroyed.
        if (target && ::IsWindow(target)) {
            grabbed = CaptureScrollingWindow(engine, target);
        } else {
            // Nothing to scroll: reported like a menu search that found no menu.
            State = Ended;
            PendingError = ErrorInvalidSelection;
        }
    } else {
        int flags = 0;
        if (settings.Shape.Source == SourceClientArea) flags |= GrabClientArea;
        if (settings.Shape.Source == SourceMenu) {
            if (settings.CascadingMenu) flags |= GrabCascadingMenus;
            if (settings.MenuBar) flags |= GrabMenuBar;
            if (settings.EraseMenuBackground) flags |= GrabEraseMenuBackground;
        }
        if (settings.CaptureCursor) flags |= GrabDrawCursor;
        target = WaitForForegroundWindow();
        if (settings.CaptureUnderCursor) {
            HWND under = settings.TargetWindow;
            if (!under) {
                POINT cursor;
                if (::GetCursorPos(&cursor)) under = ::WindowFromPoint(cursor);
            }
            // When no valid window lies under the cursor, the foreground window found above
            // remains the target.
            if (under && ::IsWindow(under)) target = under;
        }
        if (target) {
            grabbed = engine->GrabIntoReusedBitmap(target, flags, 0);
            reused = true;
        }
    }

    settings.GrabbedBitmap = grabbed;
    int result = 0;
    if (grabbed) {
        HPALETTE palette = CreateScreenPalette(target);
        // The old image goes before the conversion, so a failed conversion leaves null here and
        // not the picture of an earlier capture.
        ReleaseCurrentImage(settings);
        settings.CaptureImage = engine->Converter ? engine->Converter->ConvertGrab(grabbed, palette) : nullptr;
        StartupMark("converted");
        if (settings.CaptureImage && DispatchCaptureOutputs()) {
            PlaySoundIf(settings, L"CaptureStartEnd");
            result = 1;
        }
        // The palette is kept until the destinations have run, then deleted on success and failure
        // alike.
        if (palette) ::DeleteObject(palette);
        // Only a scrolling grab belongs to this method. Deleting a reused bitmap would leave the
        // engine holding a dead handle.
        if (!reused) ::DeleteObject(grabbed);
    }
    settings.GrabbedBitmap = nullptr;
    return result;
}

int CapturePropertySheet::CaptureSelectedRegion() {
    CCaptureApp& app = CaptureApp();
    CaptureEngine* engine = app.Engine;
    if (!engine) return 0;
    CaptureSettings& settings = app.Settings;
    if (settings.EnableSounds) TbqSound::PlaySoundEvent(L"CaptureStartSound");

    // The area is cut from the picture the user selected on, so neither the overlay nor the
    // magnifier can land in it; without a frozen copy the live screen is all there is.
    HBITMAP grabbed = CutFromFrozenScreen(SelectionRect, settings.MenuBackgroundColor);
    if (!grabbed) grabbed = engine->GrabScreenArea(nullptr, GrabSelectionRect, nullptr, 0);
    settings.GrabbedBitmap = grabbed;

    // -1: nothing could be grabbed or converted, and nobody has told the user yet; 0: a
    // destination (or the size check) failed and said so itself.
    int result = -1;
    if (grabbed) {
        HPALETTE palette = CreateScreenPalette(nullptr);
        ReleaseCurrentImage(settings);
        settings.CaptureImage = engine->Converter ? engine->Converter->ConvertGrab(grabbed, palette) : nullptr;
        // A refused width counts as already reported, so the result is 0 and not -1.
        if (!settings.CaptureImage && engine->Converter && engine->Converter->RefusedWidth) result = 0;
        if (settings.CaptureImage) {
            result = 0;
            // The overlay goes before the destinations run, as they may show messages or bring the
            // main window forward. It is left up when there is no image.
            DestroySelectionOverlay();
            if (DispatchCaptureOutputs()) {
                if (settings.EnableSounds) TbqSound::PlaySoundEvent(L"CaptureStartEnd");
                result = 1;
            }
        }
        if (palette) ::DeleteObject(palette);
        ::DeleteObject(grabbed);
    }
    settings.GrabbedBitmap = nullptr;
    // Unlike a window or screen capture, a region capture keeps no image once its destinations are
    // done.
    ReleaseCurrentImage(settings);
    return result;
}

// Gathers what the chosen destinations need into one block, which the caller releases with
// FreeCaptureOutput. Null means that a converter, engine or image is lacking, or that memory or
// the colour conversion failed.
CaptureOutput* CapturePropertySheet::BuildCaptureOutput(CaptureSettings* settings) {
    CCaptureApp& app = CaptureApp();
    if (!settings || !app.Converter || !app.Engine || !settings->CaptureImage) return nullptr;
    // Zeroed memory leaves the fields of destinations that were not chosen empty.
    auto* output = static_cast<CaptureOutput*>(std::calloc(1, sizeof(CaptureOutput)));
    if (!output) return nullptr;
    // The destination page's current printer choice counts while that page exists; otherwise the
    // stored destination bits decide.
    const bool printResolution = DestinationPage ? DestinationPage->PrinterChecked != 0 : (settings->Destination & DestPrinter) != 0;
    output->Image = ConvertToColorType(app.Converter, static_cast<_RIMAGE*>(settings->CaptureImage), printResolution);
    if (!output->Image) {
        std::free(output);
        return nullptr;
    }
    const int destination = settings->Destination;
    if (destination & DestFile) {
        output->FilterId = settings->FilterID;
        // An empty name is the sign of failure that DispatchCaptureOutputs tests before it writes.
        if (!BuildOutputFileName(output->OutputFileName, settings->CaptureFileName, settings->CaptureDir,
                                 settings->FileExtension, settings->AutomaticNaming != 0, settings->StartNumberBMP))
            output->OutputFileName[0] = L'\0';
    }
    if (destination & DestPrinter) {
        CopyText(output->PrinterDeviceName, settings->PrinterDeviceName);
        CopyText(output->PrinterDriverName, settings->PrinterDriverName);
        output->DevMode = settings->PrinterDevMode;
        output->DevNames = settings->PrinterDevNames;
    }
    if (destination & DestApplication) CopyText(output->ProgId, settings->OleAutomatedApp);
    return output;
}

// A failing destination sets the result to 0 but does not stop those after it, so 1 means that
// none failed. Without an output block nothing is attempted.
int CapturePropertySheet::DispatchCaptureOutputs() {
    CCaptureApp& app = CaptureApp();
    CaptureSettings& settings = app.Settings;
    CaptureOutput* output = BuildCaptureOutput(&settings);
    if (!output) return 0;
    const int destination = settings.Destination;
    int result = 1;

    if ((destination & DestClipboard) && !CopyCaptureToClipboard(output)) result = 0;

    if (destination & DestFile) {
        bool write = true;
        if (!output->OutputFileName[0]) {
            // The name did not fit: nothing is written, and the user is told.
            TbqComponent::MessageMgr::ShowError(LoadResourceString(IDS_ERROR_NAME_TOO_LONG), m_hWnd);
            write = false;
            result = 0;
        } else if (settings.ShowFileAlreadyExist && ::GetFileAttributesW(output->OutputFileName) != INVALID_FILE_ATTRIBUTES) {
            // The pending error is set before the report is made. A zero answer skips the write
            // but leaves the result alone, so keeping the existing file is not a failure.
            PendingError = ErrorFileExists;
            write = ReportCaptureError(1) != 0;
        }
        if (write) {
            StartupMark("export");
            // The engine needs no null check here, because BuildCaptureOutput gives no output
            // without one.
            const bool exported = app.Engine->ExportCaptureToFile(output);
            StartupMark("exported");
            if (!exported) {
                State = Ended;
                PendingError = ErrorExportFailed;
                result = 0;
            } else if (settings.AutomaticNaming) {
                // The number advances only after a successful export, so a failed one does not use
                // it up. It wraps at the top: 998 becomes 999, and 999 becomes 0.
                settings.StartNumberBMP = settings.StartNumberBMP >= 999 ? 0 : settings.StartNumberBMP + 1;
            }
        }
    }

    if ((destination & DestPrinter) && !PrintCapture(output)) result = 0;

    if ((destination & DestFontIdentification) && !app.Engine->IdentifyFontInCapture(m_hWnd, output)) result = 0;

    if (destination & DestAnimation) result = 0;

    if (destination & DestApplication) {
        const bool sent = SendCaptureToApplication(output);
        if (sent) {
            // After a successful send the main window is brought back to the front and its full
            // title is set again.
            SetForegroundWindow();
            ::SetActiveWindow(m_hWnd);
            SetWindowText(kProductFullTitle);
        } else {
            result = 0;
        }
    }

    // Without the resizable box the last selection is forgotten, even if a destination failed. A
    // freehand shape also gives up its points and has its bounds set to -1.
    if (!settings.ShowResizeableBox) {
        switch (settings.Shape.Source) {
        case SourceRectangle: RememberedRectangle = RECT{}; break;
        case SourceEllipse: RememberedEllipse = RECT{}; break;
        case SourceFreehand:
            SNARVFreePolyPoints(&settings.Shape);
            RememberedFreehand = RECT{};
            settings.Shape.Bounds = RECT{-1, -1, -1, -1};
            break;
        default: break;
        }
    }

    FreeCaptureOutput(output);
    return result;
}
