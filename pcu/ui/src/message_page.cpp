// The message page object and the message command handler in their first form: a link is
// recognised as a command and unknown commands do nothing; the commands themselves arrive with
// the page-command part.

#include <pcu/ui/message_page.h>

CPCUMessagePage::CPCUMessagePage(WPCUCoreMap* coreMap, IPCUPageHost* host, CMessagingSystem* messaging,
                                 IMessageData* messageData, const wchar_t* pageName)
    : m_pCoreMap(coreMap), m_pHost(host), m_pMessaging(messaging), m_pMessageData(messageData),
      m_strPageName(pageName) {}

CPCUMessagePage::~CPCUMessagePage() = default;

CPCUMessageCommandHandler::CPCUMessageCommandHandler(WPCUCoreMap* coreMap, IMessageData* messageData,
                                                     const wchar_t* messageId, const wchar_t* pageName, HWND owner)
    : m_pCoreMap(coreMap), m_pMessageData(messageData), m_strMessageId(messageId), m_strPageName(pageName),
      m_hOwner(owner) {}

CPCUMessageCommandHandler::~CPCUMessageCommandHandler() = default;

bool CPCUMessageCommandHandler::RunCommand(const wchar_t* commandLink) {
    if (!commandLink) return false;
    return WStringEx(WStringEx(commandLink).Left(9)).CompareNoCase(L"pcucmd://") == 0;
}
