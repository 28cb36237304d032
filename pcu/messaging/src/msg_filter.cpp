// The message filter: validity and visibility expressions over the product, system, user,
// file-information and registry manifests, and the "valid-from" / "valid-to" dates.

#include <pcu/messaging/msg_filter.h>
#include <pcu/messaging/request_builder.h>

#include <comdef.h>

#include <climits>
#include <cwctype>
#include <vector>

#include <pcu/pcu_log.h>
#include <win/handles.h>

namespace TBQPCU {

namespace {

// Decides whether a message applies to this machine and should be shown now. The Set methods log a
// masked copy of each manifest and parse it; IsValid and IsVisible then split a message's
// expression at its OR and AND words down to single XPath conditions, and each condition holds if
// it selects a node in its manifest. Registry conditions have no stored manifest: a small one is
// built from the keys the condition names. Manifests must be set before messages are tested,
// because a condition on an absent one is false. Dates are compared as seconds since 1970.
void Check(HRESULT hr) {
    if (FAILED(hr)) _com_issue_error(hr);
}

long long NowSeconds() {
    __timeb64 now{};
    _ftime64(&now);
    return now.time;
}

// A missing attribute gives an empty text, which EvaluateExpression takes as true and ReadDate as
// no limit. A null node or a COM failure raises _com_error instead.
WStringEx AttributeText(IXMLDOMNode* node, const wchar_t* name) {
    if (!node) _com_issue_error(E_POINTER);
    win::ComPtr<IXMLDOMElement> element;
    Check(node->QueryInterface(IID_IXMLDOMElement, element.put_void()));
    win::Bstr attribute(name);
    win::Variant value;
    Check(element->getAttribute(attribute.get(), value.put()));
    if (V_VT(&value.get()) != VT_BSTR || !V_BSTR(&value.get())) return WStringEx();
    return WStringEx(V_BSTR(&value.get()));
}

bool StartsNoCase(const WStringEx& text, const wchar_t* prefix) {
    const int n = static_cast<int>(wcslen(prefix));
    return text.GetLength() >= n && text.Left(n).CompareNoCase(prefix) == 0;
}

// Attribute names whose values identify the machine or the user.
bool IsIdentifying(const WStringEx& name) {
    WStringEx lower(name);
    lower.MakeLower();
    static const wchar_t* const kNames[] = {L"hwfpid", L"productfingerprint", L"serialnumber", L"serial", L"cookie", L"ipaddress",
                                            L"profileid", L"nickname", L"companyname", L"sessionkey", L"password"};
    for (const wchar_t* known : kNames)
        if (lower == known) return true;
    // Matched anywhere in the name, so prefixed and suffixed forms are masked too; the names in
    // the table must match in full.
    return lower.Find(L"trackingid") >= 0;
}

// A failure while writing the log is swallowed, so it cannot change the outcome of a filter test.
void Log(const WStringEx& text, int level) {
    try {
        PCULog(text, level);
    } catch (...) {
    }
}

}  // namespace

CMsgFilter::~CMsgFilter() = default;

namespace {

// name="value" or name='value': the value becomes "***" when mask(name) says so.
template <typename Mask>
WStringEx MaskAttributes(const wchar_t* xml, Mask mask) {
    // Copies the text and, at each "=", looks back in the output for the name and ahead in the
    // input for a quoted value. With a mask that accepts the name, password="abc" comes out as
    // password="***". An "=" that no quote follows is copied like other characters.
    const WStringEx text(xml);
    WStringEx out;
    const int length = text.GetLength();
    int i = 0;
    while (i < length) {
        const wchar_t c = text.GetAt(i);
        if (c == L'=') {
            // Steps back over spaces first, so the name is also found when it is written as name =
            // "value".
            int nameEnd = out.GetLength();
            while (nameEnd > 0 && out.GetAt(nameEnd - 1) == L' ') --nameEnd;
            int nameStart = nameEnd;
            while (nameStart > 0 && (std::iswalnum(out.GetAt(nameStart - 1)) || out.GetAt(nameStart - 1) == L'_' ||
                                     out.GetAt(nameStart - 1) == L'-' || out.GetAt(nameStart - 1) == L':'))
                --nameStart;
            const WStringEx name = out.Mid(nameStart, nameEnd - nameStart);
            int j = i + 1;
            while (j < length && text.GetAt(j) == L' ') ++j;
            if (j < length && (text.GetAt(j) == L'"' || text.GetAt(j) == L'\'')) {
                const wchar_t quote = text.GetAt(j);
                int close = text.Find(quote, j + 1);
                // A value without a closing quote runs to the end of the text, so when its name is
                // masked everything after the quote is hidden.
                if (close < 0) close = length;
                const bool hide = !name.IsEmpty() && mask(name);
                out += text.Mid(i, j - i + 1);
                out += hide ? WStringEx(L"***") : text.Mid(j + 1, close - j - 1);
                if (close < length) out += quote;
                // Continues behind the closing quote, so an "=" inside a value is not taken for
                // another attribute.
                i = close + 1;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

WStringEx CMsgFilter::MaskForLog(const wchar_t* xml, bool maskAll) {
    // The request dump's masking first (cookie values, fingerprints, tracking ids), then the
    // names this log knows besides.
    const WStringEx dumpMasked = PCUMaskRequestDump(xml ? xml : L"");
    return MaskAttributes(dumpMasked, [maskAll](const WStringEx& name) {
        // These two belong to the XML declaration and stay readable even when maskAll is set.
        if (name.CompareNoCase(L"version") == 0 || name.CompareNoCase(L"encoding") == 0) return false;
        return maskAll || IsIdentifying(name);
    });
}

// Reads the first ten characters as a number of seconds: optional spaces, a sign, then digits up
// to the first other character. "1700000000" gives that number, and "4000000000" is held at
// 2147483647. Text shorter than ten characters returns false, and the callers then apply no limit.
bool CMsgFilter::ReadDate(const WStringEx& text, long long& seconds) {
    if (text.GetLength() < 10) return false;
    const WStringEx head = text.Left(10);
    int i = 0;
    while (i < 10 && std::iswspace(head.GetAt(i))) ++i;
    bool negative = false;
    if (i < 10 && (head.GetAt(i) == L'+' || head.GetAt(i) == L'-')) negative = head.GetAt(i++) == L'-';
    long long value = 0;
    for (; i < 10 && head.GetAt(i) >= L'0' && head.GetAt(i) <= L'9'; ++i) {
        value = value * 10 + (head.GetAt(i) - L'0');
        // Held one above INT_MAX, so that after the sign is applied the lowest int, -2147483648,
        // can still be reached.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    seconds = value;
    return true;
}

// The message stays valid through the very second of valid-to and expires one second later. A
// caller can pass a fixed time to test several messages against the same moment; null uses the
// current clock.
bool CMsgFilter::IsValid(IXMLDOMNode* message, const __timeb64* time) {
    if (!EvaluateExpression(AttributeText(message, L"validity"))) return false;
    long long validTo = 0;
    if (ReadDate(AttributeText(message, L"valid-to"), validTo)) {
        const long long now = time ? time->time : NowSeconds();
        if (now > validTo) return false;
    }
    return true;
}

bool CMsgFilter::IsVisible(IXMLDOMNode* message) {
    if (!EvaluateExpression(AttributeText(message, L"visibility"))) return false;
    long long limit = 0;
    // The start has to lie in the past: with valid-from 1700000000 the message first shows at
    // 1700000001.
    if (ReadDate(AttributeText(message, L"valid-from"), limit) && !(limit < NowSeconds())) return false;
    if (ReadDate(AttributeText(message, L"valid-to"), limit) && NowSeconds() > limit) return false;
    return true;
}

// Splits at the loosest word first, so AND binds tighter than OR: "a AND b OR c" becomes (a AND b)
// or c. The words count in capitals with a space on both sides, and " | " works like OR. The right
// side is not evaluated when the left one settles the result. An empty expression is true.
bool CMsgFilter::EvaluateExpression(const wchar_t* expression) {
    const WStringEx text(expression);
    for (const wchar_t* loose : {L" OR ", L" | "}) {
        const int at = text.Find(loose);
        if (at >= 0) {
            const int width = static_cast<int>(wcslen(loose));
            return EvaluateExpression(text.Left(at)) || EvaluateExpression(text.Mid(at + width));
        }
    }
    const int at = text.Find(L" AND ");
    if (at >= 0) return EvaluateExpression(text.Left(at)) && EvaluateExpression(text.Mid(at + 5));
    if (text.IsEmpty()) return true;
    return EvaluateCondition(text);
}

// The start of the condition picks the manifest, whatever its letter case; other paths go to the
// product manifest. A failure inside, such as invalid XPath, makes the condition false instead of
// reaching the caller.
bool CMsgFilter::EvaluateCondition(const WStringEx& condition) {
    try {
        WStringEx choice(condition);
        choice.Trim();
        if (StartsNoCase(choice, L"/ProductManifest")) return SelectInManifest(m_productManifest.get(), condition);
        if (StartsNoCase(choice, L"/registry")) return EvaluateRegistryCondition(condition);
        if (StartsNoCase(choice, L"/systeminfo")) return SelectInManifest(m_systemInfo.get(), condition);
        if (StartsNoCase(choice, L"/userinfo")) return SelectInManifest(m_userInfo.get(), condition);
        if (StartsNoCase(choice, L"/fileinfomanifest")) return SelectInManifest(m_fileInfoManifest.get(), condition);
        return SelectInManifest(m_productManifest.get(), condition);
    } catch (...) {
        return false;
    }
}

// MSXML answers S_FALSE when nothing matches, so comparing with S_OK covers both a failed query
// and an empty one.
bool CMsgFilter::SelectInManifest(IXMLDOMDocument2* document, const WStringEx& condition) {
    if (!document) return false;
    win::Bstr xpath(condition);
    win::ComPtr<IXMLDOMNode> found;
    if (document->selectSingleNode(xpath.get(), found.put()) != S_OK) return false;
    return static_cast<bool>(found);
}

// Reads the named keys into a temporary document, then runs the condition against it. The registry
// is read again on each call, so changes made since the last test are seen.
bool CMsgFilter::EvaluateRegistryCondition(const WStringEx& condition) {
    PCUXmlDocument manifest = BuildRegistryManifest(condition);
    if (!manifest) return false;
    Log(WStringEx(L"Registry condition: ") + condition, 1);
    win::Bstr xml;
    if (SUCCEEDED(manifest->get_xml(xml.put())))
        // The names of keys and values are shown; their data never is.
        Log(WStringEx(L"Registry manifest: ") + MaskAttributes(xml.c_str(), [](const WStringEx& name) {
                return name.CompareNoCase(L"value") == 0;
            }), 1);
    // XPath compares case-sensitively, while registry names do not depend on case. The manifest is
    // built in lower case, so the condition must be lowered too or it would not match.
    WStringEx lower(condition);
    lower.MakeLower();
    return SelectInManifest(manifest.get(), lower);
}

namespace {

// The "regval" elements of an opened key: one per listed string or number value, or the
// "notexist" marker of the value the condition asks to be missing.
void AddValues(IXMLDOMDocument2* document, IXMLDOMElement* keyElement, HKEY key, const WStringEx& rest) {
    const wchar_t kMarker[] = L"regval[@notexist=";
    const int marker = rest.Find(kMarker);
    // Here a missing value is what makes the condition true. The marker element is added when the
    // value cannot be read or the key is not open; when the value exists, nothing is added and the
    // XPath finds no node.
    if (marker >= 0) {
        const int start = marker + static_cast<int>(wcslen(kMarker));
        const int close = rest.Find(L']', start);
        WStringEx name = close >= 0 ? rest.Mid(start, close - start) : rest.Mid(start);
        name.Remove(L'\'');
        name.Remove(L'"');
        std::vector<BYTE> data(4096);
        DWORD size = static_cast<DWORD>(data.size());
        const bool present =
            key && ::RegQueryValueExW(key, name, nullptr, nullptr, data.data(), &size) == ERROR_SUCCESS;
        if (!present) {
            win::Bstr tag(L"regval");
            win::ComPtr<IXMLDOMElement> element;
            Check(document->createElement(tag.get(), element.put()));
            SetXmlAttribute(element.get(), L"notexist", name);
            win::ComPtr<IXMLDOMNode> appended;
            Check(keyElement->appendChild(element.get(), appended.put()));
        }
        return;
    }
    if (!key) return;
    std::vector<wchar_t> name(4096);
    std::vector<BYTE> data(4096 + sizeof(wchar_t));
    for (DWORD index = 0;; ++index) {
        // Both sizes are inputs and outputs of RegEnumValueW, so they are set again for each
        // value; otherwise the last value's length would be taken as the room available.
        DWORD nameChars = static_cast<DWORD>(name.size());
        DWORD dataBytes = 4096;
        DWORD type = 0;
        if (::RegEnumValueW(key, index, name.data(), &nameChars, nullptr, &type, data.data(), &dataBytes) !=
            ERROR_SUCCESS)
            break;
        WStringEx text;
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            const wchar_t* chars = reinterpret_cast<const wchar_t*>(data.data());
            // Registry strings need not end in a null, so the length is bounded by the bytes
            // returned. With a null inside, the text ends there.
            text = WStringEx(chars, static_cast<int>(wcsnlen(chars, dataBytes / sizeof(wchar_t))));
        } else if ((type == REG_DWORD || type == REG_QWORD) && dataBytes >= 4) {
            // Put together low byte first and read as signed, so a REG_DWORD of 0xFFFFFFFF becomes
            // "-1" in the manifest, and conditions must compare with that.
            const INT32 number = static_cast<INT32>(static_cast<UINT32>(data[0]) | (static_cast<UINT32>(data[1]) << 8) |
                                                    (static_cast<UINT32>(data[2]) << 16) |
                                                    (static_cast<UINT32>(data[3]) << 24));
            text.Format(L"%d", number);
        } else {
            continue;
        }
        WStringEx valueName(name.data(), static_cast<int>(nameChars));
        valueName.MakeLower();
        text.MakeLower();
        win::Bstr tag(L"regval");
        win::ComPtr<IXMLDOMElement> element;
        Check(document->createElement(tag.get(), element.put()));
        SetXmlAttribute(element.get(), L"name", valueName);
        SetXmlAttribute(element.get(), L"value", text);
        win::ComPtr<IXMLDOMNode> appended;
        Check(keyElement->appendChild(element.get(), appended.put()));
    }
}

// The text from "regkey" up to and including the "=" at equals, without spaces.
bool HasForm(const WStringEx& text, int from, int equals, const wchar_t* form) {
    WStringEx part = text.Mid(from, equals - from + 1);
    part.Remove(L' ');
    return part.Find(form) >= 0;
}

}  // namespace

// Walks through the condition from one "regkey" to the next and adds an element for each key whose
// presence is as the condition wants it. An unexpected form ends the walk and keeps what was built
// so far; a path without a known hive returns no document, which makes the condition false. COM
// failures are raised to EvaluateCondition.
PCUXmlDocument CMsgFilter::BuildRegistryManifest(const WStringEx& condition) {
    PCUXmlDocument document;
    if (CreateXmlDocument(document).GetCode() != 0) return PCUXmlDocument();
    win::Bstr rootTag(L"registry");
    win::ComPtr<IXMLDOMElement> root;
    Check(document->createElement(rootTag.get(), root.put()));
    win::ComPtr<IXMLDOMNode> appendedRoot;
    Check(document->appendChild(root.get(), appendedRoot.put()));

    WStringEx rest(condition);
    rest.MakeLower();
    for (;;) {
        const int keyAt = rest.Find(L"regkey");
        if (keyAt < 0) break;
        const int bracket = rest.Find(L'[', keyAt);
        if (bracket < 0) break;
        const int at = rest.Find(L'@', bracket);
        if (at < 0) break;
        bool mustExist = true;
        int equals = -1;
        const int nameAt = rest.Find(L"name", at);
        if (nameAt >= 0) {
            equals = rest.Find(L'=', nameAt);
            // Checks that this "=" belongs to the key's own attribute, with spaces left out of the
            // comparison, so "regkey[ @name =" is accepted too.
            if (equals < 0 || !HasForm(rest, keyAt, equals, L"regkey[@name=")) break;
        } else {
            const int notAt = rest.Find(L"notexist", at);
            if (notAt < 0) break;
            equals = rest.Find(L'=', notAt);
            if (equals < 0 || !HasForm(rest, keyAt, equals, L"regkey[@notexist=")) break;
            mustExist = false;
        }
        rest = rest.Mid(keyAt);
        // The text was just cut so that it begins at "regkey"; the position has to move by the
        // same amount.
        equals -= keyAt;
        // regkey[@name='path']: the "=" and the opening quote are skipped, the closing quote dropped.
        const int start = equals + 2;
        const int close = rest.Find(L']', start);
        // For regkey[@name='hkcu/app'] the "=" is at 12 and the "]" at 23, so start is 14 and the
        // path is the 8 characters hkcu/app. A bracket that is missing or too near gives an empty
        // path.
        const WStringEx path = close - 1 > start ? rest.Mid(start, close - 1 - start) : WStringEx();
        HKEY hive = nullptr;
        int hiveAt = path.Find(L"hklm");
        if (hiveAt >= 0) {
            hive = HKEY_LOCAL_MACHINE;
        } else if ((hiveAt = path.Find(L"hkcu")) >= 0) {
            hive = HKEY_CURRENT_USER;
        } else {
            return PCUXmlDocument();
        }
        // Skips the four letters of the hive and the separator after them: "hkcu/app" leaves
        // "app".
        WStringEx subKey = path.Mid(hiveAt + 5);
        subKey.Replace(L"/", L"\\");
        HKEY opened = nullptr;
        if (::RegOpenKeyExW(hive, subKey, 0, KEY_READ, &opened) != ERROR_SUCCESS) opened = nullptr;
        win::RegistryKey key(opened);
        // The element is added when the key opened and should exist, or did not open and should be
        // missing. Otherwise it is left out, and the condition selects nothing.
        if (static_cast<bool>(key) == mustExist) {
            win::Bstr tag(L"regkey");
            win::ComPtr<IXMLDOMElement> element;
            Check(document->createElement(tag.get(), element.put()));
            SetXmlAttribute(element.get(), mustExist ? L"name" : L"notexist", path);
            win::ComPtr<IXMLDOMNode> appended;
            Check(root->appendChild(element.get(), appended.put()));
            const int valueAt = rest.Find(L"regval");
            if (valueAt >= 0) AddValues(document.get(), element.get(), key.get(), rest.Mid(valueAt));
        }
        // Steps over "regkey[", 7 characters, so the next search finds the following key and the
        // loop comes to an end.
        rest = rest.Mid(7);
    }
    return document;
}

// Creates the document on first use and loads later texts into the same one. False means the XML
// was null or did not parse, or the document could not be made.
bool CMsgFilter::LoadManifest(PCUXmlDocument& document, const wchar_t* xml) {
    try {
        if (!document && CreateXmlDocument(document).GetCode() != 0) return false;
        if (!xml) return false;
        const WStringEx text(xml);
        // A declared document type is refused before parsing; the manifest is then empty.
        const WStringEx source = text.Find(L"<!DOCTYPE") >= 0 ? WStringEx() : text;
        win::Bstr bstr(source);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        if (document->loadXML(bstr.get(), &loaded) != S_OK || loaded != VARIANT_TRUE) return false;
        // Older MSXML versions select with XSLPattern by default; the conditions are written in
        // XPath, so the language is set once the text has loaded.
        win::Bstr name(L"SelectionLanguage");
        win::Variant xpath(L"XPath");
        document->setProperty(name.get(), xpath.get());
        return true;
    } catch (...) {
        return false;
    }
}

bool CMsgFilter::SetProductManifest(const wchar_t* xml) {
    Log(WStringEx(L"Product manifest: ") + MaskForLog(xml, false), 1);
    return LoadManifest(m_productManifest, xml);
}

bool CMsgFilter::SetSystemInfo(const wchar_t* xml) {
    Log(WStringEx(L"System info: ") + MaskForLog(xml, false), 1);
    return LoadManifest(m_systemInfo, xml);
}

bool CMsgFilter::SetUserInfo(const wchar_t* xml) {
    // User data is masked in full: of the quoted attribute values, the log keeps those of version
    // and encoding.
    Log(WStringEx(L"User info: ") + MaskForLog(xml, true), 1);
    return LoadManifest(m_userInfo, xml);
}

bool CMsgFilter::SetFileInfoManifest(const wchar_t* xml) {
    Log(WStringEx(L"File info manifest: ") + MaskForLog(xml, false), 4);
    return LoadManifest(m_fileInfoManifest, xml);
}

// Compares exactly, so just a lower-case "true" counts as online. A missing system info, a missing
// attribute or a COM failure reads as offline.
bool CMsgFilter::IsOnline() {
    if (!m_systemInfo) return false;
    try {
        win::Bstr xpath(L"/systeminfo/@online");
        win::ComPtr<IXMLDOMNode> node;
        if (m_systemInfo->selectSingleNode(xpath.get(), node.put()) != S_OK || !node) return false;
        win::Bstr text;
        Check(node->get_text(text.put()));
        return WStringEx(text.c_str()) == L"true";
    } catch (...) {
        return false;
    }
}

// Changes the loaded system info itself, so conditions on this attribute see the new state at
// once, until SetSystemInfo loads another text. Returns false when there is no such attribute to
// change; none is created.
bool CMsgFilter::SetOnline(bool online) {
    if (!m_systemInfo) return false;
    try {
        win::Bstr xpath(L"/systeminfo/@online");
        win::ComPtr<IXMLDOMNodeList> nodes;
        Check(m_systemInfo->selectNodes(xpath.get(), nodes.put()));
        bool any = false;
        win::Bstr text(online ? L"true" : L"false");
        for (;;) {
            win::ComPtr<IXMLDOMNode> node;
            if (nodes->nextNode(node.put()) != S_OK || !node) break;
            Check(node->put_text(text.get()));
            any = true;
        }
        return any;
    } catch (...) {
        return false;
    }
}

}  // namespace TBQPCU
