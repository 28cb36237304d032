// The screen grab of the whole virtual screen or of one monitor: each monitor's part of the
// area is copied on its own, so gaps between monitors of different sizes keep the fill.

#include "engine/screen_grab.h"

#include "engine/capture_engine.h"

#include <tbqctl/tbqctl.h>
#include <win/handles.h>

namespace {

struct MonitorSearch {
    int wanted = 0;  // 0: count only
    int seen = 0;
    RECT found = {};
};

BOOL CALLBACK FindMonitorProc(HMONITOR, HDC, LPRECT rect, LPARAM data) {
    auto* search = reinterpret_cast<MonitorSearch*>(data);
    ++search->seen;
    if (search->wanted != 0 && search->seen == search->wanted) {
        search->found = *rect;
        return FALSE;
    }
    return TRUE;
}

struct MonitorBlit {
    HDC target = nullptr;
    RECT area = {};   // screen coordinates, right and bottom exclusive
    int only = 0;     // 0: every monitor; n: the n-th alone
    int seen = 0;
};

// Copies the part of the area that lies on this monitor. The rectangle comes from the screen
// DC's enumeration, so it is in the DC's (screen) coordinates.
BOOL CALLBACK BlitMonitorProc(HMONITOR, HDC screen, LPRECT monitor, LPARAM data) {
    auto* blit = reinterpret_cast<MonitorBlit*>(data);
    ++blit->seen;
    if (blit->only != 0 && blit->seen != blit->only) return TRUE;
    RECT part;
    if (::IntersectRect(&part, &blit->area, monitor)) {
        ::BitBlt(blit->target, part.left - blit->area.left, part.top - blit->area.top, part.right - part.left,
                 part.bottom - part.top, screen, part.left, part.top, SRCCOPY);
    }
    return blit->only == 0;
}

COLORREF FillColor(const CaptureEngine* engine) {
    if (engine && engine->Settings) return engine->Settings->MenuBackgroundColor & 0x00FFFFFF;
    return RGB(255, 255, 255);
}

}  // namespace

int CountMonitors() {
    MonitorSearch search;
    ::EnumDisplayMonitors(nullptr, nullptr, FindMonitorProc, reinterpret_cast<LPARAM>(&search));
    return search.seen;
}

bool GetNthMonitorRect(int monitorIndex, RECT* rect) {
    if (monitorIndex < 1 || !rect) return false;
    MonitorSearch search;
    search.wanted = monitorIndex;
    ::EnumDisplayMonitors(nullptr, nullptr, FindMonitorProc, reinterpret_cast<LPARAM>(&search));
    if (search.seen != monitorIndex) return false;
    *rect = search.found;
    return true;
}

HBITMAP GrabScreenArea(CaptureEngine* engine, HWND window, int flags, HBITMAP target, int monitorIndex) {
    // Window, client-area, selection, menu and cursor grabs belong to the capture engine.
    if (window || flags != 0) return nullptr;

    RECT virtualScreen = GetVirtualScreenRect();
    RECT area = virtualScreen;
    int only = 0;
    if (monitorIndex > 0 && GetNthMonitorRect(monitorIndex, &area)) only = monitorIndex;
    RECT clipped;
    if (!::IntersectRect(&clipped, &area, &virtualScreen)) return nullptr;
    area = clipped;
    int width = area.right - area.left;
    int height = area.bottom - area.top;

    win::WindowDC screen(nullptr);
    if (!screen) return nullptr;
    win::MemoryDC memory(::CreateCompatibleDC(screen.get()));
    if (!memory) return nullptr;
    win::Bitmap created;
    HBITMAP bitmap = target;
    if (!bitmap) {
        created.reset(::CreateCompatibleBitmap(screen.get(), width, height));
        if (!created) return nullptr;
        bitmap = created.get();
    }

    {
        win::SelectObjectScope select(memory.get(), bitmap);
        RECT whole = {0, 0, width, height};
        win::Brush fill(::CreateSolidBrush(FillColor(engine)));
        if (fill) ::FillRect(memory.get(), &whole, fill.get());

        MonitorBlit blit;
        blit.target = memory.get();
        blit.area = area;
        blit.only = only;
        ::EnumDisplayMonitors(screen.get(), nullptr, BlitMonitorProc, reinterpret_cast<LPARAM>(&blit));
    }
    created.release();
    return bitmap;
}
