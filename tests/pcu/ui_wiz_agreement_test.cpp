// The agreement dialog on a real window: the agreement text streamed from RTF and from text
// files in each encoding (BOM or the ANSI code page), a missing file, the check-box states in
// and out with a real click, the title band's painting, and the resource library's template.

#include <gtest/gtest.h>

#include <afx/afxmodule.h>
#include <afx/afxtemplate.h>
#include <pcu/ui/agreement_dialog.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <cwchar>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Template 102 as the resource library lays it out: band, rich edit, check box, OK, Cancel.
CDialogTemplateBuilder AgreementTemplate() {
    // The child ids carry the contract with the dialog class: the tests fetch 1049 as the check
    // box, and OK and Cancel end the dialog with their own ids. Positions and sizes are dialog
    // units, scaled by the dialog's font, so tests that look at pixels ask for client rectangles
    // instead.
    CDialogTemplateBuilder t(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 320, 240,
                             L"Agreement");
    t.AddItem(CDialogTemplateBuilder::Static, L"", 1012, SS_LEFT, 0, 0, 320, 40);
    // The RichEdit20W class is registered by the rich edit library, which has to be loaded before
    // the dialog is created; otherwise the control, and with it the whole dialog, cannot be made.
    t.AddItem(L"RichEdit20W", L"", 1017, ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_BORDER, 7, 46, 306, 150);
    // The box starts as a plain automatic check box. The state test expects owner-drawn style at
    // run time, so that change comes from the dialog and not from this template.
    t.AddItem(CDialogTemplateBuilder::Button, L"", 1049, BS_AUTOCHECKBOX | WS_TABSTOP, 7, 200, 200, 12);
    t.AddItem(CDialogTemplateBuilder::Button, L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 200, 220, 50, 14);
    t.AddItem(CDialogTemplateBuilder::Button, L"Cancel", IDCANCEL, WS_TABSTOP, 263, 220, 50, 14);
    return t;
}

// The dialog with a test's actions run once it is up (inside its modal loop).
class ScriptedLicenceDlg : public CLicenceDlg {
public:
    // The action usually captures a test's locals by reference, so those locals are declared
    // before the dialog and outlive it.
    explicit ScriptedLicenceDlg(std::function<void(ScriptedLicenceDlg&)> act) : CLicenceDlg(nullptr), act_(std::move(act)) {}
    // The message is posted, not sent: it waits in the queue until initialisation has returned and
    // the modal loop runs, so the action finds the text loaded and the controls set up.
    BOOL OnInitDialog() override {
        const BOOL result = CLicenceDlg::OnInitDialog();
        PostMessage(WM_APP);
        return result;
    }
    // WM_APP is taken here and never reaches the base class; everything else is passed on
    // unchanged.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_APP) {
            act_(*this);
            return 0;
        }
        return CLicenceDlg::WindowProc(message, wParam, lParam);
    }
    // Reads the live control, so it has to be called from the action; once DoModal has returned
    // the window is gone. That is why tests copy the text into a local.
    std::wstring Text() { return std::wstring(m_richEdit.GetText().GetString()); }
    // Posting lets the action finish, including any drawing clean-up, before the click ends the
    // dialog.
    void Press(int id) { PostMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(m_hWnd, id))); }

private:
    std::function<void(ScriptedLicenceDlg&)> act_;
};

class AgreementTest : public ::testing::Test {
protected:
    // Each test starts with an empty folder. The error code overload keeps a folder that does not
    // exist yet from throwing, while a failure to create it still throws and fails the test.
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        scratch_ = fs::path(temp) / L"ui_wiz_agreement";
        std::error_code ec;
        fs::remove_all(scratch_, ec);
        fs::create_directories(scratch_);
    }
    // Binary mode keeps the bytes as given, with no line-end translation that would spoil a BOM or
    // UTF-16 text. The temporary stream closes at the end of its statement, so the file is
    // complete before the dialog reads it.
    fs::path Write(const wchar_t* name, const std::string& bytes) {
        const fs::path path = scratch_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Runs the dialog over `path` with the state; act runs once it is up.
    INT_PTR Run(ScriptedLicenceDlg& dialog, const fs::path& path, int state) {
        // The fields are inputs read while the dialog comes up, so they are set before DoModal.
        // After it returns, m_nCheckBoxState holds the outcome.
        dialog.m_strFilePath = path.c_str();
        dialog.m_nCheckBoxState = state;
        dialog.m_strTitle = L"Snarv Licence";
        // The template comes from memory, so these tests need no resource library. It belongs to
        // the fixture and therefore stays valid for the whole modal run.
        dialog.InitModalIndirect(template_.Get(), nullptr);
        return dialog.DoModal();
    }

    CDialogTemplateBuilder template_ = AgreementTemplate();
    fs::path scratch_;
};

// Puts the BOM first and then splits each unit into two bytes: U+20AC becomes AC 20 in little
// endian and 20 AC in big endian. The braces build a string of exactly two bytes, so the zero high
// byte of a Latin letter is kept.
std::string Utf16Bytes(const std::wstring& text, bool bigEndian) {
    std::string bytes = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (wchar_t ch : text) {
        const char hi = static_cast<char>((ch >> 8) & 0xFF), lo = static_cast<char>(ch & 0xFF);
        bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
}

// Asks the system for the expected text, so the test holds whatever ANSI code page the machine
// uses. One wide character per byte is room enough; the result is then cut to the length really
// written, or to nothing on failure.
std::wstring AnsiDecoded(const std::string& bytes) {
    std::wstring text(bytes.size(), L'\0');
    const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                                        static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(n > 0 ? n : 0));
    return text;
}

}  // namespace

TEST_F(AgreementTest, StreamsRtfByTheExtensionAndTextByItsBom) {
    const std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}Licence {\\b terms} apply.\\par Second line.}";
    // Neither E9 before a space nor EF before "v" is valid UTF-8, so decoding this as UTF-8 would
    // give a visibly different text.
    const std::string ansi = "Caf\xE9 na\xEFve";
    struct Case {
        const wchar_t* name;
        std::string bytes;
        std::wstring expected;
    } cases[] = {
        // ".RTF" in capitals is RTF: the control holds the text, not the markup.
        {L"Terms.RTF", rtf, L"Licence terms apply.\rSecond line."},
        // Any other ending is text, even with RTF inside.
        {L"terms.rtf.txt", rtf, std::wstring(rtf.begin(), rtf.end())},
        {L"noextension", "plain words", L"plain words"},
        {L"utf8.txt", "\xEF\xBB\xBF\xC3\x9C" "ber \xE2\x82\xAC 5", L"\u00DCber \u20AC 5"},
        {L"utf16le.txt", Utf16Bytes(L"\u00DCber \u20AC 5 \u4E2D", false), L"\u00DCber \u20AC 5 \u4E2D"},
        {L"utf16be.txt", Utf16Bytes(L"\u00DCber \u20AC 5", true), L"\u00DCber \u20AC 5"},
        // No BOM: the ANSI code page, whatever UTF-8 would make of the bytes.
        {L"ansi.txt", ansi, AnsiDecoded(ansi)},
        {L"empty.txt", "", L""},
    };
    for (const Case& c : cases) {
        const fs::path path = Write(c.name, c.bytes);
        std::wstring text;
        ScriptedLicenceDlg dialog([&](ScriptedLicenceDlg& d) {
            text = d.Text();
            d.Press(IDOK);
        });
        EXPECT_EQ(IDOK, Run(dialog, path, 0)) << fs::path(c.name).string();
        // The control may end the last paragraph with its own "\r".
        if (!text.empty() && text.back() == L'\r' && (c.expected.empty() || c.expected.back() != L'\r')) text.pop_back();
        EXPECT_EQ(c.expected, text) << fs::path(c.name).string();
    }
}

TEST_F(AgreementTest, AMissingFileShowsAnEmptyTextAndTheDialogStillAnswers) {
    // A value the dialog cannot produce, so an empty text afterwards proves that the action ran
    // and read the control.
    std::wstring text = L"unset";
    std::wstring caption;
    ScriptedLicenceDlg dialog([&](ScriptedLicenceDlg& d) {
        text = d.Text();
        caption = std::wstring(d.GetWindowText().GetString());
        d.Press(IDOK);
    });
    // The file is never written and SetUp has emptied the folder, so it is sure to be missing.
    EXPECT_EQ(IDOK, Run(dialog, scratch_ / L"gone.rtf", 1));
    EXPECT_EQ(L"", text);
    EXPECT_EQ(L"Snarv Licence", caption) << "the caption is the title";
    EXPECT_EQ(1, dialog.m_nCheckBoxState);
}

TEST_F(AgreementTest, CheckBoxStateGoesInAndComesBack) {
    const fs::path path = Write(L"t.txt", "terms");
    // State 0 hides the box and comes back as 0. States 1 and 2 show it and swap on a click, but
    // only OK hands the new value back: 2 with a click gives 1 on OK, while 1 with a click and
    // Cancel stays 1.
    struct Case {
        int in;
        bool click;
        int button;
        int out;
        bool visible;
    } cases[] = {
        {0, false, IDOK, 0, false},    {0, false, IDCANCEL, 0, false}, {2, true, IDOK, 1, true},
        {2, false, IDOK, 2, true},     {1, false, IDCANCEL, 1, true},  {1, true, IDOK, 2, true},
        {1, true, IDCANCEL, 1, true},  // Cancel leaves the state as it came
    };
    for (const Case& c : cases) {
        bool visible = false, ownerDrawn = false;
        ScriptedLicenceDlg dialog([&](ScriptedLicenceDlg& d) {
            HWND box = ::GetDlgItem(d.m_hWnd, 1049);
            // IsWindowVisible also requires the parent to be visible, so this has to be read while
            // the dialog is up.
            visible = ::IsWindowVisible(box) != FALSE;
            // Button types are numbers in the low bits, not separate flags: BS_OWNERDRAW is 0xB
            // and contains the bits of BS_AUTOCHECKBOX, 3. Hence the mask and the comparison for
            // equality.
            ownerDrawn = (::GetWindowLongW(box, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW;
            if (c.click) ::SendMessageW(box, BM_CLICK, 0, 0);  // a real click on the button
            d.Press(c.button);
        });
        const INT_PTR result = Run(dialog, path, c.in);
        const std::string label = "in " + std::to_string(c.in) + (c.click ? " click" : "") + " button " +
                                  std::to_string(c.button);
        EXPECT_EQ(c.button, result) << label;
        EXPECT_EQ(c.out, dialog.m_nCheckBoxState) << label;
        EXPECT_EQ(c.visible, visible) << label;
        // With state 0 the box is hidden, so its style is left out of the expectation.
        if (c.in != 0) {
            EXPECT_TRUE(ownerDrawn) << label;
        }
    }
}

TEST_F(AgreementTest, TitleBandPaintsWhiteWithAShadowFrameAHeadingAndTheSubText) {
    const fs::path path = Write(L"t.txt", "terms");
    struct Case {
        const wchar_t* text;
        // The line feed divides heading from sub-text; without one, the area under the heading
        // must stay white.
        bool subTextDrawn;
    } cases[] = {{L"Licence Agreement\nPlease read the following terms carefully.", true},
                 {L"Licence Agreement only", false}};
    for (const Case& c : cases) {
        int lineHeight = 0;
        COLORREF corner = 0, middle = 0;
        bool headingInk = false, subInk = false;
        ScriptedLicenceDlg dialog([&](ScriptedLicenceDlg& d) {
            // Set before painting, so the band draws this case's text and not what initialisation
            // gave it.
            d.m_titleCaption.SetText(c.text);
            HWND band = d.m_titleCaption.m_hWnd;
            RECT r = {};
            ::GetClientRect(band, &r);
            HDC screen = ::GetDC(band);
            HDC memory = ::CreateCompatibleDC(screen);
            // Made from the window's DC, because a fresh memory DC holds a monochrome bitmap and
            // colours would be lost. Drawing off screen also keeps overlapping windows from
            // changing the pixels.
            HBITMAP bitmap = ::CreateCompatibleBitmap(screen, r.right, r.bottom);
            HGDIOBJ old = ::SelectObject(memory, bitmap);
            ::SendMessageW(band, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0);
            ::SendMessageW(band, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
            lineHeight = d.m_titleCaption.GetLineHeight();
            corner = ::GetPixel(memory, 0, 0);
            // Inside the frame and to the right of the columns searched for text, so only the
            // background is expected here.
            middle = ::GetPixel(memory, r.right - 8, r.bottom / 2);
            // Any pixel that is not pure white counts as ink. The columns keep clear of the side
            // frame, and the last row is left out because the bottom frame would otherwise count
            // as text.
            auto inkIn = [&](int top, int bottom) {
                for (int y = top; y < bottom && y < r.bottom - 1; ++y)
                    for (int x = 20; x < r.right - 10; ++x)
                        if (::GetPixel(memory, x, y) != RGB(255, 255, 255)) return true;
                return false;
            };
            headingInk = inkIn(10, 10 + lineHeight);
            // One row is skipped between the two areas. With a line height of 21 the heading is
            // searched in rows 10 to 30 and the sub-text from row 32.
            subInk = inkIn(10 + lineHeight + 1, r.bottom - 1);
            ::SelectObject(memory, old);
            ::DeleteObject(bitmap);
            ::DeleteDC(memory);
            ::ReleaseDC(band, screen);
            d.Press(IDCANCEL);
        });
        Run(dialog, path, 0);
        const std::string label = c.subTextDrawn ? "with sub-text" : "heading only";
        EXPECT_EQ(::GetSysColor(COLOR_BTNSHADOW), corner) << label;
        EXPECT_EQ(RGB(255, 255, 255), middle) << label;
        EXPECT_GT(lineHeight, 0) << label;
        EXPECT_TRUE(headingInk) << label;
        EXPECT_EQ(c.subTextDrawn, subInk) << label;
    }
}

// The expected value is worked out in whole pixels: 16 and a third of it, 5 after rounding down,
// make 21.
TEST(AgreementControls, BoldLineHeightIsAThirdMoreThanTheBoldTextHeight) {
    // A font whose bold "ABCD" is 16 pixels high gives a line of 21 pixels.
    HWND parent = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 300, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, parent);
    HWND child = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 60, parent, nullptr, nullptr, nullptr);
    WPCU_TitleCaption band;
    ASSERT_TRUE(band.SubclassWindow(child));
    HDC screen = ::GetDC(child);
    HFONT font = nullptr;
    // Find the pixel height that measures 16 in bold on this system.
    for (int height = 10; height < 30 && !font; ++height) {
        // A negative height asks for the character height, while DrawText measures the full line,
        // so the size that yields 16 has to be found by trying.
        HFONT candidate = ::CreateFontW(-height, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
        HGDIOBJ old = ::SelectObject(screen, candidate);
        RECT measure = {0, 0, 100, 0};
        ::DrawTextW(screen, L"ABCD", -1, &measure, DT_SINGLELINE | DT_CALCRECT);
        ::SelectObject(screen, old);
        ::DeleteObject(candidate);
        // The band is given the normal weight at the height found, although 16 was measured in
        // bold, so 21 comes out only if the band measures with a bold font of its own.
        if (measure.bottom == 16) font = ::CreateFontW(-height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
    }
    ::ReleaseDC(child, screen);
    ASSERT_NE(nullptr, font) << "no font measures 16 pixels here";
    band.SetFont(font, FALSE);
    band.SetText(L"Heading");
    // Paints once before the line height is read, as the title band test does.
    HDC dc = ::GetDC(child);
    ::SendMessageW(child, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    ::ReleaseDC(child, dc);
    EXPECT_EQ(21, band.GetLineHeight());
    // The band lets go of the window before it is destroyed, and the font is deleted last because
    // the band was using it.
    band.UnsubclassWindow();
    ::DestroyWindow(parent);
    ::DeleteObject(font);
}

// The library's own template 102, strings 91 and 92 and band bitmap 114 from the resource DLL
// beside the program, loaded as a data file as the UI provider loads it.
TEST_F(AgreementTest, ResourceLibraryTemplateTextsAndBandBitmap) {
    wchar_t exe[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const fs::path dll = fs::path(exe).parent_path() / L"pcuui.dll";
    // Loaded as data, the library runs no code of its own; only its resources can be read.
    HMODULE module = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(nullptr, module) << dll.string();
    // Resource type 5 is RT_DIALOG.
    ASSERT_NE(nullptr, ::FindResourceW(module, MAKEINTRESOURCEW(102), MAKEINTRESOURCEW(5))) << "template 102";
    // The buffers start empty, so a string that is not in the library fails the checks below
    // instead of comparing garbage.
    wchar_t band[512] = {}, box[512] = {};
    ::LoadStringW(module, 92, band, 512);
    ::LoadStringW(module, 91, box, 512);
    ASSERT_NE(nullptr, std::wcschr(band, L'\n')) << "string 92 is a heading, a line feed and a sub-text";
    ASSERT_NE(L'\0', box[0]);
    const fs::path path = Write(L"terms.rtf", "{\\rtf1\\ansi Terms.}");
    std::wstring bandText, boxText, text;
    bool bitmapInk = false;
    int boxHeight = 0, textHeight = 0;
    {
        // The dialog finds its template and texts through this scope, so it has to cover both
        // construction and DoModal, and to end before the library is freed.
        AfxResourceModuleScope scope(module);
        // The fixture's Run is not used, since it would put the test's own template and title in
        // place of the library's.
        ScriptedLicenceDlg dialog([&](ScriptedLicenceDlg& d) {
            bandText = d.m_titleCaption.GetText();
            boxText = d.m_checkBox.GetText();
            text = d.Text();
            // The box draws its square as tall as itself: one line of its font, not more.
            HWND box = ::GetDlgItem(d.m_hWnd, 1049);
            RECT boxRect = {};
            ::GetClientRect(box, &boxRect);
            boxHeight = boxRect.bottom;
            HDC boxDc = ::GetDC(box);
            // The box's own font is selected first; the DC would otherwise report the metrics of
            // its default font.
            HGDIOBJ boxFont = ::SelectObject(boxDc, reinterpret_cast<HFONT>(::SendMessageW(box, WM_GETFONT, 0, 0)));
            TEXTMETRICW metrics = {};
            ::GetTextMetricsW(boxDc, &metrics);
            textHeight = metrics.tmHeight;
            ::SelectObject(boxDc, boxFont);
            ::ReleaseDC(box, boxDc);
            HWND wnd = d.m_titleCaption.m_hWnd;
            RECT r = {};
            ::GetClientRect(wnd, &r);
            HDC screen = ::GetDC(wnd);
            HDC memory = ::CreateCompatibleDC(screen);
            HBITMAP bitmap = ::CreateCompatibleBitmap(screen, r.right, r.bottom);
            HGDIOBJ old = ::SelectObject(memory, bitmap);
            ::SendMessageW(wnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0);
            ::SendMessageW(wnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
            // Right of the text area only the bitmap draws (the frame is on the edge).
            for (int y = 1; y < r.bottom - 1 && !bitmapInk; ++y)
                for (int x = r.right - 53; x < r.right - 5; ++x)
                    if (::GetPixel(memory, x, y) != RGB(255, 255, 255)) bitmapInk = true;
            ::SelectObject(memory, old);
            ::DeleteObject(bitmap);
            ::DeleteDC(memory);
            ::ReleaseDC(wnd, screen);
            d.Press(IDOK);
        });
        dialog.m_strFilePath = path.c_str();
        // State 2 makes the box visible, and as nothing clicks it, the same value has to come
        // back.
        dialog.m_nCheckBoxState = 2;
        EXPECT_EQ(IDOK, dialog.DoModal());
        EXPECT_EQ(2, dialog.m_nCheckBoxState);
    }
    ::FreeLibrary(module);
    EXPECT_EQ(std::wstring(band), bandText);
    EXPECT_EQ(std::wstring(box), boxText);
    // Only the beginning is compared, because the control may add a paragraph end of its own.
    EXPECT_EQ(0u, text.find(L"Terms."));
    EXPECT_TRUE(bitmapInk) << "bitmap 114 at the band's right";
    EXPECT_LE(boxHeight, 16) << "a check box's square, not a large sunken one";
    EXPECT_GE(boxHeight, textHeight) << "its line of text fits";
}
