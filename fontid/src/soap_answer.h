#pragma once
// Reading a SOAP 1.1 answer with MSXML: a fault, or the operation's "...Response" element
// with its one part (a simple value or a struct). Elements are matched by local name under
// any prefix; xsi:type is ignored; rpc/encoded multi-references (href="#id") are followed.

#include <win/com.h>
#include <win/msxml_guids.h>

#include <map>
#include <string>

namespace tessary {

using win::Bstr;
using win::ComPtr;
using win::Variant;

struct SoapValue {
    bool present = false;
    bool nil = false;
    std::wstring text;

    bool HasText() const { return present && !nil && !text.empty(); }
};

struct SoapAnswer {
    enum class Kind { Unreadable, Fault, Response };
    Kind kind = Kind::Unreadable;
    std::wstring faultCode, faultString;
    SoapValue part;                              // the part's own text
    std::map<std::wstring, SoapValue> members;   // the part's child elements by local name
};

class SoapAnswerReader {
public:
    // Makes the XML reader: DOMDocument 6.0 (3.0 where 6.0 is missing) with DTDs prohibited,
    // no external resolution and no validation. A failed HRESULT when neither exists.
    HRESULT Create();
    // Unreadable for anything that is not well-formed XML, holds a document type declaration,
    // or is not an envelope whose body carries a fault or responseName.
    SoapAnswer Read(const std::string& bytes, const wchar_t* responseName, const wchar_t* partName);

private:
    ComPtr<IXMLDOMDocument2> document_;
};

// Whether the bytes carry a document type declaration in any ASCII-compatible or UTF-16
// encoding. MSXML 6 refuses them itself with ProhibitDTD, but not every MSXML does.
bool HoldsDocumentType(const std::string& bytes);

}  // namespace tessary
