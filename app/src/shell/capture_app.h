#pragma once
// The application object: owns the capture settings record, the settings accessor and the
// start-up of every outside library; starts the main window.

#include "settings/capture_profile.h"
#include "settings/ini_encoding.h"
#include "startup/app_startup.h"

#include <capture_settings.h>

#include <afx/afx.h>
#include <tbqctl/tbqctl_ui.h>

class CapturePropertySheet;
class WCaptureInstance;
struct _RDISPLAY;
struct CaptureEngine;
struct CaptureImageConverter;

// Bits of CCaptureApp::StartupFlags: which outside services were started.
enum : uint16_t {
    StartedUI = 0x01,
    StartedTempFiles = 0x02,
    StartedRaster = 0x04,
    StartedFilters = 0x40,
};

class CCaptureApp : public WTobekWinApp {
public:
    CCaptureApp();
    ~CCaptureApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;
    void WinHelpInternal(DWORD_PTR data, UINT cmd) override;

    // Presets (the name is taken by value, as the callers pass it).
    bool IsPresetNameTaken(CString name);
    bool SelectPreset(CString name);
    bool SaveAsPreset(CString name);
    bool DeletePreset(CString name);

    // The owned texts behind the record's string pointers. Setting one keeps the record's
    // pointer on the text; a null pointer in the record means the text does not exist.
    void SetPresetList(const wchar_t* text);
    void SetCurrentPreset(const wchar_t* text);
    void SetOleAutomatedApp(const wchar_t* text);
    void FreeOwnedStrings();

    const wchar_t* GetProfileFileName();
    int StartApplication();
    int SetupFilterManager();
    void CleanupApplication();
    static void AdjustSavedPlacement(WINDOWPLACEMENT& placement, HWND mainWindow);

    CString SettingsFolder;
    // The settings file the user's settings are in ("capture.ini" or the profile file).
    CString IniPath;
    CapturePropertySheet* MainWindow = nullptr;
    CCaptureProfile Profile;
    int StartupSucceeded = 0;
    WINDOWPLACEMENT WindowPlacement = {};
    uint16_t StartupFlags = 0;
    CaptureSettings Settings;
    int VMUseCompression = 1;
    int VMMax = 60;
    int VMBlockSize = 65536;
    int VMPageSize = 20;
    CString PrimarySwapDisk;
    CString SecondarySwapDisk;
    _RDISPLAY* RasterDisplay = nullptr;
    CaptureEngine* Engine = nullptr;
    CaptureImageConverter* Converter = nullptr;
    static constexpr int UnitList[] = {6, 3, 1, 5, 9, 12, -1};
    int DefaultUnits = 1;
    int ScreenWidth = 0;
    int ScreenHeight = 0;
    bool ProfileFileMode = false;
    HINSTANCE ResourceModule = nullptr;  // snarvintl.dll
    HINSTANCE ModuleInstance = nullptr;
    CaptureStartupInit StartupInit;
    WAppStartup Startup{&StartupInit};

private:
    int InitRasterEngine();
    void ShutdownRasterEngine();
    WCaptureInstance* instanceMarker_ = nullptr;
    // What the INI functions use for IniPath: a UTF-16 copy of a file in another encoding.
    UnicodeIniFile iniFile_;
    CString presetList_, currentPreset_, oleAutomatedApp_;
    CString hintInside_, hintOutside_, widthFormat_, heightFormat_;
};

// The one application object.
CCaptureApp& CaptureApp();

// The product's full title: window class of the single-instance marker, tray tip and caption.
extern const wchar_t* const kProductFullTitle;
// The product title alone (message boxes, printed documents).
extern const wchar_t* const kProductTitle;

// The topic name of a help id; empty for an unknown id.
const CString& HelpTopicFromId(UINT_PTR id);
