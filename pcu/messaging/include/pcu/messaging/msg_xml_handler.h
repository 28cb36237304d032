#pragma once
// The holder of the active cache's messages document: every query on messages (by type, by
// attribute, by context, push messages by priority), content attributes and the message filter.

#include <windows.h>

#include <msxml2.h>

#include <mutex>

#include <pcu/messaging/msg_filter.h>
#include <pcu/pcu_xml.h>
#include <pcu/wstring_ex.h>

namespace TBQPCU {

// The retrieval and user-interface threads share the held document and the filter, so every
// operation runs under the handler's lock. Result lists are snapshots in documents of their own.
class CMsgXMLHandler {
public:
    CMsgXMLHandler();
    virtual ~CMsgXMLHandler();
    CMsgXMLHandler(const CMsgXMLHandler&) = delete;
    CMsgXMLHandler& operator=(const CMsgXMLHandler&) = delete;

    virtual bool NoOp();
    // Copies the folder with its terminator when it fits; size is set to its length.
    virtual bool GetFolder(wchar_t* buffer, DWORD* size);
    // The path inside the messages folder (the caller frees it); null when the resolver refuses
    // the relative path.
    virtual BSTR QualifyPath(const wchar_t* relativePath);
    // (Re)loads "Messages.xml" into the held document; a missing file is logged and leaves it.
    virtual IXMLDOMDocument2* LoadMessages();
    virtual IXMLDOMDocument2* GetDocument();
    // New lists (the caller releases them); null for "no list".
    virtual IXMLDOMNodeList* SelectMessagesByAttribute(IXMLDOMNodeList* nodes, const wchar_t* attribute,
                                                       const wchar_t* value);
    virtual IXMLDOMNodeList* SelectMessagesOfType(const wchar_t* type, bool filter, IXMLDOMDocument2* document,
                                                  const wchar_t* contextId);
    // Display types 0 "None", 1 "Bubble", 2 "Popup", 3 "Custom"; with the filter, valid and
    // visible messages not marked do-not-display, in ascending priority.
    virtual IXMLDOMNodeList* GetPushMessages(int displayType, bool filter, const wchar_t* trackingBase);
    // Copy-out of a content's attribute: size 0 asks for the needed size (length plus one).
    virtual bool GetContentAttribute(IXMLDOMNode* message, const wchar_t* contentType, const wchar_t* attribute,
                                     wchar_t* buffer, DWORD* size);
    virtual bool GetPreferredContentAttribute(IXMLDOMNode* message, const wchar_t* attribute, wchar_t* buffer,
                                              DWORD* size);
    virtual IXMLDOMNodeList* SelectMessagesForContext(IXMLDOMNodeList* nodes, const wchar_t* contextId);
    virtual bool MessagesFileExists();
    virtual WStringEx GetMessagesFilePath();

    void SetFolder(const wchar_t* folder);
    // "body" when a body content has a "localpath", else "detail" when a detail one has, else "".
    WStringEx GetPreferredContentType(IXMLDOMNode* message);
    bool SetProductManifest(const wchar_t* xml);
    bool SetSystemInfo(const wchar_t* xml);
    bool SetUserInfo(const wchar_t* xml);
    bool SetFileInfoManifest(const wchar_t* xml);
    bool SetOnline(bool online);
    CMsgFilter& GetFilter() { return m_filter; }
    // Held by callers that use the document or the filter themselves.
    std::recursive_mutex& GetLock() { return m_lock; }

private:
    IXMLDOMDocument2* LoadMessagesLocked();
    bool ContentAttribute(IXMLDOMNode* message, const wchar_t* contentType, const wchar_t* attribute,
                          WStringEx& value);

    PCUXmlDocument m_messages;
    WStringEx m_folder;
    CMsgFilter m_filter;
    std::recursive_mutex m_lock;
};

}  // namespace TBQPCU
