#pragma once
// Inside the framework: the event object shared by the framework object.

#include <tbqfrmwk/tbqfrmwk.h>

IPasmEventSink* PasmEventSink();
