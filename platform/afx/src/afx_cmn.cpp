// Creation of the toolbar, progress, scroll-bar and rich edit controls, the bitmaps and
// toolbar images they take from the resource modules, and the rich edit libraries.

#include <afx/afxcmn.h>
#include <afx/afxmodule.h>

#include <mutex>

namespace {

// Creates common controls as child windows and manages the resources they depend on. The Create
// methods funnel through one helper that turns a RECT into position and size and passes the
// control id in the menu argument. Toolbar images are loaded from the module that holds them, and
// their handles are kept until the toolbar is gone. The rich edit libraries are loaded on first
// use, and the newer control is tried before the older one.
BOOL CreateChild(CWnd& wnd, const wchar_t* className, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return wnd.CreateEx(0, className, L"", style | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                        rect.bottom - rect.top, AfxSafeHwnd(parent), reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

HMODULE g_richEdit20 = nullptr;
HMODULE g_richEdit41 = nullptr;
std::once_flag g_richEdit20Once, g_richEdit41Once;

}  // namespace

BOOL CBitmap::LoadBitmap(UINT id) {
    // An object that already holds a bitmap refuses another, since overwriting the handle would
    // leak the first.
    if (m_hObject) return FALSE;
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(id), RT_BITMAP);
    if (!module) return FALSE;
    // LoadImage reads bitmaps from modules loaded as data files too.
    m_hObject = static_cast<HBITMAP>(::LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    return m_hObject != nullptr;
}

BOOL CToolBarCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    if (!CreateChild(*this, TOOLBARCLASSNAMEW, style, rect, parent, id)) return FALSE;
    // The toolbar needs TB_BUTTONSTRUCTSIZE before any buttons are added, because it uses the size
    // to tell which TBBUTTON layout the caller has.
    SetButtonStructSize(sizeof(TBBUTTON));
    return TRUE;
}

CToolBarCtrl::~CToolBarCtrl() {
    // The window goes first, so the toolbar can no longer draw from the bitmaps deleted next.
    if (m_hWnd) DestroyWindow();
    for (HBITMAP bitmap : loaded_) ::DeleteObject(bitmap);
}

int CToolBarCtrl::AddBitmap(int count, UINT id) {
    CBitmap bitmap;
    if (!bitmap.LoadBitmap(id)) return -1;
    int first = AddBitmap(count, bitmap.GetSafeHandle());
    // The toolbar may draw from the bitmap again later: it lives as long as this object.
    if (first >= 0) loaded_.push_back(bitmap.Detach());
    return first;
}

int CToolBarCtrl::AddBitmap(int count, HBITMAP bitmap) {
    if (!bitmap) return -1;
    // With a null instance, the second field is read as a bitmap handle instead of a resource id.
    TBADDBITMAP add = {nullptr, reinterpret_cast<UINT_PTR>(bitmap)};
    // The answer is the index of the first new image, or -1 on failure. Adding 4 images to a
    // toolbar that has 6 gives 6.
    return static_cast<int>(SendMessage(TB_ADDBITMAP, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(&add)));
}

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateChild(*this, PROGRESS_CLASSW, style, rect, parent, id);
}

BOOL CScrollBar::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateChild(*this, L"SCROLLBAR", style, rect, parent, id);
}

BOOL AfxInitRichEdit2() {
    // The load is tried once per process, even with several threads calling. A failure is
    // remembered too, so later calls return FALSE without another attempt.
    std::call_once(g_richEdit20Once, [] { g_richEdit20 = ::LoadLibraryW(L"riched20.dll"); });
    return g_richEdit20 != nullptr;
}

BOOL AfxInitRichEdit5() {
    std::call_once(g_richEdit41Once, [] { g_richEdit41 = ::LoadLibraryW(L"msftedit.dll"); });
    return g_richEdit41 != nullptr;
}

BOOL AfxInitRichEdit() {
    // Both calls are made before the results are combined; a direct || would skip the second
    // library whenever the first loads.
    BOOL two = AfxInitRichEdit2();
    BOOL five = AfxInitRichEdit5();
    return two || five;
}

BOOL CRichEditCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    // The fallback covers a missing library as well as a window that could not be created with the
    // newer class.
    if (AfxInitRichEdit5() && CreateChild(*this, MSFTEDIT_CLASS, style, rect, parent, id)) return TRUE;
    return AfxInitRichEdit2() && CreateChild(*this, RICHEDIT_CLASSW, style, rect, parent, id);
}

CString CRichEditCtrl::GetText() const {
    GETTEXTLENGTHEX lengthRequest = {GTL_DEFAULT | GTL_NUMCHARS, 1200};
    // Counts characters, not bytes. Errors come back as negative values and end in an empty string
    // below.
    const long length = static_cast<long>(SendMessage(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&lengthRequest)));
    CString text;
    if (length <= 0) return text;
    GETTEXTEX request = {};
    // The size is in bytes and includes the terminator: 5 characters need (5 + 1) * 2 = 12.
    request.cb = static_cast<DWORD>((length + 1) * sizeof(wchar_t));
    request.flags = GT_DEFAULT;
    request.codepage = 1200;  // UTF-16
    wchar_t* buffer = text.GetBuffer(length);
    const long copied = static_cast<long>(SendMessage(EM_GETTEXTEX, reinterpret_cast<WPARAM>(&request), reinterpret_cast<LPARAM>(buffer)));
    // The string is cut to what was really copied, clamped to the range 0 to length that the
    // buffer was requested for.
    text.ReleaseBuffer(copied < 0 ? 0 : (copied > length ? length : copied));
    return text;
}
