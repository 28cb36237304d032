// Run-time classes and the message-map search of command targets.

#include <afx/afxmsg.h>

// A class whose factory pointer is null, such as the record of CObject below, gives nullptr, so
// callers have to test the result.
CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

// The walk starts at this class itself, so a class counts as derived from itself, and a null base
// gives false. Records are compared by address, not by name.
bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* cls = this; cls; cls = cls->m_pfnGetBaseClass ? cls->m_pfnGetBaseClass() : nullptr)
        if (cls == base) return true;
    return false;
}

const CRuntimeClass* CObject::GetThisClass() {
    static const CRuntimeClass cls = {"CObject", static_cast<int>(sizeof(CObject)), nullptr, nullptr};
    return &cls;
}

const CRuntimeClass* CObject::GetRuntimeClass() const { return GetThisClass(); }

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The null handler in this lone entry ends the table: both searches below stop at the first
    // entry whose pfn is null.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, 0, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

namespace {

bool MatchesMessage(const AFX_MSGMAP_ENTRY& e, UINT message) {
    if (e.kind == AfxMsgWindow) return e.nMessage == message;
    // The number is read through the pointer at search time, because a registered message gets it
    // only at run time. Zero means not registered, and without that test message 0 would match.
    if (e.kind == AfxMsgRegistered) return e.pRegistered && *e.pRegistered != 0 && *e.pRegistered == message;
    return false;
}

}  // namespace

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message) const {
    // The most derived map comes first and the first match wins, so a derived entry hides one for
    // the same message in a base.
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e)
            if (MatchesMessage(*e, message)) return e;
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT kind, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
            // Both ends of the range belong to it: with nID 100 and nLastID 105, id 105 matches
            // and 106 does not.
            if (e->kind != kind || e->nCode != code || id < e->nID || id > e->nLastID) continue;
            LRESULT r = e->pfn(this, wParam, lParam);
            if (result) *result = r;
            return TRUE;
        }
    }
    return FALSE;
}
