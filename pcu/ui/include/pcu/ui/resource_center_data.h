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
    // Adds name="value" pairs separated by "|"; a later value replaces an earlier one.
    void ParseParameters(const wchar_t* text);
    // The map as "rc_datas" XML text, each value escaped.
    WStringEx ToXml() const;
    // Empty when absent.
    WStringEx GetValue(const wchar_t* name) const;
    void SetWindow(CResourceCenterWnd* window) { m_pWindow = window; }
    CResourceCenterWnd* GetWindow() const { return m_pWindow; }

private:
    std::map<WStringEx, WStringEx> m_values;
    CResourceCenterWnd* m_pWindow = nullptr;
};
