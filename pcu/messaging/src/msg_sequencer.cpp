// The message-center order: the applicable messages newest first by "modified-timestamp"
// (stable, compared unsigned), and a current id that moves on and wraps.

#include <pcu/messaging/msg_sequencer.h>

#include <pcu/messaging/message_data.h>
#include <pcu/messaging/message_document.h>
#include <win/com.h>

#include <comdef.h>
#include <msxml2.h>

#include <algorithm>

#include "workflow_node_values.h"

// Steps through the applicable messages one per call, newest first, remembering the position by
// message id rather than by index. GetCurrentMessage drives it: the first call returns the saved
// message if it still exists or else the newest, and later calls advance and wrap. The id list is
// built lazily, only once that first call has begun, and stays as it is until Reset empties it.
// The document reference and the list entries are owned here; the message data object is not
// released.
WMsgCenterIterativeSequencer::WMsgCenterIterativeSequencer(IMessageData* messageData) : m_pMessageData(messageData) {}

WMsgCenterIterativeSequencer::~WMsgCenterIterativeSequencer() {
    ClearList();
    if (m_pDocument) m_pDocument->Release();
}

bool WMsgCenterIterativeSequencer::SetMessages(IXMLDOMDocument* document) {
    // The new document is referenced before the old one is released, so passing the same document
    // again cannot destroy it in between.
    if (document) document->AddRef();
    if (m_pDocument) m_pDocument->Release();
    m_pDocument = document;
    return true;
}

// There is no reference count: the object must come from new and must not be used after this call.
void WMsgCenterIterativeSequencer::Release() { delete this; }

void WMsgCenterIterativeSequencer::ClearList() {
    for (TextValueEntry* entry : m_entries) delete entry;
    m_entries.clear();
}

// The current id and the first-call flag survive, so the next GetCurrentMessage rebuilds the list
// and moves on from where it was.
void WMsgCenterIterativeSequencer::Reset() { ClearList(); }

void WMsgCenterIterativeSequencer::FillList() {
    if (!m_entries.empty() || !m_firstCallDone || !m_pMessageData) return;
    const WStringEx context = m_pMessageData->GetAppContext();
    auto list = win::ComPtr<IXMLDOMNodeList>::attach(m_pMessageData->SelectMessages(L"", true, m_pDocument, context));
    if (!list) return;
    long length = 0;
    list->get_length(&length);
    for (long i = 0; i < length; ++i) {
        win::ComPtr<IXMLDOMNode> node;
        if (FAILED(list->get_item(i, node.put())) || !node) continue;
        auto* entry = new TextValueEntry;
        entry->id = GetMessageId(node.get());
        entry->modified = pcu_workflow_detail::MessageModifiedTimestamp(node.get());
        m_entries.push_back(entry);
    }
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const TextValueEntry* a, const TextValueEntry* b) {
        // Stamps 300, 100, 300 come out as first, third, second, because equal stamps keep their
        // selected order. A negative stamp compares as a huge unsigned number and sorts to the
        // front.
        return static_cast<std::uint64_t>(a->modified) > static_cast<std::uint64_t>(b->modified);
    });
}

IXMLDOMNode* WMsgCenterIterativeSequencer::GetCurrentMessage() {
    try {
        if (!m_firstCallDone && m_entries.empty()) {
            m_firstCallDone = true;
            if (!m_current.IsEmpty()) {
                // The saved message is returned without building the list; the next call builds it
                // and steps on from this id.
                if (IXMLDOMNode* saved = SelectMessageNode(m_pDocument, m_current)) return saved;
            }
            FillList();
            if (m_entries.empty()) return nullptr;
            m_current = m_entries.front()->id;
            return SelectMessageNode(m_pDocument, m_current);
        }
        FillList();
        MoveNext();
        return SelectMessageNode(m_pDocument, m_current);
    } catch (const _com_error&) {
        return nullptr;
    }
}

bool WMsgCenterIterativeSequencer::GetMessageIds(std::vector<WStringEx>& ids) {
    FillList();
    for (const TextValueEntry* entry : m_entries) ids.push_back(entry->id);
    return false;
}

WStringEx WMsgCenterIterativeSequencer::MoveNext() {
    if (m_entries.empty()) return m_current;
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [this](const TextValueEntry* entry) { return entry->id == m_current; });
    // An unknown current id and the last id both lead to the front: with A, B, C, the id after C
    // is A. The test for end comes first because end must not be incremented.
    if (it == m_entries.end() || ++it == m_entries.end()) it = m_entries.begin();
    m_current = (*it)->id;
    return m_current;
}

void WMsgCenterIterativeSequencer::SetCurrentMessageId(const wchar_t* messageId) { m_current = messageId; }
