// Help: the help file named at start-up, opened at a topic through the shell, with one
// friendly notice per process when the file is not installed; the WM_HELP and
// WM_CONTEXTMENU helpers of dialogs.

#include <tbqutl/tbqutl.h>

#include <afx/afxseams.h>

#include <shellapi.h>

#include <mutex>

namespace {

struct HelpState {
    bool started = false;
    CString folder;
    CString appName;
    CString helpAppName;
    const CString& (*topicFromId)(UINT_PTR) = nullptr;
    bool noticeShown = false;
    HelpUtils::HelpOpener opener = nullptr;
};

std::mutex g_lock;

HelpState& State() {
    static HelpState state;
    return state;
}

CString HelpFilePathLocked() {
    HelpState& state = State();
    if (!state.started || state.helpAppName.IsEmpty()) return CString();
    CString folder = state.folder;
    while (!folder.IsEmpty() && folder[folder.GetLength() - 1] == L'\\') folder = folder.Left(folder.GetLength() - 1);
    return (folder.IsEmpty() ? CString() : folder + L"\\") + state.helpAppName + L".chm";
}

bool FileExists(const CString& path) {
    DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

BOOL ShellOpenHelp(const wchar_t* file, const wchar_t* topic) {
    HINSTANCE result;
    if (topic && *topic) {
        // The HTML help viewer opens "file::/topic".
        CString argument;
        argument.Format(L"\"%s::/%s\"", file, topic);
        result = ::ShellExecuteW(nullptr, L"open", L"hh.exe", argument, nullptr, SW_SHOWNORMAL);
    } else {
        result = ::ShellExecuteW(nullptr, L"open", file, nullptr, nullptr, SW_SHOWNORMAL);
    }
    return reinterpret_cast<INT_PTR>(result) > 32;
}

// Opens the help file at a topic (may be empty). A missing file is told once per process.
BOOL OpenHelp(const CString& topic) {
    CString path;
    HelpUtils::HelpOpener opener;
    bool tell = false;
    CString caption;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        HelpState& state = State();
        if (!state.started) return FALSE;
        path = HelpFilePathLocked();
        opener = state.opener ? state.opener : ShellOpenHelp;
        if (!FileExists(path)) {
            tell = !state.noticeShown;
            state.noticeShown = true;
            caption = state.appName;
            if (!tell) return FALSE;
        }
    }
    if (tell) {
        CString text;
        text.Format(L"Help is not installed. The help file %s was not found.", path.GetString());
        AfxShowMessageBox(nullptr, text, caption.IsEmpty() ? nullptr : caption.GetString(), MB_OK | MB_ICONINFORMATION);
        return FALSE;
    }
    return opener(path, topic);
}

CString TopicOf(DWORD_PTR contextId) {
    const CString& (*callback)(UINT_PTR) = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        callback = State().topicFromId;
    }
    return callback && contextId ? callback(static_cast<UINT_PTR>(contextId)) : CString();
}

constexpr UINT kWhatsThisCommand = 1;

}  // namespace

namespace HelpUtils {

int Startup(const wchar_t* helpFolder, const char* appName, const wchar_t* helpAppName,
            const CString& (*topicFromId)(UINT_PTR)) {
    CString path;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        HelpState& state = State();
        state.started = true;
        state.folder = helpFolder ? helpFolder : L"";
        state.appName.Empty();
        for (const char* p = appName; p && *p; ++p) state.appName += static_cast<wchar_t>(static_cast<unsigned char>(*p));
        state.helpAppName = helpAppName ? helpAppName : L"";
        state.topicFromId = topicFromId;
        path = HelpFilePathLocked();
    }
    return !path.IsEmpty() && FileExists(path) ? 1 : 0;
}

void Shutdown() {
    std::lock_guard<std::mutex> hold(g_lock);
    HelpState& state = State();
    state.started = false;
    state.topicFromId = nullptr;
}

BOOL ShowHelp(UINT /*command*/, DWORD_PTR contextId) { return OpenHelp(TopicOf(contextId)); }

CString GetHelpFilePath() {
    std::lock_guard<std::mutex> hold(g_lock);
    return HelpFilePathLocked();
}

HelpOpener SetHelpOpener(HelpOpener opener) {
    std::lock_guard<std::mutex> hold(g_lock);
    HelpOpener previous = State().opener;
    State().opener = opener;
    return previous;
}

void ResetMissingNotice() {
    std::lock_guard<std::mutex> hold(g_lock);
    State().noticeShown = false;
}

}  // namespace HelpUtils

BOOL UTLStandardHelp(HMODULE /*resources*/, WPARAM /*wParam*/, LPARAM /*lParam*/, int helpId) {
    return HelpUtils::ShowHelp(HELP_CONTEXT, static_cast<DWORD_PTR>(static_cast<unsigned>(helpId)));
}

BOOL UTLStandardContextMenu(HMODULE /*resources*/, WPARAM wParam, LPARAM lParam, int helpId) {
    HWND window = reinterpret_cast<HWND>(wParam);
    if (!::IsWindow(window)) return FALSE;
    POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    HWND control = window;
    if (point.x == -1 && point.y == -1) {
        // From the keyboard: the focused control, menu at its centre.
        HWND focus = ::GetFocus();
        if (focus && (focus == window || ::IsChild(window, focus))) control = focus;
        RECT rect = {};
        ::GetWindowRect(control, &rect);
        point = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    } else if (!(::GetWindowLongW(window, GWL_STYLE) & WS_CHILD)) {
        // The dialog itself: the visible child under the point, if any.
        POINT client = point;
        ::ScreenToClient(window, &client);
        HWND child = ::ChildWindowFromPointEx(window, client, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
        control = child;
    }
    // Only controls offer "What's This?"; the dialog's own background does not.
    if (!control || !(::GetWindowLongW(control, GWL_STYLE) & WS_CHILD)) return FALSE;
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return FALSE;
    ::AppendMenuW(menu, MF_STRING, kWhatsThisCommand, L"&What's This?");
    HWND owner = ::GetAncestor(control, GA_ROOT);
    UINT chosen = static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, point.x,
                                                     point.y, 0, owner ? owner : control, nullptr));
    ::DestroyMenu(menu);
    if (chosen == kWhatsThisCommand) {
        HelpUtils::ShowHelp(HELP_CONTEXTPOPUP, static_cast<DWORD_PTR>(static_cast<unsigned>(helpId)));
    }
    return TRUE;
}

void UTLStandardHelpButton(HWND /*window*/, unsigned long helpId) {
    HelpUtils::ShowHelp(HELP_CONTEXT, static_cast<DWORD_PTR>(helpId));
}

BOOL UTLShowHelp(HWND window, UINT command, DWORD_PTR argument) {
    switch (command) {
    case HELP_CONTEXT:
    case HELP_CONTEXTPOPUP:
        return HelpUtils::ShowHelp(command, argument);
    case 15:
        // A dialog's help topic: a context id.
        return HelpUtils::ShowHelp(HELP_CONTEXT, argument);
    case 17: {
        // A dialog's help table: pairs of control id and context id, ended by a zero id. The
        // window's own entry gives the topic; a window without one has no help.
        const auto* table = reinterpret_cast<const DWORD*>(argument);
        if (!table) return FALSE;
        DWORD control = window ? static_cast<DWORD>(::GetDlgCtrlID(window)) : 0;
        for (int i = 0; i < 1024 && table[2 * i] != 0; ++i)
            if (table[2 * i] == control) return HelpUtils::ShowHelp(HELP_CONTEXT, table[2 * i + 1]);
        return FALSE;
    }
    default:
        return OpenHelp(CString());
    }
}
