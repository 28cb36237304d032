#pragma once
// The request bodies of the service's two operations: SOAP 1.1 envelopes in rpc/encoded
// style, UTF-8, parameters as unqualified children of the operation element.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tessary {

inline constexpr char kSoapEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kSoapEncodingNs[] = "http://schemas.xmlsoap.org/soap/encoding/";

// The SOAP header of an upload (SessionHeaderRequest); an absent string is sent as nil.
struct SessionHeaderRequest {
    std::optional<std::wstring> sessionID;
    std::optional<std::wstring> userAgent;
};

// Null when a text holds what XML 1.0 cannot carry (control characters, lone surrogates).
std::optional<std::string> BuildSessionRequest(const std::wstring& namespaceUri, const std::wstring& clientKey,
                                               const std::optional<std::wstring>& userAgent);
std::optional<std::string> BuildUploadRequest(const std::wstring& namespaceUri, const SessionHeaderRequest& header,
                                              const std::wstring& filename, const uint8_t* data, size_t size);

}  // namespace tessary
