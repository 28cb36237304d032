// A test peer for the capture program's application destination: an out-of-process
// automation server whose objects write every call they receive, in order, to a log file.
//
// Usage (as registered in LocalServer32): snarv_automation_peer.exe --log <file> [-Embedding]
// Classes (registered by the test under ProgIDs of its choice):
//   {6E0C1A52-3B7D-4F1E-9A24-5C8D7E3F1A01}  an application with ImageTargetInterfaceA
//   {6E0C1A52-3B7D-4F1E-9A24-5C8D7E3F1A02}  an application with ImageTargetInterfaceB
//   {6E0C1A52-3B7D-4F1E-9A24-5C8D7E3F1A03}  an application with neither (IDispatch only)
//   {6E0C1A52-3B7D-4F1E-9A24-5C8D7E3F1A04}  ImageTargetInterfaceB whose documents object
//                                            fails to give its active document
// Log lines: "<object>.<method>(<arguments>)", "<object>.Created", "<object>.Released",
// "Peer.Exit"; a paste adds what the clipboard held ("[CF_DIB 64x32]" or "[no CF_DIB]").

#define CINTERFACE
#define COBJMACROS
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

#include "automation_peer_h.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

namespace {

constexpr CLSID MakePeerClsid(unsigned char last) {
    return {0x6E0C1A52, 0x3B7D, 0x4F1E, {0x9A, 0x24, 0x5C, 0x8D, 0x7E, 0x3F, 0x1A, last}};
}

constexpr IID kIidA = {0x5D7A2E31, 0x6C48, 0x4B19, {0xA2, 0xF0, 0x8E, 0x3B, 0x91, 0xC4, 0xD7, 0x26}};
constexpr IID kIidB = {0xC3E1900B, 0x2F6D, 0x4A85, {0xB7, 0x13, 0x6D, 0x28, 0xA4, 0xE0, 0xF9, 0x5B}};
constexpr IID kIidDocuments = {0xC3E19024, 0x2F6D, 0x4A85, {0xB7, 0x13, 0x6D, 0x28, 0xA4, 0xE0, 0xF9, 0x5B}};
constexpr IID kIidDocument = {0xC3E19040, 0x2F6D, 0x4A85, {0xB7, 0x13, 0x6D, 0x28, 0xA4, 0xE0, 0xF9, 0x5B}};
constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIidClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The positions the capture program relies on, checked against the generated tables.
static_assert(offsetof(ImageTargetInterfaceAVtbl, PasteFromClipboard) == 60 * sizeof(void*));
static_assert(offsetof(ImageTargetInterfaceAVtbl, SetVisible) == 30 * sizeof(void*));
// Slots 0 to 6 hold the IUnknown and IDispatch methods. The table functions below use these same
// indices, and each table's size is its highest slot plus one: 33 for GetDocuments, so 34 entries.
static_assert(offsetof(ImageTargetInterfaceBVtbl, GetDocuments) == 33 * sizeof(void*));
static_assert(offsetof(ImageTargetInterfaceBVtbl, SetVisible) == 10 * sizeof(void*));
static_assert(offsetof(ImageTargetDocumentsVtbl, GetActiveDocument) == 18 * sizeof(void*));
static_assert(offsetof(ImageTargetDocumentVtbl, PasteFromClipboard) == 40 * sizeof(void*));

std::wstring g_logPath;
// Plain increments are enough for these counters, because incoming calls run on the
// apartment-threaded main thread, from its message loop.
LONG g_liveObjects = 0;
LONG g_serverLocks = 0;
// Stays false until the first object exists, so a client that locks and unlocks the server
// beforehand, bringing both counts back to 0, does not end it.
bool g_anyObject = false;

// Opens and closes the file for each line, so a test can read the calls so far while the peer
// still runs. Lines are appended to what the file already holds; without a path, or when opening
// fails, the line is dropped.
void Log(const std::string& line) {
    if (g_logPath.empty()) return;
    FILE* file = _wfopen(g_logPath.c_str(), L"ab");
    if (!file) return;
    std::fputs(line.c_str(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

// Ends the server once nothing is alive or locked any more.
void MaybeQuit() {
    if (g_anyObject && g_liveObjects == 0 && g_serverLocks == 0) ::PostQuitMessage(0);
}

std::string ClipboardDescription() {
    std::string text = "[no CF_DIB]";
    if (!::OpenClipboard(nullptr)) return "[clipboard busy]";
    // The handle stays the clipboard's property, so it is only locked and unlocked, never freed. A
    // missing format or a failed lock leaves the text at "[no CF_DIB]".
    if (HANDLE data = ::GetClipboardData(CF_DIB)) {
        if (auto* header = static_cast<const BITMAPINFOHEADER*>(::GlobalLock(data))) {
            // biHeight keeps its sign: a top-down bitmap of 64 by 32 is logged as 64x-32.
            text = "[CF_DIB " + std::to_string(header->biWidth) + "x" + std::to_string(header->biHeight) + "]";
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

// The kind picks an object's table, log name and own interface. The failing kinds share all three
// with their normal counterparts and differ only in what GetDocumentsImpl and
// GetActiveDocumentImpl do for them.
enum class Kind { TargetA, TargetB, TargetBFailing, Plain, Documents, DocumentsFailing, Document, Pasted };

struct PeerObject {
    const void* const* Table;  // first, as every COM object's table pointer
    LONG Refs;
    Kind ObjectKind;
    const char* Name;
};

PeerObject* NewObject(Kind kind);

const IID* OwnInterface(Kind kind) {
    switch (kind) {
    case Kind::TargetA: return &kIidA;
    case Kind::TargetB:
    case Kind::TargetBFailing: return &kIidB;
    case Kind::Documents:
    case Kind::DocumentsFailing: return &kIidDocuments;
    case Kind::Document: return &kIidDocument;
    default: return nullptr;
    }
}

const char* InterfaceName(REFIID iid) {
    if (IsEqualIID(iid, kIidA)) return "ImageTargetInterfaceA";
    if (IsEqualIID(iid, kIidB)) return "ImageTargetInterfaceB";
    if (IsEqualIID(iid, kIidDocuments)) return "ImageTargetDocuments";
    if (IsEqualIID(iid, kIidDocument)) return "ImageTargetDocument";
    return nullptr;
}

// ---- the methods every object has ------------------------------------------------------------

HRESULT STDMETHODCALLTYPE QueryInterfaceImpl(PeerObject* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const IID* own = OwnInterface(self->ObjectKind);
    // One pointer serves all accepted interfaces, because their tables begin with the same seven
    // methods. An A object asked for kIidB logs "A.QueryInterface(ImageTargetInterfaceB) not
    // found" and leaves Refs unchanged.
    const bool found = IsEqualIID(iid, kIidUnknown) || IsEqualIID(iid, kIidDispatch) || (own && IsEqualIID(iid, *own));
    // Only the target interfaces are logged: the marshalling layer asks for many others.
    if (const char* name = InterfaceName(iid))
        Log(std::string(self->Name) + ".QueryInterface(" + name + ") " + (found ? "found" : "not found"));
    if (!found) return E_NOINTERFACE;
    ++self->Refs;
    *out = self;
    return S_OK;
}

ULONG STDMETHODCALLTYPE AddRefImpl(PeerObject* self) { return static_cast<ULONG>(++self->Refs); }

ULONG STDMETHODCALLTYPE ReleaseImpl(PeerObject* self) {
    // Kept in a local because self may be gone by the return. The name is logged before the
    // delete, and g_liveObjects drops before MaybeQuit reads it, so the last release can end the
    // server.
    const LONG refs = --self->Refs;
    if (refs == 0) {
        Log(std::string(self->Name) + ".Released");
        delete self;
        --g_liveObjects;
        MaybeQuit();
    }
    return static_cast<ULONG>(refs);
}

HRESULT STDMETHODCALLTYPE GetTypeInfoCountImpl(PeerObject*, UINT* count) {
    if (count) *count = 0;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE GetTypeInfoImpl(PeerObject*, UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE GetIDsOfNamesImpl(PeerObject*, REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE InvokeImpl(PeerObject* self, DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) {
    Log(std::string(self->Name) + ".Invoke(" + std::to_string(id) + ")");
    return E_NOTIMPL;
}

// The slot number is a template argument so that each unused slot gets a function of its own and
// the log can tell which was called: slot 12 of an A object logs "A.Unused12()".
template <int Position>
HRESULT STDMETHODCALLTYPE UnusedImpl(PeerObject* self) {
    Log(std::string(self->Name) + ".Unused" + std::to_string(Position) + "()");
    return E_NOTIMPL;
}

// ---- the methods the capture program calls -----------------------------------------------------

HRESULT GiveObject(Kind kind, void** out) {
    // Checked before NewObject, so a null pointer creates nothing and logs no Created line. The
    // new object's single reference passes to the caller.
    if (!out) return E_POINTER;
    *out = NewObject(kind);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE SetVisibleImpl(PeerObject* self, LONG visible) {
    Log(std::string(self->Name) + ".SetVisible(" + std::to_string(visible) + ")");
    return S_OK;
}

// Serves slot 60 of an A object and slot 40 of a document; the logged name tells them apart. The
// clipboard is read during the call, before the client gets its answer.
HRESULT STDMETHODCALLTYPE PasteImpl(PeerObject* self, void** pasted) {
    Log(std::string(self->Name) + ".PasteFromClipboard() " + ClipboardDescription());
    return GiveObject(Kind::Pasted, pasted);
}

HRESULT STDMETHODCALLTYPE GetDocumentsImpl(PeerObject* self, void** documents) {
    Log(std::string(self->Name) + ".GetDocuments()");
    // The failure is carried one step on: this call succeeds even for TargetBFailing, and the
    // documents object it gives then fails in GetActiveDocumentImpl.
    return GiveObject(self->ObjectKind == Kind::TargetBFailing ? Kind::DocumentsFailing : Kind::Documents, documents);
}

HRESULT STDMETHODCALLTYPE GetActiveDocumentImpl(PeerObject* self, void** document) {
    Log(std::string(self->Name) + ".GetActiveDocument()");
    if (self->ObjectKind == Kind::DocumentsFailing) {
        if (document) *document = nullptr;
        return E_FAIL;
    }
    return GiveObject(Kind::Document, document);
}

// ---- tables ----------------------------------------------------------------------------------

template <size_t Size, size_t... Positions>
constexpr std::array<const void*, Size> MakeTable(std::index_sequence<Positions...>) {
    // Fills every slot with its own UnusedImpl first, then overwrites the first seven, so no slot
    // is left null. Size must be at least 7; the Plain table has exactly that many.
    std::array<const void*, Size> table = {reinterpret_cast<const void*>(&UnusedImpl<static_cast<int>(Positions)>)...};
    table[0] = reinterpret_cast<const void*>(&QueryInterfaceImpl);
    table[1] = reinterpret_cast<const void*>(&AddRefImpl);
    table[2] = reinterpret_cast<const void*>(&ReleaseImpl);
    table[3] = reinterpret_cast<const void*>(&GetTypeInfoCountImpl);
    table[4] = reinterpret_cast<const void*>(&GetTypeInfoImpl);
    table[5] = reinterpret_cast<const void*>(&GetIDsOfNamesImpl);
    table[6] = reinterpret_cast<const void*>(&InvokeImpl);
    return table;
}

template <size_t Size>
std::array<const void*, Size> BaseTable() {
    return MakeTable<Size>(std::make_index_sequence<Size>());
}

const std::array<const void*, 61>& TableA() {
    // Built once, on first use, and kept until the process ends, since objects point into the
    // table rather than hold a copy.
    static const auto table = [] {
        auto t = BaseTable<61>();
        t[30] = reinterpret_cast<const void*>(&SetVisibleImpl);
        t[60] = reinterpret_cast<const void*>(&PasteImpl);
        return t;
    }();
    return table;
}
const std::array<const void*, 34>& TableB() {
    static const auto table = [] {
        auto t = BaseTable<34>();
        t[10] = reinterpret_cast<const void*>(&SetVisibleImpl);
        t[33] = reinterpret_cast<const void*>(&GetDocumentsImpl);
        return t;
    }();
    return table;
}
const std::array<const void*, 19>& TableDocuments() {
    static const auto table = [] {
        auto t = BaseTable<19>();
        t[18] = reinterpret_cast<const void*>(&GetActiveDocumentImpl);
        return t;
    }();
    return table;
}
const std::array<const void*, 41>& TableDocument() {
    static const auto table = [] {
        auto t = BaseTable<41>();
        t[40] = reinterpret_cast<const void*>(&PasteImpl);
        return t;
    }();
    return table;
}
const std::array<const void*, 7>& TablePlain() {
    static const auto table = BaseTable<7>();
    return table;
}

PeerObject* NewObject(Kind kind) {
    const void* const* table = nullptr;
    const char* name = "";
    switch (kind) {
    case Kind::TargetA: table = TableA().data(); name = "A"; break;
    case Kind::TargetB: table = TableB().data(); name = "B"; break;
    case Kind::TargetBFailing: table = TableB().data(); name = "B"; break;
    case Kind::Plain: table = TablePlain().data(); name = "Plain"; break;
    case Kind::Documents:
    case Kind::DocumentsFailing: table = TableDocuments().data(); name = "Documents"; break;
    case Kind::Document: table = TableDocument().data(); name = "Document"; break;
    case Kind::Pasted: table = TablePlain().data(); name = "Pasted"; break;
    }
    // Refs starts at 1 for whoever called NewObject, who must hand that reference on or give it
    // back with ReleaseImpl.
    auto* object = new PeerObject{table, 1, kind, name};
    ++g_liveObjects;
    g_anyObject = true;
    Log(std::string(name) + ".Created");
    return object;
}

// ---- class factories -------------------------------------------------------------------------

struct Factory {
    // First member, so that a Factory pointer can be passed as an interface pointer and cast back
    // in FactoryCreateInstance to read Creates.
    const IClassFactoryVtbl* Table;
    Kind Creates;
};

HRESULT STDMETHODCALLTYPE FactoryQueryInterface(IClassFactory* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, kIidUnknown) || IsEqualIID(iid, kIidClassFactory)) {
        *out = self;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
// The counts are fixed, since the factories live in wWinMain's classes array until they are
// revoked; this is also why FactoryQueryInterface adds no reference.
ULONG STDMETHODCALLTYPE FactoryAddRef(IClassFactory*) { return 2; }  // static objects
ULONG STDMETHODCALLTYPE FactoryRelease(IClassFactory*) { return 1; }
HRESULT STDMETHODCALLTYPE FactoryCreateInstance(IClassFactory* self, IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    PeerObject* object = NewObject(reinterpret_cast<Factory*>(self)->Creates);
    // The object starts at 1 reference; a successful query makes it 2 and the release below leaves
    // the client's 1. When the query fails, the release takes it from 1 to 0 and deletes the
    // object.
    const HRESULT hr = QueryInterfaceImpl(object, iid, out);
    ReleaseImpl(object);
    return hr;
}
HRESULT STDMETHODCALLTYPE FactoryLockServer(IClassFactory*, BOOL lock) {
    g_serverLocks += lock ? 1 : -1;
    // An unlock may come after the last object was released, in which case it is the unlock that
    // ends the server.
    MaybeQuit();
    return S_OK;
}

const IClassFactoryVtbl kFactoryTable = {FactoryQueryInterface, FactoryAddRef, FactoryRelease, FactoryCreateInstance,
                                         FactoryLockServer};

struct PeerClass {
    CLSID Clsid;
    Factory Object;
    // Filled by CoRegisterClassObject; 0 means not registered, and such a class is skipped when
    // revoking.
    DWORD Cookie;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    // The bound i + 1 < argc ignores a --log with no value after it. Other words, such as the
    // -Embedding that COM adds, are passed over.
    for (int i = 1; argv && i + 1 < argc; ++i)
        if (lstrcmpiW(argv[i], L"--log") == 0) g_logPath = argv[i + 1];
    if (argv) ::LocalFree(argv);

    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    // COM is given pointers into this array, so it has to outlive the registrations, which the
    // last loop revokes.
    PeerClass classes[] = {
        {MakePeerClsid(0x01), {&kFactoryTable, Kind::TargetA}, 0},
        {MakePeerClsid(0x02), {&kFactoryTable, Kind::TargetB}, 0},
        {MakePeerClsid(0x03), {&kFactoryTable, Kind::Plain}, 0},
        {MakePeerClsid(0x04), {&kFactoryTable, Kind::TargetBFailing}, 0},
    };
    for (PeerClass& peerClass : classes) {
        // REGCLS_MULTIPLEUSE lets one process serve several clients. A failed registration is
        // logged and the remaining classes are still offered.
        if (FAILED(::CoRegisterClassObject(peerClass.Clsid, reinterpret_cast<IUnknown*>(&peerClass.Object),
                                           CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &peerClass.Cookie)))
            Log("Peer.RegisterFailed");
    }
    Log("Peer.Started");

    // A client that never comes (or never releases) does not keep the peer for ever.
    ::SetTimer(nullptr, 0, 60000, nullptr);
    MSG msg;
    // Client calls are delivered through this loop. It ends on the quit message from MaybeQuit (0)
    // or on an error (-1).
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // A timer made without a window gives WM_TIMER a null hwnd, which tells the 60 s limit
        // from the timers of windows. It counts from the start, not the last call, and ends the
        // loop even while objects are alive.
        if (msg.message == WM_TIMER && !msg.hwnd) break;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    for (PeerClass& peerClass : classes)
        if (peerClass.Cookie) ::CoRevokeClassObject(peerClass.Cookie);
    Log("Peer.Exit");
    ::CoUninitialize();
    return 0;
}
