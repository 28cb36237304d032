// The resource center's parameter map: read from the "rc_datas" file, from name="value" texts
// separated by "|", and written back as "rc_datas" XML.

#include <pcu/ui/resource_center_data.h>

#include <pcu/pcu_xml.h>

CResourceCenterData::~CResourceCenterData() = default;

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

void CResourceCenterData::ParseParameters(const wchar_t* text) {
    WStringEx rest(text);
    while (!rest.IsEmpty()) {
        const int bar = rest.Find(L'|');
        WStringEx pair = bar >= 0 ? rest.Left(bar) : rest;
        rest = bar >= 0 ? rest.Mid(bar + 1) : WStringEx();
        const int equals = pair.Find(L'=');
        if (equals <= 0) continue;
        WStringEx name = pair.Left(equals);
        WStringEx value = pair.Mid(equals + 1);
        name.Trim();
        value.Trim();
        if (value.GetLength() >= 2 && value.GetAt(0) == L'"' && value.GetAt(value.GetLength() - 1) == L'"')
            value = value.Mid(1, value.GetLength() - 2);
        if (!name.IsEmpty()) m_values[name] = value;
    }
}

namespace {

WStringEx Escaped(const WStringEx& text) {
    WStringEx out(text);
    out.Replace(L"&", L"&amp;");
    out.Replace(L"<", L"&lt;");
    out.Replace(L">", L"&gt;");
    out.Replace(L"\"", L"&quot;");
    return out;
}

}  // namespace

WStringEx CResourceCenterData::ToXml() const {
    WStringEx xml(L"<rc_datas>");
    for (const auto& entry : m_values)
        xml += WStringEx(L"<rc_data name=\"") + Escaped(entry.first) + L"\" value=\"" + Escaped(entry.second) + L"\"/>";
    xml += L"</rc_datas>";
    return xml;
}

WStringEx CResourceCenterData::GetValue(const wchar_t* name) const {
    auto it = m_values.find(WStringEx(name));
    return it == m_values.end() ? WStringEx() : it->second;
}
