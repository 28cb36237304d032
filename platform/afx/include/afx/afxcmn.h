#pragma once
// Window objects over the toolbar, progress bar, scroll bar (and size grip) and rich edit
// controls, and bitmaps from the current resource module.

#include <afx/afxctl.h>

#include <richedit.h>

#include <utility>
#include <vector>

// A bitmap handle, deleted with the object unless detached.
class AFX_API CBitmap {
public:
    CBitmap() = default;
    ~CBitmap() { DeleteObject(); }
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;

    // Bitmap `id` of the first module that holds it (AfxFindResourceHandle). FALSE when the
    // object has a bitmap already or none is found.
    BOOL LoadBitmap(UINT id);
    BOOL Attach(HBITMAP bitmap) {
        if (m_hObject || !bitmap) return FALSE;
        m_hObject = bitmap;
        return TRUE;
    }
    HBITMAP Detach() { return std::exchange(m_hObject, nullptr); }
    BOOL DeleteObject() {
        if (!m_hObject) return FALSE;
        return ::DeleteObject(Detach());
    }
    int GetBitmap(BITMAP* info) const { return ::GetObjectW(m_hObject, sizeof(BITMAP), info); }
    HBITMAP GetSafeHandle() const { return m_hObject; }
    operator HBITMAP() const { return m_hObject; }

    HBITMAP m_hObject = nullptr;
};

class AFX_API CToolBarCtrl : public CWnd {
public:
    CToolBarCtrl() = default;
    // Deletes the bitmaps AddBitmap loaded (after the window, which draws from them).
    ~CToolBarCtrl() override;
    // A toolbar child of the parent (WS_CHILD is added), ready for TBBUTTON records.
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    void SetButtonStructSize(int size) { SendMessage(TB_BUTTONSTRUCTSIZE, static_cast<WPARAM>(size)); }
    BOOL SetButtonSize(SIZE size) { return static_cast<BOOL>(SendMessage(TB_SETBUTTONSIZE, 0, MAKELPARAM(size.cx, size.cy))); }
    BOOL SetBitmapSize(SIZE size) { return static_cast<BOOL>(SendMessage(TB_SETBITMAPSIZE, 0, MAKELPARAM(size.cx, size.cy))); }
    // Adds `count` images from bitmap `id` of the first module that holds it: the index of the
    // first new image, -1 when the bitmap is not found.
    int AddBitmap(int count, UINT id);
    // Adds `count` images from a bitmap the caller keeps.
    int AddBitmap(int count, HBITMAP bitmap);
    BOOL AddButtons(int count, const TBBUTTON* buttons) {
        return static_cast<BOOL>(SendMessage(TB_ADDBUTTONSW, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(buttons)));
    }
    BOOL DeleteButton(int index) { return static_cast<BOOL>(SendMessage(TB_DELETEBUTTON, static_cast<WPARAM>(index))); }
    int GetButtonCount() const { return static_cast<int>(SendMessage(TB_BUTTONCOUNT)); }
    BOOL GetButton(int index, TBBUTTON* button) const {
        return static_cast<BOOL>(SendMessage(TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(button)));
    }
    int CommandToIndex(UINT id) const { return static_cast<int>(SendMessage(TB_COMMANDTOINDEX, id)); }
    BOOL GetItemRect(int index, LPRECT rect) const {
        return static_cast<BOOL>(SendMessage(TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
    }
    BOOL EnableButton(UINT id, BOOL enable = TRUE) { return static_cast<BOOL>(SendMessage(TB_ENABLEBUTTON, id, MAKELPARAM(enable ? 1 : 0, 0))); }
    BOOL IsButtonEnabled(UINT id) const { return static_cast<BOOL>(SendMessage(TB_ISBUTTONENABLED, id)); }
    BOOL HideButton(UINT id, BOOL hide = TRUE) { return static_cast<BOOL>(SendMessage(TB_HIDEBUTTON, id, MAKELPARAM(hide ? 1 : 0, 0))); }
    void AutoSize() { SendMessage(TB_AUTOSIZE); }
    // The image lists; each answers the list it replaced. The toolbar does not own them.
    HIMAGELIST SetImageList(CImageList* list) { return SetList(TB_SETIMAGELIST, list); }
    HIMAGELIST GetImageList() const { return reinterpret_cast<HIMAGELIST>(SendMessage(TB_GETIMAGELIST)); }
    HIMAGELIST SetDisabledImageList(CImageList* list) { return SetList(TB_SETDISABLEDIMAGELIST, list); }
    HIMAGELIST GetDisabledImageList() const { return reinterpret_cast<HIMAGELIST>(SendMessage(TB_GETDISABLEDIMAGELIST)); }
    HWND GetToolTips() const { return reinterpret_cast<HWND>(SendMessage(TB_GETTOOLTIPS)); }
    void SetToolTips(HWND tips) { SendMessage(TB_SETTOOLTIPS, reinterpret_cast<WPARAM>(tips)); }
    DWORD GetButtonSize() const { return static_cast<DWORD>(SendMessage(TB_GETBUTTONSIZE)); }

private:
    std::vector<HBITMAP> loaded_;
    HIMAGELIST SetList(UINT message, CImageList* list) {
        return reinterpret_cast<HIMAGELIST>(SendMessage(message, 0, reinterpret_cast<LPARAM>(list ? list->GetSafeHandle() : nullptr)));
    }
};

class AFX_API CProgressCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    void SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
    void SetRange(short lower, short upper) { SetRange32(lower, upper); }
    void GetRange(int& lower, int& upper) const {
        PBRANGE range = {};
        SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
        lower = range.iLow;
        upper = range.iHigh;
    }
    // Each answers the position before.
    int SetPos(int position) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(position))); }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
    int OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta))); }
    int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
    int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};

// A scroll bar; with SBS_SIZEGRIP (and SBS_SIZEBOXBOTTOMRIGHTALIGN) the size grip of a
// resizable window.
class AFX_API CScrollBar : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    int GetScrollPos() const { return ::GetScrollPos(m_hWnd, SB_CTL); }
    int SetScrollPos(int position, BOOL redraw = TRUE) { return ::SetScrollPos(m_hWnd, SB_CTL, position, redraw); }
    void SetScrollRange(int minimum, int maximum, BOOL redraw = TRUE) { ::SetScrollRange(m_hWnd, SB_CTL, minimum, maximum, redraw); }
};

// Loads the rich edit libraries (Riched20 for RichEdit 2/3, Msftedit for 4.1) once for the
// process. TRUE when at least one of them is there.
AFX_API BOOL AfxInitRichEdit();
AFX_API BOOL AfxInitRichEdit2();
AFX_API BOOL AfxInitRichEdit5();

class AFX_API CRichEditCtrl : public CWnd {
public:
    // A rich edit child: the Msftedit class when that library is there, else RichEdit 2.
    // The libraries are loaded as needed.
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    void LimitText(long limit = 0) { SendMessage(EM_EXLIMITTEXT, 0, limit); }
    long GetLimitText() const { return static_cast<long>(SendMessage(EM_GETLIMITTEXT)); }
    // EM_STREAMIN / EM_STREAMOUT with SF_TEXT or SF_RTF (and SF_UNICODE, SFF_SELECTION...):
    // the number of characters moved.
    long StreamIn(int format, EDITSTREAM& stream) {
        return static_cast<long>(SendMessage(EM_STREAMIN, static_cast<WPARAM>(format), reinterpret_cast<LPARAM>(&stream)));
    }
    long StreamOut(int format, EDITSTREAM& stream) {
        return static_cast<long>(SendMessage(EM_STREAMOUT, static_cast<WPARAM>(format), reinterpret_cast<LPARAM>(&stream)));
    }
    // The whole text as the control holds it (paragraphs end in "\r").
    CString GetText() const;
    long GetTextLength() const { return static_cast<long>(SendMessage(WM_GETTEXTLENGTH)); }
    BOOL SetReadOnly(BOOL readOnly = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, static_cast<WPARAM>(readOnly))); }
    void SetSel(long start, long end) {
        CHARRANGE range = {start, end};
        SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    }
    void GetSel(long& start, long& end) const {
        CHARRANGE range = {};
        SendMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
        start = range.cpMin;
        end = range.cpMax;
    }
    COLORREF SetBackgroundColor(BOOL system, COLORREF colour) {
        return static_cast<COLORREF>(SendMessage(EM_SETBKGNDCOLOR, static_cast<WPARAM>(system), static_cast<LPARAM>(colour)));
    }
    DWORD SetEventMask(DWORD mask) { return static_cast<DWORD>(SendMessage(EM_SETEVENTMASK, 0, static_cast<LPARAM>(mask))); }
    DWORD GetEventMask() const { return static_cast<DWORD>(SendMessage(EM_GETEVENTMASK)); }
    BOOL GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }
    void SetModify(BOOL modified = TRUE) { SendMessage(EM_SETMODIFY, static_cast<WPARAM>(modified)); }
    int GetLineCount() const { return static_cast<int>(SendMessage(EM_GETLINECOUNT)); }
};
