#pragma once
// The service's addresses derived from the configured host: the SOAP endpoint, the
// namespace of its messages and the result page of an upload.

#include <cstdint>
#include <optional>
#include <string>

namespace tessary {

struct ServiceAddress {
    std::wstring authority;  // as configured: "host" or "host:port" ("[v6]" or "[v6]:port")
    std::wstring hostName;   // what name resolution gets (no brackets)
    uint16_t port = 80;

    std::wstring BaseUrl() const { return L"http://" + authority; }
    std::wstring NamespaceUri() const { return BaseUrl() + L"/soap/"; }
};

inline constexpr char kEndpointPath[] = "/soap/wtf.php";

// Null for anything but a host name, an IPv4 address or a bracketed IPv6 address, with an
// optional port 1..65535: the host ends up in URLs and a Host header, so nothing that could
// change either (a path, user info, a query, blanks) is accepted.
std::optional<ServiceAddress> ParseServiceHost(const std::wstring& configured);

// "%XX" for every UTF-8 byte outside the unreserved characters of RFC 3986. Null when the
// text is not valid UTF-16.
std::optional<std::wstring> PercentEncode(const std::wstring& text);

// The result page of an upload with the answer's id and server as query values.
std::optional<std::wstring> ResultPageUrl(const ServiceAddress& address, const std::wstring& id,
                                          const std::wstring& server);

// True only for a URL on the configured service host (scheme, authority and a path).
bool IsOnServiceHost(const ServiceAddress& address, const std::wstring& url);

}  // namespace tessary
