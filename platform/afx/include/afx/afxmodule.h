#pragma once
// Module state and extension modules.
//
// The module state says which module's instance and resources are current. The program's
// application object fills the process state when it starts; until then (or in a process
// with no application object, such as a test program) the instance handle stays null and
// callers fall back on their own module.

#include <afx/afxdef.h>

class CDynLinkLibrary;
class CWinApp;

struct AFX_API AFX_MODULE_STATE {
    HINSTANCE m_hCurrentInstanceHandle = nullptr;
    HINSTANCE m_hCurrentResourceHandle = nullptr;
    const wchar_t* m_lpszCurrentAppName = nullptr;
    CWinApp* m_pCurrentWinApp = nullptr;
    CDynLinkLibrary* m_libraryList = nullptr;  // extension modules, most recent first
};

// The module state current on this thread (the process state unless one was made current).
AFX_API AFX_MODULE_STATE* AfxGetModuleState();
// The process's own state, the one the application object fills.
AFX_API AFX_MODULE_STATE* AfxGetAppModuleState();
// Makes a state current on this thread and returns the previous one (null: the process state).
AFX_API AFX_MODULE_STATE* AfxSetModuleState(AFX_MODULE_STATE* state);

AFX_API HINSTANCE AfxGetInstanceHandle();
// The current resource module: this thread's own while an AfxResourceModuleScope runs on it,
// else the module state's. Inside such a scope AfxSetResourceHandle changes only the scope's.
AFX_API HINSTANCE AfxGetResourceHandle();
AFX_API void AfxSetResourceHandle(HINSTANCE resource);
// The first module that holds the resource: the current resource handle, then every
// registered extension module. Null when none has it.
AFX_API HINSTANCE AfxFindResourceHandle(const wchar_t* name, const wchar_t* type);

// Makes a module state current for a scope and restores the previous one, also when an
// exception passes.
class AfxModuleStateScope {
public:
    explicit AfxModuleStateScope(AFX_MODULE_STATE* state) : previous_(AfxSetModuleState(state)) {}
    ~AfxModuleStateScope() { AfxSetModuleState(previous_); }
    AfxModuleStateScope(const AfxModuleStateScope&) = delete;
    AfxModuleStateScope& operator=(const AfxModuleStateScope&) = delete;

private:
    AFX_MODULE_STATE* previous_;
};

// Makes a module the current resource module of the calling thread for a scope, and restores
// the previous one, also when an exception passes. Other threads keep theirs: a window that
// runs on its own thread with a library's resources does not switch the program's texts.
// A null module leaves the thread on the module state's resource module.
class AFX_API AfxResourceModuleScope {
public:
    explicit AfxResourceModuleScope(HINSTANCE module);
    ~AfxResourceModuleScope();
    AfxResourceModuleScope(const AfxResourceModuleScope&) = delete;
    AfxResourceModuleScope& operator=(const AfxResourceModuleScope&) = delete;

private:
    HINSTANCE previous_;
};

// What an extension DLL keeps of itself.
struct AFX_EXTENSION_MODULE {
    BOOL bInitialized = FALSE;
    HMODULE hModule = nullptr;
    HMODULE hResource = nullptr;
};

// Called from an extension DLL's process attach. Fails for a null module.
AFX_API BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& module, HMODULE instance);
// Called from its process detach: unregisters the module's CDynLinkLibrary objects.
AFX_API void AfxTermExtensionModule(AFX_EXTENSION_MODULE& module, BOOL all = FALSE);

// Registers an extension module with the process state, so its resources are searched.
class AFX_API CDynLinkLibrary {
public:
    explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& module);
    virtual ~CDynLinkLibrary();
    CDynLinkLibrary(const CDynLinkLibrary&) = delete;
    CDynLinkLibrary& operator=(const CDynLinkLibrary&) = delete;

    HMODULE m_hModule;
    HMODULE m_hResource;
    CDynLinkLibrary* m_pNextDLL = nullptr;
};
