// Times a headless capture as a script runs it: Snarv.exe started with a profile file that
// captures the whole (busy) screen to a PNG, from process start until the file is complete
// (it opens without sharing, so no handle of the writer is left, and ends with its IEND
// chunk), beside the start of a trivial program under the same Wine server (the floor).
// Flags: -runs=N (default 9), -out=FOLDER (default TEMP\snarv-headless), -picture=plasma or
// -picture=busy (what covers the screen meanwhile), -handshake (before each run print
// "SCROT <n>" and wait for FOLDER\scrot-<n>.done, so a screenshot tool is timed between the
// runs on the same picture), -hold (keep the picture up until FOLDER\stop exists).

#include <windows.h>

#include <mmsystem.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <win/handles.h>

#include "../bench_program.h"
#include "../busy_picture.h"

namespace {

using bench::Argument;
using bench::HasFlag;
using bench::NowMs;

void Pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// ---- the picture on the screen ----

uint32_t g_seed = 20240521u;
uint32_t Random() {
    g_seed = g_seed * 1664525u + 1013904223u;
    return g_seed >> 8;
}

// A plasma: each colour channel a midpoint-displacement fractal (diamond-square) of its own,
// so every pixel differs from its neighbours a little, as in a photo, and the whole screen is
// costly to compress.
void PaintPlasma(uint32_t* pixels, int width, int height) {
    int size = 1;
    while (size + 1 < std::max(width, height)) size *= 2;
    const int n = size + 1;
    std::vector<float> grid(static_cast<size_t>(n) * n);
    auto at = [&](int x, int y) -> float& { return grid[static_cast<size_t>(y) * n + x]; };
    auto noise = [](float scale) { return (static_cast<float>(Random() % 2001) / 1000.0f - 1.0f) * scale; };
    for (int channel = 0; channel < 3; ++channel) {
        for (int y : {0, size})
            for (int x : {0, size}) at(x, y) = 128.0f + noise(100.0f);
        float scale = 110.0f;
        for (int step = size; step > 1; step /= 2, scale *= 0.58f) {
            const int half = step / 2;
            for (int y = half; y < n; y += step)
                for (int x = half; x < n; x += step)
                    at(x, y) = (at(x - half, y - half) + at(x + half, y - half) + at(x - half, y + half) +
                                at(x + half, y + half)) / 4.0f + noise(scale);
            for (int y = 0; y < n; y += half)
                for (int x = (y / half) % 2 ? 0 : half; x < n; x += step) {
                    float sum = 0;
                    int count = 0;
                    if (x >= half) sum += at(x - half, y), ++count;
                    if (x + half < n) sum += at(x + half, y), ++count;
                    if (y >= half) sum += at(x, y - half), ++count;
                    if (y + half < n) sum += at(x, y + half), ++count;
                    at(x, y) = sum / static_cast<float>(count) + noise(scale);
                }
        }
        const int shift = 16 - 8 * channel;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t value = static_cast<uint32_t>(std::clamp(at(x, y), 0.0f, 255.0f));
                pixels[static_cast<size_t>(y) * width + x] |= value << shift;
            }
    }
}

// A topmost pop-up over the whole virtual screen that shows the picture.
class Picture {
public:
    Picture(const RECT& screen, bool plasma) {
        const int width = screen.right - screen.left, height = screen.bottom - screen.top;
        void* bits = nullptr;
        bitmap_ = win::CreateTopDownDib32(nullptr, width, height, &bits);
        memory_ = ::CreateCompatibleDC(nullptr);
        if (!bitmap_ || !memory_) return;
        std::memset(bits, 0, static_cast<size_t>(width) * height * 4);
        if (plasma) PaintPlasma(static_cast<uint32_t*>(bits), width, height);
        else bench::PaintBusyPicture(static_cast<uint32_t*>(bits), width, height);
        old_ = ::SelectObject(memory_, bitmap_);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SnarvHeadlessBenchPicture";
        ::RegisterClassW(&wc);
        window_ = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, wc.lpszClassName, L"", WS_POPUP,
                                    screen.left, screen.top, width, height, nullptr, nullptr, wc.hInstance, nullptr);
        if (!window_) return;
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(memory_));
        ::ShowWindow(window_, SW_SHOWNOACTIVATE);
        ::UpdateWindow(window_);
    }
    ~Picture() {
        if (window_) ::DestroyWindow(window_);
        if (memory_) {
            if (old_) ::SelectObject(memory_, old_);
            ::DeleteDC(memory_);
        }
        if (bitmap_) ::DeleteObject(bitmap_);
    }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    bool Shown() const { return window_ != nullptr; }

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

    HBITMAP bitmap_ = nullptr;
    HDC memory_ = nullptr;
    HGDIOBJ old_ = nullptr;
    HWND window_ = nullptr;
};

// ---- the runs ----

struct Figures {
    std::vector<double> Ms;
    double Min() const { return Ms.empty() ? 0 : *std::min_element(Ms.begin(), Ms.end()); }
    double Median() const {
        if (Ms.empty()) return 0;
        std::vector<double> sorted = Ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

bool WriteUtf16File(const std::wstring& path, const std::wstring& text) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const wchar_t mark = 0xFEFF;
    DWORD written = 0;
    bool ok = ::WriteFile(file, &mark, sizeof(mark), &written, nullptr) != FALSE;
    ok = ok && ::WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
    ::CloseHandle(file);
    return ok;
}

// The environment of this process with APPDATA replaced (so no settings of the user change).
std::wstring EnvironmentWith(const std::wstring& appData) {
    std::wstring block = L"APPDATA=" + appData + L'\0';
    wchar_t* current = ::GetEnvironmentStringsW();
    for (const wchar_t* v = current; *v; v += wcslen(v) + 1)
        if (_wcsnicmp(v, L"APPDATA=", 8) != 0) block += std::wstring(v) + L'\0';
    ::FreeEnvironmentStringsW(current);
    return block + L'\0';
}

bool Start(const std::wstring& program, const std::wstring& arguments, const std::wstring* environment,
           PROCESS_INFORMATION* info) {
    std::wstring commandLine = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW si = {sizeof(si)};
    return ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                            environment ? const_cast<wchar_t*>(environment->data()) : nullptr, nullptr, &si,
                            info) != FALSE;
}

// The file is complete: nobody holds it open and it ends with the PNG end chunk.
bool CompletePng(const std::wstring& path, long long* size) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER length = {};
    bool complete = false;
    if (::GetFileSizeEx(file, &length) && length.QuadPart >= 8 + 12) {
        LARGE_INTEGER end;
        end.QuadPart = length.QuadPart - 12;
        unsigned char tail[12] = {};
        DWORD read = 0;
        static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        complete = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::ReadFile(file, tail, 12, &read, nullptr) &&
                   read == 12 && std::memcmp(tail, kEnd, 12) == 0;
        *size = length.QuadPart;
    }
    ::CloseHandle(file);
    return complete;
}

HWND MainWindowOf(DWORD processId) {
    struct Search {
        DWORD pid;
        HWND found;
    } search = {processId, nullptr};
    ::EnumWindows(
        [](HWND wnd, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(wnd, &pid);
            wchar_t title[64] = {};
            ::GetWindowTextW(wnd, title, 64);
            if (pid != s->pid || wcscmp(title, L"Tobek CAPTURE 17") != 0) return TRUE;
            s->found = wnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Ends the profile instance, which stays armed after a full-screen capture, as a user would
// (WM_CLOSE to its hidden main window); its exit code, or -1 when it had to be ended by force.
long CloseProgram(const PROCESS_INFORMATION& info) {
    long code = -1;
    const double end = NowMs() + 15000;
    while (NowMs() < end) {
        if (::WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0) break;
        if (HWND main = MainWindowOf(info.dwProcessId)) ::PostMessageW(main, WM_CLOSE, 0, 0);
        if (::WaitForSingleObject(info.hProcess, 200) == WAIT_OBJECT_0) break;
        Pump();
    }
    DWORD exitCode = 0;
    if (::WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0 && ::GetExitCodeProcess(info.hProcess, &exitCode)) {
        code = static_cast<long>(exitCode);
    } else {
        ::TerminateProcess(info.hProcess, 99);
        ::WaitForSingleObject(info.hProcess, 5000);
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return code;
}

bool WaitForFile(const std::wstring& path, DWORD timeoutMs) {
    const double end = NowMs() + timeoutMs;
    while (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (NowMs() > end) return false;
        Pump();
        ::Sleep(5);
    }
    return true;
}

void PrintRow(const char* what, const Figures& f) {
    std::printf("%-34s min %8.1f ms  median %8.1f ms  (", what, f.Min(), f.Median());
    for (size_t i = 0; i < f.Ms.size(); ++i) std::printf(i ? " %.0f" : "%.0f", f.Ms[i]);
    std::printf(")\n");
    std::fflush(stdout);
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\'));
}

}  // namespace

int main() {
    const std::wstring runsText = Argument(L"-runs=");
    const int runs = std::max(1, runsText.empty() ? 9 : _wtoi(runsText.c_str()));
    std::wstring out = Argument(L"-out=");
    if (out.empty()) {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        out = std::wstring(temp) + L"snarv-headless";
    }
    while (!out.empty() && out.back() == L'\\') out.pop_back();
    ::CreateDirectoryW(out.c_str(), nullptr);
    const bool plasma = Argument(L"-picture=") != L"busy";
    const bool handshake = HasFlag(L"-handshake");
    ::timeBeginPeriod(1);

    const std::wstring folder = ProgramFolder();
    const std::wstring program = folder + L"\\Snarv.exe";
    const std::wstring trivial = folder + L"\\snarv_trivial_program.exe";
    const std::wstring appData = out + L"\\appdata";
    ::CreateDirectoryW(appData.c_str(), nullptr);
    const std::wstring environment = EnvironmentWith(appData);

    // The whole screen to a PNG in the folder, at once, with nothing to answer.
    const std::wstring profile = out + L"\\headless.ini";
    const std::wstring image = out + L"\\screen.png";
    std::wstring text = L"[CaptureInfo]\r\nPresetList=TobekDefaultID_10980*TobekDefaultID_10981*\r\n"
                        L"CurrentPreset=TobekDefaultID_10981\r\n[TobekDefaultID_10981]\r\nSource=2\r\n"
                        L"Destination=8\r\nCaptureDir=" +
                        out +
                        L"\r\nCaptureFileName=screen\r\nFile extension=png\r\nFilterID=1803\r\nAutomaticNaming=0\r\n"
                        L"DelayMode=0\r\nShowReadyToCapture=0\r\nShowFileAlreadyExist=0\r\nNotifyEndCapture=0\r\n"
                        L"CaptureCursor=0\r\nColorType=1\r\nScaleMethod=1\r\nScaleWidth=100\r\nScaleHeight=100\r\n"
                        L"BorderPixels=0\r\nEnableSounds=0\r\n";
    if (!WriteUtf16File(profile, text)) {
        std::fprintf(stderr, "the profile file could not be written\n");
        return 2;
    }

    const RECT screen = {::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                         ::GetSystemMetrics(SM_XVIRTUALSCREEN) + ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
                         ::GetSystemMetrics(SM_YVIRTUALSCREEN) + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    Picture picture(screen, plasma);
    if (!picture.Shown()) {
        std::fprintf(stderr, "the picture window could not be made\n");
        return 2;
    }
    for (int i = 0; i < 50; ++i, ::Sleep(10)) Pump();
    std::printf("screen %ldx%ld (%s), %d runs\n", screen.right - screen.left, screen.bottom - screen.top,
                plasma ? "plasma" : "busy desktop", runs);
    std::fflush(stdout);

    Figures capture, floor;
    long long size = 0;
    int failures = 0;
    for (int run = 1; run <= runs; ++run) {
        if (handshake) {
            std::printf("SCROT %d\n", run);
            std::fflush(stdout);
            if (!WaitForFile(out + L"\\scrot-" + std::to_wstring(run) + L".done", 60000))
                std::fprintf(stderr, "no answer to SCROT %d\n", run);
        }

        PROCESS_INFORMATION info = {};
        double start = NowMs();
        if (!Start(trivial, L"", nullptr, &info)) {
            std::fprintf(stderr, "the trivial program did not start\n");
            return 2;
        }
        ::WaitForSingleObject(info.hProcess, 30000);
        floor.Ms.push_back(NowMs() - start);
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);

        ::DeleteFileW(image.c_str());
        start = NowMs();
        if (!Start(program, L"\"" + profile + L"\"", &environment, &info)) {
            std::fprintf(stderr, "Snarv.exe did not start\n");
            return 2;
        }
        bool complete = false;
        while (!(complete = CompletePng(image, &size))) {
            if (::WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0 || NowMs() - start > 60000) break;
            ::Sleep(1);
        }
        const double ms = NowMs() - start;
        Pump();
        const long code = CloseProgram(info);
        if (!complete || code != 0) {
            std::fprintf(stderr, "run %d: %s, exit code %ld\n", run, complete ? "captured" : "no complete PNG", code);
            ++failures;
            continue;
        }
        capture.Ms.push_back(ms);
    }
    std::printf("PNG of the whole screen: %lld bytes\n", size);
    PrintRow("Snarv profile capture to PNG", capture);
    PrintRow("trivial program (the floor)", floor);
    std::fflush(stdout);

    if (HasFlag(L"-hold")) {
        std::printf("READY\n");
        std::fflush(stdout);
        WaitForFile(out + L"\\stop", 600000);
    }
    ::timeEndPeriod(1);
    return failures ? 1 : 0;
}
