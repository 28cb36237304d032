// InitGAPI: starts the text services (nothing to prepare on this platform) and counts the
// starts so a test can see that start-up ran it.

#include <tbqi18n/tbqi18n.h>

#include <atomic>

namespace {
std::atomic<int> g_initCount{0};
}

bool InitGAPI(int /*reserved1*/, int /*reserved2*/) {
    ++g_initCount;
    return true;
}

int TbqI18n::GAPIInitCount() { return g_initCount.load(); }
