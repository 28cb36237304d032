// Times what a user waits for on a busy full screen in the real program object: the capture a
// hot key runs (its delay's tick onwards), from the grab to a PNG or JPEG file written and
// closed, or to the clipboard, through the engine's own functions; then the stages apart: the
// grab of the whole screen, its conversion to an image and to every colour type, its export
// to every still format (each compression of TIFF and BMP too) and its placement on the
// clipboard; and the floor of a screen read under Wine (a bare BitBlt into a DIB section made
// once). Flags: -runs=N (default 9), -out=FOLDER (default TEMP), -hold (keep the picture up
// until FOLDER\stop exists, for a screenshot tool timed beside it).

#include "engine/capture_dispatch.h"
#include "engine/capture_engine.h"
#include "engine/image_conversion.h"
#include "engine/outputs.h"
#include "engine/screen_grab.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include "../bench_program.h"
#include "../busy_picture.h"

#include <afx/afxseams.h>
#include <quvrip/quvrip.h>
#include <rizadu/rizadu.h>
#include <win/handles.h>

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

CCaptureApp theApp;

namespace {

using bench::Argument;
using bench::HasFlag;
using bench::NowMs;
using bench::PrintMessageBox;

// A topmost pop-up over the whole virtual screen that shows the picture.
class BusyWindow {
public:
    explicit BusyWindow(const RECT& screen) {
        const int width = screen.right - screen.left, height = screen.bottom - screen.top;
        void* bits = nullptr;
        picture_.reset(win::CreateTopDownDib32(nullptr, width, height, &bits));
        memory_.reset(::CreateCompatibleDC(nullptr));
        if (!picture_ || !memory_) return;
        bench::PaintBusyPicture(static_cast<uint32_t*>(bits), width, height);
        ::SelectObject(memory_.get(), picture_.get());
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SnarvCaptureBenchPicture";
        ::RegisterClassW(&wc);
        window_.reset(::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, screen.left,
                                        screen.top, width, height, nullptr, nullptr, wc.hInstance, nullptr));
        if (!window_) return;
        ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(memory_.get()));
        ::ShowWindow(window_.get(), SW_SHOWNOACTIVATE);
        ::UpdateWindow(window_.get());
    }
    bool Shown() const { return static_cast<bool>(window_); }

private:
    static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM w, LPARAM l) {
        if (msg == WM_ERASEBKGND) return 1;
        if (msg == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(wnd, &ps);
            if (auto source = reinterpret_cast<HDC>(::GetWindowLongPtrW(wnd, GWLP_USERDATA))) {
                RECT client;
                ::GetClientRect(wnd, &client);
                ::BitBlt(dc, 0, 0, client.right, client.bottom, source, 0, 0, SRCCOPY);
            }
            ::EndPaint(wnd, &ps);
            return 0;
        }
        return ::DefWindowProcW(wnd, msg, w, l);
    }

    win::Bitmap picture_;
    win::MemoryDC memory_;  // deleted before the bitmap it holds (members end in reverse order)
    win::OwnedWindow window_;
};

void Pump(DWORD ms) {
    const DWORD end = ::GetTickCount() + ms;
    do {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (ms) ::Sleep(5);
    } while (ms && static_cast<LONG>(end - ::GetTickCount()) > 0);
}

// ---- timing ----

struct Timing {
    std::vector<double> Ms;
    double Min() const { return Ms.empty() ? 0 : *std::min_element(Ms.begin(), Ms.end()); }
    double Median() const {
        if (Ms.empty()) return 0;
        std::vector<double> sorted = Ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

void PrintRow(const char* stage, const char* what, const Timing& t, long long bytes = -1) {
    std::printf("%-9s %-24s min %9.2f ms  median %9.2f ms", stage, what, t.Min(), t.Median());
    if (bytes >= 0) std::printf("  %10lld bytes", bytes);
    std::printf("\n");
    std::fflush(stdout);
}

long long FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void DestroyImage(_RIMAGE* image) {
    if (!image) return;
    if (__RPALETTE* palette = RIPGetPalette(image)) RIPDestroyPalette(palette);
    RIPDestroyImage(image);
}

struct ColorType {
    int Value;
    const char* Name;
};
const ColorType kColorTypes[] = {
    {R_IMG_RGB24, "24-bit colour"}, {R_IMG_GRAY8, "256 greys"},       {R_IMG_BW, "black and white"},
    {R_IMG_PALETTE16, "16 colours"}, {R_IMG_PALETTE, "256 colours"},
};

struct Format {
    int FilterId;
    const wchar_t* Extension;
    const char* Name;
};
const Format kFormats[] = {
    {FLT_ID_BMP, L"bmp", "BMP"},   {FLT_ID_GIF, L"gif", "GIF"},   {FLT_ID_JPEG, L"jpg", "JPEG"},
    {FLT_ID_PNG, L"png", "PNG"},   {FLT_ID_TIFF, L"tif", "TIFF"}, {FLT_ID_VRX, L"vrx", "vrx"},
};

// ---- the road a user waits for ----

struct Road {
    const char* Name;
    int Destination;
    int FilterId;
    const wchar_t* Extension;
};
const Road kRoads[] = {
    {"PNG file", DestFile, FLT_ID_PNG, L"png"},
    {"JPEG file", DestFile, FLT_ID_JPEG, L"jpg"},
    {"clipboard", DestClipboard, 0, L""},
};

long long ClipboardDibBytes() {
    long long bytes = -1;
    if (!::OpenClipboard(nullptr)) return bytes;
    if (HANDLE data = ::GetClipboardData(CF_DIB)) bytes = static_cast<long long>(::GlobalSize(data));
    ::CloseClipboard();
    return bytes;
}

// The whole-screen capture as the delay's tick starts it (StartCaptureBySource with the full
// screen as source), to one destination, with what scrot does by default: no cursor, no
// sound, the file's name without a counter. Each run writes a new file.
bool TimeRoad(const Road& road, const std::wstring& folder, int runs, Timing* t, long long* bytes) {
    CaptureSettings& settings = theApp.Settings;
    settings.Shape.Source = SourceFullScreen;
    settings.Destination = road.Destination;
    settings.FilterID = road.FilterId;
    settings.ColorType = R_IMG_RGB24;
    settings.Compression = 0;
    settings.CaptureCursor = 0;
    settings.EnableSounds = 0;
    settings.AutomaticNaming = 0;
    settings.ShowFileAlreadyExist = 0;
    wcsncpy(settings.CaptureDir, folder.c_str(), std::size(settings.CaptureDir) - 1);
    wcscpy(settings.CaptureFileName, L"road");
    wcsncpy(settings.FileExtension, road.Extension, std::size(settings.FileExtension) - 1);
    const std::wstring path = folder + L"road." + road.Extension;
    CapturePropertySheet* sheet = theApp.MainWindow;
    if (!sheet) return false;
    for (int i = 0; i < runs; ++i) {
        if (road.Destination & DestFile) ::DeleteFileW(path.c_str());
        const double start = NowMs();
        const int done = sheet->StartCaptureBySource();
        t->Ms.push_back(NowMs() - start);
        if (!done) return false;
    }
    *bytes = road.Destination & DestFile ? FileSize(path) : ClipboardDibBytes();
    return *bytes > 0;
}

// The PNG road again, one engine step at a time in the order the capture takes them: where its
// time goes.
bool TimeRoadParts(const std::wstring& folder, int runs) {
    CaptureSettings& settings = theApp.Settings;
    CapturePropertySheet* sheet = theApp.MainWindow;
    CaptureEngine* engine = theApp.Engine;
    if (!sheet || !engine || !engine->Converter) return false;
    settings.Destination = DestFile;
    settings.FilterID = FLT_ID_PNG;
    wcscpy(settings.FileExtension, L"png");
    const std::wstring path = folder + L"road.png";
    Timing grab, convert, colour, file, release;
    for (int i = 0; i < runs; ++i) {
        ::DeleteFileW(path.c_str());
        double start = NowMs();
        HBITMAP bitmap = engine->GrabIntoReusedBitmap(nullptr, 0, 0);
        grab.Ms.push_back(NowMs() - start);
        start = NowMs();
        _RIMAGE* image = bitmap ? engine->Converter->ConvertGrab(bitmap, nullptr) : nullptr;
        convert.Ms.push_back(NowMs() - start);
        if (!image) return false;
        settings.CaptureImage = image;
        start = NowMs();
        CaptureOutput* output = sheet->BuildCaptureOutput(&settings);
        colour.Ms.push_back(NowMs() - start);
        if (!output) return false;
        start = NowMs();
        const bool written = engine->ExportCaptureToFile(output);
        file.Ms.push_back(NowMs() - start);
        start = NowMs();
        FreeCaptureOutput(output);
        DestroyImage(image);
        settings.CaptureImage = nullptr;
        release.Ms.push_back(NowMs() - start);
        if (!written) return false;
    }
    PrintRow("road part", "grab", grab);
    PrintRow("road part", "grab to image", convert);
    PrintRow("road part", "output record (colour)", colour);
    PrintRow("road part", "PNG file written", file, FileSize(path));
    PrintRow("road part", "images released", release);
    return true;
}

// ---- the floor of a screen read ----

// A bare BitBlt of the screen into a 32-bit DIB section made once, in one piece or in bands of
// about a megabyte: what any Win32 grab under Wine costs at least.
bool TimeBareScreenRead(const RECT& screen, bool bands, int runs, Timing* t) {
    const int width = screen.right - screen.left, height = screen.bottom - screen.top;
    void* bits = nullptr;
    win::Bitmap dib(win::CreateTopDownDib32(nullptr, width, height, &bits));
    win::WindowDC desktop(nullptr);
    win::MemoryDC memory(::CreateCompatibleDC(desktop.get()));
    if (!dib || !desktop || !memory) return false;
    win::SelectObjectScope select(memory.get(), dib.get());
    const int rows = bands ? std::max(1, (1 << 20) / (width * 4)) : height;
    for (int i = 0; i < runs; ++i) {
        const double start = NowMs();
        for (int y = 0; y < height; y += rows)
            ::BitBlt(memory.get(), 0, y, width, std::min(rows, height - y), desktop.get(), screen.left, screen.top + y, SRCCOPY);
        t->Ms.push_back(NowMs() - start);
    }
    return true;
}

// One export of the image to the file through the engine; the time in *ms.
bool Export(CaptureEngine* engine, _RIMAGE* image, const Format& format, const std::wstring& path, double* ms) {
    CaptureOutput output = {};
    output.Image = image;
    output.FilterId = format.FilterId;
    wcsncpy(output.OutputFileName, path.c_str(), MAX_PATH - 1);
    ::DeleteFileW(path.c_str());
    const double start = NowMs();
    const bool ok = engine->ExportCaptureToFile(&output);
    *ms = NowMs() - start;
    return ok;
}

}  // namespace

int main() {
    const std::wstring runsText = Argument(L"-runs=");
    const int runs = std::max(1, runsText.empty() ? 9 : _wtoi(runsText.c_str()));
    std::wstring out = Argument(L"-out=");
    if (out.empty()) {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        out = temp;
    }
    if (!out.empty() && out.back() != L'\\') out += L'\\';
    ::CreateDirectoryW(out.c_str(), nullptr);

    // The program object on a profile of its own, so no user settings change.
    const std::wstring profile = out + L"profile";
    ::CreateDirectoryW(profile.c_str(), nullptr);
    ::SetEnvironmentVariableW(L"APPDATA", profile.c_str());
    AfxSetMessageBoxAnswerer(&PrintMessageBox);
    if (!AfxWinInit(::GetModuleHandleW(nullptr), nullptr, ::GetCommandLineW(), SW_SHOWNORMAL) ||
        !theApp.InitInstance() || !theApp.Engine || !theApp.Converter) {
        std::fprintf(stderr, "the program did not start\n");
        return 2;
    }
    if (theApp.MainWindow) theApp.MainWindow->ShowWindow(SW_HIDE);
    CaptureEngine* engine = theApp.Engine;
    CaptureImageConverter* converter = theApp.Converter;
    theApp.Settings.ScaleMethod = 1;
    theApp.Settings.ScaleWidth = 100;
    theApp.Settings.ScaleHeight = 100;
    theApp.Settings.BorderPixels = 0;

    const RECT screen = {::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                         ::GetSystemMetrics(SM_XVIRTUALSCREEN) + ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
                         ::GetSystemMetrics(SM_YVIRTUALSCREEN) + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    BusyWindow busy(screen);
    if (!busy.Shown()) {
        std::fprintf(stderr, "the picture window could not be made\n");
        return 2;
    }
    Pump(500);
    std::printf("screen %ldx%ld, %d runs per figure\n", screen.right - screen.left, screen.bottom - screen.top, runs);

    int failures = 0;
    // The road first, on a program that has captured nothing yet in this run, armed as a user
    // arms it before pressing the hot key.
    if (theApp.MainWindow && !engine->RegisterCaptureHotKeys(theApp.MainWindow->m_hWnd))
        std::fprintf(stderr, "the capture hot keys were not registered\n");
    for (const Road& road : kRoads) {
        Timing t;
        long long bytes = 0;
        if (TimeRoad(road, out, runs, &t, &bytes)) {
            PrintRow("road", road.Name, t, bytes);
        } else {
            std::fprintf(stderr, "the capture to the %s failed\n", road.Name);
            ++failures;
        }
    }
    if (!TimeRoadParts(out, runs)) {
        std::fprintf(stderr, "the capture's steps failed\n");
        ++failures;
    }
    if (theApp.MainWindow) {
        ::UnregisterHotKey(theApp.MainWindow->m_hWnd, 1);
        ::UnregisterHotKey(theApp.MainWindow->m_hWnd, 2);
    }
    theApp.Settings.Destination = 0;
    for (bool bands : {false, true}) {
        Timing t;
        if (TimeBareScreenRead(screen, bands, runs, &t)) PrintRow("floor", bands ? "BitBlt in 1 MB bands" : "BitBlt whole screen", t);
    }

    // Grab: the whole screen into the engine's bitmap, as a capture does, and into a new
    // bitmap each time.
    Timing grab, fresh;
    HBITMAP grabbed = nullptr;
    for (int i = 0; i < runs; ++i) {
        double start = NowMs();
        grabbed = engine->GrabIntoReusedBitmap(nullptr, 0, 0);
        grab.Ms.push_back(NowMs() - start);
        start = NowMs();
        win::Bitmap bitmap(engine->GrabScreenArea(nullptr, 0, nullptr, 0));
        fresh.Ms.push_back(NowMs() - start);
        if (!grabbed || !bitmap) {
            std::fprintf(stderr, "the grab failed\n");
            return 1;
        }
    }
    PrintRow("grab", "full screen", grab);
    PrintRow("grab", "full screen, new bitmap", fresh);

    // Conversion as a capture makes it: the grab to the settings' image (device-independent
    // bitmap, size, masks, border), then that image to each colour type; the last image of
    // each kind is kept for the exports.
    theApp.Settings.ColorType = R_IMG_RGB24;
    Timing toImage;
    _RIMAGE* base = nullptr;
    for (int i = 0; i < runs; ++i) {
        const double start = NowMs();
        _RIMAGE* image = converter->ConvertGrab(grabbed, nullptr);
        toImage.Ms.push_back(NowMs() - start);
        DestroyImage(base);
        base = image;
    }
    PrintRow("convert", "grab to image", toImage);
    if (!base) {
        std::fprintf(stderr, "the grab could not be converted\n");
        return 1;
    }
    std::vector<_RIMAGE*> images;
    for (const ColorType& type : kColorTypes) {
        theApp.Settings.ColorType = type.Value;
        Timing t;
        _RIMAGE* kept = nullptr;
        for (int i = 0; i < runs; ++i) {
            const double start = NowMs();
            _RIMAGE* image = ConvertToColorType(converter, base, false);
            t.Ms.push_back(NowMs() - start);
            DestroyImage(kept);
            kept = image;
        }
        if (!kept) {
            std::fprintf(stderr, "the conversion to %s failed\n", type.Name);
            ++failures;
        }
        images.push_back(kept);
        PrintRow("convert", type.Name, t);
    }
    DestroyImage(base);
    theApp.Settings.ColorType = R_IMG_RGB24;

    // Export of the true-colour image to each format (a format that refuses it gets the
    // 256-colour one), then PNG of every colour type.
    auto exportRow = [&](_RIMAGE* image, const Format& format, const std::wstring& name, const char* label) {
        if (!image) return false;
        Timing t;
        bool ok = true;
        const std::wstring path = out + name;
        for (int i = 0; i < runs && ok; ++i) {
            double ms = 0;
            ok = Export(engine, image, format, path, &ms);
            t.Ms.push_back(ms);
        }
        if (ok) PrintRow("export", label, t, FileSize(path));
        return ok;
    };
    theApp.Settings.Compression = 0;  // the first position: none, or JPEG quality 90
    for (const Format& format : kFormats) {
        const std::wstring name = std::wstring(L"capture.") + format.Extension;
        std::string label = std::string(format.Name) + " 24-bit";
        if (exportRow(images[0], format, name, label.c_str())) continue;
        label = std::string(format.Name) + " 256 colours";
        if (!exportRow(images[4], format, name, label.c_str())) {
            std::fprintf(stderr, "the export to %s failed\n", format.Name);
            ++failures;
        }
    }
    // The compressions of our own TIFF and BMP writers (the rows above are uncompressed).
    struct Compressed {
        const Format& Target;
        size_t Image;  // index into images
        int Compression;
        const wchar_t* Name;
        const char* Label;
    };
    const Compressed compressed[] = {
        {kFormats[4], 0, 1, L"capture-lzw.tif", "TIFF 24-bit LZW"},
        {kFormats[4], 0, 2, L"capture-packbits.tif", "TIFF 24-bit PackBits"},
        {kFormats[4], 4, 1, L"capture-lzw-256.tif", "TIFF 256 colours LZW"},
        {kFormats[0], 4, 1, L"capture-rle8.bmp", "BMP 256 colours RLE8"},
        {kFormats[0], 3, 1, L"capture-rle4.bmp", "BMP 16 colours RLE4"},
    };
    for (const Compressed& c : compressed) {
        theApp.Settings.Compression = c.Compression;
        if (!exportRow(images[c.Image], c.Target, c.Name, c.Label)) {
            std::fprintf(stderr, "the export to %s failed\n", c.Label);
            ++failures;
        }
    }
    theApp.Settings.Compression = 0;

    // Clipboard: the packed DIB placed with SetClipboardData (CF_DIB), as the clipboard
    // destination does, of the true-colour image; then the whole way from the grab.
    if (images[0]) {
        auto placeOnClipboard = [&](_RIMAGE* image) {
            CaptureOutput output = {};
            output.Image = image;
            return CopyCaptureToClipboard(&output);
        };
        auto clipboardBytes = []() -> long long {
            long long bytes = -1;
            if (!::OpenClipboard(nullptr)) return bytes;
            if (HANDLE data = ::GetClipboardData(CF_DIB)) bytes = static_cast<long long>(::GlobalSize(data));
            ::CloseClipboard();
            return bytes;
        };
        Timing place, whole;
        bool ok = true;
        for (int i = 0; i < runs && ok; ++i) {
            const double start = NowMs();
            ok = placeOnClipboard(images[0]);
            place.Ms.push_back(NowMs() - start);
        }
        for (int i = 0; i < runs && ok; ++i) {
            const double start = NowMs();
            HBITMAP bitmap = engine->GrabIntoReusedBitmap(nullptr, 0, 0);
            _RIMAGE* image = bitmap ? converter->ConvertGrab(bitmap, nullptr) : nullptr;
            ok = image && placeOnClipboard(image);
            whole.Ms.push_back(NowMs() - start);
            DestroyImage(image);
        }
        if (ok) {
            const long long bytes = clipboardBytes();
            PrintRow("clipboard", "CF_DIB 24-bit", place, bytes);
            PrintRow("clipboard", "grab to CF_DIB", whole, bytes);
        } else {
            std::fprintf(stderr, "the clipboard placement failed\n");
            ++failures;
        }
    }
    for (size_t i = 1; i < images.size(); ++i) {
        const std::wstring name = L"capture-type" + std::to_wstring(kColorTypes[i].Value) + L".png";
        const std::string label = std::string("PNG ") + kColorTypes[i].Name;
        if (!exportRow(images[i], kFormats[3], name, label.c_str())) {
            std::fprintf(stderr, "the PNG export of %s failed\n", kColorTypes[i].Name);
            ++failures;
        }
    }
    for (_RIMAGE* image : images) DestroyImage(image);

    if (HasFlag(L"-hold")) {
        // The picture stays up for the screenshot tool until the script says it is done.
        std::printf("READY\n");
        std::fflush(stdout);
        const std::wstring stop = out + L"stop";
        const DWORD end = ::GetTickCount() + 300000;
        while (::GetFileAttributesW(stop.c_str()) == INVALID_FILE_ATTRIBUTES &&
               static_cast<LONG>(end - ::GetTickCount()) > 0)
            Pump(50);
    }
    theApp.ExitInstance();
    return failures ? 1 : 0;
}
