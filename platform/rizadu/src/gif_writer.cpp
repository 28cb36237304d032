// GIF89a: the LZW coder (a hash table of prefix and pixel to code), the stream's blocks, the
// still GIF and the animated GIF writer (each frame only where it changed the picture, colour
// frames reduced to a palette there).

#include "animation_export.h"
#include "gif_writer.h"

#include <quvrip/quvrip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace {

constexpr int kMaxCode = 4096;
constexpr uint32_t kHashSize = 8192;  // twice the codes: short probe chains

// Codes packed from the least significant bit into sub-blocks of 255 bytes.
class BlockBits {
public:
    explicit BlockBits(std::vector<BYTE>* out) : out_(out) {}
    void Put(unsigned code, int size) {
        bits_ |= static_cast<uint64_t>(code) << count_;
        count_ += size;
        while (count_ >= 8) {
            Byte(static_cast<BYTE>(bits_ & 0xFF));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    void Finish() {
        if (count_ > 0) Byte(static_cast<BYTE>(bits_ & 0xFF));
        bits_ = 0;
        count_ = 0;
        if (used_) {
            out_->push_back(static_cast<BYTE>(used_));
            out_->insert(out_->end(), block_, block_ + used_);
            used_ = 0;
        }
        out_->push_back(0);
    }

private:
    void Byte(BYTE b) {
        block_[used_++] = b;
        if (used_ == 255) {
            out_->push_back(255);
            out_->insert(out_->end(), block_, block_ + 255);
            used_ = 0;
        }
    }
    std::vector<BYTE>* out_;
    uint64_t bits_ = 0;
    int count_ = 0;
    BYTE block_[255];
    int used_ = 0;
};

std::vector<RGBTRIPLE> Padded(const std::vector<RGBTRIPLE>& table) {
    std::vector<RGBTRIPLE> p = table;
    p.resize(size_t{1} << GifTableBits(table.size()), RGBTRIPLE{});
    return p;
}

bool SameTable(const std::vector<RGBTRIPLE>& a, const std::vector<RGBTRIPLE>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].rgbtRed != b[i].rgbtRed || a[i].rgbtGreen != b[i].rgbtGreen || a[i].rgbtBlue != b[i].rgbtBlue)
            return false;
    return true;
}

inline uint32_t ColourOf(const RGBTRIPLE& c) {
    return (static_cast<uint32_t>(c.rgbtRed) << 16) | (static_cast<uint32_t>(c.rgbtGreen) << 8) | c.rgbtBlue;
}

// Reduces a rectangle of B, G, R pixels to the raster library's adaptive palette (its exact
// colours when it has 256 or fewer, else a median cut): indexes top-down and the entries they
// use.
bool ReduceRect(const ExportPixels& p, int left, int top, int width, int height, std::vector<BYTE>* indexes,
                std::vector<RGBTRIPLE>* palette) {
    _RIMAGE* source = RIPCreateImageEx2(R_IMG_RGB24, width, height, p.HRes, p.VRes, 0, nullptr, nullptr, nullptr);
    __RPALETTE* adaptive = source ? RIPCreatePalette(RIP_PAL_ADAPTIVE, 256) : nullptr;
    _RIMAGE* reduced = adaptive ? RIPCreatePalettedImageEx2(adaptive, width, height, 8, 1, p.HRes, p.VRes, 0,
                                                            nullptr, nullptr, nullptr)
                                : nullptr;
    if (!reduced) RIPDestroyPalette(adaptive);
    bool ok = reduced != nullptr;
    if (ok) {
        for (int y = 0; y < height; ++y)  // the raster library counts rows from the bottom
            std::memcpy(RIPGetImageDataPtr(source, 0, height - 1 - y),
                        p.Pixels.data() + static_cast<size_t>(top + y) * p.Stride + 3 * static_cast<size_t>(left),
                        3 * static_cast<size_t>(width));
        ok = RIPConvertImageToImage(nullptr, source, 0, 0, reduced, 0, 0, width, height) != 0;
    }
    if (ok) {
        indexes->resize(static_cast<size_t>(width) * height);
        size_t used = 1;
        for (int y = 0; y < height; ++y) {
            const BYTE* row = RIPGetImageDataPtr(reduced, 0, height - 1 - y);
            std::memcpy(indexes->data() + static_cast<size_t>(y) * width, row, width);
            for (int x = 0; x < width; ++x) used = std::max<size_t>(used, row[x] + size_t{1});
        }
        __RPALETTE* chosen = RIPGetPalette(reduced);
        palette->assign(used, RGBTRIPLE{});
        for (size_t i = 0; i < used; ++i)
            RIPGetPaletteEntry(chosen, &(*palette)[i].rgbtRed, &(*palette)[i].rgbtGreen, &(*palette)[i].rgbtBlue,
                               static_cast<unsigned short>(i));
    }
    RIPDestroyImage(reduced);
    RIPDestroyImage(source);
    return ok;
}

// What the frames after the first are coded against: the first frame's colour table, which is
// the global one.
struct GifGlobal {
    std::vector<RGBTRIPLE> Table;
    std::unordered_map<uint32_t, BYTE> Index;  // colour to its first index
    int Bits = 1;
};

// The colour of pixel x of a row: B, G, R bytes, or an 8-bit index into the frame's table.
inline uint32_t PixelColour(const BYTE* row, int x, const std::vector<RGBTRIPLE>* table) {
    if (!table) return (uint32_t{row[3 * x + 2]} << 16) | (row[3 * x + 1] << 8) | row[3 * x];
    return ColourOf((*table)[row[x]]);
}

// Animated GIF: the first frame whole with the global colour table, each later one as the
// rectangle where its colours differ from the frame before (left in place, no disposal), in
// the global table's indexes when it holds every colour the rectangle uses, else with a
// local table. Colour frames are reduced to a palette only in that rectangle, so what does
// not change keeps its colours instead of shimmering with each frame's own palette. Frames are
// coded on several threads: each from its own pixels, the frame before's and the global table.
class GifMovieWriter final : public MovieWriter {
public:
    explicit GifMovieWriter(const MovieFormat& format) : format_(format) {}
    bool Open(const wchar_t* path, std::wstring* error) { return file_.Create(path, error); }

    std::unique_ptr<MovieFrame> Prepare(ExportPixels& frame, std::wstring* error) override {
        if (prepared_ > 0 && !global_) {
            *error = L"The movie's first frame was not written.";
            return nullptr;
        }
        auto f = std::make_unique<Frame>();
        const bool colour = frame.Kind == ExportPixels::Color24;
        if (!colour) {
            ExpandToIndexed8(&frame);
            f->Table = Padded(frame.Palette);
        }
        f->Colour = colour;
        f->Index = prepared_;
        f->Pixels = Keep(std::move(frame));
        if (prepared_ > 0) {
            f->Previous = last_;
            f->PreviousTable = lastTable_;
            f->PreviousColour = lastColour_;
            f->Global = global_;
        }
        last_ = f->Pixels;
        lastTable_ = f->Colour ? nullptr : std::make_shared<const std::vector<RGBTRIPLE>>(f->Table);
        lastColour_ = f->Colour;
        ++prepared_;
        return f;
    }

    void Code(MovieFrame& frame) const override {
        Frame& f = static_cast<Frame&>(frame);
        try {
            CodeFrame(f);
        } catch (...) {
            f.Failed = true;
            f.Error = L"Not enough memory to write the movie.";
        }
        f.Pixels.reset();
        f.Previous.reset();
        f.PreviousTable.reset();
    }

    bool Put(MovieFrame& frame, std::wstring* error) override {
        Frame& f = static_cast<Frame&>(frame);
        if (f.Failed) {
            *error = f.Error;
            return false;
        }
        if (f.Index == 0) {
            auto global = std::make_shared<GifGlobal>();
            global->Table = f.Chosen;
            global->Bits = GifTableBits(f.Chosen.size());
            for (size_t i = 0; i < f.Chosen.size(); ++i) global->Index.emplace(ColourOf(f.Chosen[i]), static_cast<BYTE>(i));
            global_ = std::move(global);
        }
        if (!file_.Write(f.Bytes.data(), f.Bytes.size())) {
            *error = file_.Error();
            return false;
        }
        ++frames_;
        return true;
    }

    bool Finish(std::wstring* error) override {
        if (frames_ == 0) {
            *error = L"The movie has no frames.";
            return false;
        }
        const BYTE trailer = 0x3B;
        if (!file_.Write(&trailer, 1) || !file_.Close()) {
            *error = file_.Error();
            return false;
        }
        return true;
    }

    // The later frames are coded in the first frame's table where they can.
    bool FirstFrameFirst() const override { return true; }

private:
    struct Frame final : MovieFrame {
        int Index = 0;
        bool Colour = true;
        std::shared_ptr<const ExportPixels> Pixels;
        std::vector<RGBTRIPLE> Table;  // a paletted frame's, padded
        std::shared_ptr<const ExportPixels> Previous;
        std::shared_ptr<const std::vector<RGBTRIPLE>> PreviousTable;
        bool PreviousColour = true;
        std::shared_ptr<const GifGlobal> Global;  // null for the first frame
        std::vector<RGBTRIPLE> Chosen;  // the table the frame was coded in (the first: the global one)
    };

    // The rectangle where the frame's colours differ from the frame before; false when they
    // are all equal.
    static bool ChangedRect(const Frame& f, int* left, int* top, int* right, int* bottom) {
        const ExportPixels& now = *f.Pixels;
        const ExportPixels& was = *f.Previous;
        const int w = now.Width, h = now.Height;
        const std::vector<RGBTRIPLE>* nowTable = f.Colour ? nullptr : &f.Table;
        const std::vector<RGBTRIPLE>* wasTable = f.PreviousColour ? nullptr : f.PreviousTable.get();
        // Rows of the same colour layout compare as bytes first: most rows of a recording do
        // not change.
        const bool sameLayout = f.Colour && f.PreviousColour && now.Stride == was.Stride;
        *left = w, *top = h, *right = -1, *bottom = -1;
        for (int y = 0; y < h; ++y) {
            const BYTE* a = now.Pixels.data() + static_cast<size_t>(y) * now.Stride;
            const BYTE* b = was.Pixels.data() + static_cast<size_t>(y) * was.Stride;
            if (sameLayout && std::memcmp(a, b, 3 * static_cast<size_t>(w)) == 0) continue;
            int x = 0;
            while (x < w && PixelColour(a, x, nowTable) == PixelColour(b, x, wasTable)) ++x;
            if (x == w) continue;
            int last = w - 1;
            while (last > x && PixelColour(a, last, nowTable) == PixelColour(b, last, wasTable)) --last;
            *left = std::min(*left, x), *right = std::max(*right, last);
            *top = std::min(*top, y), *bottom = std::max(*bottom, y);
        }
        return *right >= 0;
    }

    void CodeFrame(Frame& f) const {
        const ExportPixels& frame = *f.Pixels;
        const int w = frame.Width, h = frame.Height;
        int left = 0, top = 0, right = w - 1, bottom = h - 1;
        // An unchanged frame still takes its place in time as one pixel that stays as it was.
        if (f.Index > 0 && !ChangedRect(f, &left, &top, &right, &bottom)) left = top = right = bottom = 0;
        const int rw = right - left + 1, rh = bottom - top + 1;
        std::vector<BYTE> rect;
        std::vector<RGBTRIPLE> table;
        if (f.Colour) {
            std::vector<RGBTRIPLE> reduced;
            if (!ReduceRect(frame, left, top, rw, rh, &rect, &reduced)) {
                f.Failed = true;
                f.Error = L"Not enough memory to reduce the frame's colours.";
                return;
            }
            table = Padded(reduced);
        } else {
            table = f.Table;
            rect.resize(static_cast<size_t>(rw) * rh);
            for (int y = 0; y < rh; ++y)
                std::memcpy(rect.data() + static_cast<size_t>(y) * rw,
                            frame.Pixels.data() + static_cast<size_t>(top + y) * frame.Stride + left, rw);
        }
        GifStream gif;
        bool local = false;
        if (f.Index == 0) {
            gif.Begin(w, h, table);
            gif.Loop(0);
        } else {
            gif.SetGlobalBits(f.Global->Bits);
            local = !InGlobalTable(table, *f.Global, &rect);
        }
        // Frame n ends at n frame times, rounded to centiseconds. A delay that is a whole rate's
        // frame time rounded down (33 ms at 30 frames a second) stands for that rate, as in an
        // AVI's header, so a movie lasts as long as its recording.
        uint32_t rate = 0, scale = 0;
        AviRateOf(format_.FrameDelay, &rate, &scale);
        const auto endOf = [&](int64_t frames) { return (frames * scale * 200 + rate) / (2 * int64_t{rate}); };
        const int64_t ends = endOf(f.Index + 1);
        const int64_t began = endOf(f.Index);
        gif.FrameControl(static_cast<int>(std::min<int64_t>(ends - began, 0xFFFF)), 1);
        gif.Image(left, top, rw, rh, rect.data(), local ? &table : nullptr);
        f.Bytes.swap(gif.Bytes());
        f.Chosen = std::move(table);
    }

    // Rewrites the rectangle's indexes into the global table's when it has all their colours.
    static bool InGlobalTable(const std::vector<RGBTRIPLE>& table, const GifGlobal& global, std::vector<BYTE>* rect) {
        if (SameTable(table, global.Table)) return true;
        bool used[256] = {};
        for (BYTE index : *rect) used[index] = true;
        BYTE remap[256] = {};
        for (size_t i = 0; i < 256; ++i) {
            if (!used[i]) continue;
            const auto found = global.Index.find(ColourOf(table[i]));
            if (found == global.Index.end()) return false;
            remap[i] = found->second;
        }
        for (BYTE& index : *rect) index = remap[index];
        return true;
    }

    OutputFile file_;
    MovieFormat format_;
    std::shared_ptr<const GifGlobal> global_;  // once the first frame is put
    std::shared_ptr<const ExportPixels> last_;  // the last frame prepared
    std::shared_ptr<const std::vector<RGBTRIPLE>> lastTable_;
    bool lastColour_ = true;
    int prepared_ = 0;
    int frames_ = 0;  // put
};

}  // namespace

int GifTableBits(size_t entries) {
    int bits = 1;
    while (bits < 8 && (size_t{1} << bits) < entries) ++bits;
    return bits;
}

void GifLzwEncode(const BYTE* indexes, size_t count, int minCodeSize, std::vector<BYTE>* out) {
    out->push_back(static_cast<BYTE>(minCodeSize));
    BlockBits bits(out);
    const unsigned clear = 1u << minCodeSize;
    const unsigned end = clear + 1;
    int size = minCodeSize + 1;
    unsigned next = clear + 2;
    // Slot key: (prefix << 8 | pixel) + 1, 0 for a free slot.
    std::vector<uint32_t> keys(kHashSize, 0);
    std::vector<uint16_t> codes(kHashSize, 0);
    auto slotOf = [&keys](uint32_t key) {
        uint32_t slot = (key * 2654435761u) >> 19;  // 13 bits
        while (keys[slot] && keys[slot] != key) slot = (slot + 1) & (kHashSize - 1);
        return slot;
    };
    bits.Put(clear, size);
    if (count) {
        unsigned prefix = indexes[0];
        for (size_t i = 1; i < count; ++i) {
            const uint32_t key = ((prefix << 8) | indexes[i]) + 1;
            const uint32_t slot = slotOf(key);
            if (keys[slot]) {
                prefix = codes[slot];
                continue;
            }
            bits.Put(prefix, size);
            if (next < kMaxCode) {
                keys[slot] = key;
                codes[slot] = static_cast<uint16_t>(next++);
                // The reader adds its entry one code later: widen once the next code to
                // write may be one the width cannot hold.
                if (next > (1u << size) && size < 12) ++size;
            } else {
                // A full table starts again (the reader clears at the same code).
                bits.Put(clear, size);
                std::fill(keys.begin(), keys.end(), 0);
                size = minCodeSize + 1;
                next = clear + 2;
            }
            prefix = indexes[i];
        }
        bits.Put(prefix, size);
        // The reader's entry for the last code counts before the end code is read.
        if (next < kMaxCode && ++next > (1u << size) && size < 12) ++size;
    }
    bits.Put(end, size);
    bits.Finish();
}

void GifStream::Table(const std::vector<RGBTRIPLE>& table, int bits) {
    const size_t n = size_t{1} << bits;
    for (size_t i = 0; i < n; ++i) {
        const RGBTRIPLE c = i < table.size() ? table[i] : RGBTRIPLE{};
        bytes_.push_back(c.rgbtRed);
        bytes_.push_back(c.rgbtGreen);
        bytes_.push_back(c.rgbtBlue);
    }
}

void GifStream::Begin(int width, int height, const std::vector<RGBTRIPLE>& globalTable) {
    static const char kSignature[] = "GIF89a";
    bytes_.insert(bytes_.end(), kSignature, kSignature + 6);
    bytes_.push_back(static_cast<BYTE>(width & 0xFF));
    bytes_.push_back(static_cast<BYTE>(width >> 8));
    bytes_.push_back(static_cast<BYTE>(height & 0xFF));
    bytes_.push_back(static_cast<BYTE>(height >> 8));
    globalBits_ = GifTableBits(globalTable.size());
    // A global table, 8 bits of colour resolution, its size.
    bytes_.push_back(static_cast<BYTE>(0x80 | (7 << 4) | (globalBits_ - 1)));
    bytes_.push_back(0);  // background colour index
    bytes_.push_back(0);  // no pixel aspect ratio
    Table(globalTable, globalBits_);
}

void GifStream::Loop(int loops) {
    static const char kApplication[] = "NETSCAPE2.0";
    bytes_.push_back(0x21);
    bytes_.push_back(0xFF);
    bytes_.push_back(11);
    bytes_.insert(bytes_.end(), kApplication, kApplication + 11);
    bytes_.push_back(3);
    bytes_.push_back(1);
    bytes_.push_back(static_cast<BYTE>(loops & 0xFF));
    bytes_.push_back(static_cast<BYTE>((loops >> 8) & 0xFF));
    bytes_.push_back(0);
}

void GifStream::FrameControl(int delayCs, int disposal) {
    bytes_.push_back(0x21);
    bytes_.push_back(0xF9);
    bytes_.push_back(4);
    bytes_.push_back(static_cast<BYTE>((disposal & 7) << 2));  // no transparency, no user input
    bytes_.push_back(static_cast<BYTE>(delayCs & 0xFF));
    bytes_.push_back(static_cast<BYTE>((delayCs >> 8) & 0xFF));
    bytes_.push_back(0);
    bytes_.push_back(0);
}

void GifStream::Image(int left, int top, int width, int height, const BYTE* indexes,
                      const std::vector<RGBTRIPLE>* localTable) {
    bytes_.push_back(0x2C);
    for (int v : {left, top, width, height}) {
        bytes_.push_back(static_cast<BYTE>(v & 0xFF));
        bytes_.push_back(static_cast<BYTE>(v >> 8));
    }
    int bits = globalBits_;
    if (localTable) {
        bits = GifTableBits(localTable->size());
        bytes_.push_back(static_cast<BYTE>(0x80 | (bits - 1)));
        Table(*localTable, bits);
    } else {
        bytes_.push_back(0);
    }
    GifLzwEncode(indexes, static_cast<size_t>(width) * height, std::max(2, bits), &bytes_);
}

void GifStream::End() { bytes_.push_back(0x3B); }

bool EncodeGifFile(ExportPixels& pixels, std::vector<BYTE>* out, std::wstring* error) {
    if (pixels.Kind == ExportPixels::Color24) {
        *error = L"GIF holds at most 256 colours: choose a colour type with a palette.";
        return false;
    }
    ExpandToIndexed8(&pixels);
    GifStream gif;
    gif.Begin(pixels.Width, pixels.Height, pixels.Palette);
    gif.Image(0, 0, pixels.Width, pixels.Height, pixels.Pixels.data(), nullptr);
    gif.End();
    out->swap(gif.Bytes());
    return true;
}

std::unique_ptr<MovieWriter> CreateGifMovieWriter(const wchar_t* path, const MovieFormat& format,
                                                  std::wstring* error) {
    auto writer = std::make_unique<GifMovieWriter>(format);
    if (!writer->Open(path, error)) return nullptr;
    return writer;
}
