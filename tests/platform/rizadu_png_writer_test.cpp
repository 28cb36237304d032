// The PNG writer on its own: every colour layout, odd widths, heights that end in a short
// strip, rows kept bottom-up or padded, blue-green-red pixels and any thread count decode to the
// same pixels, read strictly here (every chunk checksum, zlib's own Adler-32 check), by the
// system's decoder and by ImageMagick; the file does not depend on the threads; rows take Up or
// Sub (indexes Up or None).

#include "png_writer.h"
#include "rizadu_test_support.h"

#include <gui_test_support.h>

#include <gtest/gtest.h>

#include <objbase.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using rizadutest::ReadBytes;

struct Layout {
    PngImage::ColorType color;
    int depth;
};

// Pixels top-down as 0x00RRGGBB, and the samples they are made of.
struct Source {
    // Its Pixels points into storage below, so a Source may be moved (the vector keeps its
    // buffer), but a copy would still point at the first one's bytes.
    PngImage image;
    std::vector<BYTE> storage;
    std::vector<uint32_t> expected;
};

// A linear congruential step modulo 2^32. The lowest bits of such a seed repeat after a few steps,
// so the low eight are dropped before callers take a remainder.
uint32_t Next(uint32_t* seed) {
    *seed = *seed * 1103515245u + 12345u;
    return *seed >> 8;
}

// Screen-like rows in turn: a row equal to the one above, a horizontal ramp, flat runs with a
// few edges, noise; samples in 0..(2^depth - 1) (palette indexes below the palette's size).
int SampleAt(int x, int y, int channel, int range, uint32_t* seed) {
    // Kinds 0 and 4 share the default branch, which climbs by one every four pixels. Only the
    // noise kind advances the seed.
    switch (y % 5) {
    case 1: return (x * 3 + channel * 7) % range;
    // Runs of nine pixels alternate between the two extremes. The XOR sets the channels apart and
    // stays in range: with 256 levels, channel 1 alternates between 1 and 254.
    case 2: return ((x / 9) % 2 ? range - 1 : 0) ^ (channel % range);
    case 3: return static_cast<int>(Next(seed) % range);
    default: return (x / 4 + y + channel) % range;
    }
}

// Writes the packed samples and, from the same values, the colours a decoder must return, so the
// expectation never passes through the encoder. Row order, byte order and padding change only the
// storage; expected stays top-down 0x00RRGGBB.
Source MakeSource(Layout layout, int width, int height, bool bgr, bool bottomUp, int padding) {
    Source s;
    PngImage& im = s.image;
    im.Width = width;
    im.Height = height;
    im.Color = layout.color;
    im.BitDepth = layout.depth;
    im.Bgr = bgr;
    const int channels = layout.color == PngImage::Rgb ? 3 : 1;
    const int range = 1 << layout.depth;
    if (layout.color == PngImage::Indexed) {
        // One entry short of the depth's count where that is allowed: a partial palette.
        const int entries = range > 2 ? range - 1 : range;
        // The factor 53 is odd, so i * 53 modulo 256 differs for each entry. No two entries share
        // a colour, and a wrongly decoded index shows up as a wrong pixel.
        for (int i = 0; i < entries; ++i)
            im.Palette.push_back(RGBTRIPLE{static_cast<BYTE>(i * 53), static_cast<BYTE>(255 - i * 29), static_cast<BYTE>(i * 97)});
    }
    // Indexes have to stay inside the shortened palette: at depth 4 it has 15 entries, so samples
    // run from 0 to 14 although four bits could hold 15.
    const int sampleRange = layout.color == PngImage::Indexed ? static_cast<int>(im.Palette.size()) : range;
    // The row size follows from the image's description, so width, colour and depth must be set
    // before this call.
    const size_t rowBytes = PngRowBytes(im);
    const size_t stride = rowBytes + static_cast<size_t>(padding);
    s.storage.assign(stride * static_cast<size_t>(height), 0xEE);  // padding that is not zero
    s.expected.resize(static_cast<size_t>(width) * height);
    uint32_t seed = 77;
    for (int y = 0; y < height; ++y) {
        BYTE* row = s.storage.data() + stride * static_cast<size_t>(bottomUp ? height - 1 - y : y);
        // The fill above also covered the row's own bytes. Samples narrower than a byte are ORed
        // in below, so they need zero bits to start from.
        std::memset(row, 0, rowBytes);
        // Row 5 takes the pattern of row 4, row 10 that of row 9. Row 0 has nothing above it and
        // keeps its own.
        const int patternRow = y % 5 == 0 && y > 0 ? y - 1 : y;  // every fifth row repeats the one above
        // The seed is worked out from the pattern row alone, so a row's content depends neither on
        // the rows before it nor on the order in which they are stored.
        uint32_t rowSeed = seed + static_cast<uint32_t>(patternRow) * 7919u;
        for (int x = 0; x < width; ++x) {
            int v[3];
            for (int c = 0; c < channels; ++c) v[c] = SampleAt(x, patternRow, c, sampleRange, &rowSeed);
            uint32_t colour;
            if (layout.color == PngImage::Rgb) {
                // Only the stored bytes change places for blue-green-red; v[0] remains red in the
                // expected colour.
                row[3 * x] = static_cast<BYTE>(bgr ? v[2] : v[0]);
                row[3 * x + 1] = static_cast<BYTE>(v[1]);
                row[3 * x + 2] = static_cast<BYTE>(bgr ? v[0] : v[2]);
                colour = static_cast<uint32_t>(v[0]) << 16 | static_cast<uint32_t>(v[1]) << 8 | static_cast<uint32_t>(v[2]);
            } else {
                const int perByte = 8 / layout.depth;
                // PNG puts the leftmost pixel in the highest bits. At depth 2, x = 5 is the second
                // pixel of byte 1, so the shift is 8 - 2 * 2 = 4. At depth 8 it is 0.
                const int shift = 8 - layout.depth * (x % perByte + 1);
                row[x / perByte] |= static_cast<BYTE>(v[0] << shift);
                if (layout.color == PngImage::Indexed) {
                    const RGBTRIPLE& e = im.Palette[v[0]];
                    colour = static_cast<uint32_t>(e.rgbtRed) << 16 | static_cast<uint32_t>(e.rgbtGreen) << 8 | e.rgbtBlue;
                } else {
                    // Stretches the sample to 0..255. The division is exact, since 1, 3, 15 and
                    // 255 all divide 255: at depth 2, level 1 becomes 85.
                    const uint32_t level = static_cast<uint32_t>(v[0] * 255 / (range - 1));
                    colour = level << 16 | level << 8 | level;
                }
            }
            s.expected[static_cast<size_t>(y) * width + x] = colour;
        }
    }
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride);
    // Pixels marks the top row of the picture, whichever end of the storage that is. With three
    // bottom-up rows and a stride of 10, it points at byte 20 and the step of -10 leads to bytes
    // 10 and 0.
    im.Pixels = s.storage.data() + (bottomUp ? step * (height - 1) : 0);
    im.Stride = bottomUp ? -step : step;
    return s;
}

// PNG numbers are big-endian. Each byte is widened to unsigned before its shift, so a high first
// byte cannot run into the sign bit of an int.
UINT32 Big32(const BYTE* p) { return (UINT32{p[0]} << 24) | (UINT32{p[1]} << 16) | (UINT32{p[2]} << 8) | p[3]; }

// A PNG read strictly: chunk checksums, IHDR first and IEND last, the IDAT chunks together,
// the zlib stream inflated whole (header and Adler-32 checked by zlib), filters 0 to 2 only.
struct Strict {
    // Depth and colour are the raw IHDR bytes. The reader takes colour 2 as three channels, 3 as
    // palette indexes and others as one grey channel.
    int width = 0, height = 0, depth = 0, color = -1;
    std::vector<uint32_t> pixels;
    std::vector<int> filters;  // one per row
    int idatChunks = 0;
};

// Returns an empty string when the file passes, otherwise a description of the first problem.
// Tests compare it with "" so that the reason appears in the failure; out may be partly filled by
// then.
std::string ReadStrictly(const std::vector<BYTE>& file, Strict* out) {
    static const BYTE kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return "no PNG signature";
    std::vector<BYTE> stream, palette;
    bool ended = false, idatDone = false;
    for (size_t pos = 8; pos < file.size();) {
        if (ended) return "bytes after IEND";
        // A chunk without data still takes 12 bytes: length, type and checksum, four each. Testing
        // this first keeps the read of the length inside the file.
        if (pos + 12 > file.size()) return "a cut chunk";
        const UINT32 length = Big32(&file[pos]);
        if (pos + 12 + length > file.size()) return "a chunk longer than the file";
        const std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        const BYTE* data = &file[pos + 8];
        // The checksum covers the type and the data but not the length field, hence the start at
        // pos + 4 and the length + 4 bytes.
        if (crc32(0L, &file[pos + 4], length + 4) != Big32(data + length)) return "bad checksum in " + type;
        if (pos == 8 && type != "IHDR") return "IHDR is not first";
        if (type == "IHDR") {
            out->width = static_cast<int>(Big32(data));
            out->height = static_cast<int>(Big32(data + 4));
            out->depth = data[8];
            out->color = data[9];
        } else if (type == "PLTE") {
            palette.assign(data, data + length);
        } else if (type == "IDAT") {
            if (idatDone) return "IDAT chunks apart";
            // The IDAT chunks carry one zlib stream cut at arbitrary points, so their data is
            // joined before inflating.
            stream.insert(stream.end(), data, data + length);
            ++out->idatChunks;
        } else if (type == "IEND") {
            ended = true;
        }
        // The first other chunk after an IDAT closes the run; a later IDAT is then refused above.
        if (type != "IDAT" && out->idatChunks) idatDone = true;
        pos += 12 + length;
    }
    if (!ended) return "no IEND";
    const int channels = out->color == 2 ? 3 : 1;
    // Rounds up to whole bytes: 13 pixels of one bit take (13 + 7) / 8 = 2.
    const size_t rowBytes = (static_cast<size_t>(out->width) * channels * out->depth + 7) / 8;
    // Each row has a filter byte in front. The one spare byte at the end lets a stream that is a
    // byte too long show in the count, where an exact buffer could not hold it.
    std::vector<BYTE> raw((rowBytes + 1) * out->height + 1);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return "inflateInit";
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    // With Z_FINISH, the stream-end result means that the whole stream fitted in the buffer and
    // its Adler-32 matched. Input left over is checked separately, since zlib stops at the end of
    // the stream.
    const int rc = inflate(&z, Z_FINISH);
    const size_t made = raw.size() - z.avail_out;
    const bool rest = z.avail_in != 0;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return "the zlib stream does not end well: " + std::to_string(rc);
    if (rest) return "bytes after the zlib stream";
    if (made != (rowBytes + 1) * out->height) return "the stream holds " + std::to_string(made) + " bytes";
    // The distance Sub looks back, in bytes: one whole pixel, or one byte when several pixels
    // share it.
    const int bpp = out->color == 2 ? 3 : 1;
    // The row above the first counts as zeros, so Up leaves that row's bytes unchanged.
    std::vector<BYTE> prior(rowBytes, 0), row(rowBytes);
    out->pixels.assign(static_cast<size_t>(out->width) * out->height, 0);
    for (int y = 0; y < out->height; ++y) {
        const BYTE* line = raw.data() + (rowBytes + 1) * y;
        const int filter = line[0];
        out->filters.push_back(filter);
        for (size_t i = 0; i < rowBytes; ++i) {
            // Sub adds the byte already rebuilt, not the filtered one, so the bytes must be
            // restored from left to right. The first pixel has no left neighbour and uses 0.
            const BYTE left = i >= static_cast<size_t>(bpp) ? row[i - bpp] : 0;
            switch (filter) {
            case 0: row[i] = line[1 + i]; break;
            case 1: row[i] = static_cast<BYTE>(line[1 + i] + left); break;
            // Sums wrap modulo 256, as the filters require: 250 plus 10 gives 4.
            case 2: row[i] = static_cast<BYTE>(line[1 + i] + prior[i]); break;
            // Average and Paeth are legal in PNG, but a file that uses them fails here because the
            // writer is expected to keep to filters 0 to 2.
            default: return "filter " + std::to_string(filter) + " in row " + std::to_string(y);
            }
        }
        for (int x = 0; x < out->width; ++x) {
            uint32_t colour;
            if (out->color == 2) {
                colour = static_cast<uint32_t>(row[3 * x]) << 16 | static_cast<uint32_t>(row[3 * x + 1]) << 8 | row[3 * x + 2];
            } else {
                const int perByte = 8 / out->depth;
                // The reverse of the packing in MakeSource: shift the sample down to the lowest
                // bits, then mask off the pixels to its left.
                const int v = (row[x / perByte] >> (8 - out->depth * (x % perByte + 1))) & ((1 << out->depth) - 1);
                if (out->color == 3) {
                    // The palette may have fewer entries than the depth allows, so an index can
                    // fit its bits and still have no colour.
                    if (static_cast<size_t>(3 * v + 2) >= palette.size()) return "an index past the palette";
                    colour = static_cast<uint32_t>(palette[3 * v]) << 16 | static_cast<uint32_t>(palette[3 * v + 1]) << 8 |
                             palette[3 * v + 2];
                } else {
                    const uint32_t level = static_cast<uint32_t>(v * 255 / ((1 << out->depth) - 1));
                    colour = level << 16 | level << 8 | level;
                }
            }
            out->pixels[static_cast<size_t>(y) * out->width + x] = colour;
        }
        // Up needs the rebuilt row above, so the row is kept only after all of its bytes are
        // restored.
        prior = row;
    }
    return "";
}

// Gives a single count to compare with 0 instead of two long vectors. Different sizes give the sum
// of both, which cannot be 0 because at least one is not empty.
size_t Mismatches(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return a.size() + b.size();
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// Gives each test COM, set up for the system's decoder, and an empty folder of its own that is
// removed afterwards.
class PngWriter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The temporary path already ends in a backslash. The process id keeps test processes
        // running side by side out of each other's files.
        folder_ = std::wstring(temp) + L"rizadu_png_writer_" + std::to_wstring(GetCurrentProcessId());
        // Clears what an earlier run with the same process id may have left. This removes the
        // folder as well, so it is created anew next.
        EmptyFolder();
        CreateDirectoryW(folder_.c_str(), nullptr);
    }
    void TearDown() override {
        EmptyFolder();
        CoUninitialize();
    }
    // Deletes the files and then the folder, which Windows removes only when empty. If the folder
    // does not exist, the search fails and nothing happens.
    void EmptyFolder() {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((folder_ + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder_ + L"\\" + data.cFileName).c_str());
            } while (FindNextFileW(find, &data));
            // The search handle keeps the folder in use, so it is closed before the folder is
            // removed.
            FindClose(find);
        }
        RemoveDirectoryW(folder_.c_str());
    }
    // Uses EXPECT rather than ASSERT because a fatal assertion can stand only in a function
    // returning void.
    std::wstring Save(const std::wstring& name, const std::vector<BYTE>& bytes) {
        const std::wstring path = folder_ + L"\\" + name;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        EXPECT_NE(INVALID_HANDLE_VALUE, file);
        EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        // The file was opened without sharing, so a decoder can open it only after this handle is
        // closed.
        CloseHandle(file);
        return path;
    }
    std::wstring folder_;
};

struct Case {
    Layout layout;
    int width, height;
    bool bgr, bottomUp;
    int padding;
    int threads;
};

// Widths below, at and past one 16-byte step and five-pixel step of the filters, with tails;
// 1031 x 1500 is several strips ending in a short one.
const Case kCases[] = {
    {{PngImage::Rgb, 8}, 1, 1, false, false, 0, 0},     {{PngImage::Rgb, 8}, 5, 3, true, true, 0, 1},
    {{PngImage::Rgb, 8}, 6, 9, true, false, 2, 0},      {{PngImage::Rgb, 8}, 7, 40, true, true, 3, 2},
    {{PngImage::Rgb, 8}, 203, 77, false, true, 1, 3},   {{PngImage::Rgb, 8}, 203, 77, true, true, 1, 0},
    {{PngImage::Rgb, 8}, 1031, 1500, true, true, 3, 0}, {{PngImage::Rgb, 8}, 1031, 1500, false, false, 0, 2},
    {{PngImage::Grey, 8}, 17, 33, false, true, 3, 0},   {{PngImage::Grey, 8}, 700, 900, false, false, 0, 0},
    {{PngImage::Grey, 1}, 13, 21, false, true, 2, 0},   {{PngImage::Grey, 2}, 9, 11, false, false, 0, 1},
    {{PngImage::Grey, 4}, 31, 700, false, true, 1, 0},  {{PngImage::Indexed, 1}, 3, 5, false, false, 0, 0},
    {{PngImage::Indexed, 2}, 15, 7, false, true, 0, 2}, {{PngImage::Indexed, 4}, 203, 99, false, true, 2, 0},
    {{PngImage::Indexed, 8}, 333, 1200, false, true, 1, 0},
};

TEST_F(PngWriter, EveryLayoutDecodesToItsPixelsStrictlyAndWithTheSystemsDecoder) {
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "colour " << c.layout.color << "/" << c.layout.depth << " " << c.width << "x"
                                        << c.height << " bgr " << c.bgr << " bottom-up " << c.bottomUp << " padding "
                                        << c.padding << " threads " << c.threads);
        const Source s = MakeSource(c.layout, c.width, c.height, c.bgr, c.bottomUp, c.padding);
        std::vector<BYTE> file;
        std::wstring error;
        ASSERT_TRUE(EncodePng(s.image, &file, &error, c.threads)) << std::string(error.begin(), error.end());
        Strict strict;
        ASSERT_EQ("", ReadStrictly(file, &strict));
        EXPECT_EQ(c.width, strict.width);
        EXPECT_EQ(c.height, strict.height);
        EXPECT_EQ(c.layout.depth, strict.depth);
        // Compares the enum with the number in IHDR, so the enumerators must keep PNG's own colour
        // type values.
        EXPECT_EQ(static_cast<int>(c.layout.color), strict.color);
        EXPECT_EQ(0u, Mismatches(s.expected, strict.pixels));

        // A number per case gives every file its own name; they all stay in the folder until
        // TearDown.
        const std::wstring path = Save(L"case" + std::to_wstring(index++) + L".png", file);
        testsupport::DecodedImage wic;
        ASSERT_TRUE(testsupport::DecodeImageFile(path.c_str(), &wic));
        EXPECT_EQ(0u, Mismatches(s.expected, wic.Pixels));
    }
}

TEST_F(PngWriter, ImageMagickReadsTheStripsAndTheChunks) {
    if (!rizadutest::ImageMagickInstalled()) GTEST_SKIP() << "ImageMagick is not installed";
    // The noise is more than a megabyte deflated: more than one IDAT chunk.
    Source noise = MakeSource({PngImage::Rgb, 8}, 701, 700, true, true, 1);
    uint32_t state = 2463534242u;  // xorshift: no short cycles in its low byte
    // Overwrites pixels and padding in place. The vector is not resized, so image.Pixels stays
    // valid, but the expected colours no longer match and are rebuilt below.
    for (size_t i = 0; i < noise.storage.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        noise.storage[i] = static_cast<BYTE>(state);
    }
    noise.expected.clear();
    for (int y = 0; y < 700; ++y) {
        // The stride is negative here, so this walks from the top row down the picture while
        // moving back through the storage.
        const BYTE* row = noise.image.Pixels + noise.image.Stride * y;
        for (int x = 0; x < 701; ++x)
            noise.expected.push_back(static_cast<uint32_t>(row[3 * x + 2]) << 16 | static_cast<uint32_t>(row[3 * x + 1]) << 8 | row[3 * x]);
    }
    const Source screen = MakeSource({PngImage::Rgb, 8}, 1031, 1500, true, true, 3);
    const Source indexed = MakeSource({PngImage::Indexed, 4}, 203, 99, false, true, 2);
    struct File {
        const wchar_t* name;
        const Source* source;
    };
    // The names start with m to match the pattern given to ImageMagick, which converts them all in
    // one call after the loop has saved them.
    const File files[] = {{L"mnoise.png", &noise}, {L"mscreen.png", &screen}, {L"mindexed.png", &indexed}};
    for (const File& f : files) {
        std::vector<BYTE> bytes;
        ASSERT_TRUE(EncodePng(f.source->image, &bytes, nullptr, 0));
        if (f.source == &noise) {
            Strict strict;
            ASSERT_EQ("", ReadStrictly(bytes, &strict));
            EXPECT_GT(strict.idatChunks, 1);
        }
        Save(f.name, bytes);
    }
    ASSERT_TRUE(rizadutest::DecodeWithImageMagick(folder_, L"m*.png")) << "convert did not finish";
    for (const File& f : files) {
        SCOPED_TRACE(std::wstring(f.name).c_str());
        const std::wstring path = folder_ + L"\\" + f.name;
        const std::vector<BYTE> err = ReadBytes(path + L".err");
        // Any message counts as a failure, even when pixels were produced.
        EXPECT_EQ("", std::string(err.begin(), err.end()));
        const std::vector<BYTE> rgb = ReadBytes(path + L".rgb");
        // The .rgb file is bare samples, three bytes a pixel with no header. The size has to be
        // right before the loop below indexes into it.
        ASSERT_EQ(f.source->expected.size() * 3, rgb.size());
        std::vector<uint32_t> read(f.source->expected.size());
        for (size_t i = 0; i < read.size(); ++i)
            read[i] = static_cast<uint32_t>(rgb[3 * i]) << 16 | static_cast<uint32_t>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        EXPECT_EQ(0u, Mismatches(f.source->expected, read));
    }
}

TEST_F(PngWriter, TheFileDoesNotDependOnTheThreads) {
    const Source s = MakeSource({PngImage::Rgb, 8}, 1031, 1500, true, true, 3);
    std::vector<BYTE> alone;
    // The single-threaded file is the reference; the others must equal it byte for byte, not
    // merely decode to the same pixels.
    ASSERT_TRUE(EncodePng(s.image, &alone, nullptr, 1));
    for (int threads : {2, 3, 0}) {
        SCOPED_TRACE(threads);
        std::vector<BYTE> shared;
        ASSERT_TRUE(EncodePng(s.image, &shared, nullptr, threads));
        EXPECT_TRUE(shared == alone);
    }
}

TEST_F(PngWriter, RowsTakeUpOrSubAndIndexesUpOrNone) {
    // Rows of five kinds in turn (see SampleAt): the fifth repeats the one above it.
    const Source colour = MakeSource({PngImage::Rgb, 8}, 300, 50, true, true, 0);
    std::vector<BYTE> file;
    ASSERT_TRUE(EncodePng(colour.image, &file, nullptr, 0));
    Strict strict;
    ASSERT_EQ("", ReadStrictly(file, &strict));
    int up = 0, sub = 0;
    for (int y = 0; y < 50; ++y) {
        // Up turns a repeated row into zeros throughout, which no other filter can better.
        if (y % 5 == 0 && y > 0) {
            EXPECT_EQ(2, strict.filters[y]) << "row " << y << " repeats the one above";
        }
        // Each channel rises by 3 a pixel, modulo 256, so after the first pixel Sub leaves nothing
        // but threes.
        if (y % 5 == 1) {
            EXPECT_EQ(1, strict.filters[y]) << "row " << y << " is a ramp";
        }
        up += strict.filters[y] == 2;
        sub += strict.filters[y] == 1;
    }
    // The reader admits only filters 0 to 2, so a sum of 50 shows that no colour row was left
    // unfiltered.
    EXPECT_EQ(50, up + sub);

    const Source indexed = MakeSource({PngImage::Indexed, 8}, 300, 50, false, true, 0);
    // The vector still holds the colour file. The encoder has to replace it rather than append, or
    // the strict reader would find bytes after IEND.
    ASSERT_TRUE(EncodePng(indexed.image, &file, nullptr, 0));
    Strict strictIndexed;
    ASSERT_EQ("", ReadStrictly(file, &strictIndexed));
    for (int y = 0; y < 50; ++y) EXPECT_NE(1, strictIndexed.filters[y]) << "row " << y;

    // Small indexes under large ones: None costs less than Up.
    PngImage small;
    small.Width = 40;
    small.Height = 2;
    small.Color = PngImage::Indexed;
    small.BitDepth = 8;
    // All 256 entries are present so that index 200 has a colour; the strict reader refuses an
    // index past the palette.
    small.Palette.assign(256, RGBTRIPLE{});
    std::vector<BYTE> rows(80, 200);
    // The top row stays at 200 and the second becomes 1. Up would store 1 - 200, which wraps to
    // 57, in each byte, while None stores 1.
    std::fill(rows.begin() + 40, rows.end(), BYTE{1});
    small.Pixels = rows.data();
    small.Stride = 40;
    ASSERT_TRUE(EncodePng(small, &file, nullptr, 0));
    Strict strictSmall;
    ASSERT_EQ("", ReadStrictly(file, &strictSmall));
    // Only the second row is checked: above the first there are zeros, so Up and None would store
    // the same bytes for it.
    EXPECT_EQ(0, strictSmall.filters[1]);
}

}  // namespace
