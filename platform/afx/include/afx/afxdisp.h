#pragma once
// Automation for command targets: an IDispatch driven by a dispatch map (names matched
// without case, arguments coerced with VariantChangeType, results converted to VARIANTs).
//
//   class CScriptBridge : public CCmdTarget {
//   public:
//       CScriptBridge() { EnableAutomation(); }
//       BSTR Echo(BSTR text);
//       BOOL IsReady();
//       DECLARE_DISPATCH_MAP()
//   };
//   BEGIN_DISPATCH_MAP(CScriptBridge, CCmdTarget)
//       DISP_FUNCTION(CScriptBridge, L"Echo", &CScriptBridge::Echo, VT_BSTR, VTS_BSTR)      // dispid 1
//       DISP_FUNCTION(CScriptBridge, L"IsReady", &CScriptBridge::IsReady, VT_BOOL, VTS_NONE) // dispid 2
//   END_DISPATCH_MAP()
//
// A DISP_FUNCTION entry's dispid is its 1-based position in its own map; entries of a base
// class's map carry the depth of that map in the high word (1 for the direct base, ...).
// DISP_FUNCTION_ID gives one explicitly. A member receives its arguments already coerced to
// the listed types (BSTR and object arguments stay owned by the caller) and hands back a
// result it gives away: a BSTR or interface pointer it returns belongs to the caller.

#include <afx/afxmsg.h>
#include <afx/afxstr.h>

#include <ole2.h>
#include <oleauto.h>

#include <cstring>
#include <type_traits>
#include <utility>

// Parameter lists: string literals of VARTYPE bytes, written one after another.
#define VTS_NONE ""
#define VTS_I2 "\x02"
#define VTS_I4 "\x03"
#define VTS_R8 "\x05"
#define VTS_BSTR "\x08"
#define VTS_DISPATCH "\x09"
#define VTS_BOOL "\x0B"
#define VTS_VARIANT "\x0C"
#define VTS_UNKNOWN "\x0D"

// Calls the member with the coerced arguments (args[0] is the first) and stores its result.
using AfxDispThunk = HRESULT (*)(CCmdTarget* target, VARIANT* args, VARIANT* result);

struct AFX_DISPMAP_ENTRY {
    const wchar_t* lpszName;  // null ends the table
    DISPID lDispID;           // DISPID_UNKNOWN: by position
    const char* lpszParams;   // VTS_ bytes
    VARTYPE vtReturn;         // VT_EMPTY: no result
    AfxDispThunk pfn;
};

struct AFX_DISPMAP {
    const AFX_DISPMAP* (*pfnGetBaseMap)();
    const AFX_DISPMAP_ENTRY* lpEntries;
};

// The most arguments a dispatch member takes.
inline constexpr UINT AfxDispMaxParams = 16;

// The dispid and entry of a name (case-insensitive) in the object's map chain; false when
// the name is not there.
AFX_API bool AfxDispFindName(const AFX_DISPMAP* map, const wchar_t* name, DISPID* id,
                             const AFX_DISPMAP_ENTRY** entry);
AFX_API const AFX_DISPMAP_ENTRY* AfxDispFindId(const AFX_DISPMAP* map, DISPID id);

namespace afxdisp {

template <class M>
struct MemberTraits;
template <class R, class C, class... A>
struct MemberTraits<R (C::*)(A...)> {
    using Class = C;
    using Result = R;
    static constexpr size_t Arity = sizeof...(A);
};
template <class R, class C, class... A>
struct MemberTraits<R (C::*)(A...) const> : MemberTraits<R (C::*)(A...)> {};

// One coerced argument as the member's parameter type.
template <class T>
T Arg(VARIANT& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<T, VARIANT*> || std::is_same_v<T, const VARIANT*>) {
        return &v;
    } else if constexpr (std::is_same_v<U, VARIANT>) {
        return v;
    } else if constexpr (std::is_same_v<U, BSTR> || std::is_same_v<U, const wchar_t*>) {
        return v.vt == VT_BSTR ? v.bstrVal : nullptr;
    } else if constexpr (std::is_same_v<U, CString>) {
        return CString(v.vt == VT_BSTR && v.bstrVal ? v.bstrVal : L"");
    } else if constexpr (std::is_same_v<U, IDispatch*>) {
        return v.vt == VT_DISPATCH ? v.pdispVal : nullptr;
    } else if constexpr (std::is_same_v<U, IUnknown*>) {
        return v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH ? v.punkVal : nullptr;
    } else if constexpr (std::is_same_v<U, bool>) {
        return v.vt == VT_BOOL ? v.boolVal != VARIANT_FALSE : v.lVal != 0;
    } else if constexpr (std::is_floating_point_v<U>) {
        return static_cast<U>(v.vt == VT_R8 ? v.dblVal : v.vt == VT_I2 ? v.iVal : v.lVal);
    } else if constexpr (std::is_integral_v<U>) {
        // A BOOL parameter of a VT_BOOL entry gets TRUE or FALSE, not VARIANT_TRUE.
        if (v.vt == VT_BOOL) return static_cast<U>(v.boolVal != VARIANT_FALSE ? 1 : 0);
        if (v.vt == VT_I2) return static_cast<U>(v.iVal);
        return static_cast<U>(v.lVal);
    } else {
        static_assert(sizeof(U) == 0, "a dispatch member parameter of an unsupported type");
    }
}

// Stores the member's result as the entry's result type.
template <VARTYPE vt, class R>
void Result(R&& value, VARIANT* out) {
    using U = std::remove_cvref_t<R>;
    if constexpr (vt == VT_EMPTY) {
        (void)value;
        (void)out;
    } else if constexpr (vt == VT_BSTR) {
        out->vt = VT_BSTR;
        if constexpr (std::is_same_v<U, BSTR>) {
            out->bstrVal = value;  // already the caller's
        } else if constexpr (std::is_same_v<U, CString>) {
            out->bstrVal = ::SysAllocStringLen(value, static_cast<UINT>(value.GetLength()));
        } else {
            static_assert(std::is_same_v<U, const wchar_t*>, "a BSTR result is a BSTR, a CString or a text");
            out->bstrVal = ::SysAllocString(value);
        }
    } else if constexpr (vt == VT_BOOL) {
        out->vt = VT_BOOL;
        out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    } else if constexpr (vt == VT_I4) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(value);
    } else if constexpr (vt == VT_I2) {
        out->vt = VT_I2;
        out->iVal = static_cast<SHORT>(value);
    } else if constexpr (vt == VT_R8) {
        out->vt = VT_R8;
        out->dblVal = static_cast<double>(value);
    } else if constexpr (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        static_assert(std::is_pointer_v<U>, "an object result is an interface pointer");
        // A null object is the script's null.
        if (!value) {
            out->vt = VT_NULL;
        } else if constexpr (vt == VT_UNKNOWN) {
            out->vt = VT_UNKNOWN;
            out->punkVal = value;
        } else {
            out->vt = VT_DISPATCH;
            out->pdispVal = value;
        }
    } else if constexpr (vt == VT_VARIANT) {
        static_assert(std::is_same_v<U, VARIANT>, "a VARIANT result is a VARIANT");
        *out = value;
    } else {
        static_assert(vt == VT_EMPTY, "an unsupported dispatch result type");
    }
}

template <class C, class R, class MC, class... A, size_t... I>
R Call(C* self, R (MC::*pfn)(A...), VARIANT* args, std::index_sequence<I...>) {
    (void)args;
    return (self->*pfn)(Arg<A>(args[I])...);
}
template <class C, class R, class MC, class... A, size_t... I>
R Call(C* self, R (MC::*pfn)(A...) const, VARIANT* args, std::index_sequence<I...>) {
    (void)args;
    return (self->*pfn)(Arg<A>(args[I])...);
}

template <auto pfn, VARTYPE vt, size_t... I>
HRESULT CallWith(CCmdTarget* target, VARIANT* args, VARIANT* out, std::index_sequence<I...> seq) {
    using Traits = MemberTraits<decltype(pfn)>;
    auto* self = static_cast<typename Traits::Class*>(target);
    if constexpr (std::is_void_v<typename Traits::Result>) {
        static_assert(vt == VT_EMPTY, "a void member has the result type VT_EMPTY");
        (void)out;
        Call(self, pfn, args, seq);
    } else {
        Result<vt>(Call(self, pfn, args, seq), out);
    }
    return S_OK;
}

}  // namespace afxdisp

template <auto pfn, VARTYPE vt, size_t paramCount>
HRESULT AfxDispInvoke(CCmdTarget* target, VARIANT* args, VARIANT* result) {
    using Traits = afxdisp::MemberTraits<decltype(pfn)>;
    static_assert(Traits::Arity == paramCount, "the parameter list does not match the member");
    static_assert(paramCount <= AfxDispMaxParams, "too many parameters");
    return afxdisp::CallWith<pfn, vt>(target, args, result, std::make_index_sequence<paramCount>{});
}

#define DECLARE_DISPATCH_MAP()                        \
protected:                                            \
    static const AFX_DISPMAP* GetThisDispatchMap();   \
    const AFX_DISPMAP* GetDispatchMap() const override;

#define BEGIN_DISPATCH_MAP(theClass, baseClass)                                          \
    const AFX_DISPMAP* theClass::GetDispatchMap() const { return GetThisDispatchMap(); } \
    const AFX_DISPMAP* theClass::GetThisDispatchMap() {                                  \
        using TheDispBaseClass = baseClass;                                              \
        static const AFX_DISPMAP_ENTRY entries[] = {
#define END_DISPATCH_MAP()                                                                 \
    {nullptr, DISPID_UNKNOWN, nullptr, VT_EMPTY, nullptr}};                                \
    static const AFX_DISPMAP map = {&TheDispBaseClass::GetThisDispatchMap, &entries[0]};   \
    return &map;                                                                           \
    }

#define DISP_FUNCTION_ID(theClass, name, dispid, pfnMember, vtRetVal, vtsParams)                       \
    {name, dispid, vtsParams, static_cast<VARTYPE>(vtRetVal),                                          \
     &AfxDispInvoke<pfnMember, static_cast<VARTYPE>(vtRetVal), sizeof(vtsParams) - 1>},
#define DISP_FUNCTION(theClass, name, pfnMember, vtRetVal, vtsParams) \
    DISP_FUNCTION_ID(theClass, name, DISPID_UNKNOWN, pfnMember, vtRetVal, vtsParams)
