// The test AVI checker: the RIFF lists and their chunks from the headers, then idx1, every
// ix00 and the super index held against the chunks of the movi lists.

#include "avi_reader.h"

#include <windows.h>

#include <cstring>

namespace testsupport {

namespace {

// The codes are compared as 32-bit values read straight from the file, where the first character
// sits in the lowest byte, as the shifts in FourCCText show.
constexpr uint32_t kRiff = FourCC("RIFF"), kList = FourCC("LIST"), kAvi = FourCC("AVI "), kAvix = FourCC("AVIX");
constexpr uint32_t kMovi = FourCC("movi"), kHdrl = FourCC("hdrl"), kStrl = FourCC("strl"), kOdml = FourCC("odml");
constexpr uint32_t kIdx1 = FourCC("idx1"), kIndx = FourCC("indx"), kIx00 = FourCC("ix00");
constexpr uint32_t kAviifKeyframe = 0x10;

// Takes the id apart by halves: the low 16 bits are its first two characters, the stream number,
// and the high 16 bits the kind. 00db and 00dc pass, while 01dc or 00wb do not, so frames are
// counted for stream 00 alone.
bool IsVideoChunk(uint32_t id) {
    const uint32_t kind = id >> 16;
    return (id & 0xFFFF) == ('0' | '0' << 8) && (kind == ('d' | 'b' << 8) || kind == ('d' | 'c' << 8));
}

// Owns the handle and closes it on destruction; copying is deleted because two owners would close
// the same handle twice.
class File {
public:
    explicit File(const std::wstring& path) {
        handle_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER size{};
        // The size stays 0 if the file cannot be opened or measured, and Read then refuses every
        // non-empty range.
        if (handle_ != INVALID_HANDLE_VALUE && GetFileSizeEx(handle_, &size)) size_ = static_cast<uint64_t>(size.QuadPart);
    }
    ~File() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
    uint64_t Size() const { return size_; }
    // Fills the whole range or returns false, in which case the buffer may already be partly
    // written. A count of 0 succeeds at any offset up to the file's size.
    bool Read(uint64_t offset, void* data, size_t count) {
        // Subtracting after the first test keeps the comparison from wrapping, which offset +
        // count could do for values near the 64-bit limit.
        if (offset > size_ || count > size_ - offset) return false;
        auto* p = static_cast<uint8_t*>(data);
        while (count) {
            // The position travels with each ReadFile call, so no separate seek is needed and
            // offsets above 4 GiB are split over the two 32-bit halves.
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            // ReadFile takes a 32-bit count, so long ranges go in steps of at most 1 GiB: 2.5 GiB
            // is read as 1, 1 and 0.5.
            const DWORD chunk = static_cast<DWORD>(count < (1u << 30) ? count : (1u << 30));
            DWORD done = 0;
            if (!ReadFile(handle_, p, chunk, &done, &at) || done != chunk) return false;
            p += done;
            offset += done;
            count -= done;
        }
        return true;
    }
    bool U32(uint64_t offset, uint32_t* v) { return Read(offset, v, 4); }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    uint64_t size_ = 0;
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before its shift, since as an int a value of 0x80 or more
// would be shifted into the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

std::string At(uint64_t offset) { return " at " + std::to_string(offset); }

// Works in two passes: Run walks the file and fills the layout, keeping the raw idx1 and indx
// bytes aside, and CheckIndexes then compares them with the chunks found. The indexes can be
// judged only once every RIFF is known, because the super index spans them all.
class Checker {
public:
    Checker(File& file, AviLayout* layout, std::string* error, uint64_t limit)
        : file_(file), layout_(layout), error_(error), limit_(limit) {}

    bool Run() {
        if (!file_.Open()) return Fail("the file cannot be opened");
        for (uint64_t at = 0; at < file_.Size();) {
            // Twelve bytes cover the code, the size and the list type. The size counts from the
            // type onward, hence the 8 added for the end and the 12 skipped for the body.
            uint32_t head[3];
            if (!file_.Read(at, head, 12)) return Fail("a RIFF header is cut off" + At(at));
            AviRiff riff;
            riff.Offset = at;
            riff.Size = head[1];
            riff.Type = head[2];
            if (head[0] != kRiff) return Fail("expected RIFF, found " + FourCCText(head[0]) + At(at));
            // The first RIFF must be AVI and each later one AVIX; an empty Riffs vector marks the
            // first.
            const uint32_t want = layout_->Riffs.empty() ? kAvi : kAvix;
            if (riff.Type != want) return Fail("RIFF " + std::to_string(layout_->Riffs.size()) + " is " + FourCCText(riff.Type));
            // The limit is held against the size field, so the 8 header bytes are not part of it.
            if (riff.Size > limit_)
                return Fail("RIFF " + std::to_string(layout_->Riffs.size()) + " holds " + std::to_string(riff.Size) +
                            " bytes, over the limit of " + std::to_string(limit_));
            const uint64_t end = at + 8 + riff.Size;
            if (end > file_.Size()) return Fail("RIFF " + std::to_string(layout_->Riffs.size()) + " runs past the file's end");
            // Has to come before Walk, which stores the movi list in Riffs.back().
            layout_->Riffs.push_back(riff);
            if (!Walk(at + 12, end, layout_->Riffs.size() == 1 ? kAvi : kAvix)) return false;
            // Lists are padded to an even length outside their size: a RIFF at 0 with size 101
            // ends at 109, and the next starts at 110. A file of exactly 109 bytes fails on the
            // next line.
            at = end + (riff.Size & 1);
            if (at > file_.Size()) return Fail("the last RIFF's pad byte is missing");
        }
        // An empty file opens but skips the loop, and so ends up here.
        if (layout_->Riffs.empty()) return Fail("no RIFF list");
        return CheckIndexes();
    }

private:
    // Keeps the first message, so a later failure cannot hide the cause, and returns false so that
    // callers can report and leave in one statement.
    bool Fail(const std::string& text) {
        if (error_->empty()) *error_ = text;
        return false;
    }

    // The chunks of a list body [from, to): each inside it, pads kept.
    bool Walk(uint64_t from, uint64_t to, uint32_t list) {
        uint64_t at = from;
        while (at < to) {
            uint32_t head[2];
            if (at + 8 > to || !file_.Read(at, head, 8)) return Fail("a chunk header leaves its list" + At(at));
            const uint32_t id = head[0], size = head[1];
            // The sums are 64-bit because the offset is, so a size near 4 GiB cannot wrap past the
            // bounds check. With a size of 7 at offset 100 the data starts at 108 and the next
            // chunk at 116.
            const uint64_t data = at + 8, next = data + size + (size & 1);
            if (data + size > to) return Fail(FourCCText(id) + " of " + std::to_string(size) + " bytes leaves its list" + At(at));
            if (id == kList || id == kRiff) {
                uint32_t type = 0;
                if (size < 4 || !file_.U32(data, &type)) return Fail("a list without its type" + At(at));
                if (type == kMovi) {
                    // The list argument is the type of the enclosing list, so this accepts movi
                    // directly inside a RIFF body but not, say, inside hdrl.
                    if (list != kAvi && list != kAvix) return Fail("a movi list outside a RIFF" + At(at));
                    AviRiff& riff = layout_->Riffs.back();
                    // Zero serves as "none yet"; a real movi code has headers before it and cannot
                    // lie at offset 0.
                    if (riff.Movi) return Fail("a second movi list in one RIFF" + At(at));
                    // This is the offset of the movi code itself, not of the first chunk, because
                    // CheckIndexes counts the idx1 offsets from there.
                    riff.Movi = data;
                    if (!Movi(data + 4, data + size, &riff)) return false;
                } else if (!Walk(data + 4, data + size, type)) {
                    return false;
                }
            } else if (!Chunk(id, at, size, list)) {
                return false;
            }
            at = next;
        }
        // The loop can step past the end only through the pad byte of the last chunk, as the data
        // was already checked to fit.
        if (at > to) return Fail("a pad byte leaves its list" + At(to));
        return true;
    }

    // Scans the movi body as a flat run of chunks and records each in file order, the ix00
    // included. The index checks rely on that order when they pair entries with chunks by
    // position.
    bool Movi(uint64_t from, uint64_t to, AviRiff* riff) {
        for (uint64_t at = from; at < to;) {
            uint32_t head[2];
            if (at + 8 > to || !file_.Read(at, head, 8)) return Fail("a chunk header leaves the movi list" + At(at));
            const uint32_t id = head[0], size = head[1];
            if (at + 8 + size > to) return Fail(FourCCText(id) + " leaves the movi list" + At(at));
            if (id == kList) return Fail("rec lists are not expected" + At(at));
            riff->Chunks.push_back(AviChunk{at, id, size});
            if (IsVideoChunk(id)) {
                // VideoChunkId is shared by all RIFFs, so a file that switches from 00db to 00dc
                // is refused even if the switch falls on a RIFF boundary.
                if (layout_->VideoChunkId && layout_->VideoChunkId != id)
                    return Fail("video chunks of two kinds: " + FourCCText(layout_->VideoChunkId) + " and " + FourCCText(id));
                layout_->VideoChunkId = id;
                ++riff->Frames;
                layout_->Frames.push_back(riff->Chunks.back());
            }
            at += 8 + size + (size & 1);
            if (at > to) return Fail("a pad byte leaves the movi list" + At(to));
        }
        return true;
    }

    // Picks out the header fields and indexes that the later checks need. An id counts only within
    // its expected list, and unknown chunks such as padding pass without being read.
    bool Chunk(uint32_t id, uint64_t at, uint32_t size, uint32_t list) {
        std::vector<uint8_t> d;
        // Loads the whole chunk into d after checking its least size, which is what keeps the
        // fixed offsets below within the buffer. Fail returns false, so the || reports an error
        // only when the read fails.
        auto load = [&](size_t least) {
            if (size < least) return Fail(FourCCText(id) + " is too short" + At(at));
            d.resize(size);
            return file_.Read(at + 8, d.data(), size) || Fail(FourCCText(id) + " cannot be read" + At(at));
        };
        if (id == FourCC("avih") && list == kHdrl) {
            if (!load(56)) return false;
            layout_->AvihFrames = Le32(&d[16]);
            avihFlags_ = Le32(&d[12]);
        } else if (id == FourCC("strh") && list == kStrl) {
            if (!load(56)) return false;
            if (Le32(&d[0]) != FourCC("vids")) return Fail("the stream is not video");
            layout_->Scale = Le32(&d[20]);
            layout_->Rate = Le32(&d[24]);
            layout_->StrhLength = Le32(&d[32]);
        } else if (id == kIndx && list == kStrl) {
            // The 24 bytes are the index header, which CheckSuperIndex reads without a further
            // check. They also make a non-empty superIndex_ mean that an indx chunk was found.
            if (!load(24)) return false;
            superIndex_ = d;
        } else if (id == FourCC("dmlh") && list == kOdml) {
            if (!load(4)) return false;
            layout_->DmlhFrames = static_cast<int>(Le32(&d[0]));
        } else if (id == kIdx1) {
            if (list != kAvi) return Fail("idx1 outside the first RIFF" + At(at));
            // An idx1 entry is 16 bytes, so 160 bytes give 10 entries and 168 are refused.
            if (size % 16) return Fail("idx1 of " + std::to_string(size) + " bytes is no whole number of entries");
            if (!load(0)) return false;
            idx1_ = d;
            layout_->Idx1Entries = static_cast<int>(size / 16);
        }
        return true;
    }

    // Compares the counts and indexes with the chunks recorded by the walk. The header counts come
    // first, then idx1, then the OpenDML indexes where there are any.
    bool CheckIndexes() {
        AviRiff& first = layout_->Riffs.front();
        for (size_t r = 0; r < layout_->Riffs.size(); ++r)
            if (!layout_->Riffs[r].Movi) return Fail("RIFF " + std::to_string(r) + " has no movi list");
        if (layout_->Frames.empty()) return Fail("no video chunks");
        const uint32_t total = static_cast<uint32_t>(layout_->Frames.size());
        // strh has to count the frames of all RIFFs together, unlike avih, which covers the first
        // one in a file of several.
        if (layout_->StrhLength != total)
            return Fail("strh counts " + std::to_string(layout_->StrhLength) + " frames, the file holds " + std::to_string(total));

        // idx1: every chunk of the first movi list but the ix00, in order, relative to its movi code.
        if (layout_->Idx1Entries < 0) return Fail("no idx1");
        // This bit belongs to the avih flags; kAviifKeyframe has the same value but is tested in
        // the flags of an idx1 entry.
        if (!(avihFlags_ & 0x10)) return Fail("avih does not announce its index");
        // The pointers refer into first.Chunks, which no longer grows at this stage.
        std::vector<const AviChunk*> listed;
        for (const AviChunk& c : first.Chunks)
            if (c.Id != kIx00) listed.push_back(&c);
        if (static_cast<size_t>(layout_->Idx1Entries) != listed.size())
            return Fail("idx1 has " + std::to_string(layout_->Idx1Entries) + " entries for " + std::to_string(listed.size()) +
                        " chunks of the first movi list");
        for (size_t i = 0; i < listed.size(); ++i) {
            const uint8_t* e = &idx1_[16 * i];
            const AviChunk& c = *listed[i];
            // Offsets lead to the chunk header, counted from the movi code: with the code at 2000,
            // a first chunk at 2004 is entered as 4.
            const uint64_t named = first.Movi + Le32(e + 8);
            if (Le32(e) != c.Id || named != c.Offset || Le32(e + 12) != c.Size)
                return Fail("idx1 entry " + std::to_string(i) + " (" + FourCCText(Le32(e)) + ", offset " +
                            std::to_string(Le32(e + 8)) + ", " + std::to_string(Le32(e + 12)) + " bytes) does not name " +
                            FourCCText(c.Id) + At(c.Offset) + " of " + std::to_string(c.Size) + " bytes");
        }
        // The flags are at byte 4 of an entry. The position is looked up among the listed chunks
        // because other chunks may precede the first frame.
        if (!(Le32(&idx1_[16 * IndexOfFirstFrame(listed)] + 4) & kAviifKeyframe)) return Fail("the first frame is no key frame");

        // With RIFFs of 100 and 50 frames, avih must say 100 while dmlh and strh say 150. In a
        // file with one RIFF avih carries the total and dmlh is not checked.
        const bool openDml = layout_->Riffs.size() > 1;
        if (openDml) {
            if (layout_->AvihFrames != first.Frames)
                return Fail("avih counts " + std::to_string(layout_->AvihFrames) + " frames, the first RIFF holds " +
                            std::to_string(first.Frames));
            if (layout_->DmlhFrames != static_cast<int>(total))
                return Fail("dmlh counts " + std::to_string(layout_->DmlhFrames) + " frames of " + std::to_string(total));
            if (superIndex_.empty()) return Fail("an OpenDML file without a super index");
        } else if (layout_->AvihFrames != total) {
            return Fail("avih counts " + std::to_string(layout_->AvihFrames) + " frames of " + std::to_string(total));
        }
        // A single RIFF may do without a super index, provided it has no ix00 either; if one is
        // present it is checked in full.
        if (superIndex_.empty()) {
            for (const AviChunk& c : first.Chunks)
                if (c.Id == kIx00) return Fail("an ix00 without a super index");
            return true;
        }
        return CheckSuperIndex();
    }

    static size_t IndexOfFirstFrame(const std::vector<const AviChunk*>& listed) {
        for (size_t i = 0; i < listed.size(); ++i)
            if (IsVideoChunk(listed[i]->Id)) return i;
        return 0;
    }

    // Expects one entry per RIFF, in file order, each naming the single ix00 in that RIFF's movi
    // list, and then checks that ix00 in turn.
    bool CheckSuperIndex() {
        const uint8_t* s = superIndex_.data();
        const uint32_t entries = Le32(s + 4);
        layout_->SuperIndexEntries = static_cast<int>(entries);
        // The first field is the entry size in 4-byte units, so 4 matches the 16-byte stride used
        // below; the two zero bytes are the subtype and the type.
        if (Le16(s) != 4 || s[2] != 0 || s[3] != 0) return Fail("the super index is not an index of indexes");
        if (Le32(s + 8) != layout_->VideoChunkId) return Fail("the super index names " + FourCCText(Le32(s + 8)));
        // Must precede the loop, which reads the entries without further bounds checks. The chunk
        // may be larger than needed: 3 entries take 72 bytes, and any spare room after them is
        // accepted.
        if (24 + 16 * static_cast<size_t>(entries) > superIndex_.size()) return Fail("the super index runs past its chunk");
        if (entries != layout_->Riffs.size())
            return Fail("the super index names " + std::to_string(entries) + " standard indexes for " +
                        std::to_string(layout_->Riffs.size()) + " RIFF lists");
        for (size_t r = 0; r < entries; ++r) {
            const uint8_t* e = s + 24 + 16 * r;
            const AviRiff& riff = layout_->Riffs[r];
            const AviChunk* ix = nullptr;
            for (const AviChunk& c : riff.Chunks)
                if (c.Id == kIx00) {
                    if (ix) return Fail("two ix00 in RIFF " + std::to_string(r));
                    ix = &c;
                }
            if (!ix) return Fail("RIFF " + std::to_string(r) + " has no ix00");
            // The offset is absolute and leads to the ix00 header, and the length includes its 8
            // bytes. An ix00 for 100 frames has a size of 24 + 8 * 100 = 824 and is entered as 832
            // bytes.
            if (Le64(e) != ix->Offset || Le32(e + 8) != ix->Size + 8 || Le32(e + 12) != riff.Frames)
                return Fail("super index entry " + std::to_string(r) + " (offset " + std::to_string(Le64(e)) + ", " +
                            std::to_string(Le32(e + 8)) + " bytes, " + std::to_string(Le32(e + 12)) +
                            " frames) does not name the ix00" + At(ix->Offset) + " of " + std::to_string(ix->Size + 8) +
                            " bytes and " + std::to_string(riff.Frames) + " frames");
            if (!CheckStandardIndex(r, *ix)) return false;
        }
        return true;
    }

    // Matches the entries of one ix00 with the video chunks of its RIFF, one to one and in order.
    bool CheckStandardIndex(size_t r, const AviChunk& ix) {
        const AviRiff& riff = layout_->Riffs[r];
        std::vector<uint8_t> d(ix.Size);
        if (ix.Size < 24 || !file_.Read(ix.Data(), d.data(), d.size())) return Fail("ix00 of RIFF " + std::to_string(r) + " is cut off");
        const uint32_t n = Le32(&d[4]);
        const std::string name = "ix00 of RIFF " + std::to_string(r);
        if (Le16(&d[0]) != 2 || d[2] != 0 || d[3] != 1) return Fail(name + " is not an index of chunks");
        if (Le32(&d[8]) != layout_->VideoChunkId) return Fail(name + " names " + FourCCText(Le32(&d[8])));
        // Here the fit must be exact, whereas the super index may have spare room.
        if (24 + 8 * static_cast<size_t>(n) != ix.Size)
            return Fail(name + " has " + std::to_string(n) + " entries in " + std::to_string(ix.Size) + " bytes");
        // This also bounds the loop below: Frames was counted with the same IsVideoChunk test, so
        // k stays under n and each entry lies inside d.
        if (n != riff.Frames)
            return Fail(name + " has " + std::to_string(n) + " entries for " + std::to_string(riff.Frames) + " frames");
        // Entries hold 32-bit offsets from this 64-bit base, which lets them reach beyond 4 GiB:
        // base 5000000000 and entry 4096 name 5000004096.
        const uint64_t base = Le64(&d[12]);
        size_t k = 0;
        for (const AviChunk& c : riff.Chunks) {
            if (!IsVideoChunk(c.Id)) continue;
            const uint8_t* e = &d[24 + 8 * k];
            const uint64_t named = base + Le32(e);
            // Unlike idx1 and the super index, these entries lead to the frame's data, past the
            // chunk header. The top bit of the size is a flag marking a frame that is no key
            // frame, so it is masked off before comparing.
            if (named != c.Data() || (Le32(e + 4) & 0x7FFFFFFFu) != c.Size)
                return Fail(name + " entry " + std::to_string(k) + " (data at " + std::to_string(named) + ", " +
                            std::to_string(Le32(e + 4) & 0x7FFFFFFFu) + " bytes) does not name the frame with data" +
                            At(c.Data()) + " of " + std::to_string(c.Size) + " bytes");
            ++k;
        }
        return true;
    }

    // The file, layout and error string are borrowed and must outlive the checker.
    File& file_;
    AviLayout* layout_;
    std::string* error_;
    uint64_t limit_;
    uint32_t avihFlags_ = 0;
    std::vector<uint8_t> idx1_;
    std::vector<uint8_t> superIndex_;
};

}  // namespace

// Gives the code in quotes, lowest byte first, with ? for each byte outside printable ASCII:
// 0x01304442 becomes "BD0?".
std::string FourCCText(uint32_t code) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        s += c >= 32 && c < 127 ? c : '?';
    }
    return "\"" + s + "\"";
}

// Clears both outputs first, which Fail depends on to recognise the first error. After a failure
// the layout still holds what was gathered up to that point.
bool CheckAviFile(const std::wstring& path, AviLayout* layout, std::string* error, uint64_t riffLimit) {
    *layout = AviLayout{};
    error->clear();
    File file(path);
    return Checker(file, layout, error, riffLimit).Run();
}

// Sizes the output before reading, so it has count bytes even when the result is false; a range
// that runs past the file's end fails as a whole.
bool ReadFileRange(const std::wstring& path, uint64_t offset, size_t count, std::vector<uint8_t>* out) {
    File file(path);
    out->assign(count, 0);
    return file.Open() && file.Read(offset, out->data(), count);
}

}  // namespace testsupport
