// Extension modules and the resource search over them.

#include <afx/afx.h>

#include <gtest/gtest.h>

namespace {

// Every test executable carries its manifest as resource 1.
const wchar_t* const kManifestId = MAKEINTRESOURCEW(1);

bool Registered(HMODULE module) {
    for (CDynLinkLibrary* lib = AfxGetAppModuleState()->m_libraryList; lib; lib = lib->m_pNextDLL)
        if (lib->m_hModule == module) return true;
    return false;
}

}  // namespace

TEST(AfxModule, NullModuleIsRefused) {
    AFX_EXTENSION_MODULE module;
    EXPECT_FALSE(AfxInitExtensionModule(module, nullptr));
    EXPECT_FALSE(module.bInitialized);
}

TEST(AfxModule, RegisteredLibraryIsSearchedUntilItsModuleEnds) {
    // A test program has no application object, so no resource handle of its own.
    ASSERT_EQ(AfxGetResourceHandle(), nullptr);
    HMODULE exe = ::GetModuleHandleW(nullptr);
    HMODULE framework = ::GetModuleHandleW(L"snarvafx.dll");
    ASSERT_TRUE(framework);
    EXPECT_EQ(AfxFindResourceHandle(kManifestId, RT_MANIFEST), nullptr);

    AFX_EXTENSION_MODULE exeModule, frameworkModule;
    ASSERT_TRUE(AfxInitExtensionModule(exeModule, exe));
    ASSERT_TRUE(AfxInitExtensionModule(frameworkModule, framework));
    new CDynLinkLibrary(frameworkModule);
    new CDynLinkLibrary(exeModule);
    EXPECT_TRUE(Registered(exe));
    EXPECT_EQ(AfxFindResourceHandle(kManifestId, RT_MANIFEST), exe);
    EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCEW(4711), RT_MANIFEST), nullptr);

    // Ending one module takes only its own library out of the search.
    AfxTermExtensionModule(exeModule);
    EXPECT_FALSE(exeModule.bInitialized);
    EXPECT_FALSE(Registered(exe));
    EXPECT_TRUE(Registered(framework));
    EXPECT_EQ(AfxFindResourceHandle(kManifestId, RT_MANIFEST), nullptr);

    // The current resource handle is searched first.
    AfxSetResourceHandle(exe);
    EXPECT_EQ(AfxFindResourceHandle(kManifestId, RT_MANIFEST), exe);
    AfxSetResourceHandle(nullptr);

    AfxTermExtensionModule(frameworkModule);
    EXPECT_EQ(AfxGetAppModuleState()->m_libraryList, nullptr);
}
