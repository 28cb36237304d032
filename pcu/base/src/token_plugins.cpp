// The token plug-in host: listing and loading the plug-in libraries under the install
// folder, registering their token names, and asking them for values in load order.

#include <pcu/pcu_registry.h>
#include <pcu/token_names.h>
#include <pcu/token_plugins.h>

#include <win/handles.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

namespace {

// Bounds on what a plug-in may ask the host to allocate.
constexpr int kMaxNamesLength = 1 << 20;
// A plug-in reporting more tokens than this gets none of its names registered, though its library
// stays loaded.
constexpr int kMaxTokenCount = 4096;
// Counted in characters without the terminator. It caps both the capacity QueryPlugIns offers a
// plug-in and the length GetTokenValue accepts from one.
constexpr int kMaxValueLength = 1 << 20;

// Converts in two passes, the first only measuring. The source length -1 makes the count include
// the terminator: "ab" measures 3 in a single-byte code page, is converted into 3 bytes and then
// cut to 2.
std::string ToAnsi(const wchar_t* text) {
    std::string out;
    if (!text || !*text) return out;
    const int n = ::WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // 0 is a failed conversion and 1 is a lone terminator; both give an empty string.
    if (n <= 1) return out;
    out.resize(n);
    ::WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(n - 1);
    return out;
}

// The explicit length means the source needs no terminator at that point, which lets LoadPlugIn
// convert one name out of a longer list. The conversion then writes no terminator either, so one
// is added by hand.
WStringEx FromAnsi(const char* text, int length) {
    WStringEx out;
    if (!text || length <= 0) return out;
    const int n = ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, length, nullptr, 0);
    if (n <= 0) return out;
    wchar_t* buffer = out.GetBuffer(n + 1);
    ::MultiByteToWideChar(CP_THREAD_ACP, 0, text, length, buffer, n);
    buffer[n] = L'\0';
    out.ReleaseBuffer();
    return out;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The measuring call counts the terminator and the second call does not: for "C:\App" they return
// 7 and 6. An empty result means failure, and ResolvePlugInPath refuses the path on it.
WStringEx FullPath(const wchar_t* path) {
    WStringEx full;
    const DWORD n = ::GetFullPathNameW(path, 0, nullptr, nullptr);
    if (n == 0) return full;
    wchar_t* buffer = full.GetBuffer(static_cast<int>(n) + 1);
    const DWORD written = ::GetFullPathNameW(path, n + 1, buffer, nullptr);
    // A written count above n means the path no longer fitted, for example after a change of the
    // current folder, so the buffer content is dropped.
    full.ReleaseBuffer(written > 0 && written <= n ? static_cast<int>(written) : 0);
    return full;
}

}  // namespace

// A library listed twice was pushed twice, and each handle here gives back one load reference.
CPCUPlugIn::~CPCUPlugIn() {
    for (HMODULE library : m_libraries) ::FreeLibrary(library);
}

// Call this before the first LoadPlugIns. The key is read only once, so a later change of path
// loads nothing new.
bool CPCUPlugIn::SetRegistryPath(const wchar_t* baseKey, const wchar_t* installFolder, const wchar_t* productId) {
    m_keyPath = WStringEx(baseKey) + L"\\TokenPlugIns";
    m_installFolder = installFolder;
    m_productId = productId;
    return true;
}

// Counts libraries that loaded, including those that export no GetTokenIDs. It does not start the
// loading itself.
size_t CPCUPlugIn::GetLoadedCount() const {
    TBQPCU::CPCUScopedLock lock(m_lock);
    return m_libraries.size();
}

// Gives the canonical full path, or an empty text for a refusal. No separator is added when
// joining: folder "C:\App" needs "\plug\a.dll", while "plug\a.dll" would join to
// "C:\Appplug\a.dll" and fail the folder test at the end.
WStringEx CPCUPlugIn::ResolvePlugInPath(const wchar_t* relativePath) const {
    const WStringEx relative(relativePath);
    const int folderLength = m_installFolder.GetLength();
    if (relative.IsEmpty() || folderLength == 0) return WStringEx();
    // Drives, streams and UNC or device paths never name a file inside the folder.
    if (relative.Find(L':') >= 0) return WStringEx();
    const bool folderEndsWithSeparator = IsSeparator(m_installFolder.GetAt(folderLength - 1));
    // A single leading separator is accepted only when the folder does not already end with one;
    // two in a row are refused in either case.
    if (IsSeparator(relative.GetAt(0)) &&
        (folderEndsWithSeparator || (relative.GetLength() > 1 && IsSeparator(relative.GetAt(1)))))
        return WStringEx();
    // No ".." part, whatever separators are used.
    for (int start = 0; start <= relative.GetLength();) {
        int end = start;
        while (end < relative.GetLength() && !IsSeparator(relative.GetAt(end))) ++end;
        // Whole parts are compared, so "a\..\b" is refused while "a..b" passes.
        if (relative.Mid(start, end - start) == L"..") return WStringEx();
        start = end + 1;
    }
    // The joined path, canonically, must lie below the canonical install folder.
    const WStringEx full = FullPath(m_installFolder + relative);
    WStringEx folder = FullPath(m_installFolder);
    if (full.IsEmpty() || folder.IsEmpty()) return WStringEx();
    // The closing separator makes the prefix test end at a folder boundary. Without it "C:\App"
    // would also match "C:\Application\a.dll".
    if (!IsSeparator(folder.GetAt(folder.GetLength() - 1))) folder += L'\\';
    if (full.GetLength() <= folder.GetLength() ||
        ::CompareStringOrdinal(full, folder.GetLength(), folder, folder.GetLength(), TRUE) != CSTR_EQUAL)
        return WStringEx();
    return full;
}

// The flag is set before the key is opened, so a missing key is not tried again. LoadPlugIn takes
// m_lock while it is held here, so the lock must let its owner enter again.
void CPCUPlugIn::LoadPlugIns() {
    TBQPCU::CPCUScopedLock lock(m_lock);
    if (m_loaded) return;
    m_loaded = true;

    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_keyPath, 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
    win::RegistryKey key(opened);
    for (DWORD index = 0;; ++index) {
        wchar_t name[260];
        // The call overwrites this with the length it found, so it has to be reset to the buffer
        // size on each turn.
        DWORD nameLength = 260;
        if (::RegEnumValueW(key.get(), index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        // A prefix match without regard to case: "DllName", "dllname2" and "DllNameExtra" all
        // count.
        if (nameLength < 7 || ::_wcsnicmp(name, L"DllName", 7) != 0) continue;
        const WStringEx path = PCURegQueryString(key.get(), name);
        if (!path.IsEmpty()) LoadPlugIn(path);
    }
}

void CPCUPlugIn::LoadPlugIn(const wchar_t* relativePath) {
    TBQPCU::CPCUScopedLock lock(m_lock);
    const WStringEx full = ResolvePlugInPath(relativePath);
    if (full.IsEmpty()) return;
    // The altered search path makes Windows look for the library's own dependencies in its folder,
    // and it needs the full path that ResolvePlugInPath gives.
    HMODULE library = ::LoadLibraryExW(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) return;
    // Recorded before the names are asked for, so a library that lists no tokens is still asked
    // for values and still freed.
    m_libraries.push_back(library);

    auto getIds = reinterpret_cast<PCUGetTokenIDsFn>(reinterpret_cast<void*>(::GetProcAddress(library, "GetTokenIDs")));
    if (!getIds) return;
    int namesLength = 0;
    int count = 0;
    // With null buffers this asks only for sizes. The return value is not used; sizes left at 0
    // end the load just below.
    getIds(nullptr, &namesLength, nullptr, &count);
    if (namesLength <= 0 || count <= 0 || namesLength > kMaxNamesLength || count > kMaxTokenCount) return;
    std::unique_ptr<char[]> names(new (std::nothrow) char[namesLength + 1]());
    std::unique_ptr<int[]> ids(new (std::nothrow) int[count + 1]());
    if (!names || !ids) return;
    // The second call may change both numbers, so the real buffer sizes are kept apart for the
    // bounds below.
    const int allocatedLength = namesLength;
    const int allocatedCount = count;
    if (!getIds(names.get(), &namesLength, ids.get(), &count)) return;
    names[allocatedLength] = '\0';
    // With 5 ids allocated, a reported 9 gives 5, 3 gives 3 and -1 gives 0.
    const int usable = count < allocatedCount ? (count > 0 ? count : 0) : allocatedCount;

    PCUTokenRegistry* registry = PCUGetTokenRegistry();
    const char* text = names.get();
    int position = 0;
    // Pairs names with ids by order. An empty part uses up no id: "A||B" with ids 7 and 9
    // registers A as 7 and B as 9.
    while (*text && position < usable) {
        const char* end = std::strchr(text, '|');
        const int length = end ? static_cast<int>(end - text) : static_cast<int>(std::strlen(text));
        if (length > 0) {
            // The position advances even when Add refuses a duplicate; otherwise the following
            // names would take the wrong ids.
            registry->Add(ids[position], FromAnsi(text, length));
            ++position;
        }
        if (!end) break;
        text = end + 1;
    }
}

// The first plug-in answering 1 or more wins and sets length; if none does, length stays as passed
// and the last answer is returned. A non-null buffer needs room for length + 1 characters. The
// lock is held during the plug-in calls, so they run one at a time.
int CPCUPlugIn::QueryPlugIns(const wchar_t* productId, int tokenId, wchar_t* buffer, int& length) {
    LoadPlugIns();
    TBQPCU::CPCUScopedLock lock(m_lock);
    const std::string product = ToAnsi(productId);
    const int capacity = length < 0 ? 0 : (length > kMaxValueLength ? kMaxValueLength : length);
    int answer = 0;
    for (HMODULE library : m_libraries) {
        auto getValue =
            reinterpret_cast<PCUGetTokenValueFn>(reinterpret_cast<void*>(::GetProcAddress(library, "GetTokenValue")));
        if (!getValue) continue;
        std::unique_ptr<char[]> value(new (std::nothrow) char[capacity + 1]());
        if (!value) return answer;
        int valueLength = capacity;
        answer = getValue(product.c_str(), tokenId, value.get(), &valueLength);
        if (answer < 1) continue;
        // Ends the text at the allocated size even if the plug-in filled the whole buffer, so the
        // strlen below stays inside it.
        value[capacity] = '\0';
        if (buffer) {
            const WStringEx wide = FromAnsi(value.get(), static_cast<int>(std::strlen(value.get())));
            const int copied = wide.GetLength() < capacity ? wide.GetLength() : capacity;
            std::wmemcpy(buffer, wide, copied);
            buffer[copied] = L'\0';
            buffer[capacity] = L'\0';
        }
        length = valueLength;
        break;
    }
    return answer;
}

// Asks twice, first for the length and then for the text. It returns true on each path, and value
// is left untouched when no plug-in reports a positive length.
bool CPCUPlugIn::GetTokenValue(int tokenId, WStringEx& value) {
    int length = 0;
    QueryPlugIns(m_productId, tokenId, nullptr, length);
    if (length <= 0) return true;
    if (length > kMaxValueLength) length = kMaxValueLength;
    std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[length + 1]());
    if (!wide) return true;
    int asked = length;
    // The answer is not checked: the buffer starts zeroed, so a failed second query gives an empty
    // value.
    QueryPlugIns(m_productId, tokenId, wide.get(), asked);
    value = wide.get();
    return true;
}
