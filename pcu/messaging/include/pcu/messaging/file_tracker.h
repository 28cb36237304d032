#pragma once
// File tracking: name, version and checksum of the installed products' files, as the
// key-encoded "ft" request part and as the plain file information manifest.

#include <pcu/messaging/tracker.h>

#include <vector>

class CPCUPrivilegeCore;

namespace TBQPCU {

// One listed file: the folder it is looked for in and its name as listed.
struct CTrackedFile {
    WStringEx folder;  // may be empty: the name is then used alone
    WStringEx name;
    WStringEx Path() const;
};

class CFileTracker : public WTracker {
public:
    CFileTracker();
    ~CFileTracker() override;

    // The "ft" part: one property bag a listed file.
    WStringEx BuildRequest() override;
    // Reports no counts, so there is nothing to forget.
    void ClearReported() override;
    virtual WStringEx BuildManifest();
    virtual void SetCore(CPCUPrivilegeCore* core);

    // The listed files: the hook library and the program beside the main core's install
    // folder, then every core's product file.
    std::vector<CTrackedFile> GetTrackedFiles() const;

    static WStringEx BuildRequestFor(const std::vector<CTrackedFile>& files);
    static WStringEx BuildManifestFor(const std::vector<CTrackedFile>& files);
    static WStringEx BuildPropertyBag(const CTrackedFile& file, BYTE key);
    static WStringEx BuildFileInfoEntry(const CTrackedFile& file);
    // Low 8 bits of the first number of the generator seeded with the current second.
    static BYTE MakeBagKey();

    // The first file of the list, looked for in the main core's install folder.
    static constexpr const wchar_t* kFirstTrackedFile = L"Snarvhk.dll";

private:
    CPCUPrivilegeCore* m_pCore = nullptr;  // not owned
};

// Lower-cased, UTF-8, every byte XOR-ed with key and written as two upper-case hex digits.
WStringEx EncodeTrackedValue(const wchar_t* text, BYTE key);
// CRC-32 (IEEE 802.3, as zlib) of a file's contents; false when it cannot be read.
bool PCUFileChecksum(const wchar_t* path, DWORD& checksum);
// The CRC-32 of a byte run, continuing from crc (0 to start).
DWORD PCUCrc32(const void* data, size_t length, DWORD crc = 0);

}  // namespace TBQPCU
