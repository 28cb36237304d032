#pragma once
// The texts of the two-step upload: the portal addresses, the upload name, the multipart
// boundary, the form's head and tail, the import request and its attribute rows; and the
// seams through which tests fix the GUID, the boundary and the date.

#include <windows.h>

#include <pcu/wstring_ex.h>

// The portal's addresses from the service's "default" URL: base 1 is the URL up to its last
// "/", base 2 that up to its last "/", both cut inside the URL's path (query and fragment are
// not part of it). False when the URL is too short for that (nothing may be sent then).
bool DamUploadBases(const wchar_t* defaultUrl, WStringEx& base1, WStringEx& base2);

// 32 hexadecimal digits of a GUID: first field 8 upper-case, second 4 upper-case, third 4
// lower-case, then the last eight bytes upper-case.
WStringEx DamFormatGuidName(const GUID& guid);
// "." and what follows the last dot of the path's file name ("" when there is none).
WStringEx DamFileExtension(const wchar_t* path);
// The file-name part of the path.
WStringEx DamFileName(const wchar_t* path);
// True when the file's bytes contain text (ASCII); false also when the file cannot be read.
bool DamFileHolds(const wchar_t* path, const char* text);

// The multipart form: the head (up to the file's bytes) and the tail (after them).
WStringEx DamMultipartHead(const wchar_t* boundary, const wchar_t* uploadName, const wchar_t* sessionKey);
WStringEx DamMultipartTail(const wchar_t* boundary);
// The attribute rows of the import (texts escaped here).
WStringEx DamAssetAttributes(const wchar_t* path, const wchar_t* nickname, const wchar_t* profileId,
                             const SYSTEMTIME& today);
// The import request (rpc/encoded SOAP 1.1), with attributes as DamAssetAttributes gives them.
WStringEx DamImportRequest(const wchar_t* sessionKey, const wchar_t* uploadName, int categoryId,
                           const wchar_t* attributes);
// The portal's web-service and bean namespaces (built on the library's domain).
const wchar_t* DamPortalServiceNamespace();
const wchar_t* DamPortalBeanNamespace();

// The five XML characters that may stand in text ("&", "<", ">") as entity references.
WStringEx DamEscapeText(const wchar_t* text);

// Seams: each returns the previous one; null restores the system's.
using DamGuidSource = bool (*)(GUID& guid);
using DamBoundarySource = WStringEx (*)();
using DamDateSource = void (*)(SYSTEMTIME& today);
DamGuidSource DamSetGuidSource(DamGuidSource source);
DamBoundarySource DamSetBoundarySource(DamBoundarySource source);
DamDateSource DamSetDateSource(DamDateSource source);
// Through the seams: a new GUID (false when none), a new boundary (27 base64 characters and
// "="), today's local date.
bool DamNewGuid(GUID& guid);
WStringEx DamNewBoundary();
SYSTEMTIME DamToday();
