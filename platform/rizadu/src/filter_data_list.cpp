// FILTERDATALIST: the string pairs, ids and compression blob a filter query fills, and the
// bounded reader of the compression blob.

#include <rizadu/rizadu.h>

#include <cstring>

// Keeps the filters a query found, in parallel stores that share one index: the texts, where each
// text pair starts, the ids, and a blob of compression lists. Append adds one filter to all of
// them at once, which keeps the index common. The blob is a run of 16-bit little-endian words, per
// filter a count and then that many entries of a mask and a zero-terminated name. Its lists vary
// in length, so ReadCompressionList walks from the start to reach one, checking the size at each
// word.
FILTERDATALIST::FILTERDATALIST() { Reset(); }

void FILTERDATALIST::Reset() {
    // Append removes these two characters before adding a pair, so they have to be there even in
    // an empty list.
    strings_.assign(2, L'\0');  // the empty pair that ends every walk
    offsets_.clear();
    ids_.clear();
    blob_.clear();
}

void FILTERDATALIST::Clear() { Reset(); }

// The pointer leads into strings_ and holds until the next Append or Reset, which may move or
// replace the text.
const wchar_t* FILTERDATALIST::Description(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return strings_.data() + offsets_[index];
}

// The pattern starts just past the description's terminator: for "BMP" at offset 0 it is at 4.
const wchar_t* FILTERDATALIST::Pattern(int index) const {
    const wchar_t* description = Description(index);
    return description ? description + wcslen(description) + 1 : nullptr;
}

int FILTERDATALIST::FilterId(int index) const {
    return index >= 0 && index < Count() ? ids_[index] : 0;
}

// Gives the first match if an id was added twice, or -1 if there is none.
int FILTERDATALIST::IndexOf(int filterId) const {
    for (int i = 0; i < Count(); ++i)
        if (ids_[i] == filterId) return i;
    return -1;
}

bool FILTERDATALIST::GetCompressions(int index, std::vector<FLTCOMPRESSION>* out) const {
    return ReadCompressionList(blob_.data(), blob_.size(), index, out);
}

namespace {
void PutWord(std::vector<BYTE>& blob, unsigned value) {
    blob.push_back(static_cast<BYTE>(value & 0xFF));
    blob.push_back(static_cast<BYTE>((value >> 8) & 0xFF));
}
}  // namespace

// Adding "A" and "*.a" to an empty list stores offset 0 and leaves 8 characters: 2 + 4 for the
// texts and 2 for the closing pair. The next filter then starts at offset 6.
void FILTERDATALIST::Append(const wchar_t* description, const wchar_t* pattern, int filterId,
                            const std::vector<FLTCOMPRESSION>& compressions) {
    // An empty text would end a reader's walk early; every listed filter has both.
    const wchar_t* d = description && *description ? description : L"?";
    const wchar_t* p = pattern && *pattern ? pattern : L"*.*";
    strings_.resize(strings_.size() - 2);  // drop the closing empty pair
    offsets_.push_back(strings_.size());
    strings_.insert(strings_.end(), d, d + wcslen(d) + 1);
    strings_.insert(strings_.end(), p, p + wcslen(p) + 1);
    strings_.push_back(L'\0');
    strings_.push_back(L'\0');
    ids_.push_back(filterId);

    // The count must fit one word and match the entries written, or the reader would lose its
    // place; entries beyond 65535 are left out.
    const size_t n = compressions.size() > 0xFFFF ? 0xFFFF : compressions.size();
    // A filter without choices still writes its zero count, so that list number and filter index
    // stay in step.
    PutWord(blob_, static_cast<unsigned>(n));
    for (size_t i = 0; i < n; ++i) {
        PutWord(blob_, compressions[i].Mask & 0xFFFF);
        for (wchar_t c : compressions[i].Name) {
            // The reader ends a name at the first zero word, so text after an embedded NUL would
            // be taken for the next mask.
            if (c == L'\0') break;
            PutWord(blob_, static_cast<unsigned>(c));
        }
        PutWord(blob_, 0);
    }
}

namespace {

// A cursor over the blob that refuses to read past its end.
class BlobReader {
public:
    BlobReader(const BYTE* data, size_t size) : data_(data), size_(size) {}
    bool Word(unsigned* value) {
        // pos_ moves only after this check and so never passes size_, which keeps the subtraction
        // from wrapping. A single leftover byte is not read.
        if (size_ - pos_ < 2) return false;
        *value = data_[pos_] | (static_cast<unsigned>(data_[pos_ + 1]) << 8);
        pos_ += 2;
        return true;
    }
    // Reads a NUL-terminated wide name; false when the terminator is missing.
    bool Name(std::wstring* name) {
        name->clear();
        for (;;) {
            unsigned c;
            if (!Word(&c)) return false;
            if (c == 0) return true;
            name->push_back(static_cast<wchar_t>(c));
        }
    }

private:
    const BYTE* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

// Returns false for a missing blob, a negative index, an index past the last list or a blob that
// is cut short; out is then empty. True with an empty out means a filter without choices. A null
// out just tests whether the list can be read.
bool ReadCompressionList(const void* blob, size_t size, int index, std::vector<FLTCOMPRESSION>* out) {
    std::vector<FLTCOMPRESSION> entries;
    if (out) out->clear();
    if (!blob || index < 0) return false;
    BlobReader reader(static_cast<const BYTE*>(blob), size);
    for (int list = 0; list <= index; ++list) {
        unsigned count;
        if (!reader.Word(&count)) return false;
        entries.clear();
        for (unsigned j = 0; j < count; ++j) {
            FLTCOMPRESSION entry;
            if (!reader.Word(&entry.Mask) || !reader.Name(&entry.Name)) return false;
            // Entries of earlier lists are read only to move the cursor past them.
            if (list == index) entries.push_back(std::move(entry));
        }
    }
    // Handed over only once the whole list was read, so a cut-off blob never gives a partial one.
    if (out) *out = std::move(entries);
    return true;
}
