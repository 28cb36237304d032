// Output file names of captures and animations, and the case-insensitive sort of the
// preset names shown on the Source page.

#include "output_names.h"

#include <tbqutils/tbqutils.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Room for the counter and the extension's dot inside MAX_PATH.
constexpr int kLongestPathBeforeCounter = 251;

// Lomuto partition around strings[last]; returns the pivot's final index.
int Partition(std::vector<CString>& strings, int first, int last) {
    const CString pivot = strings[static_cast<size_t>(last)];
    int store = first;
    for (int i = first; i < last; ++i) {
        if (strings[static_cast<size_t>(i)].CompareNoCase(pivot) < 0) {
            std::swap(strings[static_cast<size_t>(i)], strings[static_cast<size_t>(store)]);
            ++store;
        }
    }
    std::swap(strings[static_cast<size_t>(store)], strings[static_cast<size_t>(last)]);
    return store;
}

}  // namespace

bool BuildOutputFileName(wchar_t* buffer, size_t bufferChars, const wchar_t* name, const wchar_t* folder,
                         const wchar_t* extension, bool automaticNaming, int counter) {
    if (!buffer || !bufferChars || !name || !folder || !extension) return false;
    CString path = SystemIO::Path::Combine(folder, name);
    if (automaticNaming) {
        if (path.GetLength() > kLongestPathBeforeCounter) path = path.Left(kLongestPathBeforeCounter);
        path.AppendFormat(L"%.3d", counter);
    }
    path = SystemIO::Path::AddExtension(path, extension);
    path = SystemIO::Path::MakePretty(path);
    // A name that does not fit is refused, never cut into another name.
    if (static_cast<size_t>(path.GetLength()) >= bufferChars) return false;
    std::memcpy(buffer, path.GetString(), (static_cast<size_t>(path.GetLength()) + 1) * sizeof(wchar_t));
    return true;
}

bool SortStringsNoCase(std::vector<CString>& strings, int first, int last) {
    int count = static_cast<int>(strings.size());
    first = std::max(first, 0);
    last = std::min(last, count - 1);
    // Recurse into the smaller side and loop over the larger, so the depth stays logarithmic.
    while (first < last) {
        int pivot = Partition(strings, first, last);
        if (pivot - first < last - pivot) {
            SortStringsNoCase(strings, first, pivot - 1);
            first = pivot + 1;
        } else {
            SortStringsNoCase(strings, pivot + 1, last);
            last = pivot - 1;
        }
    }
    return true;
}
