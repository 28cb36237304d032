#pragma once
// The message-center order: the applicable messages newest first by modified time, with a
// current id that moves on and wraps from the oldest back to the newest.

#include <pcu/wstring_ex.h>

#include <cstdint>
#include <vector>

struct IXMLDOMDocument;
struct IXMLDOMNode;
class IMessageData;

class IIterativeXMLMessageSequencer {
public:
    virtual bool SetMessages(IXMLDOMDocument* document) = 0;             // 0
    virtual void Release() = 0;                                          // 1
    virtual void Reset() = 0;                                            // 2
    // The message to show now (a new reference), or null.
    virtual IXMLDOMNode* GetCurrentMessage() = 0;                        // 3
    virtual bool GetMessageIds(std::vector<WStringEx>& ids) = 0;         // 4
    virtual WStringEx MoveNext() = 0;                                    // 5
    virtual void SetCurrentMessageId(const wchar_t* messageId) = 0;      // 6
};

class WMsgCenterIterativeSequencer : public IIterativeXMLMessageSequencer {
public:
    explicit WMsgCenterIterativeSequencer(IMessageData* messageData);
    // Keeps a reference to the document; the id list is not touched. True.
    bool SetMessages(IXMLDOMDocument* document) override;
    // Deletes the sequencer.
    void Release() override;
    // Empties the id list; the current id stays, and the first-call behaviour does not return.
    void Reset() override;
    // First call: the saved message, else the newest applicable one; later calls: the next
    // older one, wrapping. Null when none (XML failures give null too).
    IXMLDOMNode* GetCurrentMessage() override;
    // Appends the ids in the center's order (filled only after the first GetCurrentMessage);
    // false.
    bool GetMessageIds(std::vector<WStringEx>& ids) override;
    // Makes the id after the current one current (wrapping to the first) and returns it;
    // unchanged with an empty list.
    WStringEx MoveNext() override;
    void SetCurrentMessageId(const wchar_t* messageId) override;
    const WStringEx& GetCurrentMessageId() const { return m_current; }

    struct TextValueEntry {
        WStringEx id;
        std::int64_t modified = 0;
    };

protected:
    virtual ~WMsgCenterIterativeSequencer();

private:
    void FillList();
    void ClearList();

    IXMLDOMDocument* m_pDocument = nullptr;  // shared reference
    IMessageData* m_pMessageData;            // not owned
    WStringEx m_current;
    std::vector<TextValueEntry*> m_entries;  // owned
    bool m_firstCallDone = false;
};
