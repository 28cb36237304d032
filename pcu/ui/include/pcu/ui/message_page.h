#pragma once
// The message page object (declared with the other pages in page.h) and the handler that runs
// one "pcucmd://" link of a message without a window.

#include <windows.h>

#include <pcu/ui/page.h>
#include <pcu/wstring_ex.h>

class IMessageData;
class WPCUCoreMap;

// Stands in for a dialog: the command runs on a message page of its own, which sees the
// message id as the page's current message and the owner as the dialog's window.
class CPCUMessageCommandHandler : public IPCUHTMLDialog {
public:
    // context: the message's detail file, the location the command counts as coming from.
    CPCUMessageCommandHandler(WPCUCoreMap* coreMap, IMessageData* messageData, const wchar_t* messageId,
                              const wchar_t* context, HWND owner);
    virtual ~CPCUMessageCommandHandler();
    CPCUMessageCommandHandler(const CPCUMessageCommandHandler&) = delete;
    CPCUMessageCommandHandler& operator=(const CPCUMessageCommandHandler&) = delete;

    HWND GetWindowHandle() override { return m_hOwner; }
    // There is no window to close.
    void CloseWindow(int) override {}
    // "GetCurrentMsgID" answers the message id; every other function answers nothing. S_OK.
    HRESULT CallScriptFunction(const wchar_t* name, VARIANT* argument, VARIANT* result) override;

    // False when the text is not a "pcucmd://" link; true otherwise (an unknown command does
    // nothing).
    bool RunCommand(const wchar_t* commandLink);

private:
    WPCUCoreMap* m_pCoreMap;
    IMessageData* m_pMessageData;
    WStringEx m_strMessageId;
    WStringEx m_strContext;
    HWND m_hOwner;
};
