#pragma once
// The settings file: accessors of one INI section, and the settings operations over the
// application's capture settings record (defaults, save, load, delete a preset's keys).

#include "settings_host.h"

#include <afx/afx.h>
#include <afx/afxobj.h>

#include <windows.h>

// Reads and writes keys of CProfile.Section through the application's profile functions.
class CProfile : public CObject {
public:
    CString Section;
    CString FileName;  // empty: the application's own profile file

    int WriteInt(const wchar_t* key, int value);
    int WriteString(const wchar_t* key, const wchar_t* value);  // null deletes the key
    int ReadInt(const wchar_t* key, int defaultValue);
    CString ReadString(const wchar_t* key, const wchar_t* defaultValue);
    bool WriteWindowPlacement(WINDOWPLACEMENT& placement);
    bool ReadWindowPlacement(WINDOWPLACEMENT& placement);
    // Removes the whole section CProfile.Section.
    int DeleteSection();
};

class CCaptureProfile : public CProfile {
public:
    int FileExisted = 1;

    // On the application object's settings.
    int SaveSettings();
    int LoadSettings(int presetOnly);
    int DeletePresetKeys();
    // A new settings file: the defaults under both built-in presets, the working one current.
    int WriteBuiltInPresets();
};

// The built-in presets: the defaults and the user's working settings.
inline constexpr const wchar_t* kPresetDefaults = L"TobekDefaultID_10980";
inline constexpr const wchar_t* kPresetWorking = L"TobekDefaultID_10981";
inline constexpr const wchar_t* kInfoSection = L"CaptureInfo";

// On the application object's settings.
void SetDefaultSettings();

// The same operations on any host; the application's versions forward to these.
void SetDefaultSettingsIn(SettingsHost& host);
int SaveSettingsTo(SettingsHost& host, CCaptureProfile& profile);
int LoadSettingsFrom(SettingsHost& host, CCaptureProfile& profile, int presetOnly);
int DeletePresetKeysFrom(SettingsHost& host, CCaptureProfile& profile);
// Saves the present settings under "TobekDefaultID_10980", then under "TobekDefaultID_10981",
// which stays current (in memory and in the file). 1 when both were saved.
int WriteBuiltInPresetsTo(SettingsHost& host, CCaptureProfile& profile);
// Deletes the preset keys of section name, then the section itself; refuses "CaptureInfo"
// and names that cannot be a preset. Returns the result of the last delete.
int DeletePresetSection(CProfile& profile, const wchar_t* name);

// The window placement of the "Window Placement" key: parses the eight stored values and
// checks them against a screen of the given size; false leaves placement unchanged.
bool ParseWindowPlacement(const wchar_t* text, int screenWidth, int screenHeight, WINDOWPLACEMENT& placement);
// Keeps the placement's top-left corner and gives its normal rectangle the window's current
// normal width and height (unchanged without a window).
void AdjustPlacementToWindow(WINDOWPLACEMENT& placement, HWND window);
