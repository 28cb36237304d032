// The machine identifier: WMI fingerprint (computer system, base board, BIOS, network
// address), its MD5 as "V2" + hex, published once by the identity thread; plus the adapter
// address of the IP helper, the computer name and the hexadecimal form of bytes.

#include <pcu/machine_identity.h>
#include <pcu/md5.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>

#include <win/com.h>
#include <win/kernel.h>

#include <wbemidl.h>

#include <atomic>
#include <cwchar>
#include <map>
#include <memory>
#include <string>

// Builds an identifier of the machine on a background thread and hands it to readers on other
// threads. The thread joins WMI texts and a network address into a fingerprint, hashes it,
// publishes the result in this buffer and then stores it in the registry. A lock guards the buffer
// and an atomic flag says that it is filled, so readers test the flag before they take the lock.
// The WMI queries and the adapter lookup can be replaced through a set of hooks.
// PCUStartMachineIdentityThread comes first, because waiting and ending act on the handle it
// stores.
wchar_t g_szMachineIdentity[128];
// Null while no thread is owned. No lock covers it, so callers have to serialise starting, waiting
// and ending.
HANDLE g_hMachineIdentityThread = nullptr;

namespace {

const wchar_t kPcuKey[] = L"Software\\Tobek\\PCU";
// Each enumeration step waits at most this long, so a WMI service that hangs cannot keep the
// thread (and the front object's release) waiting for ever.
constexpr long kWmiNextTimeoutMs = 5000;
constexpr ULONG kMaxAdapters = 30;

std::atomic<bool> g_identityReady{false};
// Reset while the host holds the identity thread's work back; a thread ended while held
// does no work.
HANDLE g_workAllowed = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
// Has to be set before g_workAllowed is signalled: the thread reads it right after its wait and
// would otherwise go on to the queries.
std::atomic<bool> g_workDropped{false};
SRWLOCK g_identityLock = SRWLOCK_INIT;
SRWLOCK g_seamLock = SRWLOCK_INIT;
PCUMachineIdentitySeams g_seams;

// Returns a copy so that the lock is not held while a hook or a slow WMI query runs.
PCUMachineIdentitySeams CurrentSeams() {
    AcquireSRWLockShared(&g_seamLock);
    PCUMachineIdentitySeams seams = g_seams;
    ReleaseSRWLockShared(&g_seamLock);
    return seams;
}

bool IsText(const VARIANT& v) { return v.vt == VT_BSTR && v.bstrVal; }
bool IsInteger32(const VARIANT& v) { return v.vt == VT_I4 || v.vt == VT_UI4 || v.vt == VT_INT || v.vt == VT_UINT; }

// Connects to ROOT\CIMV2 as the current user and runs a forward-only, immediately returning
// query.
bool RunWmiQuery(const wchar_t* query, win::ComPtr<IEnumWbemClassObject>& enumerator) {
    // COM must already be initialised on the calling thread, or this creation fails;
    // MachineIdentityThread does so before it builds the fingerprint.
    win::ComPtr<IWbemLocator> locator;
    if (FAILED(::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  locator.put_void())))
        return false;
    win::ComPtr<IWbemServices> services;
    win::Bstr ns(L"ROOT\\CIMV2");
    if (FAILED(locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put())))
        return false;
    if (FAILED(::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE)))
        return false;
    win::Bstr language(L"WQL");
    win::Bstr text(query);
    // Because the call returns immediately, success here does not prove that the query ran: later
    // errors and delays show up in the caller's Next.
    return SUCCEEDED(services->ExecQuery(language.get(), text.get(),
                                         WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                         enumerator.put()));
}

// On entry capacity counts characters including the terminator; on return it is the length without
// it, also when the text did not fit. A 5-character value with capacity 260 is written and gives 5
// and true; with capacity 5 nothing is written and the result is 5 and false, so a retry needs one
// more. An empty value leaves capacity alone.
bool CopyOut(const WStringEx& value, wchar_t* buffer, DWORD& capacity) {
    if (value.IsEmpty()) return false;
    const DWORD length = static_cast<DWORD>(value.GetLength());
    const bool fits = buffer && length < capacity;
    if (fits) std::wmemcpy(buffer, value, length + 1);
    capacity = length;
    return fits;
}

WStringEx Decimal(int32_t value) {
    WStringEx text;
    text.Format(L"%d", value);
    return text;
}

// The fingerprint as one text; empty when every part is missing.
WStringEx BuildFingerprint() {
    struct Part {
        const wchar_t *className, *first, *second;
    };
    const Part parts[] = {{L"Win32_ComputerSystem", L"Manufacturer", L"Model"},
                          {L"Win32_BaseBoard", L"Manufacturer", L"SerialNumber"},
                          {L"Win32_BIOS", L"Manufacturer", L"SerialNumber"}};
    WStringEx fingerprint;
    bool first = true;
    // A missing part adds nothing, but it still ends the "first" state. If the computer system is
    // missing and the base board answers "A|B", the text starts as "|A|B". Changing this changes
    // the hash of such machines.
    auto add = [&](bool present, const wchar_t* text) {
        if (!first && present) fingerprint += L'|';
        if (present) fingerprint += text;
        first = false;
    };
    for (const Part& part : parts) {
        wchar_t value[260] = {};
        // Set anew for each part because the query overwrites it with the length found. A value of
        // 260 characters or more does not fit and counts as missing.
        DWORD capacity = 260;
        add(PCUQueryWmi(part.className, part.first, part.second, value, capacity), value);
    }
    wchar_t mac[260] = {};
    DWORD capacity = 260;
    add(PCUGetNetworkMac(mac, capacity), mac);
    return fingerprint;
}

void Publish(const WStringEx& identity) {
    AcquireSRWLockExclusive(&g_identityLock);
    // Leaves room for the terminator in the 128-character buffer; the usual identifier takes 34
    // characters, "V2" plus 32 digits.
    const size_t n = std::min<size_t>(identity.GetLength(), 127);
    std::wmemcpy(g_szMachineIdentity, identity, n);
    g_szMachineIdentity[n] = L'\0';
    ReleaseSRWLockExclusive(&g_identityLock);
    // Stored last, with release order, so that a reader who sees true also sees the finished text.
    g_identityReady.store(true, std::memory_order_release);
}

}  // namespace

// ---- WMI -----------------------------------------------------------------------------------

bool PCUSystemWmiClassQuery(const wchar_t* className, const wchar_t* firstProperty, const wchar_t* secondProperty,
                            WStringEx& value) {
    value.Empty();
    if (!className || !firstProperty) return false;
    win::ComPtr<IEnumWbemClassObject> enumerator;
    if (!RunWmiQuery(WStringEx(L"select * from ") + className, enumerator)) return false;
    win::ComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    // A timeout is a success code in WMI, so the test is for WBEM_S_NO_ERROR itself and not for
    // SUCCEEDED. Only the first instance of the class is read.
    if (enumerator->Next(kWmiNextTimeoutMs, 1, object.put(), &returned) != WBEM_S_NO_ERROR || returned != 1)
        return false;
    win::Variant first;
    if (FAILED(object->Get(firstProperty, 0, first.put(), nullptr, nullptr))) return false;
    // A first property that exists but holds no text leaves the value empty, and a second one then
    // gives "|serial". A failed read of the first property ends the query, while one of the second
    // is ignored.
    if (IsText(first.get())) value = first.get().bstrVal;
    if (secondProperty && *secondProperty) {
        win::Variant second;
        if (SUCCEEDED(object->Get(secondProperty, 0, second.put(), nullptr, nullptr)) && IsText(second.get())) {
            value += L'|';
            value += second.get().bstrVal;
        }
    }
    return !value.IsEmpty();
}

bool PCUSystemWmiAdapterQuery(std::vector<PCUWmiAdapter>& adapters) {
    adapters.clear();
    win::ComPtr<IEnumWbemClassObject> enumerator;
    if (!RunWmiQuery(L"select * from Win32_NetworkAdapter where NOT PNPDeviceID LIKE 'ROOT\\\\%' AND NOT "
                     L"PNPDeviceID LIKE 'SW\\\\%' ",
                     enumerator))
        return false;
    IWbemClassObject* objects[kMaxAdapters] = {};
    ULONG returned = 0;
    const HRESULT hr = enumerator->Next(kWmiNextTimeoutMs, kMaxAdapters, objects, &returned);
    // Fewer adapters than asked for, or a timeout, is still a success code; the loop then takes
    // the ones that were returned.
    if (FAILED(hr)) return false;
    for (ULONG i = 0; i < returned && i < kMaxAdapters; ++i) {
        const auto object = win::ComPtr<IWbemClassObject>::attach(objects[i]);
        PCUWmiAdapter adapter;
        win::Variant index, error, mac;
        if (SUCCEEDED(object->Get(L"Index", 0, index.put(), nullptr, nullptr)) && IsInteger32(index.get())) {
            adapter.hasIndex = true;
            adapter.index = index.get().lVal;
        }
        if (SUCCEEDED(object->Get(L"ConfigManagerErrorCode", 0, error.put(), nullptr, nullptr)) &&
            IsInteger32(error.get()))
            adapter.errorCode = error.get().lVal;
        // Readable and text are kept apart: a property without a value reads successfully but is
        // no text, which is the case PCUGetNetworkMac handles for disabled adapters.
        if (SUCCEEDED(object->Get(L"MACAddress", 0, mac.put(), nullptr, nullptr))) {
            adapter.macReadable = true;
            adapter.macIsText = IsText(mac.get());
            if (adapter.macIsText) adapter.mac = mac.get().bstrVal;
        }
        adapters.push_back(adapter);
    }
    return true;
}

bool PCUQueryWmi(const wchar_t* className, const wchar_t* firstProperty, const wchar_t* secondProperty,
                 wchar_t* buffer, DWORD& capacity) {
    const PCUMachineIdentitySeams seams = CurrentSeams();
    WStringEx value;
    const bool answered = seams.classQuery ? seams.classQuery(className, firstProperty, secondProperty, value)
                                           : PCUSystemWmiClassQuery(className, firstProperty, secondProperty, value);
    return answered && CopyOut(value, buffer, capacity);
}

bool PCUGetNetworkMac(wchar_t* buffer, DWORD& capacity) {
    const WStringEx cached = PCURegGetString(HKEY_CURRENT_USER, kPcuKey, L"HFNCv2");
    // A stored address ends the search, so the fingerprint keeps its network part for this user
    // even when adapters are added or removed later.
    if (!cached.IsEmpty()) return CopyOut(cached, buffer, capacity);

    const PCUMachineIdentitySeams seams = CurrentSeams();
    std::vector<PCUWmiAdapter> adapters;
    const bool answered = seams.adapterQuery ? seams.adapterQuery(adapters) : PCUSystemWmiAdapterQuery(adapters);
    if (!answered) return false;

    std::map<int32_t, WStringEx> kept;
    for (const PCUWmiAdapter& adapter : adapters) {
        if (!adapter.hasIndex || !adapter.macReadable) continue;
        WStringEx address;
        if (adapter.macIsText) {
            address = adapter.mac;
        } else if (adapter.errorCode == 22) {
            // A disabled adapter reports no address: use the one seen when it was enabled.
            address = PCURegGetString(HKEY_CURRENT_USER, kPcuKey, Decimal(adapter.index));
        }
        // "00:1A:2B:3C:4D:5E" becomes "001A2B3C4D5E", the form that is also stored in the
        // registry.
        address.Remove(L':');
        if (!address.IsEmpty()) kept.emplace(adapter.index, address);
    }
    if (kept.empty()) return false;
    // The map is ordered by adapter index, so the lowest one wins whatever order WMI answered in:
    // of indexes 7 and 2, the address of 2 is taken.
    const auto& [index, address] = *kept.begin();
    // Stored under the adapter's index too, where the branch for disabled adapters above looks it
    // up.
    PCURegWriteString(HKEY_CURRENT_USER, kPcuKey, Decimal(index), address);
    PCURegWriteString(HKEY_CURRENT_USER, kPcuKey, L"HFNCv2", address);
    return CopyOut(address, buffer, capacity);
}

bool PCUGetFingerprint(wchar_t* buffer, DWORD& capacity) { return CopyOut(BuildFingerprint(), buffer, capacity); }

// ---- the IP helper, names, hexadecimal -----------------------------------------------------

bool PCUGetAdapterAddress(wchar_t* buffer, DWORD& capacity) {
    PCUGetAdaptersInfoFn getAdaptersInfo = CurrentSeams().getAdaptersInfo;
    // Declared outside the block so that the library stays loaded while its function is called
    // below.
    win::ModuleHandle library;
    if (!getAdaptersInfo) {
        library = win::LoadSystemLibrary(L"Iphlpapi.dll");
        if (!library) return false;
        getAdaptersInfo = reinterpret_cast<PCUGetAdaptersInfoFn>(
            reinterpret_cast<void*>(::GetProcAddress(library.get(), "GetAdaptersInfo")));
        if (!getAdaptersInfo) return false;
    }
    bool written = false;
    ULONG size = 0;
    // The call with a null buffer is expected to fail with ERROR_BUFFER_OVERFLOW and to report the
    // size needed. The output takes 16 digits and a terminator, hence at least 17 characters.
    if (buffer && capacity > 16 && getAdaptersInfo(nullptr, &size) == ERROR_BUFFER_OVERFLOW && size > 0) {
        std::unique_ptr<unsigned char[]> info(new (std::nothrow) unsigned char[size]());
        if (info && getAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(info.get()), &size) == NO_ERROR) {
            const auto* first = reinterpret_cast<const IP_ADAPTER_INFO*>(info.get());
            static const wchar_t kDigits[] = L"0123456789abcdef";
            // Writes all 8 bytes of the address field of the first adapter listed, in lower case;
            // a six-byte address fills the first 12 digits.
            for (int i = 0; i < 8; ++i) {
                buffer[2 * i] = kDigits[first->Address[i] >> 4];
                buffer[2 * i + 1] = kDigits[first->Address[i] & 15];
            }
            buffer[16] = L'\0';
            written = true;
        }
    }
    // Reported even when nothing was written, so only the return value tells whether the buffer is
    // filled. The early returns above leave capacity as it was.
    capacity = 16;
    return written;
}

WStringEx PCUBytesToHex(const void* bytes, DWORD count) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    WStringEx text;
    if (!bytes || count == 0) return text;
    // Two digits per byte and the terminator: the 16-byte digest needs 33 characters. A byte 0x3A
    // gives "3A", high half first.
    wchar_t* out = text.GetBuffer(static_cast<int>(2 * count + 1));
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (DWORD i = 0; i < count; ++i) {
        out[2 * i] = kDigits[p[i] >> 4];
        out[2 * i + 1] = kDigits[p[i] & 15];
    }
    out[2 * count] = L'\0';
    text.ReleaseBuffer();
    return text;
}

bool PCUGetComputerName(wchar_t* buffer, uint64_t& capacity) {
    wchar_t name[261] = {};
    DWORD length = 260;
    if (!::GetComputerNameW(name, &length)) return false;
    if (name[0] == L'\0') return false;
    const uint64_t n = std::wcslen(name);
    // Same contract as CopyOut: room for the terminator is required, and capacity becomes the bare
    // length either way.
    const bool fits = buffer && n < capacity;
    if (fits) std::wmemcpy(buffer, name, n + 1);
    capacity = n;
    return fits;
}

// ---- the identity thread -------------------------------------------------------------------

DWORD WINAPI MachineIdentityThread(LPVOID) {
    if (g_workAllowed) ::WaitForSingleObject(g_workAllowed, INFINITE);
    if (g_workDropped.load()) return 0;
    win::ComApartment com(COINIT_APARTMENTTHREADED);
    WStringEx identity = L"V2";
    try {
        // The whole fingerprint is hashed, even one longer than the usual 1023 characters.
        const WStringEx fingerprint = BuildFingerprint();
        const int length = fingerprint.GetLength();
        std::string ansi;
        if (length > 0) {
            // An empty fingerprint skips the conversion, and the hash of zero bytes is published.
            // In a multi-byte code page 10 characters may convert to 12 bytes, of which the first
            // 10 are hashed.
            const int bytes = ::WideCharToMultiByte(CP_THREAD_ACP, 0, fingerprint, length, nullptr, 0, nullptr, nullptr);
            ansi.resize(bytes > 0 ? bytes : 0);
            if (bytes > 0)
                ::WideCharToMultiByte(CP_THREAD_ACP, 0, fingerprint, length, ansi.data(), bytes, nullptr, nullptr);
            // As many bytes as the fingerprint has characters.
            if (ansi.size() > static_cast<size_t>(length)) ansi.resize(length);
        }
        unsigned char digest[16];
        PCUComputeMD5(ansi.data(), static_cast<uint32_t>(ansi.size()), digest);
        identity += PCUBytesToHex(digest, 16);
        Publish(identity);
        PCURegWriteString(HKEY_CURRENT_USER, kPcuKey, L"HFIv2", identity);
    } catch (...) {
        // Out of memory: the identifier stays unpublished and readers fall back.
    }
    return 0;
}

bool PCUStartMachineIdentityThread() {
    if (g_hMachineIdentityThread) return false;
    // Cleared before the thread exists; a flag left from an earlier end would make the new thread
    // return at once.
    g_workDropped.store(false);
    g_hMachineIdentityThread = ::CreateThread(nullptr, 0, MachineIdentityThread, nullptr, 0, nullptr);
    return g_hMachineIdentityThread != nullptr;
}

void PCUHoldMachineIdentityWork(bool hold) {
    if (!g_workAllowed) return;
    if (hold) {
        ::ResetEvent(g_workAllowed);
    } else {
        ::SetEvent(g_workAllowed);
    }
}

bool PCUEndMachineIdentityThread(DWORD boundMs) {
    if (!g_hMachineIdentityThread) return true;
    // A zero wait only tests the event: a timeout means the work is held. The thread is then
    // released with the drop flag set, so it can end without doing the queries.
    if (g_workAllowed && ::WaitForSingleObject(g_workAllowed, 0) == WAIT_TIMEOUT) {
        g_workDropped.store(true);
        ::SetEvent(g_workAllowed);
    }
    const bool ended = ::WaitForSingleObject(g_hMachineIdentityThread, boundMs) == WAIT_OBJECT_0;
    if (!ended) {
        WStringEx line;
        line.Format(L"Machine identity thread still running after %lu ms; left to end by itself",
                    static_cast<unsigned long>(boundMs));
        PCULog(line, 0);
    }
    ::CloseHandle(g_hMachineIdentityThread);
    // The handle is given up even after a timeout; closing it does not stop the thread, which may
    // still publish later.
    g_hMachineIdentityThread = nullptr;
    return ended;
}

bool PCUIsMachineIdentityReady() { return g_identityReady.load(std::memory_order_acquire); }

bool PCUGetMachineIdentity(WStringEx& identity) {
    identity.Empty();
    if (!PCUIsMachineIdentityReady()) return false;
    AcquireSRWLockShared(&g_identityLock);
    identity = g_szMachineIdentity;
    ReleaseSRWLockShared(&g_identityLock);
    return !identity.IsEmpty();
}

// The wait ends when the thread does or the time is up. The flag is read again because a thread
// can end without publishing, and without a thread there is no wait.
bool PCUWaitForMachineIdentity(DWORD ms) {
    if (PCUIsMachineIdentityReady()) return true;
    if (g_hMachineIdentityThread) ::WaitForSingleObject(g_hMachineIdentityThread, ms);
    return PCUIsMachineIdentityReady();
}

// Returns the previous set so that a caller can put it back.
PCUMachineIdentitySeams PCUSetMachineIdentitySeams(const PCUMachineIdentitySeams& seams) {
    AcquireSRWLockExclusive(&g_seamLock);
    const PCUMachineIdentitySeams previous = g_seams;
    g_seams = seams;
    ReleaseSRWLockExclusive(&g_seamLock);
    return previous;
}

void PCUResetMachineIdentityForTest() {
    // The flag goes first so that new readers turn away before the text is cleared. The registry
    // copies and the thread stay as they are.
    g_identityReady.store(false, std::memory_order_release);
    AcquireSRWLockExclusive(&g_identityLock);
    g_szMachineIdentity[0] = L'\0';
    ReleaseSRWLockExclusive(&g_identityLock);
}
