// The stand-in manager's job run: reads "qelm_params.xml", fetches the listed files into the
// job folder with their declared sizes, keeps the job's registry record, and records the run
// commands instead of running them (the format carries no hash or signature to check).

#include "qelm_job_runner.h"

#include <windows.h>
#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>
#include <wininet.h>

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace qelm {

namespace {

// The version-independent DOM document class.
const CLSID kDomDocument = {0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}};

// Unset, empty and longer than MAX_PATH all come back as an empty string, so callers treat them
// alike. For a value that does not fit, the call returns the size it needs, which is above
// MAX_PATH and caught by the second test.
std::wstring Environment(const wchar_t* name) {
    wchar_t value[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return std::wstring();
    return std::wstring(value, length);
}

// The override wins; otherwise the name is built on LogPath, so moving the main log moves this one
// too. The result is empty only when LogPath finds no path, and Record then drops its line.
std::wstring JobsLogPath() {
    std::wstring path = Environment(L"SNARV_QELM_JOBS_LOG");
    if (!path.empty()) return path;
    path = LogPath();
    return path.empty() ? path : path + L".jobs";
}

void Record(const std::wstring& text) {
    const std::wstring path = JobsLogPath();
    if (!path.empty()) AppendLine(path, text.c_str());
}

bool PlainFileName(const std::wstring& name);

// The id becomes the last part of a registry path in RunLoaded, so a backslash must not get in and
// add a level. The ASCII list does that; PlainFileName adds the device names and the ban on a
// final dot. "job-1.2" passes, while "nul.x" and "job." do not.
bool ValidJobId(const std::wstring& id) {
    if (id.empty() || id.size() > 64 || id == L"." || id == L".." || !PlainFileName(id)) return false;
    for (wchar_t c : id)
        if (!((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'.' ||
              c == L'_' || c == L'-'))
            return false;
    return true;
}

// A plain file name: no folder part, no drive, no parent step, nothing the shell reserves, and
// no device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case, any extension), which would
// open the device in place of a file.
bool PlainFileName(const std::wstring& name) {
    if (name.empty() || name.size() > 200 || name == L"." || name == L"..") return false;
    // Device names count up to the first dot, whatever follows: "con.tar.gz" gives "con". Without
    // a dot, find returns npos and the whole name is kept. Spaces before the dot are dropped next,
    // so "con .txt" is caught as well.
    std::wstring base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (wchar_t& c : base) c = static_cast<wchar_t>(towlower(c));
    if (base == L"con" || base == L"prn" || base == L"aux" || base == L"nul") return false;
    if (base.size() == 4 && base[3] >= L'1' && base[3] <= L'9' && (base.starts_with(L"com") || base.starts_with(L"lpt")))
        return false;
    // Windows strips a final dot or space when it opens a path, so such a name would end up as a
    // different file from the one checked here.
    return name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos && name.back() != L'.' && name.back() != L' ';
}

// Gives an absolute path with "." and ".." resolved and no final backslash, so that two spellings
// of one folder compare equal. It works on the text alone and does not ask whether the folder
// exists. The size limit of 3 in the loop keeps the backslash of a drive root such as "C:\". Empty
// means failure.
std::wstring Canonical(const std::wstring& path) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    std::wstring full(buffer, length);
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    return full;
}

// The quoted value after name (-file="...") or the digits after it (-launch=N).
std::wstring QuotedArgument(const std::wstring& line, const wchar_t* name) {
    const size_t at = line.find(name);
    if (at == std::wstring::npos) return std::wstring();
    const size_t start = at + wcslen(name);
    // The quote must follow the name directly. There is no escape for a quote inside the value,
    // and a missing closing quote gives an empty result, the same as no argument.
    if (start >= line.size() || line[start] != L'"') return std::wstring();
    const size_t end = line.find(L'"', start + 1);
    return end == std::wstring::npos ? std::wstring() : line.substr(start + 1, end - start - 1);
}

// A missing switch or one without digits gives 2, the trigger at which RunLoaded downloads but
// leaves the run commands alone. At most four digits are read, which keeps the value far from
// overflow: "-launch=3" gives 3 and "-launch=12345" gives 1234.
int LaunchTrigger(const std::wstring& line) {
    const size_t at = line.find(L"-launch=");
    if (at == std::wstring::npos) return 2;
    int value = 0;
    size_t i = at + 8;
    bool any = false;
    for (; i < line.size() && i < at + 12 && line[i] >= L'0' && line[i] <= L'9'; ++i, any = true)
        value = value * 10 + (line[i] - L'0');
    return any ? value : 2;
}

// Returns a copy, so nothing of the node is held afterwards. A missing attribute and an empty one
// both give an empty string; callers must refuse or replace that value themselves.
std::wstring Attribute(IXMLDOMNode* node, const wchar_t* name) {
    std::wstring value;
    IXMLDOMElement* element = nullptr;
    if (!node || FAILED(node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&element))) || !element)
        return value;
    BSTR attribute = SysAllocString(name);
    VARIANT v;
    VariantInit(&v);
    if (element->getAttribute(attribute, &v) == S_OK && V_VT(&v) == VT_BSTR && V_BSTR(&v)) value = V_BSTR(&v);
    VariantClear(&v);
    SysFreeString(attribute);
    element->Release();
    return value;
}

// Each node in the result carries a reference that the caller must give back through ReleaseAll. A
// query that fails or matches nothing gives an empty vector. The root itself must not be null.
std::vector<IXMLDOMNode*> Select(IXMLDOMNode* root, const wchar_t* xpath) {
    std::vector<IXMLDOMNode*> nodes;
    BSTR query = SysAllocString(xpath);
    IXMLDOMNodeList* list = nullptr;
    if (root->selectNodes(query, &list) == S_OK && list) {
        IXMLDOMNode* node = nullptr;
        while (list->nextNode(&node) == S_OK && node) nodes.push_back(node);
        list->Release();
    }
    SysFreeString(query);
    return nodes;
}

void ReleaseAll(std::vector<IXMLDOMNode*>& nodes) {
    for (IXMLDOMNode* node : nodes) node->Release();
    nodes.clear();
}

bool ReadFileBytes(const std::wstring& path, std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size = {};
    // The limit is 4 MiB, and a file of exactly 4194304 bytes is already refused. It also keeps
    // the size within the DWORD that ReadFile takes.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < (4 << 20);
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        // An empty file succeeds without a read. A short read counts as failure, so the caller
        // never searches a partly filled buffer.
        ok = bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
                               read == bytes.size());
    }
    CloseHandle(file);
    return ok;
}

// One download entry, with name already settled from "saveas" or the URL. A size of -1 means that
// none was declared, which RunLoaded refuses.
struct Download {
    std::wstring url;
    std::wstring name;
    long long size = 0;
};

std::wstring LastPathComponent(std::wstring url) {
    // The query and fragment go first because they may hold slashes of their own: "a/b.zip?x=c/d"
    // must give "b.zip", not "d". A URL ending in a slash gives an empty name, which PlainFileName
    // refuses.
    const size_t cut = url.find_first_of(L"?#");
    if (cut != std::wstring::npos) url.resize(cut);
    const size_t slash = url.rfind(L'/');
    return slash == std::wstring::npos ? url : url.substr(slash + 1);
}

// GET with the declared size as the bound: more or fewer bytes than declared is a failure.
bool Fetch(HINTERNET session, const Download& item, const std::wstring& target) {
    HINTERNET request = InternetOpenUrlW(session, item.url.c_str(), nullptr, 0,
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI |
                                             INTERNET_FLAG_NO_COOKIES,
                                         0);
    if (!request) return false;
    DWORD status = 0, length = sizeof(status);
    // Only status 200 counts, so the body of an error page is never stored under the target's
    // name.
    bool ok = HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr) &&
              status == 200;
    // The data goes to a neighbouring ".part" file and takes the target's name only once complete,
    // so a broken transfer leaves an existing target as it was.
    const std::wstring part = target + L".part";
    HANDLE file = INVALID_HANDLE_VALUE;
    if (ok) file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ok = ok && file != INVALID_HANDLE_VALUE;
    long long total = 0;
    while (ok) {
        char buffer[16384];
        DWORD read = 0;
        if (!InternetReadFile(request, buffer, sizeof(buffer), &read)) ok = false;
        if (!ok || read == 0) break;
        total += read;
        DWORD written = 0;
        // The total is tested before the write, so no more than the declared size reaches the
        // disk. With a size of 20000, a block that brings the total to 20001 ends the transfer
        // unwritten. Too few bytes show up only after the loop.
        if (total > item.size || !WriteFile(file, buffer, read, &written, nullptr) || written != read) ok = false;
    }
    // The file was opened without sharing, so it must be closed before the rename or the delete
    // below can work.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    InternetCloseHandle(request);
    ok = ok && total == item.size && MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!ok) DeleteFileW(part.c_str());
    return ok;
}

// Lets RunLoaded skip files already in place, so a repeated run fetches only those that are
// missing or of another length. The high half is widened before the shift, since a 32-bit value
// cannot be shifted by 32.
bool FileHasSize(const std::wstring& path, long long size) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    return ((static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == size;
}

// Creates any missing levels of the key under the current user. RunLoaded writes 0 for a new job,
// 1 once its downloads are in place and 3 once its run commands are recorded. A registry failure
// is silent and does not stop the job.
void WriteState(const std::wstring& pendingKey, DWORD state) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, pendingKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExW(key, L"state", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&state), sizeof(state));
    RegCloseKey(key);
}

// False when the key or value is missing or is not a DWORD; RunLoaded takes that to mean a job it
// has not seen before.
bool ReadState(const std::wstring& pendingKey, DWORD& state) {
    DWORD size = sizeof(state), type = 0;
    return RegGetValueW(HKEY_CURRENT_USER, pendingKey.c_str(), L"state", RRF_RT_REG_DWORD, &type, &state, &size) ==
           ERROR_SUCCESS;
}

// Writes one value per download, named by its index and holding a new GUID as text: three
// downloads give "0", "1" and "2". The byte count includes the terminating null, as REG_SZ data
// should.
void WriteSubJobs(const std::wstring& pendingKey, size_t count) {
    HKEY key = nullptr;
    const std::wstring subKey = pendingKey + L"\\SubJobs";
    if (RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    for (size_t n = 0; n < count; ++n) {
        GUID guid = {};
        CoCreateGuid(&guid);
        wchar_t text[64] = {};
        StringFromGUID2(guid, text, 64);
        const std::wstring name = std::to_wstring(n);
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

// Every check comes before the first download, so one bad entry means that nothing is fetched. The
// document stays the caller's; the nodes selected here are released here, also on the early
// return.
void RunLoaded(IXMLDOMDocument* document, const std::wstring& paramsPath, int trigger) {
    std::vector<IXMLDOMNode*> roots = Select(document, L"/qelm_params");
    if (roots.empty()) {
        Record(L"refused: no qelm_params in " + paramsPath);
        return;
    }
    IXMLDOMNode* root = roots.front();
    const std::wstring id = Attribute(root, L"id"), baseKey = Attribute(root, L"base_regkey");
    // Both folders go through Canonical and are then compared without regard to case, so
    // "c:\Jobs\7\" matches a parameter file in "C:\jobs\7".
    const std::wstring folder = Canonical(Attribute(root, L"download_dir"));
    const std::wstring fileFolder = Canonical(paramsPath.substr(0, paramsPath.find_last_of(L'\\')));
    // The job's folder is the one its parameter file lies in; nothing is written elsewhere.
    if (!ValidJobId(id) || baseKey.empty() || baseKey.find(L"..") != std::wstring::npos || folder.empty() ||
        CompareStringOrdinal(folder.c_str(), -1, fileFolder.c_str(), -1, TRUE) != CSTR_EQUAL) {
        Record(L"refused: job " + id + L" (id, base key or folder)");
        ReleaseAll(roots);
        return;
    }
    std::vector<Download> downloads;
    std::vector<IXMLDOMNode*> nodes = Select(document, L"/qelm_params/downloads/download");
    bool valid = true;
    for (IXMLDOMNode* node : nodes) {
        Download item;
        item.url = Attribute(node, L"url");
        const std::wstring saveas = Attribute(node, L"saveas");
        item.name = saveas.empty() ? LastPathComponent(item.url) : saveas;
        const std::wstring size = Attribute(node, L"size");
        wchar_t* end = nullptr;
        // When the attribute is empty, end stays null and the size is -1. Otherwise end must reach
        // the terminating null, so "12x" is refused, while "0" is a valid size.
        item.size = size.empty() ? -1 : wcstoll(size.c_str(), &end, 10);
        // Searching backwards from position 0 tests the start of the string only. The match is
        // case-sensitive.
        const bool web = item.url.rfind(L"http://", 0) == 0 || item.url.rfind(L"https://", 0) == 0;
        if (!web || !PlainFileName(item.name) || item.size < 0 || !end || *end) {
            Record(L"refused: download " + item.url + L" as " + item.name);
            valid = false;
        }
        // A refused entry is still added: the loop goes on to record every bad one, and the count
        // passed to WriteSubJobs covers them all. The cleared flag keeps the list from being
        // fetched.
        downloads.push_back(item);
    }
    ReleaseAll(nodes);
    const std::wstring pendingKey = baseKey + L"\\Qelm\\PendingJobs\\" + id;
    DWORD state = 0;
    // Must be read before the first WriteState, which would make every job look known. A known job
    // keeps its state and the GUIDs it was first given.
    const bool known = ReadState(pendingKey, state);
    if (!known) {
        WriteState(pendingKey, 0);
        WriteSubJobs(pendingKey, downloads.size());
    }
    if (valid) {
        HINTERNET session = InternetOpenW(L"TobekDownloadMgr", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        DWORD timeout = 15000;
        if (session) {
            InternetSetOptionW(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
            InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
        }
        for (const Download& item : downloads) {
            const std::wstring target = folder + L"\\" + item.name;
            // Tested before the session, so a job whose files are all in place succeeds even when
            // no session could be opened.
            if (FileHasSize(target, item.size)) continue;
            if (!session || !Fetch(session, item, target)) {
                Record(L"download failed: " + item.url);
                // The first failure ends the run with the state unchanged. Files fetched earlier
                // stay, and the next run passes over them by size.
                valid = false;
                break;
            }
            Record(L"downloaded: " + item.url + L" -> " + target + L" (" + std::to_wstring(item.size) + L" bytes)");
        }
        if (session) InternetCloseHandle(session);
    }
    if (valid) {
        // At trigger 2 the state moves only from 0 to 1, so repeating the download step does not
        // set back a job already at 3. Any other trigger records the commands in document order
        // and writes 3, whatever the state was.
        if (trigger == 2) {
            // Downloaded: the install waits for the job's trigger.
            if (!known || state == 0) WriteState(pendingKey, 1);
        } else {
            std::vector<IXMLDOMNode*> commands = Select(document, L"/qelm_params/runcommands/runcommand");
            for (IXMLDOMNode* command : commands)
                Record(L"runcommand (not run): " + Attribute(command, L"name") + L" " + Attribute(command, L"param"));
            ReleaseAll(commands);
            WriteState(pendingKey, 3);
        }
    }
    ReleaseAll(roots);
}

}  // namespace

std::wstring LogPath() {
    std::wstring path = Environment(L"SNARV_QELM_LOG");
    if (!path.empty()) return path;
    wchar_t module[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return std::wstring();
    path.assign(module, length);
    const size_t slash = path.find_last_of(L'\\');
    // Keeps the backslash, so the file name can be appended directly.
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + L"Qelm.log";
}

void AppendLine(const std::wstring& path, const wchar_t* text) {
    const int wide = static_cast<int>(wcslen(text));
    // The first call only measures. Because the length is passed in, the count has no terminating
    // null, and an empty text gives 0 and so a bare line end.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, wide, nullptr, 0, nullptr, nullptr);
    std::string line(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, wide, line.data(), bytes, nullptr, nullptr);
    // A line break inside the command line would forge a second record.
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    line += "\r\n";
    // Two managers started at once append whole lines: FILE_APPEND_DATA writes at the end.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

int ExitCode() {
    const std::wstring text = Environment(L"SNARV_QELM_EXIT_CODE");
    // Nine digits at most, so the largest value, 999999999, fits an int. A sign, a space or a
    // letter anywhere gives 0.
    if (text.empty() || text.size() > 9) return 0;
    int code = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return 0;
        code = code * 10 + (c - L'0');
    }
    return code;
}

// The raw bytes are checked before COM is started, so a refused file never reaches the parser.
// Failures to read or parse go to the job record; a missing -file argument or a COM failure ends
// quietly.
void RunJob(const wchar_t* commandLine) {
    const std::wstring line(commandLine ? commandLine : L"");
    const std::wstring paramsPath = QuotedArgument(line, L"-file=");
    if (paramsPath.empty()) return;
    std::string bytes;
    if (!ReadFileBytes(paramsPath, bytes)) {
        Record(L"refused: cannot read " + paramsPath);
        return;
    }
    // The engine would accept a DTD whatever it is told; a job file holding one is not read.
    if (bytes.find("<!DOCTYPE") != std::string::npos || bytes.find("<!doctype") != std::string::npos) {
        Record(L"refused: document type declaration in " + paramsPath);
        return;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
    IXMLDOMDocument* document = nullptr;
    if (SUCCEEDED(CoCreateInstance(kDomDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                   reinterpret_cast<void**>(&document))) &&
        document) {
        // With asynchronous loading off, load returns only after parsing is finished, so its
        // result can be trusted to cover the whole document.
        document->put_async(VARIANT_FALSE);
        document->put_resolveExternals(VARIANT_FALSE);
        VARIANT source;
        VariantInit(&source);
        V_VT(&source) = VT_BSTR;
        V_BSTR(&source) = SysAllocString(paramsPath.c_str());
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (SUCCEEDED(document->load(source, &loaded)) && loaded == VARIANT_TRUE)
            RunLoaded(document, paramsPath, LaunchTrigger(line));
        else
            Record(L"refused: not well-formed " + paramsPath);
        // Frees the path string held by the variant. The document must likewise be released before
        // CoUninitialize, which may unload the library that implements it.
        VariantClear(&source);
        document->Release();
    }
    CoUninitialize();
}

}  // namespace qelm
