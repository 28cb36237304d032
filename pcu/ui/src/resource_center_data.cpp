// The resource center's parameter map: read from the "rc_datas" file, from parameter texts
// (named or positional, pieces separated by "|"), and written back as "rc_datas" XML.

#include <pcu/ui/resource_center_data.h>

#include <pcu/pcu_xml.h>

#include <shlwapi.h>

#include <cwchar>
#include <vector>

CResourceCenterData::~CResourceCenterData() = default;

// Entries are added to the values already held, and a repeated name takes the later value. A
// readable file without entries still counts as success; false means no path, a failed load or a
// failed query.
bool CResourceCenterData::ParseXml(const wchar_t* path) {
    if (!path || !*path) return false;
    PCUXmlDocument document;
    if (LoadXmlFile(document, path).GetCode() != 0 || !document) return false;
    win::ComPtr<IXMLDOMNodeList> nodes;
    win::Bstr query(L"/rc_datas/rc_data");
    if (FAILED(document->selectNodes(query.get(), nodes.put())) || !nodes) return false;
    long length = 0;
    nodes->get_length(&length);
    for (long i = 0; i < length; ++i) {
        win::ComPtr<IXMLDOMNode> node;
        if (FAILED(nodes->get_item(i, node.put())) || !node) continue;
        WStringEx name, value;
        // An entry whose attributes cannot be read is skipped, and the remaining ones are still
        // taken.
        try {
            name = GetXmlNodeText(node.get(), L"@name");
            value = GetXmlNodeText(node.get(), L"@value");
        } catch (...) {
            continue;
        }
        if (!name.IsEmpty()) m_values[name] = value;
    }
    return true;
}

namespace {

// Empty pieces are kept, because positional parameters depend on their place: "a||42" gives "a",
// "" and "42". The result has at least one piece, even for empty text.
std::vector<WStringEx> SplitAtBars(const wchar_t* text) {
    std::vector<WStringEx> pieces;
    WStringEx rest(text);
    for (;;) {
        const int bar = rest.Find(L'|');
        if (bar < 0) {
            pieces.push_back(rest);
            break;
        }
        pieces.push_back(rest.Left(bar));
        rest = rest.Mid(bar + 1);
    }
    return pieces;
}

// The value escaped as a URL path segment, "%" included.
WStringEx UrlEscapedSegment(const WStringEx& value) {
    DWORD chars = static_cast<DWORD>(value.GetLength()) * 2 + 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<wchar_t> buffer(chars, L'\0');
        DWORD size = chars;
        const HRESULT hr =
            ::UrlEscapeW(value, buffer.data(), &size, URL_ESCAPE_SEGMENT_ONLY | URL_ESCAPE_PERCENT);
        if (SUCCEEDED(hr)) return WStringEx(buffer.data());
        // Room for twice the length is not always enough ("%" and most others become three
        // characters): ask again with the size the call asked for.
        if (hr != E_POINTER || size <= chars) break;
        // Three "%" signs show the retry: the first buffer holds 7 characters, but "%25%25%25"
        // needs 10 with its terminator, so the second attempt gets 11.
        chars = size + 1;
    }
    return value;
}

WStringEx Escaped(const WStringEx& text) {
    WStringEx out(text);
    // The ampersand must go first. Replaced later, it would also hit the entities just written and
    // turn "&lt;" into "&amp;lt;".
    out.Replace(L"&", L"&amp;");
    out.Replace(L"<", L"&lt;");
    out.Replace(L">", L"&gt;");
    out.Replace(L"\"", L"&quot;");
    out.Replace(L"'", L"&apos;");
    return out;
}

}  // namespace

void CResourceCenterData::ParseParameters(const wchar_t* text) {
    if (!text || !*text) return;
    const std::vector<WStringEx> pieces = SplitAtBars(text);
    // A single "=" anywhere makes the whole text named. Without one, the pieces fill the three
    // names by position, pieces past the third are ignored, and an empty piece leaves any earlier
    // value in place.
    if (!std::wcschr(text, L'=')) {
        static const wchar_t* const kNames[] = {L"subtypelevel1", L"subtypelevel2", L"msgid"};
        for (size_t i = 0; i < 3 && i < pieces.size(); ++i) {
            WStringEx value = pieces[i];
            value.Trim();
            if (!value.IsEmpty()) m_values[WStringEx(kNames[i])] = value;
        }
        return;
    }
    for (const WStringEx& piece : pieces) {
        // Only the first "=" separates, so "a=b=c" stores "b=c" under "a". Pieces without a name,
        // including the empty one after a closing bar, are skipped.
        const int equals = piece.Find(L'=');
        if (equals <= 0) continue;
        const WStringEx name = piece.Left(equals);
        WStringEx value = piece.Mid(equals + 1);
        const int length = value.GetLength();
        // The length tests cover a value that is one lone quote: it matches as both first and last
        // character and becomes empty.
        if (length >= 1 && value.GetAt(0) == L'"' && value.GetAt(length - 1) == L'"')
            value = length >= 2 ? value.Mid(1, length - 2) : WStringEx();
        // Escaping comes after the quotes are taken off, otherwise they would be escaped into the
        // value.
        if (name == L"ExtTabUrlParameters") value = UrlEscapedSegment(value);
        m_values[name] = value;
    }
}

WStringEx CResourceCenterData::ToXml() const {
    WStringEx xml(L"<rc_datas>");
    for (const auto& entry : m_values)
        xml += WStringEx(L"<rc_data name=\"") + Escaped(entry.first) + L"\" value=\"" + Escaped(entry.second) + L"\" />";
    xml += L"</rc_datas>";
    return xml;
}

// Writes the named form that ParseParameters reads, such as msgid="42"| for one entry. Values go
// out as stored, without the XML escaping of ToXml.
WStringEx CResourceCenterData::ToParameterText() const {
    WStringEx text;
    for (const auto& entry : m_values) text += entry.first + L"=\"" + entry.second + L"\"|";
    return text;
}

// An absent name and a stored empty value both give an empty string, so callers cannot tell them
// apart here.
WStringEx CResourceCenterData::GetValue(const wchar_t* name) const {
    auto it = m_values.find(WStringEx(name));
    return it == m_values.end() ? WStringEx() : it->second;
}
