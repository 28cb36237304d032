// The cache-file rules of CMsgExtractor: an answer's lists merged into "Messages.xml" and
// "WorkflowMessages.xml" (seeding, downloads, content files, entries), pruning, the required
// workflow assets and the hand-off of update messages to the auto-update handler.

#include <pcu/messaging/msg_extractor.h>
#include <pcu/messaging/msg_merge_rules.h>

#include <comdef.h>

#include <algorithm>
#include <mutex>

#include <pcu/messaging/message_document.h>
#include <pcu/messaging/message_storage_info.h>
#include <pcu/messaging/msg_auto_update.h>
#include <pcu/messaging/msg_cache_files.h>
#include <pcu/messaging/msg_schema.h>
#include <pcu/messaging/msg_xml_handler.h>
#include <pcu/pcu_files.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_xml.h>

namespace TBQPCU {

// The shape pairs a file name and subfolder with the XPath queries and the local entry name used
// for the message list. The static is built on the first call and lives until the process ends, so
// callers may hold the reference.
const MsgListShape& MsgMessageListShape() {
    static const MsgListShape shape{L"Messages.xml", L"Messages", L"//messages/message", L"//messages",
                                    L"//messages/downloads", L"message"};
    return shape;
}

// Here the list and its entries carry the wm prefix while the downloads block does not. The
// queries therefore need a document whose selection namespaces include wm. The entry name has no
// prefix because it is compared with a node's local name.
const MsgListShape& MsgWorkflowListShape() {
    static const MsgListShape shape{L"WorkflowMessages.xml", L"Workflow", L"//wm:workflowmessages/wm:workflowmessage",
                                    L"//wm:workflowmessages", L"//wm:workflowmessages/downloads", L"workflowmessage"};
    return shape;
}

// The order matters: CheckWorkflowAssets keeps the path of the last item it resolves and passes
// that one to schema validation, so workflowdef must stay last. The names must stay lower case,
// because they are compared with lowered download names.
const wchar_t* const kMsgRequiredWorkflowAssets[4] = {L"container", L"zrm_css", L"zrm_js", L"workflowdef"};

namespace {

// Turns a failed HRESULT into a _com_error. Helpers and methods without a try block rely on their
// caller to catch it, and the merge and prune methods turn it into code 5 or false.
void Check(HRESULT hr) {
    if (FAILED(hr)) _com_issue_error(hr);
}

// The base name leaves out the prefix, so wm:workflowmessage yields workflowmessage. A null node
// or a node without a name gives an empty string.
WStringEx LocalName(IXMLDOMNode* node) {
    win::Bstr name;
    if (!node || FAILED(node->get_baseName(name.put())) || !name.get()) return WStringEx();
    return WStringEx(name.get());
}

bool IsElement(IXMLDOMNode* node) {
    DOMNodeType type = NODE_INVALID;
    return node && SUCCEEDED(node->get_nodeType(&type)) && type == NODE_ELEMENT;
}

// Copies the matches into a vector before the caller touches them, so callers can remove nodes
// from the tree while looping. A rejected query throws; a query without matches gives an empty
// vector.
std::vector<win::ComPtr<IXMLDOMNode>> SelectAll(IXMLDOMNode* node, const wchar_t* xpath) {
    std::vector<win::ComPtr<IXMLDOMNode>> nodes;
    win::ComPtr<IXMLDOMNodeList> list;
    win::Bstr query(xpath);
    Check(node->selectNodes(query.get(), list.put()));
    if (!list) return nodes;
    for (;;) {
        win::ComPtr<IXMLDOMNode> item;
        if (list->nextNode(item.put()) != S_OK || !item) break;
        nodes.push_back(std::move(item));
    }
    return nodes;
}

// A missing match leaves the pointer empty and does not throw; only a failing HRESULT does.
// Callers must test the result.
win::ComPtr<IXMLDOMNode> SelectOne(IXMLDOMNode* node, const wchar_t* xpath) {
    win::ComPtr<IXMLDOMNode> found;
    win::Bstr query(xpath);
    Check(node->selectSingleNode(query.get(), found.put()));
    return found;
}

// A stored entry is found by comparing ids in code: an id never becomes part of a query.
win::ComPtr<IXMLDOMNode> FindStoredEntry(IXMLDOMDocument2* stored, const MsgListShape& shape, const WStringEx& id) {
    // The comparison is exact and the first match in document order wins, so later duplicates of
    // an id stay untouched by a merge until PruneStoredFile drops them.
    for (auto& entry : SelectAll(stored, shape.entries))
        if (GetMessageAttribute(entry.get(), L"id") == id) return entry;
    return win::ComPtr<IXMLDOMNode>();
}

bool Contains(const std::vector<WStringEx>& ids, const WStringEx& id) {
    for (const WStringEx& listed : ids)
        if (listed == id) return true;
    return false;
}

void RemoveNode(IXMLDOMNode* node) {
    win::ComPtr<IXMLDOMNode> parent;
    Check(node->get_parentNode(parent.put()));
    // A node without a parent is already detached, so there is nothing to remove.
    if (!parent) return;
    win::ComPtr<IXMLDOMNode> removed;
    Check(parent->removeChild(node, removed.put()));
}

// A deep copy of node added under parent (of another document: the engine adopts the copy).
void AppendCopy(IXMLDOMNode* parent, IXMLDOMNode* node, IXMLDOMNode* replacing = nullptr) {
    win::ComPtr<IXMLDOMNode> copy;
    // The clone leaves the answer's tree intact, so the same list can still be walked after its
    // nodes have been stored. With a replacing node the copy takes that node's position; otherwise
    // it becomes the parent's last child.
    Check(node->cloneNode(VARIANT_TRUE, copy.put()));
    win::ComPtr<IXMLDOMNode> added;
    if (replacing)
        Check(parent->replaceChild(copy.get(), replacing, added.put()));
    else
        Check(parent->appendChild(copy.get(), added.put()));
}

bool FileReadable(const wchar_t* path) {
    // Opening the file tests more than its existence: a directory, a file without read access or a
    // file another process holds open for writing all count as unreadable.
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

// A new document with the declaration and an empty copy of the answer's list element (its
// attributes and namespace kept), for a folder that holds no list yet.
PCUXmlDocument NewStoredDocument(IXMLDOMNode* list, bool workflow) {
    PCUXmlDocument document;
    // The empty document returned here is what MergeList tests for before it reports code 5.
    if (CreateXmlDocument(document).GetCode() != 0) return PCUXmlDocument();
    // The entry paths use the message prefixes, as on every loaded document.
    win::Bstr property(L"SelectionNamespaces");
    win::Variant namespaces(PCUMessageNamespaces());
    Check(document->setProperty(property.get(), namespaces.get()));
    win::Bstr target(L"xml");
    win::Bstr data(L"version=\"1.0\" encoding=\"utf-8\" ");
    win::ComPtr<IXMLDOMProcessingInstruction> declaration;
    Check(document->createProcessingInstruction(target.get(), data.get(), declaration.put()));
    win::ComPtr<IXMLDOMNode> added;
    Check(document->appendChild(declaration.get(), added.put()));
    win::ComPtr<IXMLDOMNode> root;
    // The shallow clone takes the list element and its attributes but no children. Entries and the
    // downloads block come in later through the merge steps, so their rules apply to a first file
    // too.
    Check(list->cloneNode(VARIANT_FALSE, root.put()));
    // This second append overwrites added, which until now held the XML declaration. From here it
    // is the root element, which the workflow branch below relies on.
    Check(document->appendChild(root.get(), added.put()));
    if (workflow) {
        // The prefix was declared on an ancestor in the answer; the file must declare it itself.
        win::ComPtr<IXMLDOMElement> element;
        if (SUCCEEDED(added->QueryInterface(IID_IXMLDOMElement, element.put_void())) && element) {
            win::Bstr name(L"xmlns:wm");
            win::Variant urn(PCUWorkflowMessagesUrn());
            element->setAttribute(name.get(), urn.get());
        }
    }
    return document;
}

}  // namespace

// Looks at direct children only and compares local names, so the downloads block, text and
// comments are passed over and prefixed entries are found without a namespace-aware query. A null
// list gives an empty result.
std::vector<win::ComPtr<IXMLDOMNode>> MsgListEntries(IXMLDOMNode* list, const MsgListShape& shape) {
    std::vector<win::ComPtr<IXMLDOMNode>> entries;
    if (!list) return entries;
    win::ComPtr<IXMLDOMNode> child;
    list->get_firstChild(child.put());
    while (child) {
        if (IsElement(child.get()) && LocalName(child.get()) == shape.entryName) entries.push_back(child);
        win::ComPtr<IXMLDOMNode> next;
        child->get_nextSibling(next.put());
        child = std::move(next);
    }
    return entries;
}

long long MsgEntryTimestamp(IXMLDOMNode* entry) { return GetMessageModifiedTimestamp(entry); }

// Without a handler there is no filter, so each entry counts as valid. With one, the filter is
// used only while the handler's lock is held.
bool CMsgExtractor::IsEntryValid(IXMLDOMNode* entry) {
    if (!m_handler) return true;
    std::lock_guard<std::recursive_mutex> hold(m_handler->GetLock());
    return m_handler->GetFilter().IsValid(entry);
}

void CMsgExtractor::SeedCacheFolder(CMessageStorageInfo& storage, bool intoActiveCache, const wchar_t* subFolder) {
    PCUSeedCacheFolder(storage, intoActiveCache, subFolder);
}

CPCUResult CMsgExtractor::MergeMessageList(IXMLDOMNode* messages, bool preload, bool intoActiveCache,
                                           bool processAutoUpdates) {
    CMessageStorageInfo& main = MainStorage();
    // Seeding happens once per extractor and must come before the merge, which reads whatever list
    // file is in the folder. A preload merge neither seeds nor uses up the flag, so the first
    // normal merge after it still seeds.
    if (!preload && m_firstMerge) {
        SeedCacheFolder(main, intoActiveCache, L"Messages");
        m_firstMerge = false;
    }
    const WStringEx folder = main.GetFolder(preload, intoActiveCache, L"Messages");
    PCUXmlDocument stored;
    CPCUResult result = MergeList(messages, preload, false, folder, stored);
    // Update messages are handed over only after the merged list has been saved and its content
    // files written, because the handler is given a path to a detail file in this folder. Preload
    // merges never reach this step.
    if (result.GetCode() == 0 && !preload && processAutoUpdates && m_autoUpdateAllowed && stored)
        HandOverUpdateMessages(stored.get(), folder);
    return result;
}

CPCUResult CMsgExtractor::MergeWorkflowMessageList(CMessageStorageInfo& storage, IXMLDOMNode* workflow, bool preload,
                                                   bool intoActiveCache) {
    // Several workflow storages can pass through one extractor, so seeding is tracked per storage
    // by its address. That address has to keep meaning the same storage for as long as the
    // extractor is used.
    if (!preload && std::find(m_seededWorkflows.begin(), m_seededWorkflows.end(), &storage) == m_seededWorkflows.end()) {
        SeedCacheFolder(storage, intoActiveCache, L"Workflow");
        m_seededWorkflows.push_back(&storage);
    }
    // An answer without a workflow list is a success, but the folder has been seeded by then.
    // MergeList, in contrast, reports a null list as code 5.
    if (!workflow) return CPCUResult(0);
    const WStringEx folder = storage.GetFolder(preload, intoActiveCache, L"Workflow");
    PCUXmlDocument stored;
    CPCUResult result = MergeList(workflow, preload, true, folder, stored);
    // The asset check reads the file back from disk, so it makes sense only after a merge that
    // saved it.
    if (result.GetCode() != 0) return result;
    WStringEx file = folder;
    file += L"\\";
    file += MsgWorkflowListShape().fileName;
    return CheckWorkflowAssets(folder, file, storage.GetBaseKey());
}

// Steps shared by both lists: the folder made, its downloads fetched, and the answer's list
// merged into the stored file, or stored as the folder's first file.
CPCUResult CMsgExtractor::MergeList(IXMLDOMNode* list, bool preload, bool workflow, const WStringEx& folder,
                                    PCUXmlDocument& stored) {
    // A storage without caches (no licence or language) has no folder to write into.
    if (folder.IsEmpty() || !list) return CPCUResult(5);
    // The folder must exist before the downloads, the content files and the list file are written
    // into it.
    PCUCreateDirectoryTree(folder);
    // No result is read here. For workflow lists, CheckWorkflowAssets later finds out whether the
    // required files can be opened.
    PCUDownloadListedFiles(folder, list);
    const MsgListShape& shape = MsgListShapeFor(workflow);
    WStringEx file = folder;
    file += L"\\";
    file += shape.fileName;
    try {
        // An existing file that fails to load ends the merge with the loader's code; it is not
        // replaced by a new document, so its contents stay on disk.
        if (::GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES) {
            CPCUResult loaded = LoadXmlFile(stored, file);
            if (loaded.GetCode() != 0) {
                stored.reset();
                return loaded;
            }
        } else {
            // The first file of a folder is built by the same entry rules as every later merge,
            // so an updates-only round trip stores only update messages here as well.
            stored = NewStoredDocument(list, workflow);
            if (!stored) return CPCUResult(5);
        }
        // This changes the document in memory only. It reaches the disk when MergeIntoStoredFile
        // saves, so a failure before that leaves the old file as it was.
        CPCUResult replaced = ReplaceDownloadsBlock(list, stored.get(), workflow);
        if (replaced.GetCode() != 0) return replaced;
    } catch (const _com_error&) {
        stored.reset();
        return CPCUResult(5);
    }
    CPCUResult merged = MergeIntoStoredFile(folder, file, list, stored.get(), preload, workflow);
    // Dropping the document keeps the caller from using entries that were never saved.
    if (merged.GetCode() != 0) stored.reset();
    return merged;
}

CPCUResult CMsgExtractor::ReplaceDownloadsBlock(IXMLDOMNode* list, IXMLDOMDocument2* stored, bool workflow) {
    const MsgListShape& shape = MsgListShapeFor(workflow);
    win::ComPtr<IXMLDOMNode> root = SelectOne(stored, shape.root);
    if (!root) return CPCUResult(5);
    win::ComPtr<IXMLDOMNode> answerBlock = SelectOne(list, L"downloads");
    // An answer without a downloads block leaves the stored block in place. If it has one, the
    // stored block is replaced as a whole, not merged item by item; if none is stored, the new
    // block is appended.
    if (!answerBlock) return CPCUResult(0);
    win::ComPtr<IXMLDOMNode> storedBlock = SelectOne(stored, shape.downloads);
    AppendCopy(root.get(), answerBlock.get(), storedBlock.get());
    return CPCUResult(0);
}

CPCUResult CMsgExtractor::MergeIntoStoredFile(const wchar_t* folder, const wchar_t* file, IXMLDOMNode* list,
                                              IXMLDOMDocument2* stored, bool preload, bool workflow) {
    bool written = true;
    try {
        // A preload writes the content of each listed entry, whatever its timestamp. A normal
        // merge writes only the content of changed entries, and these must be collected before
        // MergeMessageNodes runs: afterwards the stored timestamps would equal the answer's and
        // nothing would look changed.
        if (preload) {
            written = WriteContentFiles(folder, list, nullptr, workflow);
        } else {
            const std::vector<WStringEx> changed = CollectChangedIds(list, stored, workflow);
            written = WriteContentFiles(folder, list, &changed, workflow);
        }
    } catch (const _com_error&) {
        return CPCUResult(5);
    }
    // The list is saved last. If a content file fails, the stored list keeps its old timestamps,
    // so the same entries count as changed again at the next merge and their files are retried.
    if (!written) return CPCUResult(5);
    if (!MergeMessageNodes(stored, list, preload, workflow)) return CPCUResult(5);
    return SaveXmlDocument(stored, file);
}

std::vector<WStringEx> CMsgExtractor::CollectChangedIds(IXMLDOMNode* list, IXMLDOMDocument2* stored, bool workflow) {
    const MsgListShape& shape = MsgListShapeFor(workflow);
    std::vector<WStringEx> changed;
    for (auto& entry : MsgListEntries(list, shape)) {
        const WStringEx id = GetMessageAttribute(entry.get(), L"id");
        win::ComPtr<IXMLDOMNode> found = FindStoredEntry(stored, shape, id);
        // Equal timestamps count as unchanged. With 200 stored, an answer of 200 is skipped and
        // 201 goes on to the validity test; an id that is not stored goes on whatever its
        // timestamp.
        if (found && MsgEntryTimestamp(found.get()) >= MsgEntryTimestamp(entry.get())) continue;
        // The answer's version decides: a stored copy that no longer holds does not keep a
        // newer valid version from writing its content; an invalid new version writes none.
        if (!IsEntryValid(entry.get())) continue;
        changed.push_back(id);
    }
    return changed;
}

// A null ids pointer means no filtering, while an empty vector means that no entry matches and
// nothing is written. The two must not be confused.
bool CMsgExtractor::WriteContentFiles(const wchar_t* folder, IXMLDOMNode* list, const std::vector<WStringEx>* ids,
                                      bool workflow) {
    bool ok = true;
    for (auto& entry : MsgListEntries(list, MsgListShapeFor(workflow))) {
        if (ids && !Contains(*ids, GetMessageAttribute(entry.get(), L"id"))) continue;
        // Every file is tried, so one bad file does not keep the others out.
        for (auto& content : SelectAll(entry.get(), L".//contents/content"))
            ok = WriteContentFile(folder, content.get()) && ok;
    }
    return ok;
}

bool CMsgExtractor::WriteContentFile(const wchar_t* folder, IXMLDOMNode* content) {
    const WStringEx local = GetMessageAttribute(content, L"localpath");
    // Content without a local path has no file to write, so it counts as success.
    if (local.IsEmpty()) return true;
    WStringEx resolved;
    if (!PCUResolveMessageLocalPath(folder, local, resolved)) {
        // A path that leaves the cache folder is the answer's fault: the merge fails and nothing
        // is written outside.
        PCULog(L"Message cache: content local path refused", 1);
        return false;
    }
    return PCUWriteContentFile(folder, content);
}

bool CMsgExtractor::MergeMessageNodes(IXMLDOMDocument2* stored, IXMLDOMNode* list, bool preload, bool workflow) {
    const MsgListShape& shape = MsgListShapeFor(workflow);
    // Updates-only mode applies to the message list in a normal merge; workflow lists and preloads
    // ignore it.
    const bool updatesOnly = !workflow && !preload && m_updatesOnly == 1;
    try {
        win::ComPtr<IXMLDOMNode> root = SelectOne(stored, shape.root);
        if (!root) return false;
        for (auto& entry : MsgListEntries(list, shape)) {
            if (updatesOnly) {
                if (GetMessageAttribute(entry.get(), L"type") != L"Update") continue;
                win::ComPtr<IXMLDOMElement> element;
                Check(entry->QueryInterface(IID_IXMLDOMElement, element.put_void()));
                // The zero stamp is set on the answer's own node before it is copied. An update
                // already stored is then not older and stays, while a new one is stored with 0, so
                // a later full answer with a positive timestamp replaces it. The caller's list
                // stays changed after this method.
                SetXmlAttribute(element.get(), L"modified-timestamp", L"0");
            }
            const WStringEx id = GetMessageAttribute(entry.get(), L"id");
            win::ComPtr<IXMLDOMNode> found = FindStoredEntry(stored, shape, id);
            if (found && MsgEntryTimestamp(found.get()) >= MsgEntryTimestamp(entry.get())) continue;
            // The older copy is removed and the new one appended, so a refreshed entry moves to
            // the end of the list. Callers should not depend on entry order.
            if (found) RemoveNode(found.get());
            AppendCopy(root.get(), entry.get());
        }
        // Validity is tested after merging and over the whole stored list, so entries that have
        // expired under the filter go even when the answer does not mention them. In updates-only
        // mode the other message types are left alone.
        for (auto& entry : SelectAll(stored, shape.entries)) {
            if (updatesOnly && GetMessageAttribute(entry.get(), L"type") != L"Update") continue;
            if (!IsEntryValid(entry.get())) RemoveNode(entry.get());
        }
        return true;
    } catch (const _com_error&) {
        return false;
    }
}

CPCUResult CMsgExtractor::PruneStoredFile(CMessageStorageInfo& storage, const std::vector<WStringEx>& ids, bool preload,
                                          bool intoActiveCache, bool workflow) {
    const MsgListShape& shape = MsgListShapeFor(workflow);
    const WStringEx folder = storage.GetFolder(preload, intoActiveCache, shape.subFolder);
    // A missing folder or list file means there is nothing to prune, which is a success.
    if (folder.IsEmpty()) return CPCUResult(0);
    WStringEx file = folder;
    file += L"\\";
    file += shape.fileName;
    if (::GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) return CPCUResult(0);
    PCUXmlDocument stored;
    CPCUResult loaded = LoadXmlFile(stored, file);
    if (loaded.GetCode() != 0) return loaded;
    try {
        if (!SelectOne(stored.get(), shape.root)) return CPCUResult(5);
        std::vector<win::ComPtr<IXMLDOMNode>> entries = SelectAll(stored.get(), shape.entries);
        std::vector<WStringEx> entryIds;
        for (auto& entry : entries) entryIds.push_back(GetMessageAttribute(entry.get(), L"id"));
        std::vector<bool> removed(entries.size(), false);
        for (size_t i = 0; i < entries.size(); ++i) {
            if (removed[i]) continue;
            // A normal prune keeps only listed ids; a preload prune ignores the list and just
            // drops duplicates. Stored ids A, B, A, C with A and C listed become A, C; in a
            // preload they become A, B, C. The first copy in document order is the one kept.
            if (preload || Contains(ids, entryIds[i])) {
                for (size_t j = i + 1; j < entries.size(); ++j)
                    if (!removed[j] && entryIds[j] == entryIds[i]) {
                        RemoveNode(entries[j].get());
                        // The vector still holds the detached node, so the flag keeps the outer
                        // loop from handling it a second time.
                        removed[j] = true;
                    }
            } else {
                RemoveNode(entries[i].get());
                removed[i] = true;
            }
        }
    } catch (const _com_error&) {
        return CPCUResult(5);
    }
    return SaveXmlDocument(stored.get(), file);
}

CPCUResult CMsgExtractor::CheckWorkflowAssets(const wchar_t* folder, const wchar_t* file, const wchar_t* registryKey) {
    // A list that is absent or cannot be loaded is not treated as a missing asset: the check ends
    // with 0. Code 5 is kept for a readable list whose required files are not there.
    if (::GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) return CPCUResult(0);
    PCUXmlDocument document;
    if (LoadXmlFile(document, file).GetCode() != 0) return CPCUResult(0);
    std::vector<std::pair<WStringEx, WStringEx>> assets;
    try {
        for (auto& download : SelectAll(document.get(), L"//wm:workflowmessages/downloads/download")) {
            WStringEx name = GetMessageAttribute(download.get(), L"name");
            WStringEx local = GetMessageAttribute(download.get(), L"localpath");
            if (name.IsEmpty() || local.IsEmpty()) continue;
            // Lowering makes the match independent of case, so a download named ZRM_CSS satisfies
            // zrm_css.
            name.MakeLower();
            local.Replace(L"/", L"\\");
            assets.emplace_back(name, local);
        }
    } catch (const _com_error&) {
        return CPCUResult(0);
    }
    WStringEx definition;
    for (const wchar_t* required : kMsgRequiredWorkflowAssets) {
        WStringEx local;
        for (const auto& asset : assets)
            if (asset.first == required) {
                // When a name is listed twice, the first download decides, even if its file is
                // missing and the second one's exists.
                local = asset.second;
                break;
            }
        // Read through the one resolver, like every other cache file: a path outside the
        // folder is as missing as an absent file.
        WStringEx path;
        if (local.IsEmpty() || !PCUResolveMessageLocalPath(folder, local, path) || !FileReadable(path))
            return CPCUResult(5);
        definition = path;
    }
    // Reached only when the four assets are readable, with definition holding the workflowdef
    // path. The outcome of the validation is not read, so it does not alter the returned code.
    ValidateWorkflowSchema(definition, registryKey);
    return CPCUResult(0);
}

void CMsgExtractor::HandOverUpdateMessages(IXMLDOMDocument2* stored, const wchar_t* messagesFolder) {
    if (!m_handler || !stored) return;
    win::ComPtr<IXMLDOMNodeList> updates =
        win::ComPtr<IXMLDOMNodeList>::attach(m_handler->SelectMessagesOfType(L"Update", true, stored, nullptr));
    if (!updates) return;
    const WStringEx rootKey = MainStorage().GetBaseKey();
    for (;;) {
        win::ComPtr<IXMLDOMNode> message;
        if (updates->nextNode(message.put()) != S_OK || !message) break;
        const WStringEx id = GetMessageId(message.get());
        if (Contains(m_handledUpdateIds, id)) continue;
        // The id is recorded before the path is checked and the update processed. A message that
        // is then refused or fails is therefore not tried again by this extractor, and later
        // merges do not launch the same update twice.
        m_handledUpdateIds.push_back(id);
        wchar_t detail[MAX_PATH] = {};
        // The size goes in as the buffer's capacity in characters and is set anew for each
        // message, because the call receives it by pointer.
        DWORD size = MAX_PATH;
        if (!m_handler->GetContentAttribute(message.get(), L"detail", L"localpath", detail, &size)) detail[0] = L'\0';
        // The auto-update handler reads the detail file by plain path: hand it only a path the
        // resolver keeps inside the folder (an empty one gives no parameter block anyway).
        WStringEx resolved;
        if (!PCUResolveMessageLocalPath(messagesFolder, detail, resolved)) continue;
        CMsgAutoUpdate update;
        update.SetRootKey(rootKey);
        // The cache being filled holds the detail file just written.
        update.SetMessagesFolder(messagesFolder);
        update.SetCore(m_core);
        update.SetProductCore(m_coreMap);
        // The job is launched only if processing the message succeeded, and it uses the same
        // detail path and the folder, key and cores set above.
        if (update.ProcessMessage(message.get(), detail, true)) update.LaunchJob(detail, true);
    }
}

}  // namespace TBQPCU
