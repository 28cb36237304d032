#pragma once
// The shapes the cache-file rules of CMsgExtractor work on: where the entries, the root and the
// downloads block of "Messages.xml" and "WorkflowMessages.xml" sit, and the workflow assets.

#include <msxml2.h>

#include <vector>

#include <pcu/wstring_ex.h>
#include <win/com.h>

namespace TBQPCU {

struct MsgListShape {
    const wchar_t* fileName;   // "Messages.xml" / "WorkflowMessages.xml"
    const wchar_t* subFolder;  // "Messages" / "Workflow"
    const wchar_t* entries;    // every entry of a stored document
    const wchar_t* root;       // the list element of a stored document
    const wchar_t* downloads;  // the downloads block below the list element
    const wchar_t* entryName;  // the entries' local name
};

const MsgListShape& MsgMessageListShape();
const MsgListShape& MsgWorkflowListShape();
inline const MsgListShape& MsgListShapeFor(bool workflow) {
    return workflow ? MsgWorkflowListShape() : MsgMessageListShape();
}

// The assets every workflow list must name and hold, in the order they are checked.
extern const wchar_t* const kMsgRequiredWorkflowAssets[4];

// The entries of a list element (its child elements with the shape's entry name), in order.
std::vector<win::ComPtr<IXMLDOMNode>> MsgListEntries(IXMLDOMNode* list, const MsgListShape& shape);
// "modified-timestamp" as a signed 64-bit number; absent or not a number gives 0.
long long MsgEntryTimestamp(IXMLDOMNode* entry);

}  // namespace TBQPCU
