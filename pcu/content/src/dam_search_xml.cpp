// The content client's DOM helpers: steps matched by local name, attribute and text reads,
// the copy-out rule of its text operations, and the number readers of its answers.

#include <pcu/content/dam_search_xml.h>

#include <climits>
#include <cwchar>

WStringEx DamXPath(const wchar_t* path) {
    WStringEx out;
    if (!path) return out;
    const wchar_t* p = path;
    while (*p) {
        if (*p == L'/') {
            out += L'/';
            ++p;
            continue;
        }
        const wchar_t* end = p;
        while (*end && *end != L'/') ++end;
        WStringEx step(p, static_cast<int>(end - p));
        if (step == L"." || step == L".." || step.GetAt(0) == L'@' || step.Find(L'(') >= 0 || step.Find(L'[') >= 0) {
            out += step;
        } else {
            const int colon = step.Find(L':');
            WStringEx local = colon >= 0 ? step.Mid(colon + 1) : step;
            if (local == L"*") {
                out += L"*";
            } else {
                out += L"*[local-name()='";
                out += local;
                out += L"']";
            }
        }
        p = end;
    }
    return out;
}

DamNode DamSelectNode(IXMLDOMNode* node, const wchar_t* path) {
    DamNode found;
    if (!node) return found;
    win::Bstr query(DamXPath(path));
    // No match is S_FALSE, which FAILED would let through, so the result is compared with S_OK.
    if (node->selectSingleNode(query.get(), found.put()) != S_OK) found.reset();
    return found;
}

std::vector<DamNode> DamSelectNodes(IXMLDOMNode* node, const wchar_t* path) {
    std::vector<DamNode> nodes;
    if (!node) return nodes;
    win::Bstr query(DamXPath(path));
    win::ComPtr<IXMLDOMNodeList> list;
    if (node->selectNodes(query.get(), list.put()) != S_OK || !list) return nodes;
    // If the length cannot be read, count stays 0 and the list comes back empty.
    long count = 0;
    list->get_length(&count);
    for (long i = 0; i < count; ++i) {
        DamNode item;
        if (list->get_item(i, item.put()) == S_OK && item) nodes.push_back(std::move(item));
    }
    return nodes;
}

WStringEx DamLocalName(IXMLDOMNode* node) {
    win::Bstr name;
    if (!node || FAILED(node->get_baseName(name.put()))) return WStringEx();
    return WStringEx(name.c_str());
}

// Looks at direct children only, in document order, and skips text and comments. A null localName
// takes each element; otherwise prefixes are ignored, so "multiRef" also matches "ns1:multiRef".
std::vector<DamNode> DamChildElements(IXMLDOMNode* node, const wchar_t* localName) {
    std::vector<DamNode> children;
    if (!node) return children;
    DamNode child;
    if (node->get_firstChild(child.put()) != S_OK) return children;
    while (child) {
        DOMNodeType type = NODE_INVALID;
        child->get_nodeType(&type);
        // The pointer is copied, not moved, because child is still needed to reach its next
        // sibling.
        if (type == NODE_ELEMENT && (!localName || DamLocalName(child.get()) == localName)) children.push_back(child);
        DamNode next;
        if (child->get_nextSibling(next.put()) != S_OK) next.reset();
        child = std::move(next);
    }
    return children;
}

namespace {

DamNode NamedAttribute(IXMLDOMNode* node, const wchar_t* name) {
    DamNode attribute;
    if (!node || !name) return attribute;
    win::ComPtr<IXMLDOMNamedNodeMap> attributes;
    // Nodes that are not elements have no attribute map, so they end here with an empty result.
    if (node->get_attributes(attributes.put()) != S_OK || !attributes) return attribute;
    win::Bstr key(name);
    if (attributes->getNamedItem(key.get(), attribute.put()) != S_OK) attribute.reset();
    return attribute;
}

}  // namespace

WStringEx DamAttribute(IXMLDOMNode* node, const wchar_t* name) {
    DamNode attribute = NamedAttribute(node, name);
    return attribute ? DamText(attribute.get()) : WStringEx();
}

// Tells a missing attribute from an empty one: for x="" this is true, while DamAttribute returns
// empty text in both cases.
bool DamHasAttribute(IXMLDOMNode* node, const wchar_t* name) { return static_cast<bool>(NamedAttribute(node, name)); }

WStringEx DamElementAttribute(IXMLDOMNode* node, const wchar_t* name) {
    win::ComPtr<IXMLDOMElement> element;
    if (!node || FAILED(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element.put())))) return {};
    VARIANT value;
    ::VariantInit(&value);
    WStringEx text;
    win::Bstr attribute(name);
    // A missing attribute comes back as a null variant rather than a string, hence the type test.
    // The text is taken before VariantClear, which frees the BSTR.
    if (element->getAttribute(attribute.get(), &value) == S_OK && value.vt == VT_BSTR) text = value.bstrVal;
    ::VariantClear(&value);
    return text;
}

WStringEx DamText(IXMLDOMNode* node) {
    win::Bstr text;
    if (!node || FAILED(node->get_text(text.put()))) return WStringEx();
    return WStringEx(text.c_str());
}

WStringEx DamXml(IXMLDOMNode* node) {
    win::Bstr xml;
    if (!node || FAILED(node->get_xml(xml.put()))) return WStringEx();
    return WStringEx(xml.c_str());
}

DamNode DamRoot(IXMLDOMDocument2* document) {
    DamNode root;
    if (!document) return root;
    win::ComPtr<IXMLDOMElement> element;
    if (document->get_documentElement(element.put()) == S_OK && element) element.as(IID_IXMLDOMNode, root);
    return root;
}

// Callers can ask for the size first. The buffer must have room for the terminator: "abc" needs a
// size of 4. With 3, or with a null buffer, nothing is written, size becomes 3 (the length without
// the terminator) and 27 is returned, so a retry must allocate one more. On success size is left
// as it was; null text counts as empty.
int DamCopyOut(const wchar_t* text, wchar_t* buffer, int64_t& size) {
    const int64_t length = text ? static_cast<int64_t>(wcslen(text)) : 0;
    if (buffer && size > length) {
        if (length) wmemcpy(buffer, text, static_cast<size_t>(length));
        buffer[length] = L'\0';
        return 0;
    }
    size = length;
    return 27;
}

// Reads blanks, one optional sign and digits, and stops at the first other character: " -12px"
// gives -12. Text with no leading number gives 0, so the caller cannot tell it from a real zero.
int DamLeadingInt(const wchar_t* text) {
    if (!text) return 0;
    const wchar_t* p = text;
    while (*p == L' ' || *p == L'\t' || *p == L'\r' || *p == L'\n') ++p;
    bool negative = false;
    if (*p == L'-' || *p == L'+') negative = *p++ == L'-';
    long long value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        value = value * 10 + (*p - L'0');
        // Capping at each digit keeps the multiplication within 64 bits however long the text is.
        // The cap is 2147483648, one above INT_MAX, so that a negative number can still reach
        // INT_MIN; positive ones are cut to INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<int>(value);
}

// Unlike DamLeadingInt, this refuses text that is not digits throughout, including signs and
// blanks. On false, value is left untouched.
bool DamPositiveId(const wchar_t* text, int& value) {
    if (!text || !*text) return false;
    long long number = 0;
    int digits = 0;
    for (const wchar_t* p = text; *p; ++p) {
        // Nine digits reach at most 999999999, which fits an int, so the cast below cannot
        // overflow. Leading zeros count as digits too: "0000000012" is refused.
        if (*p < L'0' || *p > L'9' || ++digits > 9) return false;
        number = number * 10 + (*p - L'0');
    }
    if (number <= 0) return false;
    value = static_cast<int>(number);
    return true;
}
