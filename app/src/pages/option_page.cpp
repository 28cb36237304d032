// The Options page: five check boxes exchanged with their copies, the copies with the
// settings.

#include "pages/option_page.h"

#include "shell/capture_app.h"

#include <snarvintl/resource.h>

// Keeps five on/off values in plain members between the check boxes and the settings record, so
// they can be compared and saved with or without a window. Loading runs from the record through
// CopyFrom to the members and then to the boxes; a click pulls the boxes back into the members,
// and SaveToSettings writes them to the record. Modified is raised by comparing the members with a
// record, not by the click handler. Loads, saves and the first display clear it.
IMPLEMENT_DYNAMIC(COptionPage, CHelpPropertyPage)

BEGIN_MESSAGE_MAP(COptionPage, CHelpPropertyPage)
    ON_BN_CLICKED(IDC_NOTIFY_END, &COptionPage::OnOptionClicked)
    ON_BN_CLICKED(IDC_SHOW_READY, &COptionPage::OnOptionClicked)
    ON_BN_CLICKED(IDC_SHOW_FILE_EXISTS, &COptionPage::OnOptionClicked)
    ON_BN_CLICKED(IDC_SHOW_SCROLLING_WARNING, &COptionPage::OnOptionClicked)
    ON_BN_CLICKED(IDC_ENABLE_SOUNDS, &COptionPage::OnOptionClicked)
END_MESSAGE_MAP()

COptionPage::COptionPage() : CHelpPropertyPage(IDD_OPTION_PAGE, IDD_OPTION_PAGE) {}

void COptionPage::DoDataExchange(CDataExchange* dx) {
    CHelpPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, IDC_NOTIFY_END, NotifyEndCapture);
    DDX_Check(dx, IDC_SHOW_READY, ShowReadyToCapture);
    DDX_Check(dx, IDC_SHOW_FILE_EXISTS, ShowFileAlreadyExist);
    DDX_Check(dx, IDC_SHOW_SCROLLING_WARNING, ShowScrollingWarning);
    DDX_Check(dx, IDC_ENABLE_SOUNDS, EnableSounds);
}

// CopyFrom replaces the members after the base class has set up the dialog, so the
// UpdateData(FALSE) after it is what puts the current settings into the boxes.
BOOL COptionPage::OnInitDialog() {
    CHelpPropertyPage::OnInitDialog();
    CopyFrom(CaptureApp().Settings);
    Modified = 0;
    UpdateData(FALSE);
    AddToolTip(IDC_NOTIFY_END, IDS_TIP_NOTIFY_END);
    AddToolTip(IDC_SHOW_READY, IDS_TIP_SHOW_READY);
    AddToolTip(IDC_SHOW_FILE_EXISTS, IDS_TIP_SHOW_FILE_EXISTS);
    AddToolTip(IDC_SHOW_SCROLLING_WARNING, IDS_TIP_SHOW_SCROLLING_WARNING);
    AddToolTip(IDC_ENABLE_SOUNDS, IDS_TIP_ENABLE_SOUNDS);
    return ActivateToolTips();
}

void COptionPage::CopyFrom(const CaptureSettings& settings) {
    NotifyEndCapture = settings.NotifyEndCapture;
    ShowReadyToCapture = settings.ShowReadyToCapture;
    ShowFileAlreadyExist = settings.ShowFileAlreadyExist;
    ShowScrollingWarning = settings.ShowScrollingWarning;
    EnableSounds = settings.EnableSounds;
}

bool COptionPage::DiffersFrom(const CaptureSettings& settings) const {
    return NotifyEndCapture != settings.NotifyEndCapture || ShowReadyToCapture != settings.ShowReadyToCapture ||
           ShowFileAlreadyExist != settings.ShowFileAlreadyExist ||
           ShowScrollingWarning != settings.ShowScrollingWarning || EnableSounds != settings.EnableSounds;
}

void COptionPage::LoadFromSettings(CaptureSettings* settings) {
    if (settings) CopyFrom(*settings);
    Modified = 0;
    PushControls();
}

// NotifyEndCapture and EnableSounds are left as they are, so if one of them still differs from the
// settings, the next IsModified raises the flag again.
void COptionPage::TakeNoticeSettings(const CaptureSettings& settings) {
    ShowReadyToCapture = settings.ShowReadyToCapture;
    ShowFileAlreadyExist = settings.ShowFileAlreadyExist;
    ShowScrollingWarning = settings.ShowScrollingWarning;
    // The page was collected when the capture was armed; what differs now is the notice's
    // answer, which is no edit of the user's on the page.
    Modified = 0;
    PushControls();
}

// A box ticked and unticked between two calls leaves the flag at 0, because the values are equal
// again when they are compared.
int COptionPage::IsModified() {
    if (!Modified && DiffersFrom(CaptureApp().Settings)) Modified = 1;
    return Modified;
}

// The boxes are pulled first so that the comparison sees their present state. A null record still
// updates the members, but leaves Modified as it was.
void COptionPage::SaveToSettings(CaptureSettings* settings) {
    PullControls();
    if (!settings) return;
    if (!Modified && DiffersFrom(*settings)) Modified = 1;
    if (!Modified) return;
    settings->NotifyEndCapture = NotifyEndCapture;
    settings->ShowReadyToCapture = ShowReadyToCapture;
    settings->ShowFileAlreadyExist = ShowFileAlreadyExist;
    settings->ShowScrollingWarning = ShowScrollingWarning;
    settings->EnableSounds = EnableSounds;
    Modified = 0;
}

void COptionPage::PushControls() {
    if (m_hWnd) UpdateData(FALSE);
}

void COptionPage::PullControls() {
    if (m_hWnd) UpdateData(TRUE);
}

void COptionPage::OnOptionClicked() { UpdateData(TRUE); }
