#pragma once
// Thin window objects over the standard and common controls, the image list, the tooltip
// control and menus.

#include <afx/afxwnd.h>

#include <commctrl.h>

#include <utility>

class CButton : public CWnd {
public:
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
    HICON SetIcon(HICON icon) { return reinterpret_cast<HICON>(SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon))); }
};

class CEdit : public CWnd {
public:
    void SetLimitText(UINT max) { SendMessage(EM_LIMITTEXT, max); }
    void SetSel(int start, int end, BOOL noScroll = FALSE) {
        SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end);
        if (!noScroll) SendMessage(EM_SCROLLCARET);
    }
    BOOL GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }
    void SetModify(BOOL modified = TRUE) { SendMessage(EM_SETMODIFY, static_cast<WPARAM>(modified)); }
};

class CStatic : public CWnd {
public:
    // Each answers the image it replaced; the control does not own it.
    HICON SetIcon(HICON icon) { return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon))); }
    HICON GetIcon() const { return reinterpret_cast<HICON>(SendMessage(STM_GETICON)); }
    HBITMAP SetBitmap(HBITMAP bitmap) {
        return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    }
    HBITMAP GetBitmap() const { return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP)); }
};

class CComboBox : public CWnd {
public:
    int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
    int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
    int AddString(const wchar_t* text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
    int InsertString(int index, const wchar_t* text) {
        return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
    }
    int DeleteString(int index) { return static_cast<int>(SendMessage(CB_DELETESTRING, static_cast<WPARAM>(index))); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
    DWORD_PTR GetItemData(int index) const { return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index))); }
    int SetItemData(int index, DWORD_PTR data) {
        return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
    }
    CString GetLBText(int index) const {
        CString text;
        int length = static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
        if (length > 0) {
            SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.GetBuffer(length)));
            text.ReleaseBuffer();
        }
        return text;
    }
    int FindStringExact(int start, const wchar_t* text) const {
        return static_cast<int>(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(text)));
    }
    BOOL GetDroppedState() const { return static_cast<BOOL>(SendMessage(CB_GETDROPPEDSTATE)); }
};

class CComboBoxEx : public CComboBox {
public:
    int InsertItem(const COMBOBOXEXITEMW* item) {
        return static_cast<int>(SendMessage(CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(item)));
    }
    HIMAGELIST SetImageList(HIMAGELIST list) {
        return reinterpret_cast<HIMAGELIST>(SendMessage(CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list)));
    }
    HIMAGELIST GetImageList() const { return reinterpret_cast<HIMAGELIST>(SendMessage(CBEM_GETIMAGELIST)); }
    int DeleteItem(int index) { return static_cast<int>(SendMessage(CBEM_DELETEITEM, static_cast<WPARAM>(index))); }
};

// An image list that the object owns unless it was detached.
class AFX_API CImageList {
public:
    CImageList() = default;
    ~CImageList() { DeleteImageList(); }
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;

    // A strip bitmap of the current resource module: images `cx` wide; the mask colour
    // CLR_DEFAULT takes the colour of the top-left pixel as transparent.
    BOOL Create(UINT bitmapId, int cx, int grow, COLORREF mask);
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    BOOL Attach(HIMAGELIST list) {
        if (list_ || !list) return FALSE;
        list_ = list;
        return TRUE;
    }
    HIMAGELIST Detach() { return std::exchange(list_, nullptr); }
    BOOL DeleteImageList() {
        if (!list_) return FALSE;
        ::ImageList_Destroy(Detach());
        return TRUE;
    }
    int Add(HICON icon) { return ::ImageList_AddIcon(list_, icon); }
    // The images of a strip bitmap (the caller keeps it), with the colour that is transparent
    // or with a mask bitmap: the index of the first, -1 on failure.
    int Add(HBITMAP bitmap, COLORREF mask) { return ::ImageList_AddMasked(list_, bitmap, mask); }
    int Add(HBITMAP bitmap, HBITMAP mask) { return ::ImageList_Add(list_, bitmap, mask); }
    BOOL GetImageInfo(int index, IMAGEINFO* info) const { return ::ImageList_GetImageInfo(list_, index, info); }
    HICON ExtractIcon(int index) { return ::ImageList_GetIcon(list_, index, ILD_NORMAL); }
    int GetImageCount() const { return list_ ? ::ImageList_GetImageCount(list_) : 0; }
    HIMAGELIST GetSafeHandle() const { return list_; }
    operator HIMAGELIST() const { return list_; }

private:
    HIMAGELIST list_ = nullptr;
};

class AFX_API CToolTipCtrl : public CWnd {
public:
    // An owned pop-up of the parent window.
    BOOL Create(CWnd* parent, DWORD style = 0);
    // The control window as a tool whose text is a string of the current resource module.
    BOOL AddTool(CWnd* control, UINT textId, const RECT* rect = nullptr, UINT_PTR toolId = 0);
    BOOL AddTool(CWnd* control, const wchar_t* text, const RECT* rect = nullptr, UINT_PTR toolId = 0);
    void Activate(BOOL activate) { SendMessage(TTM_ACTIVATE, static_cast<WPARAM>(activate)); }
    void RelayEvent(MSG* msg) { SendMessage(TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg)); }
    int GetToolCount() const { return static_cast<int>(SendMessage(TTM_GETTOOLCOUNT)); }
};

// A menu handle; destroyed with the object when it was loaded or created through it.
class AFX_API CMenu {
public:
    CMenu() = default;
    ~CMenu() { DestroyMenu(); }
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    BOOL LoadMenu(UINT id);
    BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
    BOOL Attach(HMENU menu) {
        if (m_hMenu || !menu) return FALSE;
        m_hMenu = menu;
        return TRUE;
    }
    HMENU Detach() { return std::exchange(m_hMenu, nullptr); }
    BOOL DestroyMenu() {
        if (!m_hMenu) return FALSE;
        return ::DestroyMenu(Detach());
    }
    HMENU GetSubMenu(int position) const { return ::GetSubMenu(m_hMenu, position); }
    HMENU GetSafeHmenu() const { return m_hMenu; }
    operator HMENU() const { return m_hMenu; }

    HMENU m_hMenu = nullptr;
};
