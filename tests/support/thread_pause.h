#pragma once
// The threads of this process, and a pause of the ones a step started: what a loaded machine
// does to a thread that gets no core for a while, made to happen on purpose.

#include <windows.h>

#include <tlhelp32.h>

#include <win/handles.h>

#include <set>
#include <thread>
#include <vector>

namespace testsupport {

inline std::set<DWORD> ThreadsOfThisProcess() {
    std::set<DWORD> ids;
    const HANDLE raw = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (raw == INVALID_HANDLE_VALUE) return ids;
    const win::KernelHandle snapshot(raw);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(raw, &entry); more; more = ::Thread32Next(raw, &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    return ids;
}

// Suspends every thread of this process that is not in `before` (nor the caller) and resumes
// them after ms. The resuming thread exists before anything is suspended and does nothing but
// wait and resume, so it never waits on a lock a suspended thread may hold.
class ThreadPause {
public:
    ThreadPause(const std::set<DWORD>& before, DWORD ms) : go_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        for (DWORD id : ThreadsOfThisProcess()) {
            if (before.count(id) || id == ::GetCurrentThreadId()) continue;
            if (HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, id)) handles_.emplace_back(thread);
        }
        resumer_ = std::thread([this, ms] {
            ::WaitForSingleObject(go_.get(), INFINITE);
            ::Sleep(ms);
            for (const auto& thread : handles_) ::ResumeThread(thread.get());
        });
        for (const auto& thread : handles_) ::SuspendThread(thread.get());
        ::SetEvent(go_.get());
    }
    ~ThreadPause() { resumer_.join(); }
    ThreadPause(const ThreadPause&) = delete;
    ThreadPause& operator=(const ThreadPause&) = delete;

    size_t Count() const { return handles_.size(); }

private:
    win::KernelHandle go_;
    std::vector<win::KernelHandle> handles_;
    std::thread resumer_;
};

}  // namespace testsupport
