#pragma once
// RAII holders for Win32 handles. Each holder owns exactly one handle and releases it
// with the function that matches how it was obtained; none of them can be copied.

#include <windows.h>

#include <utility>

namespace win {

// A handle released by a plain function: UniqueHandle<HHOOK, UnhookWindowsHookEx> and so on.
template <typename Handle, auto Release, Handle Invalid = Handle{}>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle h) noexcept : h_(h) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }

    Handle get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != Invalid; }
    Handle release() noexcept { return std::exchange(h_, Invalid); }
    void reset(Handle h = Invalid) noexcept {
        Handle old = std::exchange(h_, h);
        if (old != Invalid) Release(old);
    }

private:
    Handle h_ = Invalid;
};

namespace detail {
inline void CloseKernelHandle(HANDLE h) noexcept { ::CloseHandle(h); }
inline void DeleteGdi(HGDIOBJ h) noexcept { ::DeleteObject(h); }
inline void DeleteMemoryDC(HDC h) noexcept { ::DeleteDC(h); }
inline void Unhook(HHOOK h) noexcept { ::UnhookWindowsHookEx(h); }
inline void Destroy(HWND h) noexcept { ::DestroyWindow(h); }
inline void CloseKey(HKEY h) noexcept { ::RegCloseKey(h); }
inline void DestroyCursorHandle(HCURSOR h) noexcept { ::DestroyCursor(h); }
}  // namespace detail

using KernelHandle = UniqueHandle<HANDLE, detail::CloseKernelHandle>;
using HookHandle = UniqueHandle<HHOOK, detail::Unhook>;
using OwnedWindow = UniqueHandle<HWND, detail::Destroy>;
using RegistryKey = UniqueHandle<HKEY, detail::CloseKey>;
using MemoryDC = UniqueHandle<HDC, detail::DeleteMemoryDC>;
using OwnedCursor = UniqueHandle<HCURSOR, detail::DestroyCursorHandle>;

// Any GDI object made with a Create* call (pen, brush, bitmap, font, region).
template <typename T>
using GdiObject = UniqueHandle<T, detail::DeleteGdi>;
using Bitmap = GdiObject<HBITMAP>;
using Pen = GdiObject<HPEN>;
using Brush = GdiObject<HBRUSH>;
using Font = GdiObject<HFONT>;
using Region = GdiObject<HRGN>;

// A device context of a window (or of the screen for a null window) from GetDC.
class WindowDC {
public:
    explicit WindowDC(HWND wnd) noexcept : wnd_(wnd), dc_(::GetDC(wnd)) {}
    ~WindowDC() { release(); }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;

    HDC get() const noexcept { return dc_; }
    explicit operator bool() const noexcept { return dc_ != nullptr; }
    // Releases the DC now and returns what ReleaseDC answered (0 when there was none).
    int release() noexcept {
        if (!dc_) return 0;
        int r = ::ReleaseDC(wnd_, dc_);
        dc_ = nullptr;
        return r;
    }

private:
    HWND wnd_;
    HDC dc_;
};

// Selects an object into a DC and puts the previous one back when it goes out of scope.
class SelectObjectScope {
public:
    SelectObjectScope(HDC dc, HGDIOBJ obj) noexcept : dc_(dc), old_(dc && obj ? ::SelectObject(dc, obj) : nullptr) {}
    ~SelectObjectScope() {
        if (old_) ::SelectObject(dc_, old_);
    }
    SelectObjectScope(const SelectObjectScope&) = delete;
    SelectObjectScope& operator=(const SelectObjectScope&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

// Saves a DC's whole state (raster mode, clip region, viewport, selections) and restores it.
class SaveDCScope {
public:
    explicit SaveDCScope(HDC dc) noexcept : dc_(dc), saved_(dc ? ::SaveDC(dc) : 0) {}
    ~SaveDCScope() {
        if (saved_) ::RestoreDC(dc_, saved_);
    }
    SaveDCScope(const SaveDCScope&) = delete;
    SaveDCScope& operator=(const SaveDCScope&) = delete;

private:
    HDC dc_;
    int saved_;
};

// A 32-bit DIB section with its top row first, made for the device context (null: the screen);
// *bits gets its pixels, 0x00RRGGBB words row after row. Null when it cannot be made.
inline HBITMAP CreateTopDownDib32(HDC dc, int width, int height, void** bits) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    *bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
    if (bitmap && !*bits) {
        ::DeleteObject(bitmap);
        return nullptr;
    }
    return bitmap;
}

}  // namespace win
