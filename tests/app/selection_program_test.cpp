// Region selections in the program as a user runs it: Snarv.exe as its own process, armed
// from its Capture button, the hot key, the drag and the keys typed with SendInput. A second
// start during a selection disarms the capture and leaves the overlay up; what ends that
// overlay must take all of it away, and the next capture must work once.

#include "program_runner.h"

#include <gui_test_support.h>

#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

using namespace programtest;

namespace {

const wchar_t* const kPreset = L"TobekDefaultID_10981";
const wchar_t* const kOverlayClasses[] = {L"CreateSimulationScreenWndProc", L"CreateBackupScreenWndProc"};
constexpr int kCaptureButton = 1602;
constexpr int kTrayRestore = 32782;  // Restore in the tray icon's menu
constexpr RECT kPatternRect = {180, 140, 460, 380};

// The settings file of a first start that chose a rectangle to a numbered PNG file, on F7,
// with no dialog, box, magnifier or delay.
void WriteSettings(const std::wstring& file, const std::wstring& captures, bool magnifier) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
    const std::vector<std::pair<std::wstring, std::wstring>> keys = {
        {L"Source", L"3"},           {L"Destination", L"8"},        {L"CaptureDir", captures},
        {L"CaptureFileName", L"cut"}, {L"File extension", L"png"},  {L"FilterID", L"1803"},
        {L"AutomaticNaming", L"1"},  {L"StartNumberBMP", L"0"},     {L"Hotkey", L"118"},
        {L"UserDefinedHotkey", L"0"}, {L"DelayMode", L"0"},         {L"ShowReadyToCapture", L"0"},
        {L"ShowFileAlreadyExist", L"0"}, {L"NotifyEndCapture", L"0"}, {L"ShowResizeableBox", L"0"},
        {L"UseZoomIn", magnifier ? L"1" : L"0"},        {L"HideIconWhenCapturing", L"0"}, {L"CaptureCursor", L"0"},
        {L"ColorType", L"1"},        {L"ScaleMethod", L"1"},        {L"ScaleWidth", L"100"},
        {L"ScaleHeight", L"100"},    {L"BorderPixels", L"0"},       {L"EnableSounds", L"0"}};
    std::wstring text = L"[CaptureInfo]\r\nPresetList=" + std::wstring(kPreset) + L"*\r\nCurrentPreset=" + kPreset +
                        L"\r\n[" + kPreset + L"]\r\n";
    for (const auto& [key, value] : keys) text += key + L"=" + value + L"\r\n";
    std::ofstream out(std::filesystem::path(file), std::ios::binary);
    out << "\xFF\xFE";
    out.write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * sizeof(wchar_t)));
}

// The program's windows of a class, visible or not.
std::vector<HWND> WindowsOfClass(DWORD process, const wchar_t* className) {
    struct Search {
        DWORD process;
        const wchar_t* name;
        std::vector<HWND> found;
    } search{process, className, {}};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(window, &pid);
            wchar_t name[64] = {};
            ::GetClassNameW(window, name, 64);
            if (pid == s->process && wcscmp(name, s->name) == 0) s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The program's magnifier windows.
size_t Magnifiers(DWORD process) { return WindowsOfClass(process, L"SnarvZoomCapture").size(); }

// How many overlay windows the program has (both classes together).
int OverlayWindows(DWORD process) {
    int count = 0;
    for (const wchar_t* name : kOverlayClasses) count += static_cast<int>(WindowsOfClass(process, name).size());
    return count;
}

// Pumps this test's own windows until the condition holds; false on time-out. Taking a
// whole-screen window down is slow under Wine, so callers give a generous bound.
template <class Condition>
bool WaitUntil(Condition condition, DWORD timeoutMs) {
    const DWORD end = ::GetTickCount() + timeoutMs;
    while (!condition()) {
        if (static_cast<LONG>(end - ::GetTickCount()) <= 0) return false;
        testsupport::PumpMessages(20);
    }
    return true;
}

void SendKeys(const std::vector<INPUT>& keys) { testsupport::SendKeysFromHelperThread(keys, 100); }

void MouseButton(bool down) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    ::SendInput(1, &input, sizeof(input));
}

// A drag with the left button in five steps, sent from a helper thread while this one pumps.
void Drag(POINT from, POINT to) {
    std::atomic<bool> done{false};
    std::thread mouse([&] {
        ::SetCursorPos(from.x, from.y);
        ::Sleep(80);
        MouseButton(true);
        ::Sleep(80);
        for (int i = 1; i <= 5; ++i) {
            ::SetCursorPos(from.x + (to.x - from.x) * i / 5, from.y + (to.y - from.y) * i / 5);
            ::Sleep(50);
        }
        MouseButton(false);
        ::Sleep(80);
        done = true;
    });
    while (!done) testsupport::PumpMessages(10);
    mouse.join();
}

// A click that activates the window under the cursor.
void ClickAt(POINT at) {
    std::atomic<bool> done{false};
    std::thread mouse([&] {
        ::SetCursorPos(at.x, at.y);
        ::Sleep(80);
        MouseButton(true);
        ::Sleep(50);
        MouseButton(false);
        ::Sleep(80);
        done = true;
    });
    while (!done) testsupport::PumpMessages(10);
    mouse.join();
}

std::vector<std::wstring> CaptureFiles(const std::wstring& folder) {
    std::vector<std::wstring> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder), error))
        if (entry.path().extension() == L".png") found.push_back(entry.path().wstring());
    return found;
}

// A window of this test that paints the pattern and counts the Enter and Escape presses that
// reach it.
class KeyWitness {
public:
    KeyWitness()
        : pattern_(kPatternRect.right - kPatternRect.left, kPatternRect.bottom - kPatternRect.top),
          window_(kPatternRect, WS_EX_TOPMOST | WS_EX_TOOLWINDOW, -1,
                  [this](HWND hwnd, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
                      if (message == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
                          ++keys_;
                          *result = 0;
                          return true;
                      }
                      if (message == WM_ERASEBKGND) {
                          *result = 1;
                          return true;
                      }
                      if (message != WM_PAINT) return false;
                      PAINTSTRUCT ps;
                      HDC dc = ::BeginPaint(hwnd, &ps);
                      ::BitBlt(dc, 0, 0, kPatternRect.right - kPatternRect.left,
                               kPatternRect.bottom - kPatternRect.top, pattern_.dc(), 0, 0, SRCCOPY);
                      ::EndPaint(hwnd, &ps);
                      *result = 0;
                      return true;
                  }) {
        ::InvalidateRect(window_.hwnd(), nullptr, TRUE);
        ::UpdateWindow(window_.hwnd());
        testsupport::PumpMessages(100);
    }
    HWND hwnd() const { return window_.hwnd(); }
    // Enter and Escape typed with the focus here; true when both arrived.
    bool KeysArrive() {
        if (!testsupport::TakeKeyboardFocus(window_.hwnd())) return false;
        keys_ = 0;
        SendKeys({testsupport::KeyInput(VK_RETURN, false), testsupport::KeyInput(VK_RETURN, true),
                  testsupport::KeyInput(VK_ESCAPE, false), testsupport::KeyInput(VK_ESCAPE, true)});
        return WaitUntil([this] { return keys_ == 2; }, 2000);
    }

private:
    int keys_ = 0;
    testsupport::PatternDC pattern_;
    testsupport::TestWindow window_;
};

// How the user ends the overlay that the second start left behind.
enum class Ending { Escape, AltF4 };

// What disarms the capture during the selection: a second start, or Restore in the tray's menu.
enum class Disarming { SecondStart, TrayRestore };

struct EndingCase {
    const char* Name;
    Ending How;
    bool Magnifier;  // the magnifier is shown during the selection
    Disarming By = Disarming::SecondStart;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.Name; }

class SelectionProgram : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { ::CoUninitialize(); }

    // Starts the program on its own profile and waits for its main window.
    void Start(const wchar_t* name, bool magnifier = false) {
        scratch_ = std::make_unique<Scratch>(name);
        captures_ = scratch_->Root() + L"\\Captures";
        ::CreateDirectoryW(captures_.c_str(), nullptr);
        WriteSettings(scratch_->SettingsFile(), captures_, magnifier);
        program_ = std::make_unique<Program>(*scratch_);
        ASSERT_TRUE(program_->Started());
        sheet_ = program_->WaitForMainWindow();
        ASSERT_NE(sheet_, nullptr) << "no main window";
        ::GetWindowThreadProcessId(sheet_, &process_);
    }

    // The Capture button, then the hot key: the overlay comes up (exactly one).
    void BeginSelection() {
        ::SetCursorPos(2, 2);
        ::PostMessageW(sheet_, WM_COMMAND, MAKEWPARAM(kCaptureButton, BN_CLICKED), 0);
        ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(sheet_); }, 10000)) << "the capture was not armed";
        SendKeys(testsupport::KeyStroke(VK_F7));
        ASSERT_TRUE(WaitUntil([&] { return OverlayWindows(process_) >= 2; }, 10000)) << "no overlay came up";
        testsupport::PumpMessages(300);
        for (const wchar_t* name : kOverlayClasses)
            EXPECT_EQ(WindowsOfClass(process_, name).size(), 1u) << "overlay windows of class " << name;
    }

    void Disarm(Disarming by) {
        if (by == Disarming::SecondStart) {
            StartSecondInstance();
            return;
        }
        ::PostMessageW(sheet_, WM_COMMAND, MAKEWPARAM(kTrayRestore, 0), 0);
        ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(sheet_) != FALSE; }, 10000)) << "the program was not restored";
    }

    // A second start of the program: it tells the running one, which disarms and shows itself.
    void StartSecondInstance() {
        Program second(*scratch_);
        ASSERT_TRUE(second.Started());
        EXPECT_NE(second.WaitForExit(), 0);
        ASSERT_TRUE(WaitUntil([&] { return ::IsWindowVisible(sheet_) != FALSE; }, 10000))
            << "the running instance did not come forward";
    }

    void End(Ending how) {
        if (how == Ending::Escape) {
            SendKeys(testsupport::KeyStroke(VK_ESCAPE));
            return;
        }
        // A click activates the overlay (a one-pixel selection, too small for anything), then
        // Alt+F4 closes it.
        ClickAt(POINT{600, 500});
        SendKeys({testsupport::KeyInput(VK_MENU, false), testsupport::KeyInput(VK_F4, false),
                  testsupport::KeyInput(VK_F4, true), testsupport::KeyInput(VK_MENU, true)});
    }

    std::unique_ptr<Scratch> scratch_;
    std::unique_ptr<Program> program_;
    std::wstring captures_;
    HWND sheet_ = nullptr;
    DWORD process_ = 0;
};

class SelectionProgramEnding : public SelectionProgram, public ::testing::WithParamInterface<EndingCase> {};

}  // namespace

TEST_P(SelectionProgramEnding, AnOverlayWhoseCaptureWasDisarmedGoesWholeAndTheNextCaptureWorksOnce) {
    const EndingCase& c = GetParam();
    KeyWitness witness;
    Start(c.Magnifier ? L"orphan-magnifier" : L"orphan", c.Magnifier);
    BeginSelection();
    EXPECT_EQ(Magnifiers(process_), c.Magnifier ? 1u : 0u);
    Disarm(c.By);
    // The capture is disarmed, but the overlay stays up for the user to end.
    EXPECT_EQ(OverlayWindows(process_), 2);

    End(c.How);
    EXPECT_TRUE(WaitUntil([&] { return OverlayWindows(process_) == 0; }, 15000)) << "an overlay window remains";
    EXPECT_TRUE(WaitUntil([&] { return Magnifiers(process_) == 0; }, 5000)) << "the magnifier remains";
    // The keyboard hook is gone: Enter and Escape reach the focused window of another program.
    EXPECT_TRUE(witness.KeysArrive()) << "Enter and Escape are still swallowed";
    EXPECT_TRUE(CaptureFiles(captures_).empty()) << "ending the overlay captured";

    // The next capture: one overlay, one file, the pixels the user selected on.
    BeginSelection();
    const POINT from = {kPatternRect.left + 20, kPatternRect.top + 30}, to = {kPatternRect.left + 139, kPatternRect.top + 129};
    Drag(from, to);
    ASSERT_TRUE(WaitUntil([&] { return !CaptureFiles(captures_).empty(); }, 15000)) << "nothing was captured";
    EXPECT_TRUE(WaitUntil([&] { return OverlayWindows(process_) == 0; }, 15000)) << "an overlay window remains";
    testsupport::PumpMessages(500);
    const std::vector<std::wstring> files = CaptureFiles(captures_);
    ASSERT_EQ(files.size(), 1u) << "the selection was captured more than once";
    testsupport::DecodedImage image;
    ASSERT_TRUE(testsupport::DecodeImageFile(files[0].c_str(), &image));
    ASSERT_EQ(static_cast<int>(image.Width), to.x - from.x + 1);
    ASSERT_EQ(static_cast<int>(image.Height), to.y - from.y + 1);
    int wrong = 0;
    for (UINT y = 0; y < image.Height; ++y)
        for (UINT x = 0; x < image.Width; ++x)
            wrong += image.At(x, y) != testsupport::PatternDC::PatternAt(from.x - kPatternRect.left + static_cast<int>(x),
                                                                       from.y - kPatternRect.top + static_cast<int>(y));
    EXPECT_EQ(wrong, 0) << "the capture is not the screen the user selected on";
    EXPECT_TRUE(witness.KeysArrive()) << "the keyboard hook outlived the capture";
    EXPECT_EQ(program_->Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, SelectionProgramEnding,
                         ::testing::Values(EndingCase{"escape", Ending::Escape, false},
                                           EndingCase{"alt_f4", Ending::AltF4, false},
                                           EndingCase{"escape_with_magnifier", Ending::Escape, true},
                                           EndingCase{"tray_restore_escape", Ending::Escape, false, Disarming::TrayRestore}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.Name); });

TEST_F(SelectionProgram, ArmingAgainBeforeTheLeftOverlayIsEndedMakesNoSecondOverlay) {
    KeyWitness witness;
    Start(L"rearm");
    BeginSelection();
    StartSecondInstance();
    EXPECT_EQ(OverlayWindows(process_), 2);
    // Armed again from the main window the second start brought forward: still one overlay.
    BeginSelection();
    SendKeys(testsupport::KeyStroke(VK_ESCAPE));
    EXPECT_TRUE(WaitUntil([&] { return OverlayWindows(process_) == 0; }, 15000)) << "an overlay window remains";
    EXPECT_TRUE(witness.KeysArrive()) << "Enter and Escape are still swallowed";
    EXPECT_TRUE(CaptureFiles(captures_).empty());
    EXPECT_EQ(program_->Close(), 0);
}

// With a profile file the program captures at once, without its window; a region selection,
// whatever becomes of it, ends the program.
enum class Outcome { Captured, Discarded, Cancelled };

struct ProfileCase {
    const char* Name;
    Outcome How;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.Name; }

class ProfileSelection : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileSelection, TheProgramEndsAfterItsOneSelection) {
    const ProfileCase& c = GetParam();
    KeyWitness witness;
    const std::wstring name = std::wstring(L"profile-") + std::wstring(c.Name, c.Name + strlen(c.Name));
    Scratch scratch(name.c_str());
    const std::wstring captures = scratch.Root() + L"\\Captures";
    ::CreateDirectoryW(captures.c_str(), nullptr);
    const std::wstring profile = scratch.Root() + L"\\region.ini";
    WriteSettings(profile, captures, false);
    ::SetCursorPos(2, 2);
    Program program(scratch, L"\"" + profile + L"\"");
    ASSERT_TRUE(program.Started());
    DWORD process = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (HWND sheet = program.FindMainWindow(false)) ::GetWindowThreadProcessId(sheet, &process);
            return process && OverlayWindows(process) == 2;
        },
        20000))
        << "no overlay came up";
    testsupport::PumpMessages(300);

    const POINT from = {kPatternRect.left + 10, kPatternRect.top + 10};
    switch (c.How) {
    case Outcome::Captured: Drag(from, POINT{from.x + 119, from.y + 99}); break;
    case Outcome::Discarded: Drag(from, POINT{from.x + 2, from.y + 99}); break;
    case Outcome::Cancelled: SendKeys(testsupport::KeyStroke(VK_ESCAPE)); break;
    }
    EXPECT_GE(program.WaitForExit(20000), 0) << "the program did not end";
    EXPECT_EQ(CaptureFiles(captures).size(), c.How == Outcome::Captured ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ProfileSelection,
                         ::testing::Values(ProfileCase{"captured", Outcome::Captured},
                                           ProfileCase{"discarded", Outcome::Discarded},
                                           ProfileCase{"cancelled", Outcome::Cancelled}),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.Name); });
