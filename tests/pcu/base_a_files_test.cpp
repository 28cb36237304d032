// Folder and file utilities on the real file system, in a scratch folder of this test: tree
// creation with either slash, file tests under sharing, deletion with keep and read-only
// files, copies (shell and file by file), links that are removed but never entered, and the
// standard folders with the copy-out rule.

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <aclapi.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <pcu/pcu_files.h>
#include <pcu/pcu_folders.h>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string, so
// a comparison with the expected text fails instead of throwing.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders first, since opening a stream does not create them, and replaces the
// contents of an existing file.
void WriteAll(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        // The folder is named after the running test, so tests of this fixture do not meet in one
        // folder. SetUp cleans it as well as TearDown, because a run that was broken off may have
        // left files behind.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = fs::path(temp) / ("pcu_base_a_files_" + name);
        Clean();
        fs::create_directories(root_);
    }
    void TearDown() override { Clean(); }
    void Clean() {
        std::error_code ec;
        // Attributes are reset first because Windows can refuse to delete a read-only file, and
        // some tests make such files. By default the iterator does not descend into directory
        // links, so what lies behind a link keeps its attributes.
        if (fs::exists(root_, ec))
            for (auto& e : fs::recursive_directory_iterator(root_, ec))
                ::SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(root_, ec);
    }
    // Returns a temporary; At(...).c_str() is valid until the end of the full expression, which is
    // enough for passing it to a call but not for keeping the pointer.
    std::wstring At(const wchar_t* rel) const { return (root_ / rel).wstring(); }
    fs::path root_;
};

TEST_F(Files, CreateDirectoryTreeMakesEveryMissingFolder) {
    // Makes only the first level, so the call has to pass over an existing folder before it
    // creates b and c.
    fs::create_directories(root_ / L"a");
    EXPECT_TRUE(PCUCreateDirectoryTree(At(L"a\\b\\c").c_str()));
    EXPECT_TRUE(fs::is_directory(root_ / L"a" / L"b" / L"c"));
    // Mixes the backslashes of the root with forward slashes and ends in one, so both separators
    // and an empty last part are covered.
    std::wstring forward = root_.wstring() + L"/x/y/z/";
    EXPECT_TRUE(PCUCreateDirectoryTree(forward.c_str()));
    EXPECT_TRUE(fs::is_directory(root_ / L"x" / L"y" / L"z"));
    EXPECT_TRUE(PCUCreateDirectoryTree(At(L"a\\b").c_str())) << "an existing tree is fine";

    WriteAll(root_ / L"file", "x");
    EXPECT_FALSE(PCUCreateDirectoryTree(At(L"file\\sub").c_str())) << "a file in the way";
    EXPECT_FALSE(PCUCreateDirectoryTree(L""));
}

TEST_F(Files, ExistenceTests) {
    WriteAll(root_ / L"f.txt", "data");
    std::wstring file = At(L"f.txt");
    EXPECT_TRUE(PCUFileExists(file.c_str()));
    EXPECT_FALSE(PCUFileExists(At(L"none.txt").c_str()));
    EXPECT_FALSE(PCUFileExists(root_.wstring().c_str())) << "a folder is not a file";
    {
        // This handle shares reading and writing, so it does not itself bar other readers. The
        // answer is still false while it is open, which means a false from PCUFileExists can stand
        // for a file in use as well as for a missing one.
        HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        EXPECT_FALSE(PCUFileExists(file.c_str())) << "held open for writing by another handle";
        ::CloseHandle(h);
    }
    EXPECT_TRUE(PCUFileExists(file.c_str()));

    EXPECT_TRUE(PCUDirectoryExists(root_.wstring().c_str()));
    EXPECT_TRUE(PCUDirectoryExists((root_.wstring() + L"\\").c_str()));
    EXPECT_FALSE(PCUDirectoryExists(file.c_str()));
    EXPECT_FALSE(PCUDirectoryExists(L""));
    EXPECT_FALSE(PCUDirectoryExists(At(L"none").c_str()));
}

TEST_F(Files, DeleteTreeWithKeepLeavesTheEmptyFolder) {
    WriteAll(root_ / L"t" / L"one.txt", "1");
    WriteAll(root_ / L"t" / L"sub" / L"deep" / L"two.txt", "2");
    // Windows refuses to delete read-only files, so the deletion has to deal with the attribute,
    // both at the top and two folders down.
    ASSERT_TRUE(::SetFileAttributesW(At(L"t\\sub\\deep\\two.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesW(At(L"t\\one.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(PCUDeleteDirectoryTree(At(L"t").c_str(), true));
    EXPECT_TRUE(fs::is_directory(root_ / L"t"));
    EXPECT_TRUE(fs::is_empty(root_ / L"t"));
    WriteAll(root_ / L"t" / L"again" / L"x.txt", "x");
    EXPECT_TRUE(PCUDeleteDirectoryTree(At(L"t").c_str(), false));
    EXPECT_FALSE(fs::exists(root_ / L"t"));
    // A missing folder counts as failure, so a caller who just wants the tree gone cannot take
    // false to mean that something is left.
    EXPECT_FALSE(PCUDeleteDirectoryTree(At(L"t").c_str(), false)) << "nothing to search";
}

TEST_F(Files, DeleteTreeStopsAtAFileItCannotDelete) {
    WriteAll(root_ / L"t" / L"locked.txt", "1");
    // Leaving out FILE_SHARE_DELETE makes Windows refuse the deletion while the handle is open. It
    // is closed before the test ends, or TearDown could not remove the scratch folder either.
    HANDLE h = ::CreateFileW(At(L"t\\locked.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_FALSE(PCUDeleteDirectoryTree(At(L"t").c_str(), false));
    ::CloseHandle(h);
    EXPECT_TRUE(fs::exists(root_ / L"t"));
}

TEST_F(Files, CopyDirectoryCopiesTheWholeTreeOverExistingFiles) {
    WriteAll(root_ / L"src" / L"a.txt", "alpha");
    WriteAll(root_ / L"src" / L"sub" / L"b.txt", "beta");
    WriteAll(root_ / L"src" / L"sub" / L"deeper" / L"c.txt", "gamma");
    // Exists beforehand with other text, so the first copy has to overwrite it.
    WriteAll(root_ / L"dst" / L"a.txt", "old");
    for (auto copy : {&PCUCopyDirectory, &PCUCopyDirectoryFiles}) {
        // Both functions take the target first and the source second. The shell copy goes into the
        // existing dst, while the file by file copy gets a path of three missing folders that it
        // must create itself.
        std::wstring target = At(copy == &PCUCopyDirectory ? L"dst" : L"dst2\\made\\here");
        ASSERT_TRUE(copy(target.c_str(), At(L"src").c_str()));
        fs::path t(target);
        EXPECT_EQ("alpha", ReadAll(t / L"a.txt"));
        EXPECT_EQ("beta", ReadAll(t / L"sub" / L"b.txt"));
        EXPECT_EQ("gamma", ReadAll(t / L"sub" / L"deeper" / L"c.txt"));
    }
    EXPECT_FALSE(PCUCopyDirectoryFiles(At(L"dst3").c_str(), At(L"no source").c_str()));
}

// A tree holding a link to a folder outside it. Under Wine the link is a host symbolic link
// that the test's fixture makes (Wine shows it as a reparse point; its own API makes none);
// elsewhere the test makes a directory symbolic link itself.
TEST_F(Files, LinksAreRemovedButNeverEntered) {
    fs::path tree, outside;
    const fs::path fixture = L"C:\\pcu_base_a_links";
    auto isLink = [](const fs::path& p) {
        DWORD a = ::GetFileAttributesW(p.c_str());
        // The first test is needed because INVALID_FILE_ATTRIBUTES has all bits set, so a missing
        // path would otherwise look like a link.
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    if (isLink(fixture / L"tree" / L"link")) {
        tree = fixture / L"tree";
        outside = fixture / L"outside";
    } else {
        tree = root_ / L"tree";
        outside = root_ / L"outside";
        WriteAll(outside / L"precious.txt", "keep me");
        WriteAll(tree / L"own.txt", "mine");
        ::CreateSymbolicLinkW((tree / L"link").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
        // Creating a link can fail for lack of a privilege, so the result is judged by what is on
        // the disk, and without a link the test is skipped rather than failed.
        if (!isLink(tree / L"link")) GTEST_SKIP() << "no directory links here (run through CTest for the host link)";
    }
    // Unless the link really leads to the file, the later checks that nothing followed it would
    // prove nothing.
    ASSERT_EQ("keep me", ReadAll(tree / L"link" / L"precious.txt")) << "the link leads outside";

    for (auto copy : {&PCUCopyDirectory, &PCUCopyDirectoryFiles}) {
        fs::path target = root_ / (copy == &PCUCopyDirectory ? L"copy" : L"copy2");
        ASSERT_TRUE(copy(target.c_str(), tree.c_str()));
        EXPECT_EQ("mine", ReadAll(target / L"own.txt"));
        // Looks for the file behind the link and not for the link's own name, so a copy may leave
        // an entry called link as long as it did not bring the contents along.
        EXPECT_FALSE(fs::exists(target / L"link" / L"precious.txt")) << "the copy followed the link";
    }

    // Where the system opens a link as itself (Windows) the link is removed with the tree; where
    // an open reaches the target (Wine's host links) removing it could delete the target, so the
    // deletion reports failure and leaves the link.
    HANDLE h = ::CreateFileW((tree / L"link").c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    // A tag other than zero shows that the handle refers to the link and not to the folder it
    // points to. This decides which of the two outcomes the checks below expect.
    bool removable = h != INVALID_HANDLE_VALUE &&
                     ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof(tag)) && tag.ReparseTag != 0;
    // Closed before the deletion, as the handle does not share deletion and would itself keep the
    // link from being removed.
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    EXPECT_EQ(removable, PCUDeleteDirectoryTree(tree.c_str(), false));
    EXPECT_EQ(!removable, fs::exists(tree / L"link"));
    EXPECT_EQ("keep me", ReadAll(outside / L"precious.txt")) << "deletion entered the link";

    // The dangerous case: a link to an empty folder, which a removal through the link deletes.
    fs::remove(outside / L"precious.txt");
    // The result is ignored because it depends on the system: where the link went with the tree
    // there is nothing left to delete, and elsewhere the link is tried again, now with an empty
    // folder behind it.
    PCUDeleteDirectoryTree(tree.c_str(), false);
    EXPECT_TRUE(fs::is_directory(outside)) << "the folder behind the link was deleted";
}

TEST_F(Files, OpenSecurityAttributesGrantThreeInheritedEntries) {
    SECURITY_ATTRIBUTES sa = {};
    ASSERT_TRUE(PCUMakeOpenSecurityAttributes(&sa));
    ASSERT_NE(nullptr, sa.lpSecurityDescriptor);
    EXPECT_EQ(sizeof(SECURITY_ATTRIBUTES), sa.nLength);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(sa.lpSecurityDescriptor, &present, &dacl, &defaulted));
    // Both checks matter: a descriptor without a DACL, or with a null one, allows all access and
    // holds no entries to count.
    ASSERT_TRUE(present);
    ASSERT_NE(nullptr, dacl);
    EXPECT_EQ(3, dacl->AceCount);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->AceType);
        // The two flags pass an entry on to files and to subfolders. Masking ignores other flags
        // that may be set.
        EXPECT_EQ(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, ace->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
    }
    EXPECT_TRUE(::CreateDirectoryW(At(L"secured").c_str(), &sa));
    // The descriptor belongs to the caller until this call, so it comes after the last use of sa.
    // Afterwards the pointer is null and not left dangling.
    PCUFreeSecurityAttributes(&sa);
    EXPECT_EQ(nullptr, sa.lpSecurityDescriptor);
}

TEST(Folders, CopyOutRuleAndContents) {
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(::GetTempPathW(MAX_PATH, system), 0u);
    std::wstring temp(system);

    // The size works in both directions: going in it is the room in characters including the
    // terminator, coming out it is the length without it.
    int size = 0;
    EXPECT_TRUE(PCUGetTempFolder(nullptr, size)) << "a null buffer asks for the length";
    EXPECT_EQ(static_cast<int>(temp.size()), size);
    wchar_t buffer[MAX_PATH] = {};
    // One character short, as the terminator needs a place too. The call must fail and leave the
    // buffer an empty string, not a cut-off path.
    size = static_cast<int>(temp.size());
    EXPECT_FALSE(PCUGetTempFolder(buffer, size)) << "no room for the terminator";
    EXPECT_EQ(L'\0', buffer[0]);
    size = MAX_PATH;
    EXPECT_TRUE(PCUGetTempFolder(buffer, size));
    EXPECT_EQ(temp, buffer);
    // After the successful call size is the length, so size - 1 is the last character: the temp
    // folder ends in a backslash, while the bin folder checked below does not.
    EXPECT_EQ(L'\\', buffer[size - 1]);

    wchar_t common[MAX_PATH] = {};
    EXPECT_TRUE(PCUGetCommonAppDataFolder(common));
    wchar_t shell[MAX_PATH] = {};
    ASSERT_EQ(S_OK, ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, shell));
    EXPECT_STREQ(shell, common);

    std::wstring bin = std::wstring(common) + L"\\Tobek\\bin\\Prod\\12.0";
    size = 0;
    EXPECT_TRUE(PCUGetBinFolder(L"Prod", L"12.0", nullptr, size));
    EXPECT_EQ(static_cast<int>(bin.size()), size);
    size = MAX_PATH;
    EXPECT_TRUE(PCUGetBinFolder(L"Prod", L"12.0", buffer, size));
    EXPECT_EQ(bin, buffer);
    // Too small for the path, yet size comes back as the full length, so a caller can allocate
    // size + 1 characters and ask again.
    size = 5;
    EXPECT_FALSE(PCUGetBinFolder(L"Prod", L"12.0", buffer, size));
    EXPECT_EQ(static_cast<int>(bin.size()), size);

    ASSERT_EQ(S_OK, ::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, shell));
    size = MAX_PATH;
    EXPECT_TRUE(PCUGetAppDataFolder(buffer, size));
    EXPECT_STREQ(shell, buffer);
    EXPECT_EQ(static_cast<int>(wcslen(shell)), size);
    size = 0;
    // Differs from the temp and bin folders, where a null buffer is a valid question and returns
    // true. Here the caller has to read size in spite of the false.
    EXPECT_FALSE(PCUGetAppDataFolder(nullptr, size)) << "no null buffer here, but the length is told";
    EXPECT_EQ(static_cast<int>(wcslen(shell)), size);
}

}  // namespace
