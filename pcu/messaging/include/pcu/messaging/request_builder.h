#pragma once
// The message-server request: the filters of the messages part and the masking of the
// communication dumps; the manifests and parts themselves are CMsgUtil's (msg_util.h).

#include <windows.h>

#include <pcu/messaging/msg_util.h>
#include <pcu/wstring_ex.h>

namespace TBQPCU {

// Kind 1: the given value; kind 2: the current time in seconds since 1970; else empty.
WStringEx BuildTimestampFilter(int kind, const wchar_t* value);
// The "msgtype" filter asking for "Update" when the flag is 1, else empty.
WStringEx BuildMsgTypeFilter(int flag);

// The request body as it may be written to a dump: values that identify the user or machine
// (cookie values, tracking ids, hwfpid, fingerprint, user information, session keys) become "***".
WStringEx PCUMaskRequestDump(const wchar_t* body);

}  // namespace TBQPCU
