// The component library's message boxes: caption from the registered application (else the
// product title), owner only when visible, the icon of each kind, and the answer returned.

#include <tbqcomponent/tbqcomponent.h>

#include <afx/afxseams.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how message boxes are put together without showing one: the fixture swaps in Answer,
// which copies its arguments to g_box and returns g_answer. A test sets g_answer where the answer
// matters, calls MessageMgr, then reads g_box, which holds the latest call alone. TearDown puts
// back the previous answerer and clears the registered application, so a later test starts without
// one.
struct Box {
    HWND owner;
    std::wstring text, caption;
    UINT flags;
} g_box;
int g_answer = IDOK;

int Answer(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags) {
    // A null text or caption is stored as "", because a std::wstring must not be built from a null
    // pointer.
    g_box = {owner, text ? text : L"", caption ? caption : L"", flags};
    return g_answer;
}

class MessageBoxes : public ::testing::Test {
protected:
    void SetUp() override { previous_ = AfxSetMessageBoxAnswerer(&Answer); }
    void TearDown() override {
        AfxSetMessageBoxAnswerer(previous_);
        TbqComponent::SetWinApp(nullptr);
    }
    AfxMessageBoxAnswerer previous_ = nullptr;
};

TEST_F(MessageBoxes, KindsCaptionAndAnswer) {
    g_answer = IDCANCEL;
    EXPECT_EQ(IDCANCEL, TbqComponent::MessageMgr::ShowConfirmation(L"Overwrite?"));
    EXPECT_EQ(UINT(MB_OKCANCEL | MB_ICONEXCLAMATION), g_box.flags);
    EXPECT_EQ(L"Tobek CAPTURE", g_box.caption);
    EXPECT_EQ(L"Overwrite?", g_box.text);
    EXPECT_EQ(nullptr, g_box.owner);

    g_answer = IDYES;
    EXPECT_EQ(IDYES, TbqComponent::MessageMgr::ShowConfirmation(L"Delete?", MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(UINT(MB_YESNO | MB_ICONQUESTION), g_box.flags);

    g_answer = IDOK;
    TbqComponent::MessageMgr::ShowWarning(L"w");
    EXPECT_EQ(UINT(MB_OK | MB_ICONWARNING), g_box.flags);
    TbqComponent::MessageMgr::ShowError(L"e");
    EXPECT_EQ(UINT(MB_OK | MB_ICONERROR), g_box.flags);
    // g_answer is IDOK here, so 0 cannot have come from Answer.
    EXPECT_EQ(0, TbqComponent::MessageMgr::ShowError(nullptr));
}

TEST_F(MessageBoxes, OwnerIsTheGivenWindowElseTheVisibleMainWindow) {
    CWinApp app(L"Snarv Test");
    TbqComponent::SetWinApp(&app);
    // Made without WS_VISIBLE, so it stays hidden until ShowWindow below.
    HWND main = CreateWindowExW(0, L"STATIC", L"main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, main);
    CWnd wrapper(main);
    app.m_pMainWnd = &wrapper;

    TbqComponent::MessageMgr::ShowWarning(L"hidden main");
    EXPECT_EQ(nullptr, g_box.owner);
    EXPECT_EQ(L"Snarv Test", g_box.caption);
    ShowWindow(main, SW_SHOWNA);
    TbqComponent::MessageMgr::ShowWarning(L"visible main");
    EXPECT_EQ(main, g_box.owner);
    HWND other = GetDesktopWindow();
    TbqComponent::MessageMgr::ShowWarning(L"given", other);
    EXPECT_EQ(other, g_box.owner);

    // Detached first, so that the application does not point at a destroyed window.
    app.m_pMainWnd = nullptr;
    DestroyWindow(main);
}

}  // namespace
