#pragma once
// What the settings operations work on: the settings record, the window placement, the
// units, and the owned texts behind the record's string pointers. The application object
// answers for itself; a test answers with a record of its own.

#include <afx/afx.h>

#include <capture_settings.h>

#include <windows.h>

class SettingsHost {
public:
    virtual ~SettingsHost() = default;

    virtual CaptureSettings& Settings() = 0;
    virtual WINDOWPLACEMENT& Placement() = 0;
    virtual int& DefaultUnits() = 0;

    // Replace the texts behind PresetList, CurrentPreset and OleAutomatedApp (null: the text
    // no longer exists and the record's pointer becomes null).
    virtual void SetPresetList(const wchar_t* text) = 0;
    virtual void SetCurrentPreset(const wchar_t* text) = 0;
    virtual void SetOleAutomatedApp(const wchar_t* text) = 0;

    // Owner of the printer dialog; may be null.
    virtual HWND MainWindow() = 0;
    // Whether the user's profile configuration folder is known.
    virtual bool HasSettingsFolder() = 0;
    // A text of the user-interface resource library ("ResId = n" when it is missing).
    virtual CString ResourceString(UINT id) = 0;
    // What the user sees for a stored preset name; nonzero (the string id) for a built-in name.
    virtual unsigned PresetDisplayText(const wchar_t* name, CString& display) = 0;
    virtual bool IsBuiltInPresetName(const wchar_t* name) = 0;
};

// Makes owner hold text and points the record's pointer at it; null text empties the owner
// and clears the pointer. text may point into owner.
inline void AssignOwnedText(CString& owner, const wchar_t*& recordPointer, const wchar_t* text) {
    if (!text) {
        recordPointer = nullptr;
        owner.Empty();
        return;
    }
    CString copy(text);
    owner = copy;
    recordPointer = owner.GetString();
}
