// The workflow provider's factory: the product core makes its provider here.

#include <pcu/messaging/message_workflow.h>

#include <new>

TBQPCU::WMessageWorkflow* CreateMessageWorkflow() { return new (std::nothrow) TBQPCU::WMessageWorkflow; }
