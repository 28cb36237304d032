// The temporary-file manager makes its files in a folder of its own and deletes them, and
// the folder, at shutdown.

#include <quvutl/quvutl.h>

#include <gtest/gtest.h>

#include <string>

namespace {
bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }
}

TEST(TempFileManager, FilesLiveInItsFolderUntilShutdown) {
    wchar_t path[MAX_PATH];
    EXPECT_FALSE(TMPCreateTempFile(L"cap", path, MAX_PATH));  // not started
    ASSERT_TRUE(TMPStartupTmpFileMgr());
    const std::wstring folder = TMPGetTempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(std::wstring::npos, folder.find(L"QuvTmp-" + std::to_wstring(GetCurrentProcessId())));
    EXPECT_TRUE(Exists(folder.c_str()));

    ASSERT_TRUE(TMPCreateTempFile(L"cap", path, MAX_PATH));
    EXPECT_EQ(0u, std::wstring(path).find(folder));
    EXPECT_TRUE(Exists(path));
    wchar_t small[4];
    EXPECT_FALSE(TMPCreateTempFile(L"cap", small, 4));  // does not fit: refused, still cleaned up

    TMPShutdownTmpFileMgr();
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(folder.c_str()));
    EXPECT_STREQ(L"", TMPGetTempFolder());
    TMPShutdownTmpFileMgr();  // harmless
}
