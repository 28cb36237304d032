#pragma once
// Reading single facts of a messages document or message node: attributes and their numeric
// forms, the lookup by id, contexts, content files and the one resolver of "localpath" values.

#include <pcu/wstring_ex.h>

#include <cstddef>
#include <vector>

struct IXMLDOMDocument;
struct IXMLDOMNode;

// The attribute's text; empty for a null node or a missing attribute. Read in code, so a
// caller's attribute name never becomes part of a query.
WStringEx GetMessageAttribute(IXMLDOMNode* message, const wchar_t* name);
WStringEx GetMessageId(IXMLDOMNode* message);
WStringEx GetMessageType(IXMLDOMNode* message);
WStringEx GetMessageTitle(IXMLDOMNode* message);
// "priority" (0 when absent), "duration" (-1 when absent), "modified-timestamp" (0 when absent):
// leading white space, an optional sign and the leading digits.
int GetMessagePriority(IXMLDOMNode* message);
int GetMessageDuration(IXMLDOMNode* message);
long long GetMessageModifiedTimestamp(IXMLDOMNode* message);
long long PCUParseLeadingInteger(const wchar_t* text);
// Server message ids are decimal numbers.
bool PCUIsMessageId(const wchar_t* id);

// The first "message" of a "messages" element anywhere in the document whose "id" equals the
// id (a new reference); with an empty id the first message. Null when nothing matches. Ids are
// compared in code, never placed into a query.
IXMLDOMNode* SelectMessageNode(IXMLDOMDocument* document, const wchar_t* messageId);
// The largest "modified-timestamp" of the root's messages as decimal text; "0" when none.
WStringEx GetNewestMessageTimestamp(IXMLDOMDocument* document);

// The "id" of every "context" below the message's "contexts" elements, in document order;
// false (and an empty list) when the message has no id.
bool GetMessageContextIds(IXMLDOMNode* message, std::vector<WStringEx>& contextIds);
// True for an empty context id, else when one of the message's contexts has exactly that id.
bool MessageHasContext(IXMLDOMNode* message, const wchar_t* contextId);
// A message without an id matches nothing; one without contexts matches every context.
bool MessageMatchesContext(IXMLDOMNode* message, const wchar_t* contextId);

// Content kinds of GetMessageContentFilePath and ReadContentCommand.
constexpr int kMessageContentBody = 1;
constexpr int kMessageContentDetail = 2;
// The full path of the message's first content of that kind, resolved inside the folder;
// empty for another kind, no such content or a local path the resolver refuses.
WStringEx GetMessageContentFilePath(IXMLDOMNode* message, const wchar_t* folder, int kind);
// The page command that content file redirects to ("location = 'pcucmd://<command>'}"), or
// empty.
WStringEx ReadContentCommand(IXMLDOMNode* message, const wchar_t* folder, int kind);

// The one resolver of a message's "localpath": a relative path inside the messages folder.
// Absolute, drive, UNC and ".." paths and device names (CON, NUL, COM1, ...) are refused, and
// where the path leads, with links and short names resolved, must lie under the folder as it
// resolves. True with the full path (the folder joined with the local path).
bool PCUResolveMessageLocalPath(const wchar_t* messagesFolder, const wchar_t* localPath, WStringEx& fullPath);
// The first line of a text file read as UTF-8 (a byte-order mark is skipped); false when the
// file cannot be read.
bool PCUReadFirstLineUtf8(const wchar_t* path, WStringEx& line);
// At most maxBytes of a file read as UTF-8 (a byte-order mark is skipped); false when the file
// cannot be read.
bool PCUReadTextUtf8(const wchar_t* path, size_t maxBytes, WStringEx& text);
