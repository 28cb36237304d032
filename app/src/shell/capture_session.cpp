// The capture state machine of the main window: arming and disarming, the two hot keys, the
// delay on a multimedia timer, the guarded stop, cancelling, and the reports at the end.

#include "dialogs/notice_dialogs.h"
#include "dialogs/notify_dialog.h"
#include "engine/capture_engine.h"
#include "engine/selection_overlay.h"
#include "pages/option_page.h"
#include "pages/source_page.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"
#include "startup/startup_trace.h"

#include <snarvhk.h>
#include <snarvintl/resource.h>
#include <tbqcomponent/tbqcomponent.h>
#include <tbqutl/tbqutl.h>

#include <mmsystem.h>
#include <shellapi.h>

#include <algorithm>

namespace {

bool IsWindowSource(int source) {
    return source == SourceWindow || source == SourceClientArea || source == SourceScrollingWindow ||
           source == SourceMenu;
}

bool IsRegionSource(int source) {
    return source == SourceRectangle || source == SourceEllipse || source == SourceFreehand;
}

void PumpWindow(HWND window) {
    MSG msg;
    while (window && ::PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// The taskbar does not always repaint by itself after its icon went away.
void RepaintTaskbar() {
    HWND tray = ::FindWindowW(L"Shell_TrayWnd", nullptr);
    if (!tray) return;
    if (HDC dc = ::GetDC(tray)) {
        ::SendMessageW(tray, WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
        ::ReleaseDC(tray, dc);
    }
}

// A capture disarmed during its selection (another start, the tray's Restore) leaves its
// overlay up for the user to end; Escape or Alt+F4 on it, or arming anew, takes all of it
// away: the windows, the library's arming, the keyboard hook, the magnifier. Nothing is captured.
void RemoveDisarmedOverlay(CapturePropertySheet& sheet) {
    if (!SelectionOverlayWindow() && !FrozenScreenWindow()) return;
    SetMouseHook(sheet.m_hWnd, &CaptureApp().Settings, FALSE, nullptr, nullptr);
    sheet.DestroySelectionOverlay();
    sheet.HideMagnifier();
}

void CALLBACK MultimediaTimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* timer = reinterpret_cast<CaptureTimer*>(user);
    // One WM_TIMER per timer waits at most; ticks that fall due meanwhile are dropped.
    if (timer->Pending.exchange(1)) return;
    if (!::PostMessageW(timer->Owner, WM_TIMER, timer->Id, 0)) timer->Pending = 0;
}

}  // namespace

static HICON LoadTrayIconImage(int icon) {
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(icon), RT_GROUP_ICON);
    if (!module) return nullptr;
    return static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(icon), IMAGE_ICON, 16, 16, 0));
}

void CapturePropertySheet::SetTrayIcon(int icon) {
    // A capture from a profile file runs without a tray icon.
    if (CaptureApp().ProfileFileMode) return;
    UpdateTrayIcon(NIM_MODIFY, LoadTrayIconImage(icon));
}

void CapturePropertySheet::FinishToArmed(int32_t expected) {
    // Idle means disarmed meanwhile (a restore, another start, during a dialog of the
    // capture): its hot keys are gone, so it must not become Armed again.
    if (State != expected || State == Idle) return;
    State = Armed;
    SetTrayIcon(IDI_TRAY_ARMED);
    RequestWindowCompletion();
}

void CapturePropertySheet::ArmCapture() {
    CCaptureApp& app = CaptureApp();
    if (!app.Engine || !CollectPageSettings()) return;
    if (State != Idle) return;
    // One overlay at a time: what a disarmed selection left up goes before a new capture.
    RemoveDisarmedOverlay(*this);
    CaptureSettings& settings = app.Settings;

    if (settings.ShowReadyToCapture) {
        CReadyDlg ready(this);
        ready.ShowAgain = 1;
        INT_PTR answer = DialogsSuppressed ? IDCANCEL : ready.DoModal();
        StoreNoticeChoice(settings, &CaptureSettings::ShowReadyToCapture, ready.ShowAgain);
        if (ready.ShowAgain != 1 && SourcePage) SourcePage->PullControls();
        if (answer != IDOK) return;
    }

    if (!app.Engine->RegisterCaptureHotKeys(m_hWnd)) {
        // A key that did register must not stay behind for a capture that is not armed.
        ::UnregisterHotKey(m_hWnd, 1);
        ::UnregisterHotKey(m_hWnd, 2);
        return;
    }

    ShowWindow(SW_HIDE);
    if (!app.ProfileFileMode) UpdateTrayIcon(NIM_ADD, LoadTrayIconImage(IDI_TRAY_ARMED));
    State = Armed;
    SetTrayIcon(IDI_TRAY_ARMED);
}

void CapturePropertySheet::DisarmCapture() {
    if (State == Idle || !CaptureApp().Engine) return;
    if (State == Delaying || State == Capturing) {
        StopCapture();
    } else {
        EndCaptureSession();
    }
    ::UnregisterHotKey(m_hWnd, 1);
    ::UnregisterHotKey(m_hWnd, 2);
    // The icon goes when the message is handled, after whatever is being handled now.
    PostMessage(WM_CAPTUREDELETETRAYICON);
    State = Idle;
}

void CapturePropertySheet::StopCapture() {
    if (stopRunning_ || State == Idle || State == Armed) return;
    stopRunning_ = true;
    EndCaptureSession();
    State = Ended;
    if (CaptureApp().Settings.NotifyEndCapture) ShowEndNotification(0);
    stopRunning_ = false;
}

void CapturePropertySheet::EndCaptureSession() {
    CCaptureApp& app = CaptureApp();
    CaptureSettings& settings = app.Settings;
    StopMultimediaTimer(DelayTimerId);
    StopMultimediaTimer(FrameTimerId);

    if (IsWindowSource(settings.Shape.Source) && settings.CaptureUnderCursor) {
        SetMouseHook(m_hWnd, &settings, FALSE, nullptr, nullptr);
        ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
        if (::IsWindow(settings.TargetWindow)) {
            HWND highlighted = settings.HighlightedWindow;
            if (highlighted && ::IsWindow(highlighted)) {
                SNARVXORWindow(highlighted);
                ::RedrawWindow(highlighted, nullptr, nullptr, RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_INVALIDATE);
            }
            settings.TargetWindow = nullptr;
            settings.HighlightedWindow = nullptr;
        }
    }

    if (State != Idle && settings.HideIconWhenCapturing && !app.ProfileFileMode) {
        int icon = State == Armed ? IDI_TRAY_ARMED : (State == Delaying || State == Capturing) ? IDI_TRAY_CAPTURING : 0;
        UpdateTrayIcon(NIM_ADD, icon ? LoadTrayIconImage(icon) : nullptr);
    }
    DelayTickPending = 0;
}

LRESULT CapturePropertySheet::OnCaptureHotKey(WPARAM id, LPARAM) {
    CaptureSettings& settings = CaptureApp().Settings;
    if (id == 2) {
        // Not armed: the keys belong to nobody here (a late WM_HOTKEY after a disarm).
        if (State == Idle) return 1;
        OnVirtualWndInput(WM_KEYDOWN, VK_ESCAPE, 0);
        OnCaptureCancel();
        return 1;
    }
    if (id != 1) return 0;

    if (State == Armed) {
        DelayTickPending = 1;
        // Arming records the cursor shown now, which a capture may draw.
        SetMouseHook(m_hWnd, &settings, TRUE, nullptr, nullptr);
        PumpWindow(m_hWnd);
        SetMouseHook(m_hWnd, &settings, FALSE, nullptr, nullptr);
        PumpWindow(m_hWnd);
        if (State != Armed) return 1;  // something queued for the window ended the session
        if (IsWindowSource(settings.Shape.Source) && settings.CaptureUnderCursor)
            SetMouseHook(m_hWnd, &settings, TRUE, nullptr, nullptr);

        // The stored delay is clamped on load; one set in the record directly is clamped here.
        const int seconds = std::clamp(settings.InitialDelay, 0, 60);
        const UINT keyWait = startupHotKey_ ? 0u : 100u;  // 0: the tick is handled at once
        const UINT period = settings.DelayMode && seconds ? static_cast<UINT>(seconds) * 1000u : keyWait;
        State = Delaying;
        SetTrayIcon(IDI_TRAY_CAPTURING);
        StartupMark("hot key 1");
        if (!StartMultimediaTimer(DelayTimerId, period)) {
            // No timer, no capture: back to waiting for the key.
            EndCaptureSession();
            FinishToArmed(Delaying);
        }
        return 1;
    }
    if (State == Capturing && (settings.Destination & DestAnimation)) {
        FramesRemaining = 1;
        State = StopRequested;
    }
    return 1;
}

void CapturePropertySheet::FireCaptureHotKeyAtStartup() {
    startupHotKey_ = true;
    OnCaptureHotKey(1, 0);
    startupHotKey_ = false;
}

int CapturePropertySheet::OnCaptureCancel() {
    CCaptureApp& app = CaptureApp();
    CaptureSettings& settings = app.Settings;
    if (State == Idle) return 1;
    if (State == Armed || (State == Capturing && !(settings.Destination & DestAnimation))) {
        RestoreMainWindow();
        return 1;
    }
    SetMouseHook(m_hWnd, &settings, FALSE, nullptr, nullptr);
    if (IsRegionSource(settings.Shape.Source)) {
        DestroySelectionOverlay();
        if (settings.UseZoomIn) HideMagnifier();
    }
    StopCapture();
    FinishToArmed(Ended);
    if (app.ProfileFileMode) {
        PrepareClose();
        PostMessage(WM_CLOSE);
    }
    return 1;
}

void CapturePropertySheet::OnCaptureTimer(UINT id) {
    CaptureSettings& settings = CaptureApp().Settings;
    // The tick is being handled: the next one may be queued again.
    for (CaptureTimer* timer : Timers)
        if (timer->Id == id) {
            timer->Pending = 0;
            break;
        }

    if (id == DelayTimerId) {
        if (State == Ended) {
            StopCapture();
            FinishToArmed(Ended);
        } else if (State == Delaying && DelayTickPending) {
            DelayTickPending = 0;
            if (settings.HideIconWhenCapturing && !CaptureApp().ProfileFileMode) {
                UpdateTrayIcon(NIM_DELETE, nullptr);
                RepaintTaskbar();
            }
            const int source = settings.Shape.Source;
            StartupMark("delay tick");
            if (!StartCaptureBySource()) {
                StopCapture();
                const int32_t after = State;
                ReportCaptureError(1);
                FinishToArmed(after);
            } else if (!IsRegionSource(source) && !(settings.Destination & DestAnimation)) {
                StartupMark("captured");
                EndCaptureSession();
                const int32_t after = State;
                ReportCaptureError(1);
                if (settings.NotifyEndCapture) ShowEndNotification(State == Ended ? 0 : 1);
                FinishToArmed(after);
            } else if (State == Selecting) {
                RequestWindowCompletion();
            }
        }
    } else if (id == FrameTimerId) {
        OnAnimationFrameTick();
    }
}

UINT CapturePropertySheet::StartMultimediaTimer(UINT id, UINT period) {
    if (period == 0) {
        OnCaptureTimer(id);
        return id;
    }
    TIMECAPS caps = {};
    if (::timeGetDevCaps(&caps, sizeof(caps)) == MMSYSERR_NOERROR)
        period = std::clamp(period, caps.wPeriodMin ? caps.wPeriodMin : 1u, caps.wPeriodMax ? caps.wPeriodMax : period);
    if (::timeBeginPeriod(period) != TIMERR_NOERROR) return 0;
    auto* timer = new CaptureTimer;
    timer->Owner = m_hWnd;
    timer->Id = id;
    timer->Period = period;
    timer->Handle = ::timeSetEvent(period, 0, &MultimediaTimerProc, reinterpret_cast<DWORD_PTR>(timer),
                                   TIME_PERIODIC | TIME_KILL_SYNCHRONOUS | TIME_CALLBACK_FUNCTION);
    if (!timer->Handle) {
        ::timeEndPeriod(period);
        delete timer;
        return 0;
    }
    Timers.push_back(timer);
    return id;
}

int CapturePropertySheet::StopMultimediaTimer(UINT id) {
    auto it = std::find_if(Timers.begin(), Timers.end(), [id](CaptureTimer* t) { return t->Id == id; });
    if (it == Timers.end()) return 0;
    CaptureTimer* timer = *it;
    // Synchronous kill: a callback in progress has returned once this does, so the record
    // can go.
    if (::timeKillEvent(timer->Handle) != TIMERR_NOERROR) return 0;
    if (::timeEndPeriod(timer->Period) != TIMERR_NOERROR) return 0;
    Timers.erase(it);
    delete timer;
    return 1;
}

int CapturePropertySheet::ReportCaptureError(int clear) {
    CaptureSettings& settings = CaptureApp().Settings;
    int result = 1;
    if (!DialogsSuppressed) {
        switch (PendingError) {
        case ErrorExportFailed: TbqComponent::MessageMgr::ShowError(UTLLoadString(IDS_ERROR_EXPORT), m_hWnd); break;
        case ErrorAnimationWidth:
            TbqComponent::MessageMgr::ShowWarning(UTLLoadString(IDS_ERROR_ANIMATION_WIDTH), m_hWnd);
            break;
        case ErrorInvalidSelection: TbqComponent::MessageMgr::ShowError(UTLLoadString(IDS_ERROR_NO_MENU), m_hWnd); break;
        case ErrorFileExists: {
            CFileExistDlg dialog(this);
            dialog.ShowAgain = 1;
            result = dialog.DoModal() == IDOK ? 1 : 0;
            if (dialog.ShowAgain != 1) StoreNoticeChoice(settings, &CaptureSettings::ShowFileAlreadyExist, dialog.ShowAgain);
            break;
        }
        default: break;
        }
    } else if (PendingError == ErrorFileExists) {
        // Nobody can be asked: the file is not overwritten.
        result = 0;
    }
    if (clear) PendingError = ErrorNone;
    return result;
}

void ShowEndNotification(int finished) {
    CCaptureApp& app = CaptureApp();
    if ((app.Settings.Destination & DestFontIdentification) || CapturePropertySheet::DialogsSuppressed) return;
    HWND foreground = ::GetForegroundWindow();
    CNotifyDlg notice(LoadResourceString(finished ? IDS_END_FINISHED : IDS_END_STOPPED), app.MainWindow);
    notice.DoModal();
    if (foreground && ::IsWindow(foreground)) {
        ::SetWindowPos(foreground, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ::SetForegroundWindow(foreground);
    }
}

LRESULT CapturePropertySheet::OnTimerMessage(WPARAM wParam, LPARAM) {
    OnCaptureTimer(static_cast<UINT>(wParam));
    return Default();
}

LRESULT CapturePropertySheet::OnSelectionCancelMessage(WPARAM, LPARAM) {
    // Only a selection in progress can be cancelled by the hook library; a late or forged
    // message finds nothing to cancel, but an overlay whose capture was disarmed meanwhile
    // is ended here.
    if (State != Selecting) {
        RemoveDisarmedOverlay(*this);
        return 0;
    }
    return OnCaptureCancel();
}
