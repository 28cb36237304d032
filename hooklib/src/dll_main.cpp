// Entry point: the library is an extension module of the program's framework.

#include "hook_internal.h"
#include "resizing_box.h"

namespace {
AFX_EXTENSION_MODULE g_module;
}

HMODULE HookModule() { return g_module.hModule; }

HINSTANCE HookInstance() {
    // A process without an application object (a test program) has no current instance.
    HINSTANCE current = AfxGetInstanceHandle();
    return current ? current : g_module.hModule;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (!AfxInitExtensionModule(g_module, instance)) return FALSE;
        new CDynLinkLibrary(g_module);
        ::DisableThreadLibraryCalls(instance);
        break;
    case DLL_PROCESS_DETACH:
        // At process exit (reserved non-null) other DLLs may be gone already: leave the
        // handles to the system.
        if (!reserved) {
            if (g_hook.KeyboardHook) ::UnhookWindowsHookEx(g_hook.KeyboardHook);
            g_hook.KeyboardHook = nullptr;
            g_hook.KeyboardHookInstalled = 0;
            delete g_hook.ResizingBox;
            g_hook.ResizingBox = nullptr;
            DeleteInfoBitmap();
        }
        AfxTermExtensionModule(g_module);
        break;
    default:
        break;
    }
    return TRUE;
}
