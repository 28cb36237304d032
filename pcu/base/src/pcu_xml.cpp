// MSXML documents for the library: creation with safe parser settings, loading (missing,
// DTD-bearing and malformed files give 4), saving, the declaration, and nodes by XPath.

#include <pcu/pcu_xml.h>

#include <comdef.h>

#include <cstring>
#include <string>

#include <pcu/pcu_files.h>
#include <pcu/pcu_log.h>
#include <win/kernel.h>
#include <win/msxml_guids.h>

const wchar_t* const kPCUNamespaceDomain = L"tobek.invalid";

namespace {

void Check(HRESULT hr) {
    if (FAILED(hr)) _com_issue_error(hr);
}

void LogPath(const wchar_t* format, const wchar_t* path) {
    try {
        WStringEx line;
        line.Format(format, path ? path : L"");
        PCULog(line, 0);
    } catch (...) {
    }
}

void SetNamespaces(IXMLDOMDocument2* document) {
    win::Bstr name(L"SelectionNamespaces");
    win::Variant value(PCUMessageNamespaces());
    Check(document->setProperty(name.get(), value.get()));
}

// Whether the prolog of the file declares a document type. The engine is told to prohibit
// DTDs, but not every engine honours that, and an internal subset can expand entities
// without bound; such a file is refused before the engine sees it.
bool HasDocumentType(const wchar_t* path) {
    win::KernelHandle file = win::FileHandle(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    std::string bytes(65536, '\0');
    char* raw = bytes.data();
    DWORD got = 0;
    if (!::ReadFile(file.get(), raw, static_cast<DWORD>(bytes.size()), &got, nullptr)) return false;
    std::string text;
    if (got >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE) {
        // UTF-16: the markup characters are ASCII, so the low bytes are enough to scan.
        for (DWORD i = 2; i + 1 < got; i += 2) text.push_back(raw[i + 1] ? '?' : raw[i]);
    } else if (got >= 2 && static_cast<unsigned char>(raw[0]) == 0xFE && static_cast<unsigned char>(raw[1]) == 0xFF) {
        for (DWORD i = 2; i + 1 < got; i += 2) text.push_back(raw[i] ? '?' : raw[i + 1]);
    } else {
        text.assign(raw, got);
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    }
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (text.compare(i, 2, "<?") == 0) {
            size_t e = text.find("?>", i + 2);
            if (e == std::string::npos) return false;
            i = e + 2;
        } else if (text.compare(i, 4, "<!--") == 0) {
            size_t e = text.find("-->", i + 4);
            if (e == std::string::npos) return false;
            i = e + 3;
        } else {
            return text.compare(i, 9, "<!DOCTYPE") == 0;
        }
    }
    return false;
}

}  // namespace

const wchar_t* PCUDynamicMessagesUrn() {
    static const std::wstring urn = std::wstring(L"urn:") + kPCUNamespaceDomain + L"-ipm-dynamicmessages";
    return urn.c_str();
}

const wchar_t* PCUWorkflowMessagesUrn() {
    static const std::wstring urn = std::wstring(L"urn:") + kPCUNamespaceDomain + L"-ipm-workflowmessages";
    return urn.c_str();
}

const wchar_t* PCUMessageNamespaces() {
    static const std::wstring text = std::wstring(L"xmlns='") + PCUDynamicMessagesUrn() + L"' xmlns:dm='" +
                                     PCUDynamicMessagesUrn() + L"' xmlns:wm='" + PCUWorkflowMessagesUrn() + L"'";
    return text.c_str();
}

CPCUResult CreateXmlDocument(PCUXmlDocument& document) {
    document.reset();
    PCUXmlDocument created;
    HRESULT hr = ::CoCreateInstance(CLSID_DOMDocument2, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument2, created.put_void());
    if (FAILED(hr) || !created) return CPCUResult(3, L"could not create MSXML document");
    created->put_async(VARIANT_FALSE);
    created->put_resolveExternals(VARIANT_FALSE);
    {
        // Older engines do not know the property; they resolve no DTD from files we refuse anyway.
        win::Bstr name(L"ProhibitDTD");
        VARIANT on;
        ::VariantInit(&on);
        V_VT(&on) = VT_BOOL;
        V_BOOL(&on) = VARIANT_TRUE;
        created->setProperty(name.get(), on);
    }
    {
        win::Bstr name(L"SelectionLanguage");
        win::Variant xpath(L"XPath");
        created->setProperty(name.get(), xpath.get());
    }
    document = std::move(created);
    return CPCUResult(0);
}

CPCUResult LoadXmlFile(PCUXmlDocument& document, const wchar_t* path) {
    CPCUResult created = CreateXmlDocument(document);
    if (created.GetCode() != 0) return created;
    return LoadXmlDocument(document.get(), path);
}

CPCUResult LoadXmlDocument(IXMLDOMDocument2* document, const wchar_t* path) {
    if (!document) _com_issue_error(E_POINTER);
    // Only whether the file is there: another reader holding it open must not make it "missing".
    DWORD attributes = path && *path ? ::GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        LogPath(L"Error, XML file could not be found: %s", path);
        return CPCUResult(4);
    }
    SetNamespaces(document);
    if (HasDocumentType(path)) {
        LogPath(L"Error, invalid XML file: %s", path);
        return CPCUResult(4);
    }
    win::Variant source(path);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    HRESULT hr = document->load(source.get(), &loaded);
    if (hr == S_FALSE || (SUCCEEDED(hr) && loaded != VARIANT_TRUE)) {
        LogPath(L"Error, invalid XML file: %s", path);
        return CPCUResult(4);
    }
    Check(hr);
    SetNamespaces(document);
    return CPCUResult(0);
}

CPCUResult SaveXmlDocument(IXMLDOMDocument2* document, const wchar_t* path) {
    if (!document || !path || !*path) return CPCUResult(4);
    try {
        DWORD attributes = ::GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            ::SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
        SetNamespaces(document);
        win::Variant target(path);
        if (FAILED(document->save(target.get()))) {
            LogPath(L"Error, XML file could not be saved: %s", path);
            return CPCUResult(4);
        }
        return CPCUResult(0);
    } catch (...) {
        LogPath(L"Error, XML file could not be saved: %s", path);
        return CPCUResult(4);
    }
}

CPCUResult SaveXmlWithDeclaration(IXMLDOMNode* root, const wchar_t* path, PCUXmlDocument& document) {
    if (!root || CreateXmlDocument(document).GetCode() != 0) return CPCUResult(5);
    win::Bstr target(L"xml");
    win::Bstr data(L"version=\"1.0\" encoding=\"utf-8\" ");
    win::ComPtr<IXMLDOMProcessingInstruction> declaration;
    Check(document->createProcessingInstruction(target.get(), data.get(), declaration.put()));
    win::ComPtr<IXMLDOMNode> appended;
    Check(document->appendChild(declaration.get(), appended.put()));
    if (FAILED(document->appendChild(root, appended.put()))) {
        // An engine that will not adopt a node of another document gets a deep copy.
        win::ComPtr<IXMLDOMNode> copy;
        Check(root->cloneNode(VARIANT_TRUE, copy.put()));
        Check(document->appendChild(copy.get(), appended.put()));
    }
    return SaveXmlDocument(document.get(), path);
}

WStringEx GetXmlNodeText(IXMLDOMNode* node, const wchar_t* xpath) {
    if (!node) _com_issue_error(E_POINTER);
    win::Bstr query(xpath ? xpath : L"");
    win::ComPtr<IXMLDOMNode> found;
    HRESULT hr = node->selectSingleNode(query.get(), found.put());
    Check(hr);
    if (!found) return WStringEx();
    win::Bstr text;
    Check(found->get_text(text.put()));
    return WStringEx(text.c_str());
}

bool SetXmlNodeText(IXMLDOMNode* node, const wchar_t* xpath, const wchar_t* text) {
    if (!node) _com_issue_error(E_POINTER);
    win::Bstr query(xpath ? xpath : L"");
    win::ComPtr<IXMLDOMNode> found;
    Check(node->selectSingleNode(query.get(), found.put()));
    if (!found) return false;
    win::Bstr value(text ? text : L"");
    Check(found->put_text(value.get()));
    return true;
}

bool SetXmlAttribute(IXMLDOMElement* element, const wchar_t* name, const wchar_t* value) {
    if (!element) _com_issue_error(E_POINTER);
    win::Bstr attribute(name ? name : L"");
    win::Variant v(value);
    Check(element->setAttribute(attribute.get(), v.get()));
    return true;
}
