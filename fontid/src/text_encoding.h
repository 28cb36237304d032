#pragma once
// UTF-16 to UTF-8 at the network edge, refusing text that is not valid UTF-16 (a lone
// surrogate would otherwise turn into a replacement character on the wire).

#include <optional>
#include <string>

namespace tessary {

std::optional<std::string> ToUtf8(const std::wstring& text);

}  // namespace tessary
