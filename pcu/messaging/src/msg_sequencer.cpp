// The message-center order: the messages' ids newest first by their "modified" attribute,
// and a current id that moves on and wraps.

#include <pcu/messaging/msg_sequencer.h>

#include <pcu/messaging/message_document.h>
#include <win/com.h>

#include <msxml2.h>

#include <algorithm>
#include <utility>

WMsgCenterIterativeSequencer::WMsgCenterIterativeSequencer(IMessageData* messageData) : m_pMessageData(messageData) {}
WMsgCenterIterativeSequencer::~WMsgCenterIterativeSequencer() = default;

bool WMsgCenterIterativeSequencer::SetMessages(IXMLDOMDocument* document) {
    m_ids.clear();
    if (!document) return true;
    win::ComPtr<IXMLDOMNodeList> list;
    win::Bstr tag(L"message");
    if (FAILED(document->getElementsByTagName(tag.get(), list.put())) || !list) return true;
    std::vector<std::pair<WStringEx, WStringEx>> entries;  // modified, id
    long length = 0;
    list->get_length(&length);
    for (long i = 0; i < length; ++i) {
        win::ComPtr<IXMLDOMNode> node;
        if (FAILED(list->get_item(i, node.put())) || !node) continue;
        win::ComPtr<IXMLDOMElement> element;
        if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.put_void())) || !element) continue;
        VARIANT modified;
        ::VariantInit(&modified);
        win::Bstr name(L"modified");
        WStringEx stamp;
        if (element->getAttribute(name.get(), &modified) == S_OK && modified.vt == VT_BSTR) stamp = modified.bstrVal;
        ::VariantClear(&modified);
        const WStringEx id = GetMessageId(node.get());
        if (!id.IsEmpty()) entries.emplace_back(stamp, id);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return b.first.Compare(a.first) < 0; });
    for (auto& entry : entries) m_ids.push_back(entry.second);
    return true;
}

void WMsgCenterIterativeSequencer::Release() { delete this; }
void WMsgCenterIterativeSequencer::Reset() { m_ids.clear(); }

WStringEx WMsgCenterIterativeSequencer::MoveNext() {
    if (m_ids.empty()) return WStringEx();
    auto it = std::find(m_ids.begin(), m_ids.end(), m_current);
    m_current = (it == m_ids.end() || ++it == m_ids.end()) ? m_ids.front() : *it;
    return m_current;
}

void WMsgCenterIterativeSequencer::SetCurrentMessageId(const wchar_t* messageId) { m_current = messageId; }
