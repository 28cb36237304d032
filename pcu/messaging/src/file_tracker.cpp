// File tracking: the listed product files, their version and CRC-32 checksum, the key-encoded
// "ft" request part and the plain file information manifest for the message filter.

#include <pcu/messaging/file_tracker.h>

#include <pcu/front_utilities.h>
#include <pcu/pcu_core.h>
#include <pcu/pcu_core_base.h>

#include <win/handles.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace TBQPCU {

namespace {

// Gives Format the plain pointer its %s expects. The temporaries passed through here live until
// the end of the whole Format statement, but the pointer must not be kept longer.
const wchar_t* Text(const WStringEx& s) { return s; }

// Empty when there is no core or it reports an error; CTrackedFile::Path then yields the bare file
// name.
WStringEx InstallFolderOf(WPCUCoreBase* core) {
    wchar_t folder[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!core || core->GetInstallFolder(folder, &size) != 0) return WStringEx();
    WStringEx text(folder);
    while (!text.IsEmpty() && (text.GetAt(text.GetLength() - 1) == L'\\' || text.GetAt(text.GetLength() - 1) == L'/'))
        text = text.Left(text.GetLength() - 1);
    return text;
}

struct FileProperties {
    WStringEx version;
    WStringEx checksum;
};

// A version or checksum that cannot be read stays empty, and the file is still reported with that
// empty value.
FileProperties ReadProperties(const CTrackedFile& file) {
    FileProperties properties;
    const WStringEx path = file.Path();
    wchar_t version[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (PCUGetFileVersion(path, version, &size) == 1) properties.version = version;
    DWORD crc = 0;
    if (PCUFileChecksum(path, crc)) properties.checksum.Format(L"%x", static_cast<unsigned>(crc));
    return properties;
}

}  // namespace

WStringEx CTrackedFile::Path() const { return folder.IsEmpty() ? name : folder + L"\\" + name; }

// The usual reflected CRC-32. Pass 0 for the first block and the previous result for each further
// one: the complement on entry undoes the one on exit, so chunks give the same value as one whole
// buffer. The text "123456789" gives CBF43926.
DWORD PCUCrc32(const void* data, size_t length, DWORD crc) {
    static DWORD table[256];
    // The initialiser of a function static runs once even with several threads, so the table is
    // complete before it is used.
    static const bool ready = [] {
        for (DWORD n = 0; n < 256; ++n) {
            DWORD c = n;
            // One step per bit of the index. For n = 0x80 seven shifts bring the set bit to the
            // bottom and the eighth step gives 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return true;
    }();
    (void)ready;
    const BYTE* p = static_cast<const BYTE*>(data);
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool PCUFileChecksum(const wchar_t* path, DWORD& checksum) {
    if (!path || !*path) return false;
    // Full sharing lets files be read that another process holds open for writing or deletion.
    win::KernelHandle file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        // The failure value is not null, so it is released to keep the wrapper from closing it.
        file.release();
        return false;
    }
    if (!file) return false;
    DWORD crc = 0;
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return false;
        if (read == 0) break;
        crc = PCUCrc32(buffer.data(), read, crc);
    }
    // Set only after the whole file was read, so a failure leaves the caller's value alone. An
    // empty file succeeds with 0.
    checksum = crc;
    return true;
}

// Lower-cases the text, converts it to UTF-8, XORs each byte with the key and writes two hex
// digits per byte. "A" with key 1 becomes 0x61, then 0x60, then "60". Decoding needs the same key,
// and the original letter case is lost.
WStringEx EncodeTrackedValue(const wchar_t* text, BYTE key) {
    WStringEx out;
    if (!text || !*text) return out;
    WStringEx lower(text);
    lower.MakeLower();
    // The explicit length leaves the terminator out of the count, so it is not encoded either.
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, lower, lower.GetLength(), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return out;
    std::string utf8(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, lower, lower.GetLength(), utf8.data(), bytes, nullptr, nullptr);
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    wchar_t* p = out.GetBuffer(bytes * 2 + 1);
    for (int i = 0; i < bytes; ++i) {
        const BYTE b = static_cast<BYTE>(utf8[static_cast<size_t>(i)]) ^ key;
        p[2 * i] = kHex[b >> 4];
        p[2 * i + 1] = kHex[b & 0x0F];
    }
    p[bytes * 2] = L'\0';
    out.ReleaseBuffer(bytes * 2);
    return out;
}

CFileTracker::CFileTracker() = default;
CFileTracker::~CFileTracker() = default;

// Nothing to forget: each request is built afresh from the files on disk.
void CFileTracker::ClearReported() {}

void CFileTracker::SetCore(CPCUPrivilegeCore* core) { m_pCore = core; }

// Lists files without checking that they exist and without removing duplicates. With no core set,
// the list is just the first fixed name and the running module.
std::vector<CTrackedFile> CFileTracker::GetTrackedFiles() const {
    std::vector<CTrackedFile> files;
    WPCUCoreBase* main = m_pCore ? m_pCore->GetMainCore() : nullptr;
    const WStringEx mainFolder = InstallFolderOf(main);
    files.push_back(CTrackedFile{mainFolder, kFirstTrackedFile});

    // The module that holds this code: the program itself.
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&PCUCrc32), &self);
    wchar_t modulePath[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(self, modulePath, MAX_PATH);
    // A return equal to MAX_PATH means the path was cut off; such a module is left out.
    if (length > 0 && length < MAX_PATH) {
        const WStringEx path(modulePath);
        const int slash = path.ReverseFind(L'\\');
        files.push_back(slash >= 0 ? CTrackedFile{path.Left(slash), path.Mid(slash + 1)} : CTrackedFile{{}, path});
    }

    // The product id serves as the file name within the core's install folder.
    if (main) files.push_back(CTrackedFile{mainFolder, main->GetProductId()});
    if (WPCUCoreMap::KeyMap* keyed = m_pCore ? m_pCore->GetCoreKeyMap() : nullptr) {
        for (const auto& [key, core] : *keyed) {
            (void)key;
            if (core) files.push_back(CTrackedFile{InstallFolderOf(core), core->GetProductId()});
        }
    }
    return files;
}

// The seed is the time in seconds, so calls within the same second return the same key. Decoding
// does not depend on keys being different, because each prop element carries its own.
BYTE CFileTracker::MakeBagKey() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return static_cast<BYTE>(std::rand() & 0xFF);
}

// One key encodes the names and values of a bag and is written beside them in decimal. The two
// arrays are matched by index, so their order must stay the same.
WStringEx CFileTracker::BuildPropertyBag(const CTrackedFile& file, BYTE key) {
    const FileProperties properties = ReadProperties(file);
    const wchar_t* names[] = {L"filename", L"version", L"checksum"};
    const WStringEx* values[] = {&file.name, &properties.version, &properties.checksum};
    WStringEx lines;
    for (int i = 0; i < 3; ++i) {
        WStringEx line;
        // Hex digits need no escaping; the encoding already hides the values.
        line.Format(L"<prop key=\"%d\" name=\"%s\" value=\"%s\" />\n", static_cast<int>(key),
                    Text(EncodeTrackedValue(names[i], key)), Text(EncodeTrackedValue(*values[i], key)));
        lines += line;
    }
    return L"<pbag>\n" + lines + L"</pbag>\n";
}

// The unencoded counterpart of BuildPropertyBag. Name and version are escaped; the checksum is hex
// digits or empty and needs no escaping.
WStringEx CFileTracker::BuildFileInfoEntry(const CTrackedFile& file) {
    const FileProperties properties = ReadProperties(file);
    WStringEx line;
    line.Format(L"<fileinfo  filename=\"%s\" version=\"%s\" checksum=\"%s\" />\n", Text(PCUEscapeXmlValue(file.name)),
                Text(PCUEscapeXmlValue(properties.version)), Text(properties.checksum));
    return line;
}

// An empty list still gives a complete request element with empty pbags, not empty text.
WStringEx CFileTracker::BuildRequestFor(const std::vector<CTrackedFile>& files) {
    WStringEx bags;
    for (const CTrackedFile& file : files) bags += BuildPropertyBag(file, MakeBagKey());
    WStringEx part;
    part.Format(L"<request version=\"1\" type=\"ft\">\n<pbags>\n%s</pbags>\n</request>\n", Text(bags));
    return part;
}

WStringEx CFileTracker::BuildManifestFor(const std::vector<CTrackedFile>& files) {
    WStringEx lines;
    for (const CTrackedFile& file : files) lines += BuildFileInfoEntry(file);
    WStringEx manifest;
    manifest.Format(L"<fileinfomanifest version=\"1\">\n<fileinfolist>\n%s</fileinfolist>\n</fileinfomanifest>\n",
                    Text(lines));
    return manifest;
}

// Collects the list and reads every file in full on each call, as BuildManifest does, so the cost
// grows with the size of the files.
WStringEx CFileTracker::BuildRequest() { return BuildRequestFor(GetTrackedFiles()); }

WStringEx CFileTracker::BuildManifest() { return BuildManifestFor(GetTrackedFiles()); }

}  // namespace TBQPCU
