// The settings operations of the application object: its preset operations, its owned
// texts, the saved placement, and the profile accessor's operations on its record.

#include "app_settings.h"
#include "capture_profile.h"
#include "preset_names.h"
#include "raster_engine_settings.h"

#include "shell/capture_app.h"
#include "shell/resource_strings.h"

#include <tbqutils/tbqutils.h>
#include <tbqutl/tbqutl.h>

namespace {

// Binds the settings operations, which work on a SettingsHost, to the application object. A call
// on the profile or the application goes to a free function with AppSettingsHost(), and that
// function reaches the record, the placement and the owned texts back through CaptureAppHost. The
// setters keep a CString and the matching pointer in Settings in step through AssignOwnedText.
// Saving also sends the raster engine's values to the same profile file, after the preset save has
// succeeded.
class CaptureAppHost final : public SettingsHost {
public:
    CaptureSettings& Settings() override { return CaptureApp().Settings; }
    WINDOWPLACEMENT& Placement() override { return CaptureApp().WindowPlacement; }
    int& DefaultUnits() override { return CaptureApp().DefaultUnits; }
    void SetPresetList(const wchar_t* text) override { CaptureApp().SetPresetList(text); }
    void SetCurrentPreset(const wchar_t* text) override { CaptureApp().SetCurrentPreset(text); }
    void SetOleAutomatedApp(const wchar_t* text) override { CaptureApp().SetOleAutomatedApp(text); }
    HWND MainWindow() override {
        CWnd* main = CaptureApp().m_pMainWnd;
        // m_pMainWnd is null before the main window exists; the null handle then means a printer
        // dialog without an owner.
        return main ? main->GetSafeHwnd() : nullptr;
    }
    bool HasSettingsFolder() override { return !CaptureApp().SettingsFolder.IsEmpty(); }
    CString ResourceString(UINT id) override { return LoadResourceString(id); }
    unsigned PresetDisplayText(const wchar_t* name, CString& display) override {
        if (IGLB_UILanguage* language = IGLB_UILanguage::GetInst())
            return language->GetPresetDisplayText(name ? name : L"", display);
        // With no language instance the stored name is shown as it is, and 0 says that it is not a
        // built-in name.
        display = name ? name : L"";
        return 0;
    }
    bool IsBuiltInPresetName(const wchar_t* name) override {
        IGLB_UILanguage* language = IGLB_UILanguage::GetInst();
        return language && name && language->IsBuiltInPresetName(name);
    }
};

// The copy serves as defaults for a read and as the source for a write, so a numeric key absent
// from the file keeps the application's present value.
RasterEngineSettings RasterValuesOf(const CCaptureApp& app) {
    RasterEngineSettings values;
    values.UseCompression = app.VMUseCompression;
    values.Max = app.VMMax;
    values.BlockSize = app.VMBlockSize;
    values.PageSize = app.VMPageSize;
    values.PrimarySwapDisk = app.PrimarySwapDisk;
    values.SecondarySwapDisk = app.SecondarySwapDisk;
    return values;
}

}  // namespace

SettingsHost& AppSettingsHost() {
    // The host holds no data of its own, so one instance made on the first call serves every
    // caller.
    static CaptureAppHost host;
    return host;
}

void ReadRasterEngineSettings(CCaptureApp& app) {
    RasterEngineSettings values = RasterValuesOf(app);
    // A separate accessor on the same file: the raster functions change Section, and app.Profile
    // must keep the one it has.
    CProfile profile;
    profile.FileName = app.Profile.FileName;
    ReadRasterEngineSettings(profile, values, SystemIO::Path::GetTempFolder());
    app.VMUseCompression = values.UseCompression;
    app.VMMax = values.Max;
    app.VMBlockSize = values.BlockSize;
    app.VMPageSize = values.PageSize;
    app.PrimarySwapDisk = values.PrimarySwapDisk;
    app.SecondarySwapDisk = values.SecondarySwapDisk;
}

int WriteRasterEngineSettings(CCaptureApp& app) {
    CProfile profile;
    profile.FileName = app.Profile.FileName;
    return WriteRasterEngineSettings(profile, RasterValuesOf(app));
}

void SetDefaultSettings() { SetDefaultSettingsIn(AppSettingsHost()); }

int CCaptureProfile::SaveSettings() {
    // A failure here returns before the raster engine's keys are touched.
    if (!SaveSettingsTo(AppSettingsHost(), *this)) return 0;
    // The virtual-memory values go with every save, and only with one.
    WriteRasterEngineSettings(CaptureApp());
    return 1;
}

int CCaptureProfile::WriteBuiltInPresets() {
    if (!WriteBuiltInPresetsTo(AppSettingsHost(), *this)) return 0;
    WriteRasterEngineSettings(CaptureApp());
    return 1;
}

int CCaptureProfile::LoadSettings(int presetOnly) { return LoadSettingsFrom(AppSettingsHost(), *this, presetOnly); }

int CCaptureProfile::DeletePresetKeys() { return DeletePresetKeysFrom(AppSettingsHost(), *this); }

bool CCaptureApp::IsPresetNameTaken(CString name) { return IsPresetNameTakenIn(AppSettingsHost(), name); }

bool CCaptureApp::SelectPreset(CString name) { return SelectPresetIn(AppSettingsHost(), Profile, name); }

bool CCaptureApp::SaveAsPreset(CString name) { return SaveAsPresetIn(AppSettingsHost(), Profile, name); }

bool CCaptureApp::DeletePreset(CString name) { return DeletePresetIn(AppSettingsHost(), Profile, name); }

void CCaptureApp::SetPresetList(const wchar_t* text) { AssignOwnedText(presetList_, Settings.PresetList, text); }

void CCaptureApp::SetCurrentPreset(const wchar_t* text) {
    AssignOwnedText(currentPreset_, Settings.CurrentPreset, text);
}

void CCaptureApp::SetOleAutomatedApp(const wchar_t* text) {
    AssignOwnedText(oleAutomatedApp_, Settings.OleAutomatedApp, text);
}

void CCaptureApp::FreeOwnedStrings() {
    // Null text clears the record's pointer before the buffer goes, so Settings is left with no
    // dangling pointer to these seven texts.
    AssignOwnedText(oleAutomatedApp_, Settings.OleAutomatedApp, nullptr);
    AssignOwnedText(currentPreset_, Settings.CurrentPreset, nullptr);
    AssignOwnedText(presetList_, Settings.PresetList, nullptr);
    AssignOwnedText(hintInside_, Settings.HintInsideSelection, nullptr);
    AssignOwnedText(hintOutside_, Settings.HintOutsideSelection, nullptr);
    AssignOwnedText(widthFormat_, Settings.WidthFormat, nullptr);
    AssignOwnedText(heightFormat_, Settings.HeightFormat, nullptr);
}

void CCaptureApp::AdjustSavedPlacement(WINDOWPLACEMENT& placement, HWND mainWindow) {
    AdjustPlacementToWindow(placement, mainWindow);
}
