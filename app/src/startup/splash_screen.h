#pragma once
// The splash screen: a text dialog of the control library's resource library and a picture
// window (a per-pixel-alpha layered window over a skin image), run on a thread of their own.

#include <afx/afx.h>

#include <windows.h>

#include <cstdint>

// What a splash screen shows. Show copies it; the windows read that copy.
struct SplashOptions {
    HWND Parent = nullptr;            // owner of the text dialog
    HMODULE PictureModule = nullptr;  // module of bitmaps; the string module when null
    CString ModuleName;               // string library, loaded by name when StringModule is null
    CString SplashImagePath;          // carried for the engine; these windows do not draw it
    CString PictureImagePath;         // skin image of the picture window
    CString StatusText;               // cleared by Show
    HMODULE StringModule = nullptr;   // module of every string id below
    int32_t TitleId = 0;              // 0: no title
    CString Title;
    CString Notice;
    CString AppName;                  // caption of the text dialog
    int32_t FirstLegalLineId = 0;
    int32_t LegalLineCount = 0;
    int32_t StatusId = 0;
    int32_t VersionId = 0;
    COLORREF BackgroundColor = ::GetSysColor(COLOR_BTNFACE);
    COLORREF TextColor = ::GetSysColor(COLOR_BTNTEXT);
    COLORREF FrameColor = RGB(42, 86, 143);
    COLORREF LegalTextColor = RGB(96, 96, 96);
    // true: text dialog first, picture after it; false: picture first, the dialog owned by it
    // and colour-keyed so that only its texts and frame show over the picture.
    bool DialogFirst = true;
};

// What the configuration engine may do with the splash screen. Slot order is its contract.
class ISplashScreen {
public:
    // Replaces the status text (at most 99 characters) and repaints at once.
    virtual void SetStatusText(const wchar_t* text) = 0;
    // Closes the splash screen and waits for its thread.
    virtual void Hide() = 0;
    virtual HWND GetSplashWindow() = 0;
    // Shows the splash screen; returns when its windows exist.
    virtual void Show(const SplashOptions& options) = 0;

protected:
    ~ISplashScreen() = default;
};

class WTransBmpWnd;

class WSplashScreen final : public ISplashScreen {
public:
    explicit WSplashScreen(HMODULE engine);
    ~WSplashScreen();
    WSplashScreen(const WSplashScreen&) = delete;
    WSplashScreen& operator=(const WSplashScreen&) = delete;

    void SetStatusText(const wchar_t* text) override;
    void Hide() override;
    HWND GetSplashWindow() override;
    void Show(const SplashOptions& options) override;

    bool IsThreadRunning() const { return thread_ != nullptr; }
    HWND GetTextDialog() const { return dialog_; }
    WTransBmpWnd* GetPictureWindow() const { return picture_; }
    // The status text the dialog paints.
    static CString GetStatusText();

private:
    static DWORD WINAPI ThreadMain(void* self);
    void RunThread();
    void CreatePictureWindow();
    void CreateTextDialog(HWND parent);

    HMODULE engine_;
    bool dialogFirst_ = true;
    HWND dialog_ = nullptr;
    HANDLE thread_ = nullptr;
    HANDLE ready_ = nullptr;
    DWORD threadId_ = 0;
    SplashOptions options_;
    WTransBmpWnd* picture_ = nullptr;
};

// A popup that shows an image through a per-pixel-alpha layered window.
class WTransBmpWnd : public CWnd {
    DECLARE_DYNAMIC(WTransBmpWnd)
public:
    // Starts GDI+ and loads the image; value is kept for the caller.
    WTransBmpWnd(const wchar_t* imagePath, int value);
    ~WTransBmpWnd() override;

    // Creates (or shows again, without activating) the window with the title as its text;
    // versionLabel is drawn onto the picture when not empty.
    void ShowPicture(const wchar_t* title, const wchar_t* versionLabel);

    bool HasImage() const { return image_ != nullptr; }
    int GetImageWidth() const { return width_; }
    int GetImageHeight() const { return height_; }

protected:
    void PostNcDestroy() override;

private:
    void ShutdownGdiplus();
    void FreeImage();
    void DrawVersionLabel(HDC target, const wchar_t* label);

    ULONG_PTR gdiplusToken_ = 0;
    void* image_ = nullptr;  // Gdiplus::Image, kept out of this header
    int width_ = 0;
    int height_ = 0;
    BYTE constantAlpha_ = 255;
    int value_ = 0;
};
