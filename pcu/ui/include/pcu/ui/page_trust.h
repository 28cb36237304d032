#pragma once
// Where a page's document comes from: the canonical local path a document location names, and
// whether it lies inside one of the library's folders (its caches, workflows, own pages).

#include <pcu/wstring_ex.h>

#include <vector>

// The full local path that a document location names: "file:" URLs (any number of slashes,
// "/" or "\", escapes, a query or fragment) and plain drive paths. False for every other
// scheme, UNC and device paths, relative paths, "." or ".." segments and stream names.
bool PCUCanonicalPageLocation(const wchar_t* location, WStringEx& path);
// The folder as a full path with one trailing backslash; empty when it is not a local drive
// folder (the same rules as a location).
WStringEx PCUCanonicalFolder(const wchar_t* folder);
// True when the canonical path lies inside one of the folders (PCUCanonicalFolder forms),
// compared without case.
bool PCUIsPathUnderFolders(const WStringEx& path, const std::vector<WStringEx>& folders);
// The "file:" URL of a full local path ("file:///C:/..."), with "%", " " and "#" escaped so that
// the URL reads back as the same path.
WStringEx PCUFileUrl(const WStringEx& path);
