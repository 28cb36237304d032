// The web-service bases: stored key path and folder name, and the SOAP 1.1 call through the
// HTTP layer.

#include <pcu/messaging/web_service_base.h>

#include <pcu/messaging/http_transfer.h>

// Sends a SOAP request as an HTTP POST, with the two bases as stand-still defaults under it. The
// first base answers 0 without sending, and the online base forwards to it while keeping a
// registry key and a folder name. The working call builds the headers and the envelope, posts both
// and has the answer go to the given file. Results are 1 for success and 0 for failure, so an
// unimplemented call reads as failed.
int CPCUWebServiceWrapperBase::CallSoapMethod(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*) {
    return 0;
}

int CPCUOnlineWebServicesBase::CallSoapMethod(const wchar_t* url, const wchar_t* extraHeaders, const wchar_t* body,
                                              const wchar_t* answerFile) {
    return CPCUWebServiceWrapperBase::CallSoapMethod(url, extraHeaders, body, answerFile);
}
int CPCUOnlineWebServicesBase::Reserved1() { return 0; }
int CPCUOnlineWebServicesBase::Reserved2() { return 0; }
int CPCUOnlineWebServicesBase::Reserved3() { return 0; }
int CPCUOnlineWebServicesBase::Reserved4() { return 0; }
int CPCUOnlineWebServicesBase::Reserved5() { return 0; }
int CPCUOnlineWebServicesBase::Reserved6() { return 0; }
int CPCUOnlineWebServicesBase::Reserved7() { return 0; }
int CPCUOnlineWebServicesBase::Reserved8() { return 0; }
int CPCUOnlineWebServicesBase::Reserved9() { return 0; }
int CPCUOnlineWebServicesBase::Reserved10() { return 0; }
int CPCUOnlineWebServicesBase::Reserved11() { return 0; }

void CPCUOnlineWebServicesBase::SetRegistryKey(const wchar_t* key) {
    // Null or empty input is ignored, so a key set earlier cannot be cleared through this method.
    if (key && *key) m_registryKey = key;
}
const wchar_t* CPCUOnlineWebServicesBase::GetRegistryKey() { return m_registryKey; }
void CPCUOnlineWebServicesBase::SetFolderName(const wchar_t* name) {
    // Same rule as for the registry key: only a non-empty name replaces the stored one.
    if (name && *name) m_folderName = name;
}
const wchar_t* CPCUOnlineWebServicesBase::GetFolderName() { return m_folderName; }

WStringEx BuildSoapHeaders(const wchar_t* extraHeaders) {
    // SOAP 1.1 over HTTP requires this header, so it is sent even though its value is an empty
    // quoted string.
    WStringEx headers(L"SOAPAction: \"\"");
    if (extraHeaders && *extraHeaders) {
        // The line feed separates headers and is added only when more follow, so the block never
        // gains a blank last line here.
        headers += L"\n";
        headers += extraHeaders;
    }
    return headers;
}

// The body goes in verbatim: it must be well-formed XML with its values already escaped, for
// example by PCUEscapeXmlValue. It may use the soap, xsi and xsd prefixes declared here. Null
// gives an empty Body element.
WStringEx BuildSoapEnvelope(const wchar_t* body) {
    WStringEx text(L"<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                   L"<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
                   L" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                   L" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>");
    if (body) text += body;
    text += L"</soap:Body></soap:Envelope>";
    return text;
}

int CPCUWebServiceWrapper::CallSoapMethod(const wchar_t* url, const wchar_t* extraHeaders, const wchar_t* body,
                                          const wchar_t* answerFile) {
    const WStringEx headers = BuildSoapHeaders(extraHeaders);
    const WStringEx envelope = BuildSoapEnvelope(body);
    // The transfer reports success as 0, the opposite of this method's result, hence the
    // inversion.
    return HttpPostString(url, headers, envelope, answerFile) == 0 ? 1 : 0;
}
