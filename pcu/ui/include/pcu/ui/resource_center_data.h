#pragma once
// CResourceCenterData: the resource center's parameters, a map of names to values taken from
// the "rc_configure" file, the caller's text and the filled token template, plus the open
// resource-center window.

#include <pcu/wstring_ex.h>

#include <map>

class CResourceCenterWnd;

class CResourceCenterData {
public:
    CResourceCenterData() = default;
    virtual ~CResourceCenterData();

    // Adds the "/rc_datas/rc_data" nodes (attributes "name" and "value") of an XML file; false
    // when the file cannot be loaded.
    bool ParseXml(const wchar_t* path);
    // With "=": name=value pieces separated by "|" (a value in double quotes loses them);
    // without: up to three positional pieces "subtypelevel1|subtypelevel2|msgid". A later
    // value replaces an earlier one.
    void ParseParameters(const wchar_t* text);
    // The map as "rc_datas" XML text, names and values escaped.
    WStringEx ToXml() const;
    // name="value"| for each parameter (the inverse of the named form).
    WStringEx ToParameterText() const;
    void Clear() { m_values.clear(); }
    // Empty when absent.
    WStringEx GetValue(const wchar_t* name) const;
    void SetWindow(CResourceCenterWnd* window) { m_pWindow = window; }
    CResourceCenterWnd* GetWindow() const { return m_pWindow; }

private:
    std::map<WStringEx, WStringEx> m_values;
    CResourceCenterWnd* m_pWindow = nullptr;
};
