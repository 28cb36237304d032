// MSXML documents for the library: creation with safe parser settings, loading (missing,
// DTD-bearing and malformed files give 4), saving, the declaration, and nodes by XPath.

#include <pcu/pcu_xml.h>

#include <comdef.h>

#include <algorithm>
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

// How the bytes of a file are read while its prolog is checked: UTF-8 (or a single-byte set)
// unit by unit, or UTF-16 by its byte-order mark or by the first "<?" in either byte order.
// Anything else (UTF-32, EBCDIC) shows as a character no prolog may hold, and is refused.
struct PrologEncoding {
    size_t start = 0;  // bytes of the byte-order mark
    size_t width = 1;  // bytes per code unit
    bool bigEndian = false;
};

PrologEncoding DetectPrologEncoding(const std::string& bytes) {
    auto at = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
    PrologEncoding e;
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        e.start = 3;
    } else if (at(0) == 0xFF && at(1) == 0xFE) {
        e.start = 2, e.width = 2;
    } else if (at(0) == 0xFE && at(1) == 0xFF) {
        e.start = 2, e.width = 2, e.bigEndian = true;
    } else if (at(0) == 0x3C && at(1) == 0 && at(2) == 0x3F && at(3) == 0) {
        e.width = 2;
    } else if (at(0) == 0 && at(1) == 0x3C && at(2) == 0 && at(3) == 0x3F) {
        e.width = 2, e.bigEndian = true;
    }
    return e;
}

// The code units of the bytes read, in the file's encoding; the markup of a prolog is ASCII.
class PrologText {
public:
    PrologText(const std::string& bytes, const PrologEncoding& e) : m_bytes(bytes), m_e(e) {}
    size_t Size() const { return (m_bytes.size() - std::min(m_bytes.size(), m_e.start)) / m_e.width; }
    unsigned Unit(size_t i) const {
        const size_t b = m_e.start + i * m_e.width;
        const unsigned first = static_cast<unsigned char>(m_bytes[b]);
        if (m_e.width == 1) return first;
        const unsigned second = static_cast<unsigned char>(m_bytes[b + 1]);
        return m_e.bigEndian ? (first << 8 | second) : (second << 8 | first);
    }
    size_t ByteOffset(size_t i) const { return m_e.start + i * m_e.width; }
    bool StartsWith(size_t i, const char* ascii) const {
        for (; *ascii; ++i, ++ascii)
            if (i >= Size() || Unit(i) != static_cast<unsigned char>(*ascii)) return false;
        return true;
    }
    // The first place at or after i where ascii starts; npos when it does not within the text.
    size_t Find(size_t i, const char* ascii) const {
        for (; i < Size(); ++i)
            if (StartsWith(i, ascii)) return i;
        return std::string::npos;
    }

private:
    const std::string& m_bytes;
    PrologEncoding m_e;
};

bool IsXmlBlank(unsigned c) { return c == 0x20 || c == 0x09 || c == 0x0D || c == 0x0A; }

// The value of encoding="…" in the declaration text [from, to), lower-cased; empty when absent.
std::string DeclaredEncoding(const PrologText& text, size_t from, size_t to) {
    const size_t name = text.Find(from, "encoding");
    if (name == std::string::npos || name >= to) return std::string();
    size_t i = name + 8;
    while (i < to && (IsXmlBlank(text.Unit(i)) || text.Unit(i) == '=')) ++i;
    if (i >= to || (text.Unit(i) != '"' && text.Unit(i) != '\'')) return std::string();
    const unsigned quote = text.Unit(i++);
    std::string value;
    for (; i < to && text.Unit(i) != quote; ++i) {
        const unsigned c = text.Unit(i);
        if (c > 0x7F) return "?";
        value.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return value;
}

// Declared encodings whose markup this check reads as the engine will: single-byte sets that
// keep ASCII in place and UTF-8, or UTF-16 in a UTF-16 file. Another (UTF-7, say) could spell
// a document type the check never sees.
bool IsReadableDeclaration(const std::string& encoding, bool utf16) {
    if (encoding.empty()) return true;
    if (utf16) return encoding == "utf-16" || encoding == "utf-16le" || encoding == "utf-16be" ||
                      encoding == "ucs-2" || encoding == "iso-10646-ucs-2" || encoding == "unicode";
    return encoding == "utf-8" || encoding == "us-ascii" || encoding == "ascii" ||
           encoding.compare(0, 9, "iso-8859-") == 0 || encoding.compare(0, 8, "windows-") == 0;
}

enum class Prolog { Safe, Refused, Incomplete };

// Reads the prolog of bytes (the start of a file) to its end: Safe when the first element starts
// within kPCUXmlPrologLimit bytes after nothing but a declaration, comments, processing
// instructions and blanks; Refused at a document type or anything else a prolog may not hold;
// Incomplete when the bytes end before either is known.
Prolog ScanProlog(const std::string& bytes) {
    if (bytes.size() < 4) return bytes.empty() ? Prolog::Refused : Prolog::Incomplete;
    const PrologEncoding encoding = DetectPrologEncoding(bytes);
    const PrologText text(bytes, encoding);
    size_t i = 0;
    if (text.StartsWith(0, "<?xml") && text.Size() > 5 && (IsXmlBlank(text.Unit(5)) || text.Unit(5) == '?')) {
        const size_t end = text.Find(5, "?>");
        if (end == std::string::npos) return Prolog::Incomplete;
        if (!IsReadableDeclaration(DeclaredEncoding(text, 5, end), encoding.width == 2)) return Prolog::Refused;
        i = end + 2;
    }
    while (i < text.Size()) {
        if (text.ByteOffset(i) >= kPCUXmlPrologLimit) return Prolog::Refused;
        const unsigned c = text.Unit(i);
        if (IsXmlBlank(c)) {
            ++i;
        } else if (text.StartsWith(i, "<?")) {
            const size_t end = text.Find(i + 2, "?>");
            if (end == std::string::npos) return Prolog::Incomplete;
            i = end + 2;
        } else if (text.StartsWith(i, "<!--")) {
            const size_t end = text.Find(i + 4, "-->");
            if (end == std::string::npos) return Prolog::Incomplete;
            i = end + 3;
        } else if (c == '<') {
            if (i + 1 >= text.Size()) return Prolog::Incomplete;
            // The root starts with a name; "<!" is a document type (or nothing a prolog may hold).
            const unsigned n = text.Unit(i + 1);
            const bool name = (n >= 'A' && n <= 'Z') || (n >= 'a' && n <= 'z') || n == '_' || n == ':' || n >= 0x80;
            return name ? Prolog::Safe : Prolog::Refused;
        } else {
            // Text before the root: not well-formed, nothing to hand to the engine.
            return Prolog::Refused;
        }
    }
    return Prolog::Incomplete;
}

// Whether the file may go to the engine (see ScanProlog). The engine is told to prohibit DTDs,
// but not every engine honours that, and an internal subset expands entities without bound; a
// prolog that does not end within the limit, or ends with the file, is refused as well.
bool HasSafeProlog(const wchar_t* path) {
    win::KernelHandle file = win::FileHandle(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    // The limit, plus what it takes to see the element's name after it; read in growing slices,
    // since nearly every prolog is a line or two.
    const size_t most = kPCUXmlPrologLimit + 8;
    std::string bytes;
    size_t want = 4096;
    for (;;) {
        const size_t had = bytes.size();
        bytes.resize(want);
        DWORD got = 0;
        if (!::ReadFile(file.get(), bytes.data() + had, static_cast<DWORD>(want - had), &got, nullptr)) return false;
        bytes.resize(had + got);
        const Prolog prolog = ScanProlog(bytes);
        if (prolog != Prolog::Incomplete) return prolog == Prolog::Safe;
        if (bytes.size() < want || want == most) return false;
        want = std::min(most, want * 8);
    }
}

PCUXmlWriteLimiter g_writeLimiter = nullptr;

// The byte sink a document is saved through: a file of ours, so a write the disk refuses is
// seen (the engine does not always report one), and so the text lands in a temporary file.
class FileWriteStream final : public IStream {
public:
    FileWriteStream(HANDLE file, const wchar_t* target) : m_file(file), m_target(target) {}
    FileWriteStream(const FileWriteStream&) = delete;
    FileWriteStream& operator=(const FileWriteStream&) = delete;

    bool Failed() const { return m_failed; }
    // Writes after the save (a reference the engine kept) are refused: the file is closed.
    void Detach() { m_file = nullptr; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (!out) return E_POINTER;
        if (id == IID_IUnknown || id == IID_ISequentialStream || id == IID_IStream) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&m_references)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = ::InterlockedDecrement(&m_references);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* read) override {
        if (read) *read = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override {
        if (written) *written = 0;
        if (!m_file || (!data && size)) {
            m_failed = true;
            return STG_E_WRITEFAULT;
        }
        ULONG allowed = g_writeLimiter ? g_writeLimiter(m_target, m_offset, size) : size;
        if (allowed > size) allowed = size;
        DWORD done = 0;
        if (allowed && !::WriteFile(m_file, data, allowed, &done, nullptr)) done = 0;
        m_offset += done;
        if (written) *written = done;
        if (done < size) {
            m_failed = true;
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        // The text is written front to back: only a seek to where the stream stands (its end)
        // is answered.
        const long long at = static_cast<long long>(m_offset);
        long long target = 0;
        switch (origin) {
        case STREAM_SEEK_SET: target = move.QuadPart; break;
        case STREAM_SEEK_CUR:
        case STREAM_SEEK_END: target = at + move.QuadPart; break;
        default: return STG_E_INVALIDFUNCTION;
        }
        if (target != at) return STG_E_INVALIDFUNCTION;
        if (position) position->QuadPart = m_offset;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (!stat) return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = m_offset;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    ~FileWriteStream() = default;

    LONG m_references = 1;
    HANDLE m_file;
    const wchar_t* m_target;
    unsigned long long m_offset = 0;
    bool m_failed = false;
};

// Saves the document into a new temporary file beside path; true when every byte reached it.
bool SaveToTemporary(IXMLDOMDocument2* document, const wchar_t* path, const wchar_t* temporary) {
    win::KernelHandle file = win::FileHandle(
        ::CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    auto* stream = new FileWriteStream(file.get(), path);
    VARIANT target;
    ::VariantInit(&target);
    V_VT(&target) = VT_UNKNOWN;
    V_UNKNOWN(&target) = static_cast<IStream*>(stream);
    const HRESULT hr = document->save(target);
    const bool whole = SUCCEEDED(hr) && !stream->Failed();
    stream->Detach();
    stream->Release();
    return whole && ::FlushFileBuffers(file.get());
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
    if (!HasSafeProlog(path)) {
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
    WStringEx temporary;
    try {
        DWORD attributes = ::GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            ::SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
        SetNamespaces(document);
        // Written beside the file and moved over it only when whole: a full disk or a crash
        // mid-save leaves the old file as it was.
        temporary = PCUTemporaryNameBeside(path);
        if (SaveToTemporary(document, path, temporary) && PCUReplaceFileWith(temporary, path)) return CPCUResult(0);
    } catch (...) {
    }
    if (!temporary.IsEmpty()) ::DeleteFileW(temporary);
    LogPath(L"Error, XML file could not be saved: %s", path);
    return CPCUResult(4);
}

PCUXmlWriteLimiter PCUSetXmlWriteLimiter(PCUXmlWriteLimiter limiter) {
    PCUXmlWriteLimiter previous = g_writeLimiter;
    g_writeLimiter = limiter;
    return previous;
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
