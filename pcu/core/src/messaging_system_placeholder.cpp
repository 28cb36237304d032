// The placeholder front object that CreateMessagingSystem hands out until the library's core
// lands: every operation answers what a front object without message data answers.

#include <pcu/messaging_system.h>

#include <new>

namespace {

// Stands in for the front object by answering each call with a fixed "nothing here" value and
// doing no work. No state passes between the methods: the sink that SetEventSink stores is not
// read again. Calls may come in any order, except that Release deletes the object and must be
// last. Hosts have to cope with null windows, null lists and false results, and must not read
// output buffers after such a call.
class PlaceholderMessagingSystem final : public IMessagingSystem {
public:
    // The same 0 that CMessagingSystem::Init gives when it has no message data, so a host's
    // failure branch is taken.
    int Init(const wchar_t*) override { return 0; }
    // Null is also what the real object returns before a successful Init.
    IPCUCore* CreateProductCore(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*,
                                const wchar_t*, const wchar_t*) override {
        return nullptr;
    }
    // A null handle means no window was opened, so there is nothing for the Destroy methods below
    // to close.
    HWND CreateHTMLWindow(const RECT&, HWND, const wchar_t*) override { return nullptr; }
    HWND CreateMessageCenterWindow(const RECT&, HWND) override { return nullptr; }
    HWND CreateArchiveWindow(const RECT&, HWND, const wchar_t*) override { return nullptr; }
    HWND CreateMessageWindow(const RECT&, HWND, const wchar_t*, const wchar_t*) override { return nullptr; }
    void SetArchiveCategory(const wchar_t*) override {}
    // Matches the real object's answer when it has no core map.
    int RefreshMessageData(int, int, int) override { return -1; }
    bool IsResourceCenterScheduled(int) override { return false; }
    int InvokeResourceCenter(const wchar_t*, int, HWND) override { return -1; }
    void SetAppContext(const wchar_t*) override {}
    // Reports success like the real object, but takes no reference and passes the sink to nobody.
    int SetEventSink(IPCUEventSink* sink) override {
        sink_ = sink;
        return 0;
    }
    // Returns no status and writes neither buffer nor size, so a caller should set both beforehand
    // to recognise that no path came back.
    void GetHighPriorityIconPath(wchar_t*, DWORD*) override {}
    // Null, not an empty list: callers must test the pointer before asking for a length or an
    // item.
    IXMLDOMNodeList* SelectMessagesByAttribute(IXMLDOMNodeList*, const wchar_t*, const wchar_t*) override {
        return nullptr;
    }
    IXMLDOMNodeList* SelectMessages(const wchar_t*, bool, const wchar_t*) override { return nullptr; }
    IXMLDOMNodeList* GetPushMessages(int, bool) override { return nullptr; }
    void SetDoNotDisplay(const wchar_t*) override {}
    // False comes with buffer and size untouched. The size therefore can't be used to allocate for
    // a second call, as it can after WPCUCoreBase::CopyOut.
    bool GetContentAttribute(const wchar_t*, const wchar_t*, const wchar_t*, wchar_t*, DWORD*) override {
        return false;
    }
    bool GetMessageAttributeById(const wchar_t*, const wchar_t*, wchar_t*, DWORD*) override { return false; }
    bool GetMessageAttribute(IXMLDOMNode*, const wchar_t*, wchar_t*, DWORD*) override { return false; }
    void ShowOptInOutDialog(HWND) override {}
    int CountMessages(const wchar_t*, bool) override { return 0; }
    // Answers 1 rather than false or -1, again with buffer and size left as they were.
    int GetMessageBodyText(const wchar_t*, int, wchar_t*, DWORD*) override { return 1; }
    bool GetMessageIdAt(const wchar_t*, int, wchar_t*, DWORD*, bool) override { return false; }
    bool GetBodyFolder(const wchar_t*, wchar_t*, DWORD*) override { return false; }
    bool GetBodyFilePath(const wchar_t*, wchar_t*, DWORD*) override { return false; }
    bool GetDetailFilePath(const wchar_t*, wchar_t*, DWORD*) override { return false; }
    // A null BSTR is a valid empty string, so passing it to SysFreeString does no harm.
    BSTR GetMessageFilePath(const wchar_t*) override { return nullptr; }
    bool GetMessagesFolder(wchar_t*, DWORD*) override { return false; }
    void SetMsgRotation(bool) override {}
    int CheckForUpdates(HWND) override { return 0; }
    int RunPendingQelmJobs(int, HWND) override { return -1; }
    bool GetPolicy(const wchar_t*, wchar_t*, DWORD*) override { return false; }
    bool SetPolicy(const wchar_t*, const wchar_t*, bool) override { return false; }
    void TrackActivity(const wchar_t*, const wchar_t*, const wchar_t*) override {}
    bool HasActivity(const wchar_t*, const wchar_t*, const wchar_t*) override { return false; }
    int CountContextMessages(const wchar_t*) override { return 0; }
    IXMLDOMNodeList* SelectContextMessages(const wchar_t*) override { return nullptr; }
    CPCUMessagePage* CreateMessagePage(IPCUPageHost*) override { return nullptr; }
    int GetQelmJobState(const wchar_t*) override { return -1; }
    bool IsPushScheduleDue(IXMLDOMNode*, bool) override { return false; }
    bool IsPushMessageDue(int, int) override { return false; }
    int InvokePushMessage(int, int, HWND) override { return -1; }
    bool GetPreferredContentAttribute(const wchar_t*, const wchar_t*, wchar_t*, DWORD*) override { return false; }
    bool IsOnline() override { return false; }
    // CMessagingSystem makes a client on the first call; here there is none, so the result must be
    // checked.
    IDAM* GetDAM() override { return nullptr; }
    int HtmlBrowse(const wchar_t*, const wchar_t*, int, int, HWND) override { return -1; }
    int GetLanguageCode(LANGID, wchar_t*, DWORD*) override { return 1; }
    int ShowArchiveDialog(HWND, const wchar_t*, const wchar_t*) override { return 0; }
    // The four Destroy calls do nothing, and like the real ones they may be called with no window
    // open.
    void DestroyArchiveWindow() override {}
    void DestroyMessageCenterWindow() override {}
    void DestroyHTMLWindow() override {}
    void DestroyMessageWindow() override {}
    // Deletes through the concrete type, which matters because the interface has no virtual
    // destructor.
    void Release() override { delete this; }
    bool RunMessageCommand(const wchar_t*, const wchar_t*, HWND) override { return false; }
    IMessageData* GetMessageData() override { return nullptr; }

private:
    // Private, so the object can't live on the stack or be deleted from outside; Release is the
    // way to end it.
    ~PlaceholderMessagingSystem() = default;
    IPCUEventSink* sink_ = nullptr;  // kept as the real object keeps it; never called
};

}  // namespace

// Has the same signature as the factory in messaging_system.cpp, so a program can link only one of
// the two. Returns null if memory runs out; otherwise the caller ends the object with Release.
IMessagingSystem* CreateMessagingSystem() { return new (std::nothrow) PlaceholderMessagingSystem; }
