// Snarv.exe as its own process on a scratch profile.

#include "program_runner.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace programtest {

namespace {
// FindMainWindow compares the whole title with this, so a longer or shorter title does not match.
const wchar_t* const kTitle = L"Tobek CAPTURE 17";
}

// The folder of the running test program, without a trailing backslash; callers add one before the
// file name.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\'));
}

// A missing file and an empty one both give an empty string, which is why FileSnapshot records
// existence separately.
std::string ReadBytes(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Also true for a folder, since only the attributes are asked for.
bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The default "<missing>" tells an absent key from a key with an empty value, which comes back as
// an empty string.
std::wstring IniString(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
    std::vector<wchar_t> buffer(65536);
    ::GetPrivateProfileStringW(section, key, L"<missing>", buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
    return buffer.data();
}

std::wstring ResourceText(UINT id) {
    std::wstring library = ProgramFolder() + L"\\snarvintl.dll";
    // Loaded as data only, so strings can be read without running any code of the library.
    HMODULE module = ::LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return {};
    wchar_t text[1024] = {};
    ::LoadStringW(module, id, text, ARRAYSIZE(text));
    ::FreeLibrary(module);
    // The buffer starts zeroed, so an id without a string gives an empty text.
    return text;
}

std::wstring MessageBoxText(HWND box) {
    wchar_t text[1024] = {};
    ::GetDlgItemTextW(box, kMessageBoxTextId, text, ARRAYSIZE(text));
    return text;
}

// An empty result means either an empty text or one that the ANSI code page cannot hold. The
// UTF-16 forms are the characters' own bytes in memory, low byte first, and differ only in the
// leading FF FE.
std::string EncodeText(const std::wstring& text, TextEncoding encoding) {
    auto narrow = [&](UINT codePage) {
        std::string out;
        if (text.empty()) return out;
        BOOL lossy = FALSE;
        // Without WC_NO_BEST_FIT_CHARS Windows may swap in a similar letter without reporting a
        // loss. For UTF-8 the call accepts neither this flag nor the pointer to the loss report,
        // so both are left out.
        const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
        BOOL* lossyFlag = codePage == CP_UTF8 ? nullptr : &lossy;
        // The first call only measures. The length is passed explicitly, so no terminating NUL is
        // counted or written.
        int n = ::WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      lossyFlag);
        out.resize(static_cast<size_t>(n));
        ::WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                              lossyFlag);
        // A text the code page cannot hold is no test of that code page.
        if (lossy) out.clear();
        return out;
    };
    switch (encoding) {
    case TextEncoding::Utf8: return narrow(CP_UTF8);
    case TextEncoding::Ansi: return narrow(CP_ACP);
    case TextEncoding::Utf16WithMark:
    case TextEncoding::Utf16: {
        std::string out = encoding == TextEncoding::Utf16WithMark ? std::string("\xFF\xFE", 2) : std::string();
        out.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
        return out;
    }
    }
    return {};
}

void WriteTextFile(const std::wstring& path, const std::wstring& text, TextEncoding encoding) {
    std::string bytes = EncodeText(text, encoding);
    // Binary mode keeps line ends exactly as given, and an existing file is replaced as a whole.
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The write time is compared too, so rewriting a file with identical bytes still counts as a
// change.
bool FileSnapshot::operator==(const FileSnapshot& other) const {
    return Exists == other.Exists && Bytes == other.Bytes && ::CompareFileTime(&LastWrite, &other.LastWrite) == 0;
}

FileSnapshot Snapshot(const std::wstring& path) {
    FileSnapshot snapshot;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return snapshot;
    snapshot.Exists = true;
    snapshot.LastWrite = data.ftLastWriteTime;
    snapshot.Bytes = ReadBytes(path);
    return snapshot;
}

// The condition is tested before the clock, so even a timeout of 0 tests it once. Messages are
// dispatched between tests, which a ShownWindows listener on this thread depends on; the wait of
// at most 20 ms ends early when a message arrives.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    DWORD end = ::GetTickCount() + timeoutMs;
    for (;;) {
        if (done()) return true;
        // The signed difference stays right when the tick count wraps: with end at 0x10 and the
        // clock at 0xFFFFFFF0, 32 ms remain.
        if (static_cast<LONG>(end - ::GetTickCount()) <= 0) return false;
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// Press and release go in one SendInput call, so no other input can fall between them.
void PressKey(WORD vk) {
    INPUT keys[2] = {};
    for (INPUT& key : keys) {
        key.type = INPUT_KEYBOARD;
        key.ki.wVk = vk;
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, keys, sizeof(INPUT));
}

void PressKeyWith(WORD modifier, WORD vk) {
    INPUT keys[4] = {};
    // The first two entries are presses and the last two releases, so the modifier is held for the
    // whole stroke of the other key.
    const WORD order[4] = {modifier, vk, vk, modifier};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = order[i];
        if (i >= 2) keys[i].ki.dwFlags = KEYEVENTF_KEYUP;
    }
    ::SendInput(4, keys, sizeof(INPUT));
}

namespace {

// Carries no coordinates: the button acts wherever the cursor is, so callers place the cursor
// first.
void SendButton(DWORD flags) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    ::SendInput(1, &input, sizeof(INPUT));
}

}  // namespace

// Moves in five steps with pauses, so the target sees a real drag instead of a jump. Over a
// distance of 100 the cursor stops at 20, 40, 60, 80 and 100; multiplying before dividing makes
// the last step land exactly on the end point.
void DragMouse(POINT from, POINT to) {
    ::SetCursorPos(from.x, from.y);
    ::Sleep(80);
    SendButton(MOUSEEVENTF_LEFTDOWN);
    ::Sleep(80);
    for (int i = 1; i <= 5; ++i) {
        ::SetCursorPos(from.x + (to.x - from.x) * i / 5, from.y + (to.y - from.y) * i / 5);
        ::Sleep(50);
    }
    SendButton(MOUSEEVENTF_LEFTUP);
    ::Sleep(80);
}

// Checks that the file starts with the PNG signature and header and ends with the closing chunk,
// so a file still being written is refused. On false, width and height are left untouched.
bool CompletePngSize(const std::wstring& path, int* width, int* height) {
    const std::string bytes = ReadBytes(path);
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    static const char kEnd[] = "\0\0\0\0IEND\xae\x42\x60\x82";
    // 45 bytes is the least a PNG can have here: 8 of signature, 25 of IHDR chunk and 12 of IEND
    // chunk. Testing the size first keeps the later offsets inside the data.
    if (bytes.size() < 8 + 25 + 12 || bytes.compare(0, 8, kSignature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0 ||
        bytes.compare(bytes.size() - 12, 12, kEnd, 12) != 0)
        return false;
    // PNG stores numbers high byte first: 00 00 01 2C gives 300. The width sits at 16, after the
    // signature, the chunk length and the chunk type. The cast stops bytes above 7F from being
    // sign-extended.
    auto be32 = [&](size_t at) {
        unsigned value = 0;
        for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return static_cast<int>(value);
    };
    *width = be32(16);
    *height = be32(20);
    return true;
}

namespace {
// The static window procedure has no object of its own and reaches the watcher through this
// pointer, so only one watcher should live at a time.
ShownWindows* g_watcher = nullptr;
}

// Sets up the listener window before the hook. If the window, the library or its procedure is not
// available, no hook is installed and nothing is recorded.
ShownWindows::ShownWindows() {
    g_watcher = this;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = &ShownWindows::Listen;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SnarvShowWatch";
    ::RegisterClassW(&wc);
    listener_ = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    library_ = ::LoadLibraryW((ProgramFolder() + L"\\show_watch_hook.dll").c_str());
    auto proc = library_ ? reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(::GetProcAddress(library_, "ShowWatchProc")))
                         : nullptr;
    // Thread id 0 hooks every thread on the desktop, including those of other processes, which is
    // why the procedure has to live in a DLL.
    if (listener_ && proc) hook_ = ::SetWindowsHookExW(WH_CALLWNDPROC, proc, library_, 0);
}

// The hook is removed before the library that holds its procedure is released.
ShownWindows::~ShownWindows() {
    if (hook_) ::UnhookWindowsHookEx(hook_);
    if (listener_) ::DestroyWindow(listener_);
    if (library_) ::FreeLibrary(library_);
    g_watcher = nullptr;
}

LRESULT CALLBACK ShownWindows::Listen(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The window that was shown arrives in wParam. Reports from another process get here only
    // while this thread handles messages, as WaitUntil does.
    if (message == WM_APP + 1 && g_watcher) {
        g_watcher->shown_.push_back(reinterpret_cast<HWND>(wParam));
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// Answers from the recorded history, so it stays true after the window has been hidden or
// destroyed.
bool ShownWindows::WasShown(HWND window) const {
    for (HWND shown : shown_)
        if (shown == window) return true;
    return false;
}

Scratch::Scratch(const wchar_t* name) {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its result with a backslash. The name "ini" in process 1234 gives the
    // folder snarv-program-ini-1234.
    root_ = std::wstring(temp) + L"snarv-program-" + name + L"-" + std::to_wstring(::GetCurrentProcessId());
    // Process ids come round again: what an earlier run left here is not this run's.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(root_), ignored);
    // CreateDirectoryW makes one level at a time, so the empty entry, the root itself, has to come
    // first.
    for (const wchar_t* sub : {L"", L"\\AppData", L"\\Temp"}) ::CreateDirectoryW((root_ + sub).c_str(), nullptr);
}

// Starts the program with an environment built here, trying up to three times. The constructor
// does not throw on failure; started_ stays false, and the other methods rely on it.
Program::Program(const Scratch& scratch, const std::wstring& arguments, const std::wstring& exe,
                 const std::vector<std::wstring>& extraEnvironment) {
    std::wstring program = exe.empty() ? ProgramFolder() + L"\\Snarv.exe" : exe;
    std::wstring commandLine = L"\"" + program + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    // This process's environment with the scratch profile in place of the user's.
    std::vector<std::wstring> variables = {L"APPDATA=" + scratch.Root() + L"\\AppData",
                                           L"TEMP=" + scratch.TempFolder(), L"TMP=" + scratch.TempFolder()};
    // Variables passed by the caller are added as they are; the filter below applies only to
    // inherited ones. A SNARV_ setting of the test run therefore reaches the program only when the
    // caller passes it.
    variables.insert(variables.end(), extraEnvironment.begin(), extraEnvironment.end());
    wchar_t* current = ::GetEnvironmentStringsW();
    // The block is a row of NUL-ended strings closed by an empty one, so each step skips a string
    // and its NUL.
    for (const wchar_t* v = current; *v; v += wcslen(v) + 1) {
        std::wstring entry = v;
        // Windows keeps entries such as "=C:=C:\dir"; their name comes out empty here, so they
        // pass the filter and are kept.
        std::wstring name = entry.substr(0, entry.find(L'='));
        if (_wcsicmp(name.c_str(), L"APPDATA") && _wcsicmp(name.c_str(), L"TEMP") && _wcsicmp(name.c_str(), L"TMP") &&
            name.rfind(L"SNARV_", 0) != 0)
            variables.push_back(entry);
    }
    ::FreeEnvironmentStringsW(current);
    std::wstring block;
    for (const auto& v : variables) block += v + L'\0';
    // The extra NUL ends the whole block, as CreateProcessW requires.
    block += L'\0';
    STARTUPINFOW si = {sizeof(si)};
    // Under a loaded Wine a start can fail once and then succeed; a program that cannot start
    // fails every try, and its last error is reported.
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
        if (attempt) ::Sleep(250);
        started_ = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                    CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &info_) != FALSE;
        if (!started_)
            std::fwprintf(stderr, L"CreateProcess of %ls failed with error %lu\n", program.c_str(),
                          ::GetLastError());
    }
}

// A program still running is ended by force, so no test leaves one behind. Without a successful
// start there are no handles to close.
Program::~Program() {
    if (!started_) return;
    if (Running()) ::TerminateProcess(info_.hProcess, 99);
    ::CloseHandle(info_.hThread);
    ::CloseHandle(info_.hProcess);
}

bool Program::Running() const { return started_ && ::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

// Waiting up to 50 ms on the process is also the pause between searches, and it returns at once
// with nullptr if the program exits before showing its window.
HWND Program::WaitForMainWindow(DWORD timeoutMs) {
    DWORD end = ::GetTickCount() + timeoutMs;
    while (static_cast<LONG>(end - ::GetTickCount()) > 0) {
        if (HWND found = FindMainWindow(true)) return found;
        if (::WaitForSingleObject(info_.hProcess, 50) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
}

// The callback cannot capture anything, so the search travels through the LPARAM. It stops at the
// first window that belongs to the process and has the title; with visibleOnly false a hidden one
// counts too.
HWND Program::FindMainWindow(bool visibleOnly) const {
    struct Search {
        DWORD pid;
        bool visible;
        HWND found;
    } search = {info_.dwProcessId, visibleOnly, nullptr};
    ::EnumWindows(
        [](HWND wnd, LPARAM l) -> BOOL {
            auto* s = reinterpret_cast<Search*>(l);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(wnd, &pid);
            wchar_t title[64] = {};
            ::GetWindowTextW(wnd, title, 64);
            if (pid == s->pid && wcscmp(title, kTitle) == 0 && (!s->visible || ::IsWindowVisible(wnd))) {
                s->found = wnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Finds a visible top-level window of the process by a control it contains, not by its title. The
// wait also ends when the process does, so nullptr means either that or a timeout.
HWND Program::WaitForDialogWith(int controlId, DWORD timeoutMs) const {
    struct Search {
        DWORD pid;
        int control;
        HWND found;
    } search = {info_.dwProcessId, controlId, nullptr};
    WaitUntil(
        [&] {
            ::EnumWindows(
                [](HWND wnd, LPARAM l) -> BOOL {
                    auto* s = reinterpret_cast<Search*>(l);
                    DWORD pid = 0;
                    ::GetWindowThreadProcessId(wnd, &pid);
                    if (pid == s->pid && ::IsWindowVisible(wnd) && ::GetDlgItem(wnd, s->control)) {
                        s->found = wnd;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr || !Running();
        },
        timeoutMs);
    return search.found;
}

// -1 stands for a program that never started or did not exit in time.
long Program::WaitForExit(DWORD timeoutMs) {
    if (!started_ || ::WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<long>(code);
}

// Looks for a hidden main window as well. WM_CLOSE is posted, not sent, so a program that does not
// respond cannot block the caller beyond the timeout. If the program has already exited, its exit
// code is returned at once.
long Program::Close(DWORD timeoutMs) {
    if (Running())
        if (HWND main = FindMainWindow(false)) ::PostMessageW(main, WM_CLOSE, 0, 0);
    return WaitForExit(timeoutMs);
}

}  // namespace programtest
