#pragma once
// Diagnostic schema check of message-server answers and workflow definitions, switched on by
// HKLM "ValidateSchema"; a failure is shown in a message box and changes nothing else.

#include <windows.h>

#include <pcu/pcu_result.h>
#include <pcu/wstring_ex.h>

namespace TBQPCU {

enum eSchemaKind { kSchemaResponse = 0, kSchemaWorkflow = 1 };

// Built-in schema locations, used when the registry names none.
extern const wchar_t* const kBuiltInResponseSchema;
extern const wchar_t* const kBuiltInWorkflowSchema;

// True when validation is on and the answer is valid; false when off (the file is not opened)
// or invalid (after the message box has been closed). Version-3 answers are checked against
// the answer schema; others, which that schema does not describe, only for being well-formed.
bool ValidateResponseSchema(const wchar_t* file, const wchar_t* key);
// The same for a workflow definition, against the workflow schema.
bool ValidateWorkflowSchema(const wchar_t* file, const wchar_t* key);
// Validates file against the schema at location (URL or path). Document type declarations are
// refused before any parsing. Throws _com_error when the schema has no target namespace.
CPCUResult ValidateXmlAgainstSchema(const wchar_t* file, const wchar_t* location);
// HKLM key "ValidateSchema" begins with "Enabled".
bool IsSchemaValidationEnabled(const wchar_t* key);
// HKLM "SchemaLocation" (kind 0) or "WorkflowSchemaLocation" (kind 1) when shorter than 260
// characters, else the built-in location.
WStringEx GetSchemaLocation(const wchar_t* key, int kind);
// The answer's "messages" (else "preload_messages") version is exactly "3".
bool IsVersion3Response(const wchar_t* file);

}  // namespace TBQPCU
