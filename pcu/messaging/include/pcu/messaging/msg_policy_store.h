#pragma once
// The message policy store of a product core: three policy lists, one "Message.policy" file
// per scope (0 product, read only; 1 machine-wide; 2 per user), merged on every read.

#include <windows.h>

#include <pcu/pcu_xml.h>
#include <pcu/wstring_ex.h>

#include <mutex>

class CMsgPolicyStore {
public:
    CMsgPolicyStore() = default;
    virtual ~CMsgPolicyStore();
    CMsgPolicyStore(const CMsgPolicyStore&) = delete;
    CMsgPolicyStore& operator=(const CMsgPolicyStore&) = delete;

    // Each folder is given with its trailing "\"; "Message.policy" is appended as it stands.
    void SetProductPolicyFolder(const wchar_t* folder);
    void SetCommonPolicyFolder(const wchar_t* folder);
    void SetUserPolicyFolder(const wchar_t* folder);
    // Creates the documents and reads the three files (a missing or broken file gives an empty
    // list). True and enabled when all documents exist.
    bool Load();
    // The product manifest that "when" conditions select in; a text that does not parse
    // disables the store until the next Load. Ignored while disabled.
    void SetConditionDocument(const wchar_t* xml);
    // The value of the first applicable policy of the type: the more recently changed of the
    // user and machine-wide ones, then the other, then the product's. Copied with its
    // terminator when shorter than the size; a null buffer is true. The size becomes the
    // value's length. A disabled store or an unknown type gives an empty value.
    bool GetPolicy(const wchar_t* policyType, wchar_t* buffer, DWORD* size);
    // Scope 1 when machineWide, else 2; the file is saved (its folder created on the first save).
    bool SetPolicy(const wchar_t* policyType, const wchar_t* value, bool machineWide);
    const wchar_t* GetPolicyFile(int scope) const;
    bool IsEnabled() const { return m_enabled; }

private:
    WStringEx GetPolicyLocked(const wchar_t* policyType);
    bool Applies(IXMLDOMNode* policy);

    // Held by every operation: the user-interface and retrieval threads share the documents.
    mutable std::mutex m_lock;
    WStringEx m_files[3];
    PCUXmlDocument m_condition;
    PCUXmlDocument m_documents[3];
    bool m_enabled = false;
    bool m_firstSave[3] = {true, true, true};
};
