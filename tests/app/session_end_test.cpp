// The end of the Windows session in the running program: the settings are in the file when
// WM_ENDSESSION returns, since the process may be ended right after. (Its own program: the
// window closes at the end.)

#include "app_fixture.h"

#include "pages/option_page.h"

#include <snarvintl/resource.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring IniValue(const wchar_t* section, const wchar_t* key) {
    wchar_t value[256] = {};
    ::GetPrivateProfileStringW(section, key, L"<missing>", value, ARRAYSIZE(value), apptest::SettingsFilePath());
    return value;
}

TEST(SessionEnd, TheSettingsAreSavedBeforeTheMessageReturns) {
    CapturePropertySheet& sheet = apptest::Sheet();
    HWND page = apptest::ShowPage(sheet.OptionPage);
    ASSERT_NE(page, nullptr);
    const std::wstring preset = CaptureApp().Settings.CurrentPreset;
    ASSERT_EQ(IniValue(preset.c_str(), L"NotifyEndCapture"), L"1");
    apptest::Click(page, IDC_NOTIFY_END);
    sheet.SetWindowPos(nullptr, 70, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

    // A session that does not end changes nothing.
    ::SendMessageW(sheet.m_hWnd, WM_ENDSESSION, FALSE, 0);
    EXPECT_EQ(IniValue(preset.c_str(), L"NotifyEndCapture"), L"1");
    ASSERT_TRUE(::IsWindowVisible(sheet.m_hWnd));

    ::SendMessageW(sheet.m_hWnd, WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(IniValue(preset.c_str(), L"NotifyEndCapture"), L"0");
    const std::wstring placement = IniValue(L"CaptureInfo", L"Window Placement");
    EXPECT_NE(placement.find(L",70,40"), std::wstring::npos) << std::string(placement.begin(), placement.end());
    // The window closes as it asked.
    apptest::Pump(200);
    EXPECT_FALSE(::IsWindow(sheet.m_hWnd));
}

}  // namespace
