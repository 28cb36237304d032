// Schema validation of message-server answers and workflow definitions (diagnostic only): the
// registry switch and locations, the version test and the validating load through MSXML 6.

#include <pcu/messaging/msg_schema.h>

#include <comdef.h>

#include <afx/afxseams.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_xml.h>
#include <win/com.h>
#include <win/msxml_guids.h>

namespace TBQPCU {

// Decides from a machine-wide registry switch whether an XML file is checked, finds the schema to
// use and reports a failed check in a message box. ValidateResponseSchema and
// ValidateWorkflowSchema are the entry points; both pass the file to ValidateXmlAgainstSchema, but
// a response goes there only when its version is 3. Results travel as CPCUResult codes, where 0
// means valid, 3 no document object, 4 a schema or content error and 5 an exception. ShowFailure
// turns that code into the message and the returned bool.
const wchar_t* const kBuiltInResponseSchema = L"http://schemas.tobek.invalid/pcu/messageserverresponsev3.xsd";
const wchar_t* const kBuiltInWorkflowSchema = L"http://schemas.tobek.invalid/pcu/workflowdef.xsd";

namespace {

// Values of 260 characters or more are not read.
constexpr int kMaxValue = 260;

bool ReadMachineString(const wchar_t* key, const wchar_t* name, WStringEx& value) {
    // An empty key would address the root of HKEY_LOCAL_MACHINE itself, so it counts as no value.
    if (!key || !*key) return false;
    wchar_t buffer[kMaxValue] = {};
    if (!PCURegReadString(HKEY_LOCAL_MACHINE, key, name, buffer, kMaxValue)) return false;
    value = buffer;
    return true;
}

void SetBoolProperty(IXMLDOMDocument2* document, const wchar_t* name, bool on) {
    win::Bstr property(name);
    VARIANT value;
    ::VariantInit(&value);
    // COM expects VARIANT_TRUE, which is -1, in a VT_BOOL variant, hence the explicit conversion.
    // A boolean owns no memory, so the variant needs no clearing.
    V_VT(&value) = VT_BOOL;
    V_BOOL(&value) = on ? VARIANT_TRUE : VARIANT_FALSE;
    document->setProperty(property.get(), value);
}

// A version-6 document that refuses document type declarations and resolves nothing outside.
win::ComPtr<IXMLDOMDocument2> NewDocument60() {
    win::ComPtr<IXMLDOMDocument2> document;
    HRESULT hr = ::CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                    document.put_void());
    if (FAILED(hr) || !document) return {};
    // Loading has to be synchronous, because the callers read the result and the parse error right
    // after load returns.
    document->put_async(VARIANT_FALSE);
    document->put_resolveExternals(VARIANT_FALSE);
    SetBoolProperty(document.get(), L"ProhibitDTD", true);
    return document;
}

bool LoadInto(IXMLDOMDocument2* document, const wchar_t* location) {
    win::Variant source(location);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // Both tests are needed: load returns S_FALSE for a document that does not parse, and
    // SUCCEEDED accepts that.
    return SUCCEEDED(document->load(source.get(), &loaded)) && loaded == VARIANT_TRUE;
}

// Returns true for code 0 without showing anything. The message box blocks the calling thread
// until the user closes it.
bool ShowFailure(const CPCUResult& result) {
    if (result.GetCode() == 0) return true;
    AfxShowMessageBox(nullptr, result.GetMessage(), nullptr, MB_OK);
    return false;
}

// Threads that have no apartment yet get one for the checks.
class ApartmentIfNeeded {
public:
    ApartmentIfNeeded() : m_hr(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    // S_FALSE, meaning COM was already initialised on this thread, is a success too and needs its
    // own CoUninitialize. If the thread already has a different apartment model the call fails,
    // and nothing may be undone here.
    ~ApartmentIfNeeded() { if (SUCCEEDED(m_hr)) ::CoUninitialize(); }
    ApartmentIfNeeded(const ApartmentIfNeeded&) = delete;
    ApartmentIfNeeded& operator=(const ApartmentIfNeeded&) = delete;

private:
    HRESULT m_hr;
};

}  // namespace

bool IsSchemaValidationEnabled(const wchar_t* key) {
    WStringEx value;
    // Only the first seven characters are compared, with case: "Enabled" and "Enabled1" switch the
    // check on, "enabled" does not.
    return ReadMachineString(key, L"ValidateSchema", value) && wcsncmp(value, L"Enabled", 7) == 0;
}

WStringEx GetSchemaLocation(const wchar_t* key, int kind) {
    WStringEx value;
    const wchar_t* name = kind == kSchemaWorkflow ? L"WorkflowSchemaLocation" : L"SchemaLocation";
    // A missing, empty or overlong registry value falls back to the built-in location of the same
    // kind.
    if (ReadMachineString(key, name, value) && !value.IsEmpty()) return value;
    return kind == kSchemaWorkflow ? kBuiltInWorkflowSchema : kBuiltInResponseSchema;
}

bool IsVersion3Response(const wchar_t* file) {
    // Declared before the COM pointers so that it is destroyed after them; releasing them after
    // CoUninitialize would be invalid. The same order holds in the other functions that use this
    // class.
    ApartmentIfNeeded apartment;
    try {
        PCUXmlDocument document;
        if (LoadXmlFile(document, file).GetCode() != 0) return false;
        const wchar_t* messages = L"/multipart/response[@type=\"messages\"]/@version";
        win::ComPtr<IXMLDOMNode> node;
        win::Bstr query(messages);
        document->selectSingleNode(query.get(), node.put());
        // The preload part is consulted only when there is no "messages" version attribute. A
        // "messages" part of version 2 therefore decides the answer, even beside a preload part of
        // version 3.
        WStringEx version = node ? GetXmlNodeText(document.get(), messages)
                                 : GetXmlNodeText(document.get(), L"/multipart/response[@type=\"preload_messages\"]/@version");
        return version == L"3";
    } catch (const _com_error&) {
        return false;
    }
}

// Loads the schema, registers it under its target namespace, checks the file's form and then
// validates it. Besides returning codes it can throw _com_error, which the two callers turn into
// code 5.
CPCUResult ValidateXmlAgainstSchema(const wchar_t* file, const wchar_t* location) {
    ApartmentIfNeeded apartment;
    win::ComPtr<IXMLDOMSchemaCollection> cache;
    HRESULT hr = ::CoCreateInstance(CLSID_XMLSchemaCache60, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IXMLDOMSchemaCollection, cache.put_void());
    if (FAILED(hr) || !cache) return CPCUResult(4, L"could not create XMLSchemaCache60");

    win::ComPtr<IXMLDOMDocument2> schema = NewDocument60();
    if (!schema) return CPCUResult(4, L"could not add schema file to XMLSchemaCache60");
    {
        win::Bstr name(L"SelectionNamespaces");
        // MSXML resolves prefixes in XPath only through this property; without it the query with
        // "xs:" below would fail.
        win::Variant value(L"xmlns:xs='http://www.w3.org/2001/XMLSchema'");
        schema->setProperty(name.get(), value.get());
    }
    if (!location || !*location || !LoadInto(schema.get(), location))
        return CPCUResult(4, L"could not add schema file to XMLSchemaCache60");

    win::ComPtr<IXMLDOMSchemaCollection2> cache2;
    if (SUCCEEDED(cache->QueryInterface(IID_IXMLDOMSchemaCollection2, cache2.put_void())) && cache2)
        cache2->put_validateOnLoad(VARIANT_TRUE);
    win::ComPtr<IXMLDOMNode> target;
    {
        win::Bstr query(L"/xs:schema/@targetNamespace");
        schema->selectSingleNode(query.get(), target.put());
    }
    // A schema without a target namespace attribute cannot be registered here and ends in an
    // exception rather than a code.
    if (!target) _com_issue_error(E_INVALIDARG);
    BSTR ns = nullptr;
    target->get_text(&ns);
    win::Bstr namespaceUri(ns ? ns : L"");
    if (ns) ::SysFreeString(ns);
    {
        win::Variant schemaSource(location);
        if (FAILED(cache->add(namespaceUri.get(), schemaSource.get())))
            return CPCUResult(4, L"could not add schema file to XMLSchemaCache60");
    }

    // The pcu loader refuses document type declarations before any parsing.
    {
        PCUXmlDocument plain;
        CPCUResult plainLoad = LoadXmlFile(plain, file);
        if (plainLoad.GetCode() == 3) return CPCUResult(3, L"could not create MSXML document");
        if (plainLoad.GetCode() != 0)
            return CPCUResult(4, L"Error code:  -1 \nReason: missing, not well-formed or holding a document type declaration");
    }
    win::ComPtr<IXMLDOMDocument2> document = NewDocument60();
    if (!document) return CPCUResult(3, L"could not create MSXML document");
    document->put_validateOnParse(VARIANT_TRUE);
    {
        VARIANT schemas;
        ::VariantInit(&schemas);
        V_VT(&schemas) = VT_DISPATCH;
        // The variant borrows the cache pointer without adding a reference, so it must not be
        // cleared; the ComPtr remains the owner.
        V_DISPATCH(&schemas) = cache.get();
        document->putref_schemas(schemas);
    }
    // The result is not needed here: the cause of a failed load is read from the parse error that
    // follows.
    LoadInto(document.get(), file);
    win::ComPtr<IXMLDOMParseError> error;
    long code = 0;
    WStringEx reason;
    if (SUCCEEDED(document->get_parseError(error.put())) && error) {
        error->get_errorCode(&code);
        BSTR text = nullptr;
        if (SUCCEEDED(error->get_reason(&text)) && text) {
            reason = text;
            ::SysFreeString(text);
        }
    }
    // An error found while loading is kept as it is; validate runs only when loading reported
    // none.
    if (code == 0) {
        // Engines that only check the form while loading validate the loaded tree on request.
        win::ComPtr<IXMLDOMParseError> validation;
        if (SUCCEEDED(document->validate(validation.put())) && validation) {
            validation->get_errorCode(&code);
            BSTR text = nullptr;
            if (code != 0 && SUCCEEDED(validation->get_reason(&text)) && text) {
                reason = text;
                ::SysFreeString(text);
            }
        }
    }
    if (code != 0) {
        WStringEx detail;
        detail.Format(L"Error code:  %d \nReason: %s", static_cast<int>(code), static_cast<const wchar_t*>(reason));
        return CPCUResult(4, detail);
    }
    return CPCUResult(0);
}

bool ValidateResponseSchema(const wchar_t* file, const wchar_t* key) {
    // False covers both "not checked" and "failed", and only a failure shows a message. True means
    // the check ran and passed.
    if (!IsSchemaValidationEnabled(key)) return false;
    CPCUResult result;
    try {
        // A file that cannot be loaded also counts as not version 3. It goes to the other branch,
        // where the second load fails and gives code 4.
        if (IsVersion3Response(file)) {
            result = ValidateXmlAgainstSchema(file, GetSchemaLocation(key, kSchemaResponse));
        } else {
            // The version-3 schema does not describe older answers: only their form is checked.
            ApartmentIfNeeded apartment;
            PCUXmlDocument document;
            CPCUResult loaded = LoadXmlFile(document, file);
            if (loaded.GetCode() != 0)
                result = CPCUResult(4, L"Error code:  -1 \nReason: missing, not well-formed or holding a document type declaration");
        }
    } catch (const _com_error&) {
        result = CPCUResult(5, L"validate schema cause exception");
    }
    return ShowFailure(result);
}

bool ValidateWorkflowSchema(const wchar_t* file, const wchar_t* key) {
    if (!IsSchemaValidationEnabled(key)) return false;
    CPCUResult result;
    try {
        result = ValidateXmlAgainstSchema(file, GetSchemaLocation(key, kSchemaWorkflow));
    } catch (const _com_error&) {
        result = CPCUResult(5, L"validate schema cause exception");
    }
    return ShowFailure(result);
}

}  // namespace TBQPCU
