// The library's log: start-up (file rotation, "DisableLog", "pculog.configure", the banner),
// entry writing in the thread's ANSI code page, and the scoped performance timer.

#include <pcu/pcu_log.h>

#include <windows.h>

#include <sys/timeb.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <mutex>
#include <string>

#include <afx/afxformat.h>
#include <pcu/pcu_registry.h>
#include <win/kernel.h>

namespace {

// Process-wide and lock-free: set up on the user-interface thread before other threads log,
// read-only afterwards.
struct LogState {
    bool enabled = true;
    bool initialised = false;
    bool performance = true;
    int level = 0;
    wchar_t path[MAX_PATH] = {};
};

LogState& State() {
    static LogState state;
    return state;
}

constexpr const wchar_t* kPcuKey = L"Software\\Tobek\\PCU";

// A file that opens for reading (existing, read sharing allowed) is taken.
bool LogFileInUse(const wchar_t* path) {
    win::KernelHandle f = win::FileHandle(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(f);
}

bool LogFileName(const wchar_t* tempFolder, int n, wchar_t* out) {
    return AfxFormat(out, MAX_PATH, L"%sPCULog%d.txt", tempFolder, n) >= 0;
}

// The folder of the running executable, with its trailing backslash.
std::wstring ModuleFolder() {
    wchar_t path[MAX_PATH] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    std::wstring s(path, n);
    size_t slash = s.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : s.substr(0, slash + 1);
}

}  // namespace

bool PCUGetLocalTimeText(wchar_t* buffer, int capacity) {
    if (!buffer || capacity <= 0) return true;
    buffer[0] = L'\0';
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_s(&local, &now) != 0) return true;
    if (wcsftime(buffer, static_cast<size_t>(capacity), L"%c", &local) == 0) buffer[0] = L'\0';
    return true;
}

int PCUGetLoggingLevel() { return State().level; }

const wchar_t* PCUGetLogFilePath() { return State().enabled ? State().path : L""; }

bool PCUReadLogConfig() {
    std::wstring folder = ModuleFolder();
    if (folder.empty()) return true;
    std::wstring config = folder + L"pculog.configure";
    if (::GetFileAttributesW(config.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    LogState& s = State();
    s.performance = ::GetPrivateProfileIntW(L"logging setting", L"PerformanceLog", 1, config.c_str()) != 0;
    s.level = static_cast<int>(::GetPrivateProfileIntW(L"logging setting", L"LoggingLevel", 0, config.c_str()));
    return true;
}

void PCUWriteLogLine(const wchar_t* text, int level) {
    LogState& s = State();
    if (!s.enabled || level > s.level || !s.path[0]) return;
    try {
        wchar_t when[128];
        PCUGetLocalTimeText(when, 128);
        WStringEx entry;
        entry.Format(L"%s   %s\r\n", when, text ? text : L"");

        // Threads of this process take turns; another process holding the file is waited for
        // briefly (entries are never interleaved, and lost only when the wait runs out).
        static std::mutex writers;
        std::lock_guard<std::mutex> turn(writers);
        win::KernelHandle f;
        for (int attempt = 0; attempt < 100; ++attempt) {
            f = win::FileHandle(
                ::CreateFileW(s.path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (f || ::GetLastError() != ERROR_SHARING_VIOLATION) break;
            ::Sleep(5);
        }
        if (!f) return;
        if (::SetFilePointer(f.get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR)
            return;
        int len = entry.GetLength();
        int bytes = ::WideCharToMultiByte(CP_THREAD_ACP, 0, entry, len, nullptr, 0, nullptr, nullptr);
        if (bytes <= 0) return;
        std::string ansi(static_cast<size_t>(bytes), '\0');
        ::WideCharToMultiByte(CP_THREAD_ACP, 0, entry, len, ansi.data(), bytes, nullptr, nullptr);
        DWORD written = 0;
        ::WriteFile(f.get(), ansi.data(), static_cast<DWORD>(ansi.size()), &written, nullptr);
        ::FlushFileBuffers(f.get());
    } catch (...) {
        // Logging never fails its caller.
    }
}

void PCULog(const wchar_t* text, int level) {
    if (!State().initialised) return;
    PCUWriteLogLine(text, level);
}

void PCULogFormat(int level, const wchar_t* format, ...) {
    if (!State().initialised || !format) return;
    WStringEx line;
    va_list args;
    va_start(args, format);
    line.FormatV(format, args);
    va_end(args);
    PCUWriteLogLine(line, level);
}

bool PCULogInit() {
    LogState& s = State();
    if (s.initialised) return true;
    try {
        DWORD disable = 0;
        if (PCURegReadDWORD(HKEY_LOCAL_MACHINE, kPcuKey, L"DisableLog", disable) && disable == 1) s.enabled = false;

        if (s.enabled) {
            wchar_t temp[MAX_PATH + 1] = {};
            DWORD n = ::GetTempPathW(MAX_PATH, temp);
            if (n == 0 || n >= MAX_PATH) {
                s.enabled = false;
            } else {
                int chosen = 0;
                wchar_t name[MAX_PATH];
                for (int i = 0; i < 4; ++i) {
                    if (LogFileName(temp, i, name) && !LogFileInUse(name)) {
                        chosen = i;
                        break;
                    }
                }
                // Keep one number free for the next start: delete the file after ours.
                if (LogFileName(temp, (chosen + 1) % 4, name)) ::DeleteFileW(name);
                if (!LogFileName(temp, chosen, s.path)) {
                    s.path[0] = L'\0';
                    s.enabled = false;
                }
            }
        }

        if (s.enabled) PCUReadLogConfig();

        if (s.enabled) {
            wchar_t when[128];
            PCUGetLocalTimeText(when, 128);
            wchar_t module[MAX_PATH + 1] = {};
            DWORD m = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
            if (m >= MAX_PATH) module[0] = L'\0';
            WStringEx banner(L"\r\n\r\n***************** New Log **************************\r\n\r\n");
            WStringEx line;
            line.Format(L"Start time: %s\r\n\r\n", when);
            banner += line;
            line.Format(L"Module: %s\r\n", module);
            banner += line;
            PCUWriteLogLine(banner, 0);
        }
    } catch (...) {
        // A failing start leaves the log as far as it got.
    }
    s.initialised = true;
    return true;
}

namespace TBQPCU {

CPCUPerformanceLogger::CPCUPerformanceLogger(const wchar_t* name) : m_name(name) {
    struct __timeb64 now {};
    _ftime64(&now);
    m_startSeconds = now.time;
    m_startMilliseconds = now.millitm;
}

CPCUPerformanceLogger::~CPCUPerformanceLogger() {
    if (!State().performance) return;
    try {
        struct __timeb64 now {};
        _ftime64(&now);
        double elapsed = (static_cast<double>(now.time) + now.millitm / 1000.0) -
                         (static_cast<double>(m_startSeconds) + m_startMilliseconds / 1000.0);
        wchar_t suffix[64];
        AfxFormat(suffix, 64, L" elapsed time: %.3f seconds", elapsed);
        // The name is joined as text, never used as a format. The line keeps to 149 characters;
        // a long name is cut rather than the time.
        WStringEx suffixText(suffix);
        int room = 149 - suffixText.GetLength();
        WStringEx line = (m_name.GetLength() > room ? m_name.Left(room) : m_name) + suffixText;
        PCULog(line, 0);
    } catch (...) {
    }
}

CPCULogger::~CPCULogger() = default;

}  // namespace TBQPCU
