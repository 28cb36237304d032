/*
 * Supplies do-nothing bodies for the message back end's interface, so a test can hand code under
 * test a complete object and replace just the answers it cares about. The class holds no state and
 * its methods never call one another, so calls may come in any order and an override in a derived
 * test class changes nothing else. Pointers come back null, flags false, counts zero and strings
 * empty.
 */
#pragma once
// A message back end that answers every query neutrally (nothing found, nothing allowed, no
// folders): tests derive from it and override only the slots they exercise.

#include <pcu/messaging/message_data.h>

#include <msxml2.h>

// Each body is marked override, so a changed signature in the interface stops the build here
// instead of leaving a stub that is never called.
class NullMessageData : public IMessageData {
public:
    IXMLDOMNodeList* SelectMessages(const wchar_t*, bool, IXMLDOMDocument*, const wchar_t*) override { return nullptr; }
    WStringEx GetAppContext() override { return {}; }
    bool IsMessageValid(IXMLDOMNode*, const SYSTEMTIME*) override { return false; }
    bool IsMessageVisible(IXMLDOMNode*) override { return false; }
    IXMLDOMDocument* LoadMessages() override { return nullptr; }
    IXMLDOMDocument* GetMessagesDocument() override { return nullptr; }
    void NoOperation() override {}
    bool Initialize() override { return false; }
    void StartRetrieval(bool, bool) override {}
    CPCUPrivilegeCore* CreatePrivilegeCore(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*) override { return nullptr; }
    // Deletes nothing: the test that creates the object keeps ownership, and an instance on the
    // stack survives a Release from the code under test.
    void Release() override {}
    // Neither the buffer nor the size is written, so after false a caller still sees what it put
    // there. The other methods here that take a buffer and a size behave the same way.
    bool GetPolicy(const wchar_t*, wchar_t*, DWORD*) override { return false; }
    bool SetPolicy(const wchar_t*, const wchar_t*, bool) override { return false; }
    void TrackActivity(const wchar_t*, const wchar_t*, const wchar_t*) override {}
    bool HasActivity(const wchar_t*, const wchar_t*, const wchar_t*) override { return false; }
    void SetTrackingCustomData(const wchar_t*, const wchar_t*, const wchar_t*) override {}
    bool IsRetrievalRunning() override { return false; }
    WPCUCoreBase* GetProductCore() override { return nullptr; }
    void SelectCache(bool) override {}
    void IncrementLaunchCount() override {}
    BSTR GetMessageFilePath(const wchar_t*) override { return nullptr; }
    bool GetMessagesFolder(wchar_t*, DWORD*) override { return false; }
    IXMLDOMNodeList* SelectMessagesByAttribute(IXMLDOMNodeList*, const wchar_t*, const wchar_t*) override { return nullptr; }
    IXMLDOMNodeList* GetPushMessages(int, bool) override { return nullptr; }
    void SetDoNotDisplay(const wchar_t*) override {}
    bool IsDoNotDisplay(const wchar_t*) override { return false; }
    bool GetContentAttribute(IXMLDOMNode*, const wchar_t*, const wchar_t*, wchar_t*, DWORD*) override { return false; }
    bool GetPreferredContentAttribute(IXMLDOMNode*, const wchar_t*, wchar_t*, DWORD*) override { return false; }
    IXMLDOMNodeList* SelectMessagesForContext(IXMLDOMNodeList*, const wchar_t*) override { return nullptr; }
    int CountMessages(const wchar_t*, bool) override { return 0; }
    void EnableRetrieval(bool) override {}
    // Ignores its five flags and returns a value-initialised result without retrieving anything.
    CPCUResult RetrieveMessages(bool, bool, bool, bool, bool) override { return {}; }
    WStringEx GetCommonMessagesFolder() override { return {}; }
    WStringEx GetCacheMessagesFolder(bool) override { return {}; }
    void ProcessAutoUpdateMessage(IXMLDOMNode*, int, bool) override {}
    bool SetOnline(bool) override { return false; }
    bool IsOnline() override { return false; }
    void UpdateProductManifest() override {}
    void UpdateUserInfo() override {}
    void UpdateFileInfoManifest() override {}
    void SetAppContext(const wchar_t*) override {}
    bool HasCacheNumberChanged() override { return false; }
    bool EvaluateFilterExpression(const wchar_t*) override { return false; }
};
