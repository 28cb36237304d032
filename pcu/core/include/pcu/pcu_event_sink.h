#pragma once
// The host's event sink: the host implements it and hands it to the front object, which
// offers it the archive, the opt-in/opt-out page and push messages before showing its own
// dialogs, and tells it of displayed messages and close requests.

#include <windows.h>

struct IXMLDOMNode;

// Slots in this order; no virtual destructor (the host owns the object).
class IPCUEventSink {
public:
    // A page command (name, query text, current message id or empty); true when the host
    // handled it and the library must not run it.
    virtual bool OnPageCommand(const wchar_t* command, const wchar_t* query, const wchar_t* messageId,
                               HWND owner) = 0;
    // Kept for the slot order; the library never calls it.
    virtual void Unused() = 0;
    virtual void OnMessageDisplayed(IXMLDOMNode* message) = 0;
    // Non-zero when the host showed the archive.
    virtual int ShowArchive(HWND owner, const wchar_t* category, const wchar_t* messageIds) = 0;
    // Non-zero when the host showed the opt-in/opt-out page.
    virtual int ShowOptInOut(HWND owner) = 0;
    // displayType: 1 bubble, 2 popup. True when the host showed the message.
    virtual bool ShowPushMessage(const wchar_t* messageId, int displayType, int width, int height,
                                 bool doNotShowOptionShown, HWND owner) = 0;
    virtual void CloseMessageUI(const wchar_t* closeCode) = 0;

protected:
    ~IPCUEventSink() = default;
};
