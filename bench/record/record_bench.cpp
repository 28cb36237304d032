// Records a window that changes every frame (1280x720, 10 s at 30 frames a second unless told
// otherwise) through the real program's hot key, once per animation filter, and prints what
// the recorder did: frames recorded, frames written as repeats (and how many of them because
// the writer fell behind), temporary-file bytes per frame, peak working set, export time.
// Flags: -seconds=N, -fps=N, -size=WxH, -filters=1536,1551,1552, -out=FOLDER (default TEMP).

#include "engine/animation_recorder.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include "../bench_program.h"

#include <afx/afxseams.h>
#include <rizadu/rizadu.h>
#include <win/handles.h>

#include <windows.h>

#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

CCaptureApp theApp;

namespace {

using bench::Argument;
using bench::PrintMessageBox;

// A window whose whole picture moves on with every frame the recorder takes: diagonal colour
// bands shifted by the frame number, so each frame differs from the one before almost
// everywhere.
class BusyWindow {
public:
    BusyWindow(int width, int height) : width_(width), height_(height) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &BusyWindow::Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SnarvRecordBench";
        ::RegisterClassW(&wc);
        hwnd_ = ::CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                                  nullptr, nullptr, wc.hInstance, this);
        // One picture twice as wide as the window: each frame shows it from another offset.
        BITMAPINFO info = {};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2 * width, -height, 1, 32, BI_RGB};
        void* bits = nullptr;
        win::WindowDC screen(nullptr);
        picture_.reset(::CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        if (bits) {
            auto* p = static_cast<uint32_t*>(bits);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < 2 * width; ++x) {
                    const int band = (x + y) / 8;
                    p[static_cast<size_t>(y) * 2 * width + x] =
                        ((band * 53) & 255) << 16 | ((band * 97 + y) & 255) << 8 | ((band * 29 + x) & 255);
                }
        }
    }
    ~BusyWindow() {
        if (hwnd_) ::DestroyWindow(hwnd_);
    }
    HWND hwnd() const { return hwnd_; }
    void Show(int frame) {
        win::WindowDC dc(hwnd_);
        win::MemoryDC memory(::CreateCompatibleDC(dc.get()));
        if (!dc || !memory || !picture_) return;
        win::SelectObjectScope select(memory.get(), picture_.get());
        ::BitBlt(dc.get(), 0, 0, width_, height_, memory.get(), (frame * 7) % width_, 0, SRCCOPY);
        ::GdiFlush();
    }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_PAINT) {
            PAINTSTRUCT ps;
            ::BeginPaint(hwnd, &ps);
            ::EndPaint(hwnd, &ps);
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    int width_, height_;
    HWND hwnd_ = nullptr;
    win::Bitmap picture_;
};

struct Run {
    int filter = FLT_ID_AVI;
    AnimationStats stats;
    bool ok = false;
    DWORD wallMs = 0;
    uint64_t fileBytes = 0;
};

Run RecordOnce(BusyWindow& window, int filter, int seconds, int fps, const std::wstring& out) {
    Run run;
    run.filter = filter;
    CapturePropertySheet& sheet = *theApp.MainWindow;
    CaptureSettings& s = theApp.Settings;
    auto apply = [&] {
        s.Shape.Source = SourceWindow;
        s.Destination = DestAnimation;
        s.FrameRate = fps;
        s.AnimationDuration = seconds;
        s.AnimationFilterID = filter;
        wcscpy_s(s.AnimationExtension, filter == FLT_ID_GIF_ANIMATED ? L"gif" : L"avi");
        s.MovieDescription[0] = L'\0';
        s.AnimationCompression = 0;
        wcscpy_s(s.MovieDir, out.c_str());
        wcscpy_s(s.MovieName, (L"record-" + std::to_wstring(filter)).c_str());
        s.AnimationAutomaticNaming = 0;
        s.ShowFileAlreadyExist = 0;
        s.ColorType = 1;
        s.ScaleMethod = 1;
        s.ScaleWidth = 100;
        s.ScaleHeight = 100;
        s.BorderPixels = 0;
        s.EnableSounds = 0;
        s.NotifyEndCapture = 0;
        s.ShowReadyToCapture = 0;
        s.HideIconWhenCapturing = 0;
        s.CaptureCursor = 0;
        s.CaptureUnderCursor = 0;
        s.DelayMode = 0;
    };
    apply();
    sheet.LoadPagesFromSettings();
    sheet.ArmCapture();
    if (sheet.State != Armed) return run;
    apply();
    ::SetForegroundWindow(window.hwnd());
    window.Show(0);
    const DWORD start = ::GetTickCount();
    sheet.PostMessage(WM_HOTKEY, 1, 0);
    int shown = 0;
    bool started = false;
    while (::GetTickCount() - start < static_cast<DWORD>(seconds) * 1000u + 600000u) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
            if (s.AnimationFrameCount != shown) window.Show(shown = s.AnimationFrameCount);
        }
        if (s.AnimationFrameCount != shown) window.Show(shown = s.AnimationFrameCount);
        if (sheet.State == Capturing || sheet.State == StopRequested) started = true;
        if (started && sheet.State == Armed) break;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
    run.wallMs = ::GetTickCount() - start;
    run.ok = started && sheet.State == Armed;
    run.stats = sheet.Recorder().Stats;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (::GetFileAttributesExW(run.stats.MovieFile, GetFileExInfoStandard, &data))
        run.fileBytes = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    sheet.RestoreMainWindow();
    sheet.ShowWindow(SW_HIDE);
    return run;
}

}  // namespace

int main() {
    const std::wstring secondsText = Argument(L"-seconds="), fpsText = Argument(L"-fps="), sizeText = Argument(L"-size=");
    const int seconds = secondsText.empty() ? 10 : std::max(1, _wtoi(secondsText.c_str()));
    const int fps = fpsText.empty() ? 30 : std::max(1, _wtoi(fpsText.c_str()));
    int width = 1280, height = 720;
    if (const size_t x = sizeText.find(L'x'); x != std::wstring::npos) {
        width = std::max(16, _wtoi(sizeText.c_str()));
        height = std::max(16, _wtoi(sizeText.c_str() + x + 1));
    }
    std::vector<int> filters;
    std::wstring list = Argument(L"-filters=");
    if (list.empty()) list = L"1536,1551,1552";
    for (const wchar_t* p = list.c_str(); *p;) {
        filters.push_back(_wtoi(p));
        while (*p && *p != L',') ++p;
        if (*p) ++p;
    }
    std::wstring out = Argument(L"-out=");
    if (out.empty()) {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        out = temp;
    }
    while (!out.empty() && out.back() == L'\\') out.pop_back();
    ::CreateDirectoryW(out.c_str(), nullptr);

    // The program object on a profile of its own, so no user settings change.
    const std::wstring profile = out + L"\\profile";
    ::CreateDirectoryW(profile.c_str(), nullptr);
    ::SetEnvironmentVariableW(L"APPDATA", profile.c_str());
    AfxSetMessageBoxAnswerer(&PrintMessageBox);
    if (!AfxWinInit(::GetModuleHandleW(nullptr), nullptr, ::GetCommandLineW(), SW_SHOWNORMAL) ||
        !theApp.InitInstance() || !theApp.MainWindow) {
        std::fprintf(stderr, "the program did not start\n");
        return 2;
    }
    theApp.MainWindow->ShowWindow(SW_HIDE);
    BusyWindow window(width, height);
    if (!window.hwnd()) {
        std::fprintf(stderr, "the window could not be made\n");
        return 2;
    }
    std::printf("window %dx%d, %d s at %d frames a second (%d frames)\n", width, height, seconds, fps, seconds * fps);
    int failures = 0;
    for (int filter : filters) {
        const Run run = RecordOnce(window, filter, seconds, fps, out);
        const AnimationStats& st = run.stats;
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof(memory);
        ::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof(memory));
        const double perFrame = st.FramesWritten ? static_cast<double>(st.TempFileBytes) / st.FramesWritten : 0.0;
        std::printf("filter %d: %s; frames recorded %u of %u ticks, written %u, repeats %u (%u of them from a full "
                    "queue); temporary file %.0f bytes a frame (a whole frame %u); recording %lu ms, export %lu ms "
                    "(%.1f ms a frame), movie %llu bytes; peak working set %.1f MiB\n",
                    filter, run.ok ? "done" : "FAILED", st.FramesQueued, st.FramesTicked, st.FramesWritten,
                    st.MissingFrames, st.QueueFullFrames, perFrame, st.FrameBytes, static_cast<unsigned long>(st.RecordMs),
                    static_cast<unsigned long>(st.ExportMs),
                    st.FramesExported ? static_cast<double>(st.ExportMs) / st.FramesExported : 0.0,
                    static_cast<unsigned long long>(run.fileBytes), memory.PeakWorkingSetSize / 1048576.0);
        std::fflush(stdout);
        if (!run.ok || st.FramesExported != st.FramesWritten) ++failures;
    }
    theApp.ExitInstance();
    return failures ? 1 : 0;
}
