// The menu source on real menus: a window with a menu bar opens a popup menu and its cascade
// on a thread of its own, and the grab takes the menus, with and without the cascade, with
// the background erased around them and with the owner's menu bar.

#include "app_fixture.h"

#include "engine/capture_engine.h"
#include "engine/screen_grab.h"

#include <win/handles.h>

#include <gtest/gtest.h>

#include "gui_test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

CaptureSettings& Settings() { return CaptureApp().Settings; }

std::vector<HWND> VisibleMenuWindows(DWORD thread) {
    struct Search {
        DWORD thread;
        std::vector<HWND> found;
    } search{thread, {}};
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t name[16] = {};
            ::GetClassNameW(hwnd, name, 16);
            if (::GetWindowThreadProcessId(hwnd, nullptr) == s->thread && wcscmp(name, L"#32768") == 0 &&
                ::IsWindowVisible(hwnd))
                s->found.push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A window with a menu bar (or, without `menuBar`, none) on its own thread, which opens a
// popup menu whose first item leads to a submenu.
class MenuOwner {
public:
    explicit MenuOwner(bool menuBar = true) : menuBar_(menuBar) {
        thread_ = std::thread([this] { Run(); });
        while (!ready_) ::Sleep(10);
    }
    ~MenuOwner() {
        if (owner_) ::PostMessageW(owner_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND owner() const { return owner_; }
    DWORD threadId() const { return threadId_; }
    // Opens the popup at (x, y) and, with cascade, its submenu; true when they show.
    bool Open(int x, int y, bool cascade) { return !OpenLevels(x, y, cascade ? 2 : 1).empty(); }
    // Opens the popup at (x, y) and the cascade below it down to `levels` menus (1 to 3), and
    // answers the menu windows from the top popup to the deepest; empty when they did not show.
    std::vector<HWND> OpenLevels(int x, int y, size_t levels) {
        std::vector<HWND> opened;
        ::PostMessageW(owner_, WM_APP, x, y);
        for (size_t level = 1; level <= levels; ++level) {
            if (level > 1) {
                // The keyboard of the menu loop: select the first item and open it.
                if (level == 2) ::PostMessageW(owner_, WM_KEYDOWN, VK_DOWN, 0);
                ::PostMessageW(owner_, WM_KEYDOWN, VK_RIGHT, 0);
            }
            if (!WaitForMenus(level)) return {};
            for (HWND menu : VisibleMenuWindows(threadId_))
                if (std::find(opened.begin(), opened.end(), menu) == opened.end()) opened.push_back(menu);
            if (opened.size() != level) return {};
        }
        return opened;
    }
    void Close() {
        ::PostMessageW(owner_, WM_CANCELMODE, 0, 0);
        for (int i = 0; i < 100 && !VisibleMenuWindows(threadId_).empty(); ++i) ::Sleep(10);
    }

private:
    bool WaitForMenus(size_t count) {
        for (int i = 0; i < 200; ++i) {
            if (VisibleMenuWindows(threadId_).size() >= count) {
                ::Sleep(100);  // painted
                return true;
            }
            ::Sleep(10);
        }
        return false;
    }
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_APP) {
            HMENU popup = reinterpret_cast<HMENU>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            ::TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_TOPALIGN, static_cast<int>(wParam),
                             static_cast<int>(lParam), 0, hwnd, nullptr);
            return 0;
        }
        if (message == WM_CLOSE) {
            ::DestroyWindow(hwnd);
            return 0;
        }
        if (message == WM_DESTROY) ::PostQuitMessage(0);
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    void Run() {
        threadId_ = ::GetCurrentThreadId();
        WNDCLASSW cls = {};
        cls.lpfnWndProc = Proc;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
        cls.lpszClassName = L"SnarvMenuOwner";
        ::RegisterClassW(&cls);
        HMENU bar = ::CreateMenu();
        HMENU file = ::CreatePopupMenu();
        ::AppendMenuW(file, MF_STRING, 1, L"Open");
        ::AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"File");
        ::AppendMenuW(bar, MF_STRING, 2, L"Edit");
        // The bar's row reaches further right than a popup opened under its first item.
        ::AppendMenuW(bar, MF_STRING, 3, L"Help and information");
        // Wide, so that beside a menu at the screen's right edge it fits only on the left.
        HMENU deepest = ::CreatePopupMenu();
        ::AppendMenuW(deepest, MF_STRING, 30, L"The deepest menu's first item, with a long name");
        ::AppendMenuW(deepest, MF_STRING, 31, L"Its second item");
        HMENU deep = ::CreatePopupMenu();
        // Its first item opens the third level, at the top of this one.
        ::AppendMenuW(deep, MF_POPUP, reinterpret_cast<UINT_PTR>(deepest), L"Deeper cascade");
        ::AppendMenuW(deep, MF_STRING, 10, L"Deeper item one");
        ::AppendMenuW(deep, MF_STRING, 11, L"Deeper item two");
        HMENU popup = ::CreatePopupMenu();
        ::AppendMenuW(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(deep), L"Cascade");
        ::AppendMenuW(popup, MF_STRING, 20, L"Plain");
        ::AppendMenuW(popup, MF_STRING, 21, L"Another plain one");
        ::AppendMenuW(popup, MF_STRING, 22, L"Last");
        owner_ = ::CreateWindowExW(WS_EX_TOPMOST, cls.lpszClassName, L"Menus", WS_POPUP | WS_CAPTION | WS_VISIBLE, 60,
                                   60, 420, 320, nullptr, menuBar_ ? bar : nullptr, cls.hInstance, nullptr);
        if (!menuBar_) ::DestroyMenu(bar);
        ::SetWindowLongPtrW(owner_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(popup));
        ::SetForegroundWindow(owner_);
        ::SetFocus(owner_);
        ::UpdateWindow(owner_);
        ready_ = true;
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::DestroyMenu(popup);
    }
    bool menuBar_;
    std::thread thread_;
    std::atomic<bool> ready_{false};
    HWND owner_ = nullptr;
    DWORD threadId_ = 0;
};

RECT InclusiveRect(HWND window) {
    RECT r = {};
    ::GetWindowRect(window, &r);
    return {r.left, r.top, r.right - 1, r.bottom - 1};
}

RECT Union(const RECT& a, const RECT& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// The pixels of a bitmap, top row first.
using Image = testsupport::Pixels;
Image Read(HBITMAP bitmap) { return testsupport::ReadBitmap(bitmap); }

// The screen's pixels of an inclusive rectangle, read directly.
Image ReadScreen(const RECT& r) {
    win::WindowDC screen(nullptr);
    win::MemoryDC memory(::CreateCompatibleDC(screen.get()));
    win::Bitmap bitmap(::CreateCompatibleBitmap(screen.get(), r.right - r.left + 1, r.bottom - r.top + 1));
    {
        win::SelectObjectScope select(memory.get(), bitmap.get());
        ::BitBlt(memory.get(), 0, 0, r.right - r.left + 1, r.bottom - r.top + 1, screen.get(), r.left, r.top, SRCCOPY);
    }
    return Read(bitmap.get());
}

// Pixels of the menu window's rectangle inside the grab (whose top-left is origin) that
// differ from the screen.
int DifferencesFromScreen(const Image& grab, const RECT& origin, const RECT& part) {
    Image screen = ReadScreen(part);
    int bad = 0;
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x)
            if (grab.at(part.left - origin.left + x, part.top - origin.top + y) != screen.at(x, y)) ++bad;
    return bad;
}

class MenuCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Settings();
        Settings().Shape.Source = SourceMenu;
        Settings().MenuBackgroundColor = RGB(1, 200, 3);
        ::SetCursorPos(2, 2);
    }
    void TearDown() override {
        Settings() = saved_;
        apptest::Sheet().State = Idle;
        apptest::Sheet().PendingError = ErrorNone;
    }
    CaptureSettings saved_{};
};

TEST_F(MenuCaptureTest, ACascadeIsGrabbedWholeOrItsFirstMenuAlone) {
    MenuOwner owner;
    ASSERT_TRUE(owner.Open(140, 140, true));
    std::vector<HWND> menus = VisibleMenuWindows(owner.threadId());
    ASSERT_EQ(menus.size(), 2u);
    // The submenu is the one further right; the search starts there.
    std::sort(menus.begin(), menus.end(),
              [](HWND a, HWND b) { return InclusiveRect(a).left < InclusiveRect(b).left; });
    const RECT parent = InclusiveRect(menus[0]);
    const RECT child = InclusiveRect(menus[1]);
    const RECT both = Union(parent, child);
    CaptureEngine& engine = *CaptureApp().Engine;

    win::Bitmap cascade(engine.GrabScreenArea(menus[1], GrabCascadingMenus, nullptr, 0));
    Image all = Read(cascade.get());
    ASSERT_EQ(all.width, both.right - both.left + 1);
    ASSERT_EQ(all.height, both.bottom - both.top + 1);
    EXPECT_EQ(DifferencesFromScreen(all, both, parent), 0);
    EXPECT_EQ(DifferencesFromScreen(all, both, child), 0);
    // Without erasing, what lies between the menus is the screen's too.
    EXPECT_EQ(DifferencesFromScreen(all, both, both), 0);
    EXPECT_TRUE(EqualRect(&apptest::Sheet().SelectionRect, &both));

    // Without the cascade: the first menu found, alone.
    win::Bitmap single(engine.GrabScreenArea(menus[1], 0, nullptr, 0));
    Image one = Read(single.get());
    EXPECT_EQ(one.width, child.right - child.left + 1);
    EXPECT_EQ(one.height, child.bottom - child.top + 1);

    // Erased background: what no menu covers in the union has the menu background colour.
    win::Bitmap erased(engine.GrabScreenArea(menus[1], GrabCascadingMenus | GrabEraseMenuBackground, nullptr, 0));
    Image e = Read(erased.get());
    ASSERT_EQ(e.width, all.width);
    EXPECT_EQ(DifferencesFromScreen(e, both, parent), 0);
    EXPECT_EQ(DifferencesFromScreen(e, both, child), 0);
    int uncovered = 0, wrong = 0;
    for (int y = 0; y < e.height; ++y)
        for (int x = 0; x < e.width; ++x) {
            POINT p = {both.left + x, both.top + y};
            auto inside = [&](const RECT& r) { return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom; };
            if (inside(parent) || inside(child)) continue;
            ++uncovered;
            if (e.at(x, y) != 0x01C803) ++wrong;
        }
    EXPECT_GT(uncovered, 0);
    EXPECT_EQ(wrong, 0);
    owner.Close();
}

TEST_F(MenuCaptureTest, TheMenuBarOfTheOwnerIsIncluded) {
    MenuOwner owner;
    ASSERT_TRUE(owner.Open(140, 160, true));
    std::vector<HWND> menus = VisibleMenuWindows(owner.threadId());
    ASSERT_EQ(menus.size(), 2u);
    RECT expected = Union(InclusiveRect(menus[0]), InclusiveRect(menus[1]));
    HMENU bar = ::GetMenu(owner.owner());
    RECT first = {}, last = {};
    ASSERT_TRUE(::GetMenuItemRect(owner.owner(), bar, 0, &first));
    ASSERT_TRUE(::GetMenuItemRect(owner.owner(), bar, 2, &last));
    expected = Union(expected, {first.left, first.top, last.right - 1, last.bottom - 1});

    HWND deepest = InclusiveRect(menus[0]).left > InclusiveRect(menus[1]).left ? menus[0] : menus[1];
    win::Bitmap grab(CaptureApp().Engine->GrabScreenArea(deepest, GrabCascadingMenus | GrabMenuBar, nullptr, 0));
    Image image = Read(grab.get());
    EXPECT_EQ(image.width, expected.right - expected.left + 1);
    EXPECT_EQ(image.height, expected.bottom - expected.top + 1);
    EXPECT_EQ(DifferencesFromScreen(image, expected, {first.left, first.top, last.right - 1, last.bottom - 1}), 0);
    owner.Close();
}

// The menu bar's item row, first item to last, right and bottom inclusive: here it reaches
// further right than the popup under it.
TEST_F(MenuCaptureTest, TheMenuBarRowRunsFromItsFirstItemToItsLast) {
    MenuOwner owner;
    ASSERT_TRUE(owner.Open(70, 150, false));
    std::vector<HWND> menus = VisibleMenuWindows(owner.threadId());
    ASSERT_EQ(menus.size(), 1u);
    HMENU bar = ::GetMenu(owner.owner());
    RECT first = {}, last = {};
    ASSERT_TRUE(::GetMenuItemRect(owner.owner(), bar, 0, &first));
    ASSERT_TRUE(::GetMenuItemRect(owner.owner(), bar, ::GetMenuItemCount(bar) - 1, &last));
    const RECT row = {first.left, first.top, last.right - 1, last.bottom - 1};
    const RECT popup = InclusiveRect(menus[0]);
    ASSERT_GT(row.right, popup.right) << "the bar does not reach beyond the popup";
    const RECT expected = Union(popup, row);
    win::Bitmap grab(CaptureApp().Engine->GrabScreenArea(menus[0], GrabMenuBar, nullptr, 0));
    EXPECT_TRUE(EqualRect(&apptest::Sheet().SelectionRect, &expected));
    Image image = Read(grab.get());
    EXPECT_EQ(image.width, expected.right - expected.left + 1);
    EXPECT_EQ(image.height, expected.bottom - expected.top + 1);
    owner.Close();
}

// An owner without a menu bar: the window of the menu's own thread right above or below the
// menu stands for the bar; a window of another thread there does not.
TEST_F(MenuCaptureTest, WithoutAMenuBarTheMenuThreadsWindowBesideItIsTaken) {
    MenuOwner owner(false);
    // Where the menu comes up, first, so that the windows can be placed around it before it
    // opens again there (moving them while it is open may close it).
    ASSERT_TRUE(owner.Open(200, 300, false));
    std::vector<HWND> menus = VisibleMenuWindows(owner.threadId());
    ASSERT_EQ(menus.size(), 1u);
    const RECT menu = InclusiveRect(menus[0]);
    owner.Close();
    // Above the menu a window of this thread, below it the owner (the menu's thread).
    testsupport::TestWindow foreign(RECT{menu.left - 20, menu.top - 40, menu.right + 20, menu.top - 1});
    ::SetWindowPos(owner.owner(), nullptr, menu.left - 30, menu.bottom + 3, menu.right - menu.left + 60, 80,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    ::SetForegroundWindow(owner.owner());
    apptest::Pump(100);
    ASSERT_TRUE(owner.Open(200, 300, false));
    menus = VisibleMenuWindows(owner.threadId());
    ASSERT_EQ(menus.size(), 1u);
    const RECT again = InclusiveRect(menus[0]);
    ASSERT_TRUE(EqualRect(&again, &menu)) << "the menu came up elsewhere";
    const RECT below = InclusiveRect(owner.owner());
    ASSERT_EQ(::WindowFromPoint(POINT{menu.left, menu.top - 5}), foreign.hwnd());
    ASSERT_EQ(::WindowFromPoint(POINT{menu.left, menu.bottom + 5}), owner.owner());
    const RECT expected = Union(menu, below);
    win::Bitmap grab(CaptureApp().Engine->GrabScreenArea(menus[0], GrabMenuBar | GrabEraseMenuBackground, nullptr, 0));
    EXPECT_TRUE(EqualRect(&apptest::Sheet().SelectionRect, &expected))
        << apptest::Sheet().SelectionRect.left << "," << apptest::Sheet().SelectionRect.top << " - "
        << apptest::Sheet().SelectionRect.right << "," << apptest::Sheet().SelectionRect.bottom;
    Image image = Read(grab.get());
    ASSERT_EQ(image.width, expected.right - expected.left + 1);
    ASSERT_EQ(image.height, expected.bottom - expected.top + 1);
    EXPECT_EQ(DifferencesFromScreen(image, expected, below), 0);
    owner.Close();
}

TEST_F(MenuCaptureTest, SearchHelpersFindTheMenuAboveAndBeside) {
    MenuOwner owner;
    ASSERT_TRUE(owner.Open(150, 150, true));
    std::vector<HWND> menus = VisibleMenuWindows(owner.threadId());
    ASSERT_EQ(menus.size(), 2u);
    std::sort(menus.begin(), menus.end(),
              [](HWND a, HWND b) { return InclusiveRect(a).left < InclusiveRect(b).left; });
    EXPECT_EQ(MenuWindowAbove(menus[1]), menus[1]);
    EXPECT_EQ(MenuWindowAbove(owner.owner()), nullptr);
    EXPECT_EQ(FindNextMenuWindow(InclusiveRect(menus[1])), menus[0]);
    owner.Close();
}

struct CascadeCase {
    const char* Name;
    bool OpensLeft;     // the popup sits at the screen's right edge, so each submenu opens to its left
    bool FromDeepest;   // the walk starts at the deepest menu, else at the top popup
};

void PrintTo(const CascadeCase& c, std::ostream* os) { *os << c.Name; }

class MenuCascadeTest : public MenuCaptureTest, public ::testing::WithParamInterface<CascadeCase> {};

// A walk reaches each menu from its neighbour on one side or the other: started at either end
// of a three-level cascade, whichever way it opened, it takes all three menus.
TEST_P(MenuCascadeTest, AThreeLevelCascadeIsWalkedWholeFromEitherEnd) {
    const CascadeCase& c = GetParam();
    MenuOwner owner;
    const int x = c.OpensLeft ? ::GetSystemMetrics(SM_CXSCREEN) - 150 : 90;
    const std::vector<HWND> menus = owner.OpenLevels(x, 120, 3);
    ASSERT_EQ(menus.size(), 3u) << "the cascade did not open";
    const RECT top = InclusiveRect(menus[0]), middle = InclusiveRect(menus[1]), deepest = InclusiveRect(menus[2]);
    // The cascade runs the way this case wants it to.
    if (c.OpensLeft) {
        ASSERT_LT(middle.left, top.left);
        ASSERT_LT(deepest.left, middle.left);
    } else {
        ASSERT_GT(middle.left, top.left);
        ASSERT_GT(deepest.left, middle.left);
    }
    const RECT all = Union(Union(top, middle), deepest);

    win::Bitmap grab(CaptureApp().Engine->GrabScreenArea(c.FromDeepest ? menus[2] : menus[0], GrabCascadingMenus,
                                                          nullptr, 0));
    Image image = Read(grab.get());
    EXPECT_TRUE(EqualRect(&apptest::Sheet().SelectionRect, &all))
        << "walked " << apptest::Sheet().SelectionRect.left << "," << apptest::Sheet().SelectionRect.top << " - "
        << apptest::Sheet().SelectionRect.right << "," << apptest::Sheet().SelectionRect.bottom;
    ASSERT_EQ(image.width, all.right - all.left + 1);
    ASSERT_EQ(image.height, all.bottom - all.top + 1);
    for (const RECT& menu : {top, middle, deepest}) EXPECT_EQ(DifferencesFromScreen(image, all, menu), 0);
    owner.Close();
}

INSTANTIATE_TEST_SUITE_P(Cascades, MenuCascadeTest,
                         ::testing::Values(CascadeCase{"right_from_top", false, false},
                                           CascadeCase{"right_from_deepest", false, true},
                                           CascadeCase{"left_from_top", true, false},
                                           CascadeCase{"left_from_deepest", true, true}),
                         [](const ::testing::TestParamInfo<CascadeCase>& info) { return std::string(info.param.Name); });

}  // namespace
