// Captures made by the program itself from a profile file: Snarv.exe runs as its own process,
// grabs a pattern window of this test (or the screen) to a PNG file, and the file is decoded again.

#include <gui_test_support.h>
#include <win/handles.h>

#include <windows.h>

#include <wincodec.h>

#include "program_runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

using namespace programtest;

namespace {

// Each case shows a topmost pattern window, reads the pixels of the screen area it names, and then
// starts the program with a profile that selects the same area. The file it writes must match that
// reading pixel for pixel. The reference is read before the program starts and the area is read
// again after it is closed, so a screen that changed meanwhile fails with its own message. The
// corners of the pattern are checked first, so that a covered window cannot serve as the
// reference.
const wchar_t* const kPreset = L"TobekDefaultID_10981";
constexpr int kPngFilterId = 1803;  // FLT_ID_PNG



// 32-bit pixels (0x00RRGGBB, top row first) of a rectangle.
struct Image {
    int Width = 0, Height = 0;
    // Pixel (x, y) is at y * Width + x, with no padding between rows.
    std::vector<uint32_t> Pixels;
};

// The rectangle as the screen shows it now.
Image ReadScreen(const RECT& r) {
    Image out;
    out.Width = r.right - r.left;
    out.Height = r.bottom - r.top;
    void* bits = nullptr;
    win::Bitmap dib(testsupport::CreateDib32(out.Width, out.Height, &bits));
    win::MemoryDC memory(::CreateCompatibleDC(nullptr));
    win::WindowDC screen(nullptr);
    if (!dib || !memory || !screen) return out;
    {
        // GDI may batch the blit, so the flush below has to come before the bits are read directly
        // through the pointer.
        win::SelectObjectScope select(memory.get(), dib.get());
        ::BitBlt(memory.get(), 0, 0, out.Width, out.Height, screen.get(), r.left, r.top, SRCCOPY);
        ::GdiFlush();
    }
    const auto* p = static_cast<const uint32_t*>(bits);
    // Copied out, because bits points into memory that goes away with the bitmap.
    out.Pixels.assign(p, p + static_cast<size_t>(out.Width) * out.Height);
    // The blit gives the top byte no defined value; clearing it lets whole pixels be compared with
    // ==.
    for (uint32_t& v : out.Pixels) v &= 0xFFFFFF;
    return out;
}

// The file decoded with WIC into 32-bit pixels; false when it cannot be decoded.
bool DecodeWithWic(const std::wstring& path, Image* out) {
    testsupport::DecodedImage decoded;
    if (!testsupport::DecodeImageFile(path.c_str(), &decoded)) return false;
    out->Width = static_cast<int>(decoded.Width);
    out->Height = static_cast<int>(decoded.Height);
    out->Pixels = std::move(decoded.Pixels);
    return true;
}

// A captioned top-level window that paints the recognisable pattern into its client area, so
// that the window and its client area differ.
class PatternWindow {
public:
    // The pattern is made as large as the outer window, so it covers the smaller client area
    // completely.
    PatternWindow(int x, int y, int width, int height) : pattern_(width, height) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = &Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // Each case registers the class again; in the same process the later calls fail and the
        // first registration serves, so the result is not checked.
        wc.lpszClassName = L"SnarvCaptureProgramPattern";
        ::RegisterClassW(&wc);
        window_.reset(::CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Pattern", WS_POPUP | WS_CAPTION | WS_BORDER,
                                        x, y, width, height, nullptr, nullptr, wc.hInstance, nullptr));
        // hwnd() then stays null, which the test asserts on.
        if (!window_) return;
        ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ::ShowWindow(window_.get(), SW_SHOW);
        ::UpdateWindow(window_.get());
    }
    HWND hwnd() const { return window_.get(); }

private:
    static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM w, LPARAM l) {
        // Null for the messages sent during creation, before the constructor has stored the
        // pointer; those go to the default procedure.
        auto* self = reinterpret_cast<PatternWindow*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
        // Reports the background as erased, since the paint covers the whole client area.
        if (msg == WM_ERASEBKGND) return 1;
        if (msg == WM_PAINT && self) {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(wnd, &ps);
            RECT client;
            ::GetClientRect(wnd, &client);
            ::BitBlt(dc, 0, 0, client.right, client.bottom, self->pattern_.dc(), 0, 0, SRCCOPY);
            ::EndPaint(wnd, &ps);
            return 0;
        }
        return ::DefWindowProcW(wnd, msg, w, l);
    }

    // Declared before window_ and so destroyed after it: a window that still exists can still
    // paint from the pattern.
    testsupport::PatternDC pattern_;
    win::OwnedWindow window_;
};


// A UTF-16 profile file of one preset section with the given keys.
void WriteProfile(const std::wstring& path, const std::vector<std::pair<std::wstring, std::wstring>>& keys) {
    std::wstring text = L"[CaptureInfo]\r\nPresetList=" + std::wstring(kPreset) + L"*\r\nCurrentPreset=" + kPreset +
                        L"\r\n[" + kPreset + L"]\r\n";
    for (const auto& [key, value] : keys) text += key + L"=" + value + L"\r\n";
    // Binary mode, because text mode would put a 0x0D byte before every 0x0A byte and so break up
    // the two-byte characters.
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    // The little-endian byte order mark; the wchar_t units that follow are written just as they
    // lie in memory.
    out << "\xFF\xFE";
    out.write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * sizeof(wchar_t)));
}


RECT WindowRectOf(HWND window) {
    RECT r;
    ::GetWindowRect(window, &r);
    return r;
}

// The client rectangle starts at 0,0 in its own coordinates; both corners are mapped in one call
// by treating the RECT as two points.
RECT ClientRectOnScreen(HWND window) {
    RECT r;
    ::GetClientRect(window, &r);
    ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

RECT VirtualScreen() {
    // The origin is negative when a monitor lies left of or above the primary one: x = -1920 with
    // a width of 3840 gives a right edge of 1920.
    int x = ::GetSystemMetrics(SM_XVIRTUALSCREEN), y = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    return RECT{x, y, x + ::GetSystemMetrics(SM_CXVIRTUALSCREEN), y + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// The n-th monitor (from 1) in the order EnumDisplayMonitors gives; empty when there is none.
RECT NthMonitor(int n) {
    struct Search {
        int left;
        RECT found;
    } search = {n, {}};
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            // With n = 2 the first monitor brings left to 1 and the search goes on; the second
            // brings it to 0, is stored, and ends the enumeration.
            if (--s->left > 0) return TRUE;
            MONITORINFO info = {sizeof(info)};
            ::GetMonitorInfoW(monitor, &info);
            s->found = info.rcMonitor;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct Case {
    const wchar_t* Name;
    int Source;
    int Monitor;  // for the monitor source
    // Called only once the pattern window is up, as its rectangle is not known when the table is
    // built.
    RECT (*Area)(HWND pattern, int monitor);
};

void PrintTo(const Case& c, std::ostream* os) {
    std::wstring name = c.Name;
    *os << std::string(name.begin(), name.end());
}

// Source goes into the profile and Area computes the rectangle expected for it, so the two must
// describe the same region. Rows that don't select a monitor hold 1, which keeps them from being
// skipped.
const Case kCases[] = {
    {L"window", 0, 1, [](HWND w, int) { return WindowRectOf(w); }},
    {L"client", 1, 1, [](HWND w, int) { return ClientRectOnScreen(w); }},
    {L"screen", 2, 1, [](HWND, int) { return VirtualScreen(); }},
    {L"monitor1", 8, 1, [](HWND, int n) { return NthMonitor(n); }},
    {L"monitor2", 8, 2, [](HWND, int n) { return NthMonitor(n); }},
};

class CaptureProgram : public ::testing::TestWithParam<Case> {
protected:
    // The test thread needs COM for decoding with WIC.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { ::CoUninitialize(); }
};

TEST_P(CaptureProgram, TheProfileCaptureFileHoldsExactlyTheScreenPixels) {
    const Case& c = GetParam();
    if (c.Monitor > ::GetSystemMetrics(SM_CMONITORS)) GTEST_SKIP() << "the display has fewer monitors";
    Scratch scratch(c.Name);
    const std::wstring captures = scratch.Root() + L"\\Captures";
    ::CreateDirectoryW(captures.c_str(), nullptr);
    // Deleted before the run, because the wait below takes the file's existence as the sign of a
    // capture.
    std::wstring file = captures + L"\\shot.png";
    ::DeleteFileW(file.c_str());
    std::wstring profile = scratch.Root() + L"\\profile.ini";
    // CaptureDir, CaptureFileName and the extension must together give the path in file, or the
    // wait never finds it.
    WriteProfile(profile, {{L"Source", std::to_wstring(c.Source)},
                           {L"Monitor", std::to_wstring(c.Monitor)},
                           {L"Destination", L"8"},
                           {L"CaptureDir", captures},
                           {L"CaptureFileName", L"shot"},
                           {L"File extension", L"png"},
                           {L"FilterID", std::to_wstring(kPngFilterId)},
                           {L"AutomaticNaming", L"0"},
                           {L"DelayMode", L"0"},
                           {L"ShowReadyToCapture", L"0"},
                           {L"ShowFileAlreadyExist", L"0"},
                           {L"NotifyEndCapture", L"0"},
                           {L"CaptureCursor", L"0"},
                           {L"ColorType", L"1"},
                           {L"ScaleMethod", L"1"},
                           {L"ScaleWidth", L"100"},
                           {L"ScaleHeight", L"100"},
                           {L"BorderPixels", L"0"}});

    // The pattern window in front, with the focus, the mouse out of its way.
    PatternWindow pattern(150, 110, 301, 203);
    ASSERT_NE(pattern.hwnd(), nullptr);
    ::SetCursorPos(2, 2);
    testsupport::TakeKeyboardFocus(pattern.hwnd());
    // The window belongs to this thread, so its paint and activation messages are handled only
    // while messages are pumped.
    testsupport::PumpMessages(200);
    ASSERT_EQ(::GetForegroundWindow(), pattern.hwnd());
    const RECT area = c.Area(pattern.hwnd(), c.Monitor);
    const Image expected = ReadScreen(area);
    ASSERT_GT(expected.Width, 0);
    // The window's client area shows the pattern (the screen read is worth comparing with).
    RECT client = ClientRectOnScreen(pattern.hwnd());
    Image shown = ReadScreen(client);
    // The first and last client pixels show that the pattern is neither covered nor shifted.
    ASSERT_EQ(shown.Pixels[0], testsupport::PatternDC::PatternAt(0, 0));
    ASSERT_EQ(shown.Pixels.back(), testsupport::PatternDC::PatternAt(shown.Width - 1, shown.Height - 1));

    // Quoted, so that a path with spaces stays one argument.
    Program program(scratch, L"\"" + profile + L"\"");
    ASSERT_TRUE(program.Started());
    // The signed difference in the loop stays right when the tick count wraps: an end of 5 and a
    // count of 0xFFFFFFFB leave 10 ms.
    DWORD end = ::GetTickCount() + 20000;
    while (!Exists(file) && program.Running() && static_cast<LONG>(end - ::GetTickCount()) > 0)
        testsupport::PumpMessages(50);
    // Closed before the file is decoded, so that the program is no longer writing it.
    EXPECT_GE(program.Close(), 0) << "the instance did not end";
    ASSERT_TRUE(Exists(file)) << "no capture file";
    // Nothing else on the screen moved while the program ran.
    ASSERT_TRUE(ReadScreen(area).Pixels == expected.Pixels) << "the screen changed during the capture";

    Image decoded;
    ASSERT_TRUE(DecodeWithWic(file, &decoded));
    ASSERT_EQ(decoded.Width, expected.Width);
    ASSERT_EQ(decoded.Height, expected.Height);
    int different = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < decoded.Height; ++y)
        for (int x = 0; x < decoded.Width; ++x) {
            size_t i = static_cast<size_t>(y) * decoded.Width + x;
            // The counter is raised only on a mismatch, and its old value is 0 just once, so the
            // first position is kept while the total goes on counting.
            if (decoded.Pixels[i] != expected.Pixels[i] && different++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    EXPECT_EQ(different, 0) << "first at " << firstX << "," << firstY;
}

INSTANTIATE_TEST_SUITE_P(Sources, CaptureProgram, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Used as the suffix of the test's name, so each Name must be unique
                             // and hold only letters, digits or underscores.
                             std::wstring name = info.param.Name;
                             return std::string(name.begin(), name.end());
                         });

}  // namespace
