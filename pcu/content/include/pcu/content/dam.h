#pragma once
// The content client that the front object hands its host: IDAM as the host sees it and CDAM,
// which detaches itself from its front object when the host releases it.

class CMessagingSystem;
class WPCUCoreMap;

// No virtual destructor: Release ends the object. The asset-service operations follow Release.
class IDAM {
public:
    virtual void Release() = 0;

protected:
    ~IDAM() = default;
};

class CDAM : public IDAM {
public:
    CDAM(WPCUCoreMap* coreMap, CMessagingSystem* messaging);
    // Tells the front object (CMessagingSystem::DetachDAM) and deletes the client.
    void Release() override;
    WPCUCoreMap* GetCoreMap() const { return m_pCoreMap; }
    // The front object is going away: the client no longer reaches it or its core map.
    void Detach();

protected:
    virtual ~CDAM();

private:
    WPCUCoreMap* m_pCoreMap;
    CMessagingSystem* m_pMessaging;
};
