#pragma once
// The content client's category document: the merged tree handed to the host, the path of a
// category, its counterpart under "All", and the rule for the names of the cache file.

#include <windows.h>

#include <msxml2.h>

#include <pcu/content/dam_search_xml.h>
#include <pcu/wstring_ex.h>

// The merged tree of a category document: one "Root" node, below it one node per distinct name
// (ignoring case) at each level, attributes from the first occurrence, "hasAssets" true when
// any occurrence has it. labelAttribute (may be empty) is the per-language label to copy.
// 0 with xml set; 47 when the document has no root element; -1 when the tree cannot be made.
int DamBuildMergedTree(IXMLDOMDocument2* source, const wchar_t* labelAttribute, WStringEx& xml);
// The label attribute named by a category URL: the 8 characters from its first "label_", when
// they form a name ("label_" and two letters); else empty.
WStringEx DamLabelAttributeOfUrl(const wchar_t* url);

// "name/sub/…" of the first category (depth first, document order) under nodes whose
// categoryId is exactly idText; empty when none.
WStringEx DamCategoryPathOfId(IXMLDOMNode* nodes, const wchar_t* idText);
// The path of the matching category under "All": a first name ending in "X" (else "x") and at
// least one digit loses that suffix. Empty when the path is empty or already under "All".
WStringEx DamAllCategoryPath(const wchar_t* path);
// The categoryId of the node reached by the names of path from nodes (exact names); false when
// a name has no node.
bool DamCategoryIdOfPath(IXMLDOMNode* nodes, const wchar_t* path, WStringEx& id);

// A text usable as part of a file name: no separators, ":", wildcards, quotes, control
// characters, not "." or "..", no ".."; empty only when allowEmpty.
bool DamIsPlainNamePart(const wchar_t* text, bool allowEmpty);
