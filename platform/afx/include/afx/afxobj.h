/*
 * Gives each class one static record holding its name, size, optional factory and a link to its
 * base's record. The DECLARE macros add the accessors to a class body and the IMPLEMENT macros
 * define them, so each DECLARE needs its matching IMPLEMENT in one source file. Type tests start
 * from the record that the virtual GetRuntimeClass returns and are answered by IsDerivedFrom.
 */
#pragma once
// CObject and run-time classes: IsKindOf, dynamic creation by class.

#include <afx/afxdef.h>

class CObject;

struct AFX_API CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    CObject* (*m_pfnCreateObject)();  // null: not dynamically creatable
    // A function rather than a record pointer, so the base's record is fetched only when asked
    // for.
    const CRuntimeClass* (*m_pfnGetBaseClass)();

    CObject* CreateObject() const;
    bool IsDerivedFrom(const CRuntimeClass* base) const;
};

class AFX_API CObject {
public:
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    bool IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

    static const CRuntimeClass* GetThisClass();

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

#define RUNTIME_CLASS(className) (className::GetThisClass())

// Leaves the access at public, so members declared after it need their own specifier.
#define DECLARE_DYNAMIC(className)                              \
public:                                                         \
    static const CRuntimeClass* GetThisClass();                 \
    const CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(className) \
    DECLARE_DYNAMIC(className)       \
    static CObject* CreateObject();

#define AFX_IMPLEMENT_RUNTIMECLASS(className, baseClassName, create)                              \
    const CRuntimeClass* className::GetThisClass() {                                              \
        static const CRuntimeClass cls = {#className, static_cast<int>(sizeof(className)), create, \
                                          &baseClassName::GetThisClass};                          \
        return &cls;                                                                              \
    }                                                                                             \
    const CRuntimeClass* className::GetRuntimeClass() const { return className::GetThisClass(); }

#define IMPLEMENT_DYNAMIC(className, baseClassName) AFX_IMPLEMENT_RUNTIMECLASS(className, baseClassName, nullptr)

// The class needs a default constructor, and whoever calls CreateObject owns the new object.
#define IMPLEMENT_DYNCREATE(className, baseClassName)                     \
    CObject* className::CreateObject() { return new className; }         \
    AFX_IMPLEMENT_RUNTIMECLASS(className, baseClassName, &className::CreateObject)

// The object as the given class, or null when it is not one.
template <class T>
T* AfxDynamicDownCast(CObject* object) {
    // Null is tested first because IsKindOf makes a virtual call. T needs its own DECLARE macro:
    // without one, GetThisClass resolves to the base's, and a plain base object would pass the
    // test and be cast to T.
    return object && object->IsKindOf(RUNTIME_CLASS(T)) ? static_cast<T*>(object) : nullptr;
}
#define DYNAMIC_DOWNCAST(className, object) AfxDynamicDownCast<className>(object)
