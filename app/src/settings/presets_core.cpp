// Presets: the preset list, the names a preset may have, and selecting, saving and
// deleting a preset on a settings host.

#include "preset_names.h"

#include <cwctype>

namespace {

CString DisplayText(SettingsHost& host, const wchar_t* name) {
    CString display;
    host.PresetDisplayText(name, display);
    return display;
}

// The entry of the list the user would take for name (same display text, any case).
bool FindPreset(SettingsHost& host, const std::vector<CString>& names, const CString& name, CString* found) {
    CString wanted = DisplayText(host, name);
    for (const CString& entry : names) {
        if (DisplayText(host, entry).CompareNoCase(wanted) == 0) {
            if (found) *found = entry;
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<CString> SplitPresetList(const wchar_t* list) {
    std::vector<CString> names;
    if (!list) return names;
    for (const wchar_t* p = list;;) {
        const wchar_t* star = p;
        while (*star && *star != L'*') ++star;
        if (!*star || star == p) break;  // text after the last "*", or an empty name
        names.emplace_back(p, static_cast<int>(star - p));
        p = star + 1;
    }
    return names;
}

CString JoinPresetList(const std::vector<CString>& names) {
    CString list;
    for (const CString& name : names) {
        list += name;
        list += L'*';
    }
    return list;
}

bool IsValidPresetName(const wchar_t* name) {
    if (!name || !*name) return false;
    for (const wchar_t* p = name; *p; ++p)
        if (*p == L'*' || *p == L'[' || *p == L']' || std::iswcntrl(*p)) return false;
    CString text(name);
    if (std::iswspace(text[0]) || std::iswspace(text[text.GetLength() - 1])) return false;
    return text.CompareNoCase(kInfoSection) != 0;
}

bool IsBuiltInPreset(SettingsHost& host, const wchar_t* name) {
    if (!name) return false;
    CString text(name);
    return text.CompareNoCase(kPresetDefaults) == 0 || text.CompareNoCase(kPresetWorking) == 0 ||
           host.IsBuiltInPresetName(name);
}

CString RebuildPresetList(SettingsHost& host, const wchar_t* list) {
    std::vector<CString> names = {CString(kPresetDefaults), CString(kPresetWorking)};
    std::vector<CString> shown = {DisplayText(host, kPresetDefaults), DisplayText(host, kPresetWorking)};
    for (const CString& name : SplitPresetList(list)) {
        if (!IsValidPresetName(name) || IsBuiltInPreset(host, name)) continue;
        CString display = DisplayText(host, name);
        bool duplicate = false;
        for (const CString& other : shown) {
            if (other.CompareNoCase(display) == 0) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) continue;
        names.push_back(name);
        shown.push_back(display);
    }
    return JoinPresetList(names);
}

CString ValidateCurrentPreset(const wchar_t* current, const wchar_t* list) {
    if (IsValidPresetName(current)) {
        for (const CString& name : SplitPresetList(list))
            if (name.CompareNoCase(current) == 0) return name;
    }
    return CString(kPresetWorking);
}

bool IsPresetNameTakenIn(SettingsHost& host, const CString& name) {
    if (DisplayText(host, name).IsEmpty()) return true;
    const wchar_t* list = host.Settings().PresetList;
    if (!list) return true;
    return FindPreset(host, SplitPresetList(list), name, nullptr);
}

bool SelectPresetIn(SettingsHost& host, CCaptureProfile& profile, const CString& name) {
    if (!IsPresetNameTakenIn(host, name)) return false;
    // Select the preset under its stored name; a name that cannot be a section is refused
    // before anything changes.
    CString stored = name;
    if (const wchar_t* list = host.Settings().PresetList) FindPreset(host, SplitPresetList(list), name, &stored);
    if (!IsValidPresetName(stored)) return false;

    host.SetCurrentPreset(stored);
    if (LoadSettingsFrom(host, profile, 1)) return true;

    // The defaults also reset the preset list; the user's presets stay in it.
    CString list = host.Settings().PresetList ? host.Settings().PresetList : L"";
    SetDefaultSettingsIn(host);
    if (!list.IsEmpty()) host.SetPresetList(list);
    host.SetCurrentPreset(kPresetWorking);
    return false;
}

bool SaveAsPresetIn(SettingsHost& host, CCaptureProfile& profile, const CString& name) {
    CaptureSettings& s = host.Settings();
    if (!host.HasSettingsFolder() || !s.PresetList || !s.CurrentPreset) return false;
    if (!IsValidPresetName(name) || IsPresetNameTakenIn(host, name)) return false;

    CString keptCurrent = s.CurrentPreset;
    CString keptList = s.PresetList;
    host.SetCurrentPreset(name);
    host.SetPresetList(keptList + name + L"*");
    if (SaveSettingsTo(host, profile)) return true;

    host.SetCurrentPreset(keptCurrent);
    host.SetPresetList(keptList);
    return false;
}

bool DeletePresetIn(SettingsHost& host, CCaptureProfile& profile, const CString& name) {
    const wchar_t* list = host.Settings().PresetList;
    if (!list || name.IsEmpty()) return false;
    // The built-in presets cannot be deleted; neither can what is no preset section.
    if (IsBuiltInPreset(host, name) || !IsValidPresetName(name)) return false;

    std::vector<CString> kept;
    for (const CString& entry : SplitPresetList(list))
        if (IsBuiltInPreset(host, entry) || entry.CompareNoCase(name) != 0) kept.push_back(entry);

    // The section of the preset named, whichever preset is current.
    DeletePresetSection(profile, name);

    host.SetPresetList(JoinPresetList(kept));
    host.SetCurrentPreset(kPresetWorking);
    return true;
}
