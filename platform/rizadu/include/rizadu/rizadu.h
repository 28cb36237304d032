#pragma once
// The maker's filter library as the program uses it: the global filter manager, its set-up
// block and host-service record, and the catalogue of export filters that the Destination
// page lists (FILTERDATALIST). The encoders themselves live beside the catalogue.

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

// ---- Set-up ---------------------------------------------------------------------------------

// The block WFilterManager::Setup takes; Size must be sizeof(SETUPFM) (616).
struct SETUPFM {
    UINT32 Size;
    UINT32 Flags;                 // the program passes 0x200A; kept, not interpreted
    wchar_t AppName[260];         // NUL-terminated within the array
    void* Reserved;               // null
    const wchar_t* IniPath;       // the program's INI file (copied; may be null)
    BYTE Reserved2[72];
};
static_assert(sizeof(SETUPFM) == 616, "the set-up block is 616 bytes");
using FILTERMANAGER_SETUP = SETUPFM;

// The host-service record: pointer-sized slots, slot N the N-th function pointer. The
// library starts every slot as null and hands the record to the host's fill function at
// Setup; the host writes the slots it serves.
struct QUVLIBSCB {
    enum : int { SlotCount = 256 };
    void* Slot[SlotCount];
};
struct PI_CWRAPPER;
using QUVLIBSCB_FILLPROC = void (*)(QUVLIBSCB* record);
using PI_CWRAPPER_FILLPROC = void (*)(PI_CWRAPPER* record);

// ---- Filter list ----------------------------------------------------------------------------

// Query flags of WFilterManager::GetFiltersList:
//  - the low byte holds colour-capability bits (the bit of a colour type: 0x01 black and white,
//    0x02 4-bit palette, 0x04 8-bit palette, 0x10 24-bit, 0x40 32-bit, 0x80 grey). A filter is
//    listed when it supports one of the given bits; no bit at all (an unknown colour type)
//    lists every filter of the asked kind;
//  - FLT_QUERY_EXPORT asks for filters that can write (this library has no import filters:
//    a query without it lists nothing);
//  - FLT_QUERY_STILL asks for still-image filters, FLT_QUERY_ANIMATION for animation filters
//    (every multi-frame filter, capability FLT_CAP_MULTIFRAME or FLT_CAP_MULTIFRAME_FRAMES);
//    neither bit lists both kinds.
// Still images pass (colour bit | 0x6000), animations (colour bit | 0x22000).
enum : unsigned {
    FLT_QUERY_COLOR_MASK = 0x00FF,
    FLT_QUERY_EXPORT = 0x2000,
    FLT_QUERY_STILL = 0x4000,
    FLT_QUERY_ANIMATION = 0x20000,
};

// Colour-capability bits of a filter and of a compression entry.
enum : unsigned {
    FLT_COLOR_BW = 0x01,
    FLT_COLOR_4BIT = 0x02,
    FLT_COLOR_8BIT = 0x04,
    FLT_COLOR_24BIT = 0x10,
    FLT_COLOR_32BIT = 0x40,
    FLT_COLOR_GRAY = 0x80,
};

// Frame capabilities: 0 for a still filter; FLT_CAP_ONEFRAME (one frame per export; no filter
// of this library has it), FLT_CAP_MULTIFRAME (all frames in one export, AVI) and
// FLT_CAP_MULTIFRAME_FRAMES (all frames in one export, each with its own delay and colour
// table: animated GIF).
enum : unsigned {
    FLT_CAP_ONEFRAME = 0x4000,
    FLT_CAP_MULTIFRAME = 0x20000,
    FLT_CAP_MULTIFRAME_FRAMES = 0x40000,
};

// Filter ids.
enum : int {
    FLT_ID_AVI = 1536,            // AVI of DIB frames
    FLT_ID_AVI_MSVIDEO1 = 1551,   // AVI in Microsoft Video 1 (width a multiple of 4)
    FLT_ID_GIF_ANIMATED = 1552,   // animated GIF
    FLT_ID_BMP = 1800,
    FLT_ID_GIF = 1801,
    FLT_ID_JPEG = 1802,
    FLT_ID_PNG = 1803,
    FLT_ID_TIFF = 1804,
    FLT_ID_VRX = 1808,            // the native still format (a PNG stream)
};

// One entry of a filter's compression list: the colour types it serves and its name.
struct FLTCOMPRESSION {
    unsigned Mask;
    std::wstring Name;
};

// What GetFiltersList fills. Layout:
//  - string pairs: description, NUL, pattern, NUL, for each listed filter in order, then an
//    empty description and an empty pattern (a walk ends at the first empty one);
//  - the filter ids, one per listed filter;
//  - the compression blob: per listed filter, a 16-bit count n, then n entries of a 16-bit
//    colour-capability mask followed by the NUL-terminated wide name (little-endian, packed,
//    no padding), with its size in bytes so readers stay within it.
class FILTERDATALIST {
public:
    FILTERDATALIST();
    void Clear();

    int Count() const { return static_cast<int>(ids_.size()); }
    // Null for a position outside 0..Count()-1.
    const wchar_t* Description(int index) const;
    const wchar_t* Pattern(int index) const;
    // 0 for a position outside the list.
    int FilterId(int index) const;
    // Position of a filter id, -1 when not listed.
    int IndexOf(int filterId) const;

    // The string pairs as one block (always ends with the empty pair).
    const wchar_t* StringPairs() const { return strings_.data(); }
    const BYTE* CompressionData() const { return blob_.data(); }
    size_t CompressionDataSize() const { return blob_.size(); }
    // The compression list of the filter at a position, read with ReadCompressionList.
    bool GetCompressions(int index, std::vector<FLTCOMPRESSION>* out) const;

    // Used by the filter manager to build the list.
    void Append(const wchar_t* description, const wchar_t* pattern, int filterId,
                const std::vector<FLTCOMPRESSION>& compressions);

private:
    void Reset();
    std::vector<wchar_t> strings_;
    std::vector<size_t> offsets_;  // start of each description in strings_
    std::vector<int> ids_;
    std::vector<BYTE> blob_;
};

// Reads the compression list of the filter at position `index` from a compression blob of
// `size` bytes, never reading outside it. False (and an empty list) for a null blob, a
// negative index, an index past the blob's lists, or a list that runs past the end or holds
// a name without its terminator.
bool ReadCompressionList(const void* blob, size_t size, int index, std::vector<FLTCOMPRESSION>* out);

// One filter of the catalogue.
struct FILTERINFO {
    int FilterId;
    const wchar_t* Description;   // "PNG - Portable Network Graphics (*.png)"
    const wchar_t* Pattern;       // "*.png"
    const wchar_t* Extension;     // "png"
    unsigned ColorCaps;           // FLT_COLOR_* bits
    unsigned FrameCaps;           // FLT_CAP_* (0 for a still filter)
};

// ---- The filter manager -------------------------------------------------------------------

class WFilterManager {
public:
    // The program's global is made without a block (constant-initialised, so it exists before
    // any static initialisation runs) and set up during start-up. With a block, the manager
    // is set up at once, as by Setup.
    constexpr WFilterManager() = default;
    constexpr explicit WFilterManager(std::nullptr_t) {}
    explicit WFilterManager(const SETUPFM* setup) { if (setup) Setup(setup); }
    WFilterManager(const WFilterManager&) = delete;
    WFilterManager& operator=(const WFilterManager&) = delete;

    // Registers the host's fill functions, called by every later Setup (the program does this
    // during static initialisation). Either may be null.
    static void SetInitCalls(QUVLIBSCB_FILLPROC hostServices, PI_CWRAPPER_FILLPROC wrapper);

    // Sets the manager up from the block: 1 on success; 0 for a null block, a Size other than
    // 616, an application name without its terminator or an INI path of 1024 characters or
    // more (the manager is then left as it was). Resets the host-service record to nulls and
    // hands it to the registered fill function. A second Setup replaces the first.
    int Setup(const SETUPFM* setup);
    // Harmless when not set up.
    void ShutDown();
    bool IsSetUp() const;

    // Replaces the list's contents with the filters that the flags ask for (see the query
    // flags above), in catalogue order. `first` is reserved (null); mode must be 1 (the full
    // list: strings, ids and compressions). 1 on success, also for an empty result; 0 when
    // the manager is not set up, the list is null or the mode is not 1 (the list is then
    // cleared).
    int GetFiltersList(void* first, FILTERDATALIST* list, unsigned flags, int mode);

    // The catalogue entry of a filter id; false when unknown.
    bool GetFilterInfo(int filterId, FILTERINFO* info) const;

    unsigned GetSetupFlags() const { return flags_; }
    const wchar_t* GetAppName() const { return appName_; }
    const wchar_t* GetIniPath() const { return iniPath_; }
    const QUVLIBSCB& GetHostServices() const { return services_; }

private:
    bool setUp_ = false;
    unsigned flags_ = 0;
    wchar_t appName_[260] = {};
    wchar_t iniPath_[1024] = {};
    QUVLIBSCB services_ = {};
};

// The program's filter manager.
extern WFilterManager g_FilterManager;

// The whole catalogue in list order (still filters, then animation filters), and its size.
const FILTERINFO* FLTGetCatalogue(int* count);
