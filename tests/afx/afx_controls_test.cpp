// The toolbar, progress bar, size grip, image list and rich edit wrappers on real windows:
// bitmaps from the resource module, the disabled images a disabled button is drawn with,
// and text streamed into a rich edit control and read back.

#include <afx/afx.h>
#include <afx/afxcmn.h>

#include <gui_test_support.h>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr UINT kToolbarBitmap = 129, kDisabledBitmap = 131;
// The values are 0xRRGGBB, as the pixels are read back from a 32-bit bitmap. A COLORREF has the
// order reversed, so RGB(255, 0, 0) would be 0x0000FF and count as blue here.
constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGrey = 0x808080;

// A visible parent window for the controls. The tests declare it before the control wrappers, so
// it is destroyed after them.
class Host {
public:
    Host() {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(wnd.CreateEx(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE | WS_THICKFRAME, 20, 20, 300, 120, nullptr,
                                 nullptr));
    }
    ~Host() { wnd.DestroyWindow(); }
    CWnd wnd;
};

// Adds 1 for each pixel equal in all 32 bits, so a pixel with anything in its top byte would not
// be counted.
int CountColour(const testsupport::Pixels& pixels, uint32_t colour) {
    int n = 0;
    for (uint32_t p : pixels.data) n += p == colour;
    return n;
}

testsupport::Pixels ButtonPixels(CToolBarCtrl& bar, int index) {
    RECT r;
    EXPECT_TRUE(bar.GetItemRect(index, &r));
    // Repaints before reading, so that a state just changed by EnableButton is on the screen.
    // Otherwise the old image could still be there.
    bar.RedrawWindow();
    return testsupport::ReadPixels(bar.m_hWnd, r);
}

}  // namespace

TEST(AfxControls, ToolbarDrawsDisabledButtonsFromTheDisabledList) {
    // AddBitmap and LoadBitmap are given bare resource numbers; the scope makes the test program
    // the module in which they are looked up.
    AfxResourceModuleScope resources(::GetModuleHandleW(nullptr));
    Host host;
    CToolBarCtrl bar;
    // CCS_NORESIZE keeps the bar at the rectangle given here; a toolbar otherwise sizes itself to
    // its parent.
    ASSERT_TRUE(bar.Create(WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NORESIZE,
                           CRect(0, 0, 200, 30), &host.wnd, 1072));
    EXPECT_EQ(::GetDlgCtrlID(bar.m_hWnd), 1072);
    EXPECT_TRUE(bar.GetToolTips());
    EXPECT_EQ(bar.AddBitmap(2, 4711), -1);  // no such bitmap: nothing added
    // The result is the index of the first image added. Zero also shows that the failed call
    // before it left no image behind.
    ASSERT_EQ(bar.AddBitmap(2, kToolbarBitmap), 0);
    TBBUTTON buttons[2] = {};
    // The state field is 0, without TBSTATE_ENABLED, so the button starts disabled. The first
    // field is the image index and the second the command number by which EnableButton finds it.
    buttons[0] = {0, 1073, 0, BTNS_BUTTON, {}, 0, 0};
    buttons[1] = {1, 1074, 0, BTNS_BUTTON, {}, 0, 0};
    ASSERT_TRUE(bar.AddButtons(2, buttons));
    EXPECT_EQ(bar.GetButtonCount(), 2);
    EXPECT_EQ(bar.CommandToIndex(1074), 1);
    RECT first, second;
    ASSERT_TRUE(bar.GetItemRect(0, &first));
    ASSERT_TRUE(bar.GetItemRect(1, &second));
    EXPECT_GE(second.left, first.right);

    CImageList disabled;
    ASSERT_TRUE(disabled.Create(16, 16, ILC_COLOR8 | ILC_MASK, 2, 1));
    CBitmap strip;
    ASSERT_TRUE(strip.LoadBitmap(kDisabledBitmap));
    EXPECT_FALSE(strip.LoadBitmap(kDisabledBitmap));  // already holds one
    // Add cuts the strip into images of the list's 16-pixel width and returns the index of the
    // first. Two images come out of one call, and black becomes transparent in both.
    EXPECT_EQ(disabled.Add(strip, RGB(0, 0, 0)), 0);
    EXPECT_EQ(disabled.GetImageCount(), 2);
    // The setter answers the previous list, here none. The toolbar refers to this same list, so it
    // has to exist for as long as the buttons are drawn.
    EXPECT_EQ(bar.SetDisabledImageList(&disabled), nullptr);
    EXPECT_EQ(bar.GetDisabledImageList(), disabled.GetSafeHandle());

    // Both start disabled, as a browser's Back and Forward do.
    EXPECT_TRUE(bar.EnableButton(1073, FALSE));
    EXPECT_TRUE(bar.EnableButton(1074, FALSE));
    EXPECT_FALSE(bar.IsButtonEnabled(1073));
    testsupport::Pixels off = ButtonPixels(bar, 0);
    // A 16 by 16 image has 256 pixels and the square fills part of it. The threshold asks for a
    // clear presence of the colour, not for an exact count.
    EXPECT_GT(CountColour(off, kGrey), 30);  // the disabled image's grey square
    EXPECT_EQ(CountColour(off, kRed), 0);

    bar.EnableButton(1073, TRUE);
    EXPECT_TRUE(bar.IsButtonEnabled(1073));
    testsupport::Pixels on = ButtonPixels(bar, 0);
    EXPECT_GT(CountColour(on, kRed), 100);  // the normal red image
    EXPECT_EQ(CountColour(on, kGrey), 0);
    // Enabling command 1073 must leave its neighbour alone: the second button would show blue if
    // it were drawn from the normal images.
    testsupport::Pixels forward = ButtonPixels(bar, 1);
    EXPECT_EQ(CountColour(forward, kBlue), 0);  // still disabled
}

TEST(AfxControls, ImageListMaskMakesTheGivenColourTransparent) {
    AfxResourceModuleScope resources(::GetModuleHandleW(nullptr));
    CImageList list;
    ASSERT_TRUE(list.Create(16, 16, ILC_COLOR24 | ILC_MASK, 2, 1));
    CBitmap strip;
    ASSERT_TRUE(strip.LoadBitmap(kDisabledBitmap));
    ASSERT_EQ(list.Add(strip, RGB(0, 0, 0)), 0);
    void* bits = nullptr;
    HBITMAP target = testsupport::CreateDib32(16, 16, &bits);
    ASSERT_TRUE(target);
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, target);
    // The target is filled with white first. On a black background a transparent pixel could not
    // be told from one painted in the mask colour.
    RECT all = {0, 0, 16, 16};
    ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    // Index 1 is the second image of the strip. ILD_TRANSPARENT applies the mask, which leaves the
    // background where the strip was black.
    ASSERT_TRUE(::ImageList_Draw(list, 1, dc, 0, 0, ILD_TRANSPARENT));
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    testsupport::Pixels drawn = testsupport::ReadBitmap(target);
    ::DeleteObject(target);
    ASSERT_EQ(drawn.width, 16);
    // The top byte is masked off because GDI drawing does not maintain it in a 32-bit bitmap.
    EXPECT_EQ(drawn.at(0, 0) & 0xFFFFFF, 0xFFFFFFu);  // black was the mask colour
    EXPECT_EQ(drawn.at(8, 8) & 0xFFFFFF, kGrey);
}

namespace {
// Records the sizing request instead of entering the system's sizing loop.
class GripHost : public CWnd {
public:
    GripHost() {
        EXPECT_TRUE(CreateEx(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE | WS_THICKFRAME, 20, 20, 300, 120, nullptr, nullptr));
    }
    ~GripHost() override { DestroyWindow(); }
    // The command is not handed on to CWnd, whose default handling would start the system's loop
    // and wait for real mouse input.
    void OnSysCommand(UINT id, LPARAM) { sysCommand = id; }
    UINT sysCommand = 0;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(GripHost, CWnd)
    ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()
}  // namespace

TEST(AfxControls, ProgressBarAndSizeGrip) {
    GripHost host;
    CProgressCtrl progress;
    ASSERT_TRUE(progress.Create(PBS_SMOOTH, CRect(10, 40, 110, 52), &host, 1075));
    EXPECT_FALSE(progress.IsWindowVisible());
    progress.SetRange32(0, 250);
    // Both start at -1, so a lower bound of 0 shows that GetRange wrote it.
    int lower = -1, upper = -1;
    progress.GetRange(lower, upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 250);
    // Setters answer the position before the change. From 0 the bar goes to 125, OffsetPos adds 25
    // and answers 125, and SetPos(999) answers 150 and stops at 250.
    EXPECT_EQ(progress.SetPos(125), 0);
    EXPECT_EQ(progress.GetPos(), 125);
    EXPECT_EQ(progress.OffsetPos(25), 125);
    EXPECT_EQ(progress.GetPos(), 150);
    EXPECT_EQ(progress.SetPos(999), 150);
    EXPECT_EQ(progress.GetPos(), 250);  // held to the range

    CScrollBar grip;
    CRect client;
    host.GetClientRect(&client);
    ASSERT_TRUE(grip.Create(WS_VISIBLE | SBS_SIZEGRIP | SBS_SIZEBOXBOTTOMRIGHTALIGN,
                            CRect(client.right - 16, client.bottom - 16, client.right, client.bottom), &host, 1078));
    wchar_t cls[32] = {};
    ::GetClassNameW(grip.m_hWnd, cls, 32);
    EXPECT_EQ(::lstrcmpiW(cls, L"ScrollBar"), 0);
    EXPECT_TRUE(grip.GetStyle() & SBS_SIZEGRIP);
    // Pressing the grip asks its window to size from the bottom-right corner.
    grip.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 8));
    grip.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(8, 8));
    // WM_SYSCOMMAND carries the command in the upper bits and a detail in the low four. Sizing
    // from the bottom-right corner is 0xF000 + 8 = 0xF008, so the two parts are compared
    // separately.
    EXPECT_EQ(host.sysCommand & 0xFFF0u, static_cast<UINT>(SC_SIZE));
    EXPECT_EQ(host.sysCommand & 0x000Fu, static_cast<UINT>(WMSZ_BOTTOMRIGHT));
}

namespace {

// A reading position over a byte string. The callback moves it forward and keeps it at or below
// the size, so the remaining length cannot wrap below zero.
struct Source {
    std::string bytes;
    size_t at = 0;
    int calls = 0;
};

DWORD CALLBACK ReadSource(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* got) {
    auto* source = reinterpret_cast<Source*>(cookie);
    ++source->calls;
    // Hands out what is asked for or what is left, whichever is less. At the end this is 0 bytes,
    // which tells the control that the stream is finished; a non-zero return value would mean an
    // error.
    size_t n = std::min(static_cast<size_t>(wanted), source->bytes.size() - source->at);
    memcpy(buffer, source->bytes.data() + source->at, n);
    source->at += n;
    *got = static_cast<LONG>(n);
    return 0;
}

DWORD CALLBACK WriteSink(DWORD_PTR cookie, LPBYTE buffer, LONG count, LONG* written) {
    reinterpret_cast<std::string*>(cookie)->append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count));
    *written = count;
    return 0;
}

long StreamIn(CRichEditCtrl& edit, int format, const std::string& bytes, int* calls = nullptr) {
    // The source can be a local because the control calls back during StreamIn and is done with
    // the cookie when it returns.
    Source source{bytes};
    EDITSTREAM stream = {reinterpret_cast<DWORD_PTR>(&source), 0, ReadSource};
    long n = edit.StreamIn(format, stream);
    if (calls) *calls = source.calls;
    return n;
}

}  // namespace

TEST(AfxControls, RichEditTakesRtfAndTextAndGivesThemBack) {
    // Has to come first: it makes the rich edit window class available, and Create fails without
    // that class.
    ASSERT_TRUE(AfxInitRichEdit());
    Host host;
    CRichEditCtrl edit;
    // ES_READONLY stops the user's typing, not the program: the streams below still replace the
    // text.
    ASSERT_TRUE(edit.Create(WS_VISIBLE | ES_MULTILINE | ES_READONLY | WS_VSCROLL, CRect(0, 0, 280, 100), &host.wnd, 1017));
    edit.LimitText(2147483646);
    EXPECT_EQ(edit.GetLimitText(), 2147483646);

    // RTF: the markup is read, not shown.
    const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Licence \\b terms\\b0\\par second line}";
    EXPECT_GT(StreamIn(edit, SF_RTF, rtf), 0);
    CString text = edit.GetText();
    EXPECT_EQ(std::wstring(text).find(L"Licence terms"), 0u) << std::wstring(text).size();
    EXPECT_NE(std::wstring(text).find(L"second line"), std::wstring::npos);
    EXPECT_EQ(std::wstring(text).find(L"\\b"), std::wstring::npos);
    std::string out;
    EDITSTREAM sink = {reinterpret_cast<DWORD_PTR>(&out), 0, WriteSink};
    EXPECT_GT(edit.StreamOut(SF_RTF, sink), 0);
    // rfind with position 0 tests the start of the string: the output must begin with the RTF
    // header.
    EXPECT_EQ(out.rfind("{\\rtf", 0), 0u);
    EXPECT_NE(out.find("\\b"), std::string::npos);

    // Plain text replaces it, markup and all, as it stands: ANSI and UTF-16.
    EXPECT_GT(StreamIn(edit, SF_TEXT, "{\\rtf1 not rtf} plain"), 0);
    EXPECT_STREQ(edit.GetText(), L"{\\rtf1 not rtf} plain");
    // Three characters of two bytes each give the 6 bytes streamed below, without the terminator.
    const wchar_t wide[] = L"\u0416\u0443\u043A";
    EXPECT_GT(StreamIn(edit, SF_TEXT | SF_UNICODE, std::string(reinterpret_cast<const char*>(wide), 6)), 0);
    EXPECT_STREQ(edit.GetText(), wide);

    // A text larger than one read comes in over several calls of the callback.
    int calls = 0;
    std::string big;
    // 300 lines of 99 letters and one carriage return make 300 * 100 = 30000 characters, the
    // number expected back from both StreamIn and GetText.
    for (int line = 0; line < 300; ++line) big += std::string(99, 'x') + "\r";
    EXPECT_EQ(StreamIn(edit, SF_TEXT, big, &calls), 30000);
    // One read of everything and one empty read at the end would make two calls, so a third shows
    // that the text came in pieces.
    EXPECT_GT(calls, 2);
    EXPECT_EQ(edit.GetText().GetLength(), 30000);

    // Empty input: an empty control.
    StreamIn(edit, SF_TEXT, "");
    EXPECT_EQ(edit.GetTextLength(), 0);
    EXPECT_STREQ(edit.GetText(), L"");
}
