// Host validation, percent-encoding and the result-page URL.

#include "service_address.h"

#include "text_encoding.h"

#include <cwctype>

namespace tessary {
namespace {

// Checks a configured host and builds the URLs that depend on it. ParseServiceHost splits the text
// into name and port but keeps it unchanged as the authority, from which BaseUrl forms the start
// of the result page's URL. IsOnServiceHost compares against that same start, so both must keep
// using BaseUrl. Query values pass through PercentEncode, which leaves the refusal of broken
// UTF-16 to ToUtf8.
bool IsHostNameChar(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'-' || c == L'.';
}

bool IsV6Char(wchar_t c) {
    return (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F') || (c >= L'0' && c <= L'9') || c == L':' || c == L'.';
}

std::optional<uint16_t> ParsePort(const std::wstring& digits) {
    // Five digits keep the sum at 99999 or less, so it cannot overflow before the range test.
    // Leading zeros count: "00080" gives 80, "000080" is refused.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + (c - L'0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<ServiceAddress> ParseServiceHost(const std::wstring& configured) {
    ServiceAddress address;
    address.authority = configured;
    std::wstring portText;
    if (!configured.empty() && configured[0] == L'[') {
        const auto close = configured.find(L']');
        // "[]" has its closing bracket at index 1, so a position below 2 means an empty address.
        if (close == std::wstring::npos || close < 2) return std::nullopt;
        address.hostName = configured.substr(1, close - 1);
        for (wchar_t c : address.hostName)
            if (!IsV6Char(c)) return std::nullopt;
        const std::wstring rest = configured.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != L':') return std::nullopt;
            portText = rest.substr(1);
            if (portText.empty()) return std::nullopt;
        }
    } else {
        const auto colon = configured.find(L':');
        // Without a colon, find returns npos and substr takes the whole text. An unbracketed "::1"
        // splits at index 0, leaving an empty name that is refused below.
        address.hostName = configured.substr(0, colon);
        if (colon != std::wstring::npos) {
            portText = configured.substr(colon + 1);
            if (portText.empty()) return std::nullopt;
        }
        if (address.hostName.empty() || address.hostName.size() > 253) return std::nullopt;
        for (wchar_t c : address.hostName)
            if (!IsHostNameChar(c)) return std::nullopt;
        if (address.hostName.front() == L'.' || address.hostName.front() == L'-' ||
            address.hostName.find(L"..") != std::wstring::npos)
            return std::nullopt;
    }
    if (!portText.empty()) {
        auto port = ParsePort(portText);
        if (!port) return std::nullopt;
        address.port = *port;
    }
    return address;
}

std::optional<std::wstring> PercentEncode(const std::wstring& text) {
    auto utf8 = ToUtf8(text);
    if (!utf8) return std::nullopt;
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring out;
    out.reserve(utf8->size() * 3);
    // Unsigned, so that bytes from 0x80 up give valid indexes into kHex: 0xC3 has the halves 12
    // and 3 and becomes "%C3".
    for (unsigned char c : *utf8) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<wchar_t>(c);
        } else {
            out += L'%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::wstring> ResultPageUrl(const ServiceAddress& address, const std::wstring& id,
                                          const std::wstring& server) {
    auto idValue = PercentEncode(id);
    auto serverValue = PercentEncode(server);
    if (!idValue || !serverValue) return std::nullopt;
    return address.BaseUrl() + L"/WhatTheFont/Option3?id=" + *idValue + L"&wtfserver=" + *serverValue +
           L"&refby=tobek-wtf";
}

bool IsOnServiceHost(const ServiceAddress& address, const std::wstring& url) {
    // The slash closes the authority; without it the host "shop" would also match "shop.other".
    // The comparison is case-sensitive.
    const std::wstring prefix = address.BaseUrl() + L"/";
    return url.size() > prefix.size() && url.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace tessary
