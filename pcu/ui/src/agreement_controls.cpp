// The agreement dialog's controls: the title band's painting (bold heading, sub-text, bitmap,
// shadow frame) and the owner-drawn, word-wrapping check box.

#include <pcu/ui/agreement_controls.h>

#include <cwchar>
#include <string>

namespace {

const UINT kBandBitmapId = 114;

}  // namespace

// The bold font is made once, at the first paint, and kept for later ones, so it is freed here.
WPCU_TitleCaption::~WPCU_TitleCaption() {
    if (m_hBoldFont) ::DeleteObject(m_hBoldFont);
}

// Only stores the text, with null taken as empty; Paint splits it again each time, so a change
// shows at the next paint.
void WPCU_TitleCaption::SetText(const wchar_t* text) { m_strText = text ? text : L""; }

// Cuts at the first line feed only: "Terms\nRead\nthis" gives the heading "Terms" and the sub-text
// "Read\nthis". Without a feed the whole text is the heading.
void WPCU_TitleCaption::SplitText(const wchar_t* text, WStringEx& heading, WStringEx& subText) {
    const std::wstring whole = text ? text : L"";
    const size_t feed = whole.find(L'\n');
    heading = whole.substr(0, feed).c_str();
    subText = feed == std::wstring::npos ? L"" : whole.substr(feed + 1).c_str();
}

LRESULT WPCU_TitleCaption::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // The texts are drawn with a transparent background, so this white fill is what lies behind
    // them.
    case WM_ERASEBKGND: {
        RECT client = {};
        GetClientRect(&client);
        ::FillRect(reinterpret_cast<HDC>(wParam), &client, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        return TRUE;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint also validates the update region; without it Windows would keep sending
        // WM_PAINT. EndPaint must follow even when no DC came back.
        HDC dc = ::BeginPaint(m_hWnd, &ps);
        if (dc) Paint(dc);
        ::EndPaint(m_hWnd, &ps);
        return 0;
    }
    // The caller supplies the DC here, so there is no BeginPaint, and Paint must put back the font
    // and mode it changes.
    case WM_PRINTCLIENT:
        Paint(reinterpret_cast<HDC>(wParam));
        return 0;
    default: break;
    }
    return CStatic::WindowProc(message, wParam, lParam);
}

void WPCU_TitleCaption::Paint(HDC dc) {
    // Runs once per control, whether or not the bitmap loads; without a bitmap the band shows its
    // texts and frame alone.
    if (!m_bInitialised) {
        if (!m_bitmap.GetSafeHandle()) m_bitmap.LoadBitmap(kBandBitmapId);
        if (!m_hBoldFont) {
            HFONT font = GetFont();
            if (!font) font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
            LOGFONTW description = {};
            ::GetObjectW(font, sizeof(description), &description);
            description.lfWeight = FW_BOLD;
            m_hBoldFont = ::CreateFontIndirectW(&description);
        }
        HGDIOBJ previous = ::SelectObject(dc, m_hBoldFont);
        // DT_CALCRECT measures without drawing. Only the height counts: 16 pixels give a line
        // height of 16 + 5 = 21.
        RECT measure = {0, 0, 100, 0};
        ::DrawTextW(dc, L"ABCD", -1, &measure, DT_SINGLELINE | DT_CALCRECT);
        ::SelectObject(dc, previous);
        const int h = measure.bottom - measure.top;
        m_nLineHeight = h + h / 3;
        m_bInitialised = true;
    }

    WStringEx heading, subText;
    SplitText(m_strText, heading, subText);

    RECT r = {};
    GetClientRect(&r);
    // Stays zero without a bitmap, so the text area below then reaches the right edge.
    BITMAP info = {};
    if (m_bitmap.GetSafeHandle()) m_bitmap.GetBitmap(&info);
    const int bw = info.bmWidth;
    const int bh = info.bmHeight;

    RECT bitmapRect = r;
    bitmapRect.right = r.right - 5;
    bitmapRect.left = bitmapRect.right - bw;
    // Centres the bitmap vertically: a 40-pixel bitmap in a 60-pixel band starts at 10.
    bitmapRect.top = r.top + (r.bottom - r.top - bh) / 2;
    bitmapRect.bottom = r.bottom;

    RECT text = r;
    // Keeps the text clear of the bitmap: in a band 400 wide with a bitmap 40 wide, text ends at
    // 340 and the bitmap starts at 355.
    text.right = r.right - static_cast<int>(bw * 1.5);
    text.left = r.left + 20;
    text.top = r.top + 10;
    RECT headingRect = text;
    headingRect.bottom = text.top + m_nLineHeight;
    RECT subRect = text;
    subRect.top = headingRect.bottom + 1;
    subRect.left = text.left + 10;

    const int previousMode = ::SetBkMode(dc, TRANSPARENT);
    HGDIOBJ previousFont = ::SelectObject(dc, m_hBoldFont);
    ::DrawTextW(dc, heading, -1, &headingRect, DT_SINGLELINE | DT_VCENTER);
    HWND parent = ::GetParent(m_hWnd);
    // WM_GETFONT answers null when the dialog uses the system font, hence the stock font as
    // fallback.
    HFONT dialogFont = parent ? reinterpret_cast<HFONT>(::SendMessageW(parent, WM_GETFONT, 0, 0)) : nullptr;
    ::SelectObject(dc, dialogFont ? static_cast<HGDIOBJ>(dialogFont) : ::GetStockObject(DEFAULT_GUI_FONT));
    ::DrawTextW(dc, subText, -1, &subRect, DT_WORDBREAK);
    ::SelectObject(dc, previousFont);
    ::SetBkMode(dc, previousMode);

    if (m_bitmap.GetSafeHandle()) {
        HDC memory = ::CreateCompatibleDC(dc);
        // The bitmap must be selected out again before the memory DC goes, since it is kept for
        // the next paint and can be in only one DC at a time.
        HGDIOBJ old = ::SelectObject(memory, m_bitmap.GetSafeHandle());
        ::BitBlt(dc, bitmapRect.left, bitmapRect.top, bitmapRect.right - bitmapRect.left,
                 bitmapRect.bottom - bitmapRect.top, memory, 0, 0, SRCCOPY);
        ::SelectObject(memory, old);
        ::DeleteDC(memory);
    }

    // The 3-D frame with both edges in the shadow colour.
    HBRUSH shadow = ::GetSysColorBrush(COLOR_BTNSHADOW);
    ::FrameRect(dc, &r, shadow);
}

void CUnicodeCheckBox::SetText(const wchar_t* text) { m_strText = text ? text : L""; }

// An owner-drawn button keeps no check state of its own, so m_bChecked is the state DrawItem
// shows. Before the window exists only the flag is stored.
void CUnicodeCheckBox::SetChecked(bool checked) {
    if (m_hWnd) ::SendMessageW(m_hWnd, BM_SETSTYLE, BS_OWNERDRAW, TRUE);
    m_bChecked = checked;
}

void CUnicodeCheckBox::DrawItem(const DRAWITEMSTRUCT* item) {
    if (!item) return;
    HDC dc = item->hDC;
    RECT square = item->rcItem;
    // Makes the box as wide as the item is high, given that the item starts at 0,0: at 20 pixels
    // high the box spans 0 to 20 and the text begins at 30.
    square.right = square.bottom;
    ::DrawFrameControl(dc, &square, DFC_BUTTON, DFCS_BUTTONCHECK | (m_bChecked ? DFCS_CHECKED : 0));
    RECT text = item->rcItem;
    text.left = square.right + 10;
    const int previousMode = ::SetBkMode(dc, TRANSPARENT);
    HFONT font = GetFont();
    // Without a font of its own the control draws with the one already in the DC, and there is
    // nothing to restore.
    HGDIOBJ previous = font ? ::SelectObject(dc, font) : nullptr;
    ::DrawTextW(dc, m_strText, -1, &text, DT_WORDBREAK);
    if (previous) ::SelectObject(dc, previous);
    ::SetBkMode(dc, previousMode);
}
