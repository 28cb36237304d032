// The framework object: takes the product-communication front object and releases it at
// shutdown (or at process exit), and hands out the event object.

#include "pasm_internal.h"

#include <pcu/messaging_system.h>

#include <mutex>

namespace {

std::mutex g_systemLock;
IMessagingSystem* g_messaging = nullptr;

bool RegistrationRefused() {
    wchar_t value[8];
    const DWORD length = GetEnvironmentVariableW(L"SNARV_FRMWK_REFUSE_REGISTRATION", value, 8);
    return length == 1 && value[0] == L'1';
}

IMessagingSystem* TakeRegistered() {
    std::lock_guard<std::mutex> guard(g_systemLock);
    IMessagingSystem* system = g_messaging;
    g_messaging = nullptr;
    return system;
}

class PasmSystem final : public IPasmSystem {
public:
    bool RegisterMessagingSystem(IMessagingSystem* system) override {
        if (!system || RegistrationRefused()) return false;
        IMessagingSystem* previous;
        {
            std::lock_guard<std::mutex> guard(g_systemLock);
            previous = g_messaging;
            g_messaging = system;
        }
        if (previous && previous != system) previous->Release();
        return true;
    }
    IPasmEventSink* GetEventSink() override { return PasmEventSink(); }
};

// Releases a front object still registered when the process ends without Shutdown.
struct ReleaseAtExit {
    ~ReleaseAtExit() {
        if (IMessagingSystem* system = TakeRegistered()) system->Release();
    }
};

}  // namespace

IPasmSystem* IPasmSystem::GetPasmSystem() {
    static ReleaseAtExit releaseAtExit;  // constructed first, so destroyed after the framework
    static PasmSystem system;
    return &system;
}

IMessagingSystem* TbqFrmWk::RegisteredMessagingSystem() {
    std::lock_guard<std::mutex> guard(g_systemLock);
    return g_messaging;
}

void TbqFrmWk::Shutdown() {
    if (IMessagingSystem* system = TakeRegistered()) system->Release();
}
