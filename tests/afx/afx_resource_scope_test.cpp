// The resource module of a thread: scoped, restored, and never another thread's.

#include <afx/afx.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

HINSTANCE Exe() { return ::GetModuleHandleW(nullptr); }
HINSTANCE Framework() { return ::GetModuleHandleW(L"snarvafx.dll"); }

}  // namespace

TEST(AfxResourceScope, ScopesNestAndRestoreOnThisThreadOnly) {
    ASSERT_TRUE(Framework());
    AfxSetResourceHandle(Exe());  // what the program has made current
    EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCEW(1), RT_MANIFEST), Exe());
    HINSTANCE seenByOther = nullptr;
    HINSTANCE otherInOwnScope = nullptr, otherAfter = nullptr;
    {
        AfxResourceModuleScope scope(Framework());
        EXPECT_EQ(AfxGetResourceHandle(), Framework());
        // The search starts at the scoped module: the program's manifest is not found there.
        EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCEW(1), RT_MANIFEST), nullptr);
        {
            AfxResourceModuleScope inner(Exe());
            EXPECT_EQ(AfxGetResourceHandle(), Exe());
        }
        EXPECT_EQ(AfxGetResourceHandle(), Framework());

        // Another thread still sees the program's module, and its own scope stays its own.
        std::thread other([&] {
            seenByOther = AfxGetResourceHandle();
            {
                AfxResourceModuleScope own(Framework());
                otherInOwnScope = AfxGetResourceHandle();
            }
            otherAfter = AfxGetResourceHandle();
        });
        other.join();

        // Setting the handle inside a scope changes only the scope's.
        AfxSetResourceHandle(nullptr);
        EXPECT_EQ(AfxGetResourceHandle(), Exe());
    }
    EXPECT_EQ(seenByOther, Exe());
    EXPECT_EQ(otherInOwnScope, Framework());
    EXPECT_EQ(otherAfter, Exe());
    EXPECT_EQ(AfxGetResourceHandle(), Exe());
    EXPECT_EQ(AfxGetAppModuleState()->m_hCurrentResourceHandle, Exe());

    // An exception leaving the scope restores it too.
    try {
        AfxResourceModuleScope scope(Framework());
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(AfxGetResourceHandle(), Exe());
    AfxSetResourceHandle(nullptr);
}

TEST(AfxResourceScope, StringsComeFromTheScopedModule) {
    // String 1 of neither module exists, so load through the scope from a module that has
    // strings: comctl32 carries its own string table.
    HMODULE strings = ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(strings);
    wchar_t direct[256] = {};
    UINT id = 0;
    for (UINT candidate = 1; candidate < 0x2000 && !id; ++candidate)
        if (::LoadStringW(strings, candidate, direct, 256) > 0) id = candidate;
    ASSERT_NE(id, 0u);
    CString before;
    EXPECT_FALSE(before.LoadString(id) && before == direct);
    {
        AfxResourceModuleScope scope(strings);
        CString text;
        ASSERT_TRUE(text.LoadString(id));
        EXPECT_STREQ(text, direct);
    }
    ::FreeLibrary(strings);
}
