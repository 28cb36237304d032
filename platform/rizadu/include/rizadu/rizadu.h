#pragma once
// The maker's filter library as the program uses it: the global filter manager, its set-up
// block and host-service record, and the catalogue of export filters that the Destination
// page lists (FILTERDATALIST). The encoders themselves live beside the catalogue.

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

struct _RIMAGE;  // the raster library's image (quvrip)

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

// ---- The transfer record of one import or export ------------------------------------------

// Flags of FLTCLIPDATA::Flags. A still export passes FLT_CLIP_STILL_EXPORT (0x800024), an
// animation export to a multi-frame filter FLT_CLIP_MOVIE_EXPORT (0x10040004).
enum : UINT32 {
    FLT_CLIP_EXPORT = 0x00000004,          // the record describes an export
    FLT_CLIP_SINGLE_IMAGE = 0x00000020,    // one image per export call
    FLT_CLIP_FRAME_SEQUENCE = 0x00040000,  // frames follow one another (FrameIndex counts them)
    FLT_CLIP_BGR_PALETTE = 0x00800000,     // Palette holds PaletteCount blue, green, red triples
    FLT_CLIP_MULTIFRAME = 0x10000000,      // every frame of the file goes through one export
    FLT_CLIP_STILL_EXPORT = FLT_CLIP_BGR_PALETTE | FLT_CLIP_SINGLE_IMAGE | FLT_CLIP_EXPORT,
    FLT_CLIP_MOVIE_EXPORT = FLT_CLIP_MULTIFRAME | FLT_CLIP_FRAME_SEQUENCE | FLT_CLIP_EXPORT,
};

// Values of FLTCLIPDATA::Operation.
enum : INT32 {
    FLT_OPERATION_IMPORT = 0,
    FLT_OPERATION_EXPORT = 1,
};

struct FLTEXPORTSESSION;  // the library's state of an export between ExportClip and EndExport

// FLTCLIPDATA: what the caller fills for an export (or an import) and hands to the filter
// manager. The layout is fixed (the offsets in the comments), since filters and hosts share
// the record; reserved bytes are zero. A new record is zero-filled.
//
// For an export the caller sets: Flags, Operation, Planes, Width, Height, BitsPerPlane,
// BitsPerPixel, HRes, VRes, Compression, FilterId (0: chosen by the file name's extension),
// PaletteCount and Palette (for paletted, grey and black-and-white images; null takes the
// image's own palette), RasterSource = 1, Owner, ImageType, Image and the file name
// (SetFileName). Multi-frame exports also set FrameCount, FrameDelay and FrameIndex.
//
// Palette is the caller's: the library reads it and never frees it, and a copy of the record
// shares it. Block (0x158) is a block a filter may leave for its caller (allocated with
// malloc; the caller frees it with free and sets it back to null); no filter of this
// library leaves one. The file name is owned by the record and copied with it. Copies never
// take over an export in progress: a copied record has none, and an assignment keeps the
// target's own.
class FLTCLIPDATA {
public:
    FLTCLIPDATA();
    FLTCLIPDATA(const FLTCLIPDATA& other);
    FLTCLIPDATA& operator=(const FLTCLIPDATA& other);
    // Ends (discards) an export still in progress; frees the file name.
    ~FLTCLIPDATA();

    // Copies the name (null or "" clears it). False when no memory could be had.
    bool SetFileName(const wchar_t* fileName);
    // The file name, "" when none was set. Valid until the next SetFileName or the record's end.
    const wchar_t* GetFileName() const;

    // The text of the last failure of ExportClip, EndExport or a host callback on this record
    // ("" when the last call succeeded).
    const wchar_t* GetErrorMsg() const;
    // Used by the library (and filters) to report a failure; null or "" clears the text.
    void SetErrorMsg(const wchar_t* text);

    UINT32 StructSize;        // 0x000 sizeof(FLTCLIPDATA)
    UINT32 Reserved004;
    UINT32 Flags;             // 0x008 FLT_CLIP_*
    UINT32 Reserved00C;
    INT32 Operation;          // 0x010 FLT_OPERATION_EXPORT (1)
    INT32 Planes;             // 0x014 colour planes: 1
    INT32 Reserved018;
    INT32 Width;              // 0x01C pixels
    INT32 Height;             // 0x020 pixels
    INT32 BitsPerPlane;       // 0x024 bits per pixel of the one plane (1, 4, 8, 24, 32)
    INT32 BitsPerPixel;       // 0x028 the same value again (Planes x BitsPerPlane)
    UINT32 HRes;              // 0x02C horizontal resolution in raster units (pixels per km)
    UINT32 VRes;              // 0x030 vertical resolution in raster units
    INT32 Reserved034;
    INT32 Compression;        // 0x038 position in the filter's compression list (0 first)
    INT32 Reserved03C;
    INT32 FrameCount;         // 0x040 frames of a multi-frame export (0 or 1 for a still)
    INT32 FrameDelay;         // 0x044 milliseconds between frames
    INT32 FrameIndex;         // 0x048 frames handed over so far, this one included (from 1)
    BYTE Reserved04C[0x0A4 - 0x04C];
    INT32 FilterId;           // 0x0A4 FLT_ID_*; 0 chooses the filter by the file's extension
    BYTE Reserved0A8[0x0B8 - 0x0A8];
    INT32 PaletteCount;       // 0x0B8 entries in Palette (at most 256)
    INT32 Reserved0BC;
    BYTE* Palette;            // 0x0C0 PaletteCount x (blue, green, red); the caller's
    BYTE Reserved0C8[0x148 - 0x0C8];
    INT32 RasterSource;       // 0x148 1: the pixels are those of Image (the only source here)
    INT32 Reserved14C;
    void* Reserved150;
    void* Block;              // 0x158 a block a filter left for the caller (free), or null
    BYTE Reserved160[0x170 - 0x160];
    HWND Owner;               // 0x170 parent window of filter dialogs
    BYTE Reserved178[0x200 - 0x178];
    INT32 ImageType;          // 0x200 the raster image type (1, 3, 5, 6, 8, 9, 10)
    INT32 Reserved204;
    _RIMAGE* Image;           // 0x208 the raster image to write (the caller's)

    // The library's own part (after the shared layout).
    wchar_t* FileNameText;                   // owned; null when none
    FLTEXPORTSESSION* Session;               // an export in progress, or null
    wchar_t ErrorText[512];
};
static_assert(offsetof(FLTCLIPDATA, Flags) == 0x08 && offsetof(FLTCLIPDATA, Operation) == 0x10 &&
                  offsetof(FLTCLIPDATA, Planes) == 0x14 && offsetof(FLTCLIPDATA, Width) == 0x1C &&
                  offsetof(FLTCLIPDATA, Height) == 0x20 && offsetof(FLTCLIPDATA, BitsPerPlane) == 0x24 &&
                  offsetof(FLTCLIPDATA, HRes) == 0x2C && offsetof(FLTCLIPDATA, VRes) == 0x30 &&
                  offsetof(FLTCLIPDATA, Compression) == 0x38 && offsetof(FLTCLIPDATA, FilterId) == 0xA4 &&
                  offsetof(FLTCLIPDATA, PaletteCount) == 0xB8 && offsetof(FLTCLIPDATA, Palette) == 0xC0 &&
                  offsetof(FLTCLIPDATA, RasterSource) == 0x148 && offsetof(FLTCLIPDATA, Block) == 0x158 &&
                  offsetof(FLTCLIPDATA, Owner) == 0x170 && offsetof(FLTCLIPDATA, ImageType) == 0x200 &&
                  offsetof(FLTCLIPDATA, Image) == 0x208,
              "the shared part of the transfer record keeps its offsets");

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
    // during static initialisation; the registration is constant-initialised, so the order
    // against the global manager does not matter). When the program's manager is already set
    // up, its record is filled at once as well. Either may be null.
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
    // The capability word of a filter (FLT_CAP_*: 0 for a still filter); false (and 0) when
    // the id is unknown.
    bool GetFilterCapabilities(int filterId, unsigned* capabilities) const;

    // The filter that writes files with this extension ("gif" or ".gif", any case), among the
    // filters that the flags ask for (the query flags of GetFiltersList: FLT_QUERY_EXPORT
    // (8192) is required; FLT_QUERY_STILL / FLT_QUERY_ANIMATION narrow the kind, neither
    // takes both). When several filters write the extension, the one whose description
    // equals `description` (any case) wins, else the first in catalogue order. Returns the
    // filter id, and stores it in clip->FilterId when clip is given; 0 when no filter matches
    // (clip is then left as it was).
    int GetMatchedFilter(FLTCLIPDATA* clip, const wchar_t* extension, const wchar_t* description,
                         unsigned flags);

    // Writes the record's image with the record's filter (FilterId, or the file name's
    // extension when it is 0) into the record's file. A still filter writes the whole file
    // here, through a temporary file beside it that replaces the file only when complete (a
    // failed export leaves an existing file as it was). Nonzero on success; 0 on failure
    // with the reason in clip->GetErrorMsg(): not set up, no record, image or file name, an
    // unknown filter, an image type the filter cannot write (GIF: 24- and 32-bit), a folder
    // that does not exist, a file that cannot be written. A compression position outside
    // the filter's list (a choice left from another filter) takes the list's first entry;
    // filters without a list ignore it.
    // The animation filters (1536, 1551, 1552) take one frame a call in a multi-frame export
    // (Flags with FLT_CLIP_MULTIFRAME; a record without it is refused): FrameIndex 1 starts
    // the movie in a temporary file beside the target, later frames are appended (each the
    // size of the first; FrameDelay gives the time of every frame), and EndExport completes
    // the file and moves it into place. After a failed frame the movie is lost: later frames
    // and EndExport fail with that frame's reason and no file is left (the frames are coded
    // on several threads and written in order, so a frame that cannot be written shows at a
    // later call or at EndExport). 1551 refuses a width that is not a multiple of 4. 24-bit
    // frames of the animated GIF get a palette each.
    int ExportClip(FLTCLIPDATA* clip);
    // Ends the export of the record: a multi-frame export completes its file here once it has
    // FrameCount frames (a FrameCount of 0: whatever it was given); one ended before that was
    // cancelled and writes no file (an existing file stays). Nonzero on success, also when
    // nothing was in progress or after a cancel; 0 for a null record or when the file cannot
    // be completed (reason in GetErrorMsg). Always releases what the export held.
    int EndExport(FLTCLIPDATA* clip);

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

// How many threads code the frames of the movies exported from now on: 0 (the default) as
// many as there are processors, at most 8; 1 the exporting thread alone. The file is the same
// whatever the count.
void FLTSetMovieThreads(int threads);

// ---- Callbacks the library offers to its filters through the host --------------------------
// The host puts these into slots 0-7 and 212 of its service record (QUVLIBSCB); each works
// on the program's filter manager (g_FilterManager).

// Import is not offered by this library: the three import callbacks report that in the
// record's error text and answer 0 (0 for a null record too).
int FMImportClipCB(FLTCLIPDATA* clip);
int FMReadHeaderCB(FLTCLIPDATA* clip);
int FMEndImportCB(FLTCLIPDATA* clip);
// g_FilterManager.ExportClip / EndExport of the record.
int FMExportClipCB(FLTCLIPDATA* clip);
int FMEndExportCB(FLTCLIPDATA* clip);
// The filters of this library have no option dialogs: each answers 1 (go on with the
// record's settings) for a record, 0 for null.
int FMDisplayExportDialogCB(FLTCLIPDATA* clip);
int FMDisplayRasterizeDialogCB(FLTCLIPDATA* clip);
int FMDisplayFilterExportDialogCB(FLTCLIPDATA* clip);
// A new record allocated with new: a copy of `model` (no export in progress), or a fresh
// record when model is null; null when no memory could be had. The caller deletes it.
FLTCLIPDATA* FMCreateNewFltClipData(FLTCLIPDATA* model);
