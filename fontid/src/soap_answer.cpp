// The answer reader over the MSXML DOM. The bytes are handed over as they came (a byte
// array), so the parser honours the answer's own encoding declaration.

#include "soap_answer.h"

#include <cstring>
#include <vector>

namespace tessary {
namespace {

// Turns the bytes of an answer into a SoapAnswer. Create has to succeed before Read, which
// otherwise returns Unreadable. Read refuses document types, loads the bytes into the DOM, goes
// down through Envelope and Body to the first body element, and copies the text of the part and
// its children into plain strings. The helpers compare base names, so prefixes and namespaces play
// no role, and Dereferenced swaps a reference for its target before ValueOf reads it.
std::wstring BaseName(IXMLDOMNode* node) {
    Bstr name;
    if (FAILED(node->get_baseName(name.put()))) return {};
    return name.c_str();
}

std::vector<ComPtr<IXMLDOMNode>> ElementChildren(IXMLDOMNode* node) {
    std::vector<ComPtr<IXMLDOMNode>> out;
    ComPtr<IXMLDOMNode> child;
    if (FAILED(node->get_firstChild(child.put()))) return out;
    while (child) {
        ComPtr<IXMLDOMNode> next;
        // The sibling is fetched before child is moved into the list, since the move empties
        // child. The result is tested after the push, so a failed step still keeps the current
        // element.
        const HRESULT hr = child->get_nextSibling(next.put());
        DOMNodeType type = NODE_INVALID;
        if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT) out.push_back(std::move(child));
        if (FAILED(hr)) break;
        child = std::move(next);
    }
    return out;
}

ComPtr<IXMLDOMNode> FirstChildNamed(IXMLDOMNode* node, const wchar_t* name) {
    // The temporary vector lives until the loop ends, so the match can be moved out with its
    // reference intact.
    for (auto& child : ElementChildren(node))
        if (BaseName(child.get()) == name) return std::move(child);
    return {};
}

// The value of the attribute with this local name, under any prefix; false when absent.
bool AttributeByLocalName(IXMLDOMNode* node, const wchar_t* name, std::wstring& value) {
    ComPtr<IXMLDOMNamedNodeMap> attributes;
    if (FAILED(node->get_attributes(attributes.put())) || !attributes) return false;
    long count = 0;
    if (FAILED(attributes->get_length(&count))) return false;
    for (long i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> attribute;
        if (FAILED(attributes->get_item(i, attribute.put())) || !attribute) continue;
        if (BaseName(attribute.get()) != name) continue;
        Bstr text;
        if (FAILED(attribute->get_text(text.put()))) return false;
        value = text.c_str();
        return true;
    }
    return false;
}

// An element that only points at a multi-reference (href="#id") stands for the Body child
// with that id.
ComPtr<IXMLDOMNode> Dereferenced(ComPtr<IXMLDOMNode> node, IXMLDOMNode* body) {
    std::wstring href;
    // A lone "#" names no id, so the size must be at least 2. Such a node, or one with any other
    // kind of href, is returned unchanged.
    if (!AttributeByLocalName(node.get(), L"href", href) || href.size() < 2 || href[0] != L'#') return node;
    // "#ref1" looks for the Body child whose id is "ref1". One step is followed: a target that is
    // itself a reference is returned as it is. An unknown id gives an empty pointer.
    const std::wstring id = href.substr(1);
    for (auto& candidate : ElementChildren(body)) {
        std::wstring candidateId;
        if (AttributeByLocalName(candidate.get(), L"id", candidateId) && candidateId == id) return std::move(candidate);
    }
    return {};
}

SoapValue ValueOf(IXMLDOMNode* node) {
    SoapValue value;
    // Set before the nil test, so a nil or empty element can be told from one that was not there.
    value.present = true;
    std::wstring nil;
    if (AttributeByLocalName(node, L"nil", nil) && (nil == L"1" || nil == L"true")) {
        value.nil = true;
        return value;
    }
    Bstr text;
    // get_text joins the text of all descendants, so for a struct this is its members' text run
    // together.
    if (SUCCEEDED(node->get_text(text.put()))) value.text = text.c_str();
    return value;
}

std::wstring ChildText(IXMLDOMNode* node, const wchar_t* name) {
    auto child = FirstChildNamed(node, name);
    return child ? ValueOf(child.get()).text : std::wstring();
}

}  // namespace

bool HoldsDocumentType(const std::string& bytes) {
    // Dropping the zero bytes turns UTF-16 markup into its ASCII spelling.
    static const char kNeedle[] = "<!doctype";
    const size_t needle = sizeof kNeedle - 1;
    size_t matched = 0;
    for (char raw : bytes) {
        if (raw == '\0') continue;
        const char c = (raw >= 'A' && raw <= 'Z') ? char(raw - 'A' + 'a') : raw;
        if (c == kNeedle[matched]) {
            if (++matched == needle) return true;
        } else {
            // A restart at 0 or 1 is enough because '<' occurs in the needle only at its start.
            // For "<<!doctype" the count goes 1, 1, 2 and on to a match.
            matched = (c == kNeedle[0]) ? 1 : 0;
        }
    }
    return false;
}

HRESULT SoapAnswerReader::Create() {
    HRESULT hr = ::CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                    document_.put_void());
    if (FAILED(hr))
        hr = ::CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                document_.put_void());
    if (FAILED(hr)) return hr;
    // With async off, load returns after parsing has finished, which Read depends on. If a setting
    // fails, the document is released so that Read cannot use a half-configured parser.
    if (FAILED(hr = document_->put_async(VARIANT_FALSE)) || FAILED(hr = document_->put_validateOnParse(VARIANT_FALSE)) ||
        FAILED(hr = document_->put_resolveExternals(VARIANT_FALSE))) {
        document_.reset();
        return hr;
    }
    // Properties of MSXML 6; an older parser without them is still guarded by
    // HoldsDocumentType.
    Variant on;
    on.get().vt = VT_BOOL;
    on.get().boolVal = VARIANT_TRUE;
    Bstr prohibitDtd(L"ProhibitDTD");
    document_->setProperty(prohibitDtd.get(), on.get());
    Variant off;
    off.get().vt = VT_BOOL;
    off.get().boolVal = VARIANT_FALSE;
    Bstr resolveExternals(L"ResolveExternals");
    document_->setProperty(resolveExternals.get(), off.get());
    Variant depth;
    depth.get().vt = VT_I4;
    // MSXML 6 fails to load a document nested deeper than this, and Read then returns Unreadable.
    depth.get().lVal = 64;
    Bstr maxDepth(L"MaxElementDepth");
    document_->setProperty(maxDepth.get(), depth.get());
    return S_OK;
}

SoapAnswer SoapAnswerReader::Read(const std::string& bytes, const wchar_t* responseName, const wchar_t* partName) {
    SoapAnswer answer;
    // kind starts as Unreadable, so the early returns before it is set report exactly that. The
    // document type scan runs before the parser sees any bytes.
    if (!document_ || bytes.empty() || HoldsDocumentType(bytes)) return answer;

    Variant source;
    SAFEARRAY* array = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array) return answer;
    source.get().vt = VT_ARRAY | VT_UI1;
    source.get().parray = array;  // owned by source from here on
    void* data = nullptr;
    if (FAILED(::SafeArrayAccessData(array, &data))) return answer;
    std::memcpy(data, bytes.data(), bytes.size());
    ::SafeArrayUnaccessData(array);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // For XML that is not well-formed, load returns S_FALSE, which FAILED does not catch; the flag
    // has to be tested as well.
    if (FAILED(document_->load(source.get(), &loaded)) || loaded != VARIANT_TRUE) return answer;

    ComPtr<IXMLDOMElement> root;
    if (FAILED(document_->get_documentElement(root.put())) || !root || BaseName(root.get()) != L"Envelope") return answer;
    auto body = FirstChildNamed(root.get(), L"Body");
    if (!body) return answer;
    auto children = ElementChildren(body.get());
    if (children.empty()) return answer;
    IXMLDOMNode* first = children.front().get();
    const std::wstring name = BaseName(first);
    if (name == L"Fault") {
        answer.kind = SoapAnswer::Kind::Fault;
        answer.faultCode = ChildText(first, L"faultcode");
        answer.faultString = ChildText(first, L"faultstring");
        return answer;
    }
    if (name != responseName) return answer;

    // The part by its name; a service that names its return part otherwise still answers
    // with the one child of the response element.
    auto elements = ElementChildren(first);
    ComPtr<IXMLDOMNode> part;
    for (auto& e : elements)
        if (BaseName(e.get()) == partName) {
            part = std::move(e);
            break;
        }
    // With two or more children and no match there is no telling which is the part, so it stays
    // empty.
    if (!part && elements.size() == 1) part = std::move(elements.front());
    // Set before the part is examined: a response without a part, or with a reference to an
    // unknown id, is still a Response, with part.present false.
    answer.kind = SoapAnswer::Kind::Response;
    if (!part) return answer;
    part = Dereferenced(std::move(part), body.get());
    if (!part) return answer;
    answer.part = ValueOf(part.get());
    if (answer.part.nil) return answer;
    for (auto& member : ElementChildren(part.get())) {
        // Copied now because member is moved from below.
        const std::wstring memberName = BaseName(member.get());
        // The first of several members with the same name wins.
        if (answer.members.count(memberName)) continue;
        auto target = Dereferenced(std::move(member), body.get());
        // A reference to an unknown id is stored as present and nil, so HasText is false while the
        // name still appears in the map.
        answer.members[memberName] = target ? ValueOf(target.get()) : SoapValue{true, true, {}};
    }
    return answer;
}

}  // namespace tessary
