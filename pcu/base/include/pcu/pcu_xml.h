#pragma once
// MSXML DOM helpers shared by the message, user-interface and content code: creating,
// loading and saving documents with the message namespaces, and single nodes by XPath.

#include <windows.h>

#include <msxml2.h>

#include <pcu/pcu_result.h>
#include <pcu/wstring_ex.h>
#include <win/com.h>

// The domain inside the message-format URNs, the same for every writer and reader.
extern const wchar_t* const kPCUNamespaceDomain;
// "urn:<domain>-ipm-dynamicmessages" and "urn:<domain>-ipm-workflowmessages".
const wchar_t* PCUDynamicMessagesUrn();
const wchar_t* PCUWorkflowMessagesUrn();
// The "SelectionNamespaces" text: the default namespace and dm bound to the dynamic-messages
// URN, wm bound to the workflow-messages URN.
const wchar_t* PCUMessageNamespaces();

using PCUXmlDocument = win::ComPtr<IXMLDOMDocument2>;

// A new empty document (synchronous loads, DTDs prohibited, no external resolution, XPath).
// 0, or 3 with "could not create MSXML document".
CPCUResult CreateXmlDocument(PCUXmlDocument& document);
// A new document in document (kept also when loading fails), then LoadXmlDocument.
CPCUResult LoadXmlFile(PCUXmlDocument& document, const wchar_t* path);
// The longest prolog a loaded file may have: its first element must start within this many
// bytes. Files of ours hold a declaration and perhaps a comment before their root.
constexpr unsigned long kPCUXmlPrologLimit = 1024 * 1024;

// 0 when loaded; 4 (logged) when the file is missing or not well-formed, or when its prolog
// (read to the first element, in UTF-8, a single-byte set or UTF-16) holds a document type
// declaration or does not end within kPCUXmlPrologLimit bytes: such a file never reaches the
// engine. Other DOM failures raise _com_error.
CPCUResult LoadXmlDocument(IXMLDOMDocument2* document, const wchar_t* path);
// Clears a read-only attribute of the target and saves: 0 saved, 4 not saved. The text goes to
// a temporary file in the same folder that replaces the target only when it is whole, so a
// failed save leaves the old file as it was.
CPCUResult SaveXmlDocument(IXMLDOMDocument2* document, const wchar_t* path);
// Test seam: how many of the size bytes at offset a save to path gets onto the disk (fewer
// stands for a full disk). Null, the default, takes every byte. Returns the previous one.
using PCUXmlWriteLimiter = unsigned long (*)(const wchar_t* path, unsigned long long offset, unsigned long size);
PCUXmlWriteLimiter PCUSetXmlWriteLimiter(PCUXmlWriteLimiter limiter);
// A new document with the declaration <?xml version="1.0" encoding="utf-8" ?> and root, saved
// to path and handed back in document. 5 when no document or no root, else the save's result.
CPCUResult SaveXmlWithDeclaration(IXMLDOMNode* root, const wchar_t* path, PCUXmlDocument& document);
// The text (an attribute's value) of the first node xpath selects; empty when none. A null
// node or a rejected XPath raises _com_error.
WStringEx GetXmlNodeText(IXMLDOMNode* node, const wchar_t* xpath);
// Sets the text of the first node xpath selects; false when none.
bool SetXmlNodeText(IXMLDOMNode* node, const wchar_t* xpath, const wchar_t* text);
// Adds or replaces an attribute; true (DOM failures raise _com_error).
bool SetXmlAttribute(IXMLDOMElement* element, const wchar_t* name, const wchar_t* value);
