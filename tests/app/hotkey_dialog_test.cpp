// The user hot-key dialog on the running program: real key strokes sent with SendInput from
// a helper thread while the dialog's modal loop runs, read back from its record and text.

#include "app_fixture.h"

#include "dialogs/hotkey_dialog.h"

#include <gui_test_support.h>

#include <snarvintl/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <thread>
#include <vector>

using testsupport::DelayedKeys;
using testsupport::KeyInput;
using testsupport::KeyStroke;

namespace {

// Remembers what the dialog showed when it closed and which key-downs reached its window
// (keys the hook took never arrive there).
class RecordingHotKeyDlg : public CHotKeyDlg {
public:
    using CHotKeyDlg::CHotKeyDlg;
    // Filled just before the base close handlers run, because the control can't be asked once the
    // modal run is over.
    CString ShownText;
    std::vector<UINT> KeysSeen;

protected:
    BOOL PreTranslateMessage(MSG* msg) override {
        // Alt combinations such as Alt + F5 arrive as WM_SYSKEYDOWN, so both messages count. The
        // key is noted before the base class sees it, since the base may consume the message.
        if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) KeysSeen.push_back(static_cast<UINT>(msg->wParam));
        return CHotKeyDlg::PreTranslateMessage(msg);
    }
    void OnOK() override {
        ShownText = GetDlgItemText(IDC_HOTKEY_TEXT);
        CHotKeyDlg::OnOK();
    }
    void OnCancel() override {
        ShownText = GetDlgItemText(IDC_HOTKEY_TEXT);
        CHotKeyDlg::OnCancel();
    }
};

// Appends the strokes in the order given, so the keys of one part are all typed before the next
// part begins.
std::vector<INPUT> Join(std::initializer_list<std::vector<INPUT>> parts) {
    std::vector<INPUT> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A key stroke with modifiers held around it.
std::vector<INPUT> Chord(std::vector<WORD> modifiers, WORD vk) {
    std::vector<INPUT> keys;
    for (WORD m : modifiers) keys.push_back(KeyInput(m, false));
    keys.push_back(KeyInput(vk, false));
    keys.push_back(KeyInput(vk, true));
    // Modifiers come up in reverse order: {Ctrl, Shift} with K gives Ctrl down, Shift down, K
    // down, K up, Shift up, Ctrl up. Leaving out a release would keep that modifier held for the
    // keys and tests that follow.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) keys.push_back(KeyInput(*it, true));
    return keys;
}

// Everything but the listed key is zero, so a user key found in the result must come from the run.
HotKeyRecord ListedKey(uint16_t vk) {
    HotKeyRecord r{};
    r.Hotkey = vk;
    return r;
}

struct RunResult {
    INT_PTR Answer = 0;
    HotKeyRecord Record{};
    CString ShownText;
    std::vector<UINT> KeysSeen;
};

// Runs the dialog the way the Activation page does, types the keys and closes it with the
// last key (Enter or Escape). A watchdog cancels a dialog that never closes.
RunResult RunDialog(const HotKeyRecord& start, std::vector<INPUT> keys, WORD closeKey) {
    RecordingHotKeyDlg dialog(&apptest::Sheet());
    // Starts out zeroed, so what it holds afterwards came from pageRecord or from the typed keys.
    dialog.Record = HotKeyRecord{};
    // A static pointer into a local object: it must be cleared before this function returns, or it
    // would dangle.
    CHotKeyDlg::CurrentRecord = &dialog.Record;
    HotKeyRecord pageRecord = start;

    // The closing key goes last, so the keys under test are typed while the dialog is still open.
    keys.push_back(KeyInput(closeKey, false));
    keys.push_back(KeyInput(closeKey, true));
    // Typing has to be arranged before DoModalFor, which blocks this thread until the dialog
    // closes.
    DelayedKeys typing(keys, 400);
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        // Waits at most 100 x 50 ms, about 5 seconds, and notices done within one 50 ms step.
        for (int i = 0; i < 100 && !done; ++i) ::Sleep(50);
        if (!done) {
            // Posted rather than sent, so this thread doesn't wait for the dialog's. A run ended
            // this way answers IDCANCEL, which fails the tests that expect IDOK instead of hanging
            // them.
            if (HWND w = ::FindWindowW(nullptr, L"User-Defined Hot Key")) ::PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
        }
    });

    RunResult result;
    result.Answer = dialog.DoModalFor(&pageRecord);
    // Must be set before the join, which would otherwise last the watchdog's full wait.
    done = true;
    watchdog.join();
    typing.Finish();
    result.Record = dialog.Record;
    result.ShownText = dialog.ShownText;
    result.KeysSeen = dialog.KeysSeen;
    CHotKeyDlg::CurrentRecord = nullptr;
    return result;
}

bool Seen(const RunResult& r, UINT vk) {
    for (UINT k : r.KeysSeen)
        if (k == vk) return true;
    return false;
}

}  // namespace

TEST(HotKeyDialog, FunctionKeyIsTakenWithItsName) {
    // Virtual key codes of function keys run on from F1 = 112: the listed 116 is F5 and the typed
    // F7 is 118.
    RunResult r = RunDialog(ListedKey(116), KeyStroke(VK_F7), VK_RETURN);
    EXPECT_EQ(r.Answer, IDOK);
    EXPECT_EQ(r.Record.UseCombiHotKey, 1);
    EXPECT_EQ(r.Record.HotKeyUser, 118);
    EXPECT_EQ(r.Record.Shift, 0);
    EXPECT_EQ(r.Record.Control, 0);
    EXPECT_EQ(r.Record.UserDefinedHotkey, 1);
    EXPECT_STREQ(r.Record.HotKeyString, LoadResourceString(IDS_KEY_F7).GetString());
    EXPECT_EQ(r.Record.Hotkey, 116) << "the listed key is not the dialog's";
    EXPECT_STREQ(r.ShownText, L"F7");
    EXPECT_FALSE(Seen(r, VK_F7)) << "a taken key must not reach the dialog";
    EXPECT_FALSE(CHotKeyDlg::IsHooked()) << "the hook is removed when the dialog closes";
}

TEST(HotKeyDialog, ModifiedFunctionKeyKeepsItsModifiers) {
    RunResult r = RunDialog(ListedKey(118), Chord({VK_SHIFT}, VK_F11), VK_RETURN);
    EXPECT_EQ(r.Record.HotKeyUser, 122);
    // A held modifier is recorded as 0x8000, not as 1.
    EXPECT_EQ(r.Record.Shift, 0x8000);
    EXPECT_EQ(r.Record.Control, 0);
    EXPECT_STREQ(r.Record.HotKeyString, L"F11");
    EXPECT_STREQ(r.ShownText, L"Shift + F11");
}

TEST(HotKeyDialog, LettersNeedShiftOrCtrl) {
    struct Case {
        std::vector<WORD> Modifiers;
        WORD Key;
        int32_t Shift, Control;
        const wchar_t* Shown;
    };
    // In the first case Ctrl goes down before Shift, yet the text reads Shift + Ctrl: the shown
    // order is fixed and doesn't follow the presses.
    const Case cases[] = {
        {{VK_CONTROL, VK_SHIFT}, 'K', 0x8000, 0x8000, L"Shift + Ctrl + K"},
        {{VK_SHIFT}, 'A', 0x8000, 0, L"Shift + A"},
        {{VK_CONTROL}, 'Z', 0, 0x8000, L"Ctrl + Z"},
    };
    for (const Case& c : cases) {
        HotKeyRecord start = ListedKey(118);
        // A nonzero user function key (117, F6) is preset so that overwriting or clearing it would
        // show.
        start.HotKeyUser = 117;
        RunResult r = RunDialog(start, Chord(c.Modifiers, c.Key), VK_RETURN);
        // The virtual key code of a letter equals its capital character, so the code itself gives
        // the expected name.
        const wchar_t letter[2] = {static_cast<wchar_t>(c.Key), 0};
        EXPECT_EQ(r.Record.UseCombiHotKey, 0) << c.Shown;
        EXPECT_STREQ(r.Record.HotKeyString, letter) << c.Shown;
        EXPECT_EQ(r.Record.Shift, c.Shift) << c.Shown;
        EXPECT_EQ(r.Record.Control, c.Control) << c.Shown;
        EXPECT_EQ(r.Record.HotKeyUser, 117) << "a letter leaves the user function key alone";
        EXPECT_EQ(r.Record.UserDefinedHotkey, 1) << c.Shown;
        EXPECT_STREQ(r.ShownText, c.Shown);
        EXPECT_FALSE(Seen(r, c.Key)) << c.Shown;
    }
}

TEST(HotKeyDialog, OtherKeysAreRefusedAndPassedOn) {
    struct Case {
        std::vector<INPUT> Keys;
        UINT Vk;
        const char* Name;
    };
    const Case cases[] = {
        {KeyStroke('K'), 'K', "K alone"},
        {KeyStroke(VK_F1), VK_F1, "F1"},
        {KeyStroke(VK_F12), VK_F12, "F12"},
        {KeyStroke('5'), '5', "a digit"},
        {Chord({VK_SHIFT}, '7'), '7', "Shift + digit"},
        {Chord({VK_MENU}, VK_F5), VK_F5, "Alt + F5"},
    };
    // F1 asks for help, which is not installed here: its notice is answered.
    apptest::MessageBoxAnswers answers(IDOK);
    for (const Case& c : cases) {
        HotKeyRecord start = ListedKey(116);
        RunResult r = RunDialog(start, c.Keys, VK_RETURN);
        EXPECT_EQ(r.Answer, IDOK) << c.Name;
        EXPECT_EQ(r.Record.UserDefinedHotkey, 0) << c.Name << ": only a taken key makes the key user-defined";
        EXPECT_STREQ(r.Record.HotKeyString, L"") << c.Name;
        EXPECT_EQ(r.Record.HotKeyUser, 0) << c.Name;
        EXPECT_EQ(r.Record.Shift, 0) << c.Name;
        EXPECT_TRUE(Seen(r, c.Vk)) << c.Name << " must reach the dialog";
    }
}

TEST(HotKeyDialog, CancelPutsTheRecordBack) {
    HotKeyRecord start{};
    start.Hotkey = 116;
    start.UserDefinedHotkey = 0;
    start.HotKeyUser = 120;
    start.UseCombiHotKey = 1;
    wcscpy(start.HotKeyString, L"F9");
    // F7 would leave 118 as the user key; Ctrl + Q would change the name, Control and
    // UseCombiHotKey. Cancel therefore has real changes to undo.
    RunResult r = RunDialog(start, Join({KeyStroke(VK_F7), Chord({VK_CONTROL}, 'Q')}), VK_ESCAPE);
    EXPECT_EQ(r.Answer, IDCANCEL);
    EXPECT_STREQ(r.ShownText, L"Ctrl + Q") << "the keys were taken while the dialog ran";
    // Compares raw bytes, so characters left behind the end of the key name count as a difference
    // too.
    EXPECT_EQ(0, std::memcmp(&r.Record, &start, sizeof(start))) << "Cancel restores every field";
    EXPECT_FALSE(CHotKeyDlg::IsHooked());
}

TEST(HotKeyDialog, OkKeepsAnEarlierUserKey) {
    HotKeyRecord start{};
    start.Hotkey = 116;
    start.Control = 0x8000;
    start.UseCombiHotKey = 0;
    wcscpy(start.HotKeyString, L"J");
    // Only Enter is typed and UserDefinedHotkey starts at 0, so the 1 expected below can come only
    // from closing with OK.
    RunResult r = RunDialog(start, {}, VK_RETURN);
    EXPECT_EQ(r.Answer, IDOK);
    EXPECT_EQ(r.Record.UserDefinedHotkey, 1) << "OK with a key name in the record uses it";
    EXPECT_STREQ(r.ShownText, L"Ctrl + J");
}

TEST(HotKeyDialog, HookIgnoresKeysWithoutItsDialogInFront) {
    // Called directly as the system would: with no dialog (or another window in front) the
    // key is the next hook's, and the record stays as it is.
    HotKeyRecord record = ListedKey(116);
    // A real record is attached so that a key taken by mistake would leave a trace in it.
    CHotKeyDlg::CurrentRecord = &record;
    CHotKeyDlg* previous = CHotKeyDlg::CurrentDialog;
    CHotKeyDlg::CurrentDialog = nullptr;
    KBDLLHOOKSTRUCT key{};
    key.vkCode = VK_F7;
    // A nonzero result from a low-level keyboard hook swallows the key; 0 lets it through.
    EXPECT_EQ(HotKeyDlgKeyboardProc(HC_ACTION, WM_KEYDOWN, reinterpret_cast<LPARAM>(&key)), 0);
    EXPECT_EQ(record.UserDefinedHotkey, 0);
    EXPECT_EQ(record.HotKeyUser, 0);
    // These statics are shared by the whole test program, so they are put back for the tests that
    // follow.
    CHotKeyDlg::CurrentDialog = previous;
    CHotKeyDlg::CurrentRecord = nullptr;
}
