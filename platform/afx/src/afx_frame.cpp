// Frame windows: the framework's frame class, creation from a class and caption or from the
// resources of one id, and the frame's accelerators.

#include <afx/afxapp.h>
#include <afx/afxframe.h>

namespace {

const wchar_t kFrameClass[] = L"SnarvAfxFrame";

// The module CWnd::CreateEx creates its windows with; the class must be registered there.
HINSTANCE CreationInstance() {
    HINSTANCE instance = AfxGetInstanceHandle();
    return instance ? instance : ::GetModuleHandleW(nullptr);
}

bool RegisterFrameClass(HINSTANCE instance) {
    WNDCLASSEXW existing = {sizeof(existing)};
    if (::GetClassInfoExW(instance, kFrameClass, &existing)) return true;
    WNDCLASSEXW cls = {sizeof(cls)};
    cls.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    // The window is subclassed to AfxWndProc at creation; this is its default handling.
    cls.lpfnWndProc = ::DefWindowProcW;
    cls.hInstance = instance;
    cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    cls.lpszClassName = kFrameClass;
    return ::RegisterClassExW(&cls) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HMENU LoadMenuResource(const wchar_t* name) {
    HINSTANCE module = AfxFindResourceHandle(name, RT_MENU);
    return module ? ::LoadMenuW(module, name) : nullptr;
}

}  // namespace

IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

const CRect CFrameWnd::rectDefault(CW_USEDEFAULT, CW_USEDEFAULT, 0, 0);

CFrameWnd::CFrameWnd() noexcept = default;
CFrameWnd::~CFrameWnd() = default;

BOOL CFrameWnd::Create(const wchar_t* className, const wchar_t* windowName, DWORD style, const RECT& rect,
                       CWnd* parent, const wchar_t* menuName, DWORD exStyle) {
    if (m_hWnd) return FALSE;
    if (!className) {
        if (!RegisterFrameClass(CreationInstance())) return FALSE;
        className = kFrameClass;
    }
    HMENU menu = nullptr;
    // A child frame's menu slot is its control id: it has no menu.
    if (menuName && !(style & WS_CHILD)) {
        menu = LoadMenuResource(menuName);
        if (!menu) return FALSE;
    }
    // CW_USEDEFAULT in the position leaves the size to the system as well.
    const bool defaultPlace = rect.left == CW_USEDEFAULT;
    const int width = defaultPlace ? CW_USEDEFAULT : rect.right - rect.left;
    const int height = defaultPlace ? 0 : rect.bottom - rect.top;
    creating_ = true;
    const BOOL created = CreateEx(exStyle, className, windowName, style, rect.left, rect.top, width, height,
                                  AfxSafeHwnd(parent), menu);
    creating_ = false;
    if (!created) {
        // A window that refused its creation took its menu with it.
        if (menu && ::IsMenu(menu)) ::DestroyMenu(menu);
        return FALSE;
    }
    m_hMenuDefault = menu;
    return TRUE;
}

BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd* parent) {
    const wchar_t* name = MAKEINTRESOURCEW(resourceId);
    CString caption;
    // Strings are stored sixteen to a resource block.
    HINSTANCE strings = AfxFindResourceHandle(MAKEINTRESOURCEW(resourceId / 16 + 1), RT_STRING);
    if (strings && caption.LoadString(strings, resourceId)) {
        if (const int lineBreak = caption.Find(L'\n'); lineBreak >= 0) caption = caption.Left(lineBreak);
    }
    const bool hasMenu = !(style & WS_CHILD) && AfxFindResourceHandle(name, RT_MENU) != nullptr;
    if (!Create(nullptr, caption, style, rectDefault, parent, hasMenu ? name : nullptr)) return FALSE;
    if (HINSTANCE module = AfxFindResourceHandle(name, RT_GROUP_ICON)) {
        const int big = ::GetSystemMetrics(SM_CXICON), small = ::GetSystemMetrics(SM_CXSMICON);
        if (auto icon = static_cast<HICON>(::LoadImageW(module, name, IMAGE_ICON, big, big, LR_SHARED)))
            SetIcon(icon, TRUE);
        if (auto icon = static_cast<HICON>(::LoadImageW(module, name, IMAGE_ICON, small, small, LR_SHARED)))
            SetIcon(icon, FALSE);
    }
    if (HINSTANCE module = AfxFindResourceHandle(name, RT_ACCELERATOR))
        m_hAccelTable = ::LoadAcceleratorsW(module, name);
    return TRUE;
}

BOOL CFrameWnd::PreTranslateMessage(MSG* msg) {
    if (m_hAccelTable && m_hWnd && msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST &&
        (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd)))
        return ::TranslateAcceleratorW(m_hWnd, m_hAccelTable, msg) ? TRUE : FALSE;
    return CWnd::PreTranslateMessage(msg);
}

void CFrameWnd::PostNcDestroy() {
    // A window that ends inside Create leaves the object to the caller, who learns of it from
    // the FALSE returned.
    if (!creating_) delete this;
}
