#pragma once
// The utility library "tbqutl.dll": module start-up and shutdown, the user-interface
// language object (resource library, preset display names), configuration folders and the
// product's registry key, help, and the unit service (tbqutl_units.h).
//
// The program links the library at load time and its start-up framework loads the same file
// a second time by full path; both reach one module, so every start-up call below counts
// references and may be called in any order, repeatedly, or without the others.

#include <tbqutl/tbqutl_api.h>
#include <tbqutl/tbqutl_units.h>

#include <afx/afx.h>

// Reference-counted registration of delayed initialisation: the application registers with
// flag 1 when constructed and 0 in start-up, and unregisters each at shutdown.
class TBQUTL_API DelayInitRegistrar {
public:
    static DelayInitRegistrar& GetInst();
    void Register(int flag);    // the first operation
    void Unregister(int flag);  // the second operation; an unmatched call is ignored
    int GetCount(int flag) const;

private:
    DelayInitRegistrar() = default;
    long counts_[2] = {};
};

// The user-interface language object: owns the resource library and turns stored preset
// names into what the user sees.
class TBQUTL_API IGLB_UILanguage {
public:
    static IGLB_UILanguage* GetInst();
    virtual bool Start() = 0;  // start-up operation (idempotent)
    virtual void Stop() = 0;   // shut-down operation; frees the libraries it loaded
    // Loads a library by file name from the program's folder (full path, so icons, cursors
    // and dialogs load from it). The first library loaded becomes "the resource library".
    // A library already loaded is returned again. Null when missing. A name with a path
    // separator or ".." is refused.
    virtual HMODULE LoadResourceLibrary(const wchar_t* fileName) = 0;
    virtual HMODULE GetResourceLibrary() const = 0;
    // For "TobekDefaultID_<n>" with a decimal n (1..65535): display = string n of the
    // resource library (the name itself when it cannot be loaded), returns n. Any other name:
    // display = the name, returns 0.
    virtual unsigned GetPresetDisplayText(const wchar_t* storedName, CString& display) = 0;
    // True for exactly "TobekDefaultID_10980" and "TobekDefaultID_10981" (case-insensitive).
    virtual bool IsBuiltInPresetName(const wchar_t* name) = 0;
    // "TobekDefaultID_<number>".
    virtual CString GetPresetNameFromNumber(unsigned number) = 0;
    virtual ~IGLB_UILanguage() = default;
};

// Module initialisation of the library (reference-counted). Test hook: with the
// environment variable SNARV_TBQUTL_FAIL_MODULE=1, TBQUTLInitModule fails (returns false).
TBQUTL_API bool TBQUTLInitModule();
TBQUTL_API void TBQUTLShutdownModule();
// Configuration-engine initialisation (reference-counted; an unmatched uninitialise is ignored).
// They are also the engine's exports of these names, hence plain C linkage.
extern "C" TBQUTL_API void UTLInitialize();
extern "C" TBQUTL_API void UTLUninitialize();
// How many UTLInitialize calls are not yet matched (tests).
TBQUTL_API int UTLGetInitializeCount();
// How many TBQUTLInitModule calls are not yet matched (tests).
TBQUTL_API int TBQUTLGetModuleCount();

// The user-interface language ("en-US": the resource libraries are English) and whether it
// is a far-east language (Japanese, Korean, Chinese).
TBQUTL_API CString GetUILang();
TBQUTL_API bool IsCurLangFarEast();

// Exports looked up by name with GetProcAddress (unmangled):
//   "SetAppInfo"(void* appStartup, void* startupInit)  remembers the start-up objects
//   "UTLInitialize"(), "UTLUninitialize"()             as above
//   "InitModule"() -> BOOL                             TBQUTLInitModule's work for the engine
//                                                      copy. Test hook: with the environment
//                                                      variable SNARV_TBQUTL_FAIL_INITMODULE=1
//                                                      it returns FALSE.
//   "GetUILang"() -> IGLB_UILanguage*
//   "IsCurLangFarEast"() -> int
using TBQUTL_SetAppInfoProc = void (*)(void* appStartup, void* startupInit);
using TBQUTL_VoidProc = void (*)();
using TBQUTL_InitModuleProc = BOOL (*)();
using TBQUTL_GetUILangProc = IGLB_UILanguage* (*)();
using TBQUTL_IsCurLangFarEastProc = int (*)();
// What "SetAppInfo" was last given (null before), for the library's own use and tests.
TBQUTL_API void* TBQUTLGetAppStartup();

// "%APPDATA%\Tobek\Capture17", created when missing; no trailing backslash; "" on failure.
TBQUTL_API CString GetUserProfileConfigDir();
// Makes sure the configuration folder exists: 1, else 0.
TBQUTL_API int INIInitCommonIniFile();
// Creates a new empty file holding only a UTF-16LE byte-order mark (so that
// WritePrivateProfileStringW writes UTF-16 into it). False when the file exists or cannot be made.
TBQUTL_API bool UTLCreateUnicodeIniFile(const wchar_t* path);
// "<program folder>\Help".
TBQUTL_API CString INIGetHelpFileAppDir();
// "Software\Tobek\Capture\17" (under HKEY_LOCAL_MACHINE; user settings under HKEY_CURRENT_USER).
TBQUTL_API CString INIGetRegistryProductKey();
// The program's folder (the folder of the .exe), no trailing backslash.
TBQUTL_API CString INIGetProgramsDir();

namespace TbqUtl {
// True unless HKCU\Software\Tobek\Capture\17 value "DisableInternet" (DWORD) is 1.
TBQUTL_API bool IsUserAllowedToUseInternet();
// Whether the machine has an internet connection (InternetGetConnectedState), or what a
// probe installed by a test answers.
TBQUTL_API bool IsConnectedToInternet();
using ConnectivityProbe = bool (*)();
// Installs a probe (null: the real check again); returns the previous one.
TBQUTL_API ConnectivityProbe SetConnectivityProbe(ConnectivityProbe probe);
}  // namespace TbqUtl

// String id of the resource library (IGLB_UILanguage), "" when missing.
TBQUTL_API CString UTLLoadString(UINT id);

// Help. The help file is "<help folder>\<help application name>.chm" (HelpUtils::Startup).
// When it is missing, the first request of the process shows one information box and every
// request returns FALSE.
// WM_HELP of a dialog: shows the help topic of helpId. lParam is the message's HELPINFO*.
TBQUTL_API BOOL UTLStandardHelp(HMODULE resources, WPARAM wParam, LPARAM lParam, int helpId);
// WM_CONTEXTMENU of a dialog: for a child control under the point (wParam = the window,
// lParam = screen point, or -1,-1 from the keyboard: the focused control) offers a one-item
// "What's This?" menu that opens the help topic of helpId. TRUE when a menu was shown.
TBQUTL_API BOOL UTLStandardContextMenu(HMODULE resources, WPARAM wParam, LPARAM lParam, int helpId);
// The help button of a filter dialog: the help topic of helpId.
TBQUTL_API void UTLStandardHelpButton(HWND window, unsigned long helpId);
// Help command of a dialog. HELP_CONTEXT and HELP_CONTEXTPOPUP: argument is a context id
// (mapped by the topic callback). 15: argument is a dialog's help topic, a context id.
// 17: argument points to a dialog's help table, pairs of 32-bit control id and context id
// ended by a zero control id; the entry of `window`'s control id gives the topic. Other
// commands open the help file at its start.
TBQUTL_API BOOL UTLShowHelp(HWND window, UINT command, DWORD_PTR argument);

namespace HelpUtils {
// Remembers the help folder, the application names and the topic callback (id -> topic
// name, e.g. "capture_overview.htm"; may be null). Returns 1 when the help file exists, else 0.
TBQUTL_API int Startup(const wchar_t* helpFolder, const char* appName, const wchar_t* helpAppName,
                       const CString& (*topicFromId)(UINT_PTR));
TBQUTL_API void Shutdown();
// Opens the help file (at the topic of contextId when the callback names one). FALSE when
// help was not started or the file is missing (see above) or it could not be opened.
TBQUTL_API BOOL ShowHelp(UINT command, DWORD_PTR contextId);
// The help file's full path, "" before Startup.
TBQUTL_API CString GetHelpFilePath();
// Test seam: what opens the help file (file path, topic or ""); null puts ShellExecuteW back.
using HelpOpener = BOOL (*)(const wchar_t* file, const wchar_t* topic);
TBQUTL_API HelpOpener SetHelpOpener(HelpOpener opener);
// Forgets that the missing-file box was shown (tests).
TBQUTL_API void ResetMissingNotice();
}  // namespace HelpUtils

namespace ApplicationInfo {
// The product's information texts: 0 the company "Tobek Corporation", 1 the copyright line
// "Copyright (C) Tobek Corporation", 2 the product "Tobek CAPTURE"; "" for other indices.
class TBQUTL_API Resources {
public:
    Resources();
    CString GetText(int index) const;
};
}  // namespace ApplicationInfo

// Skin settings: the about box's background picture, "<program folder>\Skins\about.png"
// when that file exists, else "" (the control library then draws its plain background).
class TBQUTL_API AppSkinSettingData {
public:
    CString GetAboutBoxBackgroundImagePath() const;
};
TBQUTL_API AppSkinSettingData* GetAppSkinSettingData();
