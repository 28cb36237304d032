// The content client's life cycle: it tells its front object when the host releases it, and
// is detached when the front object goes first.

#include <pcu/content/dam.h>

#include <pcu/cmessaging_system.h>

CDAM::CDAM(WPCUCoreMap* coreMap, CMessagingSystem* messaging) : m_pCoreMap(coreMap), m_pMessaging(messaging) {}

CDAM::~CDAM() = default;

void CDAM::Detach() {
    m_pMessaging = nullptr;
    m_pCoreMap = nullptr;
}

void CDAM::Release() {
    if (m_pMessaging) m_pMessaging->DetachDAM(this);
    delete this;
}
