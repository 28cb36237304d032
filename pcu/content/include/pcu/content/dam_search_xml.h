#pragma once
// DOM helpers of the content client's readers: element steps matched by local name (the
// service may answer under any prefix or namespace), attributes, texts and the copy-out rule.

#include <windows.h>

#include <msxml2.h>

#include <cstdint>
#include <vector>

#include <pcu/pcu_xml.h>
#include <pcu/wstring_ex.h>
#include <win/com.h>

using DamNode = win::ComPtr<IXMLDOMNode>;

// "//soapenv:Envelope/soapenv:Body/x" → "//*[local-name()='Envelope']/*[local-name()='Body']/
// *[local-name()='x']": each element step by its local name; "." and "@name" steps as written.
// Only for the client's own constant paths.
WStringEx DamXPath(const wchar_t* path);
// The first node the path (see DamXPath) selects from node; empty when none or on an error.
DamNode DamSelectNode(IXMLDOMNode* node, const wchar_t* path);
// Every node the path selects, in document order.
std::vector<DamNode> DamSelectNodes(IXMLDOMNode* node, const wchar_t* path);
// Element children in order; with localName, only those of that local name.
std::vector<DamNode> DamChildElements(IXMLDOMNode* node, const wchar_t* localName = nullptr);
// The attribute's value from the node's attribute map; empty when it is missing.
WStringEx DamAttribute(IXMLDOMNode* node, const wchar_t* name);
bool DamHasAttribute(IXMLDOMNode* node, const wchar_t* name);
// The attribute's value as the element's getAttribute gives it; empty when the node is no
// element or the attribute is missing.
WStringEx DamElementAttribute(IXMLDOMNode* node, const wchar_t* name);
WStringEx DamText(IXMLDOMNode* node);
WStringEx DamLocalName(IXMLDOMNode* node);
// The node's XML text as the DOM writes it.
WStringEx DamXml(IXMLDOMNode* node);
// The document element, or empty.
DamNode DamRoot(IXMLDOMDocument2* document);

// Copies text with its terminator when a buffer is given and size is above the text's length
// (0); otherwise size becomes the length and the result is 27.
int DamCopyOut(const wchar_t* text, wchar_t* buffer, int64_t& size);

// Leading decimal digits (after an optional sign) as a 32-bit number, 0 when there are none;
// values beyond the range are clamped.
int DamLeadingInt(const wchar_t* text);
// True for a text of 1 to 9 decimal digits, no sign, not all zeros; the number in value.
bool DamPositiveId(const wchar_t* text, int& value);
