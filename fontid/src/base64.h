#pragma once
// base64 (RFC 4648, standard alphabet, padded, no line breaks) for xsd:base64Binary.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessary {

std::string Base64Encode(const uint8_t* data, size_t size);

}  // namespace tessary
