// Threads of the framework: CWinThread::CreateThread, AfxBeginThread's worker form and the
// start-up on the new thread (its thread object and the creator's module state).

#include <afx/afxapp.h>

#include <process.h>

// Defined beside the thread-object slot in afx_app.cpp.
void AfxSetCurrentThreadObject(CWinThread* thread);

namespace {

// What the end of a framework thread does before the thread itself ends.
void FinishThread(BOOL deleteObject) {
    CWinThread* thread = AfxGetThread();
    AfxSetCurrentThreadObject(nullptr);
    AfxSetModuleState(nullptr);
    if (thread && deleteObject && thread->m_bAutoDelete && thread != AfxGetApp()) delete thread;
}

unsigned __stdcall ThreadEntry(void* param) {
    CWinThread* thread = static_cast<CWinThread*>(param);
    AfxSetCurrentThreadObject(thread);
    AfxSetModuleState(thread->m_pModuleState);
    UINT code;
    if (thread->m_pfnThreadProc) {
        code = thread->m_pfnThreadProc(thread->m_pThreadParams);
    } else if (!thread->InitInstance()) {
        code = static_cast<UINT>(thread->ExitInstance());
    } else {
        code = static_cast<UINT>(thread->Run());
    }
    FinishThread(TRUE);
    return code;
}

}  // namespace

CWinThread::CWinThread(AFX_THREADPROC proc, LPVOID param) : m_pfnThreadProc(proc), m_pThreadParams(param) {}

BOOL CWinThread::CreateThread(DWORD createFlags, UINT stackSize, LPSECURITY_ATTRIBUTES security) {
    if (m_hThread) return FALSE;
    m_pModuleState = AfxGetModuleState();
    unsigned id = 0;
    // Always created suspended: the caller's flags decide whether it runs once all is set.
    uintptr_t h = ::_beginthreadex(security, stackSize, ThreadEntry, this, CREATE_SUSPENDED, &id);
    if (!h) return FALSE;
    m_hThread = reinterpret_cast<HANDLE>(h);
    m_nThreadID = id;
    if (!(createFlags & CREATE_SUSPENDED)) ::ResumeThread(m_hThread);  // may end and delete us
    return TRUE;
}

DWORD CWinThread::ResumeThread() { return ::ResumeThread(m_hThread); }

DWORD CWinThread::SuspendThread() { return ::SuspendThread(m_hThread); }

BOOL CWinThread::SetThreadPriority(int priority) { return ::SetThreadPriority(m_hThread, priority); }

int CWinThread::GetThreadPriority() { return ::GetThreadPriority(m_hThread); }

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize, DWORD createFlags,
                           LPSECURITY_ATTRIBUTES security) {
    if (!proc) return nullptr;
    CWinThread* thread = new CWinThread(proc, param);
    if (!thread->CreateThread(createFlags | CREATE_SUSPENDED, stackSize, security)) {
        delete thread;
        return nullptr;
    }
    thread->SetThreadPriority(priority);
    if (!(createFlags & CREATE_SUSPENDED)) thread->ResumeThread();  // from here the thread owns itself
    return thread;
}

void AfxEndThread(UINT exitCode, BOOL deleteObject) {
    FinishThread(deleteObject);
    ::_endthreadex(exitCode);
    for (;;) {
    }  // _endthreadex does not return
}
