// The Options page in the running program: each check box and its setting, the sticky
// modified flag (also without the controls), and the values a capture collects.

#include "app_fixture.h"

#include "pages/option_page.h"

#include <snarvintl/resource.h>

#include <gtest/gtest.h>

namespace {

CaptureSettings& Settings() { return CaptureApp().Settings; }
COptionPage& Page() { return *apptest::Sheet().OptionPage; }

struct OptionCase {
    int checkId;
    int COptionPage::*member;
    int32_t CaptureSettings::*setting;
};

const OptionCase kOptions[] = {
    {IDC_NOTIFY_END, &COptionPage::NotifyEndCapture, &CaptureSettings::NotifyEndCapture},
    {IDC_SHOW_READY, &COptionPage::ShowReadyToCapture, &CaptureSettings::ShowReadyToCapture},
    {IDC_SHOW_FILE_EXISTS, &COptionPage::ShowFileAlreadyExist, &CaptureSettings::ShowFileAlreadyExist},
    {IDC_SHOW_SCROLLING_WARNING, &COptionPage::ShowScrollingWarning, &CaptureSettings::ShowScrollingWarning},
    {IDC_ENABLE_SOUNDS, &COptionPage::EnableSounds, &CaptureSettings::EnableSounds},
};

class OptionPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = apptest::ShowPage(apptest::Sheet().OptionPage);
        ASSERT_NE(window_, nullptr);
        for (const OptionCase& c : kOptions) Settings().*c.setting = 1;
        apptest::Sheet().LoadPagesFromSettings();
    }
    void TearDown() override {
        for (const OptionCase& c : kOptions) Settings().*c.setting = 1;
        apptest::Sheet().LoadPagesFromSettings();
    }
    HWND window_ = nullptr;
};

TEST_F(OptionPageTest, EachCheckBoxShowsAndChangesItsSetting) {
    for (const OptionCase& c : kOptions) {
        SCOPED_TRACE(testing::Message() << "check box " << c.checkId);
        Settings().*c.setting = 1;
        Page().LoadFromSettings(&Settings());
        EXPECT_EQ(::IsDlgButtonChecked(window_, c.checkId), BST_CHECKED);
        EXPECT_EQ(Page().IsModified(), 0);

        apptest::Click(window_, c.checkId);
        EXPECT_EQ(Page().*c.member, 0);
        EXPECT_EQ(Settings().*c.setting, 1);
        EXPECT_EQ(Page().IsModified(), 1);

        Page().SaveToSettings(&Settings());
        EXPECT_EQ(Settings().*c.setting, 0);
        EXPECT_EQ(Page().Modified, 0);
        EXPECT_EQ(Page().IsModified(), 0);
        // The other four stay as they were.
        for (const OptionCase& other : kOptions) {
            if (other.checkId != c.checkId) {
                EXPECT_EQ(Settings().*other.setting, 1);
            }
        }
        Settings().*c.setting = 1;
    }
}

TEST_F(OptionPageTest, ModifiedStaysSetUntilTheNextLoadOrSave) {
    apptest::Click(window_, IDC_ENABLE_SOUNDS);
    ASSERT_EQ(Page().IsModified(), 1);
    // Clicking back makes the copy equal again, but the flag is sticky.
    apptest::Click(window_, IDC_ENABLE_SOUNDS);
    EXPECT_EQ(Page().EnableSounds, 1);
    EXPECT_EQ(Page().IsModified(), 1);
    Page().LoadFromSettings(&Settings());
    EXPECT_EQ(Page().IsModified(), 0);
}

TEST_F(OptionPageTest, CopiesAreComparedWithoutTheControls) {
    // A setting changed behind the page's back counts as a difference.
    Settings().ShowScrollingWarning = 0;
    EXPECT_EQ(Page().IsModified(), 1);
    Page().LoadFromSettings(&Settings());
    EXPECT_EQ(Page().ShowScrollingWarning, 0);
    EXPECT_EQ(::IsDlgButtonChecked(window_, IDC_SHOW_SCROLLING_WARNING), BST_UNCHECKED);
    EXPECT_EQ(Page().IsModified(), 0);

    // Loading without a record keeps the copies and clears the flag.
    Page().Modified = 1;
    Page().LoadFromSettings(nullptr);
    EXPECT_EQ(Page().Modified, 0);
    EXPECT_EQ(Page().ShowScrollingWarning, 0);

    // Saving without a record writes nothing.
    Page().EnableSounds = 0;
    Page().PushControls();
    Page().SaveToSettings(nullptr);
    EXPECT_EQ(Settings().EnableSounds, 1);
}

TEST_F(OptionPageTest, UncheckingTheEndNoticeIsCollectedForTheCapture) {
    apptest::Click(window_, IDC_NOTIFY_END);
    ASSERT_TRUE(apptest::Sheet().CollectPageSettings());
    EXPECT_EQ(Settings().NotifyEndCapture, 0);
    EXPECT_EQ(Page().Modified, 0);
}

}  // namespace
