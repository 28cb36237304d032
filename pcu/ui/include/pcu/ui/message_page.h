#pragma once
// The message page object that a page host creates through the front object, and the handler
// that runs one "pcucmd://" link of a message.

#include <windows.h>

#include <pcu/wstring_ex.h>

class CMessagingSystem;
class IMessageData;
class IPCUPageHost;
class WPCUCoreMap;

class CPCUMessagePage {
public:
    CPCUMessagePage(WPCUCoreMap* coreMap, IPCUPageHost* host, CMessagingSystem* messaging, IMessageData* messageData,
                    const wchar_t* pageName);
    virtual ~CPCUMessagePage();
    // The last command result, -1 until a command sets it.
    int GetResult() const { return m_nResult; }
    IPCUPageHost* GetHost() const { return m_pHost; }
    IMessageData* GetMessageData() const { return m_pMessageData; }

private:
    WPCUCoreMap* m_pCoreMap;
    IPCUPageHost* m_pHost;
    CMessagingSystem* m_pMessaging;
    IMessageData* m_pMessageData;
    WStringEx m_strPageName;
    int m_nResult = -1;
};

class CPCUMessageCommandHandler {
public:
    CPCUMessageCommandHandler(WPCUCoreMap* coreMap, IMessageData* messageData, const wchar_t* messageId,
                              const wchar_t* pageName, HWND owner);
    virtual ~CPCUMessageCommandHandler();
    // False when the text is not a "pcucmd://" link; true otherwise (an unknown command does
    // nothing).
    bool RunCommand(const wchar_t* commandLink);

private:
    WPCUCoreMap* m_pCoreMap;
    IMessageData* m_pMessageData;
    WStringEx m_strMessageId;
    WStringEx m_strPageName;
    HWND m_hOwner;
};
