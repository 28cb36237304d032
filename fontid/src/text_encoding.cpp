// Conversion through the system's code-page functions.

#include "text_encoding.h"

#include <windows.h>

namespace tessary {

// Converts in two calls, the first without a buffer to get the byte count; empty text returns
// early because WideCharToMultiByte fails for a length of 0, which would look like invalid text.
std::optional<std::string> ToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::nullopt;
    std::string out(needed, '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, out.data(), needed, nullptr, nullptr) != needed)
        return std::nullopt;
    return out;
}

}  // namespace tessary
