// The message policy store: the product, machine-wide and per-user "Message.policy" files,
// merged by change time on every read, with optional "when" conditions on the product manifest.

#include <pcu/messaging/msg_policy_store.h>

#include <comdef.h>

#include <cstring>
#include <ctime>

#include <pcu/pcu_files.h>

namespace {

// Keeps three XML policy lists, indexed 0 for product, 1 for machine-wide and 2 for per-user, and
// answers a lookup by merging their matching entries in order of precedence. The folders have to
// be set before Load, which reads the files and enables the store; SetConditionDocument has an
// effect only after that. Reads build a temporary merged list and return the value of the first
// entry whose condition holds. Writes change the in-memory machine or user list and then save its
// file. One mutex guards the shared documents, paths and flags.
const wchar_t kEmptyList[] = L"<?xml version=\"1.0\" encoding=\"utf-8\"?><policylist version=\"1\"></policylist>";

// Turns a failing HRESULT into a thrown _com_error, which the catch blocks of the public methods
// convert to a plain failure. S_FALSE is not a failure and passes.
void Check(HRESULT hr) {
    if (FAILED(hr)) _com_issue_error(hr);
}

// Parses text into document; a document type declaration is refused before the engine
// sees it (not every engine honours the prohibition).
bool LoadText(IXMLDOMDocument2* document, const wchar_t* text) {
    if (!document || !text) return false;
    const WStringEx copy(text);
    if (copy.Find(L"<!DOCTYPE") >= 0) return false;
    win::Bstr source(text);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    return document->loadXML(source.get(), &loaded) == S_OK && loaded == VARIANT_TRUE;
}

// The present flag tells an attribute that exists but is empty from one that is missing; the
// returned text is empty in both cases.
WStringEx Attribute(IXMLDOMNode* node, const wchar_t* name, bool* present = nullptr) {
    if (present) *present = false;
    win::ComPtr<IXMLDOMElement> element;
    if (!node || FAILED(node->QueryInterface(IID_IXMLDOMElement, element.put_void())) || !element) return WStringEx();
    win::Bstr attribute(name);
    win::Variant value;
    if (element->getAttribute(attribute.get(), value.put()) != S_OK || V_VT(&value.get()) != VT_BSTR) return WStringEx();
    if (present) *present = true;
    return WStringEx(V_BSTR(&value.get()) ? V_BSTR(&value.get()) : L"");
}

// Seconds as stored by SetPolicy. A missing or empty stamp counts as 0 and so is older than any
// real change.
long long Timestamp(IXMLDOMNode* node) {
    const WStringEx text = Attribute(node, L"timestamp");
    return text.IsEmpty() ? 0 : _wcstoi64(text, nullptr, 10);
}

// The policy element of the type, or null. A type holding a double quote could change the
// query: it names no policy.
win::ComPtr<IXMLDOMNode> FindPolicy(IXMLDOMDocument2* document, const wchar_t* type) {
    win::ComPtr<IXMLDOMNode> found;
    if (!document || !type || std::wcschr(type, L'"')) return found;
    WStringEx query;
    query.Format(L"/policylist/policy[@type=\"%s\"]", type);
    win::Bstr xpath(query);
    // No match gives S_FALSE, so Check lets it pass and the caller receives a null pointer; only a
    // real query error throws.
    Check(document->selectSingleNode(xpath.get(), found.put()));
    return found;
}

win::ComPtr<IXMLDOMNode> Append(IXMLDOMNode* parent, IXMLDOMNode* source) {
    win::ComPtr<IXMLDOMNode> copy;
    win::ComPtr<IXMLDOMNode> appended;
    // The deep copy matters: appending the source node itself would take it out of the document it
    // belongs to, and the policy would vanish from its own list.
    Check(source->cloneNode(VARIANT_TRUE, copy.put()));
    Check(parent->appendChild(copy.get(), appended.put()));
    return appended;
}

WStringEx FolderOf(const WStringEx& path) {
    const int slash = path.ReverseFind(L'\\');
    // The result has no trailing backslash: "C:\a\Message.policy" gives "C:\a". A path without a
    // folder part gives empty text.
    return slash > 0 ? path.Left(slash) : WStringEx();
}

}  // namespace

CMsgPolicyStore::~CMsgPolicyStore() = default;

void CMsgPolicyStore::SetProductPolicyFolder(const wchar_t* folder) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The folder and the file name are joined without a separator, so the folder must end in a
    // backslash.
    m_files[0] = WStringEx(folder) + L"Message.policy";
}

void CMsgPolicyStore::SetCommonPolicyFolder(const wchar_t* folder) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_files[1] = WStringEx(folder) + L"Message.policy";
}

void CMsgPolicyStore::SetUserPolicyFolder(const wchar_t* folder) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_files[2] = WStringEx(folder) + L"Message.policy";
}

const wchar_t* CMsgPolicyStore::GetPolicyFile(int scope) const {
    std::lock_guard<std::mutex> hold(m_lock);
    return scope >= 0 && scope < 3 ? static_cast<const wchar_t*>(m_files[scope]) : L"";
}

// The store is enabled only when all three documents could be created. A missing or unreadable
// file is no obstacle: its scope starts with an empty list, so later writes have a root to add to.
bool CMsgPolicyStore::Load() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_enabled = false;
    try {
        if (CreateXmlDocument(m_condition).GetCode() != 0) m_condition.reset();
        bool all = true;
        for (int scope = 0; scope < 3; ++scope) {
            PCUXmlDocument& document = m_documents[scope];
            if (CreateXmlDocument(document).GetCode() != 0) {
                document.reset();
                all = false;
                continue;
            }
            const bool loaded = !m_files[scope].IsEmpty() && PCUFileExists(m_files[scope]) &&
                                LoadXmlDocument(document.get(), m_files[scope]).GetCode() == 0;
            if (!loaded) LoadText(document.get(), kEmptyList);
        }
        m_enabled = all;
    } catch (...) {
        m_enabled = false;
    }
    return m_enabled;
}

void CMsgPolicyStore::SetConditionDocument(const wchar_t* xml) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_enabled) return;
    try {
        // The store is switched off when the condition document cannot be loaded, and from then on
        // lookups give empty values and writes are refused until the next successful Load.
        if (!m_condition || !LoadText(m_condition.get(), xml)) m_enabled = false;
    } catch (...) {
        m_enabled = false;
    }
}

bool CMsgPolicyStore::Applies(IXMLDOMNode* policy) {
    const WStringEx when = Attribute(policy, L"when");
    if (when.IsEmpty()) return true;
    // A condition that cannot be evaluated does not hide the policy.
    if (!m_condition) return true;
    win::Bstr xpath(when);
    win::ComPtr<IXMLDOMNode> selected;
    if (FAILED(m_condition->selectSingleNode(xpath.get(), selected.put()))) return true;
    // The condition is an XPath query on the condition document: the policy applies when the query
    // selects at least one node.
    return static_cast<bool>(selected);
}

// The caller must already hold m_lock, because std::mutex cannot be locked twice by the same
// thread. Any failure gives empty text, the same as a policy that does not exist.
WStringEx CMsgPolicyStore::GetPolicyLocked(const wchar_t* policyType) {
    if (!m_enabled || !policyType) return WStringEx();
    try {
        PCUXmlDocument merged;
        if (CreateXmlDocument(merged).GetCode() != 0) return WStringEx();
        win::Bstr rootName(L"policylist");
        win::ComPtr<IXMLDOMElement> root;
        Check(merged->createElement(rootName.get(), root.put()));
        win::ComPtr<IXMLDOMNode> list;
        Check(merged->appendChild(root.get(), list.put()));
        win::ComPtr<IXMLDOMNode> user = FindPolicy(m_documents[2].get(), policyType);
        win::ComPtr<IXMLDOMNode> machine = FindPolicy(m_documents[1].get(), policyType);
        win::ComPtr<IXMLDOMNode> product = FindPolicy(m_documents[0].get(), policyType);
        if (user && machine) {
            // The more recent change first; the user's choice on a tie.
            const bool machineFirst = Timestamp(machine.get()) > Timestamp(user.get());
            Append(list.get(), machineFirst ? machine.get() : user.get());
            Append(list.get(), machineFirst ? user.get() : machine.get());
        } else if (user || machine) {
            Append(list.get(), user ? user.get() : machine.get());
        }
        // The product entry goes last whatever its timestamp, so it decides only when no machine
        // or user entry applies.
        if (product) Append(list.get(), product.get());

        win::Bstr xpath(L"/policylist/policy");
        win::ComPtr<IXMLDOMNodeList> policies;
        Check(merged->selectNodes(xpath.get(), policies.put()));
        for (;;) {
            win::ComPtr<IXMLDOMNode> policy;
            if (policies->nextNode(policy.put()) != S_OK || !policy) break;
            // The first applicable entry ends the search even if its value is empty; later entries
            // are not consulted as a fallback.
            if (Applies(policy.get())) return Attribute(policy.get(), L"value");
        }
    } catch (...) {
    }
    return WStringEx();
}

// On return size holds the length without the terminator, also when the call fails for lack of
// room. A null buffer just asks for that length, and the caller then needs one character more.
bool CMsgPolicyStore::GetPolicy(const wchar_t* policyType, wchar_t* buffer, DWORD* size) {
    if (!size) return false;
    WStringEx value;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        value = GetPolicyLocked(policyType);
    }
    const DWORD length = static_cast<DWORD>(value.GetLength());
    bool ok = false;
    if (!buffer) {
        // The strict comparison leaves room for the terminator: 259 characters fit a buffer of
        // 260, but 260 do not.
        ok = true;
    } else if (length < *size) {
        std::memcpy(buffer, static_cast<const wchar_t*>(value), (length + 1) * sizeof(wchar_t));
        ok = true;
    }
    *size = length;
    return ok;
}

bool CMsgPolicyStore::SetPolicy(const wchar_t* policyType, const wchar_t* value, bool machineWide) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_enabled || !policyType || !*policyType || std::wcschr(policyType, L'"')) return false;
    // The product list at index 0 is never written; changes go to the machine or the user list.
    const int scope = machineWide ? 1 : 2;
    // A policy set here holds without a condition, so a "when" present on the entry is emptied
    // below.
    const wchar_t* condition = L"";
    const WStringEx newValue(value);
    try {
        IXMLDOMDocument2* document = m_documents[scope].get();
        if (!document) return false;
        // The folder is created once per scope, ahead of the first save. The flag is cleared
        // without looking at the outcome; a save into a missing folder then reports the failure.
        if (m_firstSave[scope]) {
            const WStringEx folder = FolderOf(m_files[scope]);
            if (!folder.IsEmpty()) PCUCreateDirectoryTree(folder);
            m_firstSave[scope] = false;
        }
        win::ComPtr<IXMLDOMNode> policy = FindPolicy(document, policyType);
        if (!policy) {
            win::ComPtr<IXMLDOMElement> root;
            document->get_documentElement(root.put());
            if (!root) {
                win::Bstr rootName(L"policylist");
                Check(document->createElement(rootName.get(), root.put()));
                SetXmlAttribute(root.get(), L"version", L"1");
                win::ComPtr<IXMLDOMNode> appended;
                Check(document->appendChild(root.get(), appended.put()));
            } else {
                win::Bstr name;
                Check(root->get_tagName(name.put()));
                // A file of another kind takes no policy.
                if (std::wcscmp(name.c_str(), L"policylist") != 0) return false;
            }
            win::Bstr elementName(L"policy");
            win::ComPtr<IXMLDOMElement> element;
            Check(document->createElement(elementName.get(), element.put()));
            SetXmlAttribute(element.get(), L"type", policyType);
            // The attributes are created empty so that the presence checks below find them, since
            // only attributes that exist are filled in.
            SetXmlAttribute(element.get(), L"value", L"");
            SetXmlAttribute(element.get(), L"when", L"");
            SetXmlAttribute(element.get(), L"timestamp", L"");
            Check(root->appendChild(element.get(), policy.put()));
        }
        win::ComPtr<IXMLDOMElement> element;
        Check(policy->QueryInterface(IID_IXMLDOMElement, element.put_void()));
        bool hasWhen = false, hasValue = false, hasTimestamp = false;
        const bool whenDiffers = Attribute(policy.get(), L"when", &hasWhen) != condition || !hasWhen;
        const bool valueDiffers = Attribute(policy.get(), L"value", &hasValue) != newValue || !hasValue;
        Attribute(policy.get(), L"timestamp", &hasTimestamp);
        // A user's choice is stamped even when the value stays the same, so that confirming it
        // makes it the newest. A machine entry is stamped only on a real change. If the machine
        // entry dates from 100 and the user's from 200, a server repeating its value leaves the
        // machine at 100 and the user's choice still wins.
        if (hasTimestamp && (scope == 2 || whenDiffers || valueDiffers)) {
            // Full 64-bit seconds: a 32-bit stamp turns negative in 2038 and would lose every
            // later comparison.
            WStringEx now;
            now.Format(L"%lld", static_cast<long long>(std::time(nullptr)));
            SetXmlAttribute(element.get(), L"timestamp", now);
        }
        if (hasWhen && whenDiffers) SetXmlAttribute(element.get(), L"when", condition);
        if (hasValue && valueDiffers) SetXmlAttribute(element.get(), L"value", newValue);
        // A scope without a file keeps the change in memory only.
        if (m_files[scope].IsEmpty()) return true;
        return SaveXmlDocument(document, m_files[scope]).GetCode() == 0;
    } catch (...) {
        return false;
    }
}
