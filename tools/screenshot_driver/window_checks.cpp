// The font probe's driver side (the hook on the program's thread, the reply window) and the
// check of the caption's close button against the system's own drawing of it.

#include "window_checks.h"

#include "font_probe.h"
#include "program_windows.h"
#include "screen_capture.h"

#include <win/handles.h>

#include <algorithm>
#include <cstdint>
#include <sstream>

// ---- Font probe ------------------------------------------------------------------------------

FontProbe::FontProbe() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
    path = path.substr(0, path.find_last_of(L'\\') + 1) + kFontProbeLibrary;
    library_ = ::LoadLibraryW(path.c_str());
    if (library_)
        proc_ = reinterpret_cast<HOOKPROC>(reinterpret_cast<void (*)()>(::GetProcAddress(library_, kFontProbeHookName)));
    message_ = ::RegisterWindowMessageW(kFontProbeMessage);

    WNDCLASSW wc = {};
    wc.lpfnWndProc = ReplyProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SnarvScreenshotsFontReply";
    ::RegisterClassW(&wc);
    reply_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (reply_) ::SetWindowLongPtrW(reply_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

FontProbe::~FontProbe() {
    for (const auto& [thread, hook] : hooks_) ::UnhookWindowsHookEx(hook);
    if (reply_) ::DestroyWindow(reply_);
    if (library_) ::FreeLibrary(library_);
}

bool FontProbe::Ready(std::wstring& error) const {
    if (!library_) error = std::wstring(kFontProbeLibrary) + L" is not beside the driver";
    else if (!proc_) error = std::wstring(kFontProbeLibrary) + L" has no " + L"FontProbeCallWndProc";
    else if (!reply_ || !message_) error = L"the font probe's reply window could not be made";
    else return true;
    return false;
}

LRESULT CALLBACK FontProbe::ReplyProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        auto* probe = reinterpret_cast<FontProbe*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (probe && data && data->dwData == kFontProbeReply && data->lpData) {
            size_t chars = data->cbData / sizeof(wchar_t);
            const auto* text = static_cast<const wchar_t*>(data->lpData);
            while (chars > 0 && text[chars - 1] == L'\0') --chars;
            probe->answer_.assign(text, chars);
            probe->answered_ = true;
        }
        return TRUE;
    }
    return ::DefWindowProcW(wnd, message, wParam, lParam);
}

bool FontProbe::HookThreadOf(HWND wnd) {
    const DWORD thread = ::GetWindowThreadProcessId(wnd, nullptr);
    if (!thread) return false;
    if (hooks_.count(thread)) return true;
    HHOOK hook = ::SetWindowsHookExW(WH_CALLWNDPROC, proc_, library_, thread);
    if (!hook) return false;
    hooks_[thread] = hook;
    return true;
}

std::vector<std::wstring> FontProbe::Check(HWND wnd, const wchar_t* face) {
    std::vector<std::wstring> wrong;
    std::wstring error;
    if (!Ready(error)) return {error};
    if (!HookThreadOf(wnd)) return {L"the font probe could not be hooked into the window's thread"};
    answer_.clear();
    answered_ = false;
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(wnd, message_, reinterpret_cast<WPARAM>(reply_), 0, SMTO_ABORTIFHUNG, 10000, &ignored);
    if (!answered_) return {L"the font probe did not answer (the hook library did not load in the program)"};

    std::wistringstream lines(answer_);
    std::wstring line;
    while (std::getline(lines, line)) {
        // class, id, face, text
        std::wstring field[4];
        size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            size_t tab = i < 3 ? line.find(L'\t', at) : std::wstring::npos;
            field[i] = line.substr(at, tab == std::wstring::npos ? std::wstring::npos : tab - at);
            if (tab == std::wstring::npos) break;
            at = tab + 1;
        }
        if (field[0].empty() || field[2] == face) continue;
        std::wstring what = field[0][0] == L'@' ? L"the " + field[0].substr(1) + L" font"
                            : field[1] == L"=" ? L"the window itself"
                                               : L"control " + field[1] + L" (" + field[0] + L")";
        if (!field[3].empty()) what += L" \"" + field[3] + L"\"";
        wrong.push_back(what + L" draws with \"" + field[2] + L"\", not " + face);
    }
    return wrong;
}

// ---- Caption buttons -------------------------------------------------------------------------

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, top row first
    std::uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
};

std::uint32_t Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// The close button as the system draws it at this size.
Picture DrawnCloseButton(int width, int height, UINT extraFlags) {
    Picture picture;
    win::WindowDC screen(nullptr);
    win::MemoryDC memory(::CreateCompatibleDC(screen.get()));
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB};
    void* bits = nullptr;
    win::Bitmap bitmap(::CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!memory || !bitmap || !bits) return picture;
    {
        win::SelectObjectScope selected(memory.get(), bitmap.get());
        RECT r = {0, 0, width, height};
        ::DrawFrameControl(memory.get(), &r, DFC_CAPTION, DFCS_CAPTIONCLOSE | extraFlags);
        ::GdiFlush();
    }
    picture.width = width;
    picture.height = height;
    const auto* p = static_cast<const std::uint32_t*>(bits);
    picture.pixels.assign(p, p + static_cast<size_t>(width) * height);
    return picture;
}

// Whether the button's face shows a cross: the glyph's ink (button-text pixels inside the
// two-pixel edge) reaches all four corners and the middle of its box, and the middles of the
// box's sides hold less of it than any corner. A letter ("r" of a fallback face) leaves a
// corner empty.
bool ShowsCross(const Picture& button) {
    const std::uint32_t ink = Rgb(::GetSysColor(COLOR_BTNTEXT));
    int left = button.width, top = button.height, right = -1, bottom = -1;
    for (int y = 2; y < button.height - 2; ++y)
        for (int x = 2; x < button.width - 2; ++x)
            if (button.at(x, y) == ink) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    const int w = right - left + 1, h = bottom - top + 1;
    if (right < 0 || w < 3 || h < 3) return false;
    int cells[3][3] = {};
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            if (button.at(x, y) == ink) ++cells[(y - top) * 3 / h][(x - left) * 3 / w];
    const int corner = std::min({cells[0][0], cells[0][2], cells[2][0], cells[2][2]});
    const int side = std::max({cells[0][1], cells[1][0], cells[1][2], cells[2][1]});
    return corner > 0 && cells[1][1] > 0 && side < corner;
}

// The button's face inside its two-pixel edge (the frame code draws the edge its own way; the
// face with the glyph is the same) lies at this place of the area.
bool FaceMatchesAt(const Picture& area, const Picture& button, int left, int top) {
    for (int y = 2; y < button.height - 2; ++y)
        for (int x = 2; x < button.width - 2; ++x)
            if (area.at(left + x, top + y) != button.at(x, y)) return false;
    return true;
}

}  // namespace

std::wstring CheckCloseGlyph(HWND wnd) {
    const LONG style = static_cast<LONG>(::GetWindowLongPtrW(wnd, GWL_STYLE));
    if ((style & WS_CAPTION) != WS_CAPTION || !(style & WS_SYSMENU)) return L"";
    const bool tool = (::GetWindowLongPtrW(wnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
    const int cx = ::GetSystemMetrics(tool ? SM_CXSMSIZE : SM_CXSIZE);
    const int cy = ::GetSystemMetrics(tool ? SM_CYSMSIZE : SM_CYSIZE);

    // The top right corner of the window: frame, caption and the buttons in it.
    RECT window = RectOf(wnd);
    RECT corner = {window.right - 3 * cx - 8, window.top, window.right, window.top + cy + 12};
    ScreenPicture shot = GrabScreen(corner);
    if (shot.width != corner.right - corner.left || shot.height != corner.bottom - corner.top)
        return L"the caption lies off the screen";
    Picture area{shot.width, shot.height, shot.pixels};

    // Where exactly the button sits and how large the frame code draws it is the system's
    // business: every size near the caption's button size and every place is tried.
    for (int h = cy + 2; h >= cy - 6; --h) {
        for (int w = cx + 2; w >= cx - 6; --w) {
            if (w < 6 || h < 6 || w > area.width || h > area.height) continue;
            for (UINT flags : {0u, static_cast<UINT>(DFCS_INACTIVE)}) {
                Picture button = DrawnCloseButton(w, h, flags);
                if (button.pixels.empty()) continue;
                for (int top = 0; top + h <= area.height; ++top)
                    for (int left = area.width - w; left >= 0; --left)
                        if (FaceMatchesAt(area, button, left, top)) {
                            if (ShowsCross(DrawnCloseButton(w, h, 0))) return L"";
                            return L"the close button shows a letter, not the close glyph (is Marlett installed?)";
                        }
            }
        }
    }
    return L"no close button as the system draws it was found in the caption";
}
