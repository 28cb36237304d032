// The check of a newly downloaded workflow definition against the workflow schema, kept apart
// from the locator's lookups so that only the response extraction pulls in the schema code.

#include <pcu/messaging/msg_schema.h>
#include <pcu/messaging/workflow.h>

#include <windows.h>

namespace TBQPCU {

bool CStaticAssetLocator::ValidateWorkflowDefinition(const wchar_t* folder, const wchar_t* schemaKey) const {
    const WStringEx path = GetAssetPath(folder, L"workflowdef");
    if (path.IsEmpty()) return false;
    const DWORD attributes = ::GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    return ValidateWorkflowSchema(path, schemaKey);
}

}  // namespace TBQPCU
