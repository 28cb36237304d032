// The application object, its message loop, the command line and the program entry.

#include <afx/afxapp.h>

#include <ole2.h>
#include <shellapi.h>

namespace {
// Carries a program from entry to exit. The application object registers itself in the module
// state when it is constructed; AfxWinMain finds it there, AfxWinInit fills in its handles, thread
// id and names, and InitInstance decides whether Run starts pumping. Run alternates idle work with
// messages that pass through PreTranslateMessage before dispatch, and leaves through ExitInstance
// when WM_QUIT arrives. The current thread object is kept per thread, while the OLE flag is shared
// by the whole process.
thread_local CWinThread* t_thread = nullptr;
bool g_oleInitialized = false;
}  // namespace

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

CWinThread::CWinThread() = default;
CWinThread::~CWinThread() {
    // The pointer is thread-local, so this clears it only when the destructor runs on the thread
    // the object stands for.
    if (t_thread == this) t_thread = nullptr;
    if (m_hThread) ::CloseHandle(m_hThread);
}

// The thread object of the calling thread, set by the thread start-up (afx_thread.cpp).
void AfxSetCurrentThreadObject(CWinThread* thread) { t_thread = thread; }

BOOL CWinThread::InitInstance() { return FALSE; }

CWnd* CWinThread::GetMainWnd() { return m_pMainWnd; }

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
    CWnd* main = GetMainWnd();
    if (CWnd::WalkPreTranslateTree(main ? main->m_hWnd : nullptr, msg)) return TRUE;
    // A window outside the main window's tree still gives the main window its chance.
    if (main && main->m_hWnd && msg->hwnd) {
        // GA_ROOTOWNER climbs parents and owners, so a popup owned by the main window resolves to
        // the main window and is not offered to it a second time.
        HWND top = ::GetAncestor(msg->hwnd, GA_ROOTOWNER);
        if (top != main->m_hWnd) return main->PreTranslateMessage(msg);
    }
    return FALSE;
}

BOOL CWinThread::PumpMessage() {
    // GetMessage returns zero for WM_QUIT. The message stays in m_msgCur, where ExitInstance reads
    // the exit code from wParam.
    if (!::GetMessageW(&m_msgCur, nullptr, 0, 0)) return FALSE;
    // A TRUE here means the message is already consumed; dispatching it as well would handle it
    // twice.
    if (!PreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

BOOL CWinThread::OnIdle(LONG count) {
    if (count == 0) AfxDeleteTempMap();
    return FALSE;
}

int CWinThread::Run() {
    t_thread = this;
    bool idle = true;
    LONG idleCount = 0;
    for (;;) {
        // Idle passes go on while the queue is empty and OnIdle asks for more. The base OnIdle
        // returns FALSE at once, so it gets one pass, with count 0, after each burst of messages.
        while (idle && !::PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE))
            if (!OnIdle(idleCount++)) idle = false;
        do {
            if (!PumpMessage()) return ExitInstance();
            // Timer and mouse-move messages do not re-arm idle work; otherwise a steady timer
            // would trigger an idle pass on every tick.
            if (m_msgCur.message != WM_TIMER && m_msgCur.message != WM_MOUSEMOVE && m_msgCur.message != WM_NCMOUSEMOVE) {
                idle = true;
                idleCount = 0;
            }
        } while (::PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE));
    }
}

int CWinThread::ExitInstance() {
    AfxDeleteTempMap();
    return static_cast<int>(m_msgCur.wParam);
}

void CCommandLineInfo::ParseParam(const wchar_t* param, BOOL flag, BOOL) {
    // The first argument that is not a flag becomes the file to open; later ones are ignored.
    if (!flag && m_strFileName.IsEmpty()) {
        m_strFileName = param;
        m_nShellCommand = FileOpen;
    }
}

CWinApp::CWinApp(const wchar_t* appName) {
    if (appName) {
        appName_ = appName;
        // Points into the object's own copy, so the caller's string need not outlive the
        // constructor.
        m_pszAppName = appName_;
    }
    AfxGetAppModuleState()->m_pCurrentWinApp = this;
}

void CWinApp::EnableModeless(BOOL enable) {
    if (enable) {
        // An unmatched TRUE leaves the depth at zero.
        LONG depth = modelessDisabled_;
        while (depth > 0) {
            // The exchange succeeds only if no other thread changed the depth meanwhile. If depth
            // was read as 2 but is now 3, seen is 3 and the next round tries 3 to 2.
            const LONG seen = ::InterlockedCompareExchange(&modelessDisabled_, depth - 1, depth);
            if (seen == depth) break;
            depth = seen;
        }
    } else {
        ::InterlockedIncrement(&modelessDisabled_);
    }
}

CWinApp::~CWinApp() {
    if (AfxGetAppModuleState()->m_pCurrentWinApp == this) AfxGetAppModuleState()->m_pCurrentWinApp = nullptr;
}

BOOL CWinApp::InitApplication() { return TRUE; }
BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() {
    int code = CWinThread::ExitInstance();
    // Balances the one successful OleInitialize recorded by AfxOleInit, so this has to run on the
    // thread that called it.
    if (g_oleInitialized) {
        ::OleUninitialize();
        g_oleInitialized = false;
    }
    return code;
}

void CWinApp::SetHelpFilePath(const wchar_t* path) {
    helpFilePath_ = path ? path : L"";
    // A null path leaves the public pointer null, which keeps "no help file" distinct from an
    // empty path.
    m_pszHelpFilePath = path ? helpFilePath_.GetString() : nullptr;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
    int count = 0;
    LPWSTR* args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!args) return;
    // Index 0 is the program itself. For "app.exe /x a.txt", ParseParam gets "x" as a flag, then
    // "a.txt" as a plain argument marked last.
    for (int i = 1; i < count; ++i) {
        const wchar_t* arg = args[i];
        bool flag = arg[0] == L'/' || arg[0] == L'-';
        info.ParseParam(flag ? arg + 1 : arg, flag, i == count - 1);
    }
    ::LocalFree(args);
}

void CWinApp::LoadStdProfileSettings(UINT) {}

void CWinApp::WinHelp(DWORD_PTR data, UINT cmd) { WinHelpInternal(data, cmd); }
void CWinApp::WinHelpInternal(DWORD_PTR, UINT) {}

CWinApp* AfxGetApp() { return AfxGetAppModuleState()->m_pCurrentWinApp; }

CWinThread* AfxGetThread() {
    if (t_thread) return t_thread;
    CWinApp* app = AfxGetApp();
    // Before Run sets the thread pointer, for example during InitInstance, the application object
    // still answers on the thread that AfxWinInit recorded. Other threads without an object get
    // null.
    return app && app->m_nThreadID == ::GetCurrentThreadId() ? app : nullptr;
}

CWnd* AfxGetMainWnd() {
    CWinThread* thread = AfxGetThread();
    return thread ? thread->GetMainWnd() : nullptr;
}

BOOL AfxWinInit(HINSTANCE instance, HINSTANCE, LPWSTR cmdLine, int cmdShow) {
    AFX_MODULE_STATE* state = AfxGetAppModuleState();
    state->m_hCurrentInstanceHandle = instance;
    if (!state->m_hCurrentResourceHandle) state->m_hCurrentResourceHandle = instance;
    CWinApp* app = AfxGetApp();
    if (!app) return FALSE;
    app->m_hInstance = instance;
    app->m_lpCmdLine = cmdLine ? cmdLine : L"";
    app->m_nCmdShow = cmdShow;
    app->m_nThreadID = ::GetCurrentThreadId();
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(instance, path, MAX_PATH);
    const wchar_t* name = wcsrchr(path, L'\\');
    CString exe = name ? name + 1 : path;
    // "C:\Tools\demo.exe" gives "demo.exe", then "demo". Requiring a position above 0 keeps a name
    // that merely begins with a dot.
    if (int dot = exe.ReverseFind(L'.'); dot > 0) exe = exe.Left(dot);
    // Static because the application object and the module state keep raw pointers to this text
    // after the function returns.
    static CString exeName;
    exeName = exe;
    app->m_pszExeName = exeName;
    if (!app->m_pszAppName) app->m_pszAppName = exeName;
    state->m_lpszCurrentAppName = app->m_pszAppName;
    return TRUE;
}

int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR cmdLine, int cmdShow) {
    CWinApp* app = AfxGetApp();
    if (!app || !AfxWinInit(instance, previous, cmdLine, cmdShow)) return 1;
    if (!app->InitApplication()) return 1;
    if (!app->InitInstance()) {
        // The failed start may already have made a window; it is destroyed before ExitInstance
        // shuts OLE down.
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) app->m_pMainWnd->DestroyWindow();
        int code = app->ExitInstance();
        // A start-up that failed never ends with success.
        return code ? code : 1;
    }
    return app->Run();
}

BOOL AfxOleInit() {
    if (g_oleInitialized) return TRUE;
    // S_FALSE, meaning COM was already initialised on this thread, counts as success and needs its
    // OleUninitialize too.
    if (FAILED(::OleInitialize(nullptr))) return FALSE;
    g_oleInitialized = true;
    return TRUE;
}

void AfxEnableControlContainer() {}
