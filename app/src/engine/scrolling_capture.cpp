// The scrolling-window grab: the visible client area copied page by page while the window
// is scrolled through its vertical scroll bar, stacked into one bitmap of at most 2500 rows.

#include "dialogs/notice_dialogs.h"
#include "engine/capture_engine.h"
#include "engine/screen_grab.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"
#include "shell/resource_strings.h"

#include <snarvintl/resource.h>
#include <tbqcomponent/tbqcomponent.h>
#include <tbqctl/tbqctl.h>
#include <win/handles.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr int64_t kMaxRows = 2500;
// More steps than any real window needs at one page each: a guard against a window that
// reports positions it never reaches.
constexpr int kMaxSteps = 10000;

bool ReadScrollInfo(HWND window, SCROLLINFO* info) {
    *info = {};
    info->cbSize = sizeof(*info);
    info->fMask = SIF_ALL;
    return ::GetScrollInfo(window, SB_VERT, info) != FALSE;
}

void Repaint(HWND window) {
    ::InvalidateRect(window, nullptr, TRUE);
    ::UpdateWindow(window);
}

// Scrolls to a position: by the thumb where the position fits the message, else page by
// page toward it. Returns the position read back afterwards.
int64_t ScrollTo(HWND window, int64_t position, int64_t from) {
    SCROLLINFO info;
    if (position >= 0 && position <= 0xFFFF) {
        ::SendMessageW(window, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(position)), 0);
    } else {
        ::SendMessageW(window, WM_VSCROLL, MAKEWPARAM(position > from ? SB_PAGEDOWN : SB_PAGEUP, 0), 0);
    }
    Repaint(window);
    return ReadScrollInfo(window, &info) ? info.nPos : from;
}

// The palette of the window's display realised in its DC for the grab, and put back.
class PaletteScope {
public:
    PaletteScope(HDC dc, HWND window) : dc_(dc), palette_(CreateScreenPalette(window)) {
        if (palette_) {
            old_ = ::SelectPalette(dc_, palette_, FALSE);
            ::RealizePalette(dc_);
        }
    }
    ~PaletteScope() {
        if (!palette_) return;
        if (old_) ::SelectPalette(dc_, old_, FALSE);
        ::DeleteObject(palette_);
    }
    PaletteScope(const PaletteScope&) = delete;
    PaletteScope& operator=(const PaletteScope&) = delete;

private:
    HDC dc_;
    HPALETTE palette_;
    HPALETTE old_ = nullptr;
};

}  // namespace

RECT ClipClientRectToScreen(HWND window, const RECT& clientRect) {
    RECT screen = GetVirtualScreenRect();
    POINT corners[2] = {{clientRect.left, clientRect.top}, {clientRect.right, clientRect.bottom}};
    ::MapWindowPoints(window, nullptr, corners, 2);
    RECT clipped = {std::max(corners[0].x, screen.left), std::max(corners[0].y, screen.top),
                    std::min(corners[1].x, screen.right - 1), std::min(corners[1].y, screen.bottom - 1)};
    POINT back[2] = {{clipped.left, clipped.top}, {clipped.right, clipped.bottom}};
    ::MapWindowPoints(nullptr, window, back, 2);
    return {back[0].x, back[0].y, back[1].x, back[1].y};
}

HBITMAP CaptureScrollingWindow(HWND window) { return CaptureScrollingWindow(CaptureApp().Engine, window); }

HBITMAP CaptureScrollingWindow(CaptureEngine* engine, HWND window) {
    if (!window || !::IsWindow(window)) return nullptr;
    CaptureSettings* settings = engine ? engine->Settings : nullptr;

    SCROLLINFO info;
    bool scrolling = false;
    if (!ReadScrollInfo(window, &info)) {
        int answer = TbqComponent::MessageMgr::ShowConfirmation(LoadResourceString(IDS_CONFIRM_NOT_SCROLLABLE),
                                                                MB_YESNO | MB_ICONEXCLAMATION);
        if (answer != IDYES) return nullptr;
    } else {
        // nMax is the last unit of the content: a page shows nPos .. nPos + nPage - 1.
        scrolling = info.nPage != 0 && static_cast<int64_t>(info.nPos) + info.nPage <= info.nMax;
    }
    const int64_t start = scrolling ? info.nPos : 0;
    const int64_t page = scrolling ? info.nPage : 1;
    const int64_t lastPosition = scrolling ? static_cast<int64_t>(info.nMax) - page + 1 : 0;

    RECT client = {};
    ::GetClientRect(window, &client);
    const RECT visible = ClipClientRectToScreen(window, {client.left, client.top, client.right - 1, client.bottom - 1});
    const int width = visible.right - visible.left + 1;
    const int stripHeight = visible.bottom - visible.top + 1;
    // Nothing of the window is on the screen: there is nothing to stack.
    if (width < 1 || stripHeight < 1) return nullptr;

    // Units become rows at one page per strip height.
    int64_t total = stripHeight;
    if (scrolling) total = std::max<int64_t>((static_cast<int64_t>(info.nMax) - start + 1) * stripHeight / page, stripHeight);
    if (total >= kMaxRows) {
        if (settings && settings->ShowScrollingWarning) {
            CScrollingWarning warning;
            warning.ShowAgain = 1;
            INT_PTR answer = warning.DoModal();
            StoreNoticeChoice(*settings, &CaptureSettings::ShowScrollingWarning, warning.ShowAgain);
            if (answer != IDOK) {
                if (scrolling) ::SendMessageW(window, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
                return nullptr;
            }
        }
        total = kMaxRows;
    }
    const int height = static_cast<int>(total);

    win::WindowDC dc(window);
    if (!dc) return nullptr;
    win::MemoryDC memory(::CreateCompatibleDC(dc.get()));
    if (!memory) return nullptr;
    win::Bitmap bitmap(::CreateCompatibleBitmap(dc.get(), width, height));
    if (!bitmap) return nullptr;

    int64_t covered = 0;
    {
        PaletteScope palette(dc.get(), window);
        win::SelectObjectScope select(memory.get(), bitmap.get());
        ::BitBlt(memory.get(), 0, 0, width, stripHeight, dc.get(), visible.left, visible.top, SRCCOPY);
        covered = std::min<int64_t>(stripHeight, height);
        if (scrolling) {
            int64_t position = start;
            for (int step = 0; step < kMaxSteps && covered < height && position < lastPosition; ++step) {
                const int64_t wanted = std::min(position + page, lastPosition);
                const int64_t reached = ScrollTo(window, wanted, position);
                // A window that does not move on has shown all it will show.
                if (reached <= position) break;
                // The strip goes where the window says it is, also after a short last page.
                const int64_t offset = (reached - start) * stripHeight / page;
                if (offset >= height) break;
                ::BitBlt(memory.get(), 0, static_cast<int>(offset), width, stripHeight, dc.get(), visible.left,
                         visible.top, SRCCOPY);
                covered = std::max(covered, std::min<int64_t>(offset + stripHeight, height));
                position = reached;
            }
            // Back where the user left it.
            for (int step = 0; step < kMaxSteps && position != start; ++step) {
                const int64_t reached = ScrollTo(window, start, position);
                if (reached == position) break;
                position = reached;
            }
            ::SendMessageW(window, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
        }
    }
    if (covered >= height) return bitmap.release();

    // The window stopped short of its reported content: only the rows captured are kept.
    win::Bitmap shorter(::CreateCompatibleBitmap(dc.get(), width, static_cast<int>(covered)));
    win::MemoryDC source(::CreateCompatibleDC(dc.get()));
    if (!shorter || !source) return nullptr;
    {
        win::SelectObjectScope from(source.get(), bitmap.get());
        win::SelectObjectScope to(memory.get(), shorter.get());
        ::BitBlt(memory.get(), 0, 0, width, static_cast<int>(covered), source.get(), 0, 0, SRCCOPY);
    }
    return shorter.release();
}
