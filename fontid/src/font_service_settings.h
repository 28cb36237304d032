#pragma once
// Where the font-identification service lives and how the client reaches it: the settings
// read from the registry under the product key, with their defaults.

#include <windows.h>

#include <string>

namespace tessary {

// Reaches nothing: the service is used only where a deployment configures its host.
inline constexpr wchar_t kDefaultServiceHost[] = L"fontservice.invalid";
inline constexpr DWORD kDefaultConnectTimeoutMs = 10000;
inline constexpr DWORD kDefaultSendTimeoutMs = 30000;
inline constexpr DWORD kDefaultReceiveTimeoutMs = 30000;
inline constexpr DWORD kMaxTimeoutSeconds = 3600;

struct FontServiceSettings {
    std::wstring host = kDefaultServiceHost;  // "host" or "host:port"
    std::wstring clientKey;                   // empty: none configured
    DWORD connectTimeoutMs = kDefaultConnectTimeoutMs;
    DWORD sendTimeoutMs = kDefaultSendTimeoutMs;
    DWORD receiveTimeoutMs = kDefaultReceiveTimeoutMs;
};

// Each value from HKEY_CURRENT_USER\<productKey>, else HKEY_LOCAL_MACHINE\<productKey>, else
// its default. A blank text or a time-out outside 1..3600 seconds counts as not set.
FontServiceSettings LoadFontServiceSettings(const std::wstring& productKey);

}  // namespace tessary
