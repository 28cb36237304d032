// The animation filters through the filter manager as the recorder drives them (one record,
// ExportClip per frame, EndExport): AVI of DIB frames, AVI in Microsoft Video 1 and animated
// GIF for every colour type, decoded again (our GIF reader, WIC, the system's AVI reader and
// the AVI's chunks); failed or cancelled exports leave nothing behind; the OpenDML layout with
// a lowered RIFF limit. The files and what they must decode to are left in
// bin/rizadu_animation_out for the ffprobe check (rizadu_animation_probe.py).

#include "animation_export.h"
#include "rizadu_test_support.h"

#include <avi_reader.h>
#include <gif_reader.h>
#include <quvrip/quvrip.h>
#include <rizadu/rizadu.h>

#include <gtest/gtest.h>

#include <objbase.h>
#include <vfw.h>
#include <wincodec.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using rizadutest::ReadBytes;
using rizadutest::StartFilterManager;
using testsupport::GifFile;

struct Rgb {
    BYTE r, g, b;
    bool operator==(const Rgb&) const = default;
};

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::wstring ExeFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

void EmptyFolder(const std::wstring& folder) {
    CreateDirectoryW(folder.c_str(), nullptr);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + L"\\" + data.cFileName).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

// ---- Frames of known colours --------------------------------------------------------------
//
// Four vertical bands (colour slots 0-3) and an 8 x 8 square (slot 4 or 5) that moves with the
// frame's content number; content 1 comes twice, so one frame equals the one before it.
constexpr int kContent[] = {0, 1, 1, 2, 3};
constexpr int kFrames = 5;
constexpr int kSlots = 6;
const Rgb kColours[kSlots] = {{248, 0, 0}, {0, 160, 0}, {0, 0, 248}, {248, 248, 0}, {0, 248, 248}, {128, 64, 200}};
const BYTE kGreys[kSlots] = {0, 72, 144, 216, 40, 248};
const int kBlackWhite[kSlots] = {0, 1, 0, 1, 1, 0};
const int kStandard16[kSlots] = {1, 2, 4, 6, 9, 12};

int SquareX(int content) { return 4 + 12 * content; }
constexpr int kSquareY = 6;  // from the top

int SlotAt(int width, int height, int content, int x, int y) {
    (void)height;
    if (x >= SquareX(content) && x < SquareX(content) + 8 && y >= kSquareY && y < kSquareY + 8) return 4 + content % 2;
    return std::min(3, x / (width / 4));
}

// The paletted (type 10) frames carry a different palette each: the slots sit at other
// indexes and the unused entries change, so palettes differ while the picture does not.
int PaletteIndex(int slot, int frame) { return (40 + slot * 17 + frame * 5) % 256; }

struct Frame {
    _RIMAGE* image = nullptr;
    std::vector<BYTE> palette;  // blue, green, red triples for the record
    std::vector<Rgb> colours;   // the colour of each slot in this frame
};

Frame MakeFrame(int type, int width, int height, int frame) {
    Frame f;
    const unsigned res = 3779528;  // 96 dpi
    if (type == 10) {
        __RPALETTE* palette = RIPCreatePalette(RIP_PAL_SETTABLE, 256);
        for (int i = 0; i < 256; ++i)
            RIPSetPaletteEntry(palette, i, static_cast<BYTE>(i), static_cast<BYTE>((i * 7 + frame * 50) % 256),
                               static_cast<BYTE>(255 - i));
        for (int s = 0; s < kSlots; ++s)
            RIPSetPaletteEntry(palette, PaletteIndex(s, frame), kColours[s].r, kColours[s].g, kColours[s].b);
        f.image = RIPCreatePalettedImageEx2(palette, width, height, 8, 1, res, res, 0, nullptr, nullptr, nullptr);
    } else {
        f.image = RIPCreateImageEx2(type, width, height, res, res, 0, nullptr, nullptr, nullptr);
    }
    if (!f.image) return f;
    for (int s = 0; s < kSlots; ++s) {
        switch (type) {
        case 5: f.colours.push_back({kGreys[s], kGreys[s], kGreys[s]}); break;
        case 6: f.colours.push_back(kBlackWhite[s] ? Rgb{255, 255, 255} : Rgb{0, 0, 0}); break;
        case 9: {
            Rgb c{};
            RIPGetPaletteEntry(RIPGetPalette(f.image), &c.r, &c.g, &c.b, static_cast<unsigned short>(kStandard16[s]));
            f.colours.push_back(c);
            break;
        }
        default: f.colours.push_back(kColours[s]);
        }
    }
    const int content = kContent[frame % kFrames];
    for (int y = 0; y < height; ++y) {
        BYTE* row = RIPGetImageDataPtr(f.image, 0, height - 1 - y);  // rows count from the bottom
        for (int x = 0; x < width; ++x) {
            const int s = SlotAt(width, height, content, x, y);
            switch (type) {
            case 1:
            case 3: {
                const int step = type == 1 ? 3 : 4;
                row[step * x] = kColours[s].b;
                row[step * x + 1] = kColours[s].g;
                row[step * x + 2] = kColours[s].r;
                break;
            }
            case 5: row[x] = kGreys[s]; break;
            case 6:
                if (kBlackWhite[s]) row[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
                else row[x / 8] &= static_cast<BYTE>(~(0x80 >> (x % 8)));
                break;
            case 9: {
                const int v = kStandard16[s];
                row[x / 2] = static_cast<BYTE>(x % 2 ? (row[x / 2] & 0xF0) | v : (row[x / 2] & 0x0F) | (v << 4));
                break;
            }
            default: row[x] = static_cast<BYTE>(PaletteIndex(s, frame));
            }
        }
    }
    // The record's palette as the program fills it: the image's own, greys for grey images,
    // black and white for 1-bit ones.
    __RPALETTE* palette = RIPGetPalette(f.image);
    if (type == 5) {
        for (int i = 0; i < 256; ++i) f.palette.insert(f.palette.end(), {BYTE(i), BYTE(i), BYTE(i)});
    } else if (type == 6) {
        f.palette = {0, 0, 0, 255, 255, 255};
    } else if (palette) {
        for (int i = 0; i < RIPGetPaletteSize(palette); ++i) {
            BYTE r, g, b;
            RIPGetPaletteEntry(palette, &r, &g, &b, static_cast<unsigned short>(i));
            f.palette.insert(f.palette.end(), {b, g, r});
        }
    }
    return f;
}

// ---- The export as the recorder runs it ----------------------------------------------------

void FillFrame(FLTCLIPDATA* clip, const Frame& f) {
    clip->Width = RIPGetWidth(f.image);
    clip->Height = RIPGetHeight(f.image);
    clip->BitsPerPlane = clip->BitsPerPixel = RIPGetBitsPerPlane(f.image);
    clip->HRes = RIPGetHRes(f.image);
    clip->VRes = RIPGetVRes(f.image);
    clip->ImageType = RIPGetImageType(f.image);
    clip->Image = f.image;
    clip->PaletteCount = static_cast<INT32>(f.palette.size() / 3);
    clip->Palette = f.palette.empty() ? nullptr : const_cast<BYTE*>(f.palette.data());
}

struct MovieResult {
    std::vector<int> exports;  // ExportClip's result per frame
    int end = -1;              // EndExport's
    std::wstring error;        // the error text after EndExport
};

// Hands the frames to the filter, one ExportClip each, then EndExport.
MovieResult ExportMovie(int filterId, const std::vector<Frame>& frames, int delay, int compression,
                        const std::wstring& path, int frameCount = -1) {
    MovieResult result;
    FLTCLIPDATA clip;
    clip.Flags = FLT_CLIP_MOVIE_EXPORT;
    clip.Operation = FLT_OPERATION_EXPORT;
    clip.Planes = 1;
    clip.RasterSource = 1;
    clip.FilterId = filterId;
    clip.Compression = compression;
    clip.FrameCount = frameCount < 0 ? static_cast<INT32>(frames.size()) : frameCount;
    clip.FrameDelay = delay;
    clip.FrameIndex = 0;
    clip.SetFileName(path.c_str());
    for (const Frame& f : frames) {
        FillFrame(&clip, f);
        ++clip.FrameIndex;
        result.exports.push_back(g_FilterManager.ExportClip(&clip));
    }
    result.end = g_FilterManager.EndExport(&clip);
    result.error = clip.GetErrorMsg();
    return result;
}

// ---- What the ffprobe check reads --------------------------------------------------------

struct Sample {
    int frame, x, y;
    Rgb colour;
};

struct ManifestEntry {
    std::string name, kind;
    int frames = 0, width = 0, height = 0;
    std::string rate;       // AVI: "num/den"
    int durationMs = 0;     // GIF: the sum of the delays
    int tolerance = 0;
    std::vector<Sample> samples;
    std::string reference;  // a file of every frame's pixels (R, G, B, top-down) to match whole
};

std::vector<ManifestEntry>& Manifest() {
    static std::vector<ManifestEntry> entries;
    return entries;
}

std::wstring OutFolder() { return ExeFolder() + L"\\rizadu_animation_out"; }

// The folder starts empty; the manifest is written when every test has run.
class OutputEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        EmptyFolder(OutFolder());
        EmptyFolder(OutFolder() + L"\\failures");
    }
    void TearDown() override {
        std::ostringstream json;
        json << "{\"files\": [\n";
        for (size_t i = 0; i < Manifest().size(); ++i) {
            const ManifestEntry& e = Manifest()[i];
            json << "  {\"name\": \"" << e.name << "\", \"kind\": \"" << e.kind << "\", \"frames\": " << e.frames
                 << ", \"width\": " << e.width << ", \"height\": " << e.height << ", \"rate\": \"" << e.rate
                 << "\", \"duration_ms\": " << e.durationMs << ", \"tolerance\": " << e.tolerance << ", \"reference\": \""
                 << e.reference << "\", \"samples\": [";
            for (size_t k = 0; k < e.samples.size(); ++k) {
                const Sample& s = e.samples[k];
                json << (k ? ", " : "") << "[" << s.frame << ", " << s.x << ", " << s.y << ", " << int(s.colour.r) << ", "
                     << int(s.colour.g) << ", " << int(s.colour.b) << "]";
            }
            json << "]}" << (i + 1 < Manifest().size() ? "," : "") << "\n";
        }
        json << "]}\n";
        WriteBytes(OutFolder() + L"\\manifest.json", json.str());
    }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new OutputEnvironment);

// Band centres near the bottom and the square's centre, for every frame.
std::vector<Sample> SamplesOf(const std::vector<Frame>& frames, int width, int height) {
    std::vector<Sample> samples;
    for (int k = 0; k < static_cast<int>(frames.size()); ++k) {
        const int content = kContent[k % kFrames];
        for (int b = 0; b < 4; ++b) {
            const int x = b * (width / 4) + width / 8;
            samples.push_back({k, x, height - 3, frames[k].colours[SlotAt(width, height, content, x, height - 3)]});
        }
        samples.push_back({k, SquareX(content) + 4, kSquareY + 4, frames[k].colours[4 + content % 2]});
    }
    return samples;
}

// ---- The AVI's chunks ----------------------------------------------------------------------

uint32_t U32(const std::vector<BYTE>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
std::string Code(const std::vector<BYTE>& b, size_t at) { return std::string(reinterpret_cast<const char*>(&b[at]), 4); }

struct AviFacts {
    bool valid = true;
    std::vector<std::string> riffs;  // "AVI ", "AVIX", ...
    uint32_t avihFrames = 0, avihWidth = 0, avihHeight = 0;
    std::string handler;
    uint32_t scale = 0, rate = 0, length = 0, streamFlags = 0;
    uint32_t bitCount = 0, compression = 0, colours = 0;
    std::map<std::string, int> movi;  // chunk counts inside the movi lists
    std::vector<uint32_t> frameSizes;  // of the 00db / 00dc chunks
    int idx1 = -1;                    // entries, -1 without one
    int superIndex = -1;              // entries in use, -1 without indx
    int standardIndexEntries = 0;     // over every ix00
    int dmlhFrames = -1;
};

void Walk(const std::vector<BYTE>& b, size_t begin, size_t end, const std::string& list, AviFacts* f) {
    for (size_t at = begin; at + 8 <= end;) {
        const std::string id = Code(b, at);
        const uint32_t size = U32(b, at + 4);
        const size_t data = at + 8;
        if (data + size > end) {
            f->valid = false;
            return;
        }
        if (id == "LIST" || id == "RIFF") {
            const std::string type = Code(b, data);
            if (id == "RIFF") f->riffs.push_back(type);
            Walk(b, data + 4, data + size, type, f);
        } else if (list == "movi") {
            if (id == "ix00") f->standardIndexEntries += static_cast<int>(U32(b, data + 4));
            else ++f->movi[id];
            if (id == "00db" || id == "00dc") f->frameSizes.push_back(size);
        } else if (id == "avih") {
            f->avihFrames = U32(b, data + 16);
            f->avihWidth = U32(b, data + 32);
            f->avihHeight = U32(b, data + 36);
        } else if (id == "strh") {
            f->handler = Code(b, data + 4);
            f->streamFlags = U32(b, data + 8);
            f->scale = U32(b, data + 20);
            f->rate = U32(b, data + 24);
            f->length = U32(b, data + 32);
        } else if (id == "strf") {
            f->bitCount = b[data + 14] | (b[data + 15] << 8);
            f->compression = U32(b, data + 16);
            f->colours = U32(b, data + 32);
        } else if (id == "idx1") {
            f->idx1 = static_cast<int>(size / 16);
        } else if (id == "indx") {
            f->superIndex = static_cast<int>(U32(b, data + 4));
        } else if (id == "dmlh") {
            f->dmlhFrames = static_cast<int>(U32(b, data));
        }
        at = data + size + (size & 1);
    }
}

AviFacts ReadAvi(const std::wstring& path) {
    AviFacts f;
    const std::vector<BYTE> b = ReadBytes(path);
    if (b.size() < 12) {
        f.valid = false;
        return f;
    }
    Walk(b, 0, b.size(), "", &f);
    return f;
}

// Every idx1, ix00 and super-index entry names its chunk; no RIFF list passes the limit.
void ExpectIndexesNameTheirChunks(const std::wstring& path, uint64_t riffLimit = uint64_t{1} << 30) {
    testsupport::AviLayout layout;
    std::string error;
    EXPECT_TRUE(testsupport::CheckAviFile(path, &layout, &error, riffLimit)) << Narrow(path) << ": " << error;
}

// ---- The system's AVI reader ----------------------------------------------------------------

// Every frame decoded by the system's AVI file reader and its decoders (RLE8 and Video 1
// included), top-down.
struct SystemMovie {
    uint32_t rate = 0, scale = 0, length = 0;
    int width = 0, height = 0;
    std::vector<std::vector<Rgb>> frames;
};

// count: how many frames to decode (-1: as many as the stream counts).
bool ReadWithAviFile(const std::wstring& path, SystemMovie* movie, int count = -1) {
    PAVIFILE file = nullptr;
    if (FAILED(AVIFileOpenW(&file, path.c_str(), OF_READ, nullptr))) return false;
    PAVISTREAM stream = nullptr;
    bool ok = SUCCEEDED(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0));
    PGETFRAME frames = nullptr;
    if (ok) {
        AVISTREAMINFOW info{};
        AVIStreamInfoW(stream, &info, sizeof(info));
        movie->rate = info.dwRate;
        movie->scale = info.dwScale;
        movie->length = info.dwLength;
        frames = AVIStreamGetFrameOpen(stream, nullptr);
        ok = frames != nullptr;
    }
    for (LONG i = 0; ok && i < (count < 0 ? static_cast<LONG>(movie->length) : count); ++i) {
        const auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, i));
        if (!dib || dib->biCompression != BI_RGB) {
            ok = false;
            break;
        }
        const int w = dib->biWidth, h = std::abs(dib->biHeight), bits = dib->biBitCount;
        const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(dib) + dib->biSize);
        const size_t colours = bits <= 8 ? (dib->biClrUsed ? dib->biClrUsed : size_t{1} << bits) : 0;
        const BYTE* bitsStart = reinterpret_cast<const BYTE*>(table + colours);
        const size_t stride = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
        movie->width = w;
        movie->height = h;
        std::vector<Rgb> pixels(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            const BYTE* row = bitsStart + stride * (dib->biHeight > 0 ? h - 1 - y : y);
            for (int x = 0; x < w; ++x) {
                Rgb& c = pixels[static_cast<size_t>(y) * w + x];
                if (bits == 24) {
                    c = Rgb{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
                } else if (bits == 16) {
                    const int v = row[2 * x] | (row[2 * x + 1] << 8);
                    auto expand = [](int five) { return static_cast<BYTE>((five << 3) | (five >> 2)); };
                    c = Rgb{expand((v >> 10) & 31), expand((v >> 5) & 31), expand(v & 31)};
                } else {
                    const int perByte = 8 / bits, shift = 8 - bits * (x % perByte + 1);
                    const int index = (row[x / perByte] >> shift) & ((1 << bits) - 1);
                    const RGBQUAD q = static_cast<size_t>(index) < colours ? table[index] : RGBQUAD{};
                    c = Rgb{q.rgbRed, q.rgbGreen, q.rgbBlue};
                }
            }
        }
        movie->frames.push_back(std::move(pixels));
    }
    if (frames) AVIStreamGetFrameClose(frames);
    if (stream) AVIStreamRelease(stream);
    AVIFileRelease(file);
    return ok;
}

// The samples that differ from a decoded movie by more than the tolerance.
int WrongSamples(const SystemMovie& movie, const std::vector<Sample>& samples, int tolerance) {
    int wrong = 0;
    for (const Sample& s : samples) {
        if (static_cast<size_t>(s.frame) >= movie.frames.size()) {
            ++wrong;
            continue;
        }
        const Rgb c = movie.frames[s.frame][static_cast<size_t>(s.y) * movie.width + s.x];
        wrong += std::abs(c.r - s.colour.r) > tolerance || std::abs(c.g - s.colour.g) > tolerance ||
                 std::abs(c.b - s.colour.b) > tolerance;
    }
    return wrong;
}

// ---- Fixture -------------------------------------------------------------------------------

class AnimationExport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartFilterManager(0x200A));
        AVIFileInit();
        failures_ = OutFolder() + L"\\failures";
        EmptyFolder(failures_);
    }
    void TearDown() override {
        for (const auto& frames : owned_)
            for (Frame& f : *frames) RIPDestroyImage(f.image);
        g_FilterManager.ShutDown();
        AVIFileExit();
        CoUninitialize();
    }
    std::vector<Frame>& Frames(int type, int width, int height, int count = kFrames) {
        owned_.push_back(std::make_unique<std::vector<Frame>>());
        std::vector<Frame>& frames = *owned_.back();
        for (int k = 0; k < count; ++k) frames.push_back(MakeFrame(type, width, height, k));
        for (const Frame& f : frames) EXPECT_NE(nullptr, f.image);
        return frames;
    }
    std::wstring failures_;
    std::vector<std::unique_ptr<std::vector<Frame>>> owned_;
};

struct MovieCase {
    int filterId;
    int type;
    int compression;
    int width, height;
    int delay;
};

const MovieCase kAviCases[] = {
    // Odd widths exercise the 4-byte row padding of DIB frames.
    {FLT_ID_AVI, 1, 0, 61, 35, 200},  {FLT_ID_AVI, 3, 0, 61, 35, 200},  {FLT_ID_AVI, 5, 0, 61, 35, 200},
    {FLT_ID_AVI, 6, 0, 61, 35, 200},  {FLT_ID_AVI, 9, 0, 61, 35, 200},  {FLT_ID_AVI, 10, 0, 61, 35, 333},
    {FLT_ID_AVI, 5, 1, 61, 35, 200},  {FLT_ID_AVI, 10, 1, 61, 35, 200}, {FLT_ID_AVI, 1, 1, 61, 35, 200},
    {FLT_ID_AVI_MSVIDEO1, 1, 0, 64, 36, 200}, {FLT_ID_AVI_MSVIDEO1, 3, 0, 64, 36, 200},
    {FLT_ID_AVI_MSVIDEO1, 5, 0, 64, 36, 333}, {FLT_ID_AVI_MSVIDEO1, 10, 0, 64, 36, 200},
    {FLT_ID_AVI_MSVIDEO1, 6, 0, 64, 36, 200},
    // A height that is not a multiple of 4 is padded to whole blocks.
    {FLT_ID_AVI_MSVIDEO1, 1, 0, 64, 34, 200},
};

std::wstring CaseName(const MovieCase& c, const wchar_t* extension) {
    return std::to_wstring(c.filterId) + L"_type" + std::to_wstring(c.type) + L"_c" + std::to_wstring(c.compression) +
           L"_" + std::to_wstring(c.width) + L"x" + std::to_wstring(c.height) + L"." + extension;
}

TEST_F(AnimationExport, AviFiltersWriteEveryColourTypeAsIndexedChunks) {
    for (const MovieCase& c : kAviCases) {
        const std::wstring name = CaseName(c, L"avi");
        SCOPED_TRACE(Narrow(name));
        const std::vector<Frame>& frames = Frames(c.type, c.width, c.height);
        const MovieResult r = ExportMovie(c.filterId, frames, c.delay, c.compression, OutFolder() + L"\\" + name);
        ASSERT_EQ(std::vector<int>(kFrames, 1), r.exports) << Narrow(r.error);
        ASSERT_EQ(1, r.end) << Narrow(r.error);

        const AviFacts f = ReadAvi(OutFolder() + L"\\" + name);
        ASSERT_TRUE(f.valid);
        ExpectIndexesNameTheirChunks(OutFolder() + L"\\" + name);
        EXPECT_EQ(std::vector<std::string>{"AVI "}, f.riffs);
        const bool cram = c.filterId == FLT_ID_AVI_MSVIDEO1;
        const int codedHeight = cram ? (c.height + 3) / 4 * 4 : c.height;
        EXPECT_EQ(static_cast<uint32_t>(c.width), f.avihWidth);
        EXPECT_EQ(static_cast<uint32_t>(codedHeight), f.avihHeight);
        EXPECT_EQ(static_cast<uint32_t>(kFrames), f.avihFrames);
        EXPECT_EQ(static_cast<uint32_t>(kFrames), f.length);
        EXPECT_EQ(1u, f.scale);
        EXPECT_EQ(c.delay == 333 ? 3u : 5u, f.rate);
        const bool rle = !cram && c.compression == 1 && (c.type == 5 || c.type == 10);
        const int expectedBits = cram ? 16 : c.type == 1 || c.type == 3 ? 24 : c.type == 6 ? 1 : c.type == 9 ? 4 : 8;
        EXPECT_EQ(static_cast<uint32_t>(expectedBits), f.bitCount);
        EXPECT_EQ(cram ? 0x4D415243u /* CRAM */ : rle ? 1u : 0u, f.compression);
        EXPECT_EQ(cram ? "msvc" : rle ? "mrle" : "DIB ", f.handler);
        EXPECT_EQ(expectedBits <= 8 ? 1u << expectedBits : 0u, f.colours);
        // Every frame has its chunk, also the one equal to its predecessor; the paletted type's
        // changing palettes go as palette chunks before the frames (not for Video 1, which
        // codes colours).
        const std::string frameChunk = rle || cram ? "00dc" : "00db";
        EXPECT_EQ(kFrames, f.movi.count(frameChunk) ? f.movi.at(frameChunk) : 0);
        const int paletteChanges = !cram && c.type == 10 ? kFrames - 1 : 0;
        EXPECT_EQ(paletteChanges, f.movi.count("00pc") ? f.movi.at("00pc") : 0);
        EXPECT_EQ(paletteChanges ? 0x10000u : 0u, f.streamFlags);
        EXPECT_EQ(kFrames + paletteChanges, f.idx1);
        EXPECT_EQ(-1, f.superIndex);  // a small file is plain AVI
        EXPECT_EQ(-1, f.dmlhFrames);
        const std::vector<Sample> samples = SamplesOf(frames, c.width, c.height);
        SystemMovie movie;
        ASSERT_TRUE(ReadWithAviFile(OutFolder() + L"\\" + name, &movie));
        EXPECT_EQ(static_cast<uint32_t>(kFrames), movie.length);
        EXPECT_EQ(f.rate, movie.rate);
        EXPECT_EQ(c.width, movie.width);
        EXPECT_EQ(codedHeight, movie.height);
        // The system reader here applies no palette-change chunks (ffprobe checks those): with
        // changing palettes only the first frame is compared.
        std::vector<Sample> compared;
        for (const Sample& s : samples)
            if (!paletteChanges || s.frame == 0) compared.push_back(s);
        EXPECT_EQ(0, WrongSamples(movie, compared, cram ? 8 : 0));

        ManifestEntry e;
        e.name = Narrow(name);
        e.kind = "avi";
        e.frames = kFrames;
        e.width = c.width;
        e.height = codedHeight;
        e.rate = c.delay == 333 ? "3/1" : "5/1";
        e.tolerance = cram ? 8 : 0;
        e.samples = samples;
        Manifest().push_back(e);
    }
}

const MovieCase kGifCases[] = {
    {FLT_ID_GIF_ANIMATED, 1, 0, 61, 35, 200}, {FLT_ID_GIF_ANIMATED, 3, 0, 61, 35, 200},
    {FLT_ID_GIF_ANIMATED, 5, 0, 61, 35, 200}, {FLT_ID_GIF_ANIMATED, 6, 0, 61, 35, 200},
    {FLT_ID_GIF_ANIMATED, 9, 0, 61, 35, 200}, {FLT_ID_GIF_ANIMATED, 10, 0, 61, 35, 333},
};

// At 30 frames a second the frame time is given as 33 ms; the delays follow the rate itself, so
// 61 frames last 61 / 30 s (203 cs), not 61 x 33 ms (201 cs), and frame i ends at i / 30 s.
TEST_F(AnimationExport, AnimatedGifAtAWholeRateLastsAsLongAsItsFrames) {
    const std::vector<Frame>& five = Frames(10, 16, 8);
    std::vector<Frame> frames;
    for (int i = 0; i < 61; ++i) frames.push_back(five[i % five.size()]);
    const std::wstring path = OutFolder() + L"\\rate30.gif";
    const MovieResult r = ExportMovie(FLT_ID_GIF_ANIMATED, frames, 1000 / 30, 0, path);
    ASSERT_EQ(1, r.end) << Narrow(r.error);
    GifFile gif;
    std::string error;
    ASSERT_TRUE(testsupport::ReadGifFile(path, &gif, &error)) << error;
    ASSERT_EQ(frames.size(), gif.Frames.size());
    int ends = 0;
    for (size_t i = 0; i < gif.Frames.size(); ++i) {
        ends += gif.Frames[i].DelayCs;
        EXPECT_EQ(static_cast<int>(((i + 1) * 20 + 3) / 6), ends) << "frame " << i;  // round((i + 1) x 100 / 30)
    }
    EXPECT_EQ(203, ends);
}

TEST_F(AnimationExport, AnimatedGifDecodesToEveryFrameWithCumulativeDelays) {
    for (const MovieCase& c : kGifCases) {
        const std::wstring name = CaseName(c, L"gif");
        SCOPED_TRACE(Narrow(name));
        const std::vector<Frame>& frames = Frames(c.type, c.width, c.height);
        const std::wstring path = OutFolder() + L"\\" + name;
        const MovieResult r = ExportMovie(c.filterId, frames, c.delay, 0, path);
        ASSERT_EQ(std::vector<int>(kFrames, 1), r.exports) << Narrow(r.error);
        ASSERT_EQ(1, r.end) << Narrow(r.error);

        GifFile gif;
        std::string error;
        ASSERT_TRUE(testsupport::ReadGifFile(path, &gif, &error)) << error;
        EXPECT_EQ("89a", gif.Version);
        EXPECT_EQ(c.width, gif.Width);
        EXPECT_EQ(c.height, gif.Height);
        EXPECT_EQ(0, gif.LoopCount);  // for ever
        ASSERT_EQ(static_cast<size_t>(kFrames), gif.Frames.size());
        // Frame i ends at round(i x delay / 10) centiseconds.
        const std::vector<int> delays = c.delay == 333 ? std::vector<int>{33, 34, 33, 33, 34} : std::vector<int>(kFrames, 20);
        std::vector<int> got;
        for (const auto& f : gif.Frames) got.push_back(f.DelayCs);
        EXPECT_EQ(delays, got);
        for (const Sample& s : SamplesOf(frames, c.width, c.height)) {
            const uint32_t want = (uint32_t{s.colour.r} << 16) | (s.colour.g << 8) | s.colour.b;
            EXPECT_EQ(want, gif.At(s.frame, s.x, s.y)) << "frame " << s.frame << " at " << s.x << "," << s.y;
        }
        // The whole first frame, then only what changed: the repeated frame is one pixel.
        EXPECT_EQ(c.width, gif.Frames[0].Width);
        EXPECT_FALSE(gif.Frames[0].LocalTable);
        EXPECT_EQ(1, gif.Frames[2].Width * gif.Frames[2].Height);
        EXPECT_LT(gif.Frames[1].Width, c.width);
        // Global table sized to the palette; a local table only where a frame uses colours the
        // global one lacks: the colour frames' second square colour (frames 1 and 4). The
        // paletted frames' palettes all differ, but every colour they use is in the first.
        const int paletteSize = c.type == 6 ? 2 : c.type == 9 ? 16 : c.type == 1 || c.type == 3 ? 8 : 256;
        EXPECT_EQ(paletteSize, gif.GlobalTableSize);
        const bool colour = c.type == 1 || c.type == 3;
        for (size_t k = 1; k < gif.Frames.size(); ++k)
            EXPECT_EQ(colour && (k == 1 || k == 4), gif.Frames[k].LocalTable) << k;

        ManifestEntry e;
        e.name = Narrow(name);
        e.kind = "gif";
        e.frames = kFrames;
        e.width = c.width;
        e.height = c.height;
        e.durationMs = 10 * gif.TotalDelayCs();
        e.samples = SamplesOf(frames, c.width, c.height);
        Manifest().push_back(e);
    }
}

// Every 2 x 2 quarter of every block holds two colours of its own (eight a block), and later
// frames change only the left half: eight-colour blocks, and skips for the rest.
TEST_F(AnimationExport, MicrosoftVideoOneCodesEightColourBlocksAndSkipsUnchangedOnes) {
    const int width = 64, height = 32;
    const int versions[] = {0, 1, 1, 2};
    auto colourAt = [](int x, int y, int version) {
        const int block = x / 4 + 7 * (y / 4), quarter = ((x / 2) & 1) + 2 * ((y / 2) & 1), pick = (x + y) & 1;
        const int v = (block * 5 + quarter * 3 + pick * 11 + (x < 32 ? version * 13 : 0)) % 32;
        return Rgb{static_cast<BYTE>(v * 8), static_cast<BYTE>((31 - v) * 8), static_cast<BYTE>((v * 7 % 32) * 8)};
    };
    std::vector<Frame>& frames = Frames(1, width, height, 4);
    std::vector<Sample> samples;
    for (int k = 0; k < 4; ++k) {
        for (int y = 0; y < height; ++y) {
            BYTE* row = RIPGetImageDataPtr(frames[k].image, 0, height - 1 - y);
            for (int x = 0; x < width; ++x) {
                const Rgb c = colourAt(x, y, versions[k]);
                row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
            }
        }
        for (int i = 0; i < 24; ++i) {
            const int x = (i * 23 + k) % width, y = (i * 11 + 3 * k) % height;
            samples.push_back({k, x, y, colourAt(x, y, versions[k])});
        }
    }
    const std::wstring name = L"msvideo1_eight_colours.avi";
    const MovieResult r = ExportMovie(FLT_ID_AVI_MSVIDEO1, frames, 100, 0, OutFolder() + L"\\" + name);
    ASSERT_EQ(1, r.end) << Narrow(r.error);
    const AviFacts f = ReadAvi(OutFolder() + L"\\" + name);
    ExpectIndexesNameTheirChunks(OutFolder() + L"\\" + name);
    // 128 blocks of 18 bytes (mask and eight colours); then the 64 changed blocks with a skip
    // code after each block row's 8 coded ones; the repeated frame is one skip code.
    const uint32_t block = 18, skip = 2;
    EXPECT_EQ((std::vector<uint32_t>{128 * block, 64 * block + 8 * skip, skip, 64 * block + 8 * skip}), f.frameSizes);

    ManifestEntry e;
    e.name = Narrow(name);
    e.kind = "avi";
    e.frames = 4;
    e.width = width;
    e.height = height;
    e.rate = "10/1";
    e.tolerance = 8;
    e.samples = samples;
    Manifest().push_back(e);
}

// What a Video 1 stream holds, walked code by code: blocks of each kind and skip codes.
struct CramCodes {
    int one = 0, two = 0, eight = 0, skips = 0, blocks = 0;  // blocks: coded or skipped
    bool valid = true;
};

CramCodes WalkCram(const std::vector<uint8_t>& d, int blockCount) {
    CramCodes c;
    size_t at = 0;
    auto word = [&](uint16_t* v) {
        if (at + 2 > d.size()) return c.valid = false;
        *v = static_cast<uint16_t>(d[at] | d[at + 1] << 8);
        at += 2;
        return true;
    };
    while (c.blocks < blockCount) {
        uint16_t code = 0, colour = 0;
        if (!word(&code)) break;
        const int high = code >> 8;
        if ((high & 0xFC) == 0x84) {
            ++c.skips;
            c.blocks += code - 0x8400;
        } else if (high < 0x80) {
            if (!word(&colour)) break;
            const int more = colour & 0x8000 ? 7 : 1;
            for (int i = 0; i < more; ++i)
                if (!word(&colour)) break;
            ++(more == 7 ? c.eight : c.two);
            ++c.blocks;
        } else {
            ++c.one;
            ++c.blocks;
        }
    }
    if (c.blocks != blockCount || at != d.size()) c.valid = false;
    return c;
}

// Frames made of blocks that Video 1 holds exactly: one colour, two colours under a mask, or two
// colours in each 2 x 2 quarter, in 5-bit levels; flat blocks of red level 1 too, whose one-colour
// code would read as a skip. Later frames change a fifth of the blocks, two frames repeat the one
// before, and frame 30 is a key frame. ffmpeg's decoder must give back every pixel within the
// 5-bit step (rizadu_animation_probe.py); the stream holds every kind of code.
TEST_F(AnimationExport, MicrosoftVideoOneDecodesToItsFramesInEveryKindOfBlock) {
    const int width = 64, height = 32, count = 34, blocksWide = width / 4, blocksHigh = height / 4;
    std::mt19937 random(1551);
    auto level = [&] { return static_cast<BYTE>(8 * (random() % 32)); };
    auto colour = [&] { return Rgb{level(), level(), level()}; };
    auto other = [&](const Rgb& not1, const Rgb& not2) {
        Rgb c = colour();
        while (c == not1 || c == not2) c = colour();
        return c;
    };
    // Block contents, top-down pixels of each block.
    std::vector<std::vector<Rgb>> blocks(blocksWide * blocksHigh, std::vector<Rgb>(16));
    int flats = 0;
    auto fill = [&](std::vector<Rgb>& b, int kind) {
        if (kind == 0) {
            Rgb c = colour();
            if (++flats % 4 == 0) c.r = 8;  // red level 1
            std::fill(b.begin(), b.end(), c);
        } else if (kind == 1) {
            const Rgb a = colour(), z = other(a, a);
            const unsigned mask = 1 + random() % 0xFFFE;
            for (int i = 0; i < 16; ++i) b[i] = mask >> i & 1 ? a : z;
        } else {
            std::vector<Rgb> used;
            for (int q = 0; q < 4; ++q) {
                Rgb a = colour();
                while (std::find(used.begin(), used.end(), a) != used.end()) a = colour();
                used.push_back(a);
                Rgb z = colour();
                while (std::find(used.begin(), used.end(), z) != used.end()) z = colour();
                used.push_back(z);
                const unsigned mask = 1 + random() % 14;
                for (int i = 0; i < 4; ++i) {
                    const int x = (q % 2) * 2 + i % 2, y = (q / 2) * 2 + i / 2;
                    b[y * 4 + x] = mask >> i & 1 ? a : z;
                }
            }
        }
    };
    for (size_t i = 0; i < blocks.size(); ++i) fill(blocks[i], static_cast<int>(i % 3));

    std::vector<Frame>& frames = Frames(1, width, height, count);
    std::vector<BYTE> reference;
    for (int k = 0; k < count; ++k) {
        if (k > 0 && k != 5 && k != 6)
            for (size_t i = 0; i < blocks.size(); ++i)
                if ((i * 7 + k) % 5 == 0) fill(blocks[i], static_cast<int>((i + k) % 3));
        for (int y = 0; y < height; ++y) {
            BYTE* row = RIPGetImageDataPtr(frames[k].image, 0, height - 1 - y);
            for (int x = 0; x < width; ++x) {
                const Rgb c = blocks[(y / 4) * blocksWide + x / 4][(y % 4) * 4 + x % 4];
                row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
                reference.insert(reference.end(), {c.r, c.g, c.b});
            }
        }
    }
    const std::wstring name = L"msvideo1_blocks.avi";
    const std::wstring path = OutFolder() + L"\\" + name;
    const MovieResult r = ExportMovie(FLT_ID_AVI_MSVIDEO1, frames, 100, 0, path);
    ASSERT_EQ(1, r.end) << Narrow(r.error);
    testsupport::AviLayout layout;
    std::string problem;
    ASSERT_TRUE(testsupport::CheckAviFile(path, &layout, &problem)) << problem;
    ASSERT_EQ(static_cast<size_t>(count), layout.Frames.size());

    CramCodes all;
    for (int k = 0; k < count; ++k) {
        SCOPED_TRACE(k);
        std::vector<uint8_t> data;
        ASSERT_TRUE(testsupport::ReadFileRange(path, layout.Frames[k].Data(), layout.Frames[k].Size, &data));
        const CramCodes c = WalkCram(data, blocksWide * blocksHigh);
        ASSERT_TRUE(c.valid) << "frame " << k << " does not code its " << blocksWide * blocksHigh << " blocks";
        if (k == 0 || k == 30) {
            EXPECT_EQ(0, c.skips) << "a key frame codes every block";
        }
        if (k == 5 || k == 6) {
            EXPECT_EQ(0, c.one + c.two + c.eight) << "a repeated frame is all skips";
        }
        all.one += c.one, all.two += c.two, all.eight += c.eight, all.skips += c.skips;
    }
    EXPECT_GT(all.one, 0);
    EXPECT_GT(all.two, 0);
    EXPECT_GT(all.eight, 0);
    EXPECT_GT(all.skips, 0);

    const std::wstring referenceName = L"msvideo1_blocks.rgb";
    ASSERT_TRUE(WriteBytes(OutFolder() + L"\\" + referenceName, std::string(reference.begin(), reference.end())));
    ManifestEntry e;
    e.name = Narrow(name);
    e.kind = "avi";
    e.frames = count;
    e.width = width;
    e.height = height;
    e.rate = "10/1";
    e.tolerance = 7;  // a 5-bit level widened to 8 bits
    e.reference = Narrow(referenceName);
    Manifest().push_back(e);
}

// The frames are coded on several threads and written in order: a movie made with one thread
// and with six is the same file, byte for byte, for every animation filter. The frames hold a
// gradient of thousands of colours (the GIF's palettes come from a median cut), a square that
// moves and a patch of noise that changes with every other frame, two frames repeat the one
// before, and 34 frames pass Video 1's key frame at 30; the paletted frames change palettes.
TEST_F(AnimationExport, AMovieCodedOnSixThreadsIsTheFileCodedOnOne) {
    const int width = 96, height = 64, count = 34;
    std::vector<Frame>& colour = Frames(1, width, height, count);
    std::vector<Frame>& paletted = Frames(10, width, height, count);
    for (int k = 0; k < count; ++k) {
        const int step = k == 5 || k == 6 ? 4 : k;  // frames 5 and 6 repeat frame 4
        std::mt19937 patch(static_cast<unsigned>(step / 2));
        for (int y = 0; y < height; ++y) {
            BYTE* row = RIPGetImageDataPtr(colour[k].image, 0, height - 1 - y);
            for (int x = 0; x < width; ++x) {
                BYTE* p = row + 3 * x;
                p[0] = static_cast<BYTE>(x * 2 + y), p[1] = static_cast<BYTE>(y * 4), p[2] = static_cast<BYTE>(x * 3 - y);
                if (x >= 2 * step && x < 2 * step + 10 && y >= 20 && y < 30) p[0] = p[1] = p[2] = 250;
                if (x >= 60 && x < 84 && y >= 40 && y < 58) p[0] = static_cast<BYTE>(patch()), p[1] = static_cast<BYTE>(patch()), p[2] = static_cast<BYTE>(patch());
            }
        }
    }
    struct Case {
        int filterId;
        int compression;
        std::vector<Frame>* frames;
        const wchar_t* extension;
    } cases[] = {
        {FLT_ID_AVI, 0, &colour, L"avi"},     {FLT_ID_AVI, 1, &paletted, L"avi"},
        {FLT_ID_AVI_MSVIDEO1, 0, &colour, L"avi"}, {FLT_ID_AVI_MSVIDEO1, 0, &paletted, L"avi"},
        {FLT_ID_GIF_ANIMATED, 0, &colour, L"gif"}, {FLT_ID_GIF_ANIMATED, 0, &paletted, L"gif"},
    };
    struct Restore {
        ~Restore() { FLTSetMovieThreads(0); }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.filterId) + (c.frames == &colour ? " colour" : " paletted"));
        std::vector<std::vector<BYTE>> files;
        for (int threads : {1, 6}) {
            FLTSetMovieThreads(threads);
            const std::wstring path = failures_ + L"\\threads" + std::to_wstring(threads) + L"." + c.extension;
            const MovieResult r = ExportMovie(c.filterId, *c.frames, 100, c.compression, path);
            ASSERT_EQ(std::vector<int>(count, 1), r.exports) << Narrow(r.error);
            ASSERT_EQ(1, r.end) << Narrow(r.error);
            files.push_back(ReadBytes(path));
            DeleteFileW(path.c_str());
        }
        ASSERT_GT(files[0].size(), 1000u);
        EXPECT_TRUE(files[0] == files[1]) << "the movie coded on six threads differs from the one coded on one ("
                                          << files[0].size() << " and " << files[1].size() << " bytes)";
    }
}

// Three frames of noise over all 256 colours: the LZW table fills and starts again many times.
TEST_F(AnimationExport, GifLzwSurvivesFullTablesAndTheSystemDecoderAgrees) {
    std::mt19937 random(7);
    std::vector<Frame>& frames = Frames(10, 300, 200, 3);
    for (Frame& f : frames)
        for (long y = 0; y < 200; ++y) {
            BYTE* row = RIPGetImageDataPtr(f.image, 0, y);
            for (long x = 0; x < 300; ++x) row[x] = static_cast<BYTE>(y < 100 ? random() % 256 : (x / 10) % 256);
        }
    const std::wstring path = OutFolder() + L"\\noise.gif";
    const MovieResult r = ExportMovie(FLT_ID_GIF_ANIMATED, frames, 100, 0, path);
    ASSERT_EQ(1, r.end) << Narrow(r.error);

    GifFile gif;
    std::string error;
    ASSERT_TRUE(testsupport::ReadGifFile(path, &gif, &error)) << error;
    ASSERT_EQ(3u, gif.Frames.size());

    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))));
    ASSERT_TRUE(SUCCEEDED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                             WICDecodeMetadataCacheOnDemand, &decoder)));
    UINT count = 0;
    EXPECT_TRUE(SUCCEEDED(decoder->GetFrameCount(&count)));
    EXPECT_EQ(3u, count);
    IWICBitmapFrameDecode* first = nullptr;
    IWICBitmapSource* bgra = nullptr;
    std::vector<BYTE> pixels(300 * 200 * 4);
    ASSERT_TRUE(SUCCEEDED(decoder->GetFrame(0, &first)));
    ASSERT_TRUE(SUCCEEDED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, first, &bgra)));
    ASSERT_TRUE(SUCCEEDED(bgra->CopyPixels(nullptr, 300 * 4, static_cast<UINT>(pixels.size()), pixels.data())));
    bgra->Release();
    first->Release();
    decoder->Release();
    factory->Release();

    size_t wrongOurs = 0, wrongSystem = 0;
    for (int k = 0; k < 3; ++k) {
        __RPALETTE* palette = RIPGetPalette(frames[k].image);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) {
                Rgb c{};
                RIPGetPaletteEntry(palette, &c.r, &c.g, &c.b, RIPGetImageDataPtr(frames[k].image, 0, 199 - y)[x]);
                const uint32_t want = (uint32_t{c.r} << 16) | (c.g << 8) | c.b;
                wrongOurs += gif.At(k, x, y) != want;
                if (k == 0) {
                    const BYTE* p = &pixels[(static_cast<size_t>(y) * 300 + x) * 4];
                    wrongSystem += !(Rgb{p[2], p[1], p[0]} == c);
                }
            }
    }
    EXPECT_EQ(0u, wrongOurs);
    EXPECT_EQ(0u, wrongSystem);

    ManifestEntry e;
    e.name = "noise.gif";
    e.kind = "gif";
    e.frames = 3;
    e.width = 300;
    e.height = 200;
    e.durationMs = 300;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 40; ++i) {
            const int x = (i * 37 + k * 5) % 300, y = (i * 13 + k) % 200;
            const uint32_t c = gif.At(k, x, y);  // equal to the image's colours, checked above
            e.samples.push_back({k, x, y, {BYTE(c >> 16), BYTE(c >> 8), BYTE(c)}});
        }
    Manifest().push_back(e);
}

TEST_F(AnimationExport, AFailedFrameFailsTheEndAndLeavesNoFile) {
    const std::vector<Frame>& good = Frames(1, 64, 36, 3);
    const std::vector<Frame>& other = Frames(1, 60, 36, 1);
    // An existing file of the name keeps its bytes.
    const std::wstring kept = failures_ + L"\\kept.avi";
    ASSERT_TRUE(WriteBytes(kept, "old"));
    for (int filterId : {FLT_ID_AVI, FLT_ID_AVI_MSVIDEO1, FLT_ID_GIF_ANIMATED}) {
        SCOPED_TRACE(filterId);
        // A frame of another size, a frame without an image.
        std::vector<Frame> resized = {good[0], other[0], good[2]};
        MovieResult r = ExportMovie(filterId, resized, 100, 0, kept);
        EXPECT_EQ((std::vector<int>{1, 0, 0}), r.exports);
        EXPECT_EQ(0, r.end);
        EXPECT_NE(std::wstring::npos, r.error.find(L"60 x 36")) << Narrow(r.error);
        std::vector<Frame> missing = {good[0], Frame{}, good[2]};
        r = ExportMovie(filterId, missing, 100, 0, failures_ + L"\\missing.gif");
        EXPECT_EQ((std::vector<int>{1, 0, 0}), r.exports);
        EXPECT_EQ(0, r.end);
        EXPECT_FALSE(r.error.empty());
        // A folder that does not exist fails at the first frame.
        r = ExportMovie(filterId, {good[0]}, 100, 0, failures_ + L"\\nowhere\\a.avi");
        EXPECT_EQ(std::vector<int>{0}, r.exports);
        EXPECT_EQ(0, r.end);
        EXPECT_NE(std::wstring::npos, r.error.find(L"nowhere"));
    }
    EXPECT_EQ(3u, ReadBytes(kept).size());
    EXPECT_EQ(std::vector<std::wstring>{L"kept.avi"}, FilesIn(failures_));
}

TEST_F(AnimationExport, MicrosoftVideoOneRefusesAWidthThatIsNotAMultipleOfFour) {
    const std::vector<Frame>& frames = Frames(1, 402, 36, 2);
    const MovieResult r = ExportMovie(FLT_ID_AVI_MSVIDEO1, frames, 100, 0, failures_ + L"\\wide.avi");
    EXPECT_EQ((std::vector<int>{0, 0}), r.exports);
    EXPECT_EQ(0, r.end);
    EXPECT_NE(std::wstring::npos, r.error.find(L"multiple of 4")) << Narrow(r.error);
    EXPECT_TRUE(FilesIn(failures_).empty());
    // The plain AVI filter takes the width.
    const MovieResult plain = ExportMovie(FLT_ID_AVI, frames, 100, 0, failures_ + L"\\wide.avi");
    EXPECT_EQ(1, plain.end) << Narrow(plain.error);
}

TEST_F(AnimationExport, AnExportEndedShortOrAbandonedLeavesNoMovie) {
    const std::vector<Frame>& frames = Frames(5, 40, 20, 2);
    // Ended after two of five frames (the user cancelled the export): nothing replaces the
    // existing file, and a cancel is no error.
    const std::wstring path = failures_ + L"\\short.gif";
    ASSERT_TRUE(WriteBytes(path, "old"));
    const MovieResult r = ExportMovie(FLT_ID_GIF_ANIMATED, frames, 100, 0, path, 5);
    EXPECT_EQ((std::vector<int>{1, 1}), r.exports);
    EXPECT_EQ(1, r.end);
    EXPECT_EQ(L"", r.error);
    EXPECT_EQ(3u, ReadBytes(path).size());
    EXPECT_EQ(std::vector<std::wstring>{L"short.gif"}, FilesIn(failures_));
    // A frame count of 0 (not known beforehand) takes the frames given.
    ASSERT_EQ(1, ExportMovie(FLT_ID_GIF_ANIMATED, frames, 100, 0, path, 0).end);
    GifFile gif;
    std::string error;
    ASSERT_TRUE(testsupport::ReadGifFile(path, &gif, &error)) << error;
    EXPECT_EQ(2u, gif.Frames.size());
    DeleteFileW(path.c_str());
    // A record that goes away in the middle of an export takes its temporary file along.
    {
        FLTCLIPDATA clip;
        clip.Flags = FLT_CLIP_MOVIE_EXPORT;
        clip.FilterId = FLT_ID_AVI;
        clip.FrameCount = 3;
        clip.FrameDelay = 100;
        clip.FrameIndex = 1;
        clip.SetFileName((failures_ + L"\\abandoned.avi").c_str());
        FillFrame(&clip, frames[0]);
        ASSERT_EQ(1, g_FilterManager.ExportClip(&clip));
        EXPECT_EQ(1u, FilesIn(failures_).size());
    }
    EXPECT_TRUE(FilesIn(failures_).empty());
}

// The AVI rate for the delays the recorder makes (1000 / frame rate, rounded down).
TEST(AviRate, WholeRatesComeBackFromTheirDelays) {
    for (uint32_t fps = 1; fps <= 30; ++fps) {
        uint32_t rate = 0, scale = 0;
        AviRateOf(static_cast<int>(1000 / fps), &rate, &scale);
        EXPECT_EQ(fps, rate) << fps;
        EXPECT_EQ(1u, scale);
    }
    uint32_t rate = 0, scale = 0;
    AviRateOf(600, &rate, &scale);  // no whole rate
    EXPECT_EQ(1000u, rate);
    EXPECT_EQ(600u, scale);
}

// Past the RIFF limit (lowered from 1 GiB) the writer goes OpenDML: AVIX lists, a standard
// index in each, the super index and dmlh in the header, idx1 only for the first list.
TEST_F(AnimationExport, PastTheRiffLimitTheAviBecomesOpenDml) {
    const int width = 64, height = 48, count = 40;
    const std::wstring name = L"opendml.avi";
    const std::wstring path = OutFolder() + L"\\" + name;
    MovieFormat format;
    format.Width = width;
    format.Height = height;
    format.FrameDelay = 100;
    AviLimits limits;
    limits.RiffSize = 64 * 1024;  // about 7 frames a list
    std::wstring error;
    std::unique_ptr<MovieWriter> writer = CreateAviWriter(path.c_str(), format, false, limits, &error);
    ASSERT_TRUE(writer) << Narrow(error);
    std::vector<Sample> samples;
    for (int k = 0; k < count; ++k) {
        ExportPixels p;
        p.Kind = ExportPixels::Color24;
        p.Width = width;
        p.Height = height;
        p.Stride = width * 3;
        p.Pixels.assign(p.Stride * height, 0);
        // Frame k: a grey level k * 6 with a red left half.
        const BYTE level = static_cast<BYTE>(k * 6);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                BYTE* px = &p.Pixels[y * p.Stride + 3 * x];
                px[0] = x < width / 2 ? 0 : level;
                px[1] = x < width / 2 ? 0 : level;
                px[2] = x < width / 2 ? 255 : level;
            }
        ASSERT_TRUE(writer->AddFrame(p, &error)) << Narrow(error);
        samples.push_back({k, 5, 5, {255, 0, 0}});
        samples.push_back({k, width - 5, height - 5, {level, level, level}});
    }
    ASSERT_TRUE(writer->Finish(&error)) << Narrow(error);

    const AviFacts f = ReadAvi(path);
    ASSERT_TRUE(f.valid);
    ExpectIndexesNameTheirChunks(path, limits.RiffSize);
    ASSERT_GE(f.riffs.size(), 4u);
    EXPECT_EQ("AVI ", f.riffs[0]);
    for (size_t i = 1; i < f.riffs.size(); ++i) EXPECT_EQ("AVIX", f.riffs[i]);
    EXPECT_EQ(static_cast<int>(f.riffs.size()), f.superIndex);
    EXPECT_EQ(count, f.standardIndexEntries);
    EXPECT_EQ(count, f.dmlhFrames);
    EXPECT_EQ(static_cast<uint32_t>(count), f.length);
    EXPECT_EQ(count, f.movi.at("00db"));
    EXPECT_GT(f.avihFrames, 0u);
    EXPECT_LT(f.avihFrames, static_cast<uint32_t>(count));  // the first RIFF's share
    EXPECT_EQ(static_cast<int>(f.avihFrames), f.idx1);
    // A reader of AVI 1.0 sees the frames of the first RIFF list through idx1 (the system
    // reader here goes no further).
    SystemMovie movie;
    ASSERT_TRUE(ReadWithAviFile(path, &movie, static_cast<int>(f.avihFrames)));
    std::vector<Sample> firstList;
    for (const Sample& s : samples)
        if (s.frame < static_cast<int>(f.avihFrames)) firstList.push_back(s);
    EXPECT_EQ(0, WrongSamples(movie, firstList, 0));
    // No RIFF list passes the limit.
    const std::vector<BYTE> bytes = ReadBytes(path);
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8 + U32(bytes, at + 4)) {
        EXPECT_EQ("RIFF", Code(bytes, at));
        EXPECT_LE(U32(bytes, at + 4), limits.RiffSize);
    }

    ManifestEntry e;
    e.name = Narrow(name);
    e.kind = "avi";
    e.frames = count;
    e.width = width;
    e.height = height;
    e.rate = "10/1";
    e.samples = samples;
    Manifest().push_back(e);
}

}  // namespace

// Each RIFF list of an OpenDML movie ends before the limit with its indexes included: the first
// one's ix00 and idx1, the others' ix00. The limit moves in 8-byte steps across what one frame
// adds to the first list (its chunk and two index entries), so some lists end where a frame
// would fit only without its index entries.
TEST(AviRiffLimit, EveryRiffListKeepsRoomForItsIndexes) {
    const int width = 8, height = 8, count = 40;
    const size_t frameBytes = width * height * 3;
    const std::wstring path = OutFolder() + L"\\riff_limit.avi";
    int endedTight = 0;
    for (uint64_t extra = 0; extra < frameBytes + 8 + 16 + 8 + 8; extra += 8) {
        SCOPED_TRACE(extra);
        AviLimits limits;
        limits.RiffSize = 5000 + 5 * (frameBytes + 8) + extra;
        MovieFormat format;
        format.Width = width;
        format.Height = height;
        format.FrameDelay = 100;
        std::wstring error;
        std::unique_ptr<MovieWriter> writer = CreateAviWriter(path.c_str(), format, false, limits, &error);
        ASSERT_TRUE(writer) << Narrow(error);
        for (int k = 0; k < count; ++k) {
            ExportPixels p;
            p.Kind = ExportPixels::Color24;
            p.Width = width;
            p.Height = height;
            p.Stride = width * 3;
            p.Pixels.assign(frameBytes, static_cast<BYTE>(k));
            ASSERT_TRUE(writer->AddFrame(p, &error)) << Narrow(error);
        }
        ASSERT_TRUE(writer->Finish(&error)) << Narrow(error);
        writer.reset();

        testsupport::AviLayout layout;
        std::string problem;
        ASSERT_TRUE(testsupport::CheckAviFile(path, &layout, &problem, limits.RiffSize)) << problem;
        ASSERT_GE(layout.Riffs.size(), 3u);
        ASSERT_EQ(static_cast<size_t>(count), layout.Frames.size());
        for (int k = 0; k < count; ++k) {
            std::vector<uint8_t> first;
            ASSERT_TRUE(testsupport::ReadFileRange(path, layout.Frames[k].Data(), 1, &first));
            EXPECT_EQ(k, first[0]) << "chunk " << k << " holds another frame";
        }
        // The first list was closed because its indexes would not have fitted after one more
        // frame, though the frame alone would have.
        const testsupport::AviRiff& riff = layout.Riffs[0];
        const uint64_t withFrame = riff.Size + 8 + frameBytes;
        if (withFrame <= limits.RiffSize && withFrame + 8 + 16 > limits.RiffSize) ++endedTight;
    }
    EXPECT_GT(endedTight, 0) << "no limit fell where the indexes decide";
    DeleteFileW(path.c_str());
}

// Past 1 GiB through the filter as the recorder drives it: 35 black-and-white frames of
// 16384 x 16384 pixels (32 MiB each, uncompressed) make a second RIFF list. Every index names
// its chunk, each chunk holds its frame, and the file is deleted afterwards.
TEST_F(AnimationExport, AMoviePastOneGibibyteIsOpenDmlAndEveryIndexNamesItsFrame) {
    const int side = 16384, count = 35;
    const std::wstring path = OutFolder() + L"\\large.avi";
    struct Remove {
        std::wstring path;
        ~Remove() { DeleteFileW(path.c_str()); }
    } remove{path};
    Frame frame;
    frame.image = RIPCreateImageEx2(R_IMG_BW, side, side, 3779528, 3779528, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, frame.image);
    struct Release {
        _RIMAGE* image;
        ~Release() { RIPDestroyImage(image); }
    } release{frame.image};
    frame.palette = {0, 0, 0, 255, 255, 255};
    const int stride = RIPGetBytesPerLine(frame.image);
    FLTCLIPDATA clip;
    clip.Flags = FLT_CLIP_MOVIE_EXPORT;
    clip.Operation = FLT_OPERATION_EXPORT;
    clip.Planes = 1;
    clip.RasterSource = 1;
    clip.FilterId = FLT_ID_AVI;
    clip.FrameCount = count;
    clip.FrameDelay = 100;
    clip.SetFileName(path.c_str());
    for (int k = 0; k < count; ++k) {
        // The frame's number in its bottom and top rows (the first and last rows of a DIB).
        for (long row : {0L, static_cast<long>(side - 1)}) {
            BYTE* bits = RIPGetImageDataPtr(frame.image, 0, row);
            std::memset(bits, 0x55, stride);
            std::memcpy(bits, &k, sizeof(k));
        }
        FillFrame(&clip, frame);
        clip.FrameIndex = k + 1;
        ASSERT_EQ(1, g_FilterManager.ExportClip(&clip)) << Narrow(clip.GetErrorMsg());
    }
    ASSERT_EQ(1, g_FilterManager.EndExport(&clip)) << Narrow(clip.GetErrorMsg());

    testsupport::AviLayout layout;
    std::string problem;
    ASSERT_TRUE(testsupport::CheckAviFile(path, &layout, &problem)) << problem;
    EXPECT_EQ(2u, layout.Riffs.size());
    EXPECT_GT(layout.Riffs.back().Offset + layout.Riffs.back().Size, uint64_t{1} << 30);
    ASSERT_EQ(static_cast<size_t>(count), layout.Frames.size());
    EXPECT_EQ(count, layout.DmlhFrames);
    EXPECT_EQ(2, layout.SuperIndexEntries);
    for (int k = 0; k < count; ++k) {
        ASSERT_EQ(static_cast<uint32_t>(stride) * side, layout.Frames[k].Size);
        for (uint64_t row : {uint64_t{0}, uint64_t{side - 1}}) {
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(testsupport::ReadFileRange(path, layout.Frames[k].Data() + row * stride, 8, &bytes));
            int number = -1;
            std::memcpy(&number, bytes.data(), sizeof(number));
            EXPECT_EQ(k, number) << "chunk " << k << ", row " << row;
            EXPECT_EQ(0x55, bytes[4]);
        }
    }
}

// A file written behind: small writes, whole blocks taken over and patches into bytes already
// handed on land where a file written in place would have them. The blocks are of odd sizes
// past the buffer's megabyte, each filled with its own pattern.
TEST(MovieOutputFile, WrittenBehindItHoldsTheBytesInOrderWithTheirPatches) {
    CreateDirectoryW(OutFolder().c_str(), nullptr);
    const std::wstring path = OutFolder() + L"\\behind.bin";
    std::vector<BYTE> expected;
    auto block = [](size_t size, unsigned seed) {
        std::vector<BYTE> b(size);
        std::mt19937 random(seed);
        for (BYTE& v : b) v = static_cast<BYTE>(random());
        return b;
    };
    {
        OutputFile file;
        std::wstring error;
        ASSERT_TRUE(file.Create(path.c_str(), &error)) << Narrow(error);
        file.WriteBehind();
        for (unsigned k = 0; k < 7; ++k) {
            const uint32_t header = 0x30303064u + k;
            ASSERT_TRUE(file.Write32(header));
            expected.insert(expected.end(), reinterpret_cast<const BYTE*>(&header), reinterpret_cast<const BYTE*>(&header) + 4);
            std::vector<BYTE> b = block((size_t{1} << 20) + 12347 * k + 3, k);
            expected.insert(expected.end(), b.begin(), b.end());
            ASSERT_TRUE(file.WriteOwned(std::move(b)));
            std::vector<BYTE> small = block(1001 + k, 100 + k);  // under the buffer's size: copied
            expected.insert(expected.end(), small.begin(), small.end());
            ASSERT_TRUE(file.WriteOwned(std::move(small)));
        }
        ASSERT_EQ(expected.size(), file.Position());
        // Patches into the first block (long handed on), a later one, and the last bytes.
        const uint64_t patches[] = {2, (size_t{1} << 20) * 3 + 5, expected.size() - 4};
        for (uint64_t at : patches) {
            const uint32_t value = 0xA5000000u | static_cast<uint32_t>(at & 0xFFFFFF);
            ASSERT_TRUE(file.WriteAt32(at, value));
            std::memcpy(expected.data() + at, &value, 4);
        }
        ASSERT_TRUE(file.Write32(0x12345678u));
        const uint32_t tail = 0x12345678u;
        expected.insert(expected.end(), reinterpret_cast<const BYTE*>(&tail), reinterpret_cast<const BYTE*>(&tail) + 4);
        ASSERT_TRUE(file.Close()) << Narrow(file.Error());
    }
    const std::vector<BYTE> bytes = ReadBytes(path);
    DeleteFileW(path.c_str());
    ASSERT_EQ(expected.size(), bytes.size());
    const auto differ = std::mismatch(expected.begin(), expected.end(), bytes.begin());
    EXPECT_TRUE(differ.first == expected.end()) << "first difference at byte " << (differ.first - expected.begin());
}

// A file made over a longer one holds only what was written; an empty one is used as it is.
TEST(MovieOutputFile, CreatedOverALongerFileItHoldsOnlyItsOwnBytes) {
    CreateDirectoryW(OutFolder().c_str(), nullptr);
    const std::wstring path = OutFolder() + L"\\over.bin";
    for (size_t before : {size_t{0}, size_t{5000}}) {
        SCOPED_TRACE(before);
        {
            HANDLE old = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, old);
            const std::vector<BYTE> fill(before, 0xEE);
            DWORD written = 0;
            ASSERT_TRUE(before == 0 || WriteFile(old, fill.data(), static_cast<DWORD>(before), &written, nullptr));
            CloseHandle(old);
        }
        OutputFile file;
        std::wstring error;
        ASSERT_TRUE(file.Create(path.c_str(), &error)) << Narrow(error);
        ASSERT_TRUE(file.Write32(0x01020304u));
        ASSERT_TRUE(file.Close()) << Narrow(file.Error());
        EXPECT_EQ((std::vector<BYTE>{4, 3, 2, 1}), ReadBytes(path));
    }
    DeleteFileW(path.c_str());
}
