// The screen grab in the running program: a window of known pixels grabbed as window, client
// area, selection, full screen and monitor; the cursor drawn at its place; a window beyond
// the screen clipped; no open menu reported; the hot keys and the key named when one is taken.

#include "app_fixture.h"

#include "engine/capture_engine.h"
#include "engine/screen_grab.h"

#include <quvrip/quvrip.h>
#include <snarvintl/resource.h>
#include <tbqctl/tbqctl.h>
#include <win/handles.h>

#include <gtest/gtest.h>

#include "gui_test_support.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

CaptureSettings& Settings() { return CaptureApp().Settings; }
CaptureEngine& Engine() { return *CaptureApp().Engine; }

// The colour of client pixel (x, y) of the pattern window: no two neighbours alike.
uint32_t PatternAt(int x, int y) {
    return (static_cast<uint32_t>(x * 7 + y * 3) & 0xFF) << 16 | (static_cast<uint32_t>(y * 11) & 0xFF) << 8 |
           (static_cast<uint32_t>(x * 5 + 40) & 0xFF);
}

// A captioned top-level window whose client area shows the pattern.
class PatternWindow {
public:
    explicit PatternWindow(RECT rect) {
        WNDCLASSW cls = {};
        cls.lpfnWndProc = Proc;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = L"SnarvGrabPattern";
        ::RegisterClassW(&cls);
        window_.reset(::CreateWindowExW(WS_EX_TOPMOST, cls.lpszClassName, L"Pattern",
                                        WS_POPUP | WS_CAPTION | WS_BORDER | WS_VISIBLE, rect.left, rect.top,
                                        rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                        cls.hInstance, nullptr));
        ::UpdateWindow(window_.get());
        apptest::Pump(100);
    }
    HWND hwnd() const { return window_.get(); }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_ERASEBKGND) return 1;
        if (message == WM_PAINT) {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(hwnd, &ps);
            RECT client;
            ::GetClientRect(hwnd, &client);
            const int w = client.right, h = client.bottom;
            BITMAPINFO info = {};
            info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
            std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = PatternAt(x, y);
            ::SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, pixels.data(), &info, DIB_RGB_COLORS);
            ::EndPaint(hwnd, &ps);
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    win::OwnedWindow window_;
};

// The pixels of a bitmap, top row first.
using Image = testsupport::Pixels;
Image Read(HBITMAP bitmap) { return testsupport::ReadBitmap(bitmap); }

// Counts the pixels of a block of the image that differ from the pattern (block origin in
// client coordinates at image pixel (ox, oy)).
int PatternMismatches(const Image& image, int ox, int oy, int clientX, int clientY, int w, int h) {
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (image.at(ox + x, oy + y) != PatternAt(clientX + x, clientY + y)) ++bad;
    return bad;
}

class ScreenGrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Settings();
        Settings().Shape.Source = SourceWindow;
        Settings().CustomCursor = 0;
        // The cursor away from the test windows unless a test puts it there.
        ::SetCursorPos(2, 2);
    }
    void TearDown() override {
        Settings() = saved_;
        apptest::Sheet().State = Idle;
        apptest::Sheet().PendingError = ErrorNone;
    }
    CaptureSettings saved_{};
};

TEST_F(ScreenGrabTest, WindowAndClientAreaAreGrabbedExactly) {
    PatternWindow pattern({120, 90, 120 + 230, 90 + 170});
    ASSERT_TRUE(pattern.hwnd());
    RECT window = {};
    ::GetWindowRect(pattern.hwnd(), &window);
    RECT client = {};
    ::GetClientRect(pattern.hwnd(), &client);
    POINT origin = {0, 0};
    ::ClientToScreen(pattern.hwnd(), &origin);

    win::Bitmap clientGrab(Engine().GrabScreenArea(pattern.hwnd(), GrabClientArea, nullptr, 0));
    Image c = Read(clientGrab.get());
    ASSERT_EQ(c.width, client.right);
    ASSERT_EQ(c.height, client.bottom);
    EXPECT_EQ(PatternMismatches(c, 0, 0, 0, 0, c.width, c.height), 0);

    win::Bitmap windowGrab(Engine().GrabScreenArea(pattern.hwnd(), 0, nullptr, 0));
    Image w = Read(windowGrab.get());
    ASSERT_EQ(w.width, window.right - window.left);
    ASSERT_EQ(w.height, window.bottom - window.top);
    EXPECT_EQ(PatternMismatches(w, origin.x - window.left, origin.y - window.top, 0, 0, client.right, client.bottom), 0);
    // The frame is there too: the caption is not the pattern.
    EXPECT_NE(w.at(w.width / 2, 3), PatternAt(0, 0));
}

TEST_F(ScreenGrabTest, SelectionRectangleIsGrabbedAsItStands) {
    PatternWindow pattern({200, 150, 200 + 160, 150 + 120});
    POINT origin = {0, 0};
    ::ClientToScreen(pattern.hwnd(), &origin);
    apptest::Sheet().SelectionRect = {origin.x + 10, origin.y + 20, origin.x + 59, origin.y + 49};
    win::Bitmap grab(Engine().GrabScreenArea(nullptr, GrabSelectionRect, nullptr, 0));
    Image image = Read(grab.get());
    ASSERT_EQ(image.width, 50);
    ASSERT_EQ(image.height, 30);
    EXPECT_EQ(PatternMismatches(image, 0, 0, 10, 20, 50, 30), 0);

    // A rectangle with no height is no selection: one pixel.
    apptest::Sheet().SelectionRect = {origin.x + 10, origin.y + 20, origin.x + 59, origin.y + 20};
    win::Bitmap flat(Engine().GrabScreenArea(nullptr, GrabSelectionRect, nullptr, 0));
    Image one = Read(flat.get());
    EXPECT_EQ(one.width, 1);
    EXPECT_EQ(one.height, 1);
}

TEST_F(ScreenGrabTest, FullScreenAndMonitorHaveTheirSizesAndTheWindow) {
    PatternWindow pattern({300, 200, 300 + 120, 200 + 100});
    POINT origin = {0, 0};
    ::ClientToScreen(pattern.hwnd(), &origin);
    RECT screen = GetVirtualScreenRect();

    win::Bitmap whole(Engine().GrabScreenArea(nullptr, 0, nullptr, 0));
    Image all = Read(whole.get());
    ASSERT_EQ(all.width, screen.right - screen.left);
    ASSERT_EQ(all.height, screen.bottom - screen.top);
    EXPECT_EQ(PatternMismatches(all, origin.x - screen.left, origin.y - screen.top, 0, 0, 60, 40), 0);

    RECT first = {};
    ASSERT_TRUE(GetNthMonitorRect(1, &first));
    win::Bitmap monitor(Engine().GrabScreenArea(nullptr, 0, nullptr, 1));
    Image one = Read(monitor.get());
    ASSERT_EQ(one.width, first.right - first.left);
    ASSERT_EQ(one.height, first.bottom - first.top);
    EXPECT_EQ(PatternMismatches(one, origin.x - first.left, origin.y - first.top, 0, 0, 60, 40), 0);

    // A given bitmap is filled and returned; a monitor that is gone gives the whole screen.
    HBITMAP again = Engine().GrabScreenArea(nullptr, 0, monitor.get(), 1);
    EXPECT_EQ(again, monitor.get());
    win::Bitmap gone(Engine().GrabScreenArea(nullptr, 0, nullptr, CountMonitors() + 1));
    EXPECT_EQ(Read(gone.get()).width, screen.right - screen.left);
}

TEST_F(ScreenGrabTest, AWindowBeyondTheScreenYieldsItsVisiblePart) {
    RECT screen = GetVirtualScreenRect();
    PatternWindow pattern({screen.right - 70, screen.bottom - 50, screen.right + 130, screen.bottom + 100});
    RECT window = {};
    ::GetWindowRect(pattern.hwnd(), &window);
    POINT origin = {0, 0};
    ::ClientToScreen(pattern.hwnd(), &origin);
    win::Bitmap grab(Engine().GrabScreenArea(pattern.hwnd(), 0, nullptr, 0));
    Image image = Read(grab.get());
    EXPECT_EQ(image.width, screen.right - window.left);
    EXPECT_EQ(image.height, screen.bottom - window.top);

    win::Bitmap clientGrab(Engine().GrabScreenArea(pattern.hwnd(), GrabClientArea, nullptr, 0));
    Image client = Read(clientGrab.get());
    ASSERT_EQ(client.width, screen.right - origin.x);
    ASSERT_EQ(client.height, screen.bottom - origin.y);
    EXPECT_EQ(PatternMismatches(client, 0, 0, 0, 0, client.width, client.height), 0);
}

TEST_F(ScreenGrabTest, TheWholeScreenIsExactAtOnceAndInBandsIntoTheEnginesBitmap) {
    // A window over the whole screen, so every band of the read shows the pattern.
    const RECT screen = GetVirtualScreenRect();
    PatternWindow pattern(screen);
    RECT client = {};
    ::GetClientRect(pattern.hwnd(), &client);
    POINT origin = {0, 0};
    ::ClientToScreen(pattern.hwnd(), &origin);
    const int width = screen.right - screen.left, height = screen.bottom - screen.top;
    ASSERT_GT(client.bottom, (2 << 20) / (width * 4)) << "the client area spans several bands";

    // The first read of a size is made at once, the later ones in bands.
    win::Bitmap fresh(Engine().GrabScreenArea(nullptr, 0, nullptr, 0));
    HBITMAP kept = nullptr;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        HBITMAP grab = round == 0 ? fresh.get() : Engine().GrabIntoReusedBitmap(nullptr, 0, 0);
        if (round == 2) {
            EXPECT_EQ(grab, kept);  // the engine keeps its bitmap for the same size
        }
        kept = grab;
        Image all = Read(grab);
        ASSERT_EQ(all.width, width);
        ASSERT_EQ(all.height, height);
        EXPECT_EQ(PatternMismatches(all, origin.x - screen.left, origin.y - screen.top, 0, 0, client.right, client.bottom), 0);
    }
    // Another size gets a bitmap of its own, with the window's pixels.
    HBITMAP window = Engine().GrabIntoReusedBitmap(pattern.hwnd(), GrabClientArea, 0);
    Image part = Read(window);
    EXPECT_EQ(part.width, client.right);
    EXPECT_EQ(PatternMismatches(part, 0, 0, 0, 0, part.width, part.height), 0);
}

TEST_F(ScreenGrabTest, AScreenCaptureLeavesTheEnginesBitmapForTheNext) {
    PatternWindow pattern({300, 200, 300 + 120, 200 + 100});
    POINT origin = {0, 0};
    ::ClientToScreen(pattern.hwnd(), &origin);
    const RECT screen = GetVirtualScreenRect();
    Settings().Shape.Source = SourceFullScreen;
    Settings().Destination = 0;
    Settings().EnableSounds = 0;
    Settings().CaptureCursor = 0;
    Settings().ColorType = 1;
    Settings().ScaleMethod = 1;
    Settings().ScaleWidth = Settings().ScaleHeight = 100;
    Settings().BorderPixels = 0;
    HBITMAP kept = nullptr;
    for (int capture = 0; capture < 2; ++capture) {
        SCOPED_TRACE(capture);
        ASSERT_EQ(apptest::Sheet().CaptureWindowOrScreen(1, 0, 0), 1);
        BITMAP info = {};
        ASSERT_EQ(::GetObjectW(Engine().ReusedGrab.get(), sizeof(info), &info), static_cast<int>(sizeof(info)));
        if (capture == 1) {
            EXPECT_EQ(Engine().ReusedGrab.get(), kept);
        }
        kept = Engine().ReusedGrab.get();
        auto* image = static_cast<_RIMAGE*>(Settings().CaptureImage);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(RIPGetWidth(image), screen.right - screen.left);
        int wrong = 0;
        for (int y = 0; y < 40; ++y) {
            const unsigned char* row = RIPGetImageDataPtr(image, origin.x - screen.left, RIPGetHeight(image) - 1 - (origin.y - screen.top + y));
            for (int x = 0; x < 60; ++x)
                wrong += (static_cast<uint32_t>(row[3 * x + 2]) << 16 | static_cast<uint32_t>(row[3 * x + 1]) << 8 | row[3 * x]) != PatternAt(x, y);
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(ScreenGrabTest, WhatNoCopiedBlockCoversTakesTheFillColour) {
    void* bits = nullptr;
    win::Bitmap bitmap(testsupport::CreateDib32(40, 30, &bits));
    ASSERT_TRUE(bitmap);
    auto* pixels = static_cast<uint32_t*>(bits);
    std::fill(pixels, pixels + 40 * 30, 0x00123456u);
    win::MemoryDC memory(::CreateCompatibleDC(nullptr));
    {
        win::SelectObjectScope select(memory.get(), bitmap.get());
        // Two overlapping blocks, one reaching past the bitmap: monitors of different sizes.
        const std::vector<RECT> copied = {{0, 0, 25, 10}, {20, 5, 60, 18}};
        FillUncoveredParts(memory.get(), 40, 30, copied, RGB(9, 200, 77));
        ::GdiFlush();
        int wrong = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool covered = (x < 25 && y < 10) || (x >= 20 && y >= 5 && y < 18);
                wrong += pixels[y * 40 + x] != (covered ? 0x00123456u : 0x0009C84Du);
            }
        EXPECT_EQ(wrong, 0);
        // Everything covered: nothing is filled.
        std::fill(pixels, pixels + 40 * 30, 0x00123456u);
        FillUncoveredParts(memory.get(), 40, 30, {{0, 0, 40, 30}}, RGB(9, 200, 77));
        ::GdiFlush();
        EXPECT_EQ(std::count(pixels, pixels + 40 * 30, 0x00123456u), 40 * 30);
    }
}

// The box of pixels that differ between two grabs of the same size; false when none does.
bool DifferenceBox(const Image& a, const Image& b, RECT* box) {
    bool any = false;
    *box = {a.width, a.height, -1, -1};
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y)) {
                any = true;
                box->left = std::min<LONG>(box->left, x);
                box->top = std::min<LONG>(box->top, y);
                box->right = std::max<LONG>(box->right, x);
                box->bottom = std::max<LONG>(box->bottom, y);
            }
    return any;
}

TEST_F(ScreenGrabTest, TheCursorIsDrawnAtItsPlace) {
    PatternWindow pattern({150, 120, 150 + 200, 120 + 160});
    POINT origin = {0, 0};
    ::ClientToScreen(pattern.hwnd(), &origin);
    ::SetCursorPos(origin.x + 70, origin.y + 50);
    // A fresh display shows no cursor until a window sets one: show the arrow, and let its
    // shape over the window settle before the grabs compare it.
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
    apptest::Pump(250);

    win::Bitmap plain(Engine().GrabScreenArea(pattern.hwnd(), GrabClientArea, nullptr, 0));
    win::Bitmap withCursor(Engine().GrabScreenArea(pattern.hwnd(), GrabClientArea | GrabDrawCursor, nullptr, 0));
    Image a = Read(plain.get());
    Image b = Read(withCursor.get());
    ASSERT_EQ(a.width, b.width);
    // The plain grab is the pattern: the screen shows no cursor of its own.
    EXPECT_EQ(PatternMismatches(a, 0, 0, 0, 0, a.width, a.height), 0);

    CURSORINFO info = {sizeof(info)};
    ASSERT_TRUE(::GetCursorInfo(&info));
    ICONINFO icon = {};
    ASSERT_TRUE(::GetIconInfo(info.hCursor, &icon));
    if (icon.hbmMask) ::DeleteObject(icon.hbmMask);
    if (icon.hbmColor) ::DeleteObject(icon.hbmColor);
    const int left = 70 - static_cast<int>(icon.xHotspot);
    const int top = 50 - static_cast<int>(icon.yHotspot);
    RECT box;
    ASSERT_TRUE(DifferenceBox(a, b, &box));
    EXPECT_GE(box.left, left);
    EXPECT_GE(box.top, top);
    EXPECT_LT(box.right, left + ::GetSystemMetrics(SM_CXCURSOR));
    EXPECT_LT(box.bottom, top + ::GetSystemMetrics(SM_CYCURSOR));

    // The chosen cursor from a file that is gone: the current cursor instead.
    Settings().CustomCursor = 1;
    Settings().CustomCursorIndex = 4;
    Settings().UseCustomCursorFromFile = 1;
    wcscpy_s(Settings().CustomCursorFile, LR"(C:\no\such\cursor.cur)");
    win::Bitmap fallback(Engine().GrabScreenArea(pattern.hwnd(), GrabClientArea | GrabDrawCursor, nullptr, 0));
    EXPECT_EQ(Read(fallback.get()).data, b.data);

    // A built-in cursor of the user-interface library is drawn instead of the current one.
    Settings().CustomCursorIndex = 1;
    win::Bitmap builtIn(Engine().GrabScreenArea(pattern.hwnd(), GrabClientArea | GrabDrawCursor, nullptr, 0));
    Image hand = Read(builtIn.get());
    EXPECT_NE(hand.data, b.data);
    EXPECT_NE(hand.data, a.data);
}

// A 32 x 32 cursor file of this test: transparent but for three blocks, one black, one white
// (24-bit: a colour of its own) and one that inverts what lies beneath, with its hot spot far
// from the corner.
struct CursorBlock {
    RECT Cells;  // cursor pixels, right and bottom exclusive
    int And, Xor;
};
const CursorBlock kCursorBlocks[] = {
    {{2, 1, 7, 4}, 0, 0},      // black
    {{10, 20, 13, 25}, 0, 1},  // white, or the file's colour
    {{25, 5, 28, 7}, 1, 1},    // inverted, or XORed with the file's colour
};
constexpr uint32_t kCursorColour = 0x2080C0;

const CursorBlock* BlockAt(int x, int y) {
    for (const CursorBlock& block : kCursorBlocks)
        if (x >= block.Cells.left && x < block.Cells.right && y >= block.Cells.top && y < block.Cells.bottom) return &block;
    return nullptr;
}

void WriteCursorFile(const std::wstring& path, int bits, POINT hotSpot) {
    const int xorStride = bits == 1 ? 4 : 32 * 3, andStride = 4;
    const int colours = bits == 1 ? 2 : 0;
    std::vector<uint8_t> image(sizeof(BITMAPINFOHEADER) + colours * 4 + 32 * xorStride + 32 * andStride, 0);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(image.data());
    *header = {sizeof(BITMAPINFOHEADER), 32, 64, 1, static_cast<WORD>(bits), BI_RGB, 0, 0, 0, 0, 0};
    uint8_t* table = image.data() + sizeof(BITMAPINFOHEADER);
    if (colours) table[4] = table[5] = table[6] = 0xFF;  // entry 1 white
    uint8_t* xorBits = table + colours * 4;
    uint8_t* andBits = xorBits + 32 * xorStride;
    for (int y = 0; y < 32; ++y) {
        const int row = 31 - y;  // bottom-up
        for (int x = 0; x < 32; ++x) {
            const CursorBlock* block = BlockAt(x, y);
            const int andBit = block ? block->And : 1, xorBit = block ? block->Xor : 0;
            if (andBit) andBits[row * andStride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            if (!xorBit) continue;
            if (bits == 1) {
                xorBits[row * xorStride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            } else {
                uint8_t* p = xorBits + row * xorStride + x * 3;
                p[0] = kCursorColour & 0xFF;
                p[1] = (kCursorColour >> 8) & 0xFF;
                p[2] = (kCursorColour >> 16) & 0xFF;
            }
        }
    }
    std::vector<uint8_t> file(22);
    auto put16 = [&](size_t at, int v) {
        file[at] = static_cast<uint8_t>(v);
        file[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put16(2, 2);  // a cursor
    put16(4, 1);
    file[6] = file[7] = 32;
    put16(10, hotSpot.x);
    put16(12, hotSpot.y);
    put32(14, static_cast<uint32_t>(image.size()));
    put32(18, 22);
    file.insert(file.end(), image.begin(), image.end());
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

struct HotSpotCase {
    const char* Name;
    int Bits;
    POINT HotSpot;
    POINT TopLeft;  // where the cursor's corner lands in the grab, the cursor being at (70, 50)
    bool Current;   // shown as the current cursor, not chosen in the settings
};

void PrintTo(const HotSpotCase& c, std::ostream* os) { *os << c.Name; }

class CursorHotSpot : public ScreenGrabTest, public ::testing::WithParamInterface<HotSpotCase> {};

// The cursor's corner lies its hot spot up and left of the cursor's place, pixel for pixel.
TEST_P(CursorHotSpot, TheCursorIsDrawnWithItsHotSpotOnTheCursorsPlace) {
    const HotSpotCase& c = GetParam();
    PatternWindow pattern({150, 120, 150 + 200, 120 + 160});
    POINT origin = {0, 0};
    ::ClientToScreen(pattern.hwnd(), &origin);
    const std::wstring file = std::wstring(apptest::ScratchFolder().GetString()) + L"\\hotspot-" +
                              std::wstring(c.Name, c.Name + strlen(c.Name)) + L".cur";
    WriteCursorFile(file, c.Bits, c.HotSpot);
    win::OwnedCursor shown;
    if (c.Current) {
        shown.reset(::LoadCursorFromFileW(file.c_str()));
        ASSERT_TRUE(shown);
    } else {
        Settings().CustomCursor = 1;
        Settings().CustomCursorIndex = 4;
        Settings().UseCustomCursorFromFile = 1;
        wcscpy_s(Settings().CustomCursorFile, file.c_str());
    }
    ::SetCursorPos(origin.x + 70, origin.y + 50);
    apptest::Pump(100);
    // The pattern window's class has no cursor, so what is set now stays over it.
    if (c.Current) ::SetCursor(shown.get());

    win::Bitmap plain(Engine().GrabScreenArea(pattern.hwnd(), GrabClientArea, nullptr, 0));
    win::Bitmap drawn(Engine().GrabScreenArea(pattern.hwnd(), GrabClientArea | GrabDrawCursor, nullptr, 0));
    const Image before = Read(plain.get()), after = Read(drawn.get());
    ASSERT_EQ(PatternMismatches(before, 0, 0, 0, 0, before.width, before.height), 0);
    ASSERT_EQ(after.width, before.width);
    ASSERT_EQ(after.height, before.height);
    int wrong = 0, changed = 0;
    for (int y = 0; y < after.height; ++y)
        for (int x = 0; x < after.width; ++x) {
            const uint32_t under = before.at(x, y);
            uint32_t want = under;
            if (const CursorBlock* block = BlockAt(x - c.TopLeft.x, y - c.TopLeft.y)) {
                const uint32_t colour = block->Xor ? (c.Bits == 1 ? 0xFFFFFFu : kCursorColour) : 0u;
                want = ((block->And ? under : 0u) ^ colour) & 0xFFFFFF;
            }
            changed += want != under;
            wrong += after.at(x, y) != want;
        }
    EXPECT_EQ(changed, 5 * 3 + 3 * 5 + 3 * 2);
    EXPECT_EQ(wrong, 0);
    if (c.Current) ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
}

INSTANTIATE_TEST_SUITE_P(Cursors, CursorHotSpot,
                         ::testing::Values(HotSpotCase{"monochrome", 1, {13, 9}, {57, 41}, false},
                                           HotSpotCase{"colour", 24, {22, 27}, {48, 23}, false},
                                           HotSpotCase{"current", 24, {30, 2}, {40, 48}, true}),
                         [](const ::testing::TestParamInfo<HotSpotCase>& info) { return std::string(info.param.Name); });

// A chosen cursor of the user-interface library is drawn just as the same cursor is when it
// is the current one; a chosen file only when the file may be used, else the current cursor.
TEST_F(ScreenGrabTest, TheChosenCursorIsTheLibrarysOrTheFileWhenAllowed) {
    PatternWindow pattern({150, 120, 150 + 200, 120 + 160});
    POINT origin = {0, 0};
    ::ClientToScreen(pattern.hwnd(), &origin);
    ::SetCursorPos(origin.x + 70, origin.y + 50);
    apptest::Pump(100);
    auto grabWithCursor = [&] {
        win::Bitmap grab(Engine().GrabScreenArea(pattern.hwnd(), GrabClientArea | GrabDrawCursor, nullptr, 0));
        return Read(grab.get());
    };
    auto grabShowing = [&](HCURSOR cursor) {
        Settings().CustomCursor = 0;
        ::SetCursor(cursor);
        Image image = grabWithCursor();
        Settings().CustomCursor = 1;
        return image;
    };
    std::vector<Image> shown;
    for (int id = 1; id <= 4; ++id) {
        HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(id), RT_GROUP_CURSOR);
        ASSERT_NE(module, nullptr) << "cursor " << id;
        HCURSOR cursor = ::LoadCursorW(module, MAKEINTRESOURCEW(id));
        ASSERT_NE(cursor, nullptr) << "cursor " << id;
        shown.push_back(grabShowing(cursor));
    }
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) ASSERT_NE(shown[i].data, shown[j].data) << "cursors " << i + 1 << " and " << j + 1;
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
    Settings().CustomCursor = 1;
    for (int index = 0; index < 4; ++index) {
        Settings().CustomCursorIndex = index;
        EXPECT_EQ(grabWithCursor().data, shown[index].data) << "index " << index;
    }

    // The file of this test's own cursor: drawn when allowed, else the current cursor.
    const std::wstring file = std::wstring(apptest::ScratchFolder().GetString()) + L"\\chosen.cur";
    WriteCursorFile(file, 1, POINT{13, 9});
    win::OwnedCursor fromFile(::LoadCursorFromFileW(file.c_str()));
    ASSERT_TRUE(fromFile);
    const Image withFile = grabShowing(fromFile.get());
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
    const Image withArrow = grabShowing(::LoadCursorW(nullptr, IDC_ARROW));
    ASSERT_NE(withFile.data, withArrow.data);
    Settings().CustomCursorIndex = 4;
    wcscpy_s(Settings().CustomCursorFile, file.c_str());
    Settings().UseCustomCursorFromFile = 1;
    EXPECT_EQ(grabWithCursor().data, withFile.data);
    Settings().UseCustomCursorFromFile = 0;
    EXPECT_EQ(grabWithCursor().data, withArrow.data);
}

struct HotKeyCase {
    const char* Name;
    int UserDefined, Shift, Control, Combi;
    UINT Key;             // Hotkey, or HotKeyUser with Combi
    const wchar_t* Text;  // HotKeyString
    UINT WantModifiers, WantKey;
};

void PrintTo(const HotKeyCase& c, std::ostream* os) { *os << c.Name; }

class CaptureHotKeys : public ScreenGrabTest, public ::testing::WithParamInterface<HotKeyCase> {};

// Hot key 1 is the combination the settings name, and no other: the same key with other
// modifiers stays free for other programs.
TEST_P(CaptureHotKeys, HotKeyOneIsTheChosenCombination) {
    const HotKeyCase& c = GetParam();
    win::OwnedWindow armed(::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
    win::OwnedWindow other(::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
    Settings().UserDefinedHotkey = c.UserDefined;
    Settings().Shift = c.Shift;
    Settings().Control = c.Control;
    Settings().UseCombiHotKey = c.Combi;
    if (c.UserDefined && c.Combi) Settings().HotKeyUser = static_cast<WORD>(c.Key);
    if (!c.UserDefined) Settings().Hotkey = static_cast<WORD>(c.Key);
    wcscpy_s(Settings().HotKeyString, c.Text);
    apptest::MessageBoxAnswers answers(IDOK);
    ASSERT_TRUE(Engine().RegisterCaptureHotKeys(armed.get()));
    EXPECT_FALSE(::RegisterHotKey(other.get(), 50, c.WantModifiers, c.WantKey)) << "the chosen key is free";
    for (UINT modifiers : {0u, static_cast<UINT>(MOD_SHIFT), static_cast<UINT>(MOD_CONTROL),
                           static_cast<UINT>(MOD_SHIFT | MOD_CONTROL)}) {
        if (modifiers == c.WantModifiers) continue;
        EXPECT_TRUE(::RegisterHotKey(other.get(), 51, modifiers, c.WantKey)) << "modifiers " << modifiers << " taken";
        ::UnregisterHotKey(other.get(), 51);
    }
    EXPECT_TRUE(::RegisterHotKey(other.get(), 52, c.WantModifiers, c.WantKey + 1)) << "the next key is taken";
    ::UnregisterHotKey(other.get(), 52);
    ::UnregisterHotKey(armed.get(), 1);
    ::UnregisterHotKey(armed.get(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CaptureHotKeys,
    ::testing::Values(HotKeyCase{"plain_f7", 0, 1, 1, 1, VK_F7, L"Q", 0, VK_F7},
                      HotKeyCase{"shift_f9", 1, 1, 0, 1, VK_F9, L"Q", MOD_SHIFT, VK_F9},
                      HotKeyCase{"ctrl_letter", 1, 0, 1, 0, VK_F3, L"K", MOD_CONTROL, 'K'},
                      HotKeyCase{"shift_ctrl_f10", 1, 1, 1, 1, VK_F10, L"", MOD_SHIFT | MOD_CONTROL, VK_F10}),
    [](const ::testing::TestParamInfo<HotKeyCase>& info) { return std::string(info.param.Name); });

TEST_F(ScreenGrabTest, NoOpenMenuEndsTheCaptureWithInvalidSelection) {
    PatternWindow pattern({100, 100, 300, 250});
    Settings().Shape.Source = SourceMenu;
    apptest::Sheet().State = Capturing;
    EXPECT_EQ(Engine().GrabScreenArea(pattern.hwnd(), GrabCascadingMenus, nullptr, 0), nullptr);
    EXPECT_EQ(apptest::Sheet().State, Ended);
    EXPECT_EQ(apptest::Sheet().PendingError, ErrorInvalidSelection);
}

TEST_F(ScreenGrabTest, HotKeysAreRegisteredAndATakenKeyIsNamed) {
    win::OwnedWindow first(::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
    win::OwnedWindow second(::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr));
    Settings().UserDefinedHotkey = 1;
    Settings().Shift = 0;
    Settings().Control = 1;
    Settings().UseCombiHotKey = 1;
    Settings().HotKeyUser = VK_F9;
    {
        apptest::MessageBoxAnswers answers(IDOK);
        EXPECT_TRUE(Engine().RegisterCaptureHotKeys(first.get()));
        EXPECT_EQ(answers.Count(), 0);
        // Both keys are now taken by the first window.
        EXPECT_FALSE(Engine().RegisterCaptureHotKeys(second.get()));
        ASSERT_EQ(answers.Count(), 1);
        CString text = answers.Last();
        EXPECT_EQ(text.Find(LoadResourceString(IDS_HOTKEY_FAILED)), 0);
        EXPECT_GE(text.Find(LoadResourceString(IDS_KEY_CTRL_PLUS) + LoadResourceString(IDS_KEY_F9)), 0);
        EXPECT_GE(text.Find(LoadResourceString(IDS_KEY_SHIFT_PLUS)), 0);
    }
    ::UnregisterHotKey(first.get(), 1);
    ::UnregisterHotKey(first.get(), 2);
    ::UnregisterHotKey(second.get(), 1);
    ::UnregisterHotKey(second.get(), 2);
}

}  // namespace
