// CProfile: the keys of one section of the application's profile file, and the stored
// form of the main window's placement.

#include "capture_profile.h"

#include <afx/afxapp.h>

#include <climits>
#include <cwchar>

namespace {

// Reads and writes the keys of one profile section through the application's profile calls, and
// turns a window placement into text and back. Callers set Section and FileName first; each
// CProfile access then swaps the application's profile file through ProfileFileScope for the
// length of that call. A placement is stored as eight comma-separated numbers, which
// ParseWindowPlacement checks in full before it changes the caller's structure. The size is not
// stored: AdjustPlacementToWindow takes it from the live window.
constexpr const wchar_t kPlacementKey[] = L"Window Placement";

// Makes the accessor's own file the application's profile file for one call; the previous
// file is put back when there was one.
class ProfileFileScope {
public:
    ProfileFileScope(CWinApp* app, const CString& fileName) : app_(app) {
        // An empty name means that the application's present file is used and nothing is swapped.
        if (!app_ || fileName.IsEmpty()) return;
        // Copied, so that the old name does not depend on the application's pointer after
        // SetProfileName.
        previous_ = app_->m_pszProfileName ? app_->m_pszProfileName : L"";
        app_->SetProfileName(fileName);
        swapped_ = true;
    }
    ~ProfileFileScope() {
        if (swapped_ && !previous_.IsEmpty()) app_->SetProfileName(previous_);
    }
    ProfileFileScope(const ProfileFileScope&) = delete;
    ProfileFileScope& operator=(const ProfileFileScope&) = delete;

private:
    CWinApp* app_;
    CString previous_;
    bool swapped_ = false;
};

// One comma-separated field as a number: optional blanks, a sign only when allowed, digits.
bool ParseField(const wchar_t*& p, bool isSigned, long long& value) {
    while (*p == L' ' || *p == L'\t') ++p;
    bool negative = false;
    if (*p == L'-' || *p == L'+') {
        // A plus sign passes for unsigned fields as well; a minus does not.
        if (!isSigned && *p == L'-') return false;
        negative = *p++ == L'-';
    }
    if (*p < L'0' || *p > L'9') return false;
    value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        value = value * 10 + (*p - L'0');
        // Tested after each digit, so the next step starts from at most 4294967295 and cannot
        // overflow a long long, however many digits follow.
        if (value > 0xFFFFFFFFLL) return false;
    }
    if (negative) value = -value;
    while (*p == L' ' || *p == L'\t') ++p;
    if (isSigned) return value >= INT_MIN && value <= INT_MAX;
    return true;
}

}  // namespace

int CProfile::WriteInt(const wchar_t* key, int value) {
    CWinApp* app = AfxGetApp();
    if (!app) return 0;
    ProfileFileScope scope(app, FileName);
    return app->WriteProfileInt(Section, key, value) ? 1 : 0;
}

int CProfile::WriteString(const wchar_t* key, const wchar_t* value) {
    CWinApp* app = AfxGetApp();
    if (!app) return 0;
    ProfileFileScope scope(app, FileName);
    return app->WriteProfileString(Section, key, value) ? 1 : 0;
}

int CProfile::ReadInt(const wchar_t* key, int defaultValue) {
    CWinApp* app = AfxGetApp();
    if (!app) return defaultValue;
    ProfileFileScope scope(app, FileName);
    return app->GetProfileInt(Section, key, defaultValue);
}

CString CProfile::ReadString(const wchar_t* key, const wchar_t* defaultValue) {
    CWinApp* app = AfxGetApp();
    if (!app) return CString(defaultValue ? defaultValue : L"");
    ProfileFileScope scope(app, FileName);
    return app->GetProfileString(Section, key, defaultValue ? defaultValue : L"");
}

int CProfile::DeleteSection() {
    CWinApp* app = AfxGetApp();
    if (!app) return 0;
    ProfileFileScope scope(app, FileName);
    // A null key removes the whole section with its keys.
    return app->WriteProfileString(Section, nullptr, nullptr) ? 1 : 0;
}

// The caller's structure is changed too: the restore flag stays in it after the call.
bool CProfile::WriteWindowPlacement(WINDOWPLACEMENT& placement) {
    // A maximised window comes back maximised.
    if (placement.showCmd == SW_SHOWMAXIMIZED) placement.flags |= WPF_RESTORETOMAXIMIZED;
    // Two unsigned numbers of up to 10 digits, six signed ones of up to 11 characters and seven
    // commas make 93, so 128 leaves room for the terminator.
    wchar_t text[128];
    if (AfxFormat(text, 128, L"%u,%u,%d,%d,%d,%d,%d,%d", placement.flags, placement.showCmd,
                  static_cast<int>(placement.ptMinPosition.x), static_cast<int>(placement.ptMinPosition.y),
                  static_cast<int>(placement.ptMaxPosition.x), static_cast<int>(placement.ptMaxPosition.y),
                  static_cast<int>(placement.rcNormalPosition.left),
                  static_cast<int>(placement.rcNormalPosition.top)) < 0)
        return false;
    return WriteString(kPlacementKey, text) != 0;
}

bool CProfile::ReadWindowPlacement(WINDOWPLACEMENT& placement) {
    // A missing key gives an empty text, which fails at the first field and leaves placement as it
    // was.
    CString text = ReadString(kPlacementKey, nullptr);
    return ParseWindowPlacement(text, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN), placement);
}

bool ParseWindowPlacement(const wchar_t* text, int screenWidth, int screenHeight, WINDOWPLACEMENT& placement) {
    if (!text) return false;
    // flags and show command are unsigned, the six positions signed; exactly eight fields.
    long long v[8];
    const wchar_t* p = text;
    for (int i = 0; i < 8; ++i) {
        if (!ParseField(p, i >= 2, v[i])) return false;
        if (i < 7) {
            if (*p != L',') return false;
            ++p;
        }
    }
    if (*p) return false;
    if (v[0] > 2 || v[1] > 9) return false;
    // Both -1 and the screen size itself are accepted: with a width of 1920, a left of -1 or 1920
    // passes and -2 or 1921 fails.
    auto within = [](long long value, int high) { return value >= -1 && value <= high; };
    if (!within(v[2], screenWidth) || !within(v[6], screenWidth)) return false;
    if (!within(v[3], screenHeight) || !within(v[7], screenHeight)) return false;

    placement = {};
    placement.length = sizeof(WINDOWPLACEMENT);
    placement.flags = static_cast<UINT>(v[0]);
    placement.showCmd = static_cast<UINT>(v[1]);
    placement.ptMinPosition = {static_cast<LONG>(v[2]), static_cast<LONG>(v[3])};
    placement.ptMaxPosition = {static_cast<LONG>(v[4]), static_cast<LONG>(v[5])};
    // Right and bottom stay 0 until AdjustPlacementToWindow gives the window its size.
    placement.rcNormalPosition = {static_cast<LONG>(v[6]), static_cast<LONG>(v[7]), 0, 0};
    return true;
}

void AdjustPlacementToWindow(WINDOWPLACEMENT& placement, HWND window) {
    // The saved corner stays; the size is the window's own, which its pages decide.
    WINDOWPLACEMENT current = {};
    current.length = sizeof current;
    if (!window || !::GetWindowPlacement(window, &current)) return;
    // A saved left of 100 and a window now reaching from 200 to 840 give a width of 640 and a
    // right of 740.
    LONG width = current.rcNormalPosition.right - current.rcNormalPosition.left;
    LONG height = current.rcNormalPosition.bottom - current.rcNormalPosition.top;
    placement.rcNormalPosition.right = placement.rcNormalPosition.left + width;
    placement.rcNormalPosition.bottom = placement.rcNormalPosition.top + height;
}
