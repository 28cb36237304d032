// The screen grab: which rectangle each source yields, the copy of each monitor's part of it,
// the mouse cursor drawn into the result, the screen palette and the capture hot keys.

#include "engine/screen_grab.h"

#include "dialogs/hotkey_dialog.h"
#include "engine/capture_engine.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"
#include "shell/resource_strings.h"

#include <snarvintl/resource.h>
#include <tbqcomponent/tbqcomponent.h>
#include <tbqctl/tbqctl.h>
#include <win/handles.h>

#include <afx/afxmodule.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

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

// Screen reads under X (natively with XGetImage as under Wine with BitBlt) cost several times
// more per byte when the read is larger than about half the largest one the display connection
// has carried before, and a large read at once is slow in any case. Measured on a 1920x1080
// screen: in bands of 1 MB on a fresh connection 16 to 23 ms, after one read of the whole screen
// 3.4 to 7 ms; the whole screen at once never less than 10 to 25 ms. So a block larger than any
// read before is read at once (the process's first full-screen grab, which arming the capture
// makes), and every later one in bands of 1 MB.
constexpr int64_t kBandBytes = 1 << 20;
std::atomic<int64_t> g_largestScreenRead{0};

void BlitInBands(HDC target, int x, int y, int width, int height, HDC screen, int screenX, int screenY) {
    const int64_t rowBytes = std::max<int64_t>(1, int64_t{width} * 4);
    int64_t largest = g_largestScreenRead.load();
    if (rowBytes * height > largest) {
        ::BitBlt(target, x, y, width, height, screen, screenX, screenY, SRCCOPY);
        while (rowBytes * height > largest && !g_largestScreenRead.compare_exchange_weak(largest, rowBytes * height)) {
        }
        return;
    }
    const int rows = static_cast<int>(std::clamp<int64_t>(kBandBytes / rowBytes, 1, height));
    for (int done = 0; done < height; done += rows)
        ::BitBlt(target, x, y + done, width, std::min(rows, height - done), screen, screenX, screenY + done, SRCCOPY);
}

struct MonitorBlit {
    HDC target = nullptr;
    RECT area = {};  // screen coordinates, right and bottom exclusive
    int only = 0;    // 0: every monitor; n: the n-th alone
    int seen = 0;
    std::vector<RECT> copied;  // bitmap coordinates
};

// Copies the part of the area that lies on this monitor only, so that the parts of the area
// outside every monitor keep the fill. The rectangle comes from the screen DC's enumeration,
// so it is in the DC's (screen) coordinates.
BOOL CALLBACK BlitMonitorProc(HMONITOR, HDC screen, LPRECT monitor, LPARAM data) {
    auto* blit = reinterpret_cast<MonitorBlit*>(data);
    ++blit->seen;
    if (blit->only != 0 && blit->seen != blit->only) return TRUE;
    RECT part;
    if (::IntersectRect(&part, &blit->area, monitor)) {
        const RECT at = {part.left - blit->area.left, part.top - blit->area.top, part.right - blit->area.left,
                         part.bottom - blit->area.top};
        BlitInBands(blit->target, at.left, at.top, at.right - at.left, at.bottom - at.top, screen, part.left, part.top);
        blit->copied.push_back(at);
    }
    return blit->only == 0;
}

}  // namespace

void FillUncoveredParts(HDC target, int width, int height, const std::vector<RECT>& copied, COLORREF colour) {
    win::Region rest(::CreateRectRgn(0, 0, width, height));
    if (!rest) return;
    int kind = SIMPLEREGION;
    for (const RECT& block : copied) {
        win::Region part(::CreateRectRgnIndirect(&block));
        if (part) kind = ::CombineRgn(rest.get(), rest.get(), part.get(), RGN_DIFF);
    }
    if (kind == NULLREGION) return;
    win::Brush fill(::CreateSolidBrush(colour));
    if (fill) ::FillRgn(target, rest.get(), fill.get());
}

namespace {

// A 32-bit top-down DIB section of the size, or a bitmap compatible with the screen when the
// screen has another depth.
HBITMAP CreateGrabBitmap(HDC screen, int width, int height) {
    if (::GetDeviceCaps(screen, BITSPIXEL) * ::GetDeviceCaps(screen, PLANES) != 32)
        return ::CreateCompatibleBitmap(screen, width, height);
    void* bits = nullptr;
    return win::CreateTopDownDib32(screen, width, height, &bits);
}

// The virtual screen with right and bottom inclusive.
RECT InclusiveVirtualScreen() {
    RECT screen = GetVirtualScreenRect();
    return {screen.left, screen.top, screen.right - 1, screen.bottom - 1};
}

// Inclusive rectangles: false when they do not meet.
bool IntersectInclusive(RECT* out, const RECT& a, const RECT& b) {
    RECT r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
    if (r.right < r.left || r.bottom < r.top) return false;
    *out = r;
    return true;
}

bool FileExists(const wchar_t* path) { return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The current palette of a DC put back, the realised one deleted, when the scope ends.
class ScreenPaletteScope {
public:
    ScreenPaletteScope(HDC dc, HWND window) : dc_(dc), palette_(CreateScreenPalette(window)) {
        if (palette_) {
            old_ = ::SelectPalette(dc_, palette_, TRUE);
            ::RealizePalette(dc_);
        }
    }
    ~ScreenPaletteScope() {
        if (!palette_) return;
        if (old_) ::SelectPalette(dc_, old_, TRUE);
        ::DeleteObject(palette_);
    }
    ScreenPaletteScope(const ScreenPaletteScope&) = delete;
    ScreenPaletteScope& operator=(const ScreenPaletteScope&) = delete;

private:
    HDC dc_;
    HPALETTE palette_;
    HPALETTE old_ = nullptr;
};

// The icon information's two bitmaps, deleted with the holder.
struct IconBitmaps {
    ICONINFO info = {};
    bool valid = false;
    explicit IconBitmaps(HICON icon) { valid = ::GetIconInfo(icon, &info) != FALSE; }
    ~IconBitmaps() {
        if (!valid) return;
        if (info.hbmMask) ::DeleteObject(info.hbmMask);
        if (info.hbmColor) ::DeleteObject(info.hbmColor);
    }
    IconBitmaps(const IconBitmaps&) = delete;
    IconBitmaps& operator=(const IconBitmaps&) = delete;
};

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

HPALETTE CreateScreenPalette(HWND window) {
    win::WindowDC dc(window);
    if (!dc) return nullptr;
    int bits = ::GetDeviceCaps(dc.get(), BITSPIXEL) * ::GetDeviceCaps(dc.get(), PLANES);
    if (bits >= 9 || bits < 1) return nullptr;
    const int entries = 1 << bits;
    std::unique_ptr<BYTE[]> block(new BYTE[sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * entries]());
    auto* palette = reinterpret_cast<LOGPALETTE*>(block.get());
    palette->palVersion = 0x300;
    palette->palNumEntries = static_cast<WORD>(entries);
    ::GetSystemPaletteEntries(dc.get(), 0, static_cast<UINT>(entries), palette->palPalEntry);
    return ::CreatePalette(palette);
}

CString CaptureHotKeyName(UINT modifiers, UINT virtualKey) {
    CString name;
    if (modifiers & MOD_SHIFT) name += LoadResourceString(IDS_KEY_SHIFT_PLUS);
    if (modifiers & MOD_CONTROL) name += LoadResourceString(IDS_KEY_CTRL_PLUS);
    if (UINT nameId = FunctionKeyNameId(virtualKey)) {
        name += LoadResourceString(nameId);
        return name;
    }
    wchar_t text[64] = {};
    LONG scan = static_cast<LONG>(::MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC)) << 16;
    if (scan != 0 && ::GetKeyNameTextW(scan, text, static_cast<int>(std::size(text))) > 0) {
        name += text;
    } else {
        CString code;
        code.Format(L"0x%02X", virtualKey);
        name += code;
    }
    return name;
}

HBITMAP CaptureEngine::GrabScreenArea(HWND window, int flags, HBITMAP target, int monitorIndex) {
    return Grab(window, flags, target, monitorIndex, false);
}

HBITMAP CaptureEngine::GrabIntoReusedBitmap(HWND window, int flags, int monitorIndex) {
    return Grab(window, flags, nullptr, monitorIndex, true);
}

HBITMAP CaptureEngine::Grab(HWND window, int flags, HBITMAP target, int monitorIndex, bool reuse) {
    try {
        // Read once: each of its metrics is a call to the window server under Wine.
        const RECT virtualScreen = InclusiveVirtualScreen();
        RECT grab = {};
        std::vector<RECT> menuRects;
        int cursorFlags = flags;
        if ((flags & GrabClientArea) && window) {
            RECT client = {};
            ::GetClientRect(window, &client);
            ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
            grab = {client.left, client.top, client.right - 1, client.bottom - 1};
        } else if (flags & GrabSelectionRect) {
            if (MainWindow) {
                const RECT& selection = MainWindow->SelectionRect;
                if (selection.top != selection.bottom && selection.left != selection.right) grab = selection;
            }
        } else if (Settings && Settings->Shape.Source == SourceMenu) {
            FindMenuWindows(this, window, &cursorFlags, &grab, &menuRects);
        } else if (window) {
            RECT rect = {};
            if (!UTLGetWindowRect(window, &rect)) return nullptr;
            grab = {rect.left, rect.top, rect.right - 1, rect.bottom - 1};
        } else {
            RECT monitor = {};
            // A monitor that is gone (the setting outlived it) takes the whole screen.
            if (monitorIndex > 0 && GetNthMonitorRect(monitorIndex, &monitor)) {
                grab = {monitor.left, monitor.top, monitor.right - 1, monitor.bottom - 1};
            } else {
                grab = virtualScreen;
                monitorIndex = 0;
            }
        }
        // Only what lies on the screen is grabbed; nothing there, nothing grabbed.
        if (!IntersectInclusive(&grab, grab, virtualScreen)) return nullptr;
        const int width = grab.right - grab.left + 1;
        const int height = grab.bottom - grab.top + 1;

        win::WindowDC screen(nullptr);
        if (!screen) return nullptr;
        win::MemoryDC memory(::CreateCompatibleDC(screen.get()));
        if (!memory) return nullptr;
        win::Bitmap created;
        HBITMAP bitmap = target;
        if (!bitmap && reuse) {
            // The engine's own bitmap, kept from the last grab of this size: a new one is
            // memory the system must hand over page by page again.
            if (ReusedGrabWidth != width || ReusedGrabHeight != height || !ReusedGrab) {
                ReusedGrab.reset();  // before the new one is made: one of them at a time
                ReusedGrab.reset(CreateGrabBitmap(screen.get(), width, height));
                ReusedGrabWidth = ReusedGrab ? width : 0;
                ReusedGrabHeight = ReusedGrab ? height : 0;
            }
            bitmap = ReusedGrab.get();
            if (!bitmap) return nullptr;
        } else if (!bitmap) {
            created.reset(::CreateCompatibleBitmap(screen.get(), width, height));
            if (!created) return nullptr;
            bitmap = created.get();
        }
        {
            ScreenPaletteScope palette(screen.get(), window);
            win::SaveDCScope saved(memory.get());
            win::SelectObjectScope select(memory.get(), bitmap);

            // Every part of the rectangle that no monitor (or no menu window) covers shows the
            // menu background colour.
            std::vector<RECT> copied;
            if (!menuRects.empty()) {
                for (auto it = menuRects.rbegin(); it != menuRects.rend(); ++it) {
                    const RECT at = {it->left - grab.left, it->top - grab.top, it->right + 1 - grab.left,
                                     it->bottom + 1 - grab.top};
                    BlitInBands(memory.get(), at.left, at.top, at.right - at.left, at.bottom - at.top, screen.get(),
                                it->left, it->top);
                    copied.push_back(at);
                }
            } else {
                MonitorBlit blit;
                blit.target = memory.get();
                blit.area = {grab.left, grab.top, grab.right + 1, grab.bottom + 1};
                blit.only = monitorIndex > 0 ? monitorIndex : 0;
                ::EnumDisplayMonitors(screen.get(), nullptr, BlitMonitorProc, reinterpret_cast<LPARAM>(&blit));
                copied = std::move(blit.copied);
            }
            FillUncoveredParts(memory.get(), width, height, copied,
                               Settings ? Settings->MenuBackgroundColor & 0x00FFFFFF : RGB(255, 255, 255));
            if (cursorFlags & GrabDrawCursor)
                DrawCursorIntoCapture(memory.get(), cursorFlags & GrabClientArea, cursorFlags & GrabSelectionRect, &grab);
        }
        created.release();
        return bitmap;
    } catch (const invalid_selection_error&) {
        if (MainWindow) {
            MainWindow->State = Ended;
            MainWindow->PendingError = ErrorInvalidSelection;
        }
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

bool CaptureEngine::DrawCursorIntoCapture(HDC memoryDC, int, int, const RECT* grabRect) {
    if (!memoryDC || !grabRect) return false;
    win::OwnedCursor fromFile;
    HCURSOR cursor = nullptr;
    if (Settings && Settings->CustomCursor) {
        const int index = Settings->CustomCursorIndex;
        if (index >= 0 && index <= 3) {
            const wchar_t* name = MAKEINTRESOURCEW(index + 1);
            if (HINSTANCE module = AfxFindResourceHandle(name, RT_GROUP_CURSOR)) cursor = ::LoadCursorW(module, name);
        } else if (index == 4 && Settings->UseCustomCursorFromFile && Settings->CustomCursorFile[0] &&
                   FileExists(Settings->CustomCursorFile)) {
            fromFile.reset(::LoadCursorFromFileW(Settings->CustomCursorFile));
            cursor = fromFile.get();
        }
    }
    // The cursor the user sees, whichever thread set it.
    CURSORINFO global = {};
    global.cbSize = sizeof(global);
    const bool haveGlobal = ::GetCursorInfo(&global) != FALSE;
    if (!cursor && haveGlobal) cursor = global.hCursor;
    if (!cursor) cursor = ::GetCursor();
    if (!cursor && Settings) cursor = Settings->SavedCursor;
    if (!cursor) cursor = ::LoadCursorW(nullptr, IDC_ARROW);
    if (!cursor) return false;

    POINT position = {};
    if (haveGlobal) {
        position = global.ptScreenPos;
    } else if (!::GetCursorPos(&position)) {
        return false;
    }
    position.x -= grabRect->left;
    position.y -= grabRect->top;

    IconBitmaps icon(cursor);
    POINT hotSpot = {};
    if (icon.valid) hotSpot = {static_cast<LONG>(icon.info.xHotspot), static_cast<LONG>(icon.info.yHotspot)};
    const int x = position.x - hotSpot.x;
    const int y = position.y - hotSpot.y;

    const int oldMode = ::SetMapMode(memoryDC, MM_TEXT);
    bool drawn = false;
    if (icon.valid && icon.info.hbmMask && icon.info.hbmColor) {
        const int cx = ::GetSystemMetrics(SM_CXCURSOR);
        const int cy = ::GetSystemMetrics(SM_CYCURSOR);
        win::MemoryDC temp(::CreateCompatibleDC(memoryDC));
        if (temp) {
            HGDIOBJ old = ::SelectObject(temp.get(), icon.info.hbmMask);
            drawn = ::BitBlt(memoryDC, x, y, cx, cy, temp.get(), 0, 0, SRCAND) != FALSE;
            ::SelectObject(temp.get(), icon.info.hbmColor);
            drawn = ::BitBlt(memoryDC, x, y, cx, cy, temp.get(), 0, 0, SRCINVERT) != FALSE && drawn;
            ::SelectObject(temp.get(), old);
        }
    } else {
        drawn = ::DrawIcon(memoryDC, x, y, cursor) != FALSE;
    }
    if (oldMode) ::SetMapMode(memoryDC, oldMode);
    return drawn;
}

bool CaptureEngine::RegisterCaptureHotKeys(HWND mainWindow) {
    if (!Settings) return false;
    // The capture that follows finds its screen reads ready (see BlitInBands) and, for the
    // whole screen, its bitmap made. A profile file's capture follows at once: it would only
    // read the screen twice.
    const RECT screen = GetVirtualScreenRect();
    if (!CaptureApp().ProfileFileMode &&
        g_largestScreenRead.load() < int64_t{screen.right - screen.left} * (screen.bottom - screen.top) * 4)
        GrabIntoReusedBitmap(nullptr, 0, 0);
    UINT modifiers = 0;
    UINT key = Settings->Hotkey;
    if (Settings->UserDefinedHotkey) {
        if (Settings->Shift) modifiers |= MOD_SHIFT;
        if (Settings->Control) modifiers |= MOD_CONTROL;
        key = Settings->UseCombiHotKey ? Settings->HotKeyUser : static_cast<UINT>(Settings->HotKeyString[0]);
    }
    key &= 0xFFFF;
    CString failed;
    if (!::RegisterHotKey(mainWindow, 1, modifiers, key)) failed = CaptureHotKeyName(modifiers, key);
    if (!::RegisterHotKey(mainWindow, 2, MOD_SHIFT, VK_ESCAPE)) {
        if (!failed.IsEmpty()) failed += L", ";
        failed += CaptureHotKeyName(MOD_SHIFT, VK_ESCAPE);
    }
    if (failed.IsEmpty()) return true;
    // The user must know which key is taken to choose another one.
    CString text = LoadResourceString(IDS_HOTKEY_FAILED);
    text += L"\n\n";
    text += failed;
    TbqComponent::MessageMgr::ShowWarning(text, mainWindow);
    return false;
}
