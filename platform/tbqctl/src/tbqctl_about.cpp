// The about box: a dialog built from a template in memory, with its texts measured and laid
// out when it opens so that no line is clipped whatever the font.

#include <tbqctl/tbqctl_about.h>

#include <afx/afxmodule.h>

#include <algorithm>
#include <cwchar>

namespace {

// In dialog units, not pixels: Layout converts it with MapDialogRect, so the wrap width grows with
// the dialog font.
constexpr int kMaxTextWidthDlu = 220;  // longer lines wrap
constexpr int kMaxBannerWidth = 480;
constexpr int kMaxBannerHeight = 240;

// The template is a run of 16-bit words, so a DWORD goes in low word first, matching its layout in
// memory.
void PutDword(std::vector<WORD>& t, DWORD v) {
    t.push_back(LOWORD(v));
    t.push_back(HIWORD(v));
}

void PutText(std::vector<WORD>& t, const wchar_t* s) {
    for (; *s; ++s) t.push_back(static_cast<WORD>(*s));
    t.push_back(0);
}

// An item in a dialog template must start on a DWORD boundary. Here 31 words come before the OK
// button (11 of header, 6 for the title, 1 for the point size, 13 for the font name), so one zero
// word brings it to word 32.
void AlignDword(std::vector<WORD>& t) {
    if (t.size() % 2) t.push_back(0);
}

// The dialog frame and its OK button; the other children are made by OnInitDialog.
std::vector<WORD> BuildTemplate() {
    std::vector<WORD> t;
    // DS_SETFONT makes the point size and font name after the title part of the format; the flag
    // and those two fields must stay or go together.
    PutDword(t, DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    PutDword(t, 0);
    t.push_back(1);  // one item
    t.push_back(0);  // x, y, cx, cy: sized when it opens
    t.push_back(0);
    t.push_back(200);
    t.push_back(80);
    t.push_back(0);  // no menu
    t.push_back(0);  // the standard dialog class
    PutText(t, L"About");
    t.push_back(8);
    PutText(t, L"MS Shell Dlg");
    AlignDword(t);
    PutDword(t, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON);
    PutDword(t, 0);
    t.push_back(0);
    t.push_back(0);
    t.push_back(50);
    t.push_back(14);
    t.push_back(IDOK);
    t.push_back(0xFFFF);
    t.push_back(0x0080);  // BUTTON
    PutText(t, L"OK");
    t.push_back(0);  // no creation data
    return t;
}

// DT_CALCRECT draws nothing and only fits the rectangle to the wrapped text; a single word wider
// than maxWidth can still make the result wider. Empty text, or no device context, gives 0 by 0.
SIZE MeasureText(HWND wnd, HFONT font, const CString& text, int maxWidth) {
    SIZE size{0, 0};
    if (text.IsEmpty()) return size;
    HDC dc = ::GetDC(wnd);
    if (!dc) return size;
    HGDIOBJ old = ::SelectObject(dc, font);
    RECT r{0, 0, maxWidth, 0};
    // The flags a left-aligned static control draws with.
    ::DrawTextW(dc, text.GetString(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(wnd, dc);
    size.cx = r.right - r.left + 1;
    size.cy = r.bottom - r.top;
    return size;
}

// The child id travels in the menu parameter of CreateWindowExW. The control only borrows the
// font, so the font must outlive it; a null font leaves the default, as for the picture controls.
HWND MakeStatic(HWND dialog, int id, DWORD style, const wchar_t* text, int x, int y, SIZE size, HFONT font) {
    HWND wnd = ::CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | style, x, y, size.cx, size.cy, dialog,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (wnd && font) ::SendMessageW(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return wnd;
}

}  // namespace

WAboutBox::WAboutBox(CWnd* parent) { m_pParentWnd = parent; }

WAboutBox::WAboutBox(const ABOUTINFO& info, CWnd* parent) : info_(info) { m_pParentWnd = parent; }

WAboutBox::~WAboutBox() {
    // The window (and the controls using these) is gone before the object.
    if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
    if (titleFont_) ::DeleteObject(titleFont_);
    if (banner_) ::DeleteObject(banner_);
    if (icon_ && ownsIcon_) ::DestroyIcon(icon_);
}

INT_PTR WAboutBox::DoModal() {
    // InitModalIndirect gets a pointer into the vector's storage, so template_ must not be changed
    // until the modal loop has ended.
    template_ = BuildTemplate();
    InitModalIndirect(reinterpret_cast<const DLGTEMPLATE*>(template_.data()), m_pParentWnd);
    return WCmnUI_Dialog::DoModal();
}

BOOL WAboutBox::OnInitDialog() {
    WCmnUI_Dialog::OnInitDialog();
    SetWindowText(info_.Title.IsEmpty() ? L"About" : info_.Title.GetString());

    if (info_.Icon) {
        icon_ = info_.Icon;
        ownsIcon_ = false;
    } else if (!icon_) {
        HINSTANCE resources = AfxGetResourceHandle();
        if (!resources) resources = ::GetModuleHandleW(nullptr);
        // Shared: the system keeps the icon for the module's lifetime.
        icon_ = static_cast<HICON>(::LoadImageW(resources, MAKEINTRESOURCEW(3), IMAGE_ICON,
                                                ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON),
                                                LR_SHARED));
        ownsIcon_ = false;
    }
    if (!banner_ && !info_.BackgroundImagePath.IsEmpty()) {
        const wchar_t* path = info_.BackgroundImagePath.GetString();
        banner_ = static_cast<HBITMAP>(::LoadImageW(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
        BITMAP bm{};
        if (banner_ && ::GetObjectW(banner_, sizeof(bm), &bm) &&
            (bm.bmWidth > kMaxBannerWidth || bm.bmHeight > kMaxBannerHeight)) {
            // The smaller ratio satisfies both limits: 960 by 300 gives min(0.5, 0.8) = 0.5, so
            // the picture is loaded again at 480 by 150.
            double scale = std::min(static_cast<double>(kMaxBannerWidth) / bm.bmWidth,
                                    static_cast<double>(kMaxBannerHeight) / bm.bmHeight);
            ::DeleteObject(banner_);
            // A very flat picture could round down to 0, which LoadImageW would take as the file's
            // own size; hence at least 1.
            banner_ = static_cast<HBITMAP>(::LoadImageW(nullptr, path, IMAGE_BITMAP,
                                                        std::max(1, static_cast<int>(bm.bmWidth * scale)),
                                                        std::max(1, static_cast<int>(bm.bmHeight * scale)),
                                                        LR_LOADFROMFILE));
        }
    }
    if (!titleFont_) {
        LOGFONTW lf{};
        HFONT dialogFont = GetFont();
        if (!dialogFont || !::GetObjectW(dialogFont, sizeof(lf), &lf)) {
            ::GetObjectW(CTLCLASS_GetDialogFont(), sizeof(lf), &lf);
        }
        lf.lfWeight = FW_BOLD;
        // One and a half times the dialog font with the sign kept, since a negative height means
        // character height and a positive one cell height: -11 becomes -16. Height 0 would let the
        // system pick a size, so -16 is used.
        lf.lfHeight = lf.lfHeight < 0 ? lf.lfHeight * 3 / 2 : (lf.lfHeight ? lf.lfHeight * 3 / 2 : -16);
        titleFont_ = ::CreateFontIndirectW(&lf);
    }
    // Last, because it measures with titleFont_ and places icon_ and banner_.
    Layout();
    return TRUE;
}

// Works downwards in pixels: banner, then the icon with the texts to its right, then the OK
// button, and finally sizes the dialog around them. It creates the child controls as it goes, so
// it must run only once for each window.
void WAboutBox::Layout() {
    HWND dlg = m_hWnd;
    HFONT font = GetFont();
    if (!font) font = CTLCLASS_GetDialogFont();
    // Four separate lengths share one RECT: MapDialogRect scales left and right by the horizontal
    // unit, top and bottom by the vertical one.
    RECT units{7, 7, kMaxTextWidthDlu, 4};
    ::MapDialogRect(dlg, &units);
    const int mx = units.left, my = units.top, maxText = units.right, gap = std::max<int>(units.bottom, 4);
    RECT ok{0, 0, 50, 14};
    ::MapDialogRect(dlg, &ok);

    int y = my;
    int contentRight = mx;
    if (banner_) {
        BITMAP bm{};
        ::GetObjectW(banner_, sizeof(bm), &bm);
        // An SS_BITMAP control may resize itself when it gets its picture, so position and size
        // are set again afterwards.
        HWND picture = MakeStatic(dlg, IdBanner, SS_BITMAP, nullptr, mx, y, SIZE{bm.bmWidth, bm.bmHeight}, nullptr);
        if (picture) {
            ::SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(banner_));
            ::SetWindowPos(picture, nullptr, mx, y, bm.bmWidth, bm.bmHeight, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        y += bm.bmHeight + gap * 2;
        contentRight = std::max<int>(contentRight, mx + bm.bmWidth);
    }
    const int top = y;
    int textX = mx;
    int iconBottom = top;
    if (icon_) {
        int cx = ::GetSystemMetrics(SM_CXICON), cy = ::GetSystemMetrics(SM_CYICON);
        HWND iconWnd = MakeStatic(dlg, IdIcon, SS_ICON | SS_CENTERIMAGE, nullptr, mx, top, SIZE{cx, cy}, nullptr);
        if (iconWnd) {
            ::SendMessageW(iconWnd, STM_SETICON, reinterpret_cast<WPARAM>(icon_), 0);
            ::SetWindowPos(iconWnd, nullptr, mx, top, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        textX = mx + cx + gap * 3;
        iconBottom = top + cy;
        contentRight = std::max(contentRight, mx + cx);
    }
    int ty = top;
    struct Line {
        int id;
        const CString* text;
        HFONT font;
    } lines[] = {{IdTitle, &info_.Title, titleFont_ ? titleFont_ : font},
                 {IdVersion, &info_.VersionText, font},
                 {IdCopyright, &info_.CopyrightText, font}};
    for (const Line& line : lines) {
        if (line.text->IsEmpty()) continue;
        SIZE size = MeasureText(dlg, line.font, *line.text, maxText);
        MakeStatic(dlg, line.id, SS_LEFT | SS_NOPREFIX, line.text->GetString(), textX, ty, size, line.font);
        ty += size.cy + gap;
        contentRight = std::max<int>(contentRight, textX + size.cx);
    }
    int bottom = std::max(iconBottom, ty);
    int okWidth = ok.right, okHeight = ok.bottom;
    // The right margin is added here. With contentRight 300, mx 10 and okWidth 75 the client is
    // 310 wide and the button starts at 225, ending in line with the content at 300.
    int clientWidth = std::max(contentRight, mx + okWidth) + mx;
    int okY = bottom + gap * 2;
    int clientHeight = okY + okHeight + my;
    if (HWND button = ::GetDlgItem(dlg, IDOK)) {
        ::SetWindowPos(button, nullptr, clientWidth - mx - okWidth, okY, okWidth, okHeight,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT frame{0, 0, clientWidth, clientHeight};
    ::AdjustWindowRectEx(&frame, GetStyle(), FALSE, GetExStyle());
    ::SetWindowPos(dlg, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CenterWindow();
}
