// The session record of the content client: its fields, URLs by tag with the built-in
// default, the root categories of category browsing and the entitlement text of searches.

#include <pcu/content/dam_authentication_info.h>

#include <pcu/content/dam_request.h>

#include <algorithm>

namespace {

// A JSON string's content: quotes, backslashes and control characters escaped.
WStringEx JsonEscaped(const WStringEx& text) {
    WStringEx out;
    for (int i = 0; i < text.GetLength(); ++i) {
        const wchar_t c = text.GetAt(i);
        switch (c) {
        case L'"': out += L"\\\""; break;
        case L'\\': out += L"\\\\"; break;
        case L'\n': out += L"\\n"; break;
        case L'\r': out += L"\\r"; break;
        case L'\t': out += L"\\t"; break;
        default:
            if (c < 0x20) {
                WStringEx code;
                code.Format(L"\\u%04x", static_cast<unsigned>(c));
                out += code;
            } else {
                out += c;
            }
        }
    }
    return out;
}

WStringEx Joined(const std::vector<WStringEx>& items) {
    WStringEx out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += L",";
        out += items[i];
    }
    return out;
}

// Features become one comma-joined JSON string, not an array: a and b give "features":"a,b".
// Escaping comes after joining, so it covers the whole value once.
WStringEx GroupObject(const WStringEx& name, const std::vector<WStringEx>& features, const WStringEx& rootPaths) {
    return L"{\"name\":\"" + JsonEscaped(name) + L"\",\"features\":\"" + JsonEscaped(Joined(features)) +
           L"\",\"rootPaths\":\"" + JsonEscaped(rootPaths) + L"\"}";
}

}  // namespace

CDamAuthenticationInfo::CDamAuthenticationInfo() = default;

CDamAuthenticationInfo::~CDamAuthenticationInfo() = default;

void CDamAuthenticationInfo::SetProfileId(const wchar_t* value) {
    m_profileId = value;
    // Profile id, nickname and session key are each registered here on every set; code that wrote
    // the members directly would skip that.
    PCUAddDumpMaskValue(value);
}

void CDamAuthenticationInfo::SetUserNickname(const wchar_t* value) {
    m_userNickname = value;
    PCUAddDumpMaskValue(value);
}

void CDamAuthenticationInfo::SetSessionKey(const wchar_t* value) {
    m_sessionKey = value;
    PCUAddDumpMaskValue(value);
}

void CDamAuthenticationInfo::SetURL(const wchar_t* tag, const wchar_t* url) { m_urls[WStringEx(tag)] = url; }

WStringEx CDamAuthenticationInfo::GetURL(const wchar_t* tag) const {
    auto it = m_urls.find(WStringEx(tag));
    // The fallback is for tags that were never set. A tag stored with an empty URL returns that
    // empty URL.
    return it != m_urls.end() ? it->second : m_defaultURL;
}

void CDamAuthenticationInfo::SetDefaultURL(const wchar_t* url) {
    // Null or empty input is ignored, so the fallback already in place survives.
    if (url && *url) m_defaultURL = url;
}

void CDamAuthenticationInfo::AddCategoryName(const wchar_t* name) { m_categoryNames.emplace_back(name); }

// Names for one group collect in a single comma-separated text, in call order and with repeats
// kept: adding A and then B gives "A,B".
void CDamAuthenticationInfo::AddRootPath(const wchar_t* group, const wchar_t* name) {
    const WStringEx key(group);
    auto it = m_rootPaths.find(key);
    if (it == m_rootPaths.end()) {
        m_rootPaths.emplace(key, WStringEx(name));
    } else {
        it->second += L",";
        it->second += name;
    }
}

// Entitlements of the main group are merged into one object, while each other entitlement gets its
// own. With main group M holding {a,b} and {b,c}, M's features become "a,b,c"; two entitlements
// for G stay two objects in "groups".
WStringEx CDamAuthenticationInfo::GetEntitlementFilter() const {
    std::vector<WStringEx> mainFeatures;
    WStringEx groups;
    auto rootPathsOf = [this](const WStringEx& group) {
        auto it = m_rootPaths.find(group);
        // A group without root paths gets empty text, so its object still carries the rootPaths
        // key.
        return it != m_rootPaths.end() ? it->second : WStringEx();
    };
    for (const CDamEntitlement& entitlement : m_entitlements) {
        if (entitlement.m_group != m_mainGroup) {
            if (!groups.IsEmpty()) groups += L",";
            groups += GroupObject(entitlement.m_group, entitlement.m_features, rootPathsOf(entitlement.m_group));
            continue;
        }
        for (const WStringEx& feature : entitlement.m_features) {
            // The linear search drops repeats while keeping the order in which features were first
            // seen, which a sorted set would lose.
            if (std::find(mainFeatures.begin(), mainFeatures.end(), feature) == mainFeatures.end())
                mainFeatures.push_back(feature);
        }
    }
    // The main group's object is written even when no entitlement names it; its features are then
    // empty.
    return L"{\"maingroup\":[" + GroupObject(m_mainGroup, mainFeatures, rootPathsOf(m_mainGroup)) +
           L"],\"groups\":[" + groups + L"]}";
}
