// The AVI writers: one video stream of DIB frames (uncompressed, or RLE8 for 8-bit frames) or
// of Microsoft Video 1, palette changes as their own chunks, the idx1 index, and past the
// RIFF size limit the OpenDML layout (AVIX lists, standard and super indexes, dmlh).

#include "animation_export.h"
#include "msvideo1_encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<BYTE>(a)) | (static_cast<uint32_t>(static_cast<BYTE>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<BYTE>(c)) << 16) | (static_cast<uint32_t>(static_cast<BYTE>(d)) << 24);
}

constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAvisfVideoPalChanges = 0x10000;
constexpr uint32_t kAviifKeyframe = 0x10;
constexpr uint32_t kAviifNoTime = 0x100;
constexpr uint32_t kBiRle8 = 1;
// A full Video 1 frame now and then, so players can seek without decoding from the start.
constexpr uint32_t kMsVideo1KeyInterval = 30;

constexpr size_t kAvihSize = 56;
constexpr size_t kStrhSize = 56;
constexpr size_t kDmlhSize = 248;
constexpr size_t kStdIndexHeader = 24;    // after the chunk header
constexpr size_t kSuperIndexHeader = 24;  // after the chunk header

enum class Codec { Dib, Rle8, MsVideo1 };

// A growing little-endian byte block for headers and indexes.
class Bytes {
public:
    void U8(uint8_t v) { b_.push_back(v); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void Raw(const void* p, size_t n) { b_.insert(b_.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n); }
    void Zeros(size_t n) { b_.insert(b_.end(), n, 0); }
    void Patch32(size_t at, uint32_t v) { std::memcpy(b_.data() + at, &v, 4); }
    size_t Size() const { return b_.size(); }
    const BYTE* Data() const { return b_.data(); }
    std::vector<BYTE>& Vector() { return b_; }

private:
    std::vector<BYTE> b_;
};

size_t DibStride(int width, int bits) { return ((static_cast<size_t>(width) * bits + 31) / 32) * 4; }

// BI_RLE8 of bottom-up 8-bit rows: runs of equal pixels, absolute runs of 3 or more differing
// ones, an end-of-line code after each row and the end-of-bitmap code after the last.
void EncodeRle8(const BYTE* topDown, size_t stride, int width, int height, std::vector<BYTE>* out) {
    for (int y = height - 1; y >= 0; --y) {
        const BYTE* row = topDown + static_cast<size_t>(y) * stride;
        int i = 0;
        while (i < width) {
            int run = 1;
            while (i + run < width && run < 255 && row[i + run] == row[i]) ++run;
            if (run >= 2) {
                out->push_back(static_cast<BYTE>(run));
                out->push_back(row[i]);
                i += run;
                continue;
            }
            int j = i;
            while (j < width && j - i < 255) {
                if (j + 2 < width && row[j] == row[j + 1] && row[j] == row[j + 2]) break;
                ++j;
            }
            const int length = j - i;
            if (length >= 3) {
                out->push_back(0);
                out->push_back(static_cast<BYTE>(length));
                out->insert(out->end(), row + i, row + j);
                if (length & 1) out->push_back(0);  // absolute runs end on a word boundary
            } else {
                for (int k = i; k < j; ++k) {
                    out->push_back(1);
                    out->push_back(row[k]);
                }
            }
            i = j;
        }
        out->push_back(0);
        out->push_back(y == 0 ? 1 : 0);
    }
}

class AviWriter final : public MovieWriter {
public:
    AviWriter(const MovieFormat& format, bool msVideo1, const AviLimits& limits)
        : format_(format), msVideo1_(msVideo1), limits_(limits) {
        AviRateOf(format.FrameDelay, &rate_, &scale_);
    }

    bool Open(const wchar_t* path, std::wstring* error) {
        if (!file_.Create(path, error)) return false;
        // The frames go to the disk while the next ones are made.
        file_.WriteBehind();
        return true;
    }

    std::unique_ptr<MovieFrame> Prepare(ExportPixels& frame, std::wstring* error) override {
        if (prepared_ == 0 && !Start(frame, error)) return nullptr;
        auto f = std::make_unique<Frame>();
        if (codec_ == Codec::MsVideo1) {
            ExpandToBgr24(&frame);
            f->Key = prepared_ % kMsVideo1KeyInterval == 0;
        } else {
            if (frame.Kind != kind_ || frame.Bits != sourceBits_) {
                *error = L"The frames of one movie must have one colour type.";
                return nullptr;
            }
            if (kind_ == ExportPixels::Indexed) PaletteChunk(frame, &f->Palette);
        }
        f->Pixels = Keep(std::move(frame));
        // Video 1 skips the blocks that equal the frame before (not in a key frame).
        if (codec_ == Codec::MsVideo1) {
            if (!f->Key) f->Previous = last_;
            last_ = f->Pixels;
        }
        ++prepared_;
        return f;
    }

    void Code(MovieFrame& frame) const override {
        Frame& f = static_cast<Frame&>(frame);
        const ExportPixels& p = *f.Pixels;
        try {
            if (codec_ == Codec::MsVideo1) {
                cram_->Encode(p.Pixels.data(), f.Previous ? f.Previous->Pixels.data() : nullptr, p.Stride, &f.Bytes);
            } else if (codec_ == Codec::Rle8) {
                EncodeRle8(p.Pixels.data(), p.Stride, p.Width, p.Height, &f.Bytes);
            } else {
                const size_t stride = DibStride(p.Width, bits_);
                f.Bytes.assign(stride * p.Height, 0);
                for (int y = 0; y < p.Height; ++y)
                    std::memcpy(f.Bytes.data() + static_cast<size_t>(p.Height - 1 - y) * stride,
                                p.Pixels.data() + static_cast<size_t>(y) * p.Stride, p.Stride);
            }
        } catch (...) {
            f.Failed = true;
            f.Error = L"Not enough memory to write the movie.";
        }
        // The pixels are not needed any more: let them go on this thread.
        f.Pixels.reset();
        f.Previous.reset();
    }

    bool Put(MovieFrame& frame, std::wstring* error) override {
        Frame& f = static_cast<Frame&>(frame);
        if (f.Failed) {
            *error = f.Error;
            return false;
        }
        if (!MakeRoom(ChunkBytes(f.Bytes.size()) + ChunkBytes(f.Palette.size()), f.Palette.empty() ? 1 : 2, error))
            return false;
        if (!f.Palette.empty() &&
            !WriteChunk(FourCC('0', '0', 'p', 'c'), std::move(f.Palette), kAviifNoTime, false))
            return Failed(error);
        if (!WriteChunk(chunkId_, std::move(f.Bytes), f.Key ? kAviifKeyframe : 0, true)) return Failed(error);
        ++frames_;
        return true;
    }

    bool Finish(std::wstring* error) override {
        if (frames_ == 0) {
            *error = L"The movie has no frames.";
            return false;
        }
        if (!CloseSegment(true) || !WriteHeaders() || !file_.Close()) return Failed(error);
        return true;
    }

private:
    struct Frame final : MovieFrame {
        std::shared_ptr<const ExportPixels> Pixels;
        std::shared_ptr<const ExportPixels> Previous;  // Video 1: the frame before, unless a key frame
        bool Key = true;
        std::vector<BYTE> Palette;  // a palette change that goes out just before the frame
    };

    struct Entry {
        uint64_t Offset;  // of the chunk's header
        uint32_t Id;
        uint32_t Flags;
        uint32_t Size;
    };
    struct Segment {
        uint64_t Riff = 0;       // the RIFF header
        uint64_t Movi = 0;       // the "movi" code of its LIST
        size_t FirstEntry = 0;
        uint32_t Frames = 0;
        uint64_t Index = 0;      // its ix00 chunk (OpenDML)
        uint32_t IndexSize = 0;  // with the chunk header
    };

    static size_t ChunkBytes(size_t size) { return size ? 8 + size + (size & 1) : 0; }

    bool Failed(std::wstring* error) {
        *error = file_.Error().empty() ? L"The movie cannot be written." : file_.Error();
        return false;
    }

    // The stream's format from the first frame; reserves the headers.
    bool Start(const ExportPixels& first, std::wstring* error) {
        kind_ = first.Kind;
        sourceBits_ = first.Bits;
        codedHeight_ = first.Height;
        if (msVideo1_) {
            if (first.Width % 4) {
                *error = L"Microsoft Video 1 needs a width that is a multiple of 4 pixels.";
                return false;
            }
            codec_ = Codec::MsVideo1;
            bits_ = 16;
            cram_ = std::make_unique<MsVideo1Encoder>(first.Width, first.Height);
            codedHeight_ = cram_->CodedHeight();
            chunkId_ = FourCC('0', '0', 'd', 'c');
        } else {
            switch (first.Kind) {
            case ExportPixels::Color24: bits_ = 24; break;
            case ExportPixels::Grey8: bits_ = 8; break;
            case ExportPixels::BlackWhite1: bits_ = 1; break;
            case ExportPixels::Indexed: bits_ = first.Bits; break;
            }
            palette_.assign(bits_ <= 8 ? size_t{1} << bits_ : 0, RGBQUAD{});
            if (first.Kind == ExportPixels::Grey8) {
                for (int i = 0; i < 256; ++i)
                    palette_[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
            } else if (first.Kind == ExportPixels::BlackWhite1) {
                palette_[1] = RGBQUAD{255, 255, 255, 0};
            } else if (first.Kind == ExportPixels::Indexed) {
                palette_ = PaletteOf(first);
            }
            current_ = palette_;
            codec_ = format_.Compression == 1 && bits_ == 8 ? Codec::Rle8 : Codec::Dib;
            chunkId_ = codec_ == Codec::Rle8 ? FourCC('0', '0', 'd', 'c') : FourCC('0', '0', 'd', 'b');
        }
        width_ = first.Width;
        headerSize_ = 12 + 12 + 8 + kAvihSize + 12 + 8 + kStrhSize + 8 + 40 + 4 * palette_.size() + 8 +
                      kSuperIndexHeader + 16 * static_cast<size_t>(limits_.SuperIndexEntries) + 12 + 8 + kDmlhSize + 12;
        // The headers are written at the end, when the counts and indexes are known; only the
        // codes that the list sizes are patched around go in now.
        if (!file_.Write32(FourCC('R', 'I', 'F', 'F')) || !file_.Write32(0) || !file_.Write32(FourCC('A', 'V', 'I', ' ')) ||
            !file_.WriteZeros(headerSize_ - 16) || !file_.Write32(FourCC('m', 'o', 'v', 'i')))
            return Failed(error);
        Segment s;
        s.Riff = 0;
        s.Movi = headerSize_ - 4;
        segments_.push_back(s);
        return true;
    }

    std::vector<RGBQUAD> PaletteOf(const ExportPixels& frame) const {
        std::vector<RGBQUAD> p(size_t{1} << bits_, RGBQUAD{});
        for (size_t i = 0; i < frame.Palette.size() && i < p.size(); ++i)
            p[i] = RGBQUAD{frame.Palette[i].rgbtBlue, frame.Palette[i].rgbtGreen, frame.Palette[i].rgbtRed, 0};
        return p;
    }

    static bool SameEntry(const RGBQUAD& a, const RGBQUAD& b) {
        return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed;
    }

    // A palette that differs from the last frame's goes out as a change of the entries from
    // the first to the last that differ, just before the frame.
    void PaletteChunk(const ExportPixels& frame, std::vector<BYTE>* out) {
        const std::vector<RGBQUAD> next = PaletteOf(frame);
        size_t first = next.size(), last = 0;
        for (size_t i = 0; i < next.size(); ++i)
            if (!SameEntry(next[i], current_[i])) {
                first = std::min(first, i);
                last = i;
            }
        if (first == next.size()) return;
        Bytes chunk;
        const size_t count = last - first + 1;
        chunk.U8(static_cast<uint8_t>(first));
        chunk.U8(static_cast<uint8_t>(count == 256 ? 0 : count));  // 0 means 256
        chunk.U16(0);
        for (size_t i = first; i <= last; ++i) {
            chunk.U8(next[i].rgbRed);
            chunk.U8(next[i].rgbGreen);
            chunk.U8(next[i].rgbBlue);
            chunk.U8(0);
        }
        *out = std::move(chunk.Vector());
        current_ = next;
        paletteChanges_ = true;
    }

    // Starts the next RIFF list when these bytes would take the current one past the limit,
    // counting the indexes still to come at its end.
    bool MakeRoom(size_t bytes, size_t entries, std::wstring* error) {
        const Segment& s = segments_.back();
        if (s.Frames == 0) return true;
        const size_t segmentEntries = entries_.size() - s.FirstEntry + entries;
        uint64_t size = file_.Position() + bytes - s.Riff - 8;
        size += 8 + kStdIndexHeader + 8 * (s.Frames + 1);
        if (segments_.size() == 1) size += 8 + 16 * segmentEntries;
        if (size <= limits_.RiffSize) return true;
        if (segments_.size() >= static_cast<size_t>(limits_.SuperIndexEntries)) {
            *error = L"The movie is too long for one AVI file.";
            return false;
        }
        if (!CloseSegment(false)) return Failed(error);
        Segment next;
        next.Riff = file_.Position();
        next.Movi = next.Riff + 20;
        next.FirstEntry = entries_.size();
        segments_.push_back(next);
        if (!file_.Write32(FourCC('R', 'I', 'F', 'F')) || !file_.Write32(0) || !file_.Write32(FourCC('A', 'V', 'I', 'X')) ||
            !file_.Write32(FourCC('L', 'I', 'S', 'T')) || !file_.Write32(0) || !file_.Write32(FourCC('m', 'o', 'v', 'i')))
            return Failed(error);
        return true;
    }

    // The chunk's bytes go to the file from the buffer they are in.
    bool WriteChunk(uint32_t id, std::vector<BYTE>&& data, uint32_t flags, bool frame) {
        const size_t size = data.size();
        Entry e{file_.Position(), id, flags, static_cast<uint32_t>(size)};
        if (!file_.Write32(id) || !file_.Write32(static_cast<uint32_t>(size)) || !file_.WriteOwned(std::move(data)))
            return false;
        if ((size & 1) && !file_.WriteZeros(1)) return false;
        entries_.push_back(e);
        if (frame) {
            ++segments_.back().Frames;
            maxChunk_ = std::max(maxChunk_, static_cast<uint32_t>(size));
        }
        return true;
    }

    bool OpenDml() const { return segments_.size() > 1; }

    // Ends the movi list of the current RIFF (its standard index when the file is OpenDML),
    // the first one's idx1, and the RIFF list's size.
    bool CloseSegment(bool last) {
        Segment& s = segments_.back();
        if (!last || OpenDml()) {
            Bytes ix;
            uint32_t n = 0;
            for (size_t i = s.FirstEntry; i < entries_.size(); ++i) n += entries_[i].Id == chunkId_;
            ix.U32(FourCC('i', 'x', '0', '0'));
            ix.U32(static_cast<uint32_t>(kStdIndexHeader + 8 * n));
            ix.U16(2);  // longs per entry
            ix.U8(0);   // sub type
            ix.U8(1);   // an index of chunks
            ix.U32(n);
            ix.U32(chunkId_);
            ix.U64(s.Movi);
            ix.U32(0);
            for (size_t i = s.FirstEntry; i < entries_.size(); ++i) {
                const Entry& e = entries_[i];
                if (e.Id != chunkId_) continue;
                ix.U32(static_cast<uint32_t>(e.Offset + 8 - s.Movi));
                ix.U32(e.Size | ((e.Flags & kAviifKeyframe) ? 0 : 0x80000000u));
            }
            s.Index = file_.Position();
            s.IndexSize = static_cast<uint32_t>(ix.Size());
            if (!file_.Write(ix.Data(), ix.Size())) return false;
        }
        if (!file_.WriteAt32(s.Movi - 4, static_cast<uint32_t>(file_.Position() - s.Movi))) return false;
        if (segments_.size() == 1) {
            Bytes idx;
            const size_t end = entries_.size();
            idx.U32(FourCC('i', 'd', 'x', '1'));
            idx.U32(static_cast<uint32_t>(16 * (end - s.FirstEntry)));
            for (size_t i = s.FirstEntry; i < end; ++i) {
                const Entry& e = entries_[i];
                idx.U32(e.Id);
                idx.U32(e.Flags);
                idx.U32(static_cast<uint32_t>(e.Offset - s.Movi));
                idx.U32(e.Size);
            }
            if (!file_.Write(idx.Data(), idx.Size())) return false;
        }
        return file_.WriteAt32(s.Riff + 4, static_cast<uint32_t>(file_.Position() - s.Riff - 8));
    }

    bool WriteHeaders() {
        const bool odml = OpenDml();
        const uint32_t fccHandler = codec_ == Codec::MsVideo1 ? FourCC('m', 's', 'v', 'c')
                                    : codec_ == Codec::Rle8   ? FourCC('m', 'r', 'l', 'e')
                                                              : FourCC('D', 'I', 'B', ' ');
        const uint32_t compression = codec_ == Codec::MsVideo1 ? FourCC('C', 'R', 'A', 'M')
                                     : codec_ == Codec::Rle8   ? kBiRle8
                                                               : BI_RGB;
        const uint32_t imageSize = static_cast<uint32_t>(DibStride(width_, bits_) * codedHeight_);
        const uint32_t buffer = maxChunk_ + 8;
        const uint64_t usPerFrame = (uint64_t{1000000} * scale_ + rate_ / 2) / rate_;

        Bytes h;
        h.U32(FourCC('R', 'I', 'F', 'F'));
        h.U32(0);  // not written: patched when the first RIFF list closed
        h.U32(FourCC('A', 'V', 'I', ' '));
        h.U32(FourCC('L', 'I', 'S', 'T'));
        h.U32(static_cast<uint32_t>(headerSize_ - 12 - 12 - 8));
        h.U32(FourCC('h', 'd', 'r', 'l'));

        h.U32(FourCC('a', 'v', 'i', 'h'));
        h.U32(kAvihSize);
        h.U32(static_cast<uint32_t>(usPerFrame));
        h.U32(static_cast<uint32_t>(std::min<uint64_t>(0xFFFFFFFFu, uint64_t{buffer} * rate_ / scale_)));
        h.U32(0);  // padding granularity
        h.U32(kAvifHasIndex);
        h.U32(segments_.front().Frames);  // the first RIFF's frames (all of them for AVI 1.0)
        h.U32(0);                         // initial frames
        h.U32(1);                         // streams
        h.U32(buffer);
        h.U32(static_cast<uint32_t>(width_));
        h.U32(static_cast<uint32_t>(codedHeight_));
        h.Zeros(16);

        const size_t strlAt = h.Size();
        h.U32(FourCC('L', 'I', 'S', 'T'));
        h.U32(0);
        h.U32(FourCC('s', 't', 'r', 'l'));
        h.U32(FourCC('s', 't', 'r', 'h'));
        h.U32(kStrhSize);
        h.U32(FourCC('v', 'i', 'd', 's'));
        h.U32(fccHandler);
        h.U32(paletteChanges_ ? kAvisfVideoPalChanges : 0);
        h.U16(0);  // priority
        h.U16(0);  // language
        h.U32(0);  // initial frames
        h.U32(scale_);
        h.U32(rate_);
        h.U32(0);  // start
        h.U32(frames_);
        h.U32(buffer);
        h.U32(0xFFFFFFFFu);  // quality: the default
        h.U32(0);            // sample size: frames vary
        h.U16(0);
        h.U16(0);
        h.U16(static_cast<uint16_t>(width_));
        h.U16(static_cast<uint16_t>(codedHeight_));

        h.U32(FourCC('s', 't', 'r', 'f'));
        h.U32(static_cast<uint32_t>(40 + 4 * palette_.size()));
        h.U32(40);
        h.U32(static_cast<uint32_t>(width_));
        h.U32(static_cast<uint32_t>(codedHeight_));  // positive: bottom-up
        h.U16(1);
        h.U16(static_cast<uint16_t>(bits_));
        h.U32(compression);
        h.U32(imageSize);
        h.U32((format_.HRes + 500) / 1000);
        h.U32((format_.VRes + 500) / 1000);
        h.U32(static_cast<uint32_t>(palette_.size()));
        h.U32(0);
        if (!palette_.empty()) h.Raw(palette_.data(), 4 * palette_.size());

        const size_t superData = kSuperIndexHeader + 16 * static_cast<size_t>(limits_.SuperIndexEntries);
        if (odml) {
            h.U32(FourCC('i', 'n', 'd', 'x'));
            h.U32(static_cast<uint32_t>(superData));
            h.U16(4);  // longs per entry
            h.U8(0);
            h.U8(0);   // an index of indexes
            h.U32(static_cast<uint32_t>(segments_.size()));
            h.U32(chunkId_);
            h.Zeros(12);
            for (const Segment& s : segments_) {
                h.U64(s.Index);
                h.U32(s.IndexSize);
                h.U32(s.Frames);
            }
            h.Zeros(16 * (static_cast<size_t>(limits_.SuperIndexEntries) - segments_.size()));
        } else {
            h.U32(FourCC('J', 'U', 'N', 'K'));
            h.U32(static_cast<uint32_t>(superData));
            h.Zeros(superData);
        }
        h.Patch32(strlAt + 4, static_cast<uint32_t>(h.Size() - strlAt - 8));

        if (odml) {
            h.U32(FourCC('L', 'I', 'S', 'T'));
            h.U32(static_cast<uint32_t>(4 + 8 + kDmlhSize));
            h.U32(FourCC('o', 'd', 'm', 'l'));
            h.U32(FourCC('d', 'm', 'l', 'h'));
            h.U32(kDmlhSize);
            h.U32(frames_);
            h.Zeros(kDmlhSize - 4);
        } else {
            h.U32(FourCC('J', 'U', 'N', 'K'));
            h.U32(static_cast<uint32_t>(4 + 8 + kDmlhSize));
            h.Zeros(4 + 8 + kDmlhSize);
        }
        h.U32(FourCC('L', 'I', 'S', 'T'));
        // The first movi list's size is already in place: write the header only up to it.
        return h.Size() == headerSize_ - 8 && file_.WriteAt(8, h.Data() + 8, h.Size() - 8);
    }

    OutputFile file_;
    MovieFormat format_;
    bool msVideo1_;
    AviLimits limits_;
    uint32_t rate_ = 1, scale_ = 1;
    Codec codec_ = Codec::Dib;
    ExportPixels::Layout kind_ = ExportPixels::Color24;
    int sourceBits_ = 24;
    int bits_ = 24;
    int width_ = 0;
    int codedHeight_ = 0;
    uint32_t chunkId_ = 0;
    size_t headerSize_ = 0;
    std::vector<RGBQUAD> palette_;  // the stream's (the first frame's)
    std::vector<RGBQUAD> current_;  // the last frame's
    bool paletteChanges_ = false;
    std::vector<Entry> entries_;
    std::vector<Segment> segments_;
    uint32_t frames_ = 0;    // put
    uint32_t prepared_ = 0;
    uint32_t maxChunk_ = 0;
    std::unique_ptr<MsVideo1Encoder> cram_;
    std::shared_ptr<const ExportPixels> last_;  // Video 1: the last frame prepared
};

}  // namespace

void AviRateOf(int frameDelay, uint32_t* rate, uint32_t* scale) {
    if (frameDelay <= 0) frameDelay = 1;
    const uint32_t whole = 1000u / static_cast<uint32_t>(frameDelay);
    if (whole >= 1 && 1000u / whole == static_cast<uint32_t>(frameDelay)) {
        *rate = whole;
        *scale = 1;
    } else {
        *rate = 1000;
        *scale = static_cast<uint32_t>(frameDelay);
    }
}

std::unique_ptr<MovieWriter> CreateAviWriter(const wchar_t* path, const MovieFormat& format, bool msVideo1,
                                             const AviLimits& limits, std::wstring* error) {
    auto writer = std::make_unique<AviWriter>(format, msVideo1, limits);
    if (!writer->Open(path, error)) return nullptr;
    return writer;
}
