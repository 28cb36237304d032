#pragma once
// The base of the usage trackers: a per-user registry base, one request part of the
// message-server request, and forgetting what was reported once the server says "ok".

#include <windows.h>

#include <pcu/wstring_ex.h>

#include <vector>

class WTracker {
public:
    WTracker();
    virtual ~WTracker();
    // The HKCU key below which the tracker keeps its counts; set before anything else.
    virtual void SetRegistryBase(const wchar_t* key);
    // Deletes the object.
    virtual void Release();
    // The tracker's complete request element (ending with a line feed), or empty text.
    virtual WStringEx BuildRequest() = 0;
    // "ok" in any letter case forgets what the last BuildRequest reported. Always true.
    virtual bool OnResponseStatus(const wchar_t* status);
    virtual void ClearReported() = 0;

    const WStringEx& GetRegistryBase() const { return m_registryBase; }

private:
    WStringEx m_registryBase;
};

// The text with the five XML special characters replaced by their entities, so a value never
// changes the shape of the request it is written into.
WStringEx PCUEscapeXmlValue(const wchar_t* text);

// Registry walks sized to what the key holds, so no name or value is skipped for its length.
// Names of the values of root\keyPath, in enumeration order; empty when the key is missing.
std::vector<WStringEx> PCURegListValueNames(HKEY root, const wchar_t* keyPath);
// Names of the subkeys of root\keyPath, in enumeration order.
std::vector<WStringEx> PCURegListSubKeys(HKEY root, const wchar_t* keyPath);
// True when root\keyPath can be opened for reading.
bool PCURegKeyExists(HKEY root, const wchar_t* keyPath);
// Deletes root\keyPath with everything below it; true when it is gone afterwards.
bool PCURegDeleteKeyTree(HKEY root, const wchar_t* keyPath);
