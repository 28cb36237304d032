// Content files and downloads of a message cache folder: every path goes through the one
// localpath resolver, and every write lands in a temporary file first, renamed into place.

#include <pcu/messaging/msg_cache_files.h>

#include <pcu/messaging/message_document.h>
#include <pcu/pcu_files.h>
#include <pcu/pcu_log.h>
#include <win/com.h>
#include <win/handles.h>

#include <string>

namespace {

// Fills and reads the files of a message cache folder. Downloads and content texts take the same
// path: the local path is resolved, its folder is created, the data goes to a temporary file
// beside the target, and that file then replaces the target, so a transfer that breaks off leaves
// the old copy untouched. Reading goes through the same resolver, and seeding copies a whole
// subfolder from the other cache or the common folder. Handles are held by owners that close them
// on return, and a failed open gives an empty handle.
win::KernelHandle OpenFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition) {
    HANDLE h = ::CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return win::KernelHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// A missing attribute, a value that is not a string and a node that is not an element all give an
// empty text, so callers test for emptiness alone.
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

// Removes a temporary file whatever way the function holding it is left.
class TemporaryFile {
public:
    // Holds the path without creating the file. After a successful replacement nothing is left at
    // that path, and the destructor finds nothing to delete.
    explicit TemporaryFile(WStringEx path) : m_path(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (::GetFileAttributesW(m_path) != INVALID_FILE_ATTRIBUTES) ::DeleteFileW(m_path);
    }
    const WStringEx& Path() const { return m_path; }

private:
    WStringEx m_path;
};

// The resolved file and its folder created; false (logged) when the path is refused.
bool ResolveForWriting(const wchar_t* folder, const wchar_t* localPath, WStringEx& fullPath) {
    if (!PCUResolveMessageLocalPath(folder, localPath, fullPath)) {
        WStringEx line;
        line.Format(L"Message cache: refused local path \"%s\"", localPath ? localPath : L"");
        PCULog(line, 2);
        return false;
    }
    WStringEx parent(fullPath);
    const int slash = parent.ReverseFind(L'\\');
    if (slash > 0) parent = parent.Left(slash);
    return PCUCreateDirectoryTree(parent);
}

// The base name leaves out the namespace prefix, so "wm:workflowmessage" and "workflowmessage"
// both count. Text and comment nodes between the entries are turned down by their type.
bool IsEntry(IXMLDOMNode* node) {
    DOMNodeType type = NODE_INVALID;
    node->get_nodeType(&type);
    if (type != NODE_ELEMENT) return false;
    win::Bstr name;
    if (FAILED(node->get_baseName(name.put())) || !name.get()) return false;
    const WStringEx base(name.get());
    return base == L"message" || base == L"workflowmessage";
}

}  // namespace

// An empty result means there is no usable local copy, and the caller then sends an unconditional
// request. The time is the file's last write time, which Windows keeps in UTC, so it needs no zone
// conversion.
WStringEx BuildIfModifiedSinceHeader(const wchar_t* localFile) {
    if (!localFile || !*localFile) return WStringEx();
    win::KernelHandle file = OpenFile(localFile, GENERIC_READ, 0, OPEN_EXISTING);
    if (!file) return WStringEx();
    FILETIME written{};
    SYSTEMTIME utc{};
    if (!::GetFileTime(file.get(), nullptr, nullptr, &written) || !::FileTimeToSystemTime(&written, &utc))
        return WStringEx();
    // HTTP dates use the English names whatever the user's locale is.
    static const wchar_t* const kDays[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    static const wchar_t* const kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                             L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    // Guards the two table lookups: days count from 0 for Sunday, but months count from 1, so
    // March (3) is kMonths[2].
    if (utc.wDayOfWeek > 6 || utc.wMonth < 1 || utc.wMonth > 12) return WStringEx();
    WStringEx header;
    header.Format(L"If-Modified-Since: %s, %02u %s %04u %02u:%02u:%02u GMT \r\n", kDays[utc.wDayOfWeek],
                  static_cast<unsigned>(utc.wDay), kMonths[utc.wMonth - 1], static_cast<unsigned>(utc.wYear),
                  static_cast<unsigned>(utc.wHour), static_cast<unsigned>(utc.wMinute),
                  static_cast<unsigned>(utc.wSecond));
    return header;
}

// Returns 0 when the target is in place, whether new or still current. An empty address, a refused
// path or a failed replacement gives -1; a failed transfer gives the transfer's own code.
int PCUDownloadCacheFile(const wchar_t* folder, const wchar_t* url, const wchar_t* localPath,
                         PCUProgressCallback progress) {
    if (!url || !*url) return -1;
    WStringEx target;
    if (!ResolveForWriting(folder, localPath, target)) return -1;
    // Built from the target, not the temporary file, because the server must compare against the
    // copy already in the cache.
    const WStringEx header = BuildIfModifiedSinceHeader(target);
    TemporaryFile temporary(PCUTemporaryNameBeside(target));
    const int result = HttpGetToFile(url, temporary.Path(), header.IsEmpty() ? nullptr : static_cast<const wchar_t*>(header),
                                     std::move(progress));
    if (result != 0) return result;
    // No file means 304: the copy we have is current.
    if (::GetFileAttributesW(temporary.Path()) == INVALID_FILE_ATTRIBUTES) return 0;
    return PCUReplaceFileWith(temporary.Path(), target) ? 0 : -1;
}

// The count includes files the server reported as unchanged, since those also return 0. A failed
// download is logged and the loop goes on; an entry without an address or a local path is skipped
// silently.
int PCUDownloadListedFiles(const wchar_t* folder, IXMLDOMNode* list) {
    if (!list) return 0;
    win::ComPtr<IXMLDOMNodeList> nodes;
    win::Bstr xpath(L".//downloads/download");
    if (FAILED(list->selectNodes(xpath.get(), nodes.put())) || !nodes) return 0;
    int fetched = 0;
    for (;;) {
        win::ComPtr<IXMLDOMNode> node;
        if (nodes->nextNode(node.put()) != S_OK || !node) break;
        const WStringEx url = Attribute(node.get(), L"url");
        const WStringEx local = Attribute(node.get(), L"localpath");
        if (url.IsEmpty() || local.IsEmpty()) continue;
        if (PCUDownloadCacheFile(folder, url, local) == 0) {
            ++fetched;
        } else {
            WStringEx line;
            line.Format(L"Message cache: download of \"%s\" failed", static_cast<const wchar_t*>(local));
            PCULog(line, 2);
        }
    }
    return fetched;
}

// Moves the element's text into its file. Having no local path or no text counts as success, as
// there is nothing to write. The element is emptied last, after the file is in place, so a failure
// on the way keeps the text in the document.
bool PCUWriteContentFile(const wchar_t* folder, IXMLDOMNode* content) {
    if (!content) return false;
    const WStringEx local = Attribute(content, L"localpath");
    if (local.IsEmpty()) return true;
    win::Bstr text;
    if (FAILED(content->get_text(text.put()))) return false;
    const int length = text.get() ? static_cast<int>(::SysStringLen(text.get())) : 0;
    if (length == 0) return true;
    // Asks for the size first. The length is passed explicitly, so the count has no ending null:
    // one "é" gives 2 bytes.
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.get(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return true;
    WStringEx target;
    // A refused path fails (logged): the text stays in the element and nothing lands outside.
    if (!ResolveForWriting(folder, local, target)) return false;
    std::string utf8(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.get(), length, utf8.data(), bytes, nullptr, nullptr);
    TemporaryFile temporary(PCUTemporaryNameBeside(target));
    {
        // CREATE_NEW fails rather than overwrite a file that already has this name. The file is
        // opened without sharing, so the enclosing block must close the handle before the
        // replacement below can move it.
        win::KernelHandle file = OpenFile(temporary.Path(), GENERIC_WRITE, 0, CREATE_NEW);
        if (!file) return false;
        DWORD written = 0;
        if (!::WriteFile(file.get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) ||
            written != utf8.size())
            return false;
    }
    if (!PCUReplaceFileWith(temporary.Path(), target)) return false;
    return SUCCEEDED(content->put_text(win::Bstr(L"").get()));
}

// Null ids takes every entry; a list takes the entries whose id is in it, so an empty list writes
// nothing. The result is false if one or more files failed.
bool PCUWriteContentFiles(const wchar_t* folder, IXMLDOMNode* list, const std::vector<WStringEx>* ids) {
    if (!list) return true;
    bool ok = true;
    win::ComPtr<IXMLDOMNode> entry;
    list->get_firstChild(entry.put());
    while (entry) {
        bool take = IsEntry(entry.get());
        if (take && ids) {
            const WStringEx id = Attribute(entry.get(), L"id");
            take = false;
            for (const WStringEx& listed : *ids)
                if (listed == id) {
                    take = true;
                    break;
                }
        }
        if (take) {
            win::ComPtr<IXMLDOMNodeList> contents;
            win::Bstr xpath(L".//contents/content");
            if (SUCCEEDED(entry->selectNodes(xpath.get(), contents.put())) && contents) {
                for (;;) {
                    win::ComPtr<IXMLDOMNode> content;
                    if (contents->nextNode(content.put()) != S_OK || !content) break;
                    // Every file is tried, so one bad file does not keep the others out.
                    ok = PCUWriteContentFile(folder, content.get()) && ok;
                }
            }
        }
        win::ComPtr<IXMLDOMNode> next;
        entry->get_nextSibling(next.put());
        entry = std::move(next);
    }
    return ok;
}

// The text is emptied first, so it is empty after a failure as well; the return value alone tells
// a failed read from an empty file.
bool PCUReadMessageContentFile(const wchar_t* folder, const wchar_t* localPath, WStringEx& text) {
    text.Empty();
    WStringEx path;
    if (!PCUResolveMessageLocalPath(folder, localPath, path)) return false;
    win::KernelHandle file = OpenFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (!file) return false;
    LARGE_INTEGER size{};
    // Message text, not a download: anything this large is not one of ours.
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart > 16 * 1024 * 1024) return false;
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() && (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size()))
        return false;
    // Skips a UTF-8 byte order mark. A file holding just the mark leaves a count of 0 and reads as
    // empty text.
    const size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const int count = static_cast<int>(bytes.size() - start);
    if (count == 0) return true;
    // Invalid UTF-8 fails the whole read instead of putting replacement characters into the
    // message.
    const int wide = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data() + start, count, nullptr, 0);
    if (wide <= 0) return false;
    wchar_t* buffer = text.GetBuffer(wide + 1);
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data() + start, count, buffer, wide);
    buffer[wide] = L'\0';
    text.ReleaseBuffer(wide);
    return true;
}

// The source is the cache that is not being filled: the inactive one when seeding the active one,
// and the reverse. If that folder does not exist, the common folder stands in; with neither, the
// target is left alone.
void PCUSeedCacheFolder(const CMessageStorageInfo& storage, bool intoActiveCache, const wchar_t* subFolder) {
    const WStringEx target = storage.GetCacheSubFolder(intoActiveCache, subFolder);
    if (target.IsEmpty()) return;
    WStringEx source = storage.GetCacheSubFolder(!intoActiveCache, subFolder);
    if (source.IsEmpty() || !PCUDirectoryExists(source)) source = storage.GetCommonSubFolder(subFolder);
    if (source.IsEmpty() || !PCUDirectoryExists(source)) return;
    PCUCopyDirectory(target, source);
}
