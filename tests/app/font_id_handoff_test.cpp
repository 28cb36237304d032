// The font-identification destination in the real program: the size warning and the shrink of
// a large capture, the warning for each answer of the client library (a stand-in of the test's
// own, and the real Tessary.dll when it is built), no connection, a missing library, and the
// temporary image gone in every case.

#include "app_fixture.h"

#include "engine/capture_engine.h"
#include "engine/font_identification.h"
#include "engine/outputs.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"
#include "shell/resource_strings.h"

#include <gui_test_support.h>
#include <quvrip/quvrip.h>
#include <snarvintl/resource.h>
#include <tbqutl/tbqutl.h>

#include <gtest/gtest.h>

#include <objbase.h>

#include <filesystem>
#include <string>

namespace {

CaptureSettings& Settings() { return CaptureApp().Settings; }

// The probe is a plain function pointer, so the tests steer its answer through this global.
bool g_connected = true;
bool Connected() { return g_connected; }

// The name is resolved beside the running test program, so the result does not depend on the
// current directory.
CString ProgramFile(const wchar_t* name) {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::filesystem::path p(path);
    return CString(p.replace_filename(name).wstring().c_str());
}

// A 24-bit image in two colours: left half red, right half blue.
_RIMAGE* MakeImage(long width, long height, unsigned type = R_IMG_RGB24) {
    // The picture is always painted in 24 bits first. Other types are converted from it, so the
    // painting loop handles a single pixel layout. The image returned belongs to the caller.
    _RIMAGE* colour = RIPCreateImageEx(R_IMG_RGB24, width, height, 3780000, 3780000, 0, nullptr, nullptr, nullptr);
    if (!colour) return nullptr;
    // Rows may be padded, so the start of a row is computed from the library's stride and not from
    // width times 3.
    const int stride = RIPGetBytesPerLine(colour);
    std::vector<unsigned char> rows(static_cast<size_t>(stride) * height);
    for (long y = 0; y < height; ++y)
        for (long x = 0; x < width; ++x) {
            unsigned char* p = &rows[static_cast<size_t>(y) * stride + x * 3];
            // Bytes are stored blue, green, red. Green is never written and stays at the vector's
            // zero.
            p[0] = x < width / 2 ? 0 : 255;
            p[2] = x < width / 2 ? 255 : 0;
        }
    RIPSetImageData(colour, 0, 0, width, height, stride, rows.data(), static_cast<unsigned>(rows.size()));
    if (type == R_IMG_RGB24) return colour;
    _RIMAGE* image = RIPCreateImageEx(type, width, height, 3780000, 3780000, 0, nullptr, nullptr, nullptr);
    if (image) RIPConvertImageToImage(nullptr, colour, 0, 0, image, 0, 0, width, height);
    RIPDestroyImage(colour);
    return image;
}

// Answers the size warning from inside its modal loop and keeps the text it showed.
class SizeWarningAnswer {
public:
    // The timer callback gets no object, so button, count and text are statics that each new
    // instance resets. Two instances alive together would overwrite each other. It has to be
    // created before the call that opens the warning.
    explicit SizeWarningAnswer(int button) {
        Button() = button;
        Shown() = 0;
        Text().clear();
        timer_ = ::SetTimer(nullptr, 0, 30, &SizeWarningAnswer::OnTimer);
    }
    ~SizeWarningAnswer() { ::KillTimer(nullptr, timer_); }
    static int& Shown() {
        static int shown = 0;
        return shown;
    }
    static std::wstring& Text() {
        static std::wstring text;
        return text;
    }

private:
    static int& Button() {
        static int button = IDOK;
        return button;
    }
    static BOOL CALLBACK Find(HWND window, LPARAM found) {
        // The warning is recognised by its text control, so its caption does not matter.
        if (::IsWindowVisible(window) && ::GetDlgItem(window, IDC_SIZE_WARNING_TEXT)) {
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
        }
        return TRUE;
    }
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
        HWND dialog = nullptr;
        ::EnumThreadWindows(::GetCurrentThreadId(), &Find, reinterpret_cast<LPARAM>(&dialog));
        // The warning is not up yet, so a later tick looks again.
        if (!dialog) return;
        ++Shown();
        wchar_t text[512] = {};
        ::GetDlgItemTextW(dialog, IDC_SIZE_WARNING_TEXT, text, 512);
        // The text is kept before the button is pressed, as the dialog may be gone when that call
        // returns.
        Text() = text;
        ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(Button(), BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, Button())));
    }
    UINT_PTR timer_ = 0;
};

class FontIdHandoff : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy from an earlier test is deleted, because Sent() judges by nothing but the file's
        // existence.
        copy_ = apptest::ScratchFolder() + L"\\sent.jpg";
        ::DeleteFileW(copy_);
        ::SetEnvironmentVariableW(L"SNARV_FAKE_UPLOAD_COPY", copy_);
        // Both setters return the value they replace, and TearDown puts it back.
        previousLibrary_ = SetFontIdentificationLibrary(ProgramFile(L"fake_tessary.dll"));
        previousProbe_ = TbqUtl::SetConnectivityProbe(&Connected);
        g_connected = true;
        savedMax_ = Settings().MaxPixelArea;
        // The small limit lets modest images reach it: 400 by 500 is exactly 200000 pixels.
        Settings().MaxPixelArea = 200000;
    }
    void TearDown() override {
        SetFontIdentificationLibrary(previousLibrary_);
        TbqUtl::SetConnectivityProbe(previousProbe_);
        ::SetEnvironmentVariableW(L"SNARV_FAKE_UPLOAD_STATUS", nullptr);
        ::SetEnvironmentVariableW(L"SNARV_FAKE_UPLOAD_COPY", nullptr);
        Settings().MaxPixelArea = savedMax_;
        if (output_.Image) RIPDestroyImage(output_.Image);
    }

    // The fixture owns the image and releases the previous one before a second send. The fresh
    // CaptureOutput drops whatever the last send left in it. The result is true when the client
    // accepted the image.
    bool Send(long width, long height, unsigned type = R_IMG_RGB24) {
        if (output_.Image) RIPDestroyImage(output_.Image);
        output_ = CaptureOutput{};
        output_.Image = MakeImage(width, height, type);
        EXPECT_NE(output_.Image, nullptr);
        return CaptureApp().Engine->IdentifyFontInCapture(apptest::Sheet().m_hWnd, &output_);
    }
    bool TemporaryFileGone() {
        const CString last = LastFontIdentificationFile();
        // An empty name would mean that no temporary file was ever made, and that must not pass as
        // a deleted one.
        return !last.IsEmpty() && !std::filesystem::exists(std::filesystem::path(last.GetString()));
    }
    bool Sent() const { return std::filesystem::exists(std::filesystem::path(copy_.GetString())); }

    CString copy_;
    CString previousLibrary_;
    TbqUtl::ConnectivityProbe previousProbe_ = nullptr;
    int savedMax_ = 0;
    CaptureOutput output_ = {};
};

TEST(FontIdentificationSize, ShrinksOnlyAboveTheLimitWithAFloorOfOnePixel) {
    // 1000 by 800 is four times the limit, so the sides shrink to about half, and 499 by 399 is
    // 199101 pixels. In the last row a proportional width would be far below one pixel. The floor
    // keeps it at 1 and the height comes down to 1000, which meets the limit of 1000 exactly.
    struct Case {
        int64_t w, h, max;
        bool shrinks;
        LONG cx, cy;
    } cases[] = {
        {400, 500, 200000, false, 0, 0},   // exactly the limit goes unchanged
        {401, 500, 200000, true, 399, 497},
        {1000, 800, 200000, true, 499, 399},
        {2000000, 2, 200000, true, 32767, 1},  // a long strip keeps both sides in range
        {1, 3000000, 1000, true, 1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        SIZE size = {};
        ASSERT_EQ(FontIdentificationSize(c.w, c.h, c.max, &size), c.shrinks);
        // There is no size to check when the image goes unchanged.
        if (!c.shrinks) continue;
        EXPECT_EQ(size.cx, c.cx);
        EXPECT_EQ(size.cy, c.cy);
    }
}

TEST_F(FontIdHandoff, LargeCaptureIsShrunkAfterTheWarningOrNotSentAtAll) {
    ::SetEnvironmentVariableW(L"SNARV_FAKE_UPLOAD_STATUS", L"3");
    {
        // The two helpers watch different windows: this one answers the size warning, the next one
        // counts ordinary message boxes.
        SizeWarningAnswer answer(IDOK);
        apptest::MessageBoxAnswers boxes(IDOK);
        EXPECT_TRUE(Send(1000, 800));
        EXPECT_EQ(SizeWarningAnswer::Shown(), 1);
        CString expected;
        expected.Format(LoadResourceString(IDS_UPLOAD_TOO_LARGE), 1000, 800, 200000);
        EXPECT_EQ(SizeWarningAnswer::Text(), std::wstring(expected.GetString()));
        EXPECT_EQ(boxes.Count(), 0) << "a success says nothing";
    }
    ::CoInitialize(nullptr);
    testsupport::DecodedImage sent;
    ASSERT_TRUE(testsupport::DecodeImageFile(copy_, &sent)) << "the library got no JPEG";
    EXPECT_EQ(sent.Width, 499u);
    EXPECT_EQ(sent.Height, 399u);
    EXPECT_TRUE(TemporaryFileGone());

    ::DeleteFileW(copy_);
    {
        SizeWarningAnswer answer(IDCANCEL);
        apptest::MessageBoxAnswers boxes(IDOK);
        EXPECT_FALSE(Send(1000, 800));
        EXPECT_EQ(SizeWarningAnswer::Shown(), 1);
        EXPECT_EQ(boxes.Count(), 0) << "cancelling is silent";
        // The copy was deleted just before this block, so a file here could only come from the
        // cancelled send.
        EXPECT_FALSE(Sent());
    }
    // At the limit nothing is asked and the image goes as it is, a palette image as colour.
    {
        // The helper is set to cancel, so an unexpected warning would also make Send answer false.
        SizeWarningAnswer answer(IDCANCEL);
        EXPECT_TRUE(Send(400, 500, R_IMG_PALETTE16));
        EXPECT_EQ(SizeWarningAnswer::Shown(), 0);
    }
    ASSERT_TRUE(testsupport::DecodeImageFile(copy_, &sent));
    EXPECT_EQ(sent.Width, 400u);
    EXPECT_EQ(sent.Height, 500u);
    // JPEG keeps the colours close: red on the left, blue on the right.
    EXPECT_GT((sent.At(50, 250) >> 16) & 255, 200u);
    // Red is in bits 16 to 23 of a decoded pixel and blue in the lowest eight. The halves meet at
    // x = 200, and 50 and 350 lie well away from the blurred edge.
    EXPECT_GT(sent.At(350, 250) & 255, 200u);
    EXPECT_TRUE(TemporaryFileGone());
}

TEST_F(FontIdHandoff, EveryFailedAnswerHasItsWarningAndTheFileGoes) {
    struct Case {
        const wchar_t* status;  // null: no connection
        const wchar_t* library;  // null: the test's stand-in
        UINT warning;            // 0: none
        bool sent;
    } cases[] = {
        {L"3", nullptr, 0, true},
        {L"0", nullptr, IDS_UPLOAD_NO_MEMORY, true},
        {L"1", nullptr, IDS_UPLOAD_SEND_FAILED, true},
        {L"2", nullptr, IDS_UPLOAD_NO_SERVICE, true},
        {L"4", nullptr, IDS_UPLOAD_FAILED, true},
        {nullptr, nullptr, IDS_UPLOAD_NO_SERVICE, false},
        {L"3", L"no_such_library.dll", IDS_UPLOAD_FAILED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.status ? c.status : L"offline") << " " << (c.library ? c.library : L""));
        ::DeleteFileW(copy_);
        g_connected = c.status != nullptr;
        ::SetEnvironmentVariableW(L"SNARV_FAKE_UPLOAD_STATUS", c.status ? c.status : L"3");
        if (c.library) SetFontIdentificationLibrary(ProgramFile(c.library));
        apptest::MessageBoxAnswers boxes(IDOK);
        // 120 by 40 is 4800 pixels, far below the limit, so no size warning gets in the way of the
        // box count.
        EXPECT_EQ(Send(120, 40), c.warning == 0);
        if (c.warning) {
            EXPECT_EQ(boxes.Count(), 1);
            EXPECT_EQ(std::wstring(boxes.Last().GetString()), std::wstring(LoadResourceString(c.warning).GetString()));
        } else {
            EXPECT_EQ(boxes.Count(), 0);
        }
        EXPECT_EQ(Sent(), c.sent) << "whether the library was called";
        EXPECT_TRUE(TemporaryFileGone());
        if (c.library) SetFontIdentificationLibrary(ProgramFile(L"fake_tessary.dll"));
    }
}

TEST_F(FontIdHandoff, DispatchCountsAFailedIdentificationAsAFailedDestination) {
    CaptureSettings& s = Settings();
    // s refers to the live settings, so the whole structure is copied before it is changed.
    const CaptureSettings saved = s;
    s.Destination = DestFontIdentification;
    s.ColorType = 1;
    s.ShowResizeableBox = 1;
    s.CaptureImage = MakeImage(64, 32);
    ::SetEnvironmentVariableW(L"SNARV_FAKE_UPLOAD_STATUS", L"1");
    {
        apptest::MessageBoxAnswers boxes(IDOK);
        // The font identification is the chosen destination and it fails, so the dispatch answers
        // 0. The same image is dispatched again below with a successful status and gives 1.
        EXPECT_EQ(apptest::Sheet().DispatchCaptureOutputs(), 0);
        EXPECT_EQ(boxes.Count(), 1);
    }
    EXPECT_TRUE(Sent());
    ::SetEnvironmentVariableW(L"SNARV_FAKE_UPLOAD_STATUS", L"3");
    EXPECT_EQ(apptest::Sheet().DispatchCaptureOutputs(), 1);
    // The image is released before the old settings return, because restoring them overwrites the
    // pointer to it.
    RIPDestroyImage(static_cast<_RIMAGE*>(s.CaptureImage));
    s = saved;
}

TEST_F(FontIdHandoff, RealClientWithoutAServiceKeyAnswersSetupFailed) {
    const CString real = ProgramFile(L"Tessary.dll");
    if (!std::filesystem::exists(std::filesystem::path(real.GetString()))) GTEST_SKIP() << "Tessary.dll is not built";
    SetFontIdentificationLibrary(nullptr);
    EXPECT_EQ(std::wstring(FontIdentificationLibraryPath().GetString()), std::wstring(real.GetString()));
    apptest::MessageBoxAnswers boxes(IDOK);
    // This profile holds no service key: the client sends nothing and answers 2.
    EXPECT_FALSE(Send(80, 40));
    EXPECT_EQ(boxes.Count(), 1);
    EXPECT_EQ(std::wstring(boxes.Last().GetString()), std::wstring(LoadResourceString(IDS_UPLOAD_NO_SERVICE).GetString()));
    EXPECT_TRUE(TemporaryFileGone());
}

}  // namespace
