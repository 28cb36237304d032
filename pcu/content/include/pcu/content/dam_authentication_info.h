#pragma once
// The content service's session record: what the session answer gave (key, URLs, time to
// live, nickname, entitlements), the account's profile id, and the root categories that
// category browsing found; it also composes the entitlement text that searches carry.

#include <pcu/wstring_ex.h>

#include <map>
#include <vector>

// One entitlement of the session answer: its group and the features enabled in its state.
class CDamEntitlement {
public:
    WStringEx m_group;
    std::vector<WStringEx> m_features;  // answer order, duplicates kept
};

class CDamAuthenticationInfo {
public:
    CDamAuthenticationInfo();
    CDamAuthenticationInfo(const CDamAuthenticationInfo&) = default;
    CDamAuthenticationInfo& operator=(const CDamAuthenticationInfo&) = default;
    virtual ~CDamAuthenticationInfo();

    // The setters of the profile id, nickname and session key also hand the value to the
    // communication dumps' mask list, so no dump written afterwards holds it.
    const WStringEx& GetProfileId() const noexcept { return m_profileId; }
    void SetProfileId(const wchar_t* value);
    const WStringEx& GetUserNickname() const noexcept { return m_userNickname; }
    void SetUserNickname(const wchar_t* value);
    const WStringEx& GetProductId() const noexcept { return m_productId; }
    void SetProductId(const wchar_t* value) { m_productId = value; }
    const WStringEx& GetSessionKey() const noexcept { return m_sessionKey; }
    void SetSessionKey(const wchar_t* value);
    const WStringEx& GetMainGroup() const noexcept { return m_mainGroup; }
    void SetMainGroup(const wchar_t* value) { m_mainGroup = value; }
    long long GetTimeToLive() const noexcept { return m_timeToLive; }
    void SetTimeToLive(long long milliseconds) noexcept { m_timeToLive = milliseconds; }

    // Replaces an earlier URL of the tag ("default", "GetCategoryXML").
    void SetURL(const wchar_t* tag, const wchar_t* url);
    // The tag's URL, else the built-in default URL.
    WStringEx GetURL(const wchar_t* tag) const;
    // The built-in default URL (the setting "DAMDefaultURL" of the session core, read when the
    // session core is chosen); kDefaultURL until then.
    void SetDefaultURL(const wchar_t* url);
    const WStringEx& GetDefaultURL() const noexcept { return m_defaultURL; }
    static constexpr const wchar_t* kDefaultURL = L"http://portal.invalid/services/IPService";

    void AddCategoryName(const wchar_t* name);
    // Appends "," and the name to the group's text, or stores the name for a new group.
    void AddRootPath(const wchar_t* group, const wchar_t* name);
    void ClearCategoryNames() { m_categoryNames.clear(); }
    void ClearRootPaths() { m_rootPaths.clear(); }
    const std::vector<WStringEx>& GetCategoryNames() const noexcept { return m_categoryNames; }
    const std::map<WStringEx, WStringEx>& GetRootPaths() const noexcept { return m_rootPaths; }

    void ClearEntitlements() { m_entitlements.clear(); }
    void AddEntitlement(const CDamEntitlement& entitlement) { m_entitlements.push_back(entitlement); }
    const std::vector<CDamEntitlement>& GetEntitlements() const noexcept { return m_entitlements; }

    // {"maingroup":[{"name":..,"features":..,"rootPaths":..}],"groups":[...]}; every value is
    // JSON-escaped, so a name with a quote cannot change the text's structure.
    WStringEx GetEntitlementFilter() const;

private:
    WStringEx m_profileId;
    WStringEx m_userNickname;
    WStringEx m_productId;
    WStringEx m_sessionKey;
    WStringEx m_mainGroup;
    long long m_timeToLive = 0;
    std::map<WStringEx, WStringEx> m_urls;
    std::vector<WStringEx> m_categoryNames;
    std::vector<CDamEntitlement> m_entitlements;
    std::map<WStringEx, WStringEx> m_rootPaths;
    WStringEx m_defaultURL = kDefaultURL;
};
