// The two operations over the HTTP client and the answer reader, and how their failures map
// to the session call's HRESULT and the upload's status.

#include "wtf_proxy.h"

#include "http_client.h"
#include "soap_answer.h"
#include "text_encoding.h"

#include <tessary/tessary.h>

#include <new>

namespace tessary {

// The host is parsed once, here. A host that ParseServiceHost rejects leaves address_ empty, and
// both operations test for that before they reach Call.
WhatTheFontProxy::WhatTheFontProxy(const FontServiceSettings& settings)
    : settings_(settings), address_(ParseServiceHost(settings.host)) {}

// Sends one POST to the endpoint. The caller must have checked address_, which is dereferenced
// here without a test. An answer with an HTTP error status still counts as Answered, and the
// caller judges the status. answerBody and httpStatus are written only in that case.
WhatTheFontProxy::CallResult WhatTheFontProxy::Call(const char* action, std::string body, std::string& answerBody,
                                                    int& httpStatus) {
    HttpPostRequest request;
    request.hostName = address_->hostName;
    request.port = address_->port;
    request.hostHeader = *ToUtf8(address_->authority);  // ASCII by validation
    request.path = kEndpointPath;
    request.headers = {{"Content-Type", "text/xml; charset=utf-8"},
                       {"Accept", "text/xml"},
                       {"SOAPAction", action},
                       {"User-Agent", "Tessary/1.0"}};
    request.body = std::move(body);
    HttpAnswer answer;
    const HttpOutcome outcome = HttpPost(request, {settings_.connectTimeoutMs, settings_.sendTimeoutMs,
                                                   settings_.receiveTimeoutMs}, answer);
    if (outcome != HttpOutcome::Answered) return CallResult::TransportFailed;
    httpStatus = answer.status;
    answerBody = std::move(answer.body);
    return CallResult::Answered;
}

HRESULT WhatTheFontProxy::requestSessionID(const std::wstring& clientKey, const std::optional<std::wstring>& userAgent,
                                           std::wstring& sessionId) {
    // Cleared first, so that a failed return never leaves an old id behind.
    sessionId.clear();
    if (!address_) return E_INVALIDARG;
    SoapAnswerReader reader;
    // The reader is created before anything is sent, so a setup failure costs no request.
    if (HRESULT hr = reader.Create(); FAILED(hr)) return hr;
    auto body = BuildSessionRequest(address_->NamespaceUri(), clientKey, userAgent);
    if (!body) return E_INVALIDARG;
    std::string answerBody;
    int status = 0;
    if (Call(kSessionAction, std::move(*body), answerBody, status) != CallResult::Answered) return E_FAIL;
    const SoapAnswer answer = reader.Read(answerBody, L"requestSessionIDResponse", L"sessionID");
    if (answer.kind != SoapAnswer::Kind::Response || status < 200 || status > 299) return E_FAIL;
    // A well-formed response can still carry an id without text; S_OK promises one that has some.
    if (!answer.part.HasText()) return E_FAIL;
    sessionId = answer.part.text;
    return S_OK;
}

int WhatTheFontProxy::uploadImageData(const std::wstring& filename, const uint8_t* data, size_t size,
                                      WTFSession& out) {
    SoapAnswerReader reader;
    if (FAILED(reader.Create())) return UploadSetupFailed;
    std::optional<std::string> body;
    try {
        // Without an address the request is still built, with an empty namespace, so running out
        // of memory is reported ahead of a bad host. Nothing is sent in that case: the address
        // test below returns first.
        body = BuildUploadRequest(address_ ? address_->NamespaceUri() : std::wstring(), sessionHeader, filename, data, size);
    } catch (const std::bad_alloc&) {
        return UploadOutOfMemory;
    }
    if (!body) return UploadOutOfMemory;
    if (!address_) return UploadXmlFailed;

    std::string answerBody;
    int status = 0;
    if (Call(kUploadAction, std::move(*body), answerBody, status) != CallResult::Answered) return UploadSendFailed;
    const SoapAnswer answer = reader.Read(answerBody, L"uploadImageDataResponse", L"sessionInfo");
    // A fault or an HTTP error is the service refusing the upload; a 2xx answer that cannot
    // be read is the answer's fault.
    if (answer.kind == SoapAnswer::Kind::Fault || status < 200 || status > 299) return UploadSendFailed;
    // Reached only with a 2xx status. An unreadable body with status 500 has already given
    // UploadSendFailed, while the same body with 200 gives UploadXmlFailed here.
    if (answer.kind != SoapAnswer::Kind::Response) return UploadXmlFailed;

    // A member that is missing or has no text reads as an empty string.
    auto text = [&](const wchar_t* name) {
        auto it = answer.members.find(name);
        return it != answer.members.end() && it->second.HasText() ? it->second.text : std::wstring();
    };
    WTFSession session;
    session.id = text(L"id");
    session.md5 = text(L"md5");
    session.server = text(L"server");
    // _wtoi gives 0 for an empty or non-numeric text, so a missing count does not fail the upload.
    session.glyphCount = _wtoi(text(L"glyphCount").c_str());
    // Assigned before the check below, so out is overwritten even when that check returns
    // UploadXmlFailed.
    out = session;
    // Without both there is no result page to show.
    if (session.id.empty() || session.server.empty()) return UploadXmlFailed;
    return UploadSucceeded;
}

}  // namespace tessary
