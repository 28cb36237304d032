// Envelope writing: every text goes through one escaper, so a file name or a session id
// can never add markup to the request.

#include "soap_envelope.h"

#include "base64.h"
#include "text_encoding.h"

namespace tessary {
namespace {

// Escapes for element content and attribute values alike; carriage returns as references
// so that they survive the parser's line-end normalisation.
std::optional<std::string> Escaped(const std::wstring& text) {
    // XML 1.0 allows no other characters below 0x20, not even as character references, so the
    // whole text is refused instead of being altered.
    for (wchar_t c : text)
        if (c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r') return std::nullopt;
    auto utf8 = ToUtf8(text);
    if (!utf8) return std::nullopt;
    std::string out;
    out.reserve(utf8->size() + 16);
    // Working byte by byte cannot split a character: in UTF-8 the bytes of a multi-byte character
    // are all 0x80 or above and match none of the cases.
    for (char c : *utf8) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

// <name xsi:type="xsd:string">text</name>, or <name xsi:nil="1"/> when absent.
bool AppendString(std::string& out, const char* name, const std::optional<std::wstring>& value) {
    // Absent and empty differ: no value gives a nil element, an empty string gives a typed element
    // without text.
    if (!value) {
        out += "<";
        out += name;
        out += " xsi:nil=\"1\"/>";
        return true;
    }
    // Escaping comes before the first append, so a refused text leaves out as it was. The name is
    // written unescaped; the callers pass literals.
    auto text = Escaped(*value);
    if (!text) return false;
    out += "<";
    out += name;
    out += " xsi:type=\"xsd:string\">";
    out += *text;
    out += "</";
    out += name;
    out += ">";
    return true;
}

// Leaves the Envelope element open for AppendBodyEnd to close. The tns prefix bound here is used
// by the operation element and by the upload's session header.
std::optional<std::string> EnvelopeStart(const std::wstring& namespaceUri) {
    auto ns = Escaped(namespaceUri);
    if (!ns) return std::nullopt;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"";
    out += kSoapEnvelopeNs;
    out += "\" xmlns:SOAP-ENC=\"";
    out += kSoapEncodingNs;
    out += "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
           " xmlns:tns=\"";
    out += *ns;
    out += "\">";
    return out;
}

// AppendBodyEnd must get the same operation name, or the tags will not match.
void AppendBodyStart(std::string& out, const char* operation) {
    out += "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"";
    out += kSoapEncodingNs;
    out += "\"><tns:";
    out += operation;
    out += ">";
}

void AppendBodyEnd(std::string& out, const char* operation) {
    out += "</tns:";
    out += operation;
    out += "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

}  // namespace

std::optional<std::string> BuildSessionRequest(const std::wstring& namespaceUri, const std::wstring& clientKey,
                                               const std::optional<std::wstring>& userAgent) {
    auto out = EnvelopeStart(namespaceUri);
    if (!out) return std::nullopt;
    AppendBodyStart(*out, "requestSessionID");
    // The parameters are written in the order of these calls. On failure the partly written
    // envelope is dropped and the caller gets null.
    if (!AppendString(*out, "clientKey", clientKey) || !AppendString(*out, "userAgent", userAgent)) return std::nullopt;
    AppendBodyEnd(*out, "requestSessionID");
    return out;
}

std::optional<std::string> BuildUploadRequest(const std::wstring& namespaceUri, const SessionHeaderRequest& header,
                                              const std::wstring& filename, const uint8_t* data, size_t size) {
    auto out = EnvelopeStart(namespaceUri);
    if (!out) return std::nullopt;
    *out += "<SOAP-ENV:Header><tns:sessionID xsi:type=\"tns:SessionHeaderRequest\">";
    if (!AppendString(*out, "sessionID", header.sessionID) || !AppendString(*out, "userAgent", header.userAgent))
        return std::nullopt;
    *out += "</tns:sessionID></SOAP-ENV:Header>";
    // SOAP 1.1 requires the header to precede the body, so the body starts only after the header
    // element is closed.
    AppendBodyStart(*out, "uploadImageData");
    // The file name needs the escaper; the image data that follows does not, as the Base64
    // alphabet has no character that is special in XML content.
    if (!AppendString(*out, "filename", filename)) return std::nullopt;
    *out += "<data xsi:type=\"xsd:base64Binary\">";
    *out += Base64Encode(data, size);
    *out += "</data>";
    AppendBodyEnd(*out, "uploadImageData");
    return out;
}

}  // namespace tessary
