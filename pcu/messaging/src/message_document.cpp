// Reading message nodes: id and type, the lookup by id (compared in code, never put into a
// query), the one resolver of content "localpath" values and the UTF-8 first-line reader.

#include <pcu/messaging/message_document.h>

#include <win/com.h>

#include <msxml2.h>
#include <shlwapi.h>

#include <string>

namespace {

WStringEx Attribute(IXMLDOMNode* node, const wchar_t* name) {
    if (!node) return WStringEx();
    win::ComPtr<IXMLDOMElement> element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.put_void())) || !element) return WStringEx();
    win::Bstr attributeName(name);
    VARIANT value;
    ::VariantInit(&value);
    WStringEx text;
    if (element->getAttribute(attributeName.get(), &value) == S_OK && value.vt == VT_BSTR) text = value.bstrVal;
    ::VariantClear(&value);
    return text;
}

WStringEx BaseName(IXMLDOMNode* node) {
    win::Bstr name;
    if (FAILED(node->get_baseName(name.put())) || !name.get()) return WStringEx();
    return WStringEx(name.get());
}

}  // namespace

WStringEx GetMessageId(IXMLDOMNode* message) { return Attribute(message, L"id"); }
WStringEx GetMessageType(IXMLDOMNode* message) { return Attribute(message, L"type"); }

IXMLDOMNode* SelectMessageNode(IXMLDOMDocument* document, const wchar_t* messageId) {
    if (!document || !messageId) return nullptr;
    win::ComPtr<IXMLDOMElement> root;
    if (FAILED(document->get_documentElement(root.put())) || !root || BaseName(root.get()) != L"messages")
        return nullptr;
    win::ComPtr<IXMLDOMNode> child;
    root->get_firstChild(child.put());
    while (child) {
        DOMNodeType type = NODE_INVALID;
        child->get_nodeType(&type);
        if (type == NODE_ELEMENT && BaseName(child.get()) == L"message" && GetMessageId(child.get()) == messageId)
            return child.detach();
        win::ComPtr<IXMLDOMNode> next;
        child->get_nextSibling(next.put());
        child = std::move(next);
    }
    return nullptr;
}

bool PCUResolveMessageLocalPath(const wchar_t* messagesFolder, const wchar_t* localPath, WStringEx& fullPath) {
    fullPath.Empty();
    if (!messagesFolder || !*messagesFolder || !localPath || !*localPath) return false;
    WStringEx local(localPath);
    local.Replace(L"/", L"\\");
    // Rooted, drive, UNC and parent references never name a file of the cache.
    if (local.GetAt(0) == L'\\' || local.Find(L':') >= 0 || local.Find(L"..") >= 0) return false;
    wchar_t folder[MAX_PATH] = {};
    if (!::GetFullPathNameW(messagesFolder, MAX_PATH, folder, nullptr)) return false;
    WStringEx root(folder);
    if (root.GetAt(root.GetLength() - 1) != L'\\') root += L'\\';
    wchar_t joined[MAX_PATH] = {};
    const WStringEx combined = root + local;
    if (combined.GetLength() >= MAX_PATH || !::GetFullPathNameW(combined, MAX_PATH, joined, nullptr)) return false;
    if (::StrCmpNIW(joined, root, root.GetLength()) != 0) return false;
    fullPath = joined;
    return true;
}

bool PCUReadFirstLineUtf8(const wchar_t* path, WStringEx& line) {
    line.Empty();
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string bytes;
    char chunk[4096];
    DWORD read = 0;
    // The first line only: at most 64 KiB are read.
    while (bytes.size() < 65536 && ::ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) {
        bytes.append(chunk, read);
        if (bytes.find('\n') != std::string::npos) break;
    }
    ::CloseHandle(file);
    size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    const int count = static_cast<int>(end - start);
    if (count <= 0) return true;
    const int wide = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, count, nullptr, 0);
    if (wide <= 0) return true;
    wchar_t* buffer = line.GetBuffer(wide + 1);
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, count, buffer, wide);
    buffer[wide] = L'\0';
    line.ReleaseBuffer(wide);
    return true;
}
