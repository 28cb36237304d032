// Typed registry reads and writes: strings trimmed and capped at 4096 bytes, DWORDs (also as
// 4-byte binaries), binaries with size queries, and value deletion.

#include <pcu/pcu_registry.h>

#include <cstring>
#include <cwchar>

#include <win/handles.h>

namespace {

// Reads, writes and deletes single registry values, opening the key anew for each call that names
// a root and path. Reads go through OpenForRead, which fails on a missing key, while writes go
// through OpenForWrite, which creates it. String reads form a chain in which PCURegReadString
// calls PCURegGetString, which opens the key and hands it to PCURegQueryString; along it an empty
// string stands for every failure. No state is kept between calls.
constexpr DWORD kMaxStringBytes = 4096;

// A null path is taken as empty, which names the root itself. Failure comes back as an empty key
// object, so callers test it before use.
win::RegistryKey OpenForRead(HKEY root, const wchar_t* keyPath) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, keyPath ? keyPath : L"", 0, KEY_READ, &key) != ERROR_SUCCESS) return win::RegistryKey();
    return win::RegistryKey(key);
}

// Creating also opens an existing key and makes missing parents. The key therefore stays behind
// even if the caller's next step fails.
win::RegistryKey OpenForWrite(HKEY root, const wchar_t* keyPath) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(root, keyPath ? keyPath : L"", 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return win::RegistryKey();
    return win::RegistryKey(key);
}

}  // namespace

WStringEx PCURegQueryString(HKEY key, const wchar_t* valueName) {
    if (!key) return WStringEx();
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return WStringEx();
    // Only plain strings are accepted: REG_EXPAND_SZ and other types read as empty, and so does
    // anything over the cap.
    if (type != REG_SZ || size > kMaxStringBytes) return WStringEx();
    // One spare character so a value stored without its terminator still ends.
    wchar_t buffer[kMaxStringBytes / sizeof(wchar_t) + 1] = {};
    // The full buffer size is offered, not the size just found, so a value that grew in between
    // still fits up to the cap; beyond it the query fails.
    DWORD got = kMaxStringBytes;
    if (::RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &got) != ERROR_SUCCESS ||
        type != REG_SZ)
        return WStringEx();
    // got is in bytes. "ab" stored without a terminator gives 4, so index 2 is set; a full 4096
    // bytes gives index 2048, the spare character.
    buffer[got / sizeof(wchar_t)] = L'\0';
    WStringEx text(buffer);
    text.Trim();
    return text;
}

WStringEx PCURegGetString(HKEY root, const wchar_t* keyPath, const wchar_t* valueName) {
    win::RegistryKey key = OpenForRead(root, keyPath);
    if (!key) return WStringEx();
    return PCURegQueryString(key.get(), valueName);
}

bool PCURegReadString(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, wchar_t* buffer, int capacity) {
    if (!buffer || capacity <= 0) return false;
    WStringEx text = PCURegGetString(root, keyPath, valueName);
    int len = text.GetLength();
    // A missing value and an empty one look the same here, and the buffer is left untouched. Five
    // characters need a capacity of at least 6 for the terminator.
    if (len == 0 || len >= capacity) return false;
    wmemcpy(buffer, text, static_cast<size_t>(len) + 1);
    return true;
}

bool PCURegWriteString(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, const wchar_t* text) {
    win::RegistryKey key = OpenForWrite(root, keyPath);
    if (!key) return false;
    const wchar_t* t = text ? text : L"";
    // The size is in bytes and includes the terminator, so "ab" is stored as 6. The longest text
    // PCURegQueryString will read back is 2047 characters.
    DWORD bytes = static_cast<DWORD>((wcslen(t) + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(t), bytes) == ERROR_SUCCESS;
}

bool PCURegReadDWORD(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, DWORD& value) {
    win::RegistryKey key = OpenForRead(root, keyPath);
    if (!key) return false;
    DWORD type = 0;
    // The buffer is larger than a DWORD, so a binary of 5 to 8 bytes is fetched and then refused
    // by the size test. value is written only on success, so a caller's default survives a
    // failure.
    BYTE data[8] = {};
    DWORD size = sizeof(data);
    if (::RegQueryValueExW(key.get(), valueName, nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
    if (size != sizeof(DWORD) || (type != REG_DWORD && type != REG_BINARY)) return false;
    std::memcpy(&value, data, sizeof(DWORD));
    return true;
}

bool PCURegWriteDWORD(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, DWORD value) {
    win::RegistryKey key = OpenForWrite(root, keyPath);
    if (!key) return false;
    return ::RegSetValueExW(key.get(), valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
           ERROR_SUCCESS;
}

// size goes in as the buffer's capacity and comes out as the value's size. With 16 bytes stored, a
// null buffer or a size of 10 returns false and sets size to 16; the caller then allocates and
// calls again.
bool PCURegReadBinary(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, BYTE* buffer, DWORD& size) {
    win::RegistryKey key = OpenForRead(root, keyPath);
    if (!key) return false;
    DWORD type = 0;
    DWORD needed = 0;
    if (::RegQueryValueExW(key.get(), valueName, nullptr, &type, nullptr, &needed) != ERROR_SUCCESS || type != REG_BINARY) {
        size = 0;
        return false;
    }
    if (!buffer || size < needed) {
        size = needed;
        return false;
    }
    // The value may have changed since the size query, so its type is checked again and size takes
    // the count actually read.
    DWORD got = size;
    if (::RegQueryValueExW(key.get(), valueName, nullptr, &type, buffer, &got) != ERROR_SUCCESS || type != REG_BINARY) {
        size = 0;
        return false;
    }
    size = got;
    return true;
}

bool PCURegWriteBinary(HKEY root, const wchar_t* keyPath, const wchar_t* valueName, const BYTE* data, DWORD size) {
    if (!data || size == 0) return false;
    win::RegistryKey key = OpenForWrite(root, keyPath);
    if (!key) return false;
    return ::RegSetValueExW(key.get(), valueName, 0, REG_BINARY, data, size) == ERROR_SUCCESS;
}

bool PCURegDeleteValue(HKEY root, const wchar_t* keyPath, const wchar_t* valueName) {
    HKEY raw = nullptr;
    // The key is opened, not created, so a missing key returns false and the registry stays as it
    // was. Deleting a value needs only the right to set values.
    if (::RegOpenKeyExW(root, keyPath ? keyPath : L"", 0, KEY_SET_VALUE, &raw) != ERROR_SUCCESS) return false;
    win::RegistryKey key(raw);
    return ::RegDeleteValueW(key.get(), valueName) == ERROR_SUCCESS;
}

bool PCURegDeleteValueCreate(HKEY root, const wchar_t* keyPath, const wchar_t* valueName) {
    // Unlike PCURegDeleteValue, this leaves the key in existence. It still returns false when the
    // value was not there.
    win::RegistryKey key = OpenForWrite(root, keyPath);
    if (!key) return false;
    return ::RegDeleteValueW(key.get(), valueName) == ERROR_SUCCESS;
}
