// The messages document of the active cache and its queries: lists are built from deep copies
// in documents of their own, ids and caller names are compared in code, never put into a query.

#include <pcu/messaging/msg_xml_handler.h>

#include <pcu/messaging/message_document.h>
#include <pcu/messaging/msg_tracker.h>
#include <pcu/pcu_log.h>
#include <win/com.h>

#include <comdef.h>
#include <shlwapi.h>

#include <ctime>
#include <map>
#include <utility>
#include <vector>

namespace TBQPCU {

namespace {

using NodeVector = std::vector<win::ComPtr<IXMLDOMNode>>;

// Turns a failed HRESULT into a _com_error exception, so the helpers built on it return only after
// success. Success codes other than S_OK, such as S_FALSE, pass through.
void Check(HRESULT hr) {
    if (FAILED(hr)) _com_issue_error(hr);
}

// SelectionNamespaces belongs to one document, so it has to be set on each document whose queries
// use the message prefixes, result documents included.
void SetNamespaces(IXMLDOMDocument2* document) {
    win::Bstr name(L"SelectionNamespaces");
    win::Variant value(PCUMessageNamespaces());
    Check(document->setProperty(name.get(), value.get()));
}

// The list comes back with a reference that the caller owns: attach it to a ComPtr or pass it on
// to someone who releases it. A failed query throws instead of returning null.
IXMLDOMNodeList* SelectList(IXMLDOMNode* node, const wchar_t* xpath) {
    win::Bstr query(xpath);
    IXMLDOMNodeList* list = nullptr;
    Check(node->selectNodes(query.get(), &list));
    return list;
}

// Takes a snapshot that holds its own reference to each node, and leaves the list's reference with
// the caller. A null list gives an empty vector, and an item that cannot be read is left out.
NodeVector ToVector(IXMLDOMNodeList* list) {
    NodeVector nodes;
    if (!list) return nodes;
    long length = 0;
    list->get_length(&length);
    for (long i = 0; i < length; ++i) {
        win::ComPtr<IXMLDOMNode> item;
        if (SUCCEEDED(list->get_item(i, item.put())) && item) nodes.push_back(std::move(item));
    }
    return nodes;
}

// A new document with the root "messages"; null when it cannot be created.
PCUXmlDocument CreateResultDocument(bool namespaces, win::ComPtr<IXMLDOMElement>& root) {
    PCUXmlDocument document;
    if (CreateXmlDocument(document).GetCode() != 0 || !document) return PCUXmlDocument();
    if (namespaces) SetNamespaces(document.get());
    win::Bstr tag(L"messages");
    if (FAILED(document->createElement(tag.get(), root.put())) || !root) return PCUXmlDocument();
    win::ComPtr<IXMLDOMNode> appended;
    if (FAILED(document->appendChild(root.get(), appended.put()))) return PCUXmlDocument();
    return document;
}

// Appending the node itself would move it out of its source document, so a deep clone is appended
// and the source stays as it was.
void AppendCopy(IXMLDOMElement* root, IXMLDOMNode* node) {
    win::ComPtr<IXMLDOMNode> copy;
    Check(node->cloneNode(VARIANT_TRUE, copy.put()));
    win::ComPtr<IXMLDOMNode> appended;
    Check(root->appendChild(copy.get(), appended.put()));
}

// The copies under a new root, selected back; null when the document cannot be created.
template <typename Keep>
IXMLDOMNodeList* CopyMatching(const NodeVector& nodes, bool namespaces, Keep keep) {
    win::ComPtr<IXMLDOMElement> root;
    PCUXmlDocument result = CreateResultDocument(namespaces, root);
    if (!result) return nullptr;
    for (const auto& node : nodes)
        if (keep(node.get())) AppendCopy(root.get(), node.get());
    // When keep accepts nothing the caller still gets a list, of length zero; null is kept for a
    // document that could not be created.
    return SelectList(result.get(), L"//messages/message");
}

// The size counts characters with the terminator and is set to the need in each case. For the
// value "body" the need is 5: given 0 it returns true as a size query, given 4 it returns false,
// given 5 it copies. A null buffer with enough size succeeds without a copy.
bool CopyOut(const WStringEx& value, wchar_t* buffer, DWORD* size) {
    const DWORD needed = static_cast<DWORD>(value.GetLength()) + 1;
    const DWORD given = *size;
    *size = needed;
    if (given >= needed) {
        if (buffer) ::memcpy(buffer, static_cast<const wchar_t*>(value), needed * sizeof(wchar_t));
        return true;
    }
    return given == 0;
}

}  // namespace

CMsgXMLHandler::CMsgXMLHandler() = default;
CMsgXMLHandler::~CMsgXMLHandler() = default;

bool CMsgXMLHandler::NoOp() { return true; }

// Unlike CopyOut, this reports the length without the terminator. For a folder of 10 characters
// *size becomes 10, but the buffer has to hold 11.
bool CMsgXMLHandler::GetFolder(wchar_t* buffer, DWORD* size) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!size) return false;
    const DWORD length = static_cast<DWORD>(m_folder.GetLength());
    const DWORD given = *size;
    *size = length;
    if (!buffer) return true;
    // The given size must exceed the length, since the copy below takes the terminator too. On
    // refusal *size already holds the length.
    if (length >= given) return false;
    ::memcpy(buffer, static_cast<const wchar_t*>(m_folder), (length + 1) * sizeof(wchar_t));
    return true;
}

// The caller owns the returned BSTR and frees it with SysFreeString. Null means that the path was
// refused, which is logged, or that the allocation failed.
BSTR CMsgXMLHandler::QualifyPath(const wchar_t* relativePath) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    WStringEx path;
    if (!PCUResolveMessageLocalPath(m_folder, relativePath, path)) {
        WStringEx line;
        line.Format(L"Error, message path refused: %s", relativePath ? relativePath : L"");
        PCULog(line, 0);
        return nullptr;
    }
    return ::SysAllocString(path);
}

// The folder is cut to 259 characters to fit the MAX_PATH buffer before the file name is appended.
WStringEx CMsgXMLHandler::GetMessagesFilePath() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    wchar_t path[MAX_PATH] = {};
    ::lstrcpynW(path, m_folder, MAX_PATH);
    ::PathAppendW(path, L"Messages.xml");
    return WStringEx(path);
}

bool CMsgXMLHandler::MessagesFileExists() {
    const WStringEx path = GetMessagesFilePath();
    // Opening the file tests that it can be read, not just that it is there, so a file without
    // read access counts as missing. Sharing for write lets the test pass beside a writer that
    // itself allows readers.
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

IXMLDOMDocument2* CMsgXMLHandler::LoadMessages() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return LoadMessagesLocked();
}

// Callers hold m_lock. GetMessagesFilePath takes it a second time, which works because the mutex
// is recursive.
IXMLDOMDocument2* CMsgXMLHandler::LoadMessagesLocked() {
    const WStringEx path = GetMessagesFilePath();
    if (!MessagesFileExists()) {
        WStringEx line;
        line.Format(L"Error, file could not be found: %s", static_cast<const wchar_t*>(path));
        PCULog(line, 0);
        // With the file gone, the document from an earlier load stays in use; the result is null
        // only if there was none.
        return m_messages.get();
    }
    // The loaders log a parse error; a file that does not parse leaves the document empty.
    if (m_messages)
        LoadXmlDocument(m_messages.get(), path);
    else
        LoadXmlFile(m_messages, path);
    return m_messages.get();
}

// Does not load anything: the result is null until a load has created the document. The class
// keeps its own reference, so the caller must not release this one.
IXMLDOMDocument2* CMsgXMLHandler::GetDocument() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_messages.get();
}

IXMLDOMNodeList* CMsgXMLHandler::SelectMessagesByAttribute(IXMLDOMNodeList* nodes, const wchar_t* attribute,
                                                           const wchar_t* value) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!nodes || !attribute) return nullptr;
    const NodeVector candidates = ToVector(nodes);
    // No candidates gives null, while candidates of which none match give an empty list. Callers
    // have to handle both.
    if (candidates.empty()) return nullptr;
    const WStringEx wanted(value ? value : L"");
    return CopyMatching(candidates, true,
                        [&](IXMLDOMNode* node) { return GetMessageAttribute(node, attribute) == wanted; });
}

// The result document is made without SelectionNamespaces, so a later query on the returned nodes
// cannot rely on the message prefixes being declared.
IXMLDOMNodeList* CMsgXMLHandler::SelectMessagesForContext(IXMLDOMNodeList* nodes, const wchar_t* contextId) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!nodes) return nullptr;
    const NodeVector candidates = ToVector(nodes);
    if (candidates.empty()) return nullptr;
    return CopyMatching(candidates, false,
                        [&](IXMLDOMNode* node) { return node && MessageMatchesContext(node, contextId); });
}

IXMLDOMNodeList* CMsgXMLHandler::SelectMessagesOfType(const wchar_t* type, bool filter, IXMLDOMDocument2* document,
                                                      const wchar_t* contextId) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!document) {
        // The file is read only when there is no document yet. A change on disk shows up after
        // LoadMessages, not by asking for a selection again.
        if (!m_messages) LoadMessagesLocked();
        document = m_messages.get();
    }
    if (!document) return nullptr;
    SetNamespaces(document);
    win::ComPtr<IXMLDOMNodeList> candidates;
    const bool anyType = !type || !*type;
    if (anyType) {
        // This path finds a messages element at any depth; the typed queries below start at the
        // document's root.
        candidates = win::ComPtr<IXMLDOMNodeList>::attach(SelectList(document, L"//messages/message"));
    } else if (!wcschr(type, L'\'')) {
        // Inside the quotes a text without an apostrophe can only be a literal.
        WStringEx xpath;
        xpath.Format(L"/messages/message[@type='%s']", type);
        candidates = win::ComPtr<IXMLDOMNodeList>::attach(SelectList(document, xpath));
    } else {
        win::ComPtr<IXMLDOMNodeList> all =
            win::ComPtr<IXMLDOMNodeList>::attach(SelectList(document, L"/messages/message"));
        // A type such as "it's" would end the quoted literal after "it", so the messages are
        // fetched without a condition and their types compared here.
        const NodeVector nodes = ToVector(all.get());
        const WStringEx wanted(type);
        candidates = win::ComPtr<IXMLDOMNodeList>::attach(CopyMatching(
            nodes, true, [&](IXMLDOMNode* node) { return GetMessageType(node) == wanted; }));
    }
    const wchar_t* context = contextId ? contextId : L"";
    if (filter) {
        const NodeVector nodes = ToVector(candidates.get());
        if (nodes.empty()) return nullptr;
        __timeb64 now = {};
        // The time is taken once, so that one pass judges its messages against the same moment.
        _ftime64(&now);
        return CopyMatching(nodes, true, [&](IXMLDOMNode* node) {
            // The tests stop at the first failure. An empty context is still passed to the context
            // test here, whereas the unfiltered path below skips that test.
            return m_filter.IsValid(node, &now) && m_filter.IsVisible(node) && MessageMatchesContext(node, context);
        });
    }
    if (*context) return SelectMessagesForContext(candidates.get(), context);
    // Without a filter or context, and with no apostrophe in the type, these are the nodes of the
    // source document itself and not copies: a change to them changes that document. The caller
    // takes over the reference.
    return candidates.detach();
}

IXMLDOMNodeList* CMsgXMLHandler::GetPushMessages(int displayType, bool filter, const wchar_t* trackingBase) {
    static const wchar_t* const kPaths[] = {
        L"//messages/message[@pushdisplaytype='None']", L"//messages/message[@pushdisplaytype='Bubble']",
        L"//messages/message[@pushdisplaytype='Popup']", L"//messages/message[@pushdisplaytype='Custom']"};
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (!m_messages) LoadMessagesLocked();
    // The range test protects the index into kPaths, whose four entries match display types 0 to
    // 3.
    if (!m_messages || displayType < 0 || displayType > 3) return nullptr;
    IXMLDOMNodeList* selection = SelectList(m_messages.get(), kPaths[displayType]);
    // The unfiltered list holds the loaded document's own nodes in document order; copying and
    // ordering by priority happen only with the filter.
    if (!filter) return selection;
    win::ComPtr<IXMLDOMNodeList> held = win::ComPtr<IXMLDOMNodeList>::attach(selection);
    // This vector has to outlive the map below, which stores plain pointers to its nodes.
    const NodeVector nodes = ToVector(held.get());
    win::ComPtr<IXMLDOMElement> root;
    PCUXmlDocument result = CreateResultDocument(true, root);
    if (!result) return nullptr;
    // Without a base there is no tracking store to read (an empty base would name HKCU itself).
    const bool tracked = trackingBase && *trackingBase;
    WMsgTracker tracker;
    if (tracked) tracker.SetRegistryBase(trackingBase);
    __timeb64 now = {};
    _ftime64(&now);
    // Equal priorities keep their document order.
    std::multimap<int, IXMLDOMNode*> ordered;
    for (const auto& node : nodes) {
        const WStringEx id = GetMessageId(node.get());
        if (m_filter.IsValid(node.get(), &now) && m_filter.IsVisible(node.get()) &&
            !(tracked && tracker.IsDoNotDisplay(id)))
            ordered.emplace(GetMessagePriority(node.get()), node.get());
    }
    // The map runs from the lowest priority number up. Messages A, B and C with priorities 2, 1
    // and 2 come out as B, A, C.
    for (const auto& entry : ordered) AppendCopy(root.get(), entry.second);
    return SelectList(result.get(), L"//messages/message");
}

// Goes through the message's content elements in order and takes the first one of the wanted type
// that carries the attribute. One of the right type without it is passed over, and value changes
// only on success.
bool CMsgXMLHandler::ContentAttribute(IXMLDOMNode* message, const wchar_t* contentType, const wchar_t* attribute,
                                      WStringEx& value) {
    if (!message || !contentType || !attribute || !*attribute) return false;
    win::ComPtr<IXMLDOMNodeList> contents = win::ComPtr<IXMLDOMNodeList>::attach(SelectList(message, L"contents/content"));
    for (const auto& content : ToVector(contents.get())) {
        if (GetMessageAttribute(content.get(), L"type") != contentType) continue;
        win::ComPtr<IXMLDOMElement> element;
        if (FAILED(content->QueryInterface(IID_IXMLDOMElement, element.put_void())) || !element) continue;
        win::Bstr name(attribute);
        win::ComPtr<IXMLDOMAttribute> node;
        // getAttributeNode tells an absent attribute from an empty one: absent moves on to the
        // next content element, empty counts as found.
        if (element->getAttributeNode(name.get(), node.put()) != S_OK || !node) continue;
        value = GetMessageAttribute(content.get(), attribute);
        return true;
    }
    return false;
}

bool CMsgXMLHandler::GetContentAttribute(IXMLDOMNode* message, const wchar_t* contentType, const wchar_t* attribute,
                                         wchar_t* buffer, DWORD* size) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    WStringEx value;
    // When nothing is found *size is left alone, but a buffer that is too small sets it to the
    // need. Both return false, so the size is what tells them apart.
    if (!size || !ContentAttribute(message, contentType, attribute, value)) return false;
    return CopyOut(value, buffer, size);
}

// The presence of localpath decides, even if it is empty, and body goes before detail. An empty
// result means neither type has one.
WStringEx CMsgXMLHandler::GetPreferredContentType(IXMLDOMNode* message) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    WStringEx ignored;
    if (ContentAttribute(message, L"body", L"localpath", ignored)) return L"body";
    if (ContentAttribute(message, L"detail", L"localpath", ignored)) return L"detail";
    return WStringEx();
}

bool CMsgXMLHandler::GetPreferredContentAttribute(IXMLDOMNode* message, const wchar_t* attribute, wchar_t* buffer,
                                                  DWORD* size) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // The type is settled by localpath before the requested attribute is looked up. If body wins
    // but lacks that attribute, the call fails and does not fall back to detail. The nested calls
    // retake the recursive lock.
    const WStringEx type = GetPreferredContentType(message);
    if (type.IsEmpty()) return false;
    return GetContentAttribute(message, type, attribute, buffer, size);
}

// Changes only where the next load looks. A document already loaded stays until LoadMessages is
// called.
void CMsgXMLHandler::SetFolder(const wchar_t* folder) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_folder = folder ? folder : L"";
}

// This setter and those below change m_filter under the lock that the selections hold, so the
// filter's input cannot change in the middle of a pass. Lists already returned are not filtered
// again.
bool CMsgXMLHandler::SetProductManifest(const wchar_t* xml) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_filter.SetProductManifest(xml);
}

bool CMsgXMLHandler::SetSystemInfo(const wchar_t* xml) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_filter.SetSystemInfo(xml);
}

bool CMsgXMLHandler::SetUserInfo(const wchar_t* xml) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_filter.SetUserInfo(xml);
}

bool CMsgXMLHandler::SetFileInfoManifest(const wchar_t* xml) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_filter.SetFileInfoManifest(xml);
}

bool CMsgXMLHandler::SetOnline(bool online) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_filter.SetOnline(online);
}

}  // namespace TBQPCU
