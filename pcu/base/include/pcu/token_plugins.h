#pragma once
// The token plug-in host: the last provider of a product core's token chain. It loads the
// libraries listed under HKLM <base key>\TokenPlugIns, registers the token names they
// declare and asks them, in load order, for the values nobody else serves.

#include <pcu/pcu_util.h>
#include <pcu/token_replacer.h>
#include <pcu/wstring_ex.h>

#include <windows.h>

#include <vector>

// The plug-in exports (plain C, 8-bit texts in the thread's ANSI code page).
extern "C" {
// names buffer, in/out names length in bytes, ids buffer, in/out count; non-zero on success.
typedef int (*PCUGetTokenIDsFn)(char* names, int* namesLength, int* ids, int* count);
// product identifier, token id, value buffer, in/out value length in bytes; 1 or more: served.
typedef int (*PCUGetTokenValueFn)(const char* productId, int tokenId, char* value, int* valueLength);
}

class CPCUPlugIn : public WTokenValueProvider {
public:
    CPCUPlugIn() = default;
    ~CPCUPlugIn() override;
    CPCUPlugIn(const CPCUPlugIn&) = delete;
    CPCUPlugIn& operator=(const CPCUPlugIn&) = delete;

    // Answers every id: a value a plug-in serves, else the value unchanged. Always true.
    bool GetTokenValue(int tokenId, WStringEx& value) override;

    // Key path = base key + "\TokenPlugIns" (HKLM). Always true.
    bool SetRegistryPath(const wchar_t* baseKey, const wchar_t* installFolder, const wchar_t* productId);
    // The last plug-in answer; with a wide buffer (length + 1 characters) the served value is
    // copied into it, cut at length. A null buffer asks for the length (in bytes) only.
    int QueryPlugIns(const wchar_t* productId, int tokenId, wchar_t* buffer, int& length);
    // Loads every listed library, once per object (a failed attempt is not repeated). The core
    // calls it while it initialises; later requests find the libraries loaded.
    void LoadPlugIns();
    // Loads one library by its path relative to the install folder and registers its names.
    // A path that does not resolve inside the install folder is refused.
    void LoadPlugIn(const wchar_t* relativePath);

    // The full path a listed value names, or empty when it is refused: rooted, drive or UNC
    // paths, ".." parts, and anything whose canonical form leaves the install folder.
    WStringEx ResolvePlugInPath(const wchar_t* relativePath) const;
    size_t GetLoadedCount() const;

private:
    std::vector<HMODULE> m_libraries;
    WStringEx m_keyPath;
    WStringEx m_installFolder;
    WStringEx m_productId;
    bool m_loaded = false;
    // Loading (and the list it fills) is guarded, so a request on another thread never sees
    // a half-loaded list.
    mutable TBQPCU::CPCUCriticalSection m_lock;
};
