// The temporary-file manager makes its files in a folder of its own and deletes them, and
// the folder, at shutdown.

#include <quvutl/quvutl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {
bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The folder a run of this process uses. A process that ended without its shutdown (a test
// program killed, say) leaves its folder behind, and Wine gives its process id out again soon.
std::wstring FolderOfThisProcess() {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp) + L"QuvTmp-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
}
}  // namespace

TEST(TempFileManager, FilesLiveInItsFolderUntilShutdown) {
    // What an earlier process of the same id left goes first: this run makes its own folder.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(FolderOfThisProcess()), ignored);
    ASSERT_FALSE(Exists(FolderOfThisProcess().c_str()));
    wchar_t path[MAX_PATH];
    EXPECT_FALSE(TMPCreateTempFile(L"cap", path, MAX_PATH));  // not started
    ASSERT_TRUE(TMPStartupTmpFileMgr());
    const std::wstring folder = TMPGetTempFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder, FolderOfThisProcess());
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
