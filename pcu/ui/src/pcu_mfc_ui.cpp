// The UI provider: the resource library, the reference count, the "M" resources and the plain
// message boxes. The HTML windows it would show arrive with the user-interface part; until
// then each window operation answers 1 (the window could not be prepared).

#include <pcu/ui/pcu_mfc_ui.h>

#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_return_codes.h>

#include <afx/afxseams.h>

#include <cstring>

namespace {

void LogFormat(int level, const wchar_t* format, ...) {
    WStringEx line;
    va_list args;
    va_start(args, format);
    line.FormatV(format, args);
    va_end(args);
    PCULog(line, level);
}

WStringEx UIString(HMODULE module, UINT id) {
    wchar_t text[256] = {};
    if (module) ::LoadStringW(module, id, text, 256);
    return WStringEx(text);
}

}  // namespace

WPCUMFCUI::WPCUMFCUI() {
    std::memset(m_szResourcePath, 0, sizeof(m_szResourcePath));
    PCULogInit();
}

WPCUMFCUI::~WPCUMFCUI() {
    if (m_hResourceModule) ::FreeLibrary(m_hResourceModule);
}

BOOL WPCUMFCUI::Initialize(const wchar_t* folder, const wchar_t* resourceLibrary, const wchar_t*, const wchar_t*,
                           WPCUCoreMap* coreMap) {
    m_pCoreMap = coreMap;
    if (!resourceLibrary) return FALSE;
    // Joined as given: the folder carries its own separator.
    WStringEx path = WStringEx(folder) + resourceLibrary;
    lstrcpynW(m_szResourcePath, path, 260);
    if (m_hResourceModule) return TRUE;
    m_hResourceModule = ::LoadLibraryExW(m_szResourcePath, nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!m_hResourceModule) {
        LogFormat(0, L"Resource DLL %s cannot found", m_szResourcePath);
        return FALSE;
    }
    return TRUE;
}

LONG WPCUMFCUI::Release() {
    const LONG count = ::InterlockedDecrement(&m_nRefCount);
    if (count == 0) delete this;
    return count;
}

LONG WPCUMFCUI::AddRef() { return ::InterlockedIncrement(&m_nRefCount); }

BOOL WPCUMFCUI::LoadModeResource(HMODULE module, void* buffer, DWORD* size, int id) {
    if (!module || !size) return FALSE;
    HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(id + 104), L"M");
    if (!resource) return FALSE;
    HGLOBAL loaded = ::LoadResource(module, resource);
    const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
    if (!bytes) return FALSE;
    const DWORD resourceSize = ::SizeofResource(module, resource);
    if (buffer && *size >= resourceSize) std::memcpy(buffer, bytes, resourceSize);
    *size = resourceSize;
    return TRUE;
}

int WPCUMFCUI::Reserved4(int, int) { return 0; }

int WPCUMFCUI::ShowLicenceAgreement(const wchar_t*, int*, HWND) {
    // The agreement dialog arrives with the user-interface part: nothing is accepted.
    return 0;
}

namespace {

WStringEx ProductName(WPCUCoreMap* map) {
    WPCUCoreBase* core = map ? map->GetMainCore() : nullptr;
    if (!core) return WStringEx();
    wchar_t title[260] = {};
    DWORD size = 260;
    core->GetProductTitle(title, &size);
    return WStringEx(title);
}

}  // namespace

int WPCUMFCUI::ShowInfoMessage(int number, HWND owner) {
    WStringEx text = UIString(m_hResourceModule, 4);
    WStringEx digits;
    digits.Format(L"%d", number);
    text.Replace(L"%1", ProductName(m_pCoreMap));
    text.Replace(L"%2", digits);
    return AfxShowMessageBox(owner, text, UIString(m_hResourceModule, 31), MB_ICONINFORMATION | MB_OK);
}

int WPCUMFCUI::ShowConfirmMessage(HWND owner) {
    WStringEx text = UIString(m_hResourceModule, 6);
    text.Replace(L"%1", ProductName(m_pCoreMap));
    return AfxShowMessageBox(owner, text, UIString(m_hResourceModule, 31), MB_ICONWARNING | MB_OKCANCEL);
}

int WPCUMFCUI::ShowWarningMessage(HWND owner) {
    return AfxShowMessageBox(owner, UIString(m_hResourceModule, 46), UIString(m_hResourceModule, 31),
                             MB_ICONWARNING | MB_OK);
}

int WPCUMFCUI::ShowWizard(int wizardType, int*, WPCUCoreBase*, HWND owner, int, const wchar_t*) {
    PCULog(L" WPCUMFCUI::ShowWizard - started", 2);
    m_nWizardType = wizardType;
    int result = ePCU_NOT_INITIALIZED;
    if (m_hResourceModule) {
        if (!m_pCoreMap || !m_pCoreMap->GetMainCore()) {
            PCULog(L" WPCUMFCUI::ShowWizard - ended with syserror", 2);
            return ePCU_SYSTEM_ERROR;
        }
        if (PCUGetLoggingLevel() > 1) LogFormat(2, L" construct CPCUWizard with hWnd = %d", static_cast<int>(reinterpret_cast<INT_PTR>(owner)));
    }
    LogFormat(2, L"WPCUMFCUI::ShowWizard - ended with return value = %d", result);
    return result;
}

void WPCUMFCUI::Reserved10() {}
void WPCUMFCUI::Reserved11() {}
HMODULE WPCUMFCUI::GetResourceModule() { return m_hResourceModule; }
void WPCUMFCUI::SetMessageData(IMessageData* messageData) { m_pMessageData = messageData; }
IMessageData* WPCUMFCUI::GetMessageData() { return m_pMessageData; }
void WPCUMFCUI::SetEventSink(IPCUEventSink* sink) { m_pEventSink = sink; }
int WPCUMFCUI::GetWizardType() { return m_nWizardType; }
const wchar_t* WPCUMFCUI::GetResourcePath() { return m_szResourcePath; }

int WPCUMFCUI::ShowPCUDialog(const wchar_t*, int*, WPCUCoreBase* core, HWND) {
    PCULog(L" WPCUMFCUI::ShowPCUDialog - started", 2);
    if (!core) {
        PCULog(L" WPCUMFCUI::ShowPCUDialog - ended with syserror", 2);
        return ePCU_SYSTEM_ERROR;
    }
    const int result = ePCU_NOT_INITIALIZED;
    LogFormat(2, L"WPCUMFCUI::ShowPCUDialog - ended with return value = %d", result);
    return result;
}

int WPCUMFCUI::PCUHtmlBrowse(const wchar_t*, int, int, int*, WPCUCoreBase* core, HWND) {
    PCULog(L" WPCUMFCUI::PCUHtmlBrowse - started", 2);
    if (!core) {
        PCULog(L" WPCUMFCUI::PCUHtmlBrowse - ended with syserror", 2);
        return ePCU_SYSTEM_ERROR;
    }
    return ePCU_NOT_INITIALIZED;
}
