#include "hook_internal.h"

// Per-process state: the heap pointer and GDI handles kept here mean nothing in another
// process, so no part of it is shared between processes.
SelectionHookState g_hook;
