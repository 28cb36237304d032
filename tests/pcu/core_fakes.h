#pragma once
// Recording fakes of the message, user-interface and workflow parts for the core's tests:
// the same headers as the library's parts, with answers a test scripts and records it reads.
// The real core (front object, facade, map, cores) runs on top of them.

#include <pcu/messaging/message_data.h>
#include <pcu/pcu_event_sink.h>
#include <pcu/wstring_ex.h>

#include <windows.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class CMessagingSystem;

namespace corefakes {

// One window or dialog the core built, as it was configured.
struct DialogRecord {
    std::wstring kind;  // "CMsgCtrWnd", "CPushMsgDlg", "CMsgArchiveDlg", ...
    UINT templateId = 0;
    std::wstring pageName;
    std::wstring url;
    std::wstring messageId;
    std::wstring title;
    std::wstring category;
    std::wstring ids;
    int displayType = 0;
    int duration = 0;
    int width = 0;
    int height = 0;
    bool modalRun = false;
    int endCode = 0;  // EndDialog / EndFromAnyThread code seen
};

struct Script {
    // Message data.
    std::wstring messagesFile;       // loaded by LoadMessages
    std::wstring otherMessagesFile;  // after SelectCache(false)
    bool createMessageDataFails = false;
    bool cacheNumberChanged = false;
    // Workflow: asset name -> path; noWorkflow makes CreateMessageWorkflow answer null.
    std::map<std::wstring, std::wstring> assets;
    bool noWorkflow = false;
    // UI provider.
    bool uiHasResourceModule = true;
    int wizardStatus = 0;
    int wizardEndCode = 1;
    bool agreementAccepted = true;
    int agreementStateOut = -1;  // -1: the user leaves the box as shown
    // Dialogs.
    bool windowsCreate = true;
    INT_PTR modalResult = 1;
    int pageResult = 0;
    bool bubbleHangs = false;  // the bubble dialog ignores IDOK
    std::function<void(DialogRecord&)> duringModal;
    // Run on the bubble's thread before its dialog shows, as its page would reach the front object.
    std::function<void(CMessagingSystem*)> duringBubble;
    // Jobs whose CQelmJob::ShouldInstall answers true.
    std::set<std::wstring> installableJobs;
};

struct Record {
    int messageDataCreated = 0;
    int messageDataReleased = 0;
    int launchIncrements = 0;
    std::vector<std::pair<bool, bool>> retrievals;
    int selectCacheFalse = 0;
    std::vector<std::wstring> trackedActivities;  // "id|source|activity"
    int liveProviders = 0;
    std::vector<DialogRecord> dialogs;
    std::vector<std::wstring> wizardCalls;
    std::vector<int> agreementStates;  // the box state each agreement was shown with
    HWND bubbleWindow = nullptr;
};

Script& script();
Record& record();
// Clears script and record (the live-provider count is kept: it counts objects).
void Reset();

// The event sink: records every call and answers as told.
class RecordingSink : public IPCUEventSink {
public:
    bool OnPageCommand(const wchar_t*, const wchar_t*, const wchar_t*, HWND) override { return false; }
    void Unused() override {}
    void OnMessageDisplayed(IXMLDOMNode*) override {
        ++displayed;
        if (whileCalled) whileCalled();
    }
    int ShowArchive(HWND, const wchar_t* category, const wchar_t* ids) override {
        archives.push_back(std::wstring(category ? category : L"") + L"|" + (ids ? ids : L""));
        return archiveAnswer;
    }
    int ShowOptInOut(HWND) override { return optInOutAnswer; }
    bool ShowPushMessage(const wchar_t* id, int type, int, int, bool, HWND) override {
        pushes.push_back(std::wstring(id ? id : L"") + L"|" + std::to_wstring(type));
        return pushAnswer;
    }
    void CloseMessageUI(const wchar_t* code) override {
        closes.push_back(code ? code : L"");
        if (whileCalled) whileCalled();
    }

    int archiveAnswer = 0;
    int optInOutAnswer = 0;
    bool pushAnswer = false;
    std::function<void()> whileCalled;  // run inside the display and close notifications
    int displayed = 0;
    std::vector<std::wstring> archives;
    std::vector<std::wstring> pushes;
    std::vector<std::wstring> closes;
};

// Test helpers: a registry key and a scratch folder of the test's own, emptied first.
std::wstring ScratchFolder(const wchar_t* name);
void DeleteTree(HKEY root, const std::wstring& key);
void WriteText(const std::wstring& path, const std::string& utf8);
std::string ReadText(const std::wstring& path);
std::wstring ProgramFolder();

}  // namespace corefakes
