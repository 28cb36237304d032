// The message data object's first form: the privileged core's life cycle, the application
// context, policies through the main core, the launch counter; no messages yet.

#include <pcu/messaging/message_data.h>

#include <pcu/messaging/server_reachable.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_url.h>

#include <new>

using TBQPCU::CMessageData;

IMessageData* CreateMessageData() {
    TBQPCU::CPCUPerformanceLogger timer(L"CIMSGD");
    CMessageData* data = new (std::nothrow) CMessageData;
    if (!data) return nullptr;
    if (!data->Initialize()) {
        data->Release();
        return nullptr;
    }
    return data;
}

CMessageData::~CMessageData() = default;

bool CMessageData::Initialize() {
    PCUSetServerReachableProbe(&IsServerReachable);
    return true;
}

CPCUPrivilegeCore* CMessageData::CreatePrivilegeCore(const wchar_t* installFolder, const wchar_t* productDataFile,
                                                     const wchar_t* uiFolder, const wchar_t* uiResourceLibrary,
                                                     const wchar_t* defaultBaseRegistryKey,
                                                     const wchar_t* defaultProductDataFile,
                                                     const wchar_t* productQualifier) {
    TBQPCU::CPCUPerformanceLogger timer(L"MS::CP:MD:CPC");
    if (m_pCore) return m_pCore;
    m_pCore = new (std::nothrow) CPCUPrivilegeCore;
    if (!m_pCore) return nullptr;
    if (!m_pCore->InitializeAndKeepMap(installFolder, productDataFile, uiFolder, uiResourceLibrary,
                                       defaultBaseRegistryKey, defaultProductDataFile, productQualifier)) {
        m_pCore->Release(false);
        m_pCore = nullptr;
    }
    return m_pCore;
}

void CMessageData::Release() {
    if (m_pCore) m_pCore->Release(false);
    m_pCore = nullptr;
    delete this;
}

WPCUCoreBase* CMessageData::GetProductCore() { return m_pCore ? m_pCore->GetMainCore() : nullptr; }

WStringEx CMessageData::BaseKey() {
    WPCUCoreBase* core = GetProductCore();
    if (!core) return WStringEx();
    wchar_t key[260] = {};
    DWORD size = 260;
    return core->GetBaseRegistryKey(key, &size) == 0 ? WStringEx(key) : WStringEx();
}

void CMessageData::IncrementLaunchCount() {
    const WStringEx key = BaseKey();
    if (key.IsEmpty()) return;
    DWORD launches = 0;
    PCURegReadDWORD(HKEY_CURRENT_USER, key + L"\\msgsys", L"Launches", launches);
    PCURegWriteDWORD(HKEY_CURRENT_USER, key + L"\\msgsys", L"Launches", launches + 1);
}

bool CMessageData::GetPolicy(const wchar_t* policyType, wchar_t* buffer, DWORD* size) {
    WPCUCoreBase* core = GetProductCore();
    return core ? core->GetPolicy(policyType, buffer, size) : false;
}

bool CMessageData::SetPolicy(const wchar_t* policyType, const wchar_t* value, bool machineWide) {
    WPCUCoreBase* core = GetProductCore();
    return core ? core->SetPolicy(policyType, value, machineWide) : false;
}

void CMessageData::SetAppContext(const wchar_t* text) { m_appContext = text; }
WStringEx CMessageData::GetAppContext() { return m_appContext; }

IXMLDOMDocument* CMessageData::LoadMessages() { return nullptr; }
IXMLDOMDocument* CMessageData::GetMessagesDocument() { return nullptr; }
void CMessageData::NoOperation() {}
void CMessageData::StartRetrieval(bool, bool) {}
void CMessageData::TrackActivity(const wchar_t*, const wchar_t*, const wchar_t*) {}
bool CMessageData::HasActivity(const wchar_t*, const wchar_t*, const wchar_t*) { return false; }
void CMessageData::SetTrackingCustomData(const wchar_t*, const wchar_t*, const wchar_t*) {}
bool CMessageData::IsRetrievalRunning() { return false; }
bool CMessageData::IsMessageValid(IXMLDOMNode* message, const SYSTEMTIME*) { return message != nullptr; }
bool CMessageData::IsMessageVisible(IXMLDOMNode* message) { return message != nullptr; }
void CMessageData::SelectCache(bool) {}
BSTR CMessageData::GetMessageFilePath(const wchar_t*) { return nullptr; }
bool CMessageData::GetMessagesFolder(wchar_t*, DWORD*) { return false; }
IXMLDOMNodeList* CMessageData::SelectMessagesByAttribute(IXMLDOMNodeList*, const wchar_t*, const wchar_t*) {
    return nullptr;
}
IXMLDOMNodeList* CMessageData::SelectMessages(const wchar_t*, bool, IXMLDOMDocument*, const wchar_t*) {
    return nullptr;
}
IXMLDOMNodeList* CMessageData::GetPushMessages(int, bool) { return nullptr; }
void CMessageData::SetDoNotDisplay(const wchar_t*) {}
bool CMessageData::IsDoNotDisplay(const wchar_t*) { return false; }
bool CMessageData::GetContentAttribute(IXMLDOMNode*, const wchar_t*, const wchar_t*, wchar_t*, DWORD*) {
    return false;
}
bool CMessageData::GetPreferredContentAttribute(IXMLDOMNode*, const wchar_t*, wchar_t*, DWORD*) { return false; }
IXMLDOMNodeList* CMessageData::SelectMessagesForContext(IXMLDOMNodeList*, const wchar_t*) { return nullptr; }
int CMessageData::CountMessages(const wchar_t*, bool) { return 0; }
void CMessageData::EnableRetrieval(bool on) { m_retrievalEnabled = on; }
CPCUResult CMessageData::RetrieveMessages(bool, bool, bool, bool, bool) { return CPCUResult(5); }
WStringEx CMessageData::GetCommonMessagesFolder() { return WStringEx(); }
WStringEx CMessageData::GetCacheMessagesFolder(bool) { return WStringEx(); }
void CMessageData::ProcessAutoUpdateMessage(IXMLDOMNode*, int, bool) {}
bool CMessageData::SetOnline(bool online) {
    m_online = online;
    return true;
}
bool CMessageData::IsOnline() { return m_online; }
void CMessageData::UpdateProductManifest() {}
void CMessageData::UpdateUserInfo() {}
void CMessageData::UpdateFileInfoManifest() {}
bool CMessageData::HasCacheNumberChanged() { return false; }
bool CMessageData::EvaluateFilterExpression(const wchar_t*) { return false; }
