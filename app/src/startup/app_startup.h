#pragma once
// The start-up framework: the start-up description that tells the configuration engine who the
// product is, and the object that loads, introduces and later unloads that engine.

#include <afx/afx.h>

#include <windows.h>

namespace TbqUtils {
class CommandLine;
}
class ISplashScreen;
class WSplashScreen;
struct SplashOptions;

// What the configuration engine asks about the product. The engine receives a pointer to it
// (its "SetAppInfo" export), so the slot order is part of the engine's contract.
class IAppStartupInit {
public:
    // Version as four numbers (major, minor, revision, build).
    virtual void GetVersion(int& major, int& minor, int& revision, int& build) const = 0;
    // The file version; the same four numbers in this product.
    virtual void GetFileVersion(int& major, int& minor, int& revision, int& build) const = 0;
    virtual int GetMajorVersion() const = 0;
    virtual int GetEditionMask() const = 0;
    virtual const wchar_t* GetAppName() const = 0;
    virtual const char* GetAppNameA() const = 0;
    // The narrow application name widened (same text as GetAppName).
    virtual CString GetAppNameFromNarrow() const = 0;
    virtual const wchar_t* GetProductTitle() const = 0;
    virtual const wchar_t* GetSuiteName() const = 0;
    // Any other text the engine asks for by number.
    virtual const wchar_t* GetText(int which) const = 0;
    // First splash query: show the splash screen while starting.
    virtual bool ShowSplashOnStart() const = 0;
    // Second splash query: the product has a splash screen at all.
    virtual bool HasSplashScreen() const = 0;
    // Any other number the engine asks for.
    virtual int GetValue(int which) const = 0;
    // Lets the product fill in its splash-screen details before it is shown.
    virtual void FillSplashOptions(SplashOptions& options) const = 0;

protected:
    ~IAppStartupInit() = default;
};

// The capture program's own answers.
class CaptureStartupInit : public IAppStartupInit {
public:
    void GetVersion(int& major, int& minor, int& revision, int& build) const override;
    void GetFileVersion(int& major, int& minor, int& revision, int& build) const override;
    int GetMajorVersion() const override;      // 17
    int GetEditionMask() const override;       // 0xFFFF
    const wchar_t* GetAppName() const override;  // "Capture"
    const char* GetAppNameA() const override;    // "Capture"
    CString GetAppNameFromNarrow() const override;
    const wchar_t* GetProductTitle() const override;  // "Tobek CAPTURE"
    const wchar_t* GetSuiteName() const override;     // "Quvrin 17"
    const wchar_t* GetText(int which) const override;  // ""
    bool ShowSplashOnStart() const override;  // false
    bool HasSplashScreen() const override;    // false
    int GetValue(int which) const override;   // 0
    void FillSplashOptions(SplashOptions& options) const override;  // adds nothing

    virtual ~CaptureStartupInit() = default;
};

// A DDE name service the framework may drive (none in this program).
class IAppDdeService {
public:
    virtual void EnableConversations() = 0;
    virtual void End() = 0;

protected:
    ~IAppDdeService() = default;
};

// What the configuration engine may ask the start-up object. Slot order is the engine's contract.
class IAppStartup {
public:
    virtual bool IsEmbedding() const = 0;         // flag 1
    virtual bool IsAutomation() const = 0;        // flag 2
    virtual bool IsRegisterServer() const = 0;    // flag 4
    virtual bool IsUnregisterServer() const = 0;  // flag 5
    virtual bool IsQuiet() const = 0;             // flag 6 or flag 8
    virtual bool IsRegistrationRun() const = 0;   // register or unregister
    // None of embedding, automation, registration nor flag 8: an ordinary interactive start.
    virtual bool IsInteractiveStart() const = 0;
    virtual bool IsRestart() const = 0;           // flag 0
    virtual void EnableDdeConversations() = 0;    // nothing without a DDE service
    virtual bool IsSafeMode() const = 0;          // flag 7
    virtual ISplashScreen* GetSplashScreen() const = 0;
    virtual bool HasSplashScreen() const = 0;
    virtual void* GetExtra1() const = 0;
    virtual void* GetExtra2() const = 0;
    virtual int GetExtraValue() const = 0;
    virtual void* GetExtra3() const = 0;
    virtual TbqUtils::CommandLine* GetCommandLineObject() const = 0;
    virtual void ActivateContext() = 0;    // the held activation context (none here)
    virtual void DeactivateContext() = 0;
    virtual IAppStartupInit* GetStartupInit() const = 0;
    virtual IAppStartupInit* GetAppInfo() const = 0;  // the same description
    // Runs start-up; false when a step failed (the failure is not shown).
    virtual bool Start() = 0;

protected:
    ~IAppStartup() = default;
};

class WAppStartup : public IAppStartup {
public:
    // engineFolder empty: the folder of the program file. Tests point it elsewhere.
    explicit WAppStartup(IAppStartupInit* init, const CString& engineFolder = CString(),
                         const CString& engineFile = CString(L"tbqutl.dll"));
    virtual ~WAppStartup();
    WAppStartup(const WAppStartup&) = delete;
    WAppStartup& operator=(const WAppStartup&) = delete;

    bool IsEmbedding() const override;
    bool IsAutomation() const override;
    bool IsRegisterServer() const override;
    bool IsUnregisterServer() const override;
    bool IsQuiet() const override;
    bool IsRegistrationRun() const override;
    bool IsInteractiveStart() const override;
    bool IsRestart() const override;
    void EnableDdeConversations() override;
    bool IsSafeMode() const override;
    ISplashScreen* GetSplashScreen() const override;
    bool HasSplashScreen() const override;
    void* GetExtra1() const override;
    void* GetExtra2() const override;
    int GetExtraValue() const override;
    void* GetExtra3() const override;
    TbqUtils::CommandLine* GetCommandLineObject() const override;
    void ActivateContext() override;
    void DeactivateContext() override;
    IAppStartupInit* GetStartupInit() const override;
    IAppStartupInit* GetAppInfo() const override;
    bool Start() override;

    // The loaded engine (null until Start loaded it) and the error code of its load.
    HMODULE GetEngineModule() const { return engine_; }
    DWORD GetEngineLoadError() const { return loadError_; }

private:
    void LoadEngine();
    CString EnginePath() const;

    IAppStartupInit* init_;
    HMODULE engine_ = nullptr;
    void* reserved_ = nullptr;
    WSplashScreen* splash_ = nullptr;
    TbqUtils::CommandLine* commandLine_ = nullptr;
    void* extra1_ = nullptr;
    void* extra2_ = nullptr;
    int extraValue_ = 0;
    void* extra3_ = nullptr;
    IAppDdeService* dde_ = nullptr;
    HANDLE actCtx_ = INVALID_HANDLE_VALUE;
    ULONG_PTR actCookie_ = 0;
    HANDLE handle_ = nullptr;
    bool flags_[9] = {};
    bool engineInitialized_ = false;  // UTLInitialize ran, so UTLUninitialize is owed
    bool comInitialized_ = false;
    DWORD loadError_ = 0;
    CString engineFolder_;
    CString engineFile_;
};
