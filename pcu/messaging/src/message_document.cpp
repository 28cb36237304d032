// Reading message nodes: attributes and their numeric forms, the lookup by id (compared in
// code, never put into a query), contexts, content files, the one "localpath" resolver and the
// UTF-8 readers.

#include <pcu/messaging/message_document.h>

#include <pcu/pcu_files.h>
#include <pcu/pcu_xml.h>
#include <win/com.h>

#include <comdef.h>
#include <msxml2.h>
#include <shlwapi.h>

#include <string>

namespace {

// The nodes a fixed path selects from the node, in document order.
std::vector<win::ComPtr<IXMLDOMNode>> Select(IXMLDOMNode* node, const wchar_t* xpath) {
    // An empty result means that nothing matched. A query that fails is raised as a _com_error
    // instead, so callers of this helper must expect an exception as well as an empty vector.
    std::vector<win::ComPtr<IXMLDOMNode>> nodes;
    win::Bstr query(xpath);
    win::ComPtr<IXMLDOMNodeList> list;
    const HRESULT hr = node->selectNodes(query.get(), list.put());
    if (FAILED(hr)) _com_issue_error(hr);
    if (!list) return nodes;
    long length = 0;
    list->get_length(&length);
    for (long i = 0; i < length; ++i) {
        win::ComPtr<IXMLDOMNode> item;
        // An item that cannot be fetched is skipped, so the vector may be shorter than the
        // reported length but never holds a null pointer.
        if (SUCCEEDED(list->get_item(i, item.put())) && item) nodes.push_back(std::move(item));
    }
    return nodes;
}

}  // namespace

// Gives an empty string for a null node, a missing name, a node that is no element and an absent
// attribute alike. Callers cannot tell an absent attribute from one written as empty, and the
// readers below build their defaults on that.
WStringEx GetMessageAttribute(IXMLDOMNode* node, const wchar_t* name) {
    if (!node || !name || !*name) return WStringEx();
    win::ComPtr<IXMLDOMElement> element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.put_void())) || !element) return WStringEx();
    win::Bstr attributeName(name);
    VARIANT value;
    ::VariantInit(&value);
    WStringEx text;
    // A missing attribute makes getAttribute return S_FALSE with a VT_NULL value, which SUCCEEDED
    // would let through. Both the exact S_OK and the type are therefore tested before bstrVal is
    // read.
    if (element->getAttribute(attributeName.get(), &value) == S_OK && value.vt == VT_BSTR) text = value.bstrVal;
    ::VariantClear(&value);
    return text;
}

WStringEx GetMessageId(IXMLDOMNode* message) { return GetMessageAttribute(message, L"id"); }
WStringEx GetMessageType(IXMLDOMNode* message) { return GetMessageAttribute(message, L"type"); }
WStringEx GetMessageTitle(IXMLDOMNode* message) { return GetMessageAttribute(message, L"title"); }

// Skips leading white space, takes one optional sign and then digits up to the first other
// character. " -12abc" gives -12, while null, empty text and text without leading digits give 0.
long long PCUParseLeadingInteger(const wchar_t* text) {
    if (!text) return 0;
    while (*text == L' ' || (*text >= L'\t' && *text <= L'\r')) ++text;
    bool negative = false;
    // The increment steps over the sign in both cases, and only a minus sets the flag.
    if (*text == L'+' || *text == L'-') negative = *text++ == L'-';
    unsigned long long value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        // Saturates instead of wrapping, so a huge stamp never turns negative.
        if (value > (0x7FFFFFFFFFFFFFFFull - 9) / 10) { value = 0x7FFFFFFFFFFFFFFFull; continue; }
        // At most 922337203685477579 reaches this line, so even with a 9 appended the result is
        // 9223372036854775799 and still fits a signed 64-bit value. A larger value was set to the
        // maximum above and stays there while the remaining digits are consumed.
        value = value * 10 + static_cast<unsigned>(*text - L'0');
    }
    // The value never exceeds the signed maximum, so neither the cast nor the negation can
    // overflow.
    const long long signedValue = static_cast<long long>(value);
    return negative ? -signedValue : signedValue;
}

// Accepts ASCII digits only and sets no limit on their number: "007" passes, while "", "-1" and
// "12a" do not.
bool PCUIsMessageId(const wchar_t* id) {
    if (!id || !*id) return false;
    for (; *id; ++id)
        if (*id < L'0' || *id > L'9') return false;
    return true;
}

namespace {
// Clamps instead of cutting off the high bits: 5000000000 becomes 2147483647, where a plain cast
// would give an unrelated number.
int ToInt(long long value) {
    if (value > 0x7FFFFFFFLL) return 0x7FFFFFFF;
    // The lowest int is written as a subtraction because the literal 0x80000000 has an unsigned
    // type.
    if (value < -0x7FFFFFFFLL - 1) return -0x7FFFFFFF - 1;
    return static_cast<int>(value);
}
}  // namespace

// A message without a priority ranks as 0, the same as one whose text does not start with a
// number.
int GetMessagePriority(IXMLDOMNode* message) {
    const WStringEx text = GetMessageAttribute(message, L"priority");
    return text.IsEmpty() ? 0 : ToInt(PCUParseLeadingInteger(text));
}

// Here -1 stands for "no duration given", so it stays distinct from a written "0". Text that is
// present but not numeric still gives 0.
int GetMessageDuration(IXMLDOMNode* message) {
    const WStringEx text = GetMessageAttribute(message, L"duration");
    return text.IsEmpty() ? -1 : ToInt(PCUParseLeadingInteger(text));
}

// Stays in 64 bits and does not pass through ToInt, which would cap large stamps at 2147483647.
long long GetMessageModifiedTimestamp(IXMLDOMNode* message) {
    const WStringEx text = GetMessageAttribute(message, L"modified-timestamp");
    return text.IsEmpty() ? 0 : PCUParseLeadingInteger(text);
}

// The caller receives its own reference to the node and must release it. A null or empty id
// selects the first message, and among duplicate ids the first in document order wins. Null means
// that there is no document or no match.
IXMLDOMNode* SelectMessageNode(IXMLDOMDocument* document, const wchar_t* messageId) {
    if (!document) return nullptr;
    // Compared in code, any id text is safe; workflow messages carry ids that are no numbers.
    const bool any = !messageId || !*messageId;
    for (auto& node : Select(document, L"//messages/message"))
        if (any || GetMessageId(node.get()) == messageId) return node.detach();
    return nullptr;
}

// The stamps are compared as numbers, since as text "9" would sort after "10". The result is never
// empty: without a document, or without any positive stamp, it is "0".
WStringEx GetNewestMessageTimestamp(IXMLDOMDocument* document) {
    long long newest = 0;
    if (document) {
        // This path takes only messages directly under a root "messages" element, and selects the
        // attributes themselves, so messages without a stamp do not appear at all.
        for (auto& node : Select(document, L"/messages/message/@modified-timestamp")) {
            win::Bstr text;
            if (FAILED(node->get_text(text.put()))) continue;
            const long long value = PCUParseLeadingInteger(text.c_str());
            if (value > newest) newest = value;
        }
    }
    WStringEx result;
    result.Format(L"%I64d", newest);
    return result;
}

// False means that the message has no id, which includes a null message. True with an empty list
// means that the message names no contexts, and MessageMatchesContext depends on this difference.
// A context without an id adds an empty string.
bool GetMessageContextIds(IXMLDOMNode* message, std::vector<WStringEx>& contextIds) {
    contextIds.clear();
    // Also keeps a null message away from Select, which uses the node without testing it.
    if (GetMessageId(message).IsEmpty()) return false;
    // The message's own contexts: with duplicate ids in a document, another message's contexts
    // never leak into this one.
    for (auto& context : Select(message, L".//contexts/context")) contextIds.push_back(GetMessageAttribute(context.get(), L"id"));
    return true;
}

// An empty context id asks for nothing in particular and is answered with true, even before the
// message is looked at. A message that names no contexts is false here for any other id.
bool MessageHasContext(IXMLDOMNode* message, const wchar_t* contextId) {
    if (!contextId || !*contextId) return true;
    if (!message) return false;
    for (auto& context : Select(message, L".//contexts/context"))
        if (GetMessageAttribute(context.get(), L"id") == contextId) return true;
    return false;
}

// A message without contexts applies everywhere; one with contexts 3 and 5 matches 5 but not 7. A
// message without an id never matches, not even for an empty context id.
bool MessageMatchesContext(IXMLDOMNode* message, const wchar_t* contextId) {
    std::vector<WStringEx> ids;
    if (!GetMessageContextIds(message, ids)) return false;
    if (ids.empty()) return true;
    return MessageHasContext(message, contextId);
}

// The first content entry of the wanted type decides. If its "localpath" is refused the result is
// empty, and later entries of the same type are not tried.
WStringEx GetMessageContentFilePath(IXMLDOMNode* message, const wchar_t* folder, int kind) {
    const wchar_t* type = kind == kMessageContentBody ? L"body" : kind == kMessageContentDetail ? L"detail" : nullptr;
    if (!type || GetMessageId(message).IsEmpty()) return WStringEx();
    for (auto& content : Select(message, L"contents/content")) {
        if (GetMessageAttribute(content.get(), L"type") != type) continue;
        WStringEx path;
        // The return value is not needed: the resolver empties path first and fills it only on
        // success.
        PCUResolveMessageLocalPath(folder, GetMessageAttribute(content.get(), L"localpath"), path);
        return path;
    }
    return WStringEx();
}

WStringEx ReadContentCommand(IXMLDOMNode* message, const wchar_t* folder, int kind) {
    const WStringEx path = GetMessageContentFilePath(message, folder, kind);
    WStringEx text;
    if (path.IsEmpty() || !PCUReadTextUtf8(path, 65000, text)) return WStringEx();
    static const wchar_t kMarker[] = L"location = 'pcucmd://";
    const int marker = text.Find(kMarker);
    if (marker < 0) return WStringEx();
    const int start = marker + static_cast<int>(wcslen(kMarker));
    const int brace = text.Find(L'}', start);
    // The quote before the brace closes the command.
    if (brace <= start) return WStringEx();
    return text.Mid(start, brace - 1 - start);
}

namespace {

// The path as the file system resolves it, links and short names followed: the final path of
// its deepest part that exists, with the parts that do not exist yet (which cannot be links)
// appended. Empty when that cannot be told (a part that exists but does not open).
WStringEx CanonicalPath(const WStringEx& path) {
    // Each failed pass moves the last part of head to the front of rest. If only C:\cache exists
    // and is a link to D:\store, then C:\cache\new\a.htm leaves "\new\a.htm" in rest and gives
    // D:\store\new\a.htm.
    std::wstring head(static_cast<const wchar_t*>(path));
    std::wstring rest;
    while (!head.empty() && head.back() == L'\\') head.pop_back();
    for (;;) {
        // "C:" is the drive's root folder.
        const std::wstring open = head.size() == 2 && head[1] == L':' ? head + L'\\' : head;
        // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder. Links are followed
        // because FILE_FLAG_OPEN_REPARSE_POINT is not set.
        HANDLE file = ::CreateFileW(open.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            wchar_t final[MAX_PATH + 8] = {};
            const DWORD length = ::GetFinalPathNameByHandleW(file, final, MAX_PATH + 8, FILE_NAME_NORMALIZED);
            ::CloseHandle(file);
            // Zero is a failure, and a length of the buffer size or more means that the path did
            // not fit and the buffer cannot be used.
            if (length == 0 || length >= MAX_PATH + 8) return WStringEx();
            std::wstring resolved(final, length);
            // Brings the result back to ordinary form so that two results can be compared:
            // \\?\UNC\server\share becomes \\server\share, and \\?\C:\x becomes C:\x.
            if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0) resolved = L"\\" + resolved.substr(7);
            else if (resolved.rfind(L"\\\\?\\", 0) == 0) resolved = resolved.substr(4);
            while (!resolved.empty() && resolved.back() == L'\\') resolved.pop_back();
            return WStringEx((resolved + rest).c_str());
        }
        const DWORD error = ::GetLastError();
        const size_t slash = head.find_last_of(L'\\');
        // Only "not found" allows a step up to the parent. After any other error the part may
        // exist and be a link, so the answer is unknown, as it is when no parent is left.
        if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) || slash == std::wstring::npos || slash == 0)
            return WStringEx();
        rest = head.substr(slash) + rest;
        head.resize(slash);
    }
}

}  // namespace

// Turns a "localpath" into a full path below the messages folder. On every false fullPath is
// empty. The file itself need not exist, so a path can be resolved before its download.
bool PCUResolveMessageLocalPath(const wchar_t* messagesFolder, const wchar_t* localPath, WStringEx& fullPath) {
    fullPath.Empty();
    if (!messagesFolder || !*messagesFolder || !localPath || !*localPath) return false;
    WStringEx local(localPath);
    // Comes before the checks so that they need to look for one kind of separator only.
    local.Replace(L"/", L"\\");
    // Rooted, drive, UNC and parent references never name a file of the cache; nor does a
    // device name, which the system would open in place of a file.
    if (local.GetAt(0) == L'\\' || local.Find(L':') >= 0 || local.Find(L"..") >= 0) return false;
    // Tests each part between backslashes, since a device name may stand in any of them.
    // "img\a.png" gives "img" and "a.png", then start becomes 10, beyond the length of 9, and the
    // loop ends.
    for (int start = 0; start <= local.GetLength();) {
        int end = local.Find(L'\\', start);
        if (end < 0) end = local.GetLength();
        if (PCUIsReservedDeviceName(local.Mid(start, end - start))) return false;
        start = end + 1;
    }
    wchar_t folder[MAX_PATH] = {};
    if (!::GetFullPathNameW(messagesFolder, MAX_PATH, folder, nullptr)) return false;
    WStringEx root(folder);
    // Without the closing backslash the prefix test below would accept C:\cache2\x as lying inside
    // C:\cache.
    if (root.GetAt(root.GetLength() - 1) != L'\\') root += L'\\';
    wchar_t joined[MAX_PATH] = {};
    const WStringEx combined = root + local;
    if (combined.GetLength() >= MAX_PATH || !::GetFullPathNameW(combined, MAX_PATH, joined, nullptr)) return false;
    if (::StrCmpNIW(joined, root, root.GetLength()) != 0) return false;
    // Lexically inside is not enough: a link (or a junction) under the folder may lead out of
    // it. Both are compared as the file system resolves them.
    WStringEx canonicalRoot = CanonicalPath(root);
    const WStringEx canonical = CanonicalPath(WStringEx(joined));
    if (canonicalRoot.IsEmpty() || canonical.IsEmpty()) return false;
    // CanonicalPath strips trailing backslashes, so the separator is put back for the same prefix
    // test. The length check then refuses the folder itself.
    canonicalRoot += L'\\';
    if (canonical.GetLength() <= canonicalRoot.GetLength() ||
        ::StrCmpNIW(canonical, canonicalRoot, canonicalRoot.GetLength()) != 0)
        return false;
    // The caller gets the path as joined, not its canonical form, which serves the comparison
    // only.
    fullPath = joined;
    return true;
}

// False means only that the file could not be opened. An empty file, an empty first line and a
// failed conversion all give true with an empty line.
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
        // Only a line feed stops the reading early, but the search below also ends the line at a
        // carriage return, so CRLF leaves no stray character.
        if (bytes.find('\n') != std::string::npos) break;
    }
    ::CloseHandle(file);
    size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    const int count = static_cast<int>(end - start);
    if (count <= 0) return true;
    // The first call only measures. Because a byte count is passed, the conversion writes no
    // terminator, so one is set by hand and needs the extra place in the buffer.
    const int wide = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, count, nullptr, 0);
    if (wide <= 0) return true;
    wchar_t* buffer = line.GetBuffer(wide + 1);
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, count, buffer, wide);
    buffer[wide] = L'\0';
    line.ReleaseBuffer(wide);
    return true;
}

// Has the same contract as PCUReadFirstLineUtf8: true with empty text is possible, and false means
// that the file did not open.
bool PCUReadTextUtf8(const wchar_t* path, size_t maxBytes, WStringEx& text) {
    text.Empty();
    HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string bytes;
    char chunk[4096];
    DWORD read = 0;
    while (bytes.size() < maxBytes && ::ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0)
        bytes.append(chunk, read);
    ::CloseHandle(file);
    // Whole chunks are read, so the limit can be passed: with 65000 allowed, 16 chunks bring 65536
    // bytes and the last 536 are dropped. A byte order mark counts towards the limit.
    if (bytes.size() > maxBytes) bytes.resize(maxBytes);
    const size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const int count = static_cast<int>(bytes.size() - start);
    if (count <= 0) return true;
    const int wide = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, count, nullptr, 0);
    if (wide <= 0) return true;
    wchar_t* buffer = text.GetBuffer(wide + 1);
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, count, buffer, wide);
    buffer[wide] = L'\0';
    text.ReleaseBuffer(wide);
    return true;
}
