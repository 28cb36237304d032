// The shared helpers of the in-process capture tests: settings, input, screen and clipboard
// reads, and the pattern window.

#include "capture_test_helpers.h"

#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include <win/handles.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace capturetest {

// Lets a test drive the capture program from inside its own process and look at the result. A test
// sets its options through Choose, shows a PatternWindow as a known subject, starts the capture
// with simulated input, waits for a state or for the clipboard, and compares pixels read from
// there or from the screen. Input goes out on a second thread because the calling thread owns the
// program's windows and has to keep pumping their messages. Pixel results use 0x00RRGGBB, so they
// compare directly with PatternWindow::ColourAt.
CaptureSettings& Settings() { return CaptureApp().Settings; }

void Choose(int source, int destination) {
    CaptureSettings& s = Settings();
    s.Shape.Source = source;
    s.Destination = destination;
    s.DelayMode = 0;
    // PressCaptureKey sends this same key; the two have to change together.
    s.Hotkey = VK_F7;
    s.UserDefinedHotkey = 0;
    s.ShowReadyToCapture = 0;
    s.NotifyEndCapture = 0;
    s.ShowFileAlreadyExist = 0;
    s.HideIconWhenCapturing = 0;
    s.UseZoomIn = 0;
    s.ShowResizeableBox = 0;
    s.CaptureCursor = 0;
    s.CaptureUnderCursor = 0;
    s.ResizeImage = 0;
    s.ScaleMethod = 1;
    s.ScaleWidth = 100;
    s.ScaleHeight = 100;
    s.BorderPixels = 0;
    s.ColorType = 1;
    // The pages hold their own copy of the choices, so they are reloaded once every field is set.
    apptest::Sheet().LoadPagesFromSettings();
}

// The state is tested before the clock, so a state already reached returns true without pumping,
// even with a time-out of 0.
bool WaitForState(int state, DWORD timeoutMs) {
    const DWORD end = ::GetTickCount() + timeoutMs;
    while (apptest::Sheet().State != state) {
        // The signed difference stays right when the tick count wraps: with end at 0x10 and now at
        // 0xFFFFFFF0 it is 32, so 32 ms remain.
        if (static_cast<LONG>(end - ::GetTickCount()) <= 0) return false;
        apptest::Pump(10);
    }
    return true;
}

bool WaitForClipboardDib(DWORD timeoutMs) {
    const DWORD end = ::GetTickCount() + timeoutMs;
    while (!::IsClipboardFormatAvailable(CF_DIB)) {
        if (static_cast<LONG>(end - ::GetTickCount()) <= 0) return false;
        apptest::Pump(10);
    }
    return true;
}

void EmptyTheClipboard() {
    if (::OpenClipboard(nullptr)) {
        ::EmptyClipboard();
        ::CloseClipboard();
    }
}

// An empty result has several causes: a clipboard that cannot be opened, no DIB, or an unsupported
// format. A nonzero *bitCount with no pixels points to the last one.
testsupport::Pixels ClipboardPixels(int* bitCount) {
    testsupport::Pixels pixels;
    if (bitCount) *bitCount = 0;
    if (!::OpenClipboard(nullptr)) return pixels;
    if (HANDLE data = ::GetClipboardData(CF_DIB)) {
        if (auto* header = static_cast<BITMAPINFOHEADER*>(::GlobalLock(data))) {
            const int width = header->biWidth, height = std::abs(header->biHeight), bpp = header->biBitCount;
            if (bitCount) *bitCount = bpp;
            if ((bpp == 24 || bpp == 32) && header->biCompression == BI_RGB) {
                // The pixels follow the header and the colour table, whose entries take 4 bytes
                // each. biSize is used rather than sizeof because a longer header may be on the
                // clipboard.
                const auto* bits = reinterpret_cast<const uint8_t*>(header) + header->biSize + header->biClrUsed * 4;
                // DIB rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits are 9 bytes,
                // and (72 + 31) / 32 * 4 gives 12.
                const int stride = ((width * bpp + 31) / 32) * 4;
                pixels.width = width;
                pixels.height = height;
                pixels.data.resize(static_cast<size_t>(width) * height);
                for (int y = 0; y < height; ++y) {
                    // A positive biHeight means the bottom row is stored first, so for height 10
                    // the output row 0 comes from stored row 9. A negative height is already
                    // top-down.
                    const int row = header->biHeight > 0 ? height - 1 - y : y;
                    for (int x = 0; x < width; ++x) {
                        const uint8_t* p = bits + static_cast<size_t>(row) * stride + x * (bpp / 8);
                        // The bytes lie in memory as blue, green, red.
                        pixels.data[static_cast<size_t>(y) * width + x] = (p[2] << 16) | (p[1] << 8) | p[0];
                    }
                }
            }
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return pixels;
}

testsupport::Pixels ReadScreen(const RECT& r) {
    testsupport::Pixels out;
    out.width = r.right - r.left;
    out.height = r.bottom - r.top;
    void* bits = nullptr;
    win::Bitmap dib(testsupport::CreateDib32(out.width, out.height, &bits));
    win::MemoryDC memory(::CreateCompatibleDC(nullptr));
    win::WindowDC screen(nullptr);
    if (!dib || !memory || !screen) return testsupport::Pixels{};
    {
        // The bitmap is deselected at the end of this block, and GdiFlush completes the batched
        // copy before the bits are read directly.
        win::SelectObjectScope select(memory.get(), dib.get());
        ::BitBlt(memory.get(), 0, 0, out.width, out.height, screen.get(), r.left, r.top, SRCCOPY);
        ::GdiFlush();
    }
    const auto* p = static_cast<const uint32_t*>(bits);
    // Rows of 32-bit pixels need no padding, so one block copy takes the whole image.
    out.data.assign(p, p + static_cast<size_t>(out.width) * out.height);
    // The top byte carries no colour and would spoil comparisons with 0x00RRGGBB values.
    for (uint32_t& v : out.data) v &= 0xFFFFFF;
    return out;
}

void RunInput(const std::function<void()>& input, DWORD settleMs) {
    std::atomic<bool> done{false};
    std::thread sender([&] {
        input();
        done = true;
    });
    while (!done) apptest::Pump(10);
    // The thread uses the caller's function and the local flag by reference, so it must end before
    // this function returns.
    sender.join();
    apptest::Pump(settleMs);
}

// Acts wherever the cursor is at that moment; callers move it first.
void MouseButton(bool down) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    ::SendInput(1, &input, sizeof(input));
}

void PressCaptureKey() {
    RunInput([] {
        // Both events go in one SendInput call, so no other input can come between press and
        // release.
        INPUT keys[2] = {testsupport::KeyInput(VK_F7, false), testsupport::KeyInput(VK_F7, true)};
        ::SendInput(2, keys, sizeof(INPUT));
    });
}

void Drag(POINT from, POINT to) {
    RunInput([&] {
        ::SetCursorPos(from.x, from.y);
        ::Sleep(60);
        MouseButton(true);
        ::Sleep(60);
        // Multiplying before dividing makes the last step land exactly on the target: from 10 to
        // 60 the steps are 20, 30, 40, 50, 60.
        for (int i = 1; i <= 5; ++i) {
            ::SetCursorPos(from.x + (to.x - from.x) * i / 5, from.y + (to.y - from.y) * i / 5);
            ::Sleep(40);
        }
        MouseButton(false);
        ::Sleep(60);
    });
}

void ClickAt(const std::vector<POINT>& points) {
    RunInput([&] {
        for (const POINT& p : points) {
            ::SetCursorPos(p.x, p.y);
            ::Sleep(50);
            MouseButton(true);
            ::Sleep(40);
            MouseButton(false);
            ::Sleep(60);
        }
    });
}

// A cell size of zero or less becomes 1, because ColourAt divides by it.
PatternWindow::PatternWindow(const RECT& r, int cell, DWORD style) : cell_(cell > 0 ? cell : 1) {
    // A static local, so the class is registered once however many windows are made.
    static const bool registered = [] {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &PatternWindow::Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SnarvCapturePatternWindow";
        return ::RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    // Topmost keeps ordinary windows from covering the pattern; the last argument hands this
    // object to Proc.
    window_ = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"SnarvCapturePatternWindow", L"Pattern", style,
                                r.left, r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), this);
    if (!window_) return;
    ::ShowWindow(window_, SW_SHOWNOACTIVATE);
    ::UpdateWindow(window_);
    apptest::Pump(50);
}

PatternWindow::~PatternWindow() {
    if (window_) ::DestroyWindow(window_);
    apptest::Pump(10);
}

// Integer division picks the cell: with cells of 8 pixels, x = 17 lies in column 2.
uint32_t PatternWindow::ColourAt(int x, int y) const { return testsupport::PatternDC::PatternAt(x / cell_, y / cell_); }

LRESULT CALLBACK PatternWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Ties the window to its object during creation; until then self is null and messages take the
    // default path.
    if (message == WM_NCCREATE)
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<PatternWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Painting covers the whole client area, so erasing is reported as done and no background
    // flashes through.
    if (message == WM_ERASEBKGND) return 1;
    if (message == WM_PAINT && self) {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(window, &ps);
        RECT client;
        ::GetClientRect(window, &client);
        void* bits = nullptr;
        win::Bitmap dib(testsupport::CreateDib32(client.right, client.bottom, &bits));
        win::MemoryDC memory(::CreateCompatibleDC(dc));
        if (dib && memory) {
            auto* p = static_cast<uint32_t*>(bits);
            for (int y = 0; y < client.bottom; ++y)
                for (int x = 0; x < client.right; ++x)
                    p[static_cast<size_t>(y) * client.right + x] = self->ColourAt(x, y);
            win::SelectObjectScope select(memory.get(), dib.get());
            ::BitBlt(dc, 0, 0, client.right, client.bottom, memory.get(), 0, 0, SRCCOPY);
        }
        ::EndPaint(window, &ps);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace capturetest
