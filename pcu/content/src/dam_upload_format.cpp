// The upload's texts: portal addresses, the GUID name, the boundary, the multipart head and
// tail, the import request with its attribute rows, and the seams that tests replace.

#include <pcu/content/dam_upload_format.h>

#include <objbase.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>

#include <pcu/pcu_xml.h>
#include <win/handles.h>

namespace {

// Builds the strings sent when a file is uploaded and then imported, and reads nothing from disk
// except in the search of a file for a given text. An upload body is the multipart head, the
// file's raw bytes and the tail, all made with one boundary. The import request takes the finished
// attribute rows as a ready fragment, and those rows draw on the file-name helpers and the date.
// GUID, boundary and date come through three process-wide atomic pointers, and a null pointer
// selects the system's own source.
bool SystemGuid(GUID& guid) { return SUCCEEDED(::CoCreateGuid(&guid)); }

// Gives 27 alphabet characters and a closing "=", or an empty string when either GUID cannot be
// made, so the caller has to test for empty.
WStringEx SystemBoundary() {
    static const wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // One GUID has only 16 bytes and 27 are needed, so two supply 32 and the last five go unused.
    GUID random[2] = {};
    if (!SystemGuid(random[0]) || !SystemGuid(random[1])) return WStringEx();
    unsigned char bytes[sizeof random];
    std::memcpy(bytes, random, sizeof random);
    WStringEx boundary;
    // The mask keeps the low six bits, 0 to 63, which matches the 64 characters of the alphabet:
    // byte 193 gives index 1, "B".
    for (int i = 0; i < 27; ++i) boundary += kAlphabet[bytes[i] & 63];
    boundary += L'=';
    return boundary;
}

void SystemDate(SYSTEMTIME& today) { ::GetLocalTime(&today); }

std::atomic<DamGuidSource> g_guidSource{nullptr};
std::atomic<DamBoundarySource> g_boundarySource{nullptr};
std::atomic<DamDateSource> g_dateSource{nullptr};

// The index where the URL's path begins ("scheme://authority" before it), or -1.
int PathStart(const WStringEx& url) {
    // At 0 the scheme would be empty, so that is refused like a missing "://".
    const int scheme = url.Find(L"://");
    if (scheme <= 0) return -1;
    const int slash = url.Find(L'/', scheme + 3);
    return slash > scheme + 3 ? slash : -1;
}

// Label and value are escaped here, so callers pass them raw. The type is written as it stands and
// must be a plain name such as "string" or "int".
void AppendRow(WStringEx& out, const wchar_t* label, const wchar_t* type, const wchar_t* value) {
    out += L"<attribute>\n<label type=\"soapenc:string\">";
    out += DamEscapeText(label);
    out += L"</label>\n<value type=\"soapenc:";
    out += type;
    out += L"\">";
    out += DamEscapeText(value);
    out += L"</value>\n</attribute>\n";
}

struct AttributeRow {
    const wchar_t* label;
    const wchar_t* type;
    const wchar_t* value;
};

// Rows with fixed values; the table ends with an empty row.
const AttributeRow kFixedRows[] = {
    {L"entitlement", L"string", L"standard"},
    {L"owner_type", L"string", L"user"},
    {L"hotness_calculated_rate", L"int", L"0"},
    {L"net_rating", L"int", L"0"},
    {L"TotalFlagged_brokenfile", L"int", L"0"},
    {L"TotalFlagged_copyright", L"int", L"0"},
    {L"TotalFlagged_objectionable", L"int", L"0"},
    {L"TotalFlagged_wrongcategory", L"int", L"0"},
    {L"total_downloads", L"int", L"0"},
    {L"total_favourites", L"int", L"0"},
    {L"total_rating", L"int", L"0"},
    {L"version_added_in", L"string", L" "},
    {nullptr, nullptr, nullptr},
};

}  // namespace

bool DamUploadBases(const wchar_t* defaultUrl, WStringEx& base1, WStringEx& base2) {
    WStringEx url(defaultUrl);
    // The query and fragment go first, since a slash inside them would be taken for a path
    // separator below.
    const int cut = url.SpanExcluding(L"?#");
    url = url.Left(cut);
    const int pathStart = PathStart(url);
    if (pathStart < 0) return false;
    const int last = url.ReverseFind(L'/');
    if (last < pathStart) return false;
    WStringEx first = url.Left(last);
    const int second = first.ReverseFind(L'/');
    if (second < pathStart) return false;
    base1 = first;
    base2 = first.Left(second);
    return true;
}

// Gives 32 hex digits without braces or dashes. The third group is in lower case and the others in
// upper case, so a Data3 of 0x00AB appears as "00ab" and a Data2 of the same value as "00AB".
WStringEx DamFormatGuidName(const GUID& guid) {
    WStringEx name;
    name.Format(L"%08lX%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X", static_cast<unsigned long>(guid.Data1),
                static_cast<unsigned>(guid.Data2), static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return name;
}

// Cuts after whichever separator comes last, so "a\b/c.txt" gives "c.txt". Without a separator the
// whole text is the name; a trailing one gives an empty name.
WStringEx DamFileName(const wchar_t* path) {
    WStringEx text(path);
    const int slash = text.ReverseFind(L'\\');
    const int forward = text.ReverseFind(L'/');
    const int at = slash > forward ? slash : forward;
    return at >= 0 ? text.Mid(at + 1) : text;
}

// The result keeps its dot. Searching the name rather than the path stops a dotted folder from
// counting: "v1.2\readme" has no extension, and "a.tar.gz" gives ".gz".
WStringEx DamFileExtension(const wchar_t* path) {
    const WStringEx name = DamFileName(path);
    const int dot = name.ReverseFind(L'.');
    return dot >= 0 ? name.Mid(dot) : WStringEx();
}

// Compares raw bytes, case included, and zero bytes in the file do not end the search. False also
// covers an empty text, a file that cannot be opened and a read error. The text must not be null,
// as its length is taken first.
bool DamFileHolds(const wchar_t* path, const char* text) {
    const size_t n = std::strlen(text);
    if (!path || !n) return false;
    HANDLE opened = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    win::KernelHandle file(opened);
    // Each block is searched together with the last n - 1 bytes of the one before it.
    std::string window;
    char block[65536];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), block, sizeof block, &read, nullptr) || read == 0) return false;
        window.append(block, read);
        if (window.find(text, 0, n) != std::string::npos) return true;
        // With a text of 4 bytes, 3 are kept: enough to complete a match split between two reads,
        // and memory stays bounded for a large file.
        if (window.size() > n - 1) window.erase(0, window.size() - (n - 1));
    }
}

// Ends with the blank line that closes the Filedata headers, so the file's bytes must follow at
// once. The boundary is passed without its leading dashes, which the format adds.
WStringEx DamMultipartHead(const wchar_t* boundary, const wchar_t* uploadName, const wchar_t* sessionKey) {
    WStringEx head;
    head.Format(L"--%s\r\nContent-Disposition: form-data; name=\"Filename\"\r\n\r\n%s\r\n"
                L"--%s\r\nContent-Disposition: form-data; name=\"sessionKey\"\r\n\r\n%s\r\n"
                L"--%s\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"%s\"\r\n"
                L"Content-Type: application/octet-stream\r\n\r\n",
                boundary, uploadName, boundary, sessionKey ? sessionKey : L"", boundary, uploadName);
    return head;
}

// The leading line break ends the file's data and belongs to the delimiter, not to the file. The
// two dashes after the last boundary close the whole body, so nothing may be added after it.
WStringEx DamMultipartTail(const wchar_t* boundary) {
    WStringEx tail;
    tail.Format(L"\r\n--%s\r\nContent-Disposition: form-data; name=\"Upload\"\r\n\r\nSubmit Query\r\n--%s--", boundary,
                boundary);
    return tail;
}

WStringEx DamAssetAttributes(const wchar_t* path, const wchar_t* nickname, const wchar_t* profileId,
                             const SYSTEMTIME& today) {
    WStringEx extension = DamFileExtension(path);
    // The row wants "gz", not ".gz".
    if (!extension.IsEmpty()) extension = extension.Mid(1);
    WStringEx date;
    // Month comes first, with zero padding: 7 March 2011 becomes "03/07/2011".
    date.Format(L"%02u/%02u/%04u", static_cast<unsigned>(today.wMonth), static_cast<unsigned>(today.wDay),
                static_cast<unsigned>(today.wYear));
    WStringEx out;
    AppendRow(out, L"file_extension", L"string", extension);
    AppendRow(out, L"original_file_name", L"string", DamFileName(path));
    AppendRow(out, L"date_of_upload", L"string", date);
    AppendRow(out, L"owner_nickname", L"string", nickname);
    AppendRow(out, L"owner_profile_id", L"string", profileId);
    // The null label of the last row stops the loop, so new rows belong above it.
    for (const AttributeRow* row = kFixedRows; row->label; ++row) AppendRow(out, row->label, row->type, row->value);
    return out;
}

const wchar_t* DamPortalServiceNamespace() {
    // Being static, the string is built once and the returned pointer stays valid after the call;
    // callers must not free it.
    static const std::wstring ns = std::wstring(L"http://portal.") + kPCUNamespaceDomain + L"/services/FlexService";
    return ns.c_str();
}

const wchar_t* DamPortalBeanNamespace() {
    static const std::wstring ns = std::wstring(L"urn:") + kPCUNamespaceDomain + L"-portal-beans";
    return ns.c_str();
}

// The session key and upload name are escaped here, but the attributes go in as they are: they
// must already be markup from DamAssetAttributes, and escaping them again would turn their tags
// into text.
WStringEx DamImportRequest(const wchar_t* sessionKey, const wchar_t* uploadName, int categoryId,
                           const wchar_t* attributes) {
    WStringEx text;
    text.Format(L"<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                L"xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                L"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                L"<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                L"<ns0:importAsset xmlns:ns0=\"%s\">"
                L"<in0 xsi:type=\"xsd:string\">%s</in0>"
                L"<in1 xsi:type=\"xsd:string\">%s</in1>"
                L"<in2 xsi:type=\"xsd:int\">%d</in2>"
                L"<in3 xsi:type=\"xsd:int\">1</in3>"
                L"<in4 SOAP-ENC:arrayType=\"tns1:LabelValueBean[]\" xsi:type=\"SOAP-ENC:Array\" "
                L"xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:tns1=\"%s\">\n%s</in4>"
                L"</ns0:importAsset></SOAP-ENV:Body>\n</SOAP-ENV:Envelope>",
                DamPortalServiceNamespace(), static_cast<const wchar_t*>(DamEscapeText(sessionKey)),
                static_cast<const wchar_t*>(DamEscapeText(uploadName)), categoryId, DamPortalBeanNamespace(),
                attributes ? attributes : L"");
    return text;
}

// Null gives an empty string. Quotes are left alone, so the result suits element text but not an
// attribute value. Text that is already escaped would be escaped a second time.
WStringEx DamEscapeText(const wchar_t* text) {
    WStringEx out;
    for (const wchar_t* p = text; p && *p; ++p) {
        switch (*p) {
            case L'&': out += L"&amp;"; break;
            case L'<': out += L"&lt;"; break;
            case L'>': out += L"&gt;"; break;
            default: out += *p;
        }
    }
    return out;
}

// Each setter returns the source it replaced, so a test can put it back; passing null returns to
// the system source.
DamGuidSource DamSetGuidSource(DamGuidSource source) { return g_guidSource.exchange(source); }
DamBoundarySource DamSetBoundarySource(DamBoundarySource source) { return g_boundarySource.exchange(source); }
DamDateSource DamSetDateSource(DamDateSource source) { return g_dateSource.exchange(source); }

bool DamNewGuid(GUID& guid) {
    // The pointer is loaded once, so a change by another thread between the test and the call
    // cannot turn it null.
    DamGuidSource source = g_guidSource.load();
    return source ? source(guid) : SystemGuid(guid);
}

// An empty boundary from the system source is passed on unchanged and means failure.
WStringEx DamNewBoundary() {
    DamBoundarySource source = g_boundarySource.load();
    return source ? source() : SystemBoundary();
}

SYSTEMTIME DamToday() {
    // Cleared first, so a replacement source that sets only the day, month and year leaves the
    // other fields at zero.
    SYSTEMTIME today = {};
    DamDateSource source = g_dateSource.load();
    if (source)
        source(today);
    else
        SystemDate(today);
    return today;
}
