// Typed registry reads and writes against the real (Wine) registry, under a key of this test:
// trimming and the 4096-byte cap, DWORD from 4-byte binaries, binary size queries, deletion.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include <pcu/pcu_registry.h>

namespace {

// Exercises the registry helpers against real keys under the current user, mixing them with direct
// API calls so that a reader and a writer cannot hide each other's mistakes. SetUp deletes and
// recreates the test key and keeps it open in key_; TearDown closes that handle before deleting
// the tree. Raw and Text store exact bytes, including badly formed strings, for the library to
// read. Output variables are often filled with a marker first, because what a failed call leaves
// in them is part of the contract.
constexpr const wchar_t* kBase = L"Software\\SnarvTests\\pcu_base_a_registry_test";

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
        ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_CURRENT_USER, kBase, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                   &key_, nullptr));
    }
    void TearDown() override {
        ::RegCloseKey(key_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kBase);
    }
    // Stores the bytes as given, so the caller decides whether a terminator is part of the data.
    void Raw(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), bytes));
    }
    void Text(const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
        // The size counts the terminator: "abc" takes (3 + 1) * 2 = 8 bytes.
        Raw(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    HKEY key_ = nullptr;
};

TEST_F(Registry, StringsAreTrimmedCappedAndTypeChecked) {
    Text(L"padded", L"  abc  ");
    Text(L"blanks", L"\t\n x y \n");
    // Expandable strings are refused by type: the result is empty, neither the raw text nor the
    // expanded path.
    Text(L"expand", L"%TEMP%", REG_EXPAND_SZ);
    Text(L"max", std::wstring(2047, L'm'));    // 4096 bytes with the terminator
    Text(L"over", std::wstring(2048, L'o'));   // 4098 bytes
    // Eight bytes are just the four letters, so the reader has to supply the end of the string
    // itself.
    Raw(L"unterminated", REG_SZ, L"abcd", 8);  // no terminator stored
    // Twelve bytes are six characters, a b null c d null, and the result stops at the first null
    // with "ab".
    Raw(L"inner", REG_SZ, L"ab\0cd", 12);      // a terminator inside the data
    Raw(L"dword", REG_DWORD, "\x01\x00\x00\x00", 4);
    struct Case {
        const wchar_t* name;
        std::wstring expected;
    } cases[] = {
        {L"padded", L"abc"}, {L"blanks", L"x y"},   {L"expand", L""},       {L"max", std::wstring(2047, L'm')},
        {L"over", L""},      {L"unterminated", L"abcd"}, {L"inner", L"ab"}, {L"dword", L""},
        {L"missing", L""},
    };
    // One function opens the key by path and the other takes an open handle; both must give the
    // same answer in each case.
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, std::wstring(PCURegGetString(HKEY_CURRENT_USER, kBase, c.name))) << c.name;
        EXPECT_EQ(c.expected, std::wstring(PCURegQueryString(key_, c.name))) << c.name;
    }
    EXPECT_TRUE(PCURegGetString(HKEY_CURRENT_USER, L"Software\\SnarvTests\\no such key", L"padded").IsEmpty());
}

TEST_F(Registry, ReadStringNeedsRoomForTheTerminator) {
    Text(L"v", L" four ");
    Text(L"empty", L"   ");
    wchar_t buffer[8];
    wcscpy(buffer, L"keep");
    // Room is judged after trimming: " four " becomes 4 characters, which need 5 places with the
    // terminator. A capacity of 4 fails and must leave the buffer alone.
    EXPECT_FALSE(PCURegReadString(HKEY_CURRENT_USER, kBase, L"v", buffer, 4)) << "capacity equal to the length";
    EXPECT_STREQ(L"keep", buffer);
    EXPECT_TRUE(PCURegReadString(HKEY_CURRENT_USER, kBase, L"v", buffer, 5));
    EXPECT_STREQ(L"four", buffer);
    // A value of blanks only trims to nothing and is reported as false, just like a missing value.
    EXPECT_FALSE(PCURegReadString(HKEY_CURRENT_USER, kBase, L"empty", buffer, 8));
    EXPECT_FALSE(PCURegReadString(HKEY_CURRENT_USER, kBase, L"missing", buffer, 8));
}

TEST_F(Registry, DwordsAcceptExactlyFourBinaryBytes) {
    // The bytes are in little-endian order, so 78 56 34 12 reads as 0x12345678.
    const BYTE four[4] = {0x78, 0x56, 0x34, 0x12};
    const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Raw(L"bin4", REG_BINARY, four, 4);
    Raw(L"bin8", REG_BINARY, eight, 8);
    Text(L"text", L"7");
    ASSERT_TRUE(PCURegWriteDWORD(HKEY_CURRENT_USER, kBase, L"dword", 0xCAFEu));
    struct Case {
        const wchar_t* name;
        bool ok;
        DWORD value;
    } cases[] = {{L"dword", true, 0xCAFEu}, {L"bin4", true, 0x12345678u}, {L"bin8", false, 99}, {L"text", false, 99},
                 {L"missing", false, 99}};
    for (const Case& c : cases) {
        // The marker 99 shows whether a failed read wrote to the output.
        DWORD value = 99;
        EXPECT_EQ(c.ok, PCURegReadDWORD(HKEY_CURRENT_USER, kBase, c.name, value)) << c.name;
        EXPECT_EQ(c.value, value) << c.name << " (untouched on failure)";
    }
    // Writing creates the key.
    std::wstring deeper = std::wstring(kBase) + L"\\new\\deeper";
    // Two levels, "new" and "deeper", are missing here, and one write creates both.
    EXPECT_TRUE(PCURegWriteDWORD(HKEY_CURRENT_USER, deeper.c_str(), L"d", 5));
    DWORD got = 0;
    EXPECT_TRUE(PCURegReadDWORD(HKEY_CURRENT_USER, deeper.c_str(), L"d", got));
    EXPECT_EQ(5u, got);
}

TEST_F(Registry, BinaryReadsReportTheSizeTheyNeed) {
    const BYTE data[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(PCURegWriteBinary(HKEY_CURRENT_USER, kBase, L"bin", data, 6));
    EXPECT_FALSE(PCURegWriteBinary(HKEY_CURRENT_USER, kBase, L"zero", data, 0));
    DWORD type = 0;
    // The refused zero-length write must not leave an empty value behind either.
    EXPECT_NE(ERROR_SUCCESS, ::RegQueryValueExW(key_, L"zero", nullptr, &type, nullptr, nullptr));
    Text(L"text", L"abc");

    DWORD size = 0;
    // A null buffer asks for the size only. The call returns false although it fills in the size,
    // so a caller has to look at size and not at the result.
    EXPECT_FALSE(PCURegReadBinary(HKEY_CURRENT_USER, kBase, L"bin", nullptr, size));
    EXPECT_EQ(6u, size);
    BYTE small[3] = {};
    // The size goes in as the capacity and comes back as the need: 3 in, 6 out.
    size = 3;
    EXPECT_FALSE(PCURegReadBinary(HKEY_CURRENT_USER, kBase, L"bin", small, size));
    EXPECT_EQ(6u, size);
    BYTE buffer[16] = {};
    size = sizeof(buffer);
    EXPECT_TRUE(PCURegReadBinary(HKEY_CURRENT_USER, kBase, L"bin", buffer, size));
    EXPECT_EQ(6u, size);
    EXPECT_EQ(0, std::memcmp(buffer, data, 6));
    // The successful read changed size to 6, so the capacity has to be set again before the next
    // call.
    size = sizeof(buffer);
    EXPECT_FALSE(PCURegReadBinary(HKEY_CURRENT_USER, kBase, L"text", buffer, size));
    EXPECT_EQ(0u, size) << "another type gives size 0";
    size = 77;
    EXPECT_FALSE(PCURegReadBinary(HKEY_CURRENT_USER, L"Software\\SnarvTests\\no such key", L"bin", buffer, size));
    EXPECT_EQ(77u, size) << "an unopenable key leaves the size";
}

TEST_F(Registry, StringWritesAndDeletion) {
    ASSERT_TRUE(PCURegWriteString(HKEY_CURRENT_USER, kBase, L"s", L"value"));
    EXPECT_EQ(std::wstring(L"value"), std::wstring(PCURegGetString(HKEY_CURRENT_USER, kBase, L"s")));
    EXPECT_TRUE(PCURegDeleteValue(HKEY_CURRENT_USER, kBase, L"s"));
    // The first call removed the value, so deleting it again reports false.
    EXPECT_FALSE(PCURegDeleteValue(HKEY_CURRENT_USER, kBase, L"s"));
    std::wstring missing = std::wstring(kBase) + L"\\made";
    EXPECT_FALSE(PCURegDeleteValue(HKEY_CURRENT_USER, missing.c_str(), L"s"));
    HKEY probe = nullptr;
    // This probe must come before the next deletion, which creates the key; here it proves that
    // the plain version does not.
    EXPECT_NE(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CURRENT_USER, missing.c_str(), 0, KEY_READ, &probe));
    // The result tells about the value, not the key: it is false even though the call has just
    // made the key.
    EXPECT_FALSE(PCURegDeleteValueCreate(HKEY_CURRENT_USER, missing.c_str(), L"s")) << "no such value";
    ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_CURRENT_USER, missing.c_str(), 0, KEY_READ, &probe))
        << "but the key was created";
    ::RegCloseKey(probe);
}

}  // namespace
