#pragma once
// The user hot-key dialog: a low-level keyboard hook catches the key the user presses and
// writes it into a HotKeyRecord; also the function-key table the Activation page lists.

#include "pages/help_bases.h"

#include <cstdint>

// The hot-key fields of the settings, held by the Activation page and copied whole in and
// out of the dialog.
struct HotKeyRecord {
    int32_t Shift;              // 0x8000 when Shift belongs to the user key
    int32_t Control;            // 0x8000 when Ctrl belongs to the user key
    int32_t UserDefinedHotkey;  // 1: the user key is used instead of Hotkey
    int32_t UseCombiHotKey;     // 1: the user key is HotKeyUser; 0: the letter in HotKeyString
    uint16_t HotKeyUser;        // virtual key of a user function key
    uint16_t Hotkey;            // virtual key of the listed function key
    wchar_t HotKeyString[260];  // the key's display name
};

// One row of the hot-key list: its name string and its virtual key (0: the user-defined key).
struct HotKeyTableRow {
    UINT NameId;
    uint16_t Key;
};

inline constexpr HotKeyTableRow HotKeyTable[] = {
    {28711, 113}, {28712, 114}, {28713, 115}, {28714, 116}, {28715, 117}, {28716, 118},
    {28717, 119}, {28718, 120}, {28719, 121}, {28734, 122}, {28720, 0},
};
inline constexpr int HotKeyTableRows = static_cast<int>(sizeof(HotKeyTable) / sizeof(HotKeyTable[0]));
inline constexpr int HotKeyUserDefinedRow = HotKeyTableRows - 1;
inline constexpr uint16_t HotKeyFirstKey = 113;  // F2
inline constexpr uint16_t HotKeyLastKey = 122;   // F11

// The name string of F2..F11; 0 for any other key.
inline UINT FunctionKeyNameId(UINT vk) {
    return vk >= HotKeyFirstKey && vk <= HotKeyLastKey ? HotKeyTable[vk - HotKeyFirstKey].NameId : 0;
}

// The hook procedure the dialog installs (WH_KEYBOARD_LL, all threads).
LRESULT CALLBACK HotKeyDlgKeyboardProc(int code, WPARAM message, LPARAM event);

class CHotKeyDlg : public CHelpDialog {
public:
    explicit CHotKeyDlg(CWnd* parent = nullptr);
    ~CHotKeyDlg() override;

    // Copies the record into the working and undo copies and runs the dialog; 0 for null.
    virtual INT_PTR DoModalFor(HotKeyRecord* record);
    // Shows the working copy's key in control 1726.
    void UpdateKeyText();

    // The dialog's working copy, which the hook writes into once the caller points
    // CurrentRecord at it.
    HotKeyRecord Record{};

    // Process-wide: one dialog at a time.
    static HotKeyRecord* CurrentRecord;   // the record the hook writes into
    static CHotKeyDlg* CurrentDialog;     // the dialog whose text the hook refreshes
    static bool IsHooked() { return hook_ != nullptr; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    void Unhook();

    HotKeyRecord undo_{};
    int hooked_ = 0;
    static HHOOK hook_;
};
