#pragma once
// CFrameWnd: a top-level frame window with a caption, and the menu, icon and accelerators of
// its resources. Modal windows tell it from other main windows by IsFrameWnd.

#include <afx/afxwnd.h>

class AFX_API CFrameWnd : public CWnd {
    DECLARE_DYNCREATE(CFrameWnd)
public:
    CFrameWnd() noexcept;
    ~CFrameWnd() override;

    // The system's default position and size (CW_USEDEFAULT).
    static const CRect rectDefault;

    // Creates the frame window. A null class name takes the framework's frame class (arrow
    // cursor, window-coloured background, redrawn when resized). The parent becomes the
    // frame's owner (its parent only for a WS_CHILD frame). A menu name loads that menu from
    // the resource modules (a missing one fails the creation; a WS_CHILD frame has none).
    // FALSE when no window came; the object then stays the caller's to delete.
    virtual BOOL Create(const wchar_t* className, const wchar_t* windowName, DWORD style = WS_OVERLAPPEDWINDOW,
                        const RECT& rect = rectDefault, CWnd* parent = nullptr, const wchar_t* menuName = nullptr,
                        DWORD exStyle = 0);
    // Creates the frame from the resources that share one id: the caption is the string of
    // that id up to its first line break (empty without one), and the menu, the icon and the
    // accelerator table of that id are used when they exist.
    virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW, CWnd* parent = nullptr);

    BOOL IsFrameWnd() const override { return TRUE; }
    // The frame's accelerators, for messages to the frame and the windows inside it.
    BOOL PreTranslateMessage(MSG* msg) override;

    HACCEL m_hAccelTable = nullptr;  // from LoadFrame; resource tables need no freeing
    HMENU m_hMenuDefault = nullptr;  // the menu the frame was created with, owned by the window

protected:
    // Frames live on the heap and go with their window: the object deletes itself.
    void PostNcDestroy() override;

private:
    bool creating_ = false;
};
