#pragma once
// An AVI checker for tests: the file's RIFF lists walked from their headers (seeking, so a
// movie past 1 GiB is never read whole), every chunk kept inside its list, and every entry of
// the idx1 index, of the OpenDML standard indexes (ix00) and of the super index (indx) held
// against the chunk it names: its place, its four-character code and its size.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct AviChunk {
    uint64_t Offset = 0;  // of the chunk's 8-byte header
    uint32_t Id = 0;
    uint32_t Size = 0;    // of its data, without the pad byte
    uint64_t Data() const { return Offset + 8; }
};

struct AviRiff {
    uint64_t Offset = 0;  // of the RIFF header
    uint32_t Size = 0;    // its size field
    uint32_t Type = 0;    // "AVI " for the first, "AVIX" for the others
    uint64_t Movi = 0;    // the place of the "movi" code of its movi list
    std::vector<AviChunk> Chunks;  // the movi list's chunks in order: frames, palette changes, ix00
    uint32_t Frames = 0;           // its video chunks
};

struct AviLayout {
    std::vector<AviRiff> Riffs;
    std::vector<AviChunk> Frames;  // every video chunk of the file, in order
    uint32_t VideoChunkId = 0;     // "00db" or "00dc"
    uint32_t AvihFrames = 0;       // avih dwTotalFrames
    uint32_t StrhLength = 0;       // strh dwLength
    uint32_t Scale = 0, Rate = 0;  // strh
    int DmlhFrames = -1;           // -1 without an odml list
    int Idx1Entries = -1;          // -1 without idx1
    int SuperIndexEntries = -1;    // entries in use, -1 without indx
};

// Walks the file and checks it. False with the first fault in error: a chunk that leaves its
// list, a RIFF list larger than riffLimit, an index entry that names no chunk or another one,
// a chunk of the stream that no index names, counts that disagree.
bool CheckAviFile(const std::wstring& path, AviLayout* layout, std::string* error,
                  uint64_t riffLimit = uint64_t{1} << 30);

// count bytes of the file from offset (a frame's data); false when they are not all there.
bool ReadFileRange(const std::wstring& path, uint64_t offset, size_t count, std::vector<uint8_t>* out);

// "00db" and the like, as text.
std::string FourCCText(uint32_t code);
constexpr uint32_t FourCC(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

}  // namespace testsupport
