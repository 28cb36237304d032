#pragma once
// Preset names and the preset list ("name*name*..."), and the preset operations (select,
// save as, delete, name test) on any settings host.

#include "capture_profile.h"
#include "settings_host.h"

#include <afx/afx.h>

#include <vector>

// The names of a preset list: each run of characters up to the next "*"; reading stops at
// the first empty name and ignores text after the last "*".
std::vector<CString> SplitPresetList(const wchar_t* list);
CString JoinPresetList(const std::vector<CString>& names);

// A name that can be a preset and its INI section: not empty, no "*", "[", "]" or control
// character, no leading or trailing blank, and not "CaptureInfo" in any case.
bool IsValidPresetName(const wchar_t* name);
// One of the two built-in names (any case), or a name the host calls built-in.
bool IsBuiltInPreset(SettingsHost& host, const wchar_t* name);

// The list as loaded from a file, made sound: the two built-in names first, then every
// valid user name whose display text no earlier name has (ignoring case), in file order.
CString RebuildPresetList(SettingsHost& host, const wchar_t* list);
// The stored spelling of current in the list, or the working preset when current is not a
// valid name or not in the list.
CString ValidateCurrentPreset(const wchar_t* current, const wchar_t* list);

bool IsPresetNameTakenIn(SettingsHost& host, const CString& name);
bool SelectPresetIn(SettingsHost& host, CCaptureProfile& profile, const CString& name);
bool SaveAsPresetIn(SettingsHost& host, CCaptureProfile& profile, const CString& name);
bool DeletePresetIn(SettingsHost& host, CCaptureProfile& profile, const CString& name);
