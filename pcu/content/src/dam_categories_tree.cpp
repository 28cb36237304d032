// The category document's readings that need no service: the merged tree, category paths by
// id and by name, the "All" counterpart of a path, and the file-name rule of the cache.

#include <pcu/content/dam_categories.h>

#include <cwctype>

namespace {

// Works on category documents in which nested "node" elements carry their data as attributes such
// as name, categoryId and hasAssets. DamBuildMergedTree folds the subtrees of the top categories
// into one new tree. To find a category's counterpart, DamCategoryPathOfId turns an id into a
// path, DamAllCategoryPath rewrites it, and DamCategoryIdOfPath walks the new path back to an id.
// The functions share no state. Merging ignores the case of names, while the path lookups compare
// them exactly.
bool IsTrue(const WStringEx& text) { return text.CompareNoCase(L"true") == 0; }

bool SetAttribute(IXMLDOMElement* element, const wchar_t* name, const wchar_t* value) {
    win::Bstr key(name);
    win::Variant text(value);
    return element->setAttribute(key.get(), text.get()) == S_OK;
}

// Hands out the new element twice: as the returned node, for searching and recursion, and through
// element, for setting attributes. A null return means that creating or appending failed.
DamNode AppendNodeElement(IXMLDOMDocument2* document, IXMLDOMNode* parent, win::ComPtr<IXMLDOMElement>& element) {
    win::Bstr tag(L"node");
    DamNode added;
    if (document->createElement(tag.get(), element.put()) != S_OK || !element) return added;
    if (parent->appendChild(element.get(), added.put()) != S_OK) added.reset();
    return added;
}

// Merges the "node" children of source into target (see DamBuildMergedTree).
bool MergeChildren(IXMLDOMDocument2* document, IXMLDOMNode* source, IXMLDOMNode* target, const wchar_t* label) {
    for (DamNode& child : DamChildElements(source, L"node")) {
        const WStringEx name = DamAttribute(child.get(), L"name");
        const WStringEx hasAssets = DamAttribute(child.get(), L"hasAssets");
        DamNode match;
        // The target's children are read anew for each source child, so two equal names within one
        // source are merged too.
        for (DamNode& existing : DamChildElements(target, L"node")) {
            if (DamAttribute(existing.get(), L"name").CompareNoCase(name) == 0) {
                match = existing;
                break;
            }
        }
        win::ComPtr<IXMLDOMElement> element;
        // The first node of a name decides its spelling, icon, label and preview; later ones
        // contribute only hasAssets and their children.
        if (!match) {
            match = AppendNodeElement(document, target, element);
            if (!match) return false;
            SetAttribute(element.get(), L"name", name);
            SetAttribute(element.get(), L"hasAssets", hasAssets);
            const WStringEx icon = DamAttribute(child.get(), L"icon_image_url");
            if (!icon.IsEmpty()) SetAttribute(element.get(), L"icon_image_url", icon);
            if (label && *label) {
                const WStringEx text = DamAttribute(child.get(), label);
                if (!text.IsEmpty()) SetAttribute(element.get(), label, text);
            }
            const WStringEx preview = DamAttribute(child.get(), L"preview_image_url");
            if (!preview.IsEmpty()) SetAttribute(element.get(), L"preview_image_url", preview);
        } else {
            match.as(IID_IXMLDOMElement, element);
        }
        // hasAssets only ever rises to "true": one source with assets is enough, and a later
        // "false" does not take it back.
        if (element && !IsTrue(DamAttribute(match.get(), L"hasAssets")) && IsTrue(hasAssets))
            SetAttribute(element.get(), L"hasAssets", L"true");
        if (!MergeChildren(document, child.get(), match.get(), label)) return false;
    }
    return true;
}

// Searches depth first and builds the path while returning: a hit on "Cats" becomes "Animals/Cats"
// one level up. Ids are compared as text, and path stays untouched when nothing matches.
bool PathBelow(IXMLDOMNode* parent, const wchar_t* idText, WStringEx& path) {
    for (DamNode& child : DamChildElements(parent, L"node")) {
        if (DamAttribute(child.get(), L"categoryId") == idText) {
            path = DamAttribute(child.get(), L"name");
            return true;
        }
        WStringEx below;
        if (PathBelow(child.get(), idText, below)) {
            path = DamAttribute(child.get(), L"name") + L"/" + below;
            return true;
        }
    }
    return false;
}

// Cuts name before its last `letter` when what follows is one or more digits.
bool CutSuffix(WStringEx& name, wchar_t letter) {
    // "ClipartX12" has its last X at 7 and only digits behind it, so "Clipart" remains. "Xbox"
    // stays whole because "box" is not a number.
    const int at = name.ReverseFind(letter);
    if (at < 0) return false;
    const WStringEx rest = name.Mid(at + 1);
    if (rest.IsEmpty()) return false;
    for (int i = 0; i < rest.GetLength(); ++i)
        if (rest.GetAt(i) < L'0' || rest.GetAt(i) > L'9') return false;
    name = name.Left(at);
    return true;
}

}  // namespace

// Returns 47 when the source has no root element and -1 when building fails; xml is set only on
// success.
int DamBuildMergedTree(IXMLDOMDocument2* source, const wchar_t* labelAttribute, WStringEx& xml) {
    DamNode sourceRoot = DamRoot(source);
    if (!sourceRoot) return 47;
    PCUXmlDocument document;
    if (CreateXmlDocument(document).GetCode() != 0) return -1;
    win::Bstr empty(L"<nodes></nodes>");
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (document->loadXML(empty.get(), &loaded) != S_OK || loaded != VARIANT_TRUE) return -1;
    DamNode nodes = DamRoot(document.get());
    win::ComPtr<IXMLDOMElement> rootElement;
    DamNode root = nodes ? AppendNodeElement(document.get(), nodes.get(), rootElement) : DamNode();
    if (!root) return -1;
    SetAttribute(rootElement.get(), L"name", L"Root");
    bool anyAssets = false;
    for (DamNode& category : DamChildElements(sourceRoot.get(), L"node")) {
        // The top categories do not appear in the result, as their children go straight under
        // "Root". Their hasAssets values are therefore gathered here for the root element.
        if (!anyAssets) anyAssets = IsTrue(DamAttribute(category.get(), L"hasAssets"));
        if (!MergeChildren(document.get(), category.get(), root.get(), labelAttribute)) return -1;
    }
    SetAttribute(rootElement.get(), L"hasAssets", anyAssets ? L"true" : L"false");
    xml = DamXml(document.get());
    return 0;
}

// Takes the first "label_" in the URL together with the two letters after it, as in "label_en".
// The result serves as the name of the attribute that MergeChildren copies.
WStringEx DamLabelAttributeOfUrl(const wchar_t* url) {
    if (!url) return WStringEx();
    const wchar_t* at = wcsstr(url, L"label_");
    if (!at) return WStringEx();
    WStringEx name(at, 8);
    if (name.GetLength() != 8 || !iswalpha(name.GetAt(6)) || !iswalpha(name.GetAt(7))) return WStringEx();
    return name;
}

WStringEx DamCategoryPathOfId(IXMLDOMNode* nodes, const wchar_t* idText) {
    WStringEx path;
    // An empty id is turned away because it could match a node whose categoryId is empty.
    if (nodes && idText && *idText && PathBelow(nodes, idText, path)) return path;
    return WStringEx();
}

// "ClipartX12/Animals" becomes "All/Clipart/Animals". A path already under "All" has no
// counterpart and gives an empty string, which AddAssetToAllCategory treats as failure.
WStringEx DamAllCategoryPath(const wchar_t* path) {
    WStringEx text(path);
    if (text.IsEmpty()) return WStringEx();
    const int slash = text.Find(L'/');
    WStringEx first = slash >= 0 ? text.Left(slash) : text;
    // Keeps its leading slash, so the parts join again without adding one.
    const WStringEx rest = slash >= 0 ? text.Mid(slash) : WStringEx();
    if (first == L"All") return WStringEx();
    // The small x is tried only when the capital one cut nothing, so at most one suffix goes.
    if (!CutSuffix(first, L'X')) CutSuffix(first, L'x');
    return L"All/" + first + rest;
}

// Goes down one level per path segment and takes the first child of that name without turning
// back, so a later sibling of the same name is not searched. On failure id keeps its value.
bool DamCategoryIdOfPath(IXMLDOMNode* nodes, const wchar_t* path, WStringEx& id) {
    WStringEx rest(path);
    DamNode current(nodes);
    while (current) {
        const int slash = rest.Find(L'/');
        const WStringEx name = slash >= 0 ? rest.Left(slash) : rest;
        DamNode next;
        for (DamNode& child : DamChildElements(current.get(), L"node")) {
            if (DamAttribute(child.get(), L"name") == name) {
                next = child;
                break;
            }
        }
        if (!next) return false;
        if (slash < 0) {
            id = DamAttribute(next.get(), L"categoryId");
            return true;
        }
        rest = rest.Mid(slash + 1);
        current = next;
    }
    return false;
}

// Tells whether text can be one part of a file name; FetchCategories builds the cache path from
// such parts. Null and empty depend on allowEmpty, and ".." is refused anywhere, even in "a..b".
bool DamIsPlainNamePart(const wchar_t* text, bool allowEmpty) {
    if (!text || !*text) return allowEmpty;
    if (wcsstr(text, L"..")) return false;
    if (wcscmp(text, L".") == 0) return false;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p < 32 || wcschr(L"\\/:*?\"<>|", *p)) return false;
    }
    return true;
}
