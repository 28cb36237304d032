#pragma once
// In-memory dialog templates: a builder of extended templates (DLGTEMPLATEEX with its items),
// for dialogs whose layout is made in code and shown with CDialog::CreateIndirect or
// InitModalIndirect + DoModal.
//
//   CDialogTemplateBuilder t(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
//                            0, 0, 200, 80, L"Title");
//   t.AddItem(CDialogTemplateBuilder::Button, L"OK", IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 140, 60, 50, 14);
//   dialog.InitModalIndirect(t.Get(), parent);
//
// Sizes are dialog units; the font is written when the style has DS_SETFONT or DS_SHELLFONT.

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <vector>

class CDialogTemplateBuilder {
public:
    // The predefined control classes, written as atoms.
    enum ControlClass : WORD { Button = 0x0080, Edit = 0x0081, Static = 0x0082, ListBox = 0x0083, ScrollBar = 0x0084, ComboBox = 0x0085 };

    CDialogTemplateBuilder(DWORD style, DWORD exStyle, short x, short y, short cx, short cy,
                           const wchar_t* caption = L"", const wchar_t* fontFace = L"MS Shell Dlg",
                           WORD pointSize = 8, const wchar_t* className = nullptr) {
        Put<WORD>(1);       // dlgVer
        Put<WORD>(0xFFFF);  // signature of the extended form
        Put<DWORD>(0);      // helpID
        Put<DWORD>(exStyle);
        Put<DWORD>(style);
        countOffset_ = data_.size();
        Put<WORD>(0);  // cDlgItems, counted as items are added
        Put<short>(x);
        Put<short>(y);
        Put<short>(cx);
        Put<short>(cy);
        Put<WORD>(0);  // no menu
        if (className && *className) {
            PutText(className);
        } else {
            Put<WORD>(0);  // the standard dialog class
        }
        PutText(caption ? caption : L"");
        if (style & (DS_SETFONT | DS_SHELLFONT)) {
            Put<WORD>(pointSize);
            Put<WORD>(FW_NORMAL);
            Put<BYTE>(FALSE);  // italic
            Put<BYTE>(DEFAULT_CHARSET);
            PutText(fontFace ? fontFace : L"MS Shell Dlg");
        }
    }

    // A control of a predefined class. WS_CHILD and WS_VISIBLE are added unless noDefaults.
    CDialogTemplateBuilder& AddItem(ControlClass cls, const wchar_t* text, DWORD id, DWORD style, short x, short y,
                                    short cx, short cy, DWORD exStyle = 0, bool noDefaults = false) {
        BeginItem(id, noDefaults ? style : style | WS_CHILD | WS_VISIBLE, x, y, cx, cy, exStyle);
        Put<WORD>(0xFFFF);
        Put<WORD>(cls);
        EndItem(text);
        return *this;
    }
    // A control of a registered class by name ("SysListView32", "RichEdit20W", ...).
    CDialogTemplateBuilder& AddItem(const wchar_t* className, const wchar_t* text, DWORD id, DWORD style, short x,
                                    short y, short cx, short cy, DWORD exStyle = 0, bool noDefaults = false) {
        BeginItem(id, noDefaults ? style : style | WS_CHILD | WS_VISIBLE, x, y, cx, cy, exStyle);
        PutText(className ? className : L"");
        EndItem(text);
        return *this;
    }

    // The template, valid until the builder changes or goes (the API takes the extended form
    // through a DLGTEMPLATE pointer).
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(data_.data()); }
    size_t Size() const { return data_.size(); }
    int ItemCount() const { return items_; }

private:
    template <class T>
    void Put(T value) {
        const size_t at = data_.size();
        data_.resize(at + sizeof(T));
        std::memcpy(data_.data() + at, &value, sizeof(T));
    }
    void PutText(const wchar_t* text) {
        for (; *text; ++text) Put<WCHAR>(*text);
        Put<WCHAR>(0);
    }
    void AlignDword() {
        while (data_.size() % 4) data_.push_back(0);
    }
    void BeginItem(DWORD id, DWORD style, short x, short y, short cx, short cy, DWORD exStyle) {
        AlignDword();
        Put<DWORD>(0);  // helpID
        Put<DWORD>(exStyle);
        Put<DWORD>(style);
        Put<short>(x);
        Put<short>(y);
        Put<short>(cx);
        Put<short>(cy);
        Put<DWORD>(id);
    }
    void EndItem(const wchar_t* text) {
        PutText(text ? text : L"");
        Put<WORD>(0);  // no creation data
        ++items_;
        const WORD count = static_cast<WORD>(items_);
        std::memcpy(data_.data() + countOffset_, &count, sizeof(count));
    }

    // new[] storage is aligned for DWORDs, as the template's items need.
    std::vector<BYTE> data_;
    size_t countOffset_ = 0;
    int items_ = 0;
};
