#pragma once
// The bases of the library's web-service clients: a root with the SOAP call, a base with the
// client's registry key path and folder name, and the wrapper that sends SOAP 1.1 requests.

#include <pcu/wstring_ex.h>

class CPCUWebServiceWrapperBase {
public:
    CPCUWebServiceWrapperBase() = default;
    virtual ~CPCUWebServiceWrapperBase() = default;
    // The root does nothing and answers 0.
    virtual int CallSoapMethod(const wchar_t* url, const wchar_t* extraHeaders, const wchar_t* body,
                               const wchar_t* answerFile);
};

class CPCUOnlineWebServicesBase : public CPCUWebServiceWrapperBase {
public:
    ~CPCUOnlineWebServicesBase() override = default;
    int CallSoapMethod(const wchar_t* url, const wchar_t* extraHeaders, const wchar_t* body,
                       const wchar_t* answerFile) override;
    // Kept for the clients' layout; each answers 0 here.
    virtual int Reserved1();
    virtual int Reserved2();
    virtual int Reserved3();
    virtual int Reserved4();
    virtual int Reserved5();
    virtual int Reserved6();
    virtual int Reserved7();
    virtual int Reserved8();
    virtual int Reserved9();
    virtual int Reserved10();
    // A null or empty text leaves the stored value as it is.
    virtual void SetRegistryKey(const wchar_t* key);
    // Valid while the object lives and until the next set.
    virtual const wchar_t* GetRegistryKey();
    virtual void SetFolderName(const wchar_t* name);
    virtual const wchar_t* GetFolderName();
    virtual int Reserved11();

protected:
    WStringEx m_registryKey;
    WStringEx m_folderName;
};

class CPCUWebServiceWrapper : public CPCUWebServiceWrapperBase {
public:
    ~CPCUWebServiceWrapper() override = default;
    // 1 when the POST succeeded, else 0; the answer, whatever its status, is in answerFile.
    int CallSoapMethod(const wchar_t* url, const wchar_t* extraHeaders, const wchar_t* body,
                       const wchar_t* answerFile) override;
};

// The SOAP 1.1 envelope around a body (placed as it is: escaping is the caller's duty).
WStringEx BuildSoapEnvelope(const wchar_t* body);
// "SOAPAction: \"\"", then a line feed and the extra text when there is one.
WStringEx BuildSoapHeaders(const wchar_t* extraHeaders);
