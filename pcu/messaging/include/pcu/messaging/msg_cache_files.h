#pragma once
// The files of a message cache folder: content files written from and read back into message
// text, and the downloads a message list names, fetched only when the server has a newer copy.

#include <windows.h>

#include <msxml2.h>

#include <vector>

#include <pcu/messaging/http_transfer.h>
#include <pcu/messaging/message_storage_info.h>
#include <pcu/wstring_ex.h>

// "If-Modified-Since: <UTC last-write time> GMT \r\n" for a file that can be opened and its time
// read, else empty. Day and month names are always the English (C locale) ones.
WStringEx BuildIfModifiedSinceHeader(const wchar_t* localFile);

// GETs url into the folder's localPath through a temporary file in the same folder, renamed over
// the target only when a whole body arrived; an existing target is asked for with
// If-Modified-Since and a 304 leaves it as it was. 0 fetched or not modified; -1 when the local
// path is refused (outside the folder), the folder cannot be made or the transfer failed; or the
// callback's stop value. No temporary file is left behind on any path.
int PCUDownloadCacheFile(const wchar_t* folder, const wchar_t* url, const wchar_t* localPath,
                         PCUProgressCallback progress = {});

// Every ".//downloads/download" below list, in document order, with its "url" and "localpath".
// Failed or refused downloads are logged and skipped: they never fail a merge. The number of
// downloads that gave 0.
int PCUDownloadListedFiles(const wchar_t* folder, IXMLDOMNode* list);

// Writes a content element's text as UTF-8 (no byte-order mark) to the folder's "localpath" and
// empties the element's text. An empty "localpath" or text writes nothing and succeeds. False
// when the "localpath" is refused (logged; the text stays in the element) or on a file error;
// the target is then left as it was.
bool PCUWriteContentFile(const wchar_t* folder, IXMLDOMNode* content);
// PCUWriteContentFile for every ".//contents/content" of the entries below list (the children
// of its root element) whose "id" is in ids, or of every entry when ids is null. The AND of all.
bool PCUWriteContentFiles(const wchar_t* folder, IXMLDOMNode* list, const std::vector<WStringEx>* ids);

// Reads the folder's localPath as UTF-8 text (a byte-order mark is skipped). False when the path
// is refused, the file is missing or not valid UTF-8.
bool PCUReadMessageContentFile(const wchar_t* folder, const wchar_t* localPath, WStringEx& text);

// Copies the files of the other cache's sub-folder (or, when that does not exist, the common
// one) into the chosen cache's sub-folder, creating it. The outcome is deliberately not reported:
// an unseeded cache only means a fuller download.
void PCUSeedCacheFolder(const CMessageStorageInfo& storage, bool intoActiveCache, const wchar_t* subFolder);
