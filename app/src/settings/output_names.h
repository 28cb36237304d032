#pragma once
// Output file names (folder, base name, three-digit counter, extension) and the
// case-insensitive sort of the preset names.

#include <afx/afx.h>

#include <cstddef>
#include <vector>

// Builds folder\name[counter].extension into buffer (bufferChars characters with the
// terminator). A null name, folder or extension leaves the buffer untouched and answers
// false; so does a name that does not fit the buffer, so the caller can tell the user.
// With automatic naming a path longer than 251 characters is cut to 251 before the
// counter, which is written with at least three digits ("%.3d").
bool BuildOutputFileName(wchar_t* buffer, size_t bufferChars, const wchar_t* name, const wchar_t* folder,
                         const wchar_t* extension, bool automaticNaming, int counter);

template <size_t N>
bool BuildOutputFileName(wchar_t (&buffer)[N], const wchar_t* name, const wchar_t* folder, const wchar_t* extension,
                         bool automaticNaming, int counter) {
    return BuildOutputFileName(buffer, N, name, folder, extension, automaticNaming, counter);
}

// Sorts strings[first..last] in place ignoring case (quicksort, last element as pivot).
// Indexes outside the array are brought inside it. Always true.
bool SortStringsNoCase(std::vector<CString>& strings, int first, int last);
