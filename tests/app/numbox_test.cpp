// The numeric box on real windows: a dialog from an in-memory template holding a
// "QUV60_Numbox" control, driven with messages; the user-interface library's resources.

#include "numbox.h"

#include <afx/afx.h>
#include <tbqctl/tbqctl.h>
#include <tbqutl/tbqutl.h>

#include <gui_test_support.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Failures show the texts, not the bytes of the string object.
void PrintTo(const CString& text, std::ostream* out) {
    *out << '"';
    for (const wchar_t* p = text.GetString(); *p; ++p) *out << (*p < 128 ? static_cast<char>(*p) : '?');
    *out << '"';
}

namespace {

// The ids tell the senders apart in the recorded commands. The two button ids never occur in the
// same dialog: Create makes one button and picks its id.
constexpr int kBoxId = 100;
constexpr int kDefaultButtonId = 200;
constexpr int kOtherButtonId = 201;
constexpr int kUnitListId = 202;

// ---- Message boxes through the seam ------------------------------------------------------

std::vector<UINT> g_messageBoxFlags;
// Answers at once with OK, so no real box can stop a test. Only the flags are kept; their number
// tells how many warnings there were.
int RecordMessageBox(HWND, const wchar_t*, const wchar_t*, UINT flags) {
    g_messageBoxFlags.push_back(flags);
    return IDOK;
}

// Set up once before the first test and undone after the last: the resource library, the box's
// window class and the message box answerer serve all the tests together.
class NumboxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        wchar_t path[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring full(path);
        // Keeps the path up to and including its last separator, so C:\\t\\a.exe becomes
        // C:\\t\\snarvintl.dll. Without a separator npos + 1 wraps to 0 and the bare library name
        // is left.
        full = full.substr(0, full.find_last_of(L"\\/") + 1) + L"snarvintl.dll";
        resources_ = ::LoadLibraryW(full.c_str());
        ASSERT_NE(resources_, nullptr) << "snarvintl.dll beside the test program";
        AfxSetResourceHandle(resources_);
        // The class has to exist before a dialog template can name it; otherwise creating the
        // dialog would fail.
        ASSERT_NE(RegisterNumboxClass(), 0);
        previous_ = AfxSetMessageBoxAnswerer(RecordMessageBox);
    }
    void TearDown() override {
        // The resource handle is cleared before the library is freed, so that it never names an
        // unloaded module.
        AfxSetMessageBoxAnswerer(previous_);
        AfxSetResourceHandle(nullptr);
        if (resources_) ::FreeLibrary(resources_);
    }

private:
    HMODULE resources_ = nullptr;
    AfxMessageBoxAnswerer previous_ = nullptr;
};
// Being a global, it is registered before main starts the tests. Google Test takes ownership of
// the object, so it must not be deleted here.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new NumboxEnvironment);

// ---- An in-memory dialog template --------------------------------------------------------

class TemplateBuilder {
public:
    // Writes the template as a run of 16-bit words, because its strings vary in length and no
    // fixed structure can hold it. The order of the writes is the format itself and must not
    // change.
    TemplateBuilder(DWORD style, short cx, short cy) {
        Dword(style);
        Dword(0);  // extended style
        // The place of the item count is kept as an index, here 4, and not as a pointer, because
        // the vector may move its storage as it grows.
        countAt_ = words_.size();
        Word(0);  // item count
        Word(0);
        Word(0);
        Word(static_cast<WORD>(cx));
        Word(static_cast<WORD>(cy));
        Word(0);  // menu
        Word(0);  // class
        Text(L"Numeric box test");
    }
    // Appends one control. With a class name the name is written out; with null the marker 0xFFFF
    // and a predefined atom take its place, such as 0x0080 for a button or 0x0085 for a combo box.
    void Add(const wchar_t* className, WORD atom, DWORD style, short x, short y, short cx, short cy, WORD id,
             const wchar_t* text = L"") {
        // Each item has to start on a DWORD boundary, so an odd number of words gets one more. The
        // header's 11 words and the title's 17, with its final zero, make 28, so the first item
        // needs none.
        if (words_.size() % 2) Word(0);  // DWORD alignment
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);
        Word(static_cast<WORD>(x));
        Word(static_cast<WORD>(y));
        Word(static_cast<WORD>(cx));
        Word(static_cast<WORD>(cy));
        Word(id);
        if (className) {
            Text(className);
        } else {
            Word(0xFFFF);
            Word(atom);
        }
        Text(text);
        Word(0);  // no creation data
        // The header's count grows with each control, so the template is complete after every Add.
        ++words_[countAt_];
    }
    // Points into the vector, so it holds only until the next Add and while the builder lives.
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void Word(WORD w) { words_.push_back(w); }
    void Dword(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    void Text(const wchar_t* s) {
        for (; *s; ++s) Word(static_cast<WORD>(*s));
        Word(0);
    }
    std::vector<WORD> words_;
    size_t countAt_ = 0;
};

// ---- The host dialog: records what reaches it --------------------------------------------

struct Command {
    int id;
    int code;
    LPARAM lParam;
};

// Records what the box sends to its parent. OnCommand never calls the base class, so OK and Cancel
// are noted but do not close the dialog, and a test can go on after Enter or Escape.
class HostDialog : public CDialog {
public:
    std::vector<Command> commands;
    std::vector<HELPINFO> helps;

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        commands.push_back({LOWORD(wParam), HIWORD(wParam), lParam});
        return TRUE;
    }
    BOOL OnHelpInfo(HELPINFO* info) {
        helps.push_back(*info);
        return TRUE;
    }
    // The box's notification codes, in order.
    std::vector<int> BoxCodes() const {
        std::vector<int> codes;
        for (const Command& c : commands)
            if (c.id == kBoxId) codes.push_back(c.code);
        return codes;
    }
    int Count(int code) const {
        int n = 0;
        // The comparison counts as 1 or 0. Commands from other controls are left out, even when
        // their code is the same.
        for (const Command& c : commands) n += c.id == kBoxId && c.code == code;
        return n;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(HostDialog, CDialog)
    ON_WM_HELPINFO()
END_MESSAGE_MAP()

// Left button state as GetKeyState reports it on this thread.
void SetLeftButtonState(bool down) {
    // Changes the key table of the calling thread only; the high bit, 0x80, means down. Sent mouse
    // messages do not alter this table, so tests set it to match them. The other keys are read
    // first and kept.
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    keys[VK_LBUTTON] = down ? 0x80 : 0;
    ::SetKeyboardState(keys);
}

LPARAM At(POINT p) { return MAKELPARAM(p.x, p.y); }

// The SetUp with arguments hides Google Test's own, so no dialog exists until a test asks for one.
// Tests with a table call TearDown after each row, and the framework calls it once more at the
// end, which the window check there allows for.
class NumboxTest : public ::testing::Test {
protected:
    void Create(bool withDefaultButton = true, bool withUnitList = false) {
        TemplateBuilder t(WS_POPUP | WS_VISIBLE | WS_CAPTION, 200, 80);
        t.Add(NUMBOX_CLASS_NAME, 0, WS_TABSTOP, 10, 10, 60, 14, kBoxId);
        // Without a default button the same place holds a plain one under another id, so that
        // Enter finds no default to press.
        t.Add(nullptr, 0x0080, withDefaultButton ? BS_DEFPUSHBUTTON | WS_TABSTOP : BS_PUSHBUTTON | WS_TABSTOP, 10, 40,
              50, 14, withDefaultButton ? kDefaultButtonId : kOtherButtonId, L"Go");
        if (withUnitList) t.Add(nullptr, 0x0085, CBS_DROPDOWNLIST | WS_VSCROLL, 80, 10, 60, 80, kUnitListId);
        ASSERT_TRUE(host_.CreateIndirect(t.get(), nullptr));
        ::SetWindowPos(host_.m_hWnd, HWND_TOPMOST, 40, 40, 0, 0, SWP_NOSIZE);
        HWND boxWnd = ::GetDlgItem(host_.m_hWnd, kBoxId);
        // The dialog manager made the box from its class name, so the test has to look up the C++
        // object by its window. The permanent lookup gives only an object already attached, and
        // the cast gives null for another type.
        box_ = DYNAMIC_DOWNCAST(WNumbox, CWnd::FromHandlePermanent(boxWnd));
        ASSERT_NE(box_, nullptr);
        // A client area 100 pixels wide (the client edge takes 2 on each side).
        ::SetWindowPos(boxWnd, nullptr, 0, 0, 104, 24, SWP_NOMOVE | SWP_NOZORDER);
        testsupport::PumpMessages(10);
    }
    // The usual set-up of the pages: plain numbers 1..1000, increment 1.
    void SetUp(DWORD style, double value = 10, double minimum = 1, double maximum = 1000) {
        Create();
        ASSERT_TRUE(box_->Initialize(style, 0));
        // The last four arguments are the unit the numbers are in, its scale, the increment and
        // the unit to show.
        ASSERT_TRUE(box_->Setup(minimum, maximum, value, UNITGetUnitArray(4), 17, 0, 1, 17));
        // Dropped after the set-up, so that a test sees only the notifications and warnings it
        // causes itself.
        host_.commands.clear();
        g_messageBoxFlags.clear();
    }
    void TearDown() override {
        SetLeftButtonState(false);
        if (host_.m_hWnd) host_.DestroyWindow();
        testsupport::PumpMessages(5);
    }
    HWND Edit() const { return box_->GetEdit().m_hWnd; }
    CString EditText() const { return CWnd(Edit()).GetWindowText(); }
    // Halfway across but only a quarter of the way down: in an arrow from 0 to 12 that is y = 3.
    // This keeps the point of the up arrow clear of the strip where the two arrows meet.
    POINT Centre(const CRect& r) const { return {(r.left + r.right) / 2, r.top + (r.bottom - r.top) / 4}; }
    // Setting the text of an edit control clears its modified flag, so the flag is raised
    // afterwards to make the text count as typed.
    void Type(const wchar_t* text) {
        ::SetWindowTextW(Edit(), text);
        ::SendMessageW(Edit(), EM_SETMODIFY, TRUE, 0);
    }
    void Key(HWND wnd, UINT message, WPARAM vk, bool repeat = false) {
        // Builds the lParam of a real key message: a repeat count of 1, bit 30 when the key was
        // already down, and bits 30 and 31 for a release.
        LPARAM l = 1 | (repeat ? (1 << 30) : 0) | (message == WM_KEYUP ? (3u << 30) : 0);
        ::SendMessageW(wnd, message, vk, l);
    }

    HostDialog host_;
    WNumbox* box_ = nullptr;
};

TEST_F(NumboxTest, DialogManagerAttachesASelfDeletingBoxWithAClientEdge) {
    SetUp(0x0410);
    // The handle is copied because destroying the window also ends the C++ object. After that box_
    // must not be used, and only the handle can be looked up.
    HWND boxWnd = box_->m_hWnd;
    EXPECT_EQ(::GetWindowLongPtrW(boxWnd, GWL_EXSTYLE), WS_EX_CLIENTEDGE);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(boxWnd, GWLP_WNDPROC)), AfxGetAfxWndProc());
    EXPECT_EQ(EditText(), CString(L"10"));
    EXPECT_EQ(RegisterNumboxClass(), 1);
    ::DestroyWindow(boxWnd);
    EXPECT_EQ(CWnd::FromHandlePermanent(boxWnd), nullptr);
}

TEST_F(NumboxTest, EditPartLeavesEighteenPixelsForTheArrows) {
    SetUp(0x0410);
    CRect client, edit;
    ::GetClientRect(box_->m_hWnd, &client);
    ASSERT_EQ(client.Width(), 100);
    ::GetWindowRect(Edit(), &edit);
    // From the client width of 100 the arrows take 18 and leave 82 for the edit part; with a
    // visual theme it is one pixel less.
    EXPECT_EQ(edit.Width(), TbqIsThemeActive() ? 81 : 82);
    EXPECT_EQ(box_->GetSpinRect().left, TbqIsThemeActive() ? 81 : 82);
    // The up arrow and the down arrow meet at the middle; the strip straddles it.
    EXPECT_EQ(box_->GetUpArrowRect().bottom, box_->GetDownArrowRect().top);
    EXPECT_EQ(box_->GetMiddleStripRect().Height(), 2);
}

struct CommitCase {
    DWORD style;
    const wchar_t* typed;
    double value;
    const wchar_t* text;
    size_t warnings;
};

// Enter turns the text into a value within 1 to 100: 250 becomes 100, -5 becomes 1, the sum 20+3
// is worked out as 23, and abc leaves the old 10. The first two rows differ only in style: one
// warns, the other clamps silently. In the 0x1000 row the maximum does not hold and 250 stays.
TEST_F(NumboxTest, EnterCommitsClampsAndWarnsOnce) {
    const CommitCase cases[] = {
        {0x0800, L"250", 100, L"100", 1},  {0x0400, L"250", 100, L"100", 0}, {0x0800, L"-5", 1, L"1", 1},
        {0x0800, L"42", 42, L"42", 0},     {0x0800, L"abc", 10, L"10", 0},   {0x1000, L"250", 250, L"250", 0},
        {0x0800, L"20+3", 23, L"23", 0},
    };
    for (const CommitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " case " << (&c - cases));
        // Each row gets a new box starting at 10, which is the value the abc row has to fall back
        // to.
        SetUp(c.style, 10, 1, 100);
        Type(c.typed);
        Key(Edit(), WM_KEYDOWN, VK_RETURN);
        EXPECT_DOUBLE_EQ(box_->GetValue(-1), c.value);
        EXPECT_EQ(EditText(), CString(c.text));
        ASSERT_EQ(g_messageBoxFlags.size(), c.warnings);
        if (c.warnings) {
            EXPECT_EQ(g_messageBoxFlags[0], static_cast<UINT>(MB_OK | MB_ICONWARNING));
        }
        // One commit is reported for each Enter, also when the text was clamped or rejected.
        EXPECT_EQ(host_.Count(NBN_VALUECOMMITTED), 1);
        TearDown();
    }
}

TEST_F(NumboxTest, FocusLossCommitsAModifiedTextOnly) {
    SetUp(0x0800, 10, 1, 100);
    ::SetFocus(Edit());
    // Cleared once the edit part has the focus, so that only what leaving it sends is compared.
    host_.commands.clear();
    ::SetFocus(::GetDlgItem(host_.m_hWnd, kDefaultButtonId));
    EXPECT_EQ(host_.BoxCodes(), std::vector<int>{NBN_KILLFOCUS});
    ::SetFocus(Edit());
    Type(L"500");
    host_.commands.clear();
    ::SetFocus(::GetDlgItem(host_.m_hWnd, kDefaultButtonId));
    // The commit comes before the loss of focus, so a parent that reads the value on NBN_KILLFOCUS
    // already gets the clamped 100.
    EXPECT_EQ(host_.BoxCodes(), (std::vector<int>{NBN_VALUECOMMITTED, NBN_KILLFOCUS}));
    EXPECT_EQ(EditText(), CString(L"100"));
    EXPECT_EQ(g_messageBoxFlags.size(), 1u);
}

TEST_F(NumboxTest, GetValueClampsTheTypedTextAndLeavesIt) {
    SetUp(0x0800, 10, 1, 100);
    ::SetWindowTextW(Edit(), L"250");
    // Reading is not committing: the result is held at 100, while the text stays at 250 and no
    // warning appears.
    EXPECT_DOUBLE_EQ(box_->GetValue(-1), 100);
    EXPECT_EQ(EditText(), CString(L"250"));
    EXPECT_TRUE(g_messageBoxFlags.empty());
}

TEST_F(NumboxTest, UnitZeroShowsTheTruncatedInteger) {
    SetUp(0x0410, 10, -100, 100);
    ASSERT_TRUE(box_->SetUnit(0));
    // The fraction is cut off toward zero, not rounded: 12.9 shows 12, and -3.7 shows -3 where
    // rounding down would show -4.
    const std::pair<double, const wchar_t*> cases[] = {{12.9, L"12"}, {-3.7, L"-3"}, {0.4, L"0"}};
    for (const auto& [value, text] : cases) {
        box_->SetValue(value);
        EXPECT_EQ(EditText(), CString(text));
    }
}

TEST_F(NumboxTest, UnitChangeHoldsTheIncrementWithinTheMaximum) {
    // A step larger than the maximum is held at the maximum: one step down from 0 goes to minus
    // the maximum, not to minus the step.
    struct HoldCase {
        DWORD style;
        double minimum, maximum;
        int unitOfNumbers;
        double scale;
        int unit;  // chosen after the set-up (which chose the numbers' own unit)
        const wchar_t* stepped;
    };
    // 96 pixels to the inch divided by 2.54 centimetres to the inch gives pixels per centimetre;
    // times 100000 that is about 3779527.56.
    const double pixelScale = 96 * 100000 / 2.54;
    const HoldCase cases[] = {
        // The set-up's own unit change: the numbers' step of 1 is more than the maximum 0.5.
        {0x0410, -10, 0.5, 17, 0, 17, L"-0.5"},
        // Pixels to inches: an inch's automatic step of 0.125 in is more than 10 px at 96 dpi.
        {0x0430, -100, 10, 6, pixelScale, 1, L"-0.104 in"},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << c.unit);
        Create();
        ASSERT_TRUE(box_->Initialize(c.style, 0));
        ASSERT_TRUE(box_->Setup(c.minimum, c.maximum, 0, UNITGetUnitArray(4), c.unitOfNumbers, c.scale, 1,
                                c.unitOfNumbers));
        ASSERT_TRUE(box_->SetUnit(c.unit));
        // The step is cut to the maximum in both rows. In the first, 1 becomes 0.5. In the second,
        // 0.125 in would be 12 px, more than the 10 allowed, so the step is 10 / 96 in, shown as
        // 0.104.
        EXPECT_DOUBLE_EQ(box_->GetIncrement(-1), box_->GetMaximum());
        Key(Edit(), WM_KEYDOWN, VK_DOWN);
        Key(Edit(), WM_KEYUP, VK_DOWN);
        EXPECT_EQ(EditText(), CString(c.stepped));
        // The value itself, before the text rounds it.
        EXPECT_NEAR(box_->GetStoredValue(), -box_->GetMaximum(), 1e-6);
        TearDown();
    }
}

TEST_F(NumboxTest, HeldArrowStepsRepeatsAcceleratesAndPausesOffTheArrow) {
    SetUp(0x0800, 10, 1, 1000);
    // Set before the press is sent, so that the key state agrees with the mouse messages for as
    // long as the arrow is held.
    SetLeftButtonState(true);
    POINT up = Centre(box_->GetUpArrowRect());
    ::SendMessageW(box_->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, At(up));
    EXPECT_EQ(box_->GetValue(17), 11);  // one step at once
    EXPECT_EQ(host_.Count(NBN_STEP), 1);
    EXPECT_EQ(::GetCapture(), box_->m_hWnd);
    ::SendMessageW(box_->m_hWnd, WM_TIMER, NUMBOX_TIMER_DELAY, 0);
    EXPECT_EQ(box_->GetValue(17), 11);  // the first delay only starts the repeat
    // Timer ticks are sent by hand and nothing pumps messages in between, so real timers cannot
    // add steps. 29 ticks take 11 to 40, and the thirtieth is worth ten steps and gives 50.
    for (int i = 0; i < 29; ++i) ::SendMessageW(box_->m_hWnd, WM_TIMER, NUMBOX_TIMER_REPEAT, 0);
    EXPECT_EQ(box_->GetValue(17), 40);
    ::SendMessageW(box_->m_hWnd, WM_TIMER, NUMBOX_TIMER_REPEAT, 0);  // 3000 ms of repeating
    EXPECT_EQ(box_->GetValue(17), 50);
    // Off the arrow: paused, and the acceleration starts again.
    ::SendMessageW(box_->m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, 5));
    ::SendMessageW(box_->m_hWnd, WM_TIMER, NUMBOX_TIMER_REPEAT, 0);
    EXPECT_EQ(box_->GetValue(17), 50);
    ::SendMessageW(box_->m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, At(up));
    ::SendMessageW(box_->m_hWnd, WM_TIMER, NUMBOX_TIMER_REPEAT, 0);
    // One step again and not ten, because leaving the arrow has reset the acceleration.
    EXPECT_EQ(box_->GetValue(17), 51);
    host_.commands.clear();
    SetLeftButtonState(false);
    ::SendMessageW(box_->m_hWnd, WM_LBUTTONUP, 0, At(up));
    // Releasing the button commits the value once for the whole spin, and only then reports its
    // end.
    EXPECT_EQ(host_.BoxCodes(), (std::vector<int>{NBN_VALUECOMMITTED, NBN_SPINEND}));
    EXPECT_NE(::GetCapture(), box_->m_hWnd);
}

TEST_F(NumboxTest, SpinningToTheLimitNeverWarns) {
    // The box starts at its maximum, and this style warns when a typed number is too large. The
    // press, the repeat and the Up key all push against the limit and have to stay at 1000 in
    // silence.
    SetUp(0x0800, 1000, 1, 1000);
    SetLeftButtonState(true);
    POINT up = Centre(box_->GetUpArrowRect());
    ::SendMessageW(box_->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, At(up));
    ::SendMessageW(box_->m_hWnd, WM_TIMER, NUMBOX_TIMER_DELAY, 0);
    ::SendMessageW(box_->m_hWnd, WM_TIMER, NUMBOX_TIMER_REPEAT, 0);
    SetLeftButtonState(false);
    ::SendMessageW(box_->m_hWnd, WM_LBUTTONUP, 0, At(up));
    Key(Edit(), WM_KEYDOWN, VK_UP);
    Key(Edit(), WM_KEYUP, VK_UP);
    EXPECT_EQ(EditText(), CString(L"1000"));
    EXPECT_TRUE(g_messageBoxFlags.empty());
}

TEST_F(NumboxTest, DraggingTheStripAddsOneIncrementPerPixel) {
    SetUp(0x0410, 10, 1, 1000);
    SetLeftButtonState(true);
    CRect strip = box_->GetMiddleStripRect();
    POINT p = {(strip.left + strip.right) / 2, strip.top};
    ::SendMessageW(box_->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, At(p));
    ::SendMessageW(box_->m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(p.x, p.y - 7));
    // The value follows the distance from where the button went down, not from the last move: 7
    // pixels up gives 10 + 7 = 17, and going back to 4 gives 14, not 20 or 21.
    EXPECT_EQ(box_->GetValue(17), 17);
    ::SendMessageW(box_->m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(p.x, p.y - 4));
    EXPECT_EQ(box_->GetValue(17), 14);
    // A drag sends no step notifications; the parent hears of it on release.
    EXPECT_EQ(host_.Count(NBN_STEP), 0);
    SetLeftButtonState(false);
    ::SendMessageW(box_->m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y - 4));
    EXPECT_EQ(host_.BoxCodes(), (std::vector<int>{NBN_VALUECOMMITTED, NBN_SPINEND}));
}

TEST_F(NumboxTest, UpAndDownKeysStepOncePerPress) {
    struct KeyCase {
        DWORD style;
        WPARAM vk;
        double after;
        std::vector<int> codes;
    };
    const KeyCase cases[] = {
        {0x0410, VK_UP, 11, {NBN_STEP, NBN_VALUECOMMITTED, NBN_SPINEND}},
        {0x0410, VK_DOWN, 9, {NBN_STEP, NBN_VALUECOMMITTED, NBN_SPINEND}},
        {0x0414, VK_UP, 10, {}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " key " << c.vk);
        SetUp(c.style);
        Key(Edit(), WM_KEYDOWN, c.vk);
        Key(Edit(), WM_KEYDOWN, c.vk, true);  // auto-repeat: the timers repeat instead
        Key(Edit(), WM_KEYDOWN, c.vk, true);
        EXPECT_EQ(box_->GetValue(17), c.after);
        Key(Edit(), WM_KEYUP, c.vk);
        // The press, two automatic repeats and the release together amount to one step and one
        // commit. With style 0x0414 the keys do nothing and the list stays empty.
        EXPECT_EQ(host_.BoxCodes(), c.codes);
        TearDown();
    }
}

TEST_F(NumboxTest, EnterPressesTheDefaultButtonOrOkAndEscapeCancels) {
    for (bool withDefault : {true, false}) {
        SCOPED_TRACE(withDefault ? "default button" : "no default button");
        Create(withDefault);
        ASSERT_TRUE(box_->Initialize(0x0410, 0));
        ASSERT_TRUE(box_->Setup(1, 100, 10, UNITGetUnitArray(4), 17, 0, 1, 17));
        host_.commands.clear();
        Type(L"33");
        Key(Edit(), WM_KEYDOWN, VK_RETURN);
        // Exactly two commands, in this order: the box's commit, then the button. The button's
        // handler can therefore already read 33. Without a default button OK is sent instead.
        ASSERT_EQ(host_.commands.size(), 2u);
        EXPECT_EQ(host_.commands[0].id, kBoxId);
        EXPECT_EQ(host_.commands[0].code, static_cast<int>(NBN_VALUECOMMITTED));
        EXPECT_EQ(host_.commands[1].id, withDefault ? kDefaultButtonId : IDOK);
        EXPECT_EQ(box_->GetValue(17), 33);
        host_.commands.clear();
        Key(Edit(), WM_KEYDOWN, VK_ESCAPE);
        // Escape sends Cancel alone, with no commit before it.
        ASSERT_EQ(host_.commands.size(), 1u);
        EXPECT_EQ(host_.commands[0].id, IDCANCEL);
        EXPECT_EQ(host_.commands[0].lParam, 0);
        TearDown();
    }
}

TEST_F(NumboxTest, EditChangesAreReported) {
    SetUp(0x0410);
    ::SendMessageW(Edit(), WM_CHAR, L'5', 1);
    ::SendMessageW(Edit(), WM_CHAR, L'\t', 1);
    Key(Edit(), WM_KEYDOWN, VK_DELETE);
    // Three keys but two reports: the digit and Delete edit the text, while Tab does not.
    EXPECT_EQ(host_.Count(NBN_EDITCHANGE), 2);
}

TEST_F(NumboxTest, UnitCommandsOfThePopup) {
    struct UnitCase {
        WPARAM command;
        int unit;
        bool changed;
    };
    // Commands 9 and 1 become the unit, while 11 and 16 are refused and leave 17 without a
    // notification. 50 goes back to the unit of the set-up.
    const UnitCase cases[] = {{9, 9, true}, {1, 1, true}, {11, 17, false}, {16, 17, false}, {50, 17, true}};
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.command);
        SetUp(0x2410);
        // Going back to 17 would be no change while 17 is still shown, so unit 9 is chosen first
        // and its own notification dropped.
        if (c.command == 50) {
            ::SendMessageW(box_->m_hWnd, WM_COMMAND, 9, 0);
            host_.commands.clear();
        }
        ::SendMessageW(box_->m_hWnd, WM_COMMAND, c.command, 0);
        EXPECT_EQ(box_->GetUnit(), c.unit);
        EXPECT_EQ(host_.Count(NBN_UNITCHANGED), c.changed ? 1 : 0);
        TearDown();
    }
}

TEST_F(NumboxTest, WhatsThisAsksTheParentForHelpOnTheBox) {
    SetUp(0x0410);
    ::SendMessageW(box_->m_hWnd, WM_COMMAND, NUMBOX_CMD_HELP, 0);
    ASSERT_EQ(host_.helps.size(), 1u);
    EXPECT_EQ(host_.helps[0].iCtrlId, kBoxId);
    EXPECT_EQ(host_.helps[0].hItemHandle, box_->m_hWnd);
    EXPECT_EQ(host_.helps[0].iContextType, HELPINFO_WINDOW);
    // The size of HELPINFO in a 64-bit build: three fields of 4 bytes, 4 of padding, two fields of
    // 8 and a POINT of 8.
    EXPECT_EQ(host_.helps[0].cbSize, 40u);
}

TEST_F(NumboxTest, UnitListControlFollowsAndSetsTheUnit) {
    Create(true, true);
    ASSERT_TRUE(box_->Initialize(0x0032, kUnitListId));
    ASSERT_TRUE(box_->Setup(1, 2000, 96, UNITGetUnitArray(4), 6, 96 * 100000 / 2.54, 1, 6));
    HWND list = ::GetDlgItem(host_.m_hWnd, kUnitListId);
    EXPECT_EQ(::SendMessageW(list, CB_GETCOUNT, 0, 0), 6);
    EXPECT_EQ(UNITGetUnitControlValue(host_.m_hWnd, kUnitListId, UNITGetUnitArray(4), 8), 6);
    EXPECT_EQ(box_->GetUnit(), 6);
    // Choosing inches in the list: the box shows the same length in inches.
    int inches = -1;
    // Each entry carries its unit number as item data, so inches, unit 1, are found by that and
    // not by a fixed position in the list.
    for (int i = 0; i < 6; ++i)
        if (::SendMessageW(list, CB_GETITEMDATA, i, 0) == 1) inches = i;
    // CB_SETCURSEL sends no notification, so the test follows it with a WM_COMMAND of its own to
    // announce the choice.
    ASSERT_GE(inches, 0);
    ::SendMessageW(list, CB_SETCURSEL, inches, 0);
    ::SendMessageW(list, WM_COMMAND, MAKEWPARAM(1000, 1), 0);
    EXPECT_EQ(box_->GetUnit(), 1);
    // 96 pixels at 96 to the inch make exactly one inch: the length stays and only its unit
    // changes.
    EXPECT_NEAR(box_->GetValue(1), 1.0, 1e-9);
    // And the box's own unit change moves the list.
    ASSERT_TRUE(box_->SetUnit(3));
    EXPECT_EQ(UNITGetUnitControlValue(host_.m_hWnd, kUnitListId, UNITGetUnitArray(4), 8), 3);
}

// ---- The context menu, read when it opens ---------------------------------------------------

struct MenuSeen {
    bool opened = false;
    std::vector<std::wstring> items;  // each item's text; "-" a separator; " >" ends a popup's
    UINT first = 0, last = 0;         // the commands of the first and the last item
    std::vector<UINT> units;          // command ids of the units popup
    UINT checked = 0;
};
MenuSeen g_menu;
WNDPROC g_boxProc = nullptr;

// Stands in front of the box's own window procedure for a moment. When the first popup opens it
// copies the items and ends the menu, so the menu loop returns without a user. Each message still
// goes on to the box.
LRESULT CALLBACK MenuWatch(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITMENUPOPUP && !g_menu.opened) {
        auto popup = reinterpret_cast<HMENU>(wParam);
        g_menu.opened = true;
        const int count = ::GetMenuItemCount(popup);
        g_menu.first = ::GetMenuItemID(popup, 0);
        g_menu.last = ::GetMenuItemID(popup, count - 1);
        for (int pos = 0; pos < count; ++pos) {
            wchar_t text[64] = {};
            // Built anew for every item, because GetMenuItemInfoW replaces cch with the length of
            // the text it found.
            MENUITEMINFOW info = {sizeof info, MIIM_FTYPE | MIIM_SUBMENU | MIIM_STRING};
            info.dwTypeData = text;
            info.cch = 64;
            ::GetMenuItemInfoW(popup, static_cast<UINT>(pos), TRUE, &info);
            g_menu.items.push_back((info.fType & MFT_SEPARATOR) ? std::wstring(L"-")
                                                                : std::wstring(text) + (info.hSubMenu ? L" >" : L""));
            HMENU units = ::GetSubMenu(popup, pos);
            if (!units) continue;
            for (int i = 0; i < ::GetMenuItemCount(units); ++i) {
                UINT id = ::GetMenuItemID(units, i);
                g_menu.units.push_back(id);
                if (::GetMenuState(units, i, MF_BYPOSITION) & MF_CHECKED) g_menu.checked = id;
            }
        }
        ::EndMenu();
    }
    return ::CallWindowProcW(g_boxProc, wnd, message, wParam, lParam);
}

TEST_F(NumboxTest, ContextMenuOffersTheUnitsTheStyleAllows) {
    struct MenuCase {
        DWORD style;
        int unit;
        bool opens;
        std::vector<std::wstring> items;
        std::vector<UINT> units;
        UINT checked;
    };
    std::vector<UINT> list;
    // The list of units ends with -1, which is no unit and is left out.
    for (const int* u = UNITGetUnitArray(4); *u != -1; ++u) list.push_back(static_cast<UINT>(*u));
    // With style 0x2400 the popup has two more commands, 50 and 0, ahead of the units. 50 is then
    // the checked one, although the box shows unit 17.
    std::vector<UINT> withAutomatic = {50, 0};
    withAutomatic.insert(withAutomatic.end(), list.begin(), list.end());
    const std::vector<std::wstring> withUnits = {L"&What's This?", L"-", L"&Units >", L"-", L"&Properties..."};
    const std::vector<std::wstring> noUnits = {L"&What's This?", L"-", L"&Properties..."};
    const MenuCase cases[] = {
        {0x0400, 9, true, withUnits, list, 9},
        {0x0410, 9, true, noUnits, {}, 0},   // the pages' style: no units, not even an empty popup
        {0x0032, 6, true, noUnits, {}, 0},   // the Image page's width box
        {0x0400, 22, true, noUnits, {}, 0},  // a plain number has no units
        {0x2400, 17, true, withUnits, withAutomatic, 50},
        {0x4400, 9, false, {}, {}, 0},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " unit " << c.unit);
        SetUp(c.style);
        ASSERT_TRUE(box_->SetUnit(c.unit));
        // The focus starts on the button, so finding it on the edit part afterwards shows that the
        // box took it.
        testsupport::TakeKeyboardFocus(host_.m_hWnd);
        ::SetFocus(::GetDlgItem(host_.m_hWnd, kDefaultButtonId));
        g_menu = MenuSeen{};
        // The watch is in place for this one message only. The coordinates -1, -1 are what Windows
        // sends when the menu is asked for from the keyboard.
        g_boxProc = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(box_->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(MenuWatch)));
        ::SendMessageW(box_->m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(box_->m_hWnd), MAKELPARAM(-1, -1));
        ::SetWindowLongPtrW(box_->m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_boxProc));
        EXPECT_EQ(g_menu.opened, c.opens);
        EXPECT_EQ(::GetFocus(), Edit());  // the box takes the focus, menu or not
        if (c.opens) {
            EXPECT_EQ(g_menu.items, c.items);
            EXPECT_EQ(g_menu.first, static_cast<UINT>(NUMBOX_CMD_HELP));
            EXPECT_EQ(g_menu.last, static_cast<UINT>(NUMBOX_CMD_PROPERTIES));
            EXPECT_EQ(g_menu.units, c.units);
            EXPECT_EQ(g_menu.checked, c.checked);
        }
        TearDown();
    }
}

// ---- The properties dialog, driven from a timer inside its modal loop ----------------------

std::function<void(HWND)> g_dialogScript;
// The dialog found by the latest search, or null; the enumeration has no other way to hand its
// result back.
HWND g_dialogSeen = nullptr;

// The host dialog has the class #32770 too, so the class alone is not enough. The properties
// dialog's title begins with a space and the host's does not. Returning FALSE ends the search at
// the first match.
BOOL CALLBACK FindPropertiesDialog(HWND wnd, LPARAM) {
    wchar_t cls[16] = {}, title[64] = {};
    ::GetClassNameW(wnd, cls, 16);
    ::GetWindowTextW(wnd, title, 64);
    if (::lstrcmpW(cls, L"#32770") == 0 && title[0] == L' ' && ::IsWindowVisible(wnd)) {
        g_dialogSeen = wnd;
        return FALSE;
    }
    return TRUE;
}

// Called on each timer tick from within the dialog's modal loop. Until the dialog is visible it
// returns and waits for the next tick; once found, the timer is stopped and the script runs.
void CALLBACK DriveDialog(HWND, UINT, UINT_PTR id, DWORD) {
    g_dialogSeen = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), FindPropertiesDialog, 0);
    if (!g_dialogSeen) return;
    ::KillTimer(nullptr, id);
    // The script is taken out and the global cleared before it runs, so a further tick finds
    // nothing to run a second time.
    auto script = std::move(g_dialogScript);
    g_dialogScript = nullptr;
    if (script) script(g_dialogSeen);
}

// Runs the box's properties command with a script acting on the open dialog.
void RunProperties(WNumbox* box, std::function<void(HWND)> script) {
    g_dialogScript = std::move(script);
    // The timer belongs to no window, so its callback is run by whichever loop dispatches
    // messages, the modal one included. It has to be started first, because the command below
    // returns only after the dialog has closed; the script must therefore end the dialog.
    UINT_PTR timer = ::SetTimer(nullptr, 0, 30, DriveDialog);
    // A dialog that does not appear must not hang the test: the watchdog cancels the loop.
    UINT_PTR watchdog = ::SetTimer(nullptr, 0, 5000, [](HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        if (g_dialogSeen) ::PostMessageW(g_dialogSeen, WM_COMMAND, IDCANCEL, 0);
    });
    ::SendMessageW(box->m_hWnd, WM_COMMAND, NUMBOX_CMD_PROPERTIES, 0);
    ::KillTimer(nullptr, timer);
    ::KillTimer(nullptr, watchdog);
}

CString ItemText(HWND dialog, int id) { return CWnd(::GetDlgItem(dialog, id)).GetWindowText(); }

TEST_F(NumboxTest, PropertiesDialogShowsTheRangeClampsOnTabAndCommitsOnceOnOk) {
    SetUp(0x0410, 10, 1, 1000);
    CString title, minimum, maximum, increment, clamped;
    // Shows that the script ran at all. If no dialog had opened, the texts below would just be
    // empty.
    bool ran = false;
    RunProperties(box_, [&](HWND dialog) {
        ran = true;
        title = CWnd(dialog).GetWindowText();
        minimum = ItemText(dialog, 1003);
        maximum = ItemText(dialog, 1004);
        increment = ItemText(dialog, 1001);
        HWND field = ::GetDlgItem(dialog, 1002);
        ::SetFocus(field);
        ::SetWindowTextW(field, L"5000");
        ::SendMessageW(dialog, WM_NEXTDLGCTL, 0, 0);  // Tab
        // Moving the focus on makes the field clamp 5000 to 1000. This is read before the next
        // text goes in, and all texts are copied here because they are gone once the dialog
        // closes.
        clamped = ItemText(dialog, 1002);
        ::SetWindowTextW(field, L"77");
        ::SendMessageW(dialog, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
    });
    ASSERT_TRUE(ran);
    EXPECT_EQ(title, CString(L" Numeric Box Properties"));
    EXPECT_EQ(minimum, CString(L"1"));
    EXPECT_EQ(maximum, CString(L"1000"));
    EXPECT_EQ(increment, CString(L"1"));
    EXPECT_EQ(clamped, CString(L"1000"));
    // Clamping on Tab is no commit; the single one comes from OK, with the 77.
    EXPECT_EQ(host_.Count(NBN_VALUECOMMITTED), 1);
    EXPECT_EQ(EditText(), CString(L"77"));
    EXPECT_EQ(box_->GetValue(17), 77);
}

TEST_F(NumboxTest, PropertiesDialogValueFieldHoldsTheNumberAndItsLabelTheUnit) {
    struct FieldCase {
        DWORD style;
        double value;
        int unitOfNumbers;
        double scale;
        int unit;
        const wchar_t* boxText;
        const wchar_t* field;
        const wchar_t* label;
    };
    const double pixelScale = 96 * 100000 / 2.54;
    // The value is given in the numbers' own unit and shown in another: 36 pixels / 96 = 0.375 in.
    // The box shows number and unit together, the dialog splits them, and the plain number of the
    // last row leaves the label empty.
    const FieldCase cases[] = {
        {0x0430, 36, 6, pixelScale, 1, L"0.375 in", L"0.375", L"in"},
        // The limits show one decimal for this style; the value keeps the box's two.
        {0x10430, 12.25, 6, pixelScale, 6, L"12.25 px", L"12.25", L"px"},
        {0x0410, 10, 17, 0, 17, L"10", L"10", L""},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << c.unit);
        Create();
        ASSERT_TRUE(box_->Initialize(c.style, 0));
        ASSERT_TRUE(box_->Setup(1, 2000, c.value, UNITGetUnitArray(4), c.unitOfNumbers, c.scale, 1, c.unitOfNumbers));
        ASSERT_TRUE(box_->SetUnit(c.unit));
        ASSERT_EQ(EditText(), CString(c.boxText));
        CString field, label;
        bool ran = false;
        RunProperties(box_, [&](HWND dialog) {
            ran = true;
            field = ItemText(dialog, 1002);
            label = ItemText(dialog, 1006);
            ::SendMessageW(dialog, WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
        });
        ASSERT_TRUE(ran);
        EXPECT_EQ(field, CString(c.field));
        EXPECT_EQ(label, CString(c.label));
        // OK on the field as it was shown keeps the value.
        EXPECT_NEAR(box_->GetValue(c.unitOfNumbers), c.value, 1e-9);
        EXPECT_EQ(EditText(), CString(c.boxText));
        TearDown();
    }
}

TEST_F(NumboxTest, PropertiesDialogCancelChangesNothing) {
    SetUp(0x0410, 10, 1, 1000);
    bool ran = false;
    RunProperties(box_, [&](HWND dialog) {
        ran = true;
        ::SetWindowTextW(::GetDlgItem(dialog, 1002), L"500");
        ::SendMessageW(dialog, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDCANCEL)));
    });
    ASSERT_TRUE(ran);
    // 500 lies within the range, so only Cancel can be the reason that the value stays at 10.
    EXPECT_EQ(host_.Count(NBN_VALUECOMMITTED), 0);
    EXPECT_EQ(EditText(), CString(L"10"));
}

TEST_F(NumboxTest, PropertiesDialogShowsSuffixesOnlyForUnitsWithNames) {
    struct SuffixCase {
        int unit;
        bool named;
    };
    for (const SuffixCase& c : {SuffixCase{9, true}, SuffixCase{22, false}}) {
        SCOPED_TRACE(testing::Message() << "unit " << c.unit);
        SetUp(0x0410, 10, 1, 1000);
        ASSERT_TRUE(box_->SetUnit(c.unit));
        CString suffix;
        RunProperties(box_, [&](HWND dialog) {
            suffix = ItemText(dialog, 1007);
            ::SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        });
        // Compared with the library's own name for the unit and not with a fixed text, so the
        // check does not depend on how that name is written.
        EXPECT_EQ(suffix, c.named ? UNITGetUnitAsString(c.unit, 4) : CString());
        // Two empty texts would pass the comparison above, so a named unit must also have some
        // text.
        if (c.named) {
            EXPECT_FALSE(suffix.IsEmpty());
        }
        TearDown();
    }
}

}  // namespace
