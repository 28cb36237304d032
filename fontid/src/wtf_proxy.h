#pragma once
// The client side of the service's two SOAP operations: requestSessionID (session service)
// and uploadImageData (font identification), with the session header the upload carries.

#include "font_service_settings.h"
#include "service_address.h"
#include "soap_envelope.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tessary {

// The upload's answer. Only id and server are used.
struct WTFSession {
    std::wstring id;
    std::wstring md5;
    int glyphCount = 0;
    std::wstring server;
};

inline constexpr char kSessionAction[] = "\"myfonts:MyFontsSession:MyFontsSessionPort#requestSessionID\"";
inline constexpr char kUploadAction[] = "\"myfonts:WhatTheFont:WhatTheFontPort#uploadImageData\"";

class WhatTheFontProxy {
public:
    explicit WhatTheFontProxy(const FontServiceSettings& settings);

    // Set by the caller from requestSessionID; sent with every upload.
    SessionHeaderRequest sessionHeader;

    // S_OK with a session id that is neither empty nor nil; a failed HRESULT for a host that
    // is not valid, a network failure, an HTTP error, a fault or an unreadable answer.
    HRESULT requestSessionID(const std::wstring& clientKey, const std::optional<std::wstring>& userAgent,
                             std::wstring& sessionId);
    // An UploadStatus value; out is filled on UploadSucceeded.
    int uploadImageData(const std::wstring& filename, const uint8_t* data, size_t size, WTFSession& out);

    const std::optional<ServiceAddress>& Address() const { return address_; }

private:
    enum class CallResult { Answered, TransportFailed, BadAnswer };
    CallResult Call(const char* action, std::string body, std::string& answerBody, int& httpStatus);

    FontServiceSettings settings_;
    std::optional<ServiceAddress> address_;
};

}  // namespace tessary
