// The workflow provider's first form: it keeps its folder; the workflow definitions and their
// assets arrive with the message exchange, so no asset is found yet.

#include <pcu/messaging/message_workflow.h>

namespace TBQPCU {

WMessageWorkflow::WMessageWorkflow() = default;
WMessageWorkflow::~WMessageWorkflow() = default;
void WMessageWorkflow::SetFolder(const wchar_t* folder) { m_folder = folder; }
WStringEx WMessageWorkflow::GetFolder() const { return m_folder; }
WStringEx WMessageWorkflow::GetAssetPath(const wchar_t*) { return WStringEx(); }
void WMessageWorkflow::Release() { delete this; }

}  // namespace TBQPCU
