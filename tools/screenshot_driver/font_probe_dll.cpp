// snarv_font_probe.dll: a call-window hook the screenshot driver installs on the program's
// user-interface thread. Fonts are handles of the program's own process, so only code running
// there can say which face a window really draws with (after the system's substitutions).

#include "font_probe.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The family the font realizes as in this process ("MS Shell Dlg" becomes what the system
// substitutes, a missing face whatever the font mapper falls back to). GetTextFace would only
// repeat the name asked for; the outline metrics name the font file's own family.
std::wstring RealizedFace(HFONT font) {
    std::wstring face;
    HDC dc = ::GetDC(nullptr);
    if (!dc) return face;
    HGDIOBJ old = ::SelectObject(dc, font ? font : static_cast<HFONT>(::GetStockObject(SYSTEM_FONT)));
    if (UINT size = ::GetOutlineTextMetricsW(dc, 0, nullptr); size >= sizeof(OUTLINETEXTMETRICW)) {
        std::vector<char> buffer(size);
        auto* metrics = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
        if (::GetOutlineTextMetricsW(dc, size, metrics)) {
            // The name's place is an offset from the start of the metrics.
            const auto offset = reinterpret_cast<UINT_PTR>(metrics->otmpFamilyName);
            if (offset > 0 && offset < size) face = reinterpret_cast<const wchar_t*>(buffer.data() + offset);
        }
    }
    if (face.empty()) {
        // A bitmap font (the system font): it has no outline metrics.
        wchar_t name[LF_FACESIZE] = {};
        if (::GetTextFaceW(dc, LF_FACESIZE, name) > 0) face = name;
    }
    if (old) ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    return face;
}

std::wstring RealizedFace(const LOGFONTW& description) {
    HFONT font = ::CreateFontIndirectW(&description);
    if (!font) return L"";
    std::wstring face = RealizedFace(font);
    ::DeleteObject(font);
    return face;
}

std::wstring ClassName(HWND wnd) {
    wchar_t name[64] = {};
    ::GetClassNameW(wnd, name, 64);
    return name;
}

std::wstring WindowText(HWND wnd) {
    wchar_t text[256] = {};
    ::GetWindowTextW(wnd, text, 256);
    return text;
}

// Whether a window shows text in its font: dialogs, text controls, lists and tabs. A control
// that draws pictures or paints itself (owner-drawn, icons, bitmaps) and windows of other
// classes count only when they were given a font.
bool ShowsText(HWND wnd, const std::wstring& cls) {
    const LONG style = static_cast<LONG>(::GetWindowLongPtrW(wnd, GWL_STYLE));
    if (_wcsicmp(cls.c_str(), L"Static") == 0) {
        const LONG type = style & SS_TYPEMASK;
        if (type == SS_ICON || type == SS_BITMAP || type == SS_OWNERDRAW || type == SS_ENHMETAFILE) return false;
        return !WindowText(wnd).empty();
    }
    if (_wcsicmp(cls.c_str(), L"Button") == 0) {
        if ((style & BS_TYPEMASK) == BS_OWNERDRAW || (style & (BS_ICON | BS_BITMAP))) return false;
        return !WindowText(wnd).empty();
    }
    for (const wchar_t* text : {L"#32770", L"Edit", L"ListBox", L"ComboBox", L"ComboLBox", L"SysTabControl32",
                                L"SysListView32", L"SysTreeView32"}) {
        if (_wcsicmp(cls.c_str(), text) == 0) return true;
    }
    return false;
}

struct Report {
    std::wstring lines;
};

void Describe(HWND wnd, Report& report, bool self = false) {
    const std::wstring cls = ClassName(wnd);
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(wnd, WM_GETFONT, 0, 0));
    if (!font && !ShowsText(wnd, cls)) return;
    std::wstring text = WindowText(wnd);
    for (wchar_t& ch : text)
        if (ch == L'\t' || ch == L'\r' || ch == L'\n') ch = L' ';
    const std::wstring id = self ? std::wstring(L"=") : std::to_wstring(::GetDlgCtrlID(wnd));
    report.lines += cls + L'\t' + id + L'\t' + RealizedFace(font) + L'\t' + text + L'\n';
}

BOOL CALLBACK DescribeChild(HWND wnd, LPARAM l) {
    if (::IsWindowVisible(wnd)) Describe(wnd, *reinterpret_cast<Report*>(l));
    return TRUE;
}

void Answer(HWND target, HWND reply) {
    Report report;
    Describe(target, report, true);
    ::EnumChildWindows(target, DescribeChild, reinterpret_cast<LPARAM>(&report));
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        report.lines += L"@caption\t\t" + RealizedFace(metrics.lfCaptionFont) + L"\t\n";
        report.lines += L"@menu\t\t" + RealizedFace(metrics.lfMenuFont) + L"\t\n";
        report.lines += L"@message\t\t" + RealizedFace(metrics.lfMessageFont) + L"\t\n";
    }
    COPYDATASTRUCT data = {};
    data.dwData = kFontProbeReply;
    data.cbData = static_cast<DWORD>((report.lines.size() + 1) * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(report.lines.c_str());
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(reply, WM_COPYDATA, reinterpret_cast<WPARAM>(target), reinterpret_cast<LPARAM>(&data),
                          SMTO_ABORTIFHUNG, 5000, &ignored);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK FontProbeCallWndProc(int code, WPARAM wParam, LPARAM lParam) {
    static const UINT probe = ::RegisterWindowMessageW(kFontProbeMessage);
    if (code == HC_ACTION && lParam) {
        const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
        if (probe && call->message == probe && call->wParam) Answer(call->hwnd, reinterpret_cast<HWND>(call->wParam));
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}
