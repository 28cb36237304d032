// Image lists, tooltips and menus from the current resource module.

#include <afx/afxctl.h>
#include <afx/afxmodule.h>

// Fills image lists, tooltips and menus, looking up bitmaps and menus in whichever module holds
// the resource. The image list and menu loaders refuse an object that already has a handle, so
// nothing is overwritten. Both AddTool forms share one helper that describes the tool, and differ
// in whether the text is a string resource or given directly.
BOOL CImageList::Create(UINT bitmapId, int cx, int grow, COLORREF mask) {
    if (list_) return FALSE;
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(bitmapId), RT_BITMAP);
    if (!module) return FALSE;
    list_ = ::ImageList_LoadImageW(module, MAKEINTRESOURCEW(bitmapId), cx, grow, mask, IMAGE_BITMAP, LR_CREATEDIBSECTION);
    return list_ != nullptr;
}

BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int grow) {
    if (list_) return FALSE;
    list_ = ::ImageList_Create(cx, cy, flags, initial, grow);
    return list_ != nullptr;
}

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD style) {
    // WS_POPUP makes the tooltip a top-level window, so the parent acts as its owner and does not
    // clip it.
    return CreateEx(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | style, CW_USEDEFAULT, CW_USEDEFAULT,
                    CW_USEDEFAULT, CW_USEDEFAULT, AfxSafeHwnd(parent), nullptr);
}

namespace {
TOOLINFOW ToolFor(CWnd* control, const RECT* rect, UINT_PTR toolId) {
    TOOLINFOW info = {};
    info.cbSize = sizeof(info);
    // Id 0 selects the whole control and ignores rect; any other id names an area inside the
    // control, with rect in its client coordinates.
    if (toolId == 0) {
        // The control itself is the tool.
        info.uFlags = TTF_IDISHWND;
        info.hwnd = ::GetParent(control->m_hWnd);
        info.uId = reinterpret_cast<UINT_PTR>(control->m_hWnd);
    } else {
        info.hwnd = control->m_hWnd;
        info.uId = toolId;
        if (rect) info.rect = *rect;
    }
    return info;
}
}  // namespace

BOOL CToolTipCtrl::AddTool(CWnd* control, UINT textId, const RECT* rect, UINT_PTR toolId) {
    // Both windows must exist already, since the tool is registered by handle and by a message to
    // the tooltip.
    if (!control || !control->m_hWnd || !m_hWnd) return FALSE;
    TOOLINFOW info = ToolFor(control, rect, toolId);
    info.hinst = AfxGetResourceHandle();
    // A resource id in the text field makes the tooltip load the string itself from the module in
    // hinst.
    info.lpszText = MAKEINTRESOURCEW(textId);
    return static_cast<BOOL>(SendMessage(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)));
}

BOOL CToolTipCtrl::AddTool(CWnd* control, const wchar_t* text, const RECT* rect, UINT_PTR toolId) {
    if (!control || !control->m_hWnd || !m_hWnd) return FALSE;
    TOOLINFOW info = ToolFor(control, rect, toolId);
    // The cast is needed because TOOLINFOW serves reading and writing alike; adding a tool does
    // not modify the text.
    info.lpszText = const_cast<wchar_t*>(text);
    return static_cast<BOOL>(SendMessage(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)));
}

BOOL CMenu::LoadMenu(UINT id) {
    if (m_hMenu) return FALSE;
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(id), RT_MENU);
    // A menu found in no module gives FALSE without touching the object.
    return module ? Attach(::LoadMenuW(module, MAKEINTRESOURCEW(id))) : FALSE;
}
