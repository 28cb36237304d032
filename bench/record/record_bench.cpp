// Records a 1280x720 window for 10 s at 30 frames a second (unless told otherwise) through
// the real program's hot key, once per animation filter, and prints what the recorder did:
// frames recorded, frames written as repeats (and how many of them because the writer fell
// behind), temporary-file bytes per frame against a whole frame, peak disk use (the temporary
// file and the movie, both whole as the export ends), peak working set and export time. Two
// scenes: "whole" changes every pixel with every frame (colour bands that move), "part" is a
// text window being typed into beside a page that scrolls, under a still toolbar.
// Flags: -scene=whole|part, -seconds=N, -fps=N, -size=WxH, -filters=1536,1551,1552,
// -colortype=N (the settings' colour type, 1 true colour), -threads=N (the recorder's and the
// filters' threads, 0 as many as there are processors), -out=FOLDER (default TEMP). Each filter's figures also go out as one "RESULT" line.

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
#include <memory>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

CCaptureApp theApp;

namespace {

using bench::Argument;
using bench::PrintMessageBox;

// The recorded window: a picture per frame number, shown by Show from an off-screen bitmap.
class SceneWindow {
public:
    SceneWindow(int width, int height) : width_(width), height_(height) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &SceneWindow::Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SnarvRecordBench";
        ::RegisterClassW(&wc);
        hwnd_ = ::CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                                  nullptr, nullptr, wc.hInstance, this);
    }
    virtual ~SceneWindow() {
        if (hwnd_) ::DestroyWindow(hwnd_);
    }
    HWND hwnd() const { return hwnd_; }
    virtual void Show(int frame) = 0;

protected:
    // A top-down 32-bit picture the size of width x height, its pixels in *bits.
    static HBITMAP Picture(int width, int height, uint32_t** bits) {
        BITMAPINFO info = {};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB};
        void* p = nullptr;
        win::WindowDC screen(nullptr);
        HBITMAP bitmap = ::CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &p, nullptr, 0);
        *bits = static_cast<uint32_t*>(p);
        return bitmap;
    }
    // Copies a part of a picture to the window.
    void Blit(HBITMAP picture, int x, int y, int width, int height, int fromX, int fromY) {
        win::WindowDC dc(hwnd_);
        win::MemoryDC memory(::CreateCompatibleDC(dc.get()));
        if (!dc || !memory || !picture) return;
        win::SelectObjectScope select(memory.get(), picture);
        ::BitBlt(dc.get(), x, y, width, height, memory.get(), fromX, fromY, SRCCOPY);
        ::GdiFlush();
    }
    int width_, height_;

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
    HWND hwnd_ = nullptr;
};

// The whole picture moves on with every frame: diagonal colour bands shifted by the frame
// number, so each frame differs from the one before almost everywhere.
class BandsWindow final : public SceneWindow {
public:
    BandsWindow(int width, int height) : SceneWindow(width, height) {
        // One picture twice as wide as the window: each frame shows it from another offset.
        uint32_t* p = nullptr;
        picture_.reset(Picture(2 * width, height, &p));
        if (!p) return;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 2 * width; ++x) {
                const int band = (x + y) / 8;
                p[static_cast<size_t>(y) * 2 * width + x] =
                    ((band * 53) & 255) << 16 | ((band * 97 + y) & 255) << 8 | ((band * 29 + x) & 255);
            }
    }
    void Show(int frame) override { Blit(picture_.get(), 0, 0, width_, height_, (frame * 7) % width_, 0); }

private:
    win::Bitmap picture_;
};

// Words of a made-up language, the same on every run.
class Words {
public:
    std::wstring Next() {
        const int length = 2 + static_cast<int>(Random() % 8);
        std::wstring word;
        for (int i = 0; i < length; ++i) word += static_cast<wchar_t>(L'a' + Random() % 26);
        return word;
    }
    uint32_t Random() {
        seed_ = seed_ * 1664525u + 1013904223u;
        return seed_ >> 8;
    }

private:
    uint32_t seed_ = 2024;
};

// What changes in part: a still toolbar across the top, a text window on the left being typed
// into (a character every third frame, about what a quick typist does, with a caret that
// blinks) and a page of text on the right that scrolls by 3 pixels a frame.
class TextWindow final : public SceneWindow {
public:
    TextWindow(int width, int height, int frames) : SceneWindow(width, height) {
        font_.reset(::CreateFontW(-15, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0,
                                  L"Tahoma"));
        bold_.reset(::CreateFontW(-19, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0,
                                  L"Tahoma"));
        split_ = width / 2;
        pageHeight_ = height - kToolbar + 3 * frames + 40;
        uint32_t* bits = nullptr;
        page_.reset(Picture(width - split_, pageHeight_, &bits));
        screen_.reset(Picture(width, height, &bits));
        Words words;
        for (int i = 0; i < 4000; ++i) typed_ += words.Next() + (words.Random() % 9 == 0 ? L".\n" : L" ");
        DrawPage(words);
        DrawToolbar();
    }
    void Show(int frame) override {
        Draw(frame);
        Blit(screen_.get(), 0, 0, width_, height_, 0, 0);
    }

private:
    static constexpr int kToolbar = 40;

    // The frame into the off-screen picture (the toolbar stays as drawn at the start).
    void Draw(int frame) {
        win::WindowDC screen(nullptr);
        win::MemoryDC dc(::CreateCompatibleDC(screen.get()));
        if (!dc || !screen_) return;
        win::SelectObjectScope select(dc.get(), screen_.get());
        // The text typed so far with its caret, on white.
        RECT editor = {0, kToolbar, split_ - 1, height_};
        ::FillRect(dc.get(), &editor, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        RECT text = {12, kToolbar + 8, split_ - 14, height_ - 8};
        win::SelectObjectScope font(dc.get(), font_.get());
        ::SetTextColor(dc.get(), RGB(0, 0, 0));
        ::SetBkMode(dc.get(), TRANSPARENT);
        std::wstring shown = typed_.substr(0, static_cast<size_t>(frame / 3));
        if (frame / 15 % 2 == 0) shown += L"|";
        ::DrawTextW(dc.get(), shown.c_str(), static_cast<int>(shown.size()), &text, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
        // The page, 3 pixels further down with each frame.
        win::MemoryDC page(::CreateCompatibleDC(screen.get()));
        if (!page) return;
        win::SelectObjectScope selectPage(page.get(), page_.get());
        ::BitBlt(dc.get(), split_, kToolbar, width_ - split_, height_ - kToolbar, page.get(), 0, 3 * frame, SRCCOPY);
        ::GdiFlush();
    }

    void DrawToolbar() {
        win::WindowDC screen(nullptr);
        win::MemoryDC dc(::CreateCompatibleDC(screen.get()));
        if (!dc || !screen_) return;
        win::SelectObjectScope select(dc.get(), screen_.get());
        RECT bar = {0, 0, width_, kToolbar};
        win::Brush grey(::CreateSolidBrush(RGB(236, 233, 216)));
        ::FillRect(dc.get(), &bar, grey.get());
        win::SelectObjectScope font(dc.get(), font_.get());
        ::SetBkMode(dc.get(), TRANSPARENT);
        const wchar_t* buttons[] = {L"File", L"Edit", L"View", L"Insert", L"Format", L"Tools", L"Help"};
        int x = 10;
        for (const wchar_t* b : buttons) {
            RECT r = {x, 8, x + 64, 32};
            ::DrawEdge(dc.get(), &r, EDGE_RAISED, BF_RECT);
            ::DrawTextW(dc.get(), b, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            x += 72;
        }
        RECT line = {split_ - 1, kToolbar, split_, height_};
        ::FillRect(dc.get(), &line, static_cast<HBRUSH>(::GetStockObject(GRAY_BRUSH)));
    }

    // A page of paragraphs under blue headings, black on white.
    void DrawPage(Words& words) {
        win::WindowDC screen(nullptr);
        win::MemoryDC dc(::CreateCompatibleDC(screen.get()));
        if (!dc || !page_) return;
        win::SelectObjectScope select(dc.get(), page_.get());
        const int w = width_ - split_;
        RECT all = {0, 0, w, pageHeight_};
        ::FillRect(dc.get(), &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        ::SetBkMode(dc.get(), TRANSPARENT);
        int y = 10;
        while (y < pageHeight_) {
            {
                win::SelectObjectScope font(dc.get(), bold_.get());
                ::SetTextColor(dc.get(), RGB(0, 51, 153));
                const std::wstring heading = words.Next() + L" " + words.Next();
                ::TextOutW(dc.get(), 16, y, heading.c_str(), static_cast<int>(heading.size()));
                y += 30;
            }
            win::SelectObjectScope font(dc.get(), font_.get());
            ::SetTextColor(dc.get(), RGB(0, 0, 0));
            std::wstring paragraph;
            for (int i = 0, n = 40 + static_cast<int>(words.Random() % 80); i < n; ++i) paragraph += words.Next() + L" ";
            RECT r = {16, y, w - 24, pageHeight_};
            const int height = ::DrawTextW(dc.get(), paragraph.c_str(), static_cast<int>(paragraph.size()), &r,
                                           DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
            y += height + 18;
        }
    }

    win::Font font_, bold_;
    win::Bitmap page_, screen_;
    std::wstring typed_;
    int split_ = 0;
    int pageHeight_ = 0;
};

struct Run {
    int filter = FLT_ID_AVI;
    AnimationStats stats;
    bool ok = false;
    DWORD wallMs = 0;
    uint64_t fileBytes = 0;
};

Run RecordOnce(SceneWindow& window, const std::wstring& scene, int filter, int seconds, int fps, int colorType,
               const std::wstring& out) {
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
        wcscpy_s(s.MovieName, (L"record-" + scene + L"-" + std::to_wstring(filter)).c_str());
        s.AnimationAutomaticNaming = 0;
        s.ShowFileAlreadyExist = 0;
        s.ColorType = colorType;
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
    const std::wstring colorText = Argument(L"-colortype="), threadsText = Argument(L"-threads=");
    const int threads = threadsText.empty() ? 0 : std::max(0, _wtoi(threadsText.c_str()));
    const int colorType = colorText.empty() ? 1 : _wtoi(colorText.c_str());
    std::wstring scene = Argument(L"-scene=");
    if (scene != L"part") scene = L"whole";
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
    theApp.MainWindow->Recorder().Threads = threads;
    FLTSetMovieThreads(threads);
    std::unique_ptr<SceneWindow> window;
    if (scene == L"part") window = std::make_unique<TextWindow>(width, height, seconds * fps);
    else window = std::make_unique<BandsWindow>(width, height);
    if (!window->hwnd()) {
        std::fprintf(stderr, "the window could not be made\n");
        return 2;
    }
    const std::string sceneName(scene.begin(), scene.end());
    std::printf("scene %s: window %dx%d, %d s at %d frames a second (%d frames), colour type %d\n", sceneName.c_str(),
                width, height, seconds, fps, seconds * fps, colorType);
    int failures = 0;
    for (int filter : filters) {
        const Run run = RecordOnce(*window, scene, filter, seconds, fps, colorType, out);
        const AnimationStats& st = run.stats;
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof(memory);
        ::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof(memory));
        const double perFrame = st.FramesWritten ? static_cast<double>(st.TempFileBytes) / st.FramesWritten : 0.0;
        // The temporary file and the movie are both whole when the export ends.
        const uint64_t peakDisk = st.TempFileBytes + run.fileBytes;
        std::printf("filter %d: %s; frames recorded %u of %u ticks, written %u, repeats %u (%u of them from a full "
                    "queue); temporary file %.0f bytes a frame (%.3f of a whole frame of %u); peak disk %.1f MB; "
                    "recording %lu ms, export %lu ms (%.1f ms a frame), movie %llu bytes; peak working set %.1f MiB\n",
                    filter, run.ok ? "done" : "FAILED", st.FramesQueued, st.FramesTicked, st.FramesWritten,
                    st.MissingFrames, st.QueueFullFrames, perFrame, st.FrameBytes ? perFrame / st.FrameBytes : 0.0,
                    st.FrameBytes, peakDisk / 1e6, static_cast<unsigned long>(st.RecordMs),
                    static_cast<unsigned long>(st.ExportMs),
                    st.FramesExported ? static_cast<double>(st.ExportMs) / st.FramesExported : 0.0,
                    static_cast<unsigned long long>(run.fileBytes), memory.PeakWorkingSetSize / 1048576.0);
        if (st.PlainFrames)
            std::printf("  %u frames were stored without deflating: the writer was behind\n", st.PlainFrames);
        std::printf("RESULT scene=%s filter=%d ok=%d frames=%u repeats=%u plain=%u temp_per_frame=%.0f frame_bytes=%u "
                    "peak_disk=%llu export_ms=%lu movie=%llu threads=%u\n",
                    sceneName.c_str(), filter, run.ok ? 1 : 0, st.FramesWritten, st.MissingFrames, st.PlainFrames,
                    perFrame, st.FrameBytes, static_cast<unsigned long long>(peakDisk),
                    static_cast<unsigned long>(st.ExportMs), static_cast<unsigned long long>(run.fileBytes), st.Threads);
        std::fflush(stdout);
        if (!run.ok || st.FramesExported != st.FramesWritten) ++failures;
    }
    window.reset();
    theApp.ExitInstance();
    return failures ? 1 : 0;
}
