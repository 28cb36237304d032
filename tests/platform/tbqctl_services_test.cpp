// The control library's plain services on real windows and the real registry: remembered
// window positions, screen geometry, arrow buttons, the flat-look hover messages, sound
// event registration, the about box and the dialog bases.

#include <tbqctl/tbqctl_ui.h>

#include <gui_test_support.h>
#include <win/handles.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::PumpMessages;

// The tests read, plant and delete values here directly, so this path has to match the key the UTL
// window position functions use.
constexpr wchar_t kPositionsKey[] = L"Software\\Tobek\\Capture\\17\\WindowPositions";

// The result is ignored, so deleting a value that does not exist is fine.
void DeleteValue(const wchar_t* name) { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kPositionsKey, name); }

// Plants a value of any type and size, which lets a test store data the UTL functions would not
// write themselves. A failed ASSERT_EQ leaves only this helper, not the calling test.
void WriteRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kPositionsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    ::RegCloseKey(key);
}

POINT Corner(HWND w) {
    RECT r;
    ::GetWindowRect(w, &r);
    return {r.left, r.top};
}

// Gives each test a fresh tool window and a registry without the two values the tests save.
// Dlg48879 is the value name for id 0xBEEF, which is 48879 in decimal.
class WindowPosTest : public ::testing::Test {
protected:
    // The values are deleted before the test as well as after it, because one left by an aborted
    // run would make the "nothing saved" check fail.
    void SetUp() override {
        window_ = std::make_unique<testsupport::TestWindow>(RECT{100, 120, 300, 260}, WS_EX_TOOLWINDOW);
        DeleteValue(L"Dlg48879");
        DeleteValue(L"SnarvTestPlacement");
    }
    void TearDown() override {
        DeleteValue(L"Dlg48879");
        DeleteValue(L"SnarvTestPlacement");
    }
    HWND hwnd() const { return window_->hwnd(); }
    // SWP_NOSIZE makes the two zeros count for nothing, and SWP_NOZORDER does the same for the
    // null insert-after handle, so only the corner changes.
    void MoveTo(int x, int y) { ::SetWindowPos(hwnd(), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER); }
    std::unique_ptr<testsupport::TestWindow> window_;
};

// Saves one corner under an id and another under a name, then moves the window to a third place
// before restoring. Neither restore can then pass just because the window already stood there, and
// mixing up the two values would show.
TEST_F(WindowPosTest, RoundTripByIdAndByName) {
    MoveTo(123, 145);
    ASSERT_TRUE(UTLWriteWindowPos(nullptr, hwnd(), 0xBEEF));
    MoveTo(40, 50);
    ASSERT_TRUE(UTLWriteWindowPosByName(nullptr, hwnd(), L"SnarvTestPlacement"));
    MoveTo(300, 300);
    RECT before;
    ::GetWindowRect(hwnd(), &before);
    ASSERT_TRUE(UTLRestoreWindowPos(nullptr, hwnd(), 0xBEEF));
    RECT after;
    ::GetWindowRect(hwnd(), &after);
    EXPECT_EQ(after.left, 123);
    EXPECT_EQ(after.top, 145);
    EXPECT_EQ(after.right - after.left, before.right - before.left) << "the size stays";
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
    ASSERT_TRUE(UTLRestoreWindowPosByName(nullptr, hwnd(), L"SnarvTestPlacement"));
    EXPECT_EQ(Corner(hwnd()).x, 40);
    EXPECT_EQ(Corner(hwnd()).y, 50);

    // Stored as "Dlg<id>" in decimal, two 32-bit coordinates.
    int32_t raw[2] = {};
    // The buffer holds exactly eight bytes and RRF_RT_REG_BINARY admits no other type, so a longer
    // value or a different type makes the read fail.
    DWORD size = sizeof(raw), type = 0;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, kPositionsKey, L"Dlg48879", RRF_RT_REG_BINARY, &type, raw, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(raw[0], 123);
    EXPECT_EQ(raw[1], 145);
}

// Each failed restore must leave the window at 200,210. The corner is checked once after all four
// attempts, since a move by any of them would still show there.
TEST_F(WindowPosTest, NothingSavedOffscreenOrDamagedLeavesTheWindow) {
    MoveTo(200, 210);
    EXPECT_FALSE(UTLRestoreWindowPos(nullptr, hwnd(), 0xBEEF)) << "nothing saved";
    int32_t offscreen[2] = {-30000, -30000};
    WriteRaw(L"Dlg48879", REG_BINARY, offscreen, sizeof(offscreen));
    EXPECT_FALSE(UTLRestoreWindowPos(nullptr, hwnd(), 0xBEEF)) << "a corner on no monitor";
    // Four bytes hold one coordinate where two are expected.
    int32_t shortValue = 5;
    WriteRaw(L"Dlg48879", REG_BINARY, &shortValue, sizeof(shortValue));
    EXPECT_FALSE(UTLRestoreWindowPos(nullptr, hwnd(), 0xBEEF));
    // The size is in bytes and includes the terminator: six wide characters make 12. The text
    // looks like a position, but the value has the wrong type.
    WriteRaw(L"Dlg48879", REG_SZ, L"10,10", 12);
    EXPECT_FALSE(UTLRestoreWindowPos(nullptr, hwnd(), 0xBEEF));
    EXPECT_EQ(Corner(hwnd()).x, 200);
    EXPECT_EQ(Corner(hwnd()).y, 210);
    EXPECT_FALSE(UTLWriteWindowPosByName(nullptr, hwnd(), L""));
    EXPECT_FALSE(UTLWriteWindowPos(nullptr, nullptr, 1));
}

BOOL CALLBACK AddMonitor(HMONITOR, HDC, LPRECT r, LPARAM data) {
    ::UnionRect(reinterpret_cast<RECT*>(data), reinterpret_cast<RECT*>(data), r);
    // TRUE keeps the enumeration going to the next monitor.
    return TRUE;
}

TEST(ScreenGeometry, VirtualScreenBoundsEveryMonitor) {
    // UnionRect ignores an empty rectangle, so starting from zeros does not pull the point 0,0
    // into the result. The first monitor simply replaces it.
    RECT all{};
    ::EnumDisplayMonitors(nullptr, nullptr, &AddMonitor, reinterpret_cast<LPARAM>(&all));
    RECT v = GetVirtualScreenRect();
    EXPECT_TRUE(::EqualRect(&v, &all));
}

TEST(ScreenGeometry, WindowRectOfTopLevelAndChildWindows) {
    testsupport::TestWindow top(RECT{50, 60, 250, 200}, WS_EX_TOOLWINDOW);
    RECT r, plain;
    ASSERT_TRUE(UTLGetWindowRect(top.hwnd(), &r));
    ::GetWindowRect(top.hwnd(), &plain);
    // The visible bounds lie within the window rectangle (equal without a compositor).
    EXPECT_GE(r.left, plain.left);
    EXPECT_GE(r.top, plain.top);
    EXPECT_LE(r.right, plain.right);
    EXPECT_LE(r.bottom, plain.bottom);
    EXPECT_GT(r.right - r.left, 0);
    // A child window's rectangle must equal GetWindowRect exactly, unlike the top-level case
    // above. The child needs no cleanup of its own, as it is destroyed with its parent.
    HWND child = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 5, 5, 30, 20, top.hwnd(), nullptr,
                                   nullptr, nullptr);
    ASSERT_TRUE(UTLGetWindowRect(child, &r));
    ::GetWindowRect(child, &plain);
    EXPECT_TRUE(::EqualRect(&r, &plain));
    EXPECT_FALSE(UTLGetWindowRect(nullptr, &r));
}

// Pixels of an arrow button drawn into a bitmap.
std::vector<uint32_t> DrawArrow(UINT flags) {
    void* bits = nullptr;
    win::Bitmap dib(testsupport::CreateDib32(17, 17, &bits));
    win::MemoryDC dc(::CreateCompatibleDC(nullptr));
    {
        // The scope ends before the pixels are read, so the bitmap is no longer selected into the
        // DC by then.
        win::SelectObjectScope sel(dc.get(), dib.get());
        BMBDrawArrowButton(dc.get(), RECT{0, 0, 17, 17}, flags);
    }
    const auto* p = static_cast<const uint32_t*>(bits);
    // The pixels are copied because the bitmap's memory goes away with dib when the function
    // returns. The result holds 17 * 17 = 289 values, row by row.
    return std::vector<uint32_t>(p, p + 17 * 17);
}

TEST(ArrowButton, DirectionAndStatesDrawDifferently) {
    auto up = DrawArrow(BMB_ARROW_UP);
    auto down = DrawArrow(BMB_ARROW_DOWN);
    EXPECT_NE(up, down);
    // The up arrow's glyph starts with its point, the down arrow's with its wide edge.
    uint32_t text = ::GetSysColor(COLOR_BTNTEXT);
    // GetSysColor returns 0x00BBGGRR while a 32-bit DIB pixel reads as 0x00RRGGBB, so red and blue
    // are swapped. For example, 0x112233 becomes 0x332211.
    uint32_t glyph = ((text & 0xFF) << 16) | (text & 0xFF00) | ((text >> 16) & 0xFF);
    // Counts the glyph pixels in the topmost row that has any, and gives 0 if none is found. Rows
    // and columns 2 to 14 are searched, which leaves out a two-pixel border that may use the same
    // colour.
    auto firstRowWidth = [&](const std::vector<uint32_t>& px) {
        for (int y = 2; y < 15; ++y) {
            int n = 0;
            for (int x = 2; x < 15; ++x) n += px[y * 17 + x] == glyph;
            if (n) return n;
        }
        return 0;
    };
    int upWidth = firstRowWidth(up), downWidth = firstRowWidth(down);
    // Without this check an up arrow with no glyph at all would give 0 and pass the comparison
    // below.
    ASSERT_GT(upWidth, 0);
    EXPECT_LT(upWidth, downWidth);
    EXPECT_NE(DrawArrow(BMB_ARROW_UP | BMB_PUSHED), up);
    EXPECT_NE(DrawArrow(BMB_ARROW_UP | BMB_DISABLED), up);
    EXPECT_NE(DrawArrow(BMB_ARROW_UP | BMB_FLAT), up);
}

TEST(StockObjects, SurfaceBrushAndColour) {
    HBRUSH brush = static_cast<HBRUSH>(TobekGetStockGDIObject(33));
    ASSERT_TRUE(brush);
    LOGBRUSH lb{};
    ASSERT_TRUE(::GetObjectW(brush, sizeof(lb), &lb));
    EXPECT_EQ(lb.lbColor, WWindowPainter::GetPrimarySurfaceColor());
    EXPECT_EQ(WWindowPainter::GetPrimarySurfaceColor(), ::GetSysColor(COLOR_BTNFACE));
    // An index without an object gives null rather than some default brush.
    EXPECT_EQ(TobekGetStockGDIObject(1), nullptr);
    LOGFONTW lf{};
    EXPECT_TRUE(::GetObjectW(CTLCLASS_GetDialogFont(), sizeof(lf), &lf));
    // Both calls return the same handle, so the font is shared and a caller must not delete it.
    EXPECT_EQ(CTLCLASS_GetDialogFont(), CTLCLASS_GetDialogFont());
}

TEST(FlatLook, HoverMessagesOnlyWithTheFlatLook) {
    // Declared before the window because the window's handler holds a reference to it and must not
    // outlive it.
    std::vector<UINT> got;
    testsupport::TestWindow w(RECT{400, 100, 500, 160}, WS_EX_TOOLWINDOW, -1,
                              [&](HWND, UINT msg, WPARAM, LPARAM, LRESULT*) {
                                  if (msg == WM_FLATLOOK_MOUSEENTER || msg == WM_FLATLOOK_MOUSELEAVE) got.push_back(msg);
                                  return false;
                              });
    // The flat look is set without naming a window, so it outlasts this test's window. The test
    // sets the state it needs first and switches the look off again at the end.
    EnableFlatLook(0, -1);
    EXPECT_FALSE(IsFlatLookEnabled());
    EXPECT_TRUE(IsBorderVisible(w.hwnd()));
    TbqTrackFlatHover(w.hwnd(), WM_MOUSEMOVE);
    EXPECT_TRUE(got.empty());

    EnableFlatLook(1, -1);
    ::SetCursorPos(700, 600);
    ::SetFocus(nullptr);
    // The cursor now lies outside the window, which spans 400 to 500 by 100 to 160, and nothing
    // has the focus. Pumping lets the messages from both changes arrive before the border is
    // checked.
    PumpMessages(20);
    EXPECT_FALSE(IsBorderVisible(w.hwnd())) << "flat: no focus, no mouse";
    // The messages are handed to the tracker directly, so the order of moves and leaves does not
    // depend on the real mouse.
    TbqTrackFlatHover(w.hwnd(), WM_MOUSEMOVE);
    TbqTrackFlatHover(w.hwnd(), WM_MOUSEMOVE);
    EXPECT_EQ(got, std::vector<UINT>{WM_FLATLOOK_MOUSEENTER}) << "announced once";
    TbqTrackFlatHover(w.hwnd(), WM_MOUSELEAVE);
    EXPECT_EQ(got, (std::vector<UINT>{WM_FLATLOOK_MOUSEENTER, WM_FLATLOOK_MOUSELEAVE}));
    TbqTrackFlatHover(w.hwnd(), WM_MOUSELEAVE);
    EXPECT_EQ(got.size(), 2u) << "no leave without an enter";
    EnableFlatLook(0, -1);
}

// The null value name reads the key's default value. Every failure gives "<missing>", including a
// value that is not a string or does not fit the 256-character buffer.
std::wstring ReadDefault(const std::wstring& path) {
    wchar_t buf[256] = {};
    DWORD size = sizeof(buf);
    if (::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return L"<missing>";
    return buf;
}

TEST(SoundEvents, RegisteredWhereTheSystemLooksAndAssignedSoundsKept) {
    const std::wstring app = std::wstring(L"AppEvents\\Schemes\\Apps\\") + TbqSound::ApplicationKeyName();
    const std::wstring event = app + L"\\SnarvTestSound";
    ASSERT_STRNE(TbqSound::ApplicationKeyName(), L"");
    ASSERT_TRUE(TbqSound::RegisterSoundEvent(L"SnarvTestSound", L"Test sound"));
    EXPECT_EQ(ReadDefault(event), L"Test sound");
    EXPECT_EQ(ReadDefault(L"AppEvents\\EventLabels\\SnarvTestSound"), L"Test sound");
    // A sound the user assigned survives registering again.
    const wchar_t wav[] = L"C:\\sounds\\start.wav";
    // RegSetKeyValueW creates the .Current key if it is not there yet. The size counts bytes with
    // the terminator, which sizeof of the array gives.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, (event + L"\\.Current").c_str(), nullptr, REG_SZ, wav, sizeof(wav)),
              ERROR_SUCCESS);
    // The second registration must replace the label and yet leave the assigned sound alone.
    ASSERT_TRUE(TbqSound::RegisterSoundEvent(L"SnarvTestSound", L"Renamed"));
    EXPECT_EQ(ReadDefault(event + L"\\.Current"), wav);
    EXPECT_EQ(ReadDefault(event), L"Renamed");
    // A backslash separates registry keys, so such a name would land in a nested key. An empty
    // name would address the parent key itself.
    EXPECT_FALSE(TbqSound::RegisterSoundEvent(L"a\\b", L"x"));
    EXPECT_FALSE(TbqSound::RegisterSoundEvent(L"", L"x"));

    TbqSound::EnableSoundEvents(false);
    EXPECT_FALSE(TbqSound::PlaySoundEvent(L"SnarvTestSound")) << "off until enabled";
    TbqSound::EnableSoundEvents(true);
    EXPECT_TRUE(TbqSound::AreSoundEventsEnabled());
    // Sounds are enabled at this point, so the refusal comes from the name and not from the
    // switch.
    EXPECT_FALSE(TbqSound::PlaySoundEvent(L"..\\x"));
    // The cleanup below removes the application's whole tree, since RegDeleteKeyW does not delete
    // a key that has subkeys and the event has .Current below it. The label key lies in another
    // branch and goes separately.
    TbqSound::EnableSoundEvents(false);

    ::RegDeleteTreeW(HKEY_CURRENT_USER, app.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"AppEvents\\EventLabels\\SnarvTestSound");
}

// The about box checks its own layout once it is up, then closes.
class InspectedAboutBox : public WAboutBox {
public:
    using WAboutBox::WAboutBox;
    // The base class runs first so that the controls, their texts and their final places exist
    // before anything is measured. Findings go into fields instead of assertions, and the test
    // reads them after DoModal returns.
    BOOL OnInitDialog() override {
        BOOL r = WAboutBox::OnInitDialog();
        RECT client;
        ::GetClientRect(m_hWnd, &client);
        for (int id : {IdTitle, IdVersion}) {
            HWND text = ::GetDlgItem(m_hWnd, id);
            // A missing control still adds an entry, so texts keeps title and version at indexes 0
            // and 1.
            texts.push_back(text ? CWnd(text).GetWindowText() : CString(L"<none>"));
            if (!text) continue;
            RECT tr;
            ::GetWindowRect(text, &tr);
            ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&tr), 2);
            // What the static needs for its text at its width.
            HDC dc = ::GetDC(text);
            // A DC from GetDC starts with the default font, so the control's own font must be
            // selected or the measured size would be wrong.
            HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(text, WM_GETFONT, 0, 0)));
            // DT_CALCRECT wraps at the given width and extends the height. It widens the rectangle
            // only when a single word is too long for the width, which is why both right and
            // bottom are compared.
            RECT need{0, 0, tr.right - tr.left, 0};
            ::DrawTextW(dc, texts.back(), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
            ::SelectObject(dc, old);
            ::ReleaseDC(text, dc);
            if (need.right > tr.right - tr.left || need.bottom > tr.bottom - tr.top) clipped = true;
            if (tr.right > client.right || tr.bottom > client.bottom) outside = true;
            // Keeps the lower of the two bottom edges, in the same client coordinates as okTop, so
            // that the two can be compared.
            textBottom = std::max<LONG>(textBottom, tr.bottom);
        }
        HWND ok = ::GetDlgItem(m_hWnd, IDOK);
        RECT okr{};
        ::GetWindowRect(ok, &okr);
        ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&okr), 2);
        okTop = okr.top;
        okInside = okr.right <= client.right && okr.bottom <= client.bottom && okr.left >= 0;
        caption = GetWindowText();
        // Posted and not sent, so the box closes from its message loop after this method has
        // returned.
        PostMessage(WM_COMMAND, IDOK);
        return r;
    }
    std::vector<CString> texts;
    CString caption;
    // Once set by either text, clipped and outside stay set.
    bool clipped = false, outside = false, okInside = false;
    LONG textBottom = 0, okTop = 0;
};

TEST(AboutBox, ShowsTitleAndVersionUnclippedAboveTheButton) {
    ABOUTINFO info;
    info.Title = L"Tobek CAPTURE";
    // The text is long so that it has to wrap, since a version that fits on one line would not
    // test the height of its control.
    info.VersionText =
        L"Version 17.0.0.491 - a long line of version and build information that has to wrap onto a second line";
    InspectedAboutBox box(info);
    EXPECT_EQ(box.DoModal(), IDOK);
    // An assertion that ends the test, because the lines below index both entries.
    ASSERT_EQ(box.texts.size(), 2u);
    EXPECT_EQ(box.texts[0], info.Title);
    EXPECT_EQ(box.texts[1], info.VersionText);
    EXPECT_EQ(box.caption, info.Title);
    EXPECT_FALSE(box.clipped);
    EXPECT_FALSE(box.outside);
    EXPECT_TRUE(box.okInside);
    EXPECT_GT(box.okTop, box.textBottom);
}

// The pages are only constructed and never put into a sheet. IsKindOf walks from an object's class
// up through its bases, so the derived page matches both classes and the plain page does not match
// the derived one.
TEST(DialogBases, PropertyPageRunTimeClass) {
    WCmnUI_PropertyPage page(100);
    EXPECT_TRUE(page.IsKindOf(RUNTIME_CLASS(WCmnUI_PropertyPage)));
    EXPECT_TRUE(page.IsKindOf(RUNTIME_CLASS(CPropertyPage)));
    CPropertyPage plain(100);
    EXPECT_FALSE(plain.IsKindOf(RUNTIME_CLASS(WCmnUI_PropertyPage)));
    EXPECT_EQ(UI_Init(), 1);
}

}  // namespace
