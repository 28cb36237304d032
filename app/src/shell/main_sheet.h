#pragma once
// The main window: the modeless property sheet with the five pages, its own button row, the
// trimmed system menu, tab icons and tooltips, and the tray icon while a capture is armed.
// It also owns the capture run-time state that the capture handlers work on.

#include <capture_settings.h>

#include <tbqctl/tbqctl_ui.h>

#include <afx/afx.h>

#include <memory>

class CSourcePage;
class CActivationPage;
class CImagePage;
class CDestinationPage;
class COptionPage;

enum CaptureSessionState : int32_t {
    Idle = 0,
    Armed = 1,
    Delaying = 2,
    Selecting = 3,
    Capturing = 4,
    Ended = 5,
    StopRequested = 6,
};

enum CaptureError : int32_t {
    ErrorNone = 0,
    ErrorExportFailed = 1,
    ErrorFileExists = 2,
    ErrorAnimationWidth = 3,
    ErrorInvalidSelection = 4,
};

// The ids of the main window's own buttons and commands.
enum : UINT {
    IdCaptureButton = 1602,
    IdHelpButton = 1603,
    IdCloseButton = 1604,
    IdTrayExit = 32781,
    IdTrayRestore = 32782,
    IdSysHelp = 0x8000,
    IdSysAbout = 4,
    TrayIconId = 9,
};

// The three registered messages (equal in every module and process).
extern const UINT WM_TRAYNOTIFY;
extern const UINT WM_CAPTUREINSTANCE;
extern const UINT WM_CAPTUREDELETETRAYICON;

class CapturePropertySheet : public WCmnUI_PropertySheet, public WFrameChromeMixin {
    DECLARE_DYNAMIC(CapturePropertySheet)
public:
    CapturePropertySheet();
    ~CapturePropertySheet() override;

    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL Create(CWnd* parent = nullptr, DWORD style = static_cast<DWORD>(-1), DWORD exStyle = 0) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    int LoadPagesFromSettings();
    int CollectPageSettings();
    int RevalidateFileFilter();
    int GetCurrentColorType();
    int AnyPageChanged();
    void RestoreMainWindow();
    int PrepareClose();

    // The capture state machine's entry points (the Idle paths live here).
    void ArmCapture();
    // Starts the armed capture; false while this build has no capture engine.
    bool StartCapture();
    void DisarmCapture();
    void StopCapture();
    void EndCaptureSession();
    LRESULT OnCaptureHotKey(WPARAM id, LPARAM lParam);
    BOOL UpdateTrayIcon(DWORD message, HICON icon);

    CSourcePage* SourcePage = nullptr;
    CDestinationPage* DestinationPage = nullptr;
    CActivationPage* ActivationPage = nullptr;
    CImagePage* ImagePage = nullptr;
    COptionPage* OptionPage = nullptr;

    int32_t State = Idle;
    int32_t PendingError = ErrorNone;
    RECT SelectionRect = {};
    RECT RememberedRectangle = {};
    RECT RememberedEllipse = {};
    RECT RememberedFreehand = {};
    int PagesLoaded = 0;
    int DelayTickPending = 1;
    int FramesRemaining = 1;
    HANDLE WriterThread = nullptr;

    // Set while the Windows session ends: no notice or error box is shown.
    static bool DialogsSuppressed;

protected:
    int Initialize();
    int TrimSystemMenu();
    int CreateButtons();
    void OnSysCommand(UINT id, LPARAM lParam);
    void OnDestroy();
    void OnClose();
    LRESULT OnDisplayChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnIgnored(WPARAM wParam, LPARAM lParam);
    LRESULT OnQueryEndSession(WPARAM wParam, LPARAM lParam);
    LRESULT OnEndSession(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnOtherInstance(WPARAM wParam, LPARAM lParam);
    LRESULT OnDeleteTrayIcon(WPARAM wParam, LPARAM lParam);
    void OnCloseButton();
    void OnHelpButton();
    void OnArmCommand() { ArmCapture(); }
    void OnRestoreCommand() { RestoreMainWindow(); }
    void ShowTrayMenu();
    DECLARE_MESSAGE_MAP()

private:
    std::unique_ptr<CButton> helpButton_, captureButton_, closeButton_;
    std::unique_ptr<CImageList> tabImages_;
    CToolTipCtrl toolTip_;
    bool closing_ = false;      // the pages' values were collected for the close
    bool stopRunning_ = false;  // guards the stop sequence against re-entry
};

// The capability bit an export filter must have to be offered for a colour type.
int ColorTypeFormatBit(int colorType);

// The text of a string of the resource library; "ResId = %ld" when it is missing.
#include "shell/resource_strings.h"
