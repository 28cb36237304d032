// Reading the service settings: per-user values override per-machine ones, value by value,
// so an administrator can set the host for everyone and a user can still point elsewhere.

#include "font_service_settings.h"

#include <tessary/tessary.h>

#include <optional>

namespace tessary {
namespace {

std::optional<std::wstring> ReadText(HKEY root, const std::wstring& key, const wchar_t* name) {
    DWORD bytes = 0;
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    text.resize(wcsnlen(text.c_str(), text.size()));
    // Blanks around a pasted value are never part of a host or a key.
    const auto first = text.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos) return std::nullopt;
    const auto last = text.find_last_not_of(L" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<DWORD> ReadNumber(HKEY root, const std::wstring& key, const wchar_t* name) {
    DWORD value = 0, bytes = sizeof value;
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // Out of range counts as not set.
    if (value < 1 || value > kMaxTimeoutSeconds) return std::nullopt;
    return value;
}

template <typename Reader>
auto ReadEither(const std::wstring& key, const wchar_t* name, Reader read) {
    auto value = read(HKEY_CURRENT_USER, key, name);
    return value ? value : read(HKEY_LOCAL_MACHINE, key, name);
}

}  // namespace

FontServiceSettings LoadFontServiceSettings(const std::wstring& productKey) {
    FontServiceSettings settings;
    if (auto host = ReadEither(productKey, TESSARY_HOST_VALUE, ReadText)) settings.host = *host;
    if (auto clientKey = ReadEither(productKey, TESSARY_CLIENT_KEY_VALUE, ReadText)) settings.clientKey = *clientKey;
    if (auto seconds = ReadEither(productKey, TESSARY_TIMEOUT_VALUE, ReadNumber)) {
        settings.connectTimeoutMs = settings.sendTimeoutMs = settings.receiveTimeoutMs = *seconds * 1000;
    }
    return settings;
}

}  // namespace tessary
