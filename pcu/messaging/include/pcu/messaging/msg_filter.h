#pragma once
// The message filter: whether a message applies here ("validity", "valid-to") and may be
// shown now ("visibility", "valid-from"), by expressions over five manifests, one of them a
// registry manifest built on the spot from the keys a condition names.

#include <windows.h>

#include <sys/timeb.h>

#include <pcu/pcu_xml.h>
#include <pcu/wstring_ex.h>

namespace TBQPCU {

// No lock of its own: the message XML handler that owns it holds its lock around manifest
// updates and evaluations, since the retrieval and user-interface threads share the documents.
class CMsgFilter {
public:
    CMsgFilter() = default;
    virtual ~CMsgFilter();
    CMsgFilter(const CMsgFilter&) = delete;
    CMsgFilter& operator=(const CMsgFilter&) = delete;

    // "validity" holds and the time (now when none) is not after "valid-to". A null node
    // raises _com_error.
    virtual bool IsValid(IXMLDOMNode* message, const __timeb64* time = nullptr);
    // "visibility" holds, now is after "valid-from" and not after "valid-to".
    virtual bool IsVisible(IXMLDOMNode* message);

    // Conditions joined by " OR ", " | " (looser) and " AND "; an empty text is true. No error
    // escapes: a condition that cannot be evaluated is false.
    bool EvaluateExpression(const wchar_t* expression);

    // Each true when the text loaded (a text that does not parse leaves that manifest empty).
    bool SetProductManifest(const wchar_t* xml);
    bool SetSystemInfo(const wchar_t* xml);
    bool SetUserInfo(const wchar_t* xml);
    bool SetFileInfoManifest(const wchar_t* xml);

    // "/systeminfo/@online" is "true".
    bool IsOnline();
    // Sets every "/systeminfo/@online"; true when at least one was set.
    bool SetOnline(bool online);

    // Seconds of a date attribute's first 10 characters; false when it sets no limit.
    static bool ReadDate(const WStringEx& text, long long& seconds);
    // The manifest text for a log line with the values of identifying attributes masked
    // (all of them when maskAll).
    static WStringEx MaskForLog(const wchar_t* xml, bool maskAll);

private:
    bool EvaluateCondition(const WStringEx& condition);
    bool EvaluateRegistryCondition(const WStringEx& condition);
    // Null when the condition names a key of neither hive or the document cannot be built.
    PCUXmlDocument BuildRegistryManifest(const WStringEx& condition);
    bool SelectInManifest(IXMLDOMDocument2* document, const WStringEx& condition);
    bool LoadManifest(PCUXmlDocument& document, const wchar_t* xml);

    PCUXmlDocument m_productManifest;
    PCUXmlDocument m_systemInfo;
    PCUXmlDocument m_userInfo;
    PCUXmlDocument m_fileInfoManifest;
};

}  // namespace TBQPCU
