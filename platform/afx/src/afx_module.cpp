/*
 * Keeps track of the module each thread is working for and finds the module that holds a resource.
 * The current state is per thread and falls back to one process-wide state, which also heads the
 * list of extension libraries, guarded by one lock. A resource is looked for in the thread's
 * current resource module first, then in that list. An extension calls AfxInitExtensionModule
 * before making its CDynLinkLibrary, which copies the handles, and AfxTermExtensionModule removes
 * its entries again.
 */
#include <afx/afxmodule.h>

namespace {

AFX_MODULE_STATE g_processState;
// Null means the process state, so a new thread needs no setup.
thread_local AFX_MODULE_STATE* t_currentState = nullptr;
// The resource module of this thread's innermost AfxResourceModuleScope (null: none).
thread_local HINSTANCE t_scopedResource = nullptr;
SRWLOCK g_libraryLock = SRWLOCK_INIT;

}  // namespace

AFX_MODULE_STATE* AfxGetAppModuleState() { return &g_processState; }

AFX_MODULE_STATE* AfxGetModuleState() { return t_currentState ? t_currentState : &g_processState; }

// Returns the thread's raw pointer, which may be null. Passing it back restores the fallback to
// the process state too.
AFX_MODULE_STATE* AfxSetModuleState(AFX_MODULE_STATE* state) {
    AFX_MODULE_STATE* previous = t_currentState;
    t_currentState = state;
    return previous;
}

HINSTANCE AfxGetInstanceHandle() { return AfxGetModuleState()->m_hCurrentInstanceHandle; }

// A scope on this thread comes first, then the state's resource module, then its instance.
HINSTANCE AfxGetResourceHandle() {
    if (t_scopedResource) return t_scopedResource;
    AFX_MODULE_STATE* state = AfxGetModuleState();
    return state->m_hCurrentResourceHandle ? state->m_hCurrentResourceHandle : state->m_hCurrentInstanceHandle;
}

void AfxSetResourceHandle(HINSTANCE resource) {
    if (t_scopedResource) {
        t_scopedResource = resource;  // the scope's end restores what was before it
        return;
    }
    AfxGetModuleState()->m_hCurrentResourceHandle = resource;
}

// Scopes nest by each keeping the one before it, so they must end in reverse order and on the
// thread that began them.
AfxResourceModuleScope::AfxResourceModuleScope(HINSTANCE module) : previous_(t_scopedResource) {
    t_scopedResource = module;
}

AfxResourceModuleScope::~AfxResourceModuleScope() { t_scopedResource = previous_; }

HINSTANCE AfxFindResourceHandle(const wchar_t* name, const wchar_t* type) {
    // The current module need not be in the list, so it is tried first and without the lock.
    if (HINSTANCE current = AfxGetResourceHandle(); current && ::FindResourceW(current, name, type))
        return current;
    AcquireSRWLockShared(&g_libraryLock);
    HINSTANCE found = nullptr;
    // New libraries go to the front, so the latest one that has the resource wins.
    for (CDynLinkLibrary* lib = g_processState.m_libraryList; lib && !found; lib = lib->m_pNextDLL)
        if (lib->m_hResource && ::FindResourceW(lib->m_hResource, name, type)) found = lib->m_hResource;
    ReleaseSRWLockShared(&g_libraryLock);
    return found;
}

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& module, HMODULE instance) {
    if (!instance) return FALSE;
    // The first call sets the handles; later ones succeed without changing them.
    if (!module.bInitialized) {
        module.hModule = instance;
        module.hResource = instance;
        module.bInitialized = TRUE;
    }
    return TRUE;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& module, BOOL /*all*/) {
    if (!module.bInitialized) return;
    // Collect this module's entries under the lock; destroy them outside it.
    CDynLinkLibrary* doomed = nullptr;
    // An SRW lock does not nest: a deletion that reached for it again while it is held would hang.
    AcquireSRWLockExclusive(&g_libraryLock);
    // The link is the address of the pointer to the current entry, so removing the head needs no
    // special case. After a removal it stays put, since it already points to the next entry.
    for (CDynLinkLibrary** link = &g_processState.m_libraryList; *link;) {
        CDynLinkLibrary* lib = *link;
        if (lib->m_hModule == module.hModule) {
            *link = lib->m_pNextDLL;
            // The entry's own next pointer chains it into the doomed list, so nothing is allocated
            // under the lock.
            lib->m_pNextDLL = doomed;
            doomed = lib;
        } else {
            link = &lib->m_pNextDLL;
        }
    }
    ReleaseSRWLockExclusive(&g_libraryLock);
    while (doomed) {
        CDynLinkLibrary* next = doomed->m_pNextDLL;
        doomed->m_pNextDLL = nullptr;
        doomed->m_hModule = nullptr;  // already unlinked: the destructor has nothing to remove
        // Entries are deleted here, so an extension must make its CDynLinkLibrary with new and
        // must not delete it again after this.
        delete doomed;
        doomed = next;
    }
    module.bInitialized = FALSE;
}

// The module's handle must be set by now, because the destructor takes a null m_hModule to mean
// that the entry is already unlinked.
CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& module)
    : m_hModule(module.hModule), m_hResource(module.hResource) {
    AcquireSRWLockExclusive(&g_libraryLock);
    m_pNextDLL = g_processState.m_libraryList;
    g_processState.m_libraryList = this;
    ReleaseSRWLockExclusive(&g_libraryLock);
}

CDynLinkLibrary::~CDynLinkLibrary() {
    if (!m_hModule) return;
    AcquireSRWLockExclusive(&g_libraryLock);
    // Searches from the head because the list has no back links. If the entry is not there,
    // nothing changes.
    for (CDynLinkLibrary** link = &g_processState.m_libraryList; *link; link = &(*link)->m_pNextDLL) {
        if (*link == this) {
            *link = m_pNextDLL;
            break;
        }
    }
    ReleaseSRWLockExclusive(&g_libraryLock);
}
