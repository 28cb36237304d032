// Handing a capture to another graphics application: the clipboard copy, the check against
// the listed applications, and the fixed automation calls that make it paste and show itself.

#include "engine/send_to_application.h"

#include "engine/outputs.h"
#include "shell/capture_app.h"
#include "shell/main_sheet.h"
#include "shell/resource_strings.h"

#include <snarvintl/resource.h>
#include <tbqcomponent/tbqcomponent.h>
#include <tbqutils/tbqutils.h>
#include <tbqutl/tbqutl.h>

#include <win/handles.h>

#include <objbase.h>

#include <iterator>
#include <utility>

namespace {

// Owns one interface pointer.
template <typename T = IUnknown>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* Get() const { return p_; }
    T** Out() {
        Reset();
        return &p_;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    explicit operator bool() const { return p_ != nullptr; }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }

private:
    T* p_ = nullptr;
};

// Calls the method at a position of an interface's table. The target applications' own
// headers are not part of this program; the positions are what it relies on.
template <typename... Args>
HRESULT CallAt(IUnknown* object, int position, Args... args) {
    using Method = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, Args...);
    void** table = *reinterpret_cast<void***>(object);
    return reinterpret_cast<Method>(table[position])(object, args...);
}

// A method that hands back an object: it fails when the call fails or gives nothing.
bool CallForObject(IUnknown* object, int position, ComPtr<IUnknown>* result) {
    HRESULT hr = CallAt(object, position, result->Out());
    return SUCCEEDED(hr) && *result;
}

constexpr int AutomationTrue = -1;

void ReportApplicationFailure(const wchar_t* progId, const wchar_t* reason) {
    if (CapturePropertySheet::DialogsSuppressed) return;
    CString text;
    text.Format(LoadResourceString(IDS_ERROR_SEND_TO_APP), progId, reason);
    CapturePropertySheet* sheet = CaptureApp().MainWindow;
    TbqComponent::MessageMgr::ShowWarning(text, sheet ? sheet->m_hWnd : nullptr);
}

bool ReadRegistryString(HKEY key, const wchar_t* valueName, CString* text) {
    wchar_t buffer[MAX_PATH] = {};
    DWORD type = 0;
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);  // room for a terminator the value may lack
    if (::RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    buffer[bytes / sizeof(wchar_t)] = L'\0';
    *text = buffer;
    return true;
}

// The first interface: paste, then show.
void DriveInterfaceA(IUnknown* target) {
    ComPtr<IUnknown> pasted;
    if (!CallForObject(target, TargetAPaste, &pasted)) return;
    pasted.Reset();
    CallAt(target, TargetAShow, AutomationTrue);
}

// The second interface: documents, the active document, paste into it, then show.
void DriveInterfaceB(IUnknown* target) {
    ComPtr<IUnknown> documents, document, pasted;
    if (!CallForObject(target, TargetBDocuments, &documents)) return;
    if (!CallForObject(documents.Get(), DocumentsActive, &document)) return;
    if (!CallForObject(document.Get(), DocumentPaste, &pasted)) return;
    pasted.Reset();
    CallAt(target, TargetBShow, AutomationTrue);
}

}  // namespace

bool IsListedTargetApplication(const wchar_t* progId) {
    if (!progId || !*progId) return false;
    const CString keyPath = INIGetRegistryProductKey() + L"\\Capture";
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    win::RegistryKey key(opened);
    const CString programs = INIGetProgramsDir();
    for (DWORD index = 0;; ++index) {
        wchar_t name[MAX_PATH] = {};
        DWORD nameChars = static_cast<DWORD>(std::size(name));
        if (::RegEnumKeyExW(key.get(), index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return false;
        // The same entries the Destination page offers: a program of the program folder
        // with a display name and a ProgID.
        if (!SystemIO::File::Exists(SystemIO::Path::Combine(programs, name))) continue;
        HKEY openedSub = nullptr;
        if (::RegOpenKeyExW(key.get(), name, 0, KEY_READ, &openedSub) != ERROR_SUCCESS) continue;
        win::RegistryKey sub(openedSub);
        CString displayName, listed;
        if (!ReadRegistryString(sub.get(), nullptr, &displayName) || !ReadRegistryString(sub.get(), L"ProgID", &listed))
            continue;
        if (listed.CompareNoCase(progId) == 0) return true;
    }
}

bool SendCaptureToApplication(CaptureOutput* output) {
    if (!output || !CopyCaptureToClipboard(output)) return false;
    const wchar_t* progId = output->ProgId;
    // Only the applications the user can choose are ever started.
    if (!IsListedTargetApplication(progId)) {
        ReportApplicationFailure(progId, L"it is not one of the applications listed for the capture program.");
        return true;
    }
    CLSID clsid = {};
    if (FAILED(::CLSIDFromProgID(progId, &clsid))) {
        ReportApplicationFailure(progId, L"the application is not registered.");
        return true;
    }
    ComPtr<IUnknown> dispatch;
    if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, dispatch.OutVoid())) ||
        !dispatch) {
        ReportApplicationFailure(progId, L"the application could not be started.");
        return true;
    }
    // A failing call ends the sequence quietly: the image stays on the clipboard for the user.
    ComPtr<IUnknown> target;
    if (SUCCEEDED(dispatch.Get()->QueryInterface(IID_ImageTargetInterfaceA, target.OutVoid())) && target) {
        DriveInterfaceA(target.Get());
    } else if (SUCCEEDED(dispatch.Get()->QueryInterface(IID_ImageTargetInterfaceB, target.OutVoid())) && target) {
        DriveInterfaceB(target.Get());
    }
    return true;
}
