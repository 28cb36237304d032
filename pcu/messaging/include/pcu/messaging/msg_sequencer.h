#pragma once
// The message-center order: message ids newest first by modified time, with a current id that
// moves on and wraps to the first.

#include <pcu/wstring_ex.h>

#include <vector>

struct IXMLDOMDocument;
class IMessageData;

class WMsgCenterIterativeSequencer {
public:
    explicit WMsgCenterIterativeSequencer(IMessageData* messageData);
    // Takes the document's message ids in the center's order; true.
    bool SetMessages(IXMLDOMDocument* document);
    // Deletes the sequencer.
    void Release();
    // Empties the id list.
    void Reset();
    // Makes the id after the current one current (wrapping to the first) and returns it;
    // empty without ids.
    WStringEx MoveNext();
    void SetCurrentMessageId(const wchar_t* messageId);
    const WStringEx& GetCurrentMessageId() const { return m_current; }

protected:
    virtual ~WMsgCenterIterativeSequencer();

private:
    IMessageData* m_pMessageData;
    std::vector<WStringEx> m_ids;
    WStringEx m_current;
};
