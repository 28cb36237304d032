// The capture session's entry points as far as the main window needs them while no capture
// runs: arming, disarming, the guarded stop and the end of a session.

#include "engine/capture_engine.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include <afx/afxseams.h>

void CapturePropertySheet::ArmCapture() {
    CCaptureApp& app = CaptureApp();
    if (!app.Engine || !CollectPageSettings()) return;
    StartCapture();
}

bool CapturePropertySheet::StartCapture() {
    // This build has no capture engine yet: say so instead of doing nothing.
    if (!CaptureApp().ProfileFileMode && !DialogsSuppressed)
        AfxShowMessageBox(m_hWnd, L"Capturing is not available in this build yet. Your settings have been kept.",
                          kProductTitle, MB_OK | MB_ICONINFORMATION);
    return false;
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
    stopRunning_ = false;
}

void CapturePropertySheet::EndCaptureSession() { DelayTickPending = 0; }

LRESULT CapturePropertySheet::OnCaptureHotKey(WPARAM id, LPARAM) {
    if (id == 2) {
        if (State == Armed) RestoreMainWindow();
        return 1;
    }
    return id == 1 ? 1 : 0;
}
