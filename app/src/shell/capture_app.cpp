// The application object: the ordered start-up of every outside library, the single running
// instance, the settings file, the hidden main window, and the shutdown in reverse order.

#include "shell/capture_app.h"

#include "engine/capture_engine.h"
#include "numbox/numbox.h"
#include "settings/app_settings.h"
#include "settings/settings_host.h"
#include "shell/main_sheet.h"
#include "startup/startup_trace.h"

#include <dezivo/dezivo.h>
#include <pcu/machine_identity.h>
#include <pcu/messaging_system.h>
#include <quvrip/quvrip.h>
#include <quvutl/quvutl.h>
#include <rizadu/rizadu.h>
#include <tbqcomponent/tbqcomponent.h>
#include <tbqctl/tbqctl.h>
#include <tbqctl/tbqctl_cellcombo.h>
#include <tbqfrmwk/tbqfrmwk.h>
#include <tbqi18n/tbqi18n.h>
#include <tbqutils/tbqutils.h>
#include <tbqutl/tbqutl.h>

#include <cwchar>

const wchar_t* const kProductTitle = L"Tobek CAPTURE";
const wchar_t* const kProductFullTitle = L"Tobek CAPTURE 17";

namespace {

// Two starts at the same moment: whoever takes this first is the running instance.
const wchar_t* const kInstanceMutex = L"Local\\TobekCapture17.Instance";

}  // namespace

// The hidden marker window that tells a later start that the program runs.
class WCaptureInstance : public CWnd {
public:
    ~WCaptureInstance() override = default;
};

CCaptureApp& CaptureApp() { return static_cast<CCaptureApp&>(*AfxGetApp()); }

CCaptureApp::CCaptureApp() : WTobekWinApp(L"Tobek.Capture.17") {
    StartupMark("application object");
    m_pszAppName = kProductTitle;
    ::SecureZeroMemory(&Settings, sizeof(Settings));
    ScreenWidth = ::GetSystemMetrics(SM_CXFULLSCREEN);
    ScreenHeight = ::GetSystemMetrics(SM_CYFULLSCREEN);
    // Metric users see centimetres.
    wchar_t measure[4] = {};
    if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, measure, 4) > 0 && measure[0] == L'0') DefaultUnits = 9;
    DelayInitRegistrar::GetInst().Register(1);
}

CCaptureApp::~CCaptureApp() { DelayInitRegistrar::GetInst().Unregister(1); }

const wchar_t* CCaptureApp::GetProfileFileName() {
    if (!SettingsFolder.IsEmpty()) {
        CString path = SystemIO::Path::Combine(SettingsFolder, L"capture.ini");
        if (!SystemIO::File::Exists(path)) {
            UTLCreateUnicodeIniFile(path);
            Profile.FileExisted = 0;
        }
    }
    return L"capture.ini";
}

namespace {

// 0: this is the only instance (the marker now exists); 1: another one runs; -1: the marker
// could not be made.
int CheckSingleInstance(HINSTANCE instance, HANDLE& mutex, WCaptureInstance*& marker) {
    mutex = ::CreateMutexW(nullptr, TRUE, kInstanceMutex);
    if (mutex && ::GetLastError() == ERROR_ALREADY_EXISTS) return 1;
    if (::FindWindowW(nullptr, kProductFullTitle) || ::FindWindowW(kProductFullTitle, nullptr)) return 1;
    WNDCLASSW cls = {};
    cls.style = CS_GLOBALCLASS;
    cls.lpfnWndProc = ::DefWindowProcW;
    cls.hInstance = instance;
    cls.lpszClassName = kProductFullTitle;
    if (!::RegisterClassW(&cls)) return -1;
    auto* window = new WCaptureInstance;
    if (!window->CreateEx(WS_EX_TRANSPARENT, kProductFullTitle, L"", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr)) {
        delete window;
        ::UnregisterClassW(kProductFullTitle, instance);
        return -1;
    }
    marker = window;
    return 0;
}

HANDLE g_instanceMutex = nullptr;
bool g_comInitialized = false;
bool g_utlInitialized = false;

}  // namespace

BOOL CCaptureApp::InitInstance() {
    StartupMark("start-up");
    StartupSucceeded = 0;
    g_comInitialized = SUCCEEDED(::CoInitialize(nullptr));
    TbqComponent::SetAppInterface(nullptr);
    TbqComponent::SetWinApp(this);

    Startup.Start();
    StartupMark("start-up framework");
    IGLB_UILanguage* language = IGLB_UILanguage::GetInst();
    language->Start();

    CCommandLineInfo commandLine;
    ParseCommandLine(commandLine);
    CString fileArgument = commandLine.m_strFileName;

    if (!WTobekWinApp::InitInstance()) return FALSE;
    if (!TBQUTLInitModule()) return FALSE;

    DelayInitRegistrar::GetInst().Register(0);
    UTLInitialize();
    g_utlInitialized = true;
    DEZIVO::Initialize();
    EnableFlatLook(1, -1);
    ModuleInstance = m_hInstance ? m_hInstance : AfxGetInstanceHandle();

    ResourceModule = language->LoadResourceLibrary(L"snarvintl.dll");
    if (!ResourceModule) return FALSE;
    AfxSetResourceHandle(ResourceModule);
    StartupMark("utility and colour libraries, resource library");

    if (!fileArgument.IsEmpty() && SystemIO::File::Exists(fileArgument)) ProfileFileMode = true;

    // A capture from a profile file runs beside a running instance and never answers for it.
    if (!ProfileFileMode) {
        int other = CheckSingleInstance(ModuleInstance, g_instanceMutex, instanceMarker_);
        if (other == 1) ::PostMessageW(HWND_BROADCAST, WM_CAPTUREINSTANCE, 0, 0);
        if (other != 0) return FALSE;
    }

    if (!AfxOleInit()) return FALSE;
    AfxEnableControlContainer();
    LoadStdProfileSettings(4);
    if (!INIInitCommonIniFile()) return FALSE;

    SettingsFolder = GetUserProfileConfigDir();
    // Without a settings folder the settings would land in the Windows folder.
    if (SettingsFolder.IsEmpty() && !ProfileFileMode) return FALSE;
    CString settingsPath = SystemIO::Path::Combine(SettingsFolder, GetProfileFileName());

    CString iniPath = settingsPath;
    if (ProfileFileMode) {
        // The INI functions look for a bare name in the Windows folder: use the full path.
        wchar_t full[MAX_PATH] = {};
        DWORD length = ::GetFullPathNameW(fileArgument, MAX_PATH, full, nullptr);
        iniPath = length > 0 && length < MAX_PATH ? CString(full) : fileArgument;
        Profile.FileExisted = 1;
    }
    IniPath = iniPath;
    // The INI functions keep every character only in UTF-16 with its mark. Another encoding is
    // read through a UTF-16 copy: a private one for a profile file, which is never written, and
    // one beside capture.ini that takes its place once start-up succeeded (a failed start-up
    // leaves the file as it was).
    iniFile_.Open(iniPath, ProfileFileMode ? SystemIO::Path::GetTempFolder() : SettingsFolder);
    SetProfileName(iniFile_.Path());
    wcsncpy(Settings.ProfilePath, iniPath, CapturePathChars - 1);
    Settings.ProfilePath[CapturePathChars - 1] = L'\0';
    ::OutputDebugStringW(iniPath + L"\n");
    StartupMark("instance, OLE, settings file found");

    if (!StartApplication()) return FALSE;

    if (IPasmSystem* framework = IPasmSystem::GetPasmSystem())
        if (IPasmEventSink* events = framework->GetEventSink()) events->RaiseEvent(L"TobekCapture_Launch");
    StartupMark("framework event");

    SetHelpFilePath(INIGetHelpFileAppDir());
    SetDefaultSettings();
    StartupMark("defaults");

    // A profile run captures before the sheet's own window and its pages' windows are made.
    auto* sheet = new CapturePropertySheet(ProfileFileMode);
    // A sheet whose window was refused while it was being made can still hold the handle it
    // had for that moment: that is no window.
    if (sheet->m_hWnd && !::IsWindow(sheet->m_hWnd)) sheet->Detach();
    if (!sheet->m_hWnd) {
        delete sheet;
        return FALSE;
    }
    MainWindow = sheet;
    StartupMark("main sheet");
    m_pMainWnd = sheet;
    auto parkOffScreen = [&] {
        sheet->ShowWindow(SW_HIDE);
        sheet->SetWindowPos(nullptr, 0, 2 * ScreenHeight, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
    parkOffScreen();

    Converter = new CaptureImageConverter{&Settings};
    Engine = new CaptureEngine{sheet, &Settings, Converter};

    if (!ProfileFileMode) {
        HICON icon = static_cast<HICON>(::LoadImageW(ModuleInstance, MAKEINTRESOURCEW(3), IMAGE_ICON,
                                                     ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
        if (icon) sheet->SetIcon(icon, TRUE);
        HICON small = static_cast<HICON>(::LoadImageW(ModuleInstance, MAKEINTRESOURCEW(3), IMAGE_ICON,
                                                      ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
        if (small) sheet->SetIcon(small, FALSE);
        parkOffScreen();
    }

    CWnd desktop(::GetDesktopWindow());
    if (Profile.FileExisted && SystemIO::File::Exists(m_pszProfileName)) {
        if (!Profile.LoadSettings(0)) SetDefaultSettings();
        StartupMark("settings file read");
        if (!sheet->LoadPagesFromSettings()) return FALSE;
        if (!ProfileFileMode) {
            AdjustSavedPlacement(WindowPlacement, sheet->m_hWnd);
            WINDOWPLACEMENT placement = WindowPlacement;
            // The window is shown below, as the last start-up step.
            if (placement.showCmd != SW_SHOWMAXIMIZED && placement.showCmd != SW_SHOWMINIMIZED) placement.showCmd = SW_HIDE;
            sheet->SetWindowPlacement(&placement);
        } else {
            sheet->CenterWindow(&desktop);
        }
    } else {
        SetDefaultSettings();
        if (!Profile.WriteBuiltInPresets()) {
            // A settings file that cannot be written still lets the program run.
            ::OutputDebugStringW(L"Snarv: the settings file could not be written\n");
        }
        SetCurrentPreset(kPresetWorking);
        if (!sheet->LoadPagesFromSettings()) return FALSE;
        sheet->CenterWindow(&desktop);
    }

    sheet->ModifyStyleEx(WS_EX_TRANSPARENT, 0, SWP_FRAMECHANGED);
    StartupMark("settings read, pages loaded");
    if (!ProfileFileMode) sheet->ShowWindow(SW_SHOWNORMAL);

    TMPStartupTmpFileMgr();
    StartupFlags |= StartedTempFiles;
    StartupSucceeded = 1;
    if (!ProfileFileMode && iniFile_.Commit()) SetProfileName(iniFile_.Path());
    if (!sheet->WindowPending()) sheet->SetActivePage(0);
    StartupMark("start-up done");

    if (ProfileFileMode) {
        // A scrolling capture that takes no window under the cursor has no window to scroll
        // (arming would turn it into one under the cursor, which the file does not ask for).
        if (Settings.Shape.Source == SourceScrollingWindow && !Settings.CaptureUnderCursor) {
            sheet->PendingError = ErrorInvalidSelection;
            sheet->ReportCaptureError(1);
            ::PostQuitMessage(1);
            return StartupSucceeded;
        }
        sheet->ArmCapture();
        StartupMark("armed");
        if (sheet->State == Armed) {
            sheet->FireCaptureHotKeyAtStartup();
        } else {
            // Nothing was armed: end at once, and say so with the exit code.
            ::PostQuitMessage(1);
        }
    }
    return StartupSucceeded;
}

int CCaptureApp::StartApplication() {
    TbqFrmWk::SetProfileRun(ProfileFileMode);
    // The identity thread's WMI queries load many system libraries: beside a profile run's
    // capture they would share the loader and the Wine server with it.
    if (ProfileFileMode) PCUHoldMachineIdentityWork(true);
    IMessagingSystem* messaging = CreateMessagingSystem();
    StartupMark("front object made");
    IPasmSystem* framework = IPasmSystem::GetPasmSystem();
    if (!messaging || !framework || !framework->RegisterMessagingSystem(messaging)) {
        // Not handed over: the object is still ours to free.
        if (messaging) messaging->Release();
        return 0;
    }
    StartupMark("front object registered");
    if (!UI_Init() || !InitGAPI(0, 0)) return 0;
    StartupFlags |= StartedUI;

    if (!RegisterNumboxClass() || !InitRasterEngine()) return 0;
    StartupFlags |= StartedRaster;
    StartupMark("control libraries, raster engine");

    HPALETTE palette = nullptr;
    if (WClrPaletteMgr::GetInst().GetPaletteID(7, &palette) && palette) WClrPaletteMgr::GetInst().SetDefaultPalette(palette);

    if (!SetupFilterManager()) {
        CString text = UTLLoadString(28744);
        if (text.IsEmpty()) text = LoadResourceString(28744);
        AfxShowMessageBox(nullptr, text, nullptr, MB_ICONINFORMATION);
        return 0;
    }
    StartupFlags |= StartedFilters;
    StartupMark("palette, filter manager");

    WCellComboBox::Register();

    SetOleAutomatedApp(L"");
    AssignOwnedText(hintInside_, Settings.HintInsideSelection, LoadResourceString(28839));
    AssignOwnedText(hintOutside_, Settings.HintOutsideSelection, LoadResourceString(28840));
    AssignOwnedText(widthFormat_, Settings.WidthFormat, LoadResourceString(28841));
    AssignOwnedText(heightFormat_, Settings.HeightFormat, LoadResourceString(28842));
    if (!Settings.CurrentPreset) SetCurrentPreset(L"");
    if (!Settings.PresetList) SetPresetList(L"");

    TbqSound::EnableSoundEvents(true);
    TbqSound::RegisterSoundEvent(L"CaptureStartSound", LoadResourceString(28772));
    TbqSound::RegisterSoundEvent(L"CaptureStartEnd", LoadResourceString(28773));

    HelpUtils::Startup(INIGetHelpFileAppDir(), StartupInit.GetAppNameA(), L"Tobek_CAPTURE", &HelpTopicFromId);
    StartupMark("strings, sounds, help");
    return 1;
}

int CCaptureApp::SetupFilterManager() {
    if (!INIInitCommonIniFile() || SettingsFolder.IsEmpty() || IniPath.IsEmpty()) return 0;
    SETUPFM setup = {};
    setup.Size = sizeof(SETUPFM);
    setup.Flags = 0x200A;
    wcsncpy(setup.AppName, kProductTitle, 259);
    setup.Reserved = nullptr;
    setup.IniPath = IniPath;
    return g_FilterManager.Setup(&setup);
}

int CCaptureApp::InitRasterEngine() {
    if (!RIPInitialize()) return 0;
    RasterDisplay = RIPInitializeDisplay();
    if (!RasterDisplay) return 0;
    ReadRasterEngineSettings(*this);
    wchar_t primary[MAX_PATH] = {}, secondary[MAX_PATH] = {};
    wcsncpy(primary, PrimarySwapDisk, MAX_PATH - 1);
    wcsncpy(secondary, SecondarySwapDisk, MAX_PATH - 1);
    return RIPInitializeTileManager(VMMax, 1024, VMBlockSize, VMPageSize, VMUseCompression, primary, secondary, nullptr)
               ? 1
               : 0;
}

void CCaptureApp::ShutdownRasterEngine() {
    // The four numbers went into "CaptureInfo" with the last complete save.
    RIPShutdownTileManager();
    if (RasterDisplay) RIPShutdownDisplay(RasterDisplay);
    RasterDisplay = nullptr;
    RIPShutdown();
}

int CCaptureApp::ExitInstance() {
    StartupMark("exit");
    // The framework's exit occasion and the front object's release run on this thread while
    // COM is still initialised.
    TbqFrmWk::Shutdown();
    CleanupApplication();
    int result = WTobekWinApp::ExitInstance();
    if (g_comInitialized) ::CoUninitialize();
    g_comInitialized = false;
    return result;
}

void CCaptureApp::CleanupApplication() {
    if (Settings.PrinterDevMode) ::GlobalFree(Settings.PrinterDevMode);
    if (Settings.PrinterDevNames) ::GlobalFree(Settings.PrinterDevNames);
    Settings.PrinterDevMode = Settings.PrinterDevNames = nullptr;

    if (!ProfileFileMode && !SettingsFolder.IsEmpty() && StartupSucceeded) Profile.SaveSettings();

    if (instanceMarker_) {
        instanceMarker_->DestroyWindow();
        ::UnregisterClassW(kProductFullTitle, ModuleInstance);
        delete instanceMarker_;
        instanceMarker_ = nullptr;
    }
    if (MainWindow) {
        if (MainWindow->m_hWnd) MainWindow->DestroyWindow();
        delete MainWindow;
        MainWindow = nullptr;
    }
    m_pMainWnd = nullptr;
    delete Engine;
    delete Converter;
    Engine = nullptr;
    Converter = nullptr;

    if (auto* image = static_cast<_RIMAGE*>(Settings.CaptureImage)) {
        RIPDestroyPalette(RIPGetPalette(image));
        RIPDestroyImage(image);
    }
    FreeOwnedStrings();
    ::SecureZeroMemory(&Settings, sizeof(Settings));

    HelpUtils::Shutdown();
    DEZIVO::Uninitialize();
    if (g_utlInitialized) UTLUninitialize();
    g_utlInitialized = false;

    if (StartupFlags & StartedTempFiles) TMPShutdownTmpFileMgr();
    if (StartupFlags & StartedFilters) g_FilterManager.ShutDown();
    if (StartupFlags & StartedRaster) ShutdownRasterEngine();
    if (StartupFlags & StartedUI) UI_Shutdown();
    StartupFlags = 0;

    TBQUTLShutdownModule();
    EnableFlatLook(0, -1);
    AfxSetResourceHandle(ModuleInstance);
    ResourceModule = nullptr;
    IGLB_UILanguage::GetInst()->Stop();
    DelayInitRegistrar::GetInst().Unregister(0);
    // A copy that could not take the file's place at start-up gets one more try with what this
    // run saved; the file itself is never left half written.
    if (!ProfileFileMode && StartupSucceeded) iniFile_.Commit();
    iniFile_.Discard();
    if (g_instanceMutex) {
        ::ReleaseMutex(g_instanceMutex);
        ::CloseHandle(g_instanceMutex);
        g_instanceMutex = nullptr;
    }
}

void CCaptureApp::WinHelpInternal(DWORD_PTR data, UINT cmd) { HelpUtils::ShowHelp(cmd, data); }
