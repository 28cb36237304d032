#pragma once
// The agreement dialog's own controls: the painted title band, the owner-drawn check box that
// word-wraps its text, and the rich edit that holds the agreement text.

#include <afx/afxcmn.h>
#include <afx/afxctl.h>
#include <pcu/wstring_ex.h>

// A white band: bold heading, word-wrapped sub-text (after the first line feed), the band
// bitmap (resource 114) at the right and a shadow frame.
class WPCU_TitleCaption : public CStatic {
public:
    WPCU_TitleCaption() = default;
    ~WPCU_TitleCaption() override;

    void SetText(const wchar_t* text);
    const wchar_t* GetText() const { return m_strText; }
    // The bold line's height once painted (h + h / 3 of the bold "ABCD"), 0 before.
    int GetLineHeight() const { return m_nLineHeight; }
    HFONT GetBoldFont() const { return m_hBoldFont; }
    // The heading and the sub-text of a band text (split at the first line feed).
    static void SplitText(const wchar_t* text, WStringEx& heading, WStringEx& subText);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The parent hands its WM_CTLCOLORSTATIC for the band here: the control draws on white.
    static HBRUSH CtlColor() { return static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)); }

private:
    void Paint(HDC dc);

    HFONT m_hBoldFont = nullptr;
    CBitmap m_bitmap;
    WStringEx m_strText;
    int m_nLineHeight = 0;
    bool m_bInitialised = false;
};

// An owner-drawn check box: a standard check frame and a word-wrapped text 10 pixels to the
// right of it. The dialog inverts the flag on each click.
class CUnicodeCheckBox : public CButton {
public:
    void SetText(const wchar_t* text);
    const wchar_t* GetText() const { return m_strText; }
    // Makes the button owner-drawn (with redraw) and keeps the flag.
    void SetChecked(bool checked);
    bool IsChecked() const { return m_bChecked; }
    void DrawItem(const DRAWITEMSTRUCT* item);

private:
    WStringEx m_strText;
    bool m_bChecked = true;
};

// The plain rich edit control.
class WPCU_RichEdit : public CRichEditCtrl {};
