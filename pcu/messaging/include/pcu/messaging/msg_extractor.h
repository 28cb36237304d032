#pragma once
// CMsgExtractor: turns the message part of a message-server answer into the message caches,
// following the server's redirects and collecting the ids the server wants kept.

#include <windows.h>

#include <functional>
#include <list>
#include <vector>

#include <pcu/pcu_result.h>
#include <pcu/pcu_xml.h>
#include <pcu/wstring_ex.h>

class CMessageStorageInfo;
class IPCUCore;
class WPCUCoreBase;

namespace TBQPCU {

class CMsgXMLHandler;

// What the cache-file rules need of the round trip besides the list itself.
struct MsgMergeContext {
    bool preload = false;             // into the common folders
    bool intoActiveCache = false;     // the active cache instead of the other one
    bool handAutoUpdates = false;     // update messages may go to the auto-update handler
    int updatesOnly = 0;              // 1: only messages of type "Update" are merged
    bool* firstMerge = nullptr;       // true until the Messages folder has been seeded
    CMsgXMLHandler* handler = nullptr;
    WPCUCoreBase* core = nullptr;
    IPCUCore* coreMap = nullptr;
    std::vector<WStringEx>* handledUpdateIds = nullptr;  // update ids already handed on
};

// Replacements for the cache-file rules the extraction hands the lists to (tests watch the
// hand-off with them). Each returns its result; a merge result that is not 0 stops the
// extraction. An unset rule is the extractor's own (msg_merge_rules.cpp).
struct MsgMergeRules {
    // The answer's "messages" element into the main product's "Messages.xml".
    std::function<CPCUResult(CMessageStorageInfo& main, IXMLDOMNode* messages, const MsgMergeContext& context)>
        mergeMessages;
    // The answer's "wm:workflowmessages" element (may be null) into storage's "WorkflowMessages.xml".
    std::function<CPCUResult(CMessageStorageInfo& storage, IXMLDOMNode* workflow, const MsgMergeContext& context)>
        mergeWorkflow;
    // Drops every stored workflow message whose id is not in ids.
    std::function<CPCUResult(CMessageStorageInfo& storage, const std::vector<WStringEx>& ids)> pruneWorkflow;
    // Drops every message of the main product's "Messages.xml" whose id is not in ids.
    std::function<CPCUResult(CMessageStorageInfo& main, const std::vector<WStringEx>& ids)> pruneMessages;
};

class CMsgExtractor {
public:
    // Redirect answers may themselves redirect; deeper chains than this are refused.
    static constexpr int kMaxRedirectDepth = 5;

    CMsgExtractor() = default;
    virtual ~CMsgExtractor() = default;
    CMsgExtractor(const CMsgExtractor&) = delete;
    CMsgExtractor& operator=(const CMsgExtractor&) = delete;

    void SetXmlHandler(CMsgXMLHandler* handler) { m_handler = handler; }
    void SetAutoUpdateAllowed(bool allowed) { m_autoUpdateAllowed = allowed; }
    void SetUpdatesOnly(int updatesOnly) { m_updatesOnly = updatesOnly; }
    void SetCore(WPCUCoreBase* core) { m_core = core; }
    // The core map, as the auto-update handler's product core.
    void SetCoreMap(IPCUCore* coreMap) { m_coreMap = coreMap; }
    // Main product's storage first, then those of the keyed cores.
    void SetStorages(std::list<CMessageStorageInfo*>* storages) { m_storages = storages; }
    void SetMergeRules(MsgMergeRules rules) { m_rules = std::move(rules); }

    // The whole extraction of one round trip's answer. Throws std::logic_error without storages.
    CPCUResult Extract(IXMLDOMDocument2* answer, bool preload, bool intoActiveCache, bool processAutoUpdates);

    // Ids collected from every "ok" answer of the last extraction.
    const std::vector<WStringEx>& GetIdList() const { return m_idList; }

    // "a, b,,c" -> {"a","b","c"}.
    static std::vector<WStringEx> SplitIds(const wchar_t* text);
    // The leading decimal digits as a number; 0 without any.
    static int LeadingNumber(const wchar_t* text);
    // Token replacement in the four expression attributes of the answer.
    static void ReplaceExpressionTokens(IXMLDOMDocument2* document, CMessageStorageInfo& storage);

    // The cache-file rules (msg_merge_rules.cpp). The answer's "messages" element into the main
    // product's "Messages.xml" of the round trip's folder, then the update messages handed on.
    CPCUResult MergeMessageList(IXMLDOMNode* messages, bool preload, bool intoActiveCache, bool processAutoUpdates);
    // The answer's "wm:workflowmessages" element (may be null) into storage's
    // "WorkflowMessages.xml", then the required workflow assets checked.
    CPCUResult MergeWorkflowMessageList(CMessageStorageInfo& storage, IXMLDOMNode* workflow, bool preload,
                                        bool intoActiveCache);
    // Keeps the first entry of each listed id (of each id in a preload) and drops the rest.
    CPCUResult PruneStoredFile(CMessageStorageInfo& storage, const std::vector<WStringEx>& ids, bool preload,
                               bool intoActiveCache, bool workflow);

private:
    void SeedCacheFolder(CMessageStorageInfo& storage, bool intoActiveCache, const wchar_t* subFolder);
    CPCUResult MergeList(IXMLDOMNode* list, bool preload, bool workflow, const WStringEx& folder,
                         PCUXmlDocument& stored);
    CPCUResult ReplaceDownloadsBlock(IXMLDOMNode* list, IXMLDOMDocument2* stored, bool workflow);
    CPCUResult MergeIntoStoredFile(const wchar_t* folder, const wchar_t* file, IXMLDOMNode* list,
                                   IXMLDOMDocument2* stored, bool preload, bool workflow);
    std::vector<WStringEx> CollectChangedIds(IXMLDOMNode* list, IXMLDOMDocument2* stored, bool workflow);
    bool WriteContentFiles(const wchar_t* folder, IXMLDOMNode* list, const std::vector<WStringEx>* ids, bool workflow);
    bool WriteContentFile(const wchar_t* folder, IXMLDOMNode* content);
    bool MergeMessageNodes(IXMLDOMDocument2* stored, IXMLDOMNode* list, bool preload, bool workflow);
    CPCUResult CheckWorkflowAssets(const wchar_t* folder, const wchar_t* file, const wchar_t* registryKey);
    void HandOverUpdateMessages(IXMLDOMDocument2* stored, const wchar_t* messagesFolder);
    // The message filter's validity test under the handler's lock; true without a handler.
    bool IsEntryValid(IXMLDOMNode* entry);

    CPCUResult ExtractMessages(IXMLDOMDocument2* document, CMessageStorageInfo& storage);
    CPCUResult OpenRedirects(IXMLDOMDocument2* document, CMessageStorageInfo& storage, int depth, const wchar_t* tail,
                             win::ComPtr<IXMLDOMNodeList>& nodes, bool& redirected);
    CPCUResult ExtractV2(IXMLDOMDocument2* document, CMessageStorageInfo& storage, int depth);
    CPCUResult ExtractV3(IXMLDOMDocument2* document, CMessageStorageInfo& storage, int depth);
    CPCUResult FetchRedirect(CMessageStorageInfo& storage, const wchar_t* url, int number, PCUXmlDocument& document);
    CPCUResult ReadStatus(IXMLDOMDocument2* document, WStringEx& status) const;
    const wchar_t* ResponseType() const { return m_preload ? L"preload_messages" : L"messages"; }
    CMessageStorageInfo& MainStorage() const;
    MsgMergeContext MergeContext();

    bool m_firstMerge = true;
    CMsgXMLHandler* m_handler = nullptr;
    WPCUCoreBase* m_core = nullptr;
    IPCUCore* m_coreMap = nullptr;
    bool m_autoUpdateAllowed = false;
    int m_updatesOnly = 0;
    std::list<CMessageStorageInfo*>* m_storages = nullptr;
    std::vector<WStringEx> m_idList;
    std::vector<WStringEx> m_handledUpdateIds;
    // Storages whose Workflow folder this extraction has seeded: seeding again would copy the
    // old cache over what an earlier answer of the same extraction merged there.
    std::vector<const CMessageStorageInfo*> m_seededWorkflows;

    MsgMergeRules m_rules;
    bool m_preload = false;
    bool m_intoActiveCache = false;
    bool m_processAutoUpdates = false;
    // Set by any failed redirect fetch or redirect extraction: the final prune is then skipped,
    // since the id list may lack the ids that answer would have contributed.
    bool m_redirectFailed = false;
};

}  // namespace TBQPCU
