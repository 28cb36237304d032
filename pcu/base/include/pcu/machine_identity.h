#pragma once
// The machine identifier ("V2" and the MD5 of a WMI hardware fingerprint), computed once per
// process on a thread of its own, and the small identifiers beside it: the network address
// of the fingerprint, the first adapter's address, the computer name, bytes as hexadecimal.

#include <pcu/wstring_ex.h>

#include <windows.h>
#include <iphlpapi.h>

#include <cstdint>
#include <vector>

// Filled once by the identity thread. Read it through PCUGetMachineIdentity, which answers
// only after the thread has published it.
extern wchar_t g_szMachineIdentity[128];
// The running or finished identity thread; PCUStartMachineIdentityThread sets it and
// PCUEndMachineIdentityThread closes and clears it.
extern HANDLE g_hMachineIdentityThread;

// The identity thread: fingerprint, MD5, "V2" + 32 upper-case hex digits into
// g_szMachineIdentity and HKCU "Software\Tobek\PCU" "HFIv2". Exit code 0.
DWORD WINAPI MachineIdentityThread(LPVOID parameter);

// Copy-out convention of the operations below: a non-empty value shorter than the capacity
// is copied with its terminator (true); the capacity becomes the length whenever a value was
// obtained; an empty value leaves both unchanged (false).
bool PCUGetFingerprint(wchar_t* buffer, DWORD& capacity);
// "select * from <class>": the first object's first property, then "|" and the second when
// that is given and is text.
bool PCUQueryWmi(const wchar_t* className, const wchar_t* firstProperty, const wchar_t* secondProperty,
                 wchar_t* buffer, DWORD& capacity);
// The network address of the fingerprint: "HFNCv2" when stored, else the physical adapter with
// the lowest index (cached in "HFNCv2" and under the adapter's index).
bool PCUGetNetworkMac(wchar_t* buffer, DWORD& capacity);
// The first adapter's eight address bytes as 16 lower-case hex digits; needs a capacity above
// 16; the capacity becomes 16 once the IP helper answers.
bool PCUGetAdapterAddress(wchar_t* buffer, DWORD& capacity);
// Two upper-case hexadecimal digits per byte.
WStringEx PCUBytesToHex(const void* bytes, DWORD count);
bool PCUGetComputerName(wchar_t* buffer, uint64_t& capacity);

// Lifecycle of the identity thread.
bool PCUStartMachineIdentityThread();  // false when one was started and not ended yet
// Holds the thread's work (its WMI queries, which load many system libraries) back until
// released, for a host whose first moments must not share the process's loader and server
// with it; the thread itself still starts when asked. A thread ended while held ends without
// its work (the identifier stays unpublished) and releases the hold.
void PCUHoldMachineIdentityWork(bool hold);
// Waits up to the bound for the thread, then closes and clears the handle. A thread still
// running is logged and left to end by itself (it touches only its own data and the
// registry): ending a thread inside COM by force can leave locks held. True when it ended.
bool PCUEndMachineIdentityThread(DWORD boundMs);
// True once the thread has published the identifier.
bool PCUIsMachineIdentityReady();
// The identifier, only once it is published.
bool PCUGetMachineIdentity(WStringEx& identity);
// Waits up to ms for the running thread; true when the identifier is then published.
bool PCUWaitForMachineIdentity(DWORD ms);

// Seams for tests: WMI and the IP helper replaced by answers of their own. A null member uses
// the system.
struct PCUWmiAdapter {
    bool hasIndex = false;      // "Index" is a 32-bit integer
    int32_t index = 0;
    int32_t errorCode = 0;      // "ConfigManagerErrorCode"; 22 = disabled
    bool macReadable = false;   // "MACAddress" could be read
    bool macIsText = false;     // ... and is text (a disabled adapter's is null)
    WStringEx mac;
};
// One class query: the first object's properties joined as PCUQueryWmi describes.
using PCUWmiClassQueryFn = bool (*)(const wchar_t* className, const wchar_t* firstProperty,
                                    const wchar_t* secondProperty, WStringEx& value);
// The physical-adapter query (at most 30 adapters).
using PCUWmiAdapterQueryFn = bool (*)(std::vector<PCUWmiAdapter>& adapters);
using PCUGetAdaptersInfoFn = ULONG(WINAPI*)(PIP_ADAPTER_INFO info, PULONG size);
struct PCUMachineIdentitySeams {
    PCUWmiClassQueryFn classQuery = nullptr;
    PCUWmiAdapterQueryFn adapterQuery = nullptr;
    PCUGetAdaptersInfoFn getAdaptersInfo = nullptr;
};
// Installs seams and returns the previous ones.
PCUMachineIdentitySeams PCUSetMachineIdentitySeams(const PCUMachineIdentitySeams& seams);
// The system's own queries, so a seam can watch and pass on.
bool PCUSystemWmiClassQuery(const wchar_t* className, const wchar_t* firstProperty, const wchar_t* secondProperty,
                            WStringEx& value);
bool PCUSystemWmiAdapterQuery(std::vector<PCUWmiAdapter>& adapters);
// Forgets a published identifier, so a test can watch the next publication.
void PCUResetMachineIdentityForTest();
