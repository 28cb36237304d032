#pragma once
// Values of message and workflow-message nodes shared by the sequencer and the workflow steps:
// attributes by their local name (so "wm:name" and "name" read alike), priority and timestamp.

#include <pcu/wstring_ex.h>
#include <win/com.h>

#include <msxml2.h>

#include <cstdint>
#include <cwchar>

namespace pcu_workflow_detail {

// The value of the first attribute whose local name is name; empty when none.
inline WStringEx LocalAttribute(IXMLDOMNode* node, const wchar_t* name) {
    if (!node) return WStringEx();
    win::ComPtr<IXMLDOMNamedNodeMap> attributes;
    if (FAILED(node->get_attributes(attributes.put())) || !attributes) return WStringEx();
    long count = 0;
    attributes->get_length(&count);
    for (long i = 0; i < count; ++i) {
        win::ComPtr<IXMLDOMNode> attribute;
        if (FAILED(attributes->get_item(i, attribute.put())) || !attribute) continue;
        win::Bstr baseName;
        if (FAILED(attribute->get_baseName(baseName.put())) || std::wcscmp(baseName.c_str(), name) != 0) continue;
        win::Bstr text;
        if (FAILED(attribute->get_text(text.put()))) return WStringEx();
        return WStringEx(text.c_str());
    }
    return WStringEx();
}

// "priority" as an integer; 0 when empty.
inline int MessagePriority(IXMLDOMNode* node) {
    const WStringEx text = LocalAttribute(node, L"priority");
    return text.IsEmpty() ? 0 : static_cast<int>(std::wcstol(text, nullptr, 10));
}

// "modified-timestamp" as a signed 64-bit integer; 0 when empty.
inline std::int64_t MessageModifiedTimestamp(IXMLDOMNode* node) {
    const WStringEx text = LocalAttribute(node, L"modified-timestamp");
    return text.IsEmpty() ? 0 : static_cast<std::int64_t>(std::wcstoll(text, nullptr, 10));
}

}  // namespace pcu_workflow_detail
