#pragma once
// The main window: the modeless property sheet with the five pages, its own button row, the
// trimmed system menu, tab icons and tooltips, and the tray icon while a capture is armed.
// It also owns the capture run-time state that the capture handlers work on.

#include "shell/magnifier.h"

#include <capture_settings.h>

#include <tbqctl/tbqctl_ui.h>

#include <afx/afx.h>

#include <atomic>
#include <memory>
#include <vector>

class CSourcePage;
class CActivationPage;
class CImagePage;
class CDestinationPage;
class COptionPage;
struct CaptureOutput;
class AnimationRecorder;

// Deletes the recorder (animation_recorder.cpp), stopping a writer that still runs.
struct AnimationRecorderDeleter {
    void operator()(AnimationRecorder* recorder) const;
};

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

// One running multimedia timer of the main window (1 = the delay, 3 = animation frames).
// The timer thread reads and sets Pending; the user-interface thread clears it.
struct CaptureTimer {
    HWND Owner = nullptr;
    UINT Id = 0;
    UINT Handle = 0;  // from timeSetEvent
    std::atomic<int> Pending{0};  // a WM_TIMER of this timer is queued and not yet handled
    UINT Period = 0;              // ms
};

enum : UINT {
    DelayTimerId = 1,
    FrameTimerId = 3,
};

// The three registered messages (equal in every module and process).
extern const UINT WM_TRAYNOTIFY;
extern const UINT WM_CAPTUREINSTANCE;
extern const UINT WM_CAPTUREDELETETRAYICON;

class CapturePropertySheet : public WCmnUI_PropertySheet, public WFrameChromeMixin {
    DECLARE_DYNAMIC(CapturePropertySheet)
public:
    // windowLater: the system sheet and its pages' windows are made later, by CompleteWindow
    // (a capture from a profile file comes first); until then a hidden plain window with the
    // sheet's caption stands in for it, and the pages keep their values without windows.
    explicit CapturePropertySheet(bool windowLater = false);
    ~CapturePropertySheet() override;

    // The sheet's own window in place of the stand-in, as start-up leaves a profile run's
    // window (hidden, centred, the pages loaded, the Source page active); the hot keys move
    // with it. Only between captures. 1 when the sheet has its window (also when it had it
    // already), 0 when it could not be made (the stand-in stays).
    int CompleteWindow();
    bool WindowPending() const { return standIn_; }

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

    // The capture state machine.
    void ArmCapture();
    void DisarmCapture();
    void StopCapture();
    void EndCaptureSession();
    LRESULT OnCaptureHotKey(WPARAM id, LPARAM lParam);
    // Hot key 1 as start-up delivers it for a profile file. Without a configured delay the
    // capture starts at once: the short wait after a key press (which lets the key be let go
    // before the grab) has no key to wait for.
    void FireCaptureHotKeyAtStartup();
    int OnCaptureCancel();
    void OnCaptureTimer(UINT id);
    UINT StartMultimediaTimer(UINT id, UINT period);
    int StopMultimediaTimer(UINT id);
    int ReportCaptureError(int clear);
    BOOL UpdateTrayIcon(DWORD message, HICON icon);
    // Changes the tray icon's picture: 1 armed, 2 a delay, selection or capture runs.
    void SetTrayIcon(int icon);

    // Starting a capture and routing what it grabbed.
    int StartCaptureBySource();
    int CaptureWindowOrScreen(int screen, int scrolling, int monitor);
    // 1 captured; 0 failed and reported; -1 nothing could be grabbed (not reported yet).
    int CaptureSelectedRegion();
    CaptureOutput* BuildCaptureOutput(CaptureSettings* settings);
    int DispatchCaptureOutputs();

    // The region selection on the frozen screen.
    int StartRegionSelection();
    int CreateSelectionOverlay();
    void DestroySelectionOverlay();
    int ShowMagnifier();
    void HideMagnifier();
    int OnSelectionDone(WPARAM wParam, LPARAM lParam);

    // Animation recording (animation_recorder.cpp): the start, each frame tick and the frame.
    int StartAnimationRecording();
    void OnAnimationFrameTick();
    int CaptureAnimationFrame(int framesRemaining);
    // The frame queue with its lock and end event, and the writer thread (made when first used).
    AnimationRecorder& Recorder();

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
    std::vector<CaptureTimer*> Timers;
    CZoomCapture Magnifier;
    std::unique_ptr<AnimationRecorder, AnimationRecorderDeleter> Animation;

    // Set while the Windows session ends: no notice or error box is shown.
    static bool DialogsSuppressed;

protected:
    int Initialize(bool windowLater);
    int CreateSheetWindow();
    int CreateStandInWindow();
    // Asks for CompleteWindow (or, while a selection waits for the user, only for the
    // framework's start-up occasion) once the message being handled is done.
    void RequestWindowCompletion();
    LRESULT OnCompleteWindow(WPARAM wParam, LPARAM lParam);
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
    LRESULT OnTimerMessage(WPARAM wParam, LPARAM lParam);
    LRESULT OnSelectionDoneMessage(WPARAM wParam, LPARAM lParam);
    LRESULT OnSelectionCancelMessage(WPARAM wParam, LPARAM lParam);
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
    bool startupHotKey_ = false;  // the hot key being handled came from start-up
    bool standIn_ = false;        // m_hWnd is the stand-in, not the system sheet
    HWND formerStandIn_ = nullptr;  // forwards a close to the sheet; goes with the sheet
    // A handler that ran dialogs moves to Armed only when nothing else changed the state
    // meanwhile (a restore, a cancel, another instance).
    void FinishToArmed(int32_t expected);
    // The Destination page shows the file counters again when automatic naming may have moved
    // them since it was loaded.
    void ReloadFileCounters();
};

// Stores a notice's "show again" answer into one of the notice settings (ShowReadyToCapture,
// ShowFileAlreadyExist, ShowScrollingWarning) and gives the Option page the same value, so
// that collecting the pages later neither writes the page's old copy back nor takes it for an
// edit that makes the working preset current.
void StoreNoticeChoice(CaptureSettings& settings, int32_t CaptureSettings::*setting, int value);

// Shows the end-of-capture notice: finished 1 "finished", 0 "stopped".
void ShowEndNotification(int finished);

// The capability bit an export filter must have to be offered for a colour type.
int ColorTypeFormatBit(int colorType);

// The text of a string of the resource library; "ResId = %ld" when it is missing.
#include "shell/resource_strings.h"
