// The scrolling-window grab on a window of numbered rows with a real vertical scroll bar:
// every row once and in order, the window scrolled back, the 2500-row limit with and
// without its warning, and the question asked of a window without scroll information.

#include "app_fixture.h"

#include "engine/capture_engine.h"
#include "engine/screen_grab.h"

#include <snarvintl/resource.h>
#include <win/handles.h>

#include <gtest/gtest.h>

#include "gui_test_support.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// A full page is 10 rows of 20 pixels, 200 in all. The 2500-row limit is then exactly 125 coloured
// rows but twelve and a half pages, so the cut falls inside a page while still ending on a row
// edge.
constexpr int kRowHeight = 20;
constexpr int kVisibleRows = 10;
constexpr int kClientWidth = 160;

// Row n's colour: the number itself, so that a strip out of place or repeated shows.
COLORREF RowColor(int row) { return RGB(row & 0xFF, (row >> 8) * 40 + 30, 200); }
// The same as read back from a 32-bit DIB (0x00RRGGBB).
uint32_t RowPixel(int row) {
    // A COLORREF keeps red in the low byte and a DIB pixel keeps blue there, so the channels are
    // swapped. Row 5 is 0x00C81E05 as a COLORREF and 0x00051EC8 here.
    const COLORREF c = RowColor(row);
    return static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
}

// A window that paints rows from its scroll position, one scroll unit per row.
class RowsWindow {
public:
    RowsWindow(int rows, bool scrollBar) : rows_(rows) {
        WNDCLASSW cls = {};
        cls.lpfnWndProc = Proc;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = L"SnarvScrollRows";
        ::RegisterClassW(&cls);
        RECT rect = {0, 0, kClientWidth, kVisibleRows * kRowHeight};
        const DWORD style = WS_POPUP | WS_BORDER | WS_VISIBLE | (scrollBar ? WS_VSCROLL : 0);
        ::AdjustWindowRectEx(&rect, style, FALSE, WS_EX_TOPMOST);
        // AdjustWindowRectEx leaves room for the border but not for WS_VSCROLL, so the bar's width
        // is added by hand. Without it the bar would take its space from the 160-pixel client
        // area.
        if (scrollBar) rect.right += ::GetSystemMetrics(SM_CXVSCROLL);
        // Proc already runs inside this call, while window_ is still empty. It therefore gets the
        // object through the last argument and works with its own hwnd parameter.
        window_.reset(::CreateWindowExW(WS_EX_TOPMOST, cls.lpszClassName, L"", style, 100, 80, rect.right - rect.left,
                                        rect.bottom - rect.top, nullptr, nullptr, cls.hInstance, this));
        if (scrollBar) {
            // The range is inclusive, so the furthest position Windows allows is rows minus page:
            // 35 rows stop at 25. With 10 rows the page covers the whole range and Windows hides
            // the bar, which widens the client area.
            SCROLLINFO info = {sizeof(info), SIF_ALL, 0, rows_ - 1, kVisibleRows, 0, 0};
            ::SetScrollInfo(window_.get(), SB_VERT, &info, TRUE);
        }
        ::UpdateWindow(window_.get());
        apptest::Pump(100);
    }
    HWND hwnd() const { return window_.get(); }
    int Position() const {
        SCROLLINFO info = {sizeof(info), SIF_POS};
        ::GetScrollInfo(window_.get(), SB_VERT, &info);
        return info.nPos;
    }
    // Takes the same WM_VSCROLL path as any other scroll. The message is sent, not posted, and the
    // repaint forced, so both position and pixels are current on return.
    void ScrollTo(int position) {
        ::SendMessageW(window_.get(), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, position), 0);
        ::UpdateWindow(window_.get());
    }
    // Counts SB_ENDSCROLL messages, including those that arrive while IgnoreScrolling is set.
    int EndScrolls = 0;
    // Leaves the scroll range in place but makes every scroll request do nothing.
    bool IgnoreScrolling = false;

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE)
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<RowsWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        // Messages that come before WM_NCCREATE find no object yet and get default handling.
        if (!self) return ::DefWindowProcW(hwnd, message, wParam, lParam);
        switch (message) {
        // WM_PAINT fills the whole client area, so erasing first would be wasted work.
        case WM_ERASEBKGND: return 1;
        case WM_VSCROLL: {
            if (LOWORD(wParam) == SB_ENDSCROLL) ++self->EndScrolls;
            if (self->IgnoreScrolling) return 0;
            SCROLLINFO info = {sizeof(info), SIF_ALL};
            ::GetScrollInfo(hwnd, SB_VERT, &info);
            int position = info.nPos;
            switch (LOWORD(wParam)) {
            case SB_THUMBPOSITION: position = HIWORD(wParam); break;
            case SB_PAGEDOWN: position += static_cast<int>(info.nPage); break;
            case SB_PAGEUP: position -= static_cast<int>(info.nPage); break;
            // SB_ENDSCROLL and other codes keep the position and only cause a repaint.
            default: break;
            }
            // SetScrollInfo clamps the position, so no range check is needed here. With 35 rows, a
            // page down from 20 asks for 30 and lands on 25; with 11 rows, one from 0 lands on 1.
            SCROLLINFO set = {sizeof(set), SIF_POS, 0, 0, 0, position, 0};
            ::SetScrollInfo(hwnd, SB_VERT, &set, TRUE);
            ::InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(hwnd, &ps);
            SCROLLINFO info = {sizeof(info), SIF_POS};
            // A window made without a scroll bar has no position to read and paints from row 0.
            int top = ::GetScrollInfo(hwnd, SB_VERT, &info) ? info.nPos : 0;
            RECT client;
            ::GetClientRect(hwnd, &client);
            for (int i = 0; i * kRowHeight < client.bottom; ++i) {
                const int row = top + i;
                RECT band = {0, i * kRowHeight, client.right, (i + 1) * kRowHeight};
                win::Brush brush(::CreateSolidBrush(row < self->rows_ ? RowColor(row) : RGB(255, 255, 255)));
                ::FillRect(dc, &band, brush.get());
            }
            ::EndPaint(hwnd, &ps);
            return 0;
        }
        default: return ::DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }
    int rows_;
    win::OwnedWindow window_;
};

// The pixels of a bitmap, top row first.
using Column = testsupport::Pixels;
Column Read(HBITMAP bitmap) { return testsupport::ReadBitmap(bitmap); }

// Rows whose pixels (every pixel row, three columns) are not the row's colour.
int WrongRows(const Column& image, int rows) {
    int wrong = 0;
    for (int y = 0; y < image.height; ++y) {
        const uint32_t want = y / kRowHeight < rows ? RowPixel(y / kRowHeight) : 0xFFFFFF;
        for (int x : {0, image.width / 2, image.width - 1})
            if (image.at(x, y) != want) {
                ++wrong;
                break;
            }
    }
    return wrong;
}

class ScrollingCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings belong to the whole application, so they are saved here and put back in
        // TearDown, which runs even after a failed assertion. The warning is off by default
        // because its modal dialog would block a test that has nobody to answer it.
        saved_ = CaptureApp().Settings;
        CaptureApp().Settings.ShowScrollingWarning = 0;
    }
    void TearDown() override { CaptureApp().Settings = saved_; }
    CaptureSettings saved_{};
};

TEST_F(ScrollingCaptureTest, EveryRowOnceInOrderAndTheWindowScrolledBack) {
    struct Case {
        int rows;
        int start;
        int expectedHeight;
    };
    // With 35 rows the last scroll stops at 25, so the final page shows rows 25 to 29 a second
    // time. The expected 700 pixels hold only if that overlap is dropped. With 42 rows from 5,
    // rows 5 to 41 remain, 740 pixels.
    const Case cases[] = {
        {35, 0, 35 * kRowHeight},       // a short last page
        {30, 0, 30 * kRowHeight},       // exactly three pages
        {10, 0, 10 * kRowHeight},       // all visible: one strip
        {11, 0, 11 * kRowHeight},       // one row beyond the page: it is scrolled to as well
        {42, 5, (42 - 5) * kRowHeight},  // from where the user left it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows from " << c.start);
        RowsWindow rows(c.rows, true);
        if (c.start) rows.ScrollTo(c.start);
        ASSERT_EQ(rows.Position(), c.start);
        win::Bitmap grab(CaptureScrollingWindow(CaptureApp().Engine, rows.hwnd()));
        Column image = Read(grab.get());
        RECT client = {};
        ::GetClientRect(rows.hwnd(), &client);
        // Compared with the actual client width, not kClientWidth, because the 10-row window loses
        // its bar and becomes wider.
        ASSERT_EQ(image.width, client.right);
        ASSERT_EQ(image.height, c.expectedHeight);
        // The rows shown are counted from the start position.
        int wrong = 0;
        for (int y = 0; y < image.height; ++y)
            if (image.at(image.width / 2, y) != RowPixel(c.start + y / kRowHeight)) ++wrong;
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(rows.Position(), c.start);
        // Content that fits on one page must not be scrolled at all, so no end-of-scroll message
        // is expected for it.
        EXPECT_EQ(rows.EndScrolls, c.rows > kVisibleRows ? 1 : 0);
    }
}

TEST_F(ScrollingCaptureTest, LongContentIsCutAt2500Rows) {
    RowsWindow rows(200, true);  // 4000 pixels of rows
    win::Bitmap grab(CaptureScrollingWindow(CaptureApp().Engine, rows.hwnd()));
    Column image = Read(grab.get());
    ASSERT_EQ(image.height, 2500);
    // Shows that the 125 rows kept are the first ones, with the surplus dropped at the bottom.
    EXPECT_EQ(WrongRows(image, 200), 0);
    EXPECT_EQ(rows.Position(), 0);
}

// Answers the modal warning when it shows: OK or Cancel, after unticking "show again".
class WarningAnswerer {
public:
    WarningAnswerer(int command, bool untick) {
        thread_ = std::thread([this, command, untick] {
            // Looks every 20 ms for about six seconds at most, and answers one dialog only.
            for (int i = 0; i < 300 && !stop_; ++i) {
                ::Sleep(20);
                HWND dialog = FindOwnDialog();
                if (!dialog) continue;
                if (untick) {
                    // The user's click on the "show again" check box.
                    HWND check = nullptr;
                    ::EnumChildWindows(
                        dialog,
                        [](HWND child, LPARAM out) -> BOOL {
                            const LONG type = ::GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
                            wchar_t name[16] = {};
                            ::GetClassNameW(child, name, 16);
                            // Push buttons share the class "Button", so the style type is needed
                            // to tell the check box apart.
                            if (_wcsicmp(name, L"Button") == 0 && (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX)) {
                                *reinterpret_cast<HWND*>(out) = child;
                                return FALSE;
                            }
                            return TRUE;
                        },
                        reinterpret_cast<LPARAM>(&check));
                    // Sent, so the box has changed before the command that closes the dialog is
                    // posted below.
                    if (check) ::SendMessageW(check, BM_CLICK, 0, 0);
                }
                ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), 0);
                shown_ = true;
                return;
            }
        });
    }
    ~WarningAnswerer() {
        // Ends the polling early when no warning came. The join is required, since destroying a
        // std::thread that is still joinable terminates the program.
        stop_ = true;
        thread_.join();
    }
    bool Shown() const { return shown_; }

private:
    static HWND FindOwnDialog() {
        struct Search {
            HWND found = nullptr;
        } search;
        ::EnumWindows(
            [](HWND hwnd, LPARAM data) -> BOOL {
                DWORD pid = 0;
                ::GetWindowThreadProcessId(hwnd, &pid);
                wchar_t name[16] = {};
                ::GetClassNameW(hwnd, name, 16);
                // The warning, not the main sheet (which its modal loop disables).
                if (pid == ::GetCurrentProcessId() && wcscmp(name, L"#32770") == 0 && ::IsWindowVisible(hwnd) &&
                    ::IsWindowEnabled(hwnd) && hwnd != CaptureApp().MainWindow->m_hWnd) {
                    reinterpret_cast<Search*>(data)->found = hwnd;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }
    std::atomic<bool> stop_{false};
    std::atomic<bool> shown_{false};
    std::thread thread_;
};

TEST_F(ScrollingCaptureTest, TheWarningCanStopOrContinueTheCut) {
    RowsWindow rows(200, true);
    CaptureApp().Settings.ShowScrollingWarning = 1;
    {
        WarningAnswerer answer(IDCANCEL, false);
        EXPECT_EQ(CaptureScrollingWindow(CaptureApp().Engine, rows.hwnd()), nullptr);
        EXPECT_TRUE(answer.Shown());
    }
    // Cancelling must still end the scroll and return the window to its start.
    EXPECT_EQ(rows.EndScrolls, 1);
    EXPECT_EQ(rows.Position(), 0);
    // Cancel with the box left ticked keeps the warning on, so the second grab asks again.
    EXPECT_EQ(CaptureApp().Settings.ShowScrollingWarning, 1);
    {
        WarningAnswerer answer(IDOK, true);
        win::Bitmap grab(CaptureScrollingWindow(CaptureApp().Engine, rows.hwnd()));
        EXPECT_TRUE(answer.Shown());
        EXPECT_EQ(Read(grab.get()).height, 2500);
    }
    // "Show again" unticked: the setting follows.
    EXPECT_EQ(CaptureApp().Settings.ShowScrollingWarning, 0);
}

// The warning comes from 2500 rows on: content of exactly 2500 rows asks, 2480 does not.
TEST_F(ScrollingCaptureTest, TheWarningStartsAtExactly2500Rows) {
    CaptureApp().Settings.ShowScrollingWarning = 1;
    {
        // 125 rows of 20 pixels make exactly 2500; the second window, one row shorter, makes 2480.
        RowsWindow rows(2500 / kRowHeight, true);
        WarningAnswerer answer(IDCANCEL, false);
        EXPECT_EQ(CaptureScrollingWindow(CaptureApp().Engine, rows.hwnd()), nullptr);
        EXPECT_TRUE(answer.Shown());
    }
    {
        RowsWindow rows(2500 / kRowHeight - 1, true);
        // No dialog is expected here, but one that did appear would be cancelled instead of
        // hanging the test.
        WarningAnswerer answer(IDCANCEL, false);
        win::Bitmap grab(CaptureScrollingWindow(CaptureApp().Engine, rows.hwnd()));
        EXPECT_FALSE(answer.Shown());
        Column image = Read(grab.get());
        EXPECT_EQ(image.height, 2500 - kRowHeight);
        EXPECT_EQ(WrongRows(image, 2500 / kRowHeight - 1), 0);
    }
}

TEST_F(ScrollingCaptureTest, AWindowThatDoesNotScrollGivesOneStrip) {
    RowsWindow rows(35, true);
    // The scroll range promises 35 rows while the position stays at 0. The grab has to notice this
    // and return the single visible page of 200 pixels, not the same page repeated.
    rows.IgnoreScrolling = true;
    win::Bitmap grab(CaptureScrollingWindow(CaptureApp().Engine, rows.hwnd()));
    Column image = Read(grab.get());
    EXPECT_EQ(image.height, kVisibleRows * kRowHeight);
    EXPECT_EQ(WrongRows(image, 35), 0);
}

TEST_F(ScrollingCaptureTest, NoScrollInformationAsksFirst) {
    RowsWindow rows(10, false);
    {
        apptest::MessageBoxAnswers answers(IDNO);
        EXPECT_EQ(CaptureScrollingWindow(CaptureApp().Engine, rows.hwnd()), nullptr);
        // Asserted, not just expected, because the next line reads the last recorded message.
        ASSERT_EQ(answers.Count(), 1);
        EXPECT_EQ(answers.Last(), LoadResourceString(IDS_CONFIRM_NOT_SCROLLABLE));
    }
    {
        apptest::MessageBoxAnswers answers(IDYES);
        win::Bitmap grab(CaptureScrollingWindow(CaptureApp().Engine, rows.hwnd()));
        EXPECT_EQ(answers.Count(), 1);
        Column image = Read(grab.get());
        // With no scroll bar, the client area keeps the full 160 pixels.
        EXPECT_EQ(image.width, kClientWidth);
        EXPECT_EQ(image.height, kVisibleRows * kRowHeight);
        EXPECT_EQ(WrongRows(image, 10), 0);
    }
}

}  // namespace
