// The application the host registers: its interface pointer and its CWinApp, which the
// message boxes take their caption and owner from.

#include <tbqcomponent/tbqcomponent.h>

#include <atomic>

namespace {
std::atomic<void*> g_appInterface{nullptr};
std::atomic<CWinApp*> g_winApp{nullptr};
}  // namespace

void TbqComponent::SetAppInterface(void* appInterface) { g_appInterface = appInterface; }
void* TbqComponent::GetAppInterface() { return g_appInterface.load(); }
void TbqComponent::SetWinApp(CWinApp* app) { g_winApp = app; }
CWinApp* TbqComponent::GetWinApp() { return g_winApp.load(); }
