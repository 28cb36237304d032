#pragma once
// Snarv.exe started as its own process on a scratch profile, for the tests that look at the
// program as a user starts it: its windows, its exit code and the files it leaves.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace programtest {

// The folder of this test program, where Snarv.exe and its libraries are built.
std::wstring ProgramFolder();
std::string ReadBytes(const std::wstring& path);
bool Exists(const std::wstring& path);
std::wstring IniString(const std::wstring& file, const wchar_t* section, const wchar_t* key);

// A text of the program's user-interface library (snarvintl.dll beside the test); empty when
// it is missing.
std::wstring ResourceText(UINT id);
// The text of a message box (its static text control).
std::wstring MessageBoxText(HWND box);
constexpr int kMessageBoxTextId = 0xFFFF;

// How a test writes a text file that an editor may have saved.
enum class TextEncoding { Utf16WithMark, Utf16, Utf8, Ansi };
std::string EncodeText(const std::wstring& text, TextEncoding encoding);
void WriteTextFile(const std::wstring& path, const std::wstring& text, TextEncoding encoding);

// A file's bytes and last-write time, to tell "not written" from "written with the same bytes".
struct FileSnapshot {
    bool Exists = false;
    std::string Bytes;
    FILETIME LastWrite = {};
    bool operator==(const FileSnapshot& other) const;
};
FileSnapshot Snapshot(const std::wstring& path);

// Calls done() until it answers true, dispatching this thread's messages between the calls
// (the program may send messages to windows of the test); false after the time-out.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = 20000);
// A key pressed and released through SendInput.
void PressKey(WORD vk);
// A key pressed and released while a modifier key (VK_SHIFT, VK_CONTROL) is held.
void PressKeyWith(WORD modifier, WORD vk);
// A drag with the left button through SendInput, in steps, the cursor resting between them.
void DragMouse(POINT from, POINT to);
// The width and height of a complete PNG file (its signature, then IHDR, and the IEND chunk
// at its end); false for anything else.
bool CompletePngSize(const std::wstring& path, int* width, int* height);

// One scratch profile: APPDATA and TEMP of the program.
class Scratch {
public:
    explicit Scratch(const wchar_t* name);
    const std::wstring& Root() const { return root_; }
    std::wstring SettingsFolder() const { return root_ + L"\\AppData\\Tobek\\Capture17"; }
    std::wstring SettingsFile() const { return SettingsFolder() + L"\\capture.ini"; }
    std::wstring TempFolder() const { return root_ + L"\\Temp"; }

private:
    std::wstring root_;
};

// Records every top-level window that is shown while it lives, in any process: a message hook
// of the tests (show_watch_hook.dll) sees WM_SHOWWINDOW and SWP_SHOWWINDOW before the window
// appears. Made before the program starts; what it saw arrives while this thread dispatches
// messages.
class ShownWindows {
public:
    ShownWindows();
    ~ShownWindows();
    ShownWindows(const ShownWindows&) = delete;
    ShownWindows& operator=(const ShownWindows&) = delete;
    bool Watching() const { return hook_ != nullptr; }
    bool WasShown(HWND window) const;

private:
    static LRESULT CALLBACK Listen(HWND, UINT, WPARAM, LPARAM);
    HMODULE library_ = nullptr;
    HHOOK hook_ = nullptr;
    HWND listener_ = nullptr;
    std::vector<HWND> shown_;
};

class Program {
public:
    Program(const Scratch& scratch, const std::wstring& arguments = L"", const std::wstring& exe = L"",
            const std::vector<std::wstring>& extraEnvironment = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    bool Started() const { return started_; }
    bool Running() const;
    DWORD ProcessId() const { return info_.dwProcessId; }

    // The program's visible main window, or null after the time-out.
    HWND WaitForMainWindow(DWORD timeoutMs = 20000);
    HWND FindMainWindow(bool visibleOnly) const;
    // A visible top-level window of the program (a dialog) that holds the control, or null
    // after the time-out.
    HWND WaitForDialogWith(int controlId, DWORD timeoutMs = 20000) const;
    // The exit code, or -1 when the program still runs after the time-out.
    long WaitForExit(DWORD timeoutMs = 20000);
    // Closes the instance with WM_CLOSE to its main window (hidden or not) when it still runs,
    // and answers its exit code (-1 on time-out).
    long Close(DWORD timeoutMs = 20000);

private:
    PROCESS_INFORMATION info_ = {};
    bool started_ = false;
};

}  // namespace programtest
