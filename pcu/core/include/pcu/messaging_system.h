#pragma once
// The product-communication library's front object as a host sees it: the abstract
// IMessagingSystem, the types it names, and the factory CreateMessagingSystem.
//
// The order of the operations is the front object's slot order; the host calls them on its
// user-interface thread: CreateMessagingSystem, Init, CreateProductCore, the others, and
// Release last.

#include <windows.h>
#include <oleauto.h>

// XML DOM node types (from <msxml2.h>); only pointers pass through this interface.
struct IXMLDOMNode;
struct IXMLDOMNodeList;

class IPCUCore;
class IPCUEventSink;
class IDAM;
class IMessageData;
class CPCUMessagePage;
class IPCUHTMLDialog;

// Copy-out protocol of the buffer operations: `size` is the buffer's capacity in characters
// on entry; when the text and its terminator fit, it is copied and the operation succeeds,
// else nothing is copied, *size becomes the text length plus one and the operation fails.
//
// No virtual destructor: Release deletes the object through its token-provider base.
class IMessagingSystem {
public:
    // 1 when the message data exists afterwards, else 0.
    virtual int Init(const wchar_t* appContext) = 0;
    // The seven texts of IPCUCore::InitCore; the product core, or null.
    virtual IPCUCore* CreateProductCore(const wchar_t* installFolder, const wchar_t* productDataFile,
                                        const wchar_t* uiFolder, const wchar_t* uiResourceLibrary,
                                        const wchar_t* defaultBaseRegistryKey,
                                        const wchar_t* defaultProductDataFile,
                                        const wchar_t* productQualifier) = 0;
    virtual HWND CreateHTMLWindow(const RECT& rect, HWND owner, const wchar_t* url) = 0;
    virtual HWND CreateMessageCenterWindow(const RECT& rect, HWND owner) = 0;
    virtual HWND CreateArchiveWindow(const RECT& rect, HWND owner, const wchar_t* messageId) = 0;
    virtual HWND CreateMessageWindow(const RECT& rect, HWND owner, const wchar_t* messageId,
                                     const wchar_t* page) = 0;
    virtual void SetArchiveCategory(const wchar_t* category) = 0;
    // Status of the core map's product refresh; -1 without a core map.
    virtual int RefreshMessageData(int value1, int value2, int value3) = 0;
    virtual bool IsResourceCenterScheduled(int runtimeEvent) = 0;
    // The page result; 0 when not due; -1 on failure.
    virtual int InvokeResourceCenter(const wchar_t* parameters, int runtimeEvent, HWND owner) = 0;
    virtual void SetAppContext(const wchar_t* appContext) = 0;
    // Stores the host's sink (not owned); returns 0.
    virtual int SetEventSink(IPCUEventSink* sink) = 0;
    virtual void GetHighPriorityIconPath(wchar_t* buffer, DWORD* size) = 0;
    // Node lists pass to the caller, who releases them.
    virtual IXMLDOMNodeList* SelectMessagesByAttribute(IXMLDOMNodeList* list, const wchar_t* attribute,
                                                       const wchar_t* value) = 0;
    virtual IXMLDOMNodeList* SelectMessages(const wchar_t* messageType, bool filtered,
                                            const wchar_t* context) = 0;
    // displayType: 1 bubble, 2 popup.
    virtual IXMLDOMNodeList* GetPushMessages(int displayType, bool filtered) = 0;
    virtual void SetDoNotDisplay(const wchar_t* messageId) = 0;
    virtual bool GetContentAttribute(const wchar_t* messageId, const wchar_t* contentType,
                                     const wchar_t* attribute, wchar_t* buffer, DWORD* size) = 0;
    virtual bool GetMessageAttributeById(const wchar_t* messageId, const wchar_t* attribute,
                                         wchar_t* buffer, DWORD* size) = 0;
    virtual bool GetMessageAttribute(IXMLDOMNode* message, const wchar_t* attribute, wchar_t* buffer,
                                     DWORD* size) = 0;
    virtual void ShowOptInOutDialog(HWND owner) = 0;
    virtual int CountMessages(const wchar_t* messageType, bool unfiltered) = 0;
    // 0 copied, 1 no text, 27 buffer too small.
    virtual int GetMessageBodyText(const wchar_t* messageType, int index, wchar_t* buffer, DWORD* size) = 0;
    virtual bool GetMessageIdAt(const wchar_t* messageType, int index, wchar_t* buffer, DWORD* size,
                                bool unfiltered) = 0;
    virtual bool GetBodyFolder(const wchar_t* messageId, wchar_t* buffer, DWORD* size) = 0;
    virtual bool GetBodyFilePath(const wchar_t* messageId, wchar_t* buffer, DWORD* size) = 0;
    virtual bool GetDetailFilePath(const wchar_t* messageId, wchar_t* buffer, DWORD* size) = 0;
    // The full path as an automation string the caller frees, or null.
    virtual BSTR GetMessageFilePath(const wchar_t* relativeName) = 0;
    virtual bool GetMessagesFolder(wchar_t* buffer, DWORD* size) = 0;
    virtual void SetMsgRotation(bool on) = 0;
    // 1 when updates were found, else 0.
    virtual int CheckForUpdates(HWND owner) = 0;
    // 0 or 37; -1 without message data.
    virtual int RunPendingQelmJobs(int trigger, HWND owner) = 0;
    virtual bool GetPolicy(const wchar_t* name, wchar_t* buffer, DWORD* size) = 0;
    virtual bool SetPolicy(const wchar_t* name, const wchar_t* value, bool machineWide) = 0;
    virtual void TrackActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* activity) = 0;
    virtual bool HasActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* activity) = 0;
    virtual int CountContextMessages(const wchar_t* contextId) = 0;
    virtual IXMLDOMNodeList* SelectContextMessages(const wchar_t* contextId) = 0;
    // A new page object the caller owns, or null.
    virtual CPCUMessagePage* CreateMessagePage(IPCUHTMLDialog* pageHost) = 0;
    // The job's state; -1 when the job has none.
    virtual int GetQelmJobState(const wchar_t* jobId) = 0;
    virtual bool IsPushScheduleDue(IXMLDOMNode* message, bool commit) = 0;
    virtual bool IsPushMessageDue(int trigger, int pushKind) = 0;
    // 0 when a popup or bubble was considered; -1 otherwise.
    virtual int InvokePushMessage(int trigger, int pushKind, HWND owner) = 0;
    virtual bool GetPreferredContentAttribute(const wchar_t* messageId, const wchar_t* attribute,
                                              wchar_t* buffer, DWORD* size) = 0;
    virtual bool IsOnline() = 0;
    // The content client; the host releases it through IDAM.
    virtual IDAM* GetDAM() = 0;
    // Status; -1 without a core map.
    virtual int HtmlBrowse(const wchar_t* key, const wchar_t* url, int height, int width, HWND owner) = 0;
    // Always 1.
    virtual int GetLanguageCode(LANGID language, wchar_t* buffer, DWORD* size) = 0;
    // The event sink's answer, else 0.
    virtual int ShowArchiveDialog(HWND owner, const wchar_t* category, const wchar_t* messageIds) = 0;
    virtual void DestroyArchiveWindow() = 0;
    virtual void DestroyMessageCenterWindow() = 0;
    virtual void DestroyHTMLWindow() = 0;
    virtual void DestroyMessageWindow() = 0;
    // Ends the object; the host drops every reference afterwards.
    virtual void Release() = 0;
    // True when the text is a command link.
    virtual bool RunMessageCommand(const wchar_t* messageId, const wchar_t* commandLink, HWND owner) = 0;
    // Null before Init.
    virtual IMessageData* GetMessageData() = 0;

protected:
    ~IMessagingSystem() = default;
};

// One front object per process (CMessagingSystem); null when it cannot be allocated.
IMessagingSystem* CreateMessagingSystem();
