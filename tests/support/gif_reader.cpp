// The test GIF reader: header, colour tables, extensions (graphic control, NETSCAPE2.0
// looping), images with their LZW data, interlacing and the disposal methods.

#include "gif_reader.h"

#include <windows.h>

#include <algorithm>

namespace testsupport {

namespace {

// Reads forward through the bytes given to ReadGif. U8, U16 and Take move pos_ without a check of
// their own, so a caller first asks Has for the whole run it is about to read. The vector is held
// by reference and must outlive the cursor.
class Cursor {
public:
    explicit Cursor(const std::vector<uint8_t>& b) : b_(b) {}
    bool Has(size_t n) const { return pos_ + n <= b_.size(); }
    uint8_t U8() { return b_[pos_++]; }
    // Little-endian: the bytes 40 01 give 0x0140 = 320.
    int U16() {
        const int v = b_[pos_] | (b_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    const uint8_t* Take(size_t n) {
        const uint8_t* p = b_.data() + pos_;
        pos_ += n;
        return p;
    }

private:
    const std::vector<uint8_t>& b_;
    size_t pos_ = 0;
};

// Reads size entries of three bytes, red first: FF 80 00 becomes 0xFF8000. The length is checked
// before the resize, so a cut table leaves *table as it was.
bool ReadTable(Cursor& c, int size, std::vector<uint32_t>* table) {
    if (!c.Has(3 * static_cast<size_t>(size))) return false;
    table->resize(size);
    for (int i = 0; i < size; ++i) {
        const uint8_t* p = c.Take(3);
        (*table)[i] = (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
    }
    return true;
}

// The data sub-blocks up to the empty one, joined.
bool ReadSubBlocks(Cursor& c, std::vector<uint8_t>* data) {
    // A block is a length byte and that many data bytes: 02 AA BB 01 CC 00 appends AA BB CC. With
    // a null data the blocks are skipped, but their lengths are still checked.
    for (;;) {
        if (!c.Has(1)) return false;
        const uint8_t n = c.U8();
        if (n == 0) return true;
        if (!c.Has(n)) return false;
        const uint8_t* p = c.Take(n);
        if (data) data->insert(data->end(), p, p + n);
    }
}

// Turns LZW codes into exactly pixels colour indexes. Entry n of the table is the string of
// prefix[n] followed by suffix[n]; first[n] and length[n] save walking that chain. With
// minCodeSize 2 the bytes 8C 0B hold the 3-bit codes 4 (clear), 1, 6 and 5 (end) and give the
// indexes 1, 1, 1. Bits after the end code are ignored.
bool DecodeLzw(const std::vector<uint8_t>& data, int minCodeSize, size_t pixels, std::vector<uint8_t>* out,
               std::string* error) {
    const int clear = 1 << minCodeSize, end = clear + 1;
    std::vector<int> prefix(4096, -1);
    std::vector<uint8_t> suffix(4096), first(4096);
    std::vector<int> length(4096, 0);
    // Codes below clear stand for themselves. Their prefix stays -1, which ends the walk in emit.
    for (int i = 0; i < clear; ++i) suffix[i] = first[i] = static_cast<uint8_t>(i), length[i] = 1;
    int size = minCodeSize + 1, next = clear + 2, previous = -1;
    size_t bitPos = 0;
    const size_t totalBits = data.size() * 8;
    std::vector<uint8_t> string;
    out->clear();
    out->reserve(pixels);
    // The chain runs from a string's last index to its first, so the room is made beforehand and
    // filled backwards.
    auto emit = [&](int code) {
        const size_t at = out->size();
        out->resize(at + length[code]);
        for (int k = code, i = length[code] - 1; k >= 0; k = prefix[k], --i) (*out)[at + i] = suffix[k];
    };
    for (;;) {
        if (bitPos + size > totalBits) {
            *error = "the image data ends without an end code";
            return false;
        }
        int code = 0;
        // Lowest bit first, and a code may straddle two or more bytes.
        for (int i = 0; i < size; ++i, ++bitPos) code |= ((data[bitPos / 8] >> (bitPos % 8)) & 1) << i;
        if (code == clear) {
            size = minCodeSize + 1;
            // Resetting next is enough to drop the added strings: the old entries stay in the
            // arrays, but are overwritten before a code can reach them again.
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end) break;
        // Without a previous string there is nothing to extend, so this code adds no entry and has
        // to be a plain index.
        if (previous < 0) {
            if (code >= clear) {
                *error = "the first code after a clear is not a pixel";
                return false;
            }
            emit(code);
            previous = code;
            continue;
        }
        uint8_t head;
        if (code < next) {
            head = first[code];
        } else if (code == next) {
            // The code names the entry about to be made, which is the previous string plus that
            // string's own first index. With previous 1 and next 6, code 6 stands for 1, 1.
            head = first[previous];
        } else {
            *error = "a code past the table (" + std::to_string(code) + " with " + std::to_string(next) + " entries)";
            return false;
        }
        // A full table stays as it is, and decoding goes on with it until a clear code.
        if (next < 4096) {
            prefix[next] = previous;
            suffix[next] = head;
            first[next] = first[previous];
            length[next] = length[previous] + 1;
            ++next;
            // Codes widen as soon as next needs another bit: with 3-bit codes, adding entry 7
            // makes next 8, and the following code is read with 4 bits. The width stops at 12.
            if (next == (1 << size) && size < 12) ++size;
        }
        // This has to follow the table update, since code may be the entry just added.
        emit(code);
        previous = code;
        if (out->size() > pixels) {
            *error = "more pixels than the image holds";
            return false;
        }
    }
    if (out->size() != pixels) {
        *error = "the image has " + std::to_string(out->size()) + " of " + std::to_string(pixels) + " pixels";
        return false;
    }
    return true;
}

}  // namespace

// Adds up one pass over the frames, in hundredths of a second; LoopCount plays no part.
int GifFile::TotalDelayCs() const {
    int total = 0;
    for (const GifFrame& f : Frames) total += f.DelayCs;
    return total;
}

// Parses the blocks in file order and draws the images onto one running screen, of which each
// frame keeps a copy. Success needs the trailer byte; on failure, out keeps the frames finished
// until then.
bool ReadGif(const std::vector<uint8_t>& bytes, GifFile* out, std::string* error) {
    *out = GifFile();
    Cursor c(bytes);
    // The 13 bytes are signature, version and the 7-byte screen descriptor, so the reads down to
    // the aspect ratio need no further check.
    if (!c.Has(13) || std::string(reinterpret_cast<const char*>(bytes.data()), 3) != "GIF") {
        *error = "not a GIF file";
        return false;
    }
    c.Take(3);
    out->Version.assign(reinterpret_cast<const char*>(c.Take(3)), 3);
    if (out->Version != "87a" && out->Version != "89a") {
        *error = "unknown version " + out->Version;
        return false;
    }
    out->Width = c.U16();
    out->Height = c.U16();
    const uint8_t packed = c.U8();
    const int background = c.U8();
    c.U8();  // aspect ratio
    if (out->Width == 0 || out->Height == 0) {
        *error = "an empty logical screen";
        return false;
    }
    out->GlobalTable = (packed & 0x80) != 0;
    if (out->GlobalTable) {
        // The low three bits n mean 2^(n+1) entries: 0 gives 2, 7 gives 256.
        out->GlobalTableSize = 2 << (packed & 7);
        if (!ReadTable(c, out->GlobalTableSize, &out->Global)) {
            *error = "the global colour table is cut short";
            return false;
        }
    }
    const size_t area = static_cast<size_t>(out->Width) * out->Height;
    // Without a global table, or with an index past its end, the background is black.
    const uint32_t backgroundColour =
        out->GlobalTable && background < out->GlobalTableSize ? out->Global[background] : 0;
    std::vector<uint32_t> screen(area, backgroundColour);
    GifFrame control;  // the pending graphic control values
    bool pendingControl = false;
    for (;;) {
        if (!c.Has(1)) {
            *error = "the file ends without a trailer";
            return false;
        }
        const uint8_t introducer = c.U8();
        if (introducer == 0x3B) return true;
        if (introducer == 0x21) {
            if (!c.Has(1)) {
                *error = "an extension is cut short";
                return false;
            }
            const uint8_t label = c.U8();
            std::vector<uint8_t> data;
            if (label == 0xF9) {
                // Six bytes: the length 4, four bytes of values, and at least one more for the
                // terminator that ReadSubBlocks consumes.
                if (!c.Has(6) || c.U8() != 4) {
                    *error = "a bad graphic control extension";
                    return false;
                }
                const uint8_t flags = c.U8();
                control.DelayCs = c.U16();
                const int transparent = c.U8();
                // Flags 0x09, for example, give disposal 2 from bits 2 to 4, and bit 0 makes the
                // transparent index count.
                control.Disposal = (flags >> 2) & 7;
                control.Transparent = (flags & 1) ? transparent : -1;
                pendingControl = true;
                if (!ReadSubBlocks(c, nullptr)) {
                    *error = "a graphic control extension is cut short";
                    return false;
                }
            } else if (label == 0xFF) {
                if (!c.Has(12) || c.U8() != 11) {
                    *error = "a bad application extension";
                    return false;
                }
                const std::string application(reinterpret_cast<const char*>(c.Take(11)), 11);
                if (!ReadSubBlocks(c, &data)) {
                    *error = "an application extension is cut short";
                    return false;
                }
                // After the leading 1 the count is little-endian: 01 05 00 gives 5. Data of other
                // applications is read past.
                if (application == "NETSCAPE2.0" && data.size() >= 3 && data[0] == 1) out->LoopCount = data[1] | (data[2] << 8);
            } else if (!ReadSubBlocks(c, nullptr)) {
                *error = "an extension is cut short";
                return false;
            }
            continue;
        }
        if (introducer != 0x2C) {
            *error = "an unknown block " + std::to_string(introducer);
            return false;
        }
        if (!c.Has(9)) {
            *error = "an image descriptor is cut short";
            return false;
        }
        // Control values serve one image only; an image without its own extension gets the
        // defaults.
        GifFrame frame = pendingControl ? control : GifFrame();
        pendingControl = false;
        frame.Left = c.U16();
        frame.Top = c.U16();
        frame.Width = c.U16();
        frame.Height = c.U16();
        const uint8_t flags = c.U8();
        frame.Interlaced = (flags & 0x40) != 0;
        frame.LocalTable = (flags & 0x80) != 0;
        // The drawing loops rely on this check to stay inside screen. The sums cannot overflow,
        // being two 16-bit values in an int.
        if (frame.Width == 0 || frame.Height == 0 || frame.Left + frame.Width > out->Width ||
            frame.Top + frame.Height > out->Height) {
            *error = "an image outside the logical screen";
            return false;
        }
        std::vector<uint32_t> local;
        if (frame.LocalTable) {
            frame.TableSize = 2 << (flags & 7);
            if (!ReadTable(c, frame.TableSize, &local)) {
                *error = "a local colour table is cut short";
                return false;
            }
        } else if (out->GlobalTable) {
            frame.TableSize = out->GlobalTableSize;
        } else {
            *error = "an image without any colour table";
            return false;
        }
        const std::vector<uint32_t>& table = frame.LocalTable ? local : out->Global;
        if (!c.Has(1)) {
            *error = "the image data is missing";
            return false;
        }
        frame.MinCodeSize = c.U8();
        // At most 8 keeps clear at 256 or below, so a plain index fits in a byte.
        if (frame.MinCodeSize < 2 || frame.MinCodeSize > 8) {
            *error = "a bad minimum code size " + std::to_string(frame.MinCodeSize);
            return false;
        }
        std::vector<uint8_t> data;
        if (!ReadSubBlocks(c, &data)) {
            *error = "the image data is cut short";
            return false;
        }
        std::vector<uint8_t> indexes;
        const size_t pixels = static_cast<size_t>(frame.Width) * frame.Height;
        if (!DecodeLzw(data, frame.MinCodeSize, pixels, &indexes, error)) return false;
        // Rows in file order to rows on the screen.
        std::vector<int> rows;
        if (frame.Interlaced) {
            // The four passes visit each row once: a height of 10 gives 0, 8, then 4, then 2, 6,
            // then 1, 3, 5, 7, 9.
            for (int pass = 0; pass < 4; ++pass) {
                static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
                for (int y = kStart[pass]; y < frame.Height; y += kStep[pass]) rows.push_back(y);
            }
        } else {
            for (int y = 0; y < frame.Height; ++y) rows.push_back(y);
        }
        frame.Indexes.assign(pixels, 0);
        for (size_t r = 0; r < rows.size(); ++r)
            std::copy(indexes.begin() + r * frame.Width, indexes.begin() + (r + 1) * frame.Width,
                      frame.Indexes.begin() + static_cast<size_t>(rows[r]) * frame.Width);
        // Taken before the image is drawn, because disposal 3 puts these pixels back.
        const std::vector<uint32_t> before = screen;
        for (int y = 0; y < frame.Height; ++y)
            for (int x = 0; x < frame.Width; ++x) {
                const int index = frame.Indexes[static_cast<size_t>(y) * frame.Width + x];
                // Tested before the table bound, so a transparent index may lie past the table.
                if (index == frame.Transparent) continue;
                if (index >= frame.TableSize) {
                    *error = "an index past the colour table";
                    return false;
                }
                screen[static_cast<size_t>(frame.Top + y) * out->Width + frame.Left + x] = table[index];
            }
        // Copied before the disposal, whose effect shows only from the next frame on.
        frame.Screen = screen;
        // What the next frame starts from.
        if (frame.Disposal == 2 || frame.Disposal == 3)
            for (int y = 0; y < frame.Height; ++y)
                for (int x = 0; x < frame.Width; ++x) {
                    // The whole rectangle is reset, with the pixels the image left transparent.
                    const size_t at = static_cast<size_t>(frame.Top + y) * out->Width + frame.Left + x;
                    screen[at] = frame.Disposal == 2 ? backgroundColour : before[at];
                }
        out->Frames.push_back(std::move(frame));
    }
}

// Loads the whole file for ReadGif. If opening or reading fails, out is left untouched; an empty
// file is passed on and refused there by its missing signature.
bool ReadGifFile(const std::wstring& path, GifFile* out, std::string* error) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "the file cannot be opened";
        return false;
    }
    std::vector<uint8_t> bytes;
    LARGE_INTEGER size{};
    // Below 2 GiB the size fits the DWORD that ReadFile takes.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart < (1LL << 31);
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        ok = bytes.empty() || (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
                               read == bytes.size());
    }
    CloseHandle(file);
    if (!ok) {
        *error = "the file cannot be read";
        return false;
    }
    return ReadGif(bytes, out, error);
}

}  // namespace testsupport
