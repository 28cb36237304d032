#pragma once
// The IUnknown of the test support's heap COM objects: one interface, a count that starts at
// the creator's reference, deleted at the last Release.

#include <windows.h>
#include <unknwn.h>

namespace uitest {

template <typename Interface>
class HeapComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || Answers(iid)) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG refs = --m_refs;
        if (!refs) delete this;
        return static_cast<ULONG>(refs);
    }

protected:
    virtual ~HeapComObject() = default;
    // The interfaces besides IUnknown that the object answers for.
    virtual bool Answers(REFIID iid) const = 0;

private:
    LONG m_refs = 1;
};

}  // namespace uitest
