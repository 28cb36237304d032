#pragma once
// RAII holders for kernel resources beyond handles.h: files (whose failure value is
// INVALID_HANDLE_VALUE), loaded modules, mutexes with a scoped release, LocalAlloc'd memory.

#include <windows.h>

#include <utility>

#include <win/handles.h>

namespace win {

namespace detail {
inline void ReleaseModule(HMODULE h) noexcept { ::FreeLibrary(h); }
inline void FreeLocal(HLOCAL h) noexcept { ::LocalFree(h); }
inline void CloseFind(HANDLE h) noexcept { ::FindClose(h); }
}  // namespace detail

using ModuleHandle = UniqueHandle<HMODULE, detail::ReleaseModule>;
using LocalMemory = UniqueHandle<HLOCAL, detail::FreeLocal>;
// A mutex is a kernel handle; ScopedMutexRelease releases one acquisition of it.
using MutexHandle = KernelHandle;

// Loads a DLL of the system folder by its full path (never by a bare name, which the DLL search
// order could answer from the program's or the current folder).
inline ModuleHandle LoadSystemLibrary(const wchar_t* fileName) noexcept {
    wchar_t path[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || !fileName) return ModuleHandle();
    size_t len = n;
    if (path[len - 1] != L'\\') path[len++] = L'\\';
    for (const wchar_t* p = fileName; *p; ++p) {
        if (len + 1 >= MAX_PATH) return ModuleHandle();
        path[len++] = *p;
    }
    path[len] = L'\0';
    return ModuleHandle(::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

// CreateFileW reports failure as INVALID_HANDLE_VALUE, which cannot be a template argument.
inline KernelHandle FileHandle(HANDLE h) noexcept { return KernelHandle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

// A FindFirstFileW search (INVALID_HANDLE_VALUE on failure as well).
class FindHandle {
public:
    explicit FindHandle(HANDLE h) noexcept : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    HANDLE get() const noexcept { return h_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(h_); }

private:
    UniqueHandle<HANDLE, detail::CloseFind> h_;
};

// Releases a mutex the caller has acquired, once, when it goes out of scope.
class ScopedMutexRelease {
public:
    explicit ScopedMutexRelease(HANDLE mutex) noexcept : mutex_(mutex) {}
    ~ScopedMutexRelease() {
        if (mutex_) ::ReleaseMutex(mutex_);
    }
    ScopedMutexRelease(const ScopedMutexRelease&) = delete;
    ScopedMutexRelease& operator=(const ScopedMutexRelease&) = delete;
    // Hands the release back to the caller (nothing happens at scope end).
    void dismiss() noexcept { mutex_ = nullptr; }

private:
    HANDLE mutex_;
};

}  // namespace win
