#pragma once
// Reading a message node: its id and type, and the lookup of a message by id in a messages
// document. Ids are compared in code, never placed into a query.

#include <pcu/wstring_ex.h>

struct IXMLDOMDocument;
struct IXMLDOMNode;

// The first "message" element under "messages" whose "id" equals the id (a new reference),
// or null.
IXMLDOMNode* SelectMessageNode(IXMLDOMDocument* document, const wchar_t* messageId);
WStringEx GetMessageId(IXMLDOMNode* message);
WStringEx GetMessageType(IXMLDOMNode* message);

// The one resolver of a message's "localpath": a relative path inside the messages folder.
// Absolute, drive, UNC and ".." paths are refused, and the canonical result must lie under the
// folder. True with the full path.
bool PCUResolveMessageLocalPath(const wchar_t* messagesFolder, const wchar_t* localPath, WStringEx& fullPath);
// The first line of a text file read as UTF-8 (a byte-order mark is skipped); false when the
// file cannot be read.
bool PCUReadFirstLineUtf8(const wchar_t* path, WStringEx& line);
