#pragma once
// The application: CWinThread with its message loop, CWinApp with the profile (INI file)
// functions and the command line, and the program's entry.

#include <afx/afxmodule.h>
#include <afx/afxwnd.h>

// A worker thread's function: its parameter in, its exit code out.
using AFX_THREADPROC = UINT(__cdecl*)(LPVOID);

class AFX_API CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread();
    // A worker thread object: CreateThread runs proc(param) on the new thread.
    CWinThread(AFX_THREADPROC proc, LPVOID param);
    // Closes m_hThread.
    ~CWinThread() override;

    // Starts the thread (CREATE_SUSPENDED leaves it suspended until ResumeThread). The new
    // thread gets this object as its thread object and the creator's module state; a worker
    // runs its function, any other thread InitInstance and Run. With m_bAutoDelete the object
    // deletes itself when the thread ends.
    BOOL CreateThread(DWORD createFlags = 0, UINT stackSize = 0, LPSECURITY_ATTRIBUTES security = nullptr);
    DWORD ResumeThread();
    DWORD SuspendThread();
    BOOL SetThreadPriority(int priority);
    int GetThreadPriority();
    operator HANDLE() const { return m_hThread; }

    virtual BOOL InitInstance();
    // The message loop: runs until WM_QUIT, then returns ExitInstance.
    virtual int Run();
    // Gives the message to the window objects from its window up to the main window.
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Retrieves and dispatches one message; FALSE on WM_QUIT.
    virtual BOOL PumpMessage();
    // Called while the queue is empty; TRUE for more idle time. Frees temporary objects.
    virtual BOOL OnIdle(LONG count);
    virtual int ExitInstance();
    virtual CWnd* GetMainWnd();

    CWnd* m_pMainWnd = nullptr;
    DWORD m_nThreadID = 0;
    MSG m_msgCur = {};
    HANDLE m_hThread = nullptr;
    BOOL m_bAutoDelete = TRUE;
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;
    // The creator's module state, made current on the new thread.
    AFX_MODULE_STATE* m_pModuleState = nullptr;
};

// Creates and starts a worker thread running proc(param) at the priority, with the stack size
// (0: the program's default) and flags (CREATE_SUSPENDED) given. Null when it cannot start.
// The object deletes itself at the end unless m_bAutoDelete is cleared first (start it
// suspended to do that safely).
AFX_API CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                                   UINT stackSize = 0, DWORD createFlags = 0, LPSECURITY_ATTRIBUTES security = nullptr);
// Ends the calling thread, which must have been started by CWinThread::CreateThread, with
// exitCode; deletes its thread object when it auto-deletes and deleteObject is set.
[[noreturn]] AFX_API void AfxEndThread(UINT exitCode, BOOL deleteObject = TRUE);

// What ParseCommandLine finds: the first plain argument is the file name.
class AFX_API CCommandLineInfo {
public:
    enum { FileNew, FileOpen, FileNothing = -1 };
    virtual ~CCommandLineInfo() = default;
    // One argument: a flag (after '/' or '-', without it) or a parameter.
    virtual void ParseParam(const wchar_t* param, BOOL flag, BOOL last);

    CString m_strFileName;
    int m_nShellCommand = FileNew;
};

class AFX_API CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    // The one application object of the process registers itself with the module state.
    explicit CWinApp(const wchar_t* appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitApplication();
    BOOL InitInstance() override;
    int ExitInstance() override;

    // Profile functions over the INI file m_pszProfileName. Values have no length limit.
    // GetProfileInt answers the default for a missing key and the leading signed decimal
    // number of a present one (0 when it has none).
    virtual int GetProfileInt(const wchar_t* section, const wchar_t* entry, int defaultValue);
    virtual BOOL WriteProfileInt(const wchar_t* section, const wchar_t* entry, int value);
    virtual CString GetProfileString(const wchar_t* section, const wchar_t* entry, const wchar_t* defaultValue = nullptr);
    // A null value deletes the key; a null entry deletes the section.
    virtual BOOL WriteProfileString(const wchar_t* section, const wchar_t* entry, const wchar_t* value);

    // Replace the owned texts behind m_pszProfileName and m_pszHelpFilePath.
    void SetProfileName(const wchar_t* name);
    void SetHelpFilePath(const wchar_t* path);

    void ParseCommandLine(CCommandLineInfo& info);
    // The recent-file list is not kept; present for the start-up sequence.
    void LoadStdProfileSettings(UINT maxMru = 4);

    virtual void WinHelp(DWORD_PTR data, UINT cmd = HELP_CONTEXT);
    virtual void WinHelpInternal(DWORD_PTR data, UINT cmd = HELP_CONTEXT);

    // The framework's modal windows tell the application while they run: FALSE as one
    // starts, TRUE as it ends; nested ones nest, and they may run on any thread. The base
    // keeps the depth; an application with modeless windows of its own overrides this to hold
    // them while a modal window is up.
    virtual void EnableModeless(BOOL enable);
    BOOL IsModelessEnabled() const { return modelessDisabled_ == 0; }

    HINSTANCE m_hInstance = nullptr;
    const wchar_t* m_lpCmdLine = L"";
    int m_nCmdShow = SW_SHOWNORMAL;
    const wchar_t* m_pszAppName = nullptr;
    const wchar_t* m_pszExeName = nullptr;
    const wchar_t* m_pszProfileName = nullptr;
    const wchar_t* m_pszHelpFilePath = nullptr;

private:
    CString appName_, exeName_, profileName_, helpFilePath_;
    volatile LONG modelessDisabled_ = 0;
};

AFX_API CWinApp* AfxGetApp();
AFX_API CWnd* AfxGetMainWnd();
AFX_API CWinThread* AfxGetThread();
// Fills the application object's instance, command line and module state.
AFX_API BOOL AfxWinInit(HINSTANCE instance, HINSTANCE previous, LPWSTR cmdLine, int cmdShow);
// InitApplication, InitInstance, then Run (or ExitInstance when InitInstance failed).
AFX_API int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR cmdLine, int cmdShow);
// OLE for the thread (OleInitialize); FALSE when it fails.
AFX_API BOOL AfxOleInit();
AFX_API void AfxEnableControlContainer();
