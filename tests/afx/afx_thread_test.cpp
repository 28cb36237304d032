// AfxBeginThread and CWinThread::CreateThread: the worker runs with its parameter, sees its
// own thread object and the creator's module state, honours priority, stack size and
// CREATE_SUSPENDED, and deletes itself unless m_bAutoDelete was cleared.

#include <gtest/gtest.h>

#include <afx/afxapp.h>

#include <atomic>

namespace {

struct Seen {
    LPVOID param = nullptr;
    CWinThread* thread = nullptr;
    AFX_MODULE_STATE* state = nullptr;
    int priority = 0;
    ULONG_PTR stackBytes = 0;
    std::atomic<bool> ran{false};
};

UINT __cdecl RecordingProc(LPVOID param) {
    Seen* seen = static_cast<Seen*>(param);
    seen->param = param;
    seen->thread = AfxGetThread();
    seen->state = AfxGetModuleState();
    seen->priority = ::GetThreadPriority(::GetCurrentThread());
    ULONG_PTR low = 0, high = 0;
    ::GetCurrentThreadStackLimits(&low, &high);
    seen->stackBytes = high - low;
    seen->ran = true;
    return 1234;
}

TEST(AfxThread, WorkerRunsWithItsStateAndKeepsTheObjectWhenAskedTo) {
    AFX_MODULE_STATE creatorState;
    AfxModuleStateScope scope(&creatorState);
    Seen seen;
    CWinThread* thread = AfxBeginThread(RecordingProc, &seen, THREAD_PRIORITY_BELOW_NORMAL, 8u << 20, CREATE_SUSPENDED);
    ASSERT_NE(nullptr, thread);
    ASSERT_NE(nullptr, thread->m_hThread);
    EXPECT_NE(0u, thread->m_nThreadID);
    thread->m_bAutoDelete = FALSE;
    ::Sleep(50);
    EXPECT_FALSE(seen.ran) << "CREATE_SUSPENDED must keep the worker from running";
    EXPECT_EQ(1u, thread->ResumeThread());
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread->m_hThread, 5000));
    DWORD code = 0;
    ASSERT_TRUE(::GetExitCodeThread(*thread, &code));
    EXPECT_EQ(1234u, code);
    EXPECT_EQ(&seen, seen.param);
    EXPECT_EQ(thread, seen.thread);
    EXPECT_EQ(&creatorState, seen.state);
    EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, seen.priority);
    EXPECT_GE(seen.stackBytes, static_cast<ULONG_PTR>(8u << 20));
    EXPECT_EQ(nullptr, AfxGetThread()) << "the creator's own thread object is unchanged";
    delete thread;
}

struct Watched : CWinThread {
    Watched(AFX_THREADPROC proc, LPVOID param, HANDLE deleted) : CWinThread(proc, param), deleted_(deleted) {}
    ~Watched() override { ::SetEvent(deleted_); }
    HANDLE deleted_;
};

UINT __cdecl QuickProc(LPVOID) { return 0; }

TEST(AfxThread, AutoDeletingWorkerDeletesItsObjectOnItsThread) {
    HANDLE deleted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, deleted);
    auto* thread = new Watched(QuickProc, nullptr, deleted);
    ASSERT_TRUE(thread->CreateThread());
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(deleted, 5000));
    ::CloseHandle(deleted);
}

UINT __cdecl EndingProc(LPVOID) {
    AfxEndThread(55);  // ends here: the return below never runs
    return 1;
}

TEST(AfxThread, AfxEndThreadEndsTheWorkerWithItsCodeAndDeletesTheObject) {
    HANDLE deleted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto* thread = new Watched(EndingProc, nullptr, deleted);
    ASSERT_TRUE(thread->CreateThread(CREATE_SUSPENDED));
    HANDLE handle = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), thread->m_hThread, ::GetCurrentProcess(), &handle, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS));
    thread->ResumeThread();
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(handle, 5000));
    DWORD code = 0;
    ::GetExitCodeThread(handle, &code);
    EXPECT_EQ(55u, code);
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(deleted, 0));
    ::CloseHandle(handle);
    ::CloseHandle(deleted);
}

struct UiThread : CWinThread {
    BOOL InitInstance() override {
        initThread = ::GetCurrentThreadId();
        ::PostQuitMessage(7);
        return TRUE;
    }
    DWORD initThread = 0;
};

TEST(AfxThread, ThreadWithoutFunctionRunsInitInstanceAndItsMessageLoop) {
    UiThread thread;
    thread.m_bAutoDelete = FALSE;
    ASSERT_TRUE(thread.CreateThread());
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(thread.m_hThread, 5000));
    DWORD code = 0;
    ::GetExitCodeThread(thread.m_hThread, &code);
    EXPECT_EQ(7u, code);
    EXPECT_EQ(thread.m_nThreadID, thread.initThread);
    EXPECT_FALSE(thread.CreateThread()) << "a thread object starts one thread";
}

}  // namespace
