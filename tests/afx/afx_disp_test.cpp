// Automation command targets: names, dispids, coercion, errors and reference counting,
// driven through the object's IDispatch with real VARIANTs.

#include <afx/afxdisp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CBridge : public CCmdTarget {
public:
    // Without this call GetIDispatch answers null, as the last test shows for a plain CCmdTarget.
    CBridge() { EnableAutomation(); }
    ~CBridge() override { ++destroyed; }
    // Shared by all bridges in the program, so a test that counts deletions sets it to zero first.
    static int destroyed;

    // Returns a new string that belongs to the caller. A null BSTR is a valid empty string in
    // automation and is echoed as one.
    BSTR Echo(BSTR text) { return ::SysAllocString(text ? text : L""); }
    LONG Add(LONG a, LONG b) { return a + b; }
    BOOL Not(BOOL value) { return !value; }
    // Takes its own copy, so the test can look at the text after the call and its argument are
    // gone.
    void Remember(const wchar_t* text) { last = text ? text : L"(null)"; }
    // The map declares this as a BSTR and a long giving a BSTR, while the member works with
    // CString. The dispatcher has to convert in both directions.
    CString Joined(CString a, LONG n) {
        CString r = a;
        r.AppendFormat(L"#%ld", n);
        return r;
    }
    IUnknown* Self(IUnknown* object) {
        // The returned pointer is a reference of the caller's own, in addition to the one held by
        // the argument. Without AddRef both would release the same reference.
        if (object) object->AddRef();
        return object;
    }
    LONG Throws() { throw 1; }

    std::wstring last;

    DECLARE_DISPATCH_MAP()
};
int CBridge::destroyed = 0;

BEGIN_DISPATCH_MAP(CBridge, CCmdTarget)
    DISP_FUNCTION(CBridge, L"Echo", &CBridge::Echo, VT_BSTR, VTS_BSTR)
    DISP_FUNCTION(CBridge, L"Add", &CBridge::Add, VT_I4, VTS_I4 VTS_I4)
    DISP_FUNCTION(CBridge, L"Not", &CBridge::Not, VT_BOOL, VTS_BOOL)
    DISP_FUNCTION(CBridge, L"Remember", &CBridge::Remember, VT_EMPTY, VTS_BSTR)
    DISP_FUNCTION(CBridge, L"Joined", &CBridge::Joined, VT_BSTR, VTS_BSTR VTS_I4)
    DISP_FUNCTION(CBridge, L"Self", &CBridge::Self, VT_UNKNOWN, VTS_UNKNOWN)
    DISP_FUNCTION_ID(CBridge, L"Throws", 77, &CBridge::Throws, VT_I4, VTS_NONE)
END_DISPATCH_MAP()

// A class whose map adds one member on top of its base's.
class CMoreBridge : public CBridge {
public:
    LONG Extra() { return 42; }
    DECLARE_DISPATCH_MAP()
};
// Naming CBridge as the base links the two maps, so a name not found in this one is looked for in
// the base's.
BEGIN_DISPATCH_MAP(CMoreBridge, CBridge)
    DISP_FUNCTION(CMoreBridge, L"Extra", &CMoreBridge::Extra, VT_I4, VTS_NONE)
END_DISPATCH_MAP()

// A VARIANT the test owns.
struct Var {
    VARIANT v;
    Var() { ::VariantInit(&v); }
    explicit Var(const wchar_t* s) : Var() {
        v.vt = VT_BSTR;
        v.bstrVal = ::SysAllocString(s);
    }
    // The tests write LONG(1) and not plain 1, because an int converts equally well to LONG and to
    // double and the call would be ambiguous.
    explicit Var(LONG n) : Var() {
        v.vt = VT_I4;
        v.lVal = n;
    }
    explicit Var(double d) : Var() {
        v.vt = VT_R8;
        v.dblVal = d;
    }
    static Var Bool(bool b) {
        Var r;
        r.v.vt = VT_BOOL;
        r.v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return r;
    }
    static Var Null() {
        Var r;
        r.v.vt = VT_NULL;
        return r;
    }
    // Takes over the contents and marks the source empty, so that only one of the two destructors
    // frees the string or releases the object.
    Var(Var&& o) noexcept : v(o.v) { o.v.vt = VT_EMPTY; }
    // A braced list hands its elements to a vector by copy, so arguments pass through here.
    // VariantCopy duplicates a string and adds a reference to an object, while a by-reference
    // value keeps pointing at the same variable.
    Var(const Var& o) : Var() { ::VariantCopy(&v, const_cast<VARIANT*>(&o.v)); }
    ~Var() { ::VariantClear(&v); }
};

DISPID IdOf(IDispatch* dispatch, const wchar_t* name, HRESULT* hr = nullptr) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    // An arbitrary start value that is none of the expected ids, so a result left unwritten shows
    // up in the comparison. The id is returned on failure too, which lets a test check for
    // DISPID_UNKNOWN.
    DISPID id = 12345;
    HRESULT result = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (hr) *hr = result;
    return id;
}

// Calls a member by name with the arguments in reading order.
HRESULT Call(IDispatch* dispatch, const wchar_t* name, std::vector<Var> args, VARIANT* result,
             UINT* argError = nullptr, WORD flags = DISPATCH_METHOD) {
    HRESULT hr;
    DISPID id = IdOf(dispatch, name, &hr);
    if (FAILED(hr)) return hr;
    // Automation wants the last argument first. These are plain bitwise copies that own nothing;
    // args keeps the strings and objects alive until Invoke has returned.
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->v);
    DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // Stays 999 if Invoke does not report an argument, which no test could mistake for a real
    // index.
    UINT error = 999;
    hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, &error);
    if (argError) *argError = error;
    return hr;
}

}  // namespace

TEST(AfxDispatch, NamesMatchWithoutCaseAndIdsFollowTheTable) {
    CMoreBridge bridge;
    // FALSE asks for the pointer without a reference, so there is nothing to release; the bridge
    // on the stack outlives its use.
    IDispatch* dispatch = bridge.GetIDispatch(FALSE);
    ASSERT_TRUE(dispatch);
    // An id without a fixed number is the entry's position in its table, counted from 1, with the
    // number of levels down to that map in the high word. Add is second in CBridge, one level
    // below CMoreBridge: 0x10000 + 2 = 0x10002.
    struct Row {
        const wchar_t* name;
        DISPID id;
    } rows[] = {
        {L"Extra", 1},            // the object's own map
        {L"EXTRA", 1},
        {L"echo", 0x10001},       // the base's map, one level down
        {L"aDD", 0x10002},
        {L"Self", 0x10006},
        {L"throws", 77},          // a fixed id
    };
    for (const Row& row : rows) {
        HRESULT hr;
        EXPECT_EQ(IdOf(dispatch, row.name, &hr), row.id) << std::wstring(row.name).size();
        EXPECT_EQ(hr, S_OK);
    }
    HRESULT hr;
    EXPECT_EQ(IdOf(dispatch, L"Missing", &hr), DISPID_UNKNOWN);
    EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);

    // Named arguments are not offered: the member's id comes back, the argument's does not.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"add"), const_cast<LPOLESTR>(L"a")};
    DISPID ids[2] = {0, 0};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 0x10002);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);

    UINT count = 9;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST(AfxDispatch, ArgumentsAreCoercedAndResultsTyped) {
    CBridge bridge;
    IDispatch* dispatch = bridge.GetIDispatch(FALSE);

    Var r1;
    // The text "40" becomes 40 and the double 2.0 becomes 2 before the member is called, which
    // gives 42.
    ASSERT_EQ(Call(dispatch, L"Add", {Var(L"40"), Var(2.0)}, &r1.v), S_OK);
    EXPECT_EQ(r1.v.vt, VT_I4);
    EXPECT_EQ(r1.v.lVal, 42);

    Var r2;
    ASSERT_EQ(Call(dispatch, L"Echo", {Var(LONG(17))}, &r2.v), S_OK);
    ASSERT_EQ(r2.v.vt, VT_BSTR);
    EXPECT_STREQ(r2.v.bstrVal, L"17");

    // BOOL in: TRUE/FALSE for the member; out: VARIANT_TRUE/VARIANT_FALSE.
    Var r3;
    // The number 0 arrives as FALSE and the member returns TRUE, which is 1. VARIANT_TRUE is -1,
    // so the result has to be translated, not just stored.
    ASSERT_EQ(Call(dispatch, L"Not", {Var(LONG(0))}, &r3.v), S_OK);
    EXPECT_EQ(r3.v.vt, VT_BOOL);
    EXPECT_EQ(r3.v.boolVal, VARIANT_TRUE);
    Var r4;
    ASSERT_EQ(Call(dispatch, L"Not", {Var::Bool(true)}, &r4.v), S_OK);
    EXPECT_EQ(r4.v.boolVal, VARIANT_FALSE);

    Var r5;
    ASSERT_EQ(Call(dispatch, L"Joined", {Var(L"id"), Var(L"7")}, &r5.v), S_OK);
    EXPECT_STREQ(r5.v.bstrVal, L"id#7");

    // A void member leaves the result empty; a discarded result is freed by the object.
    Var r6;
    // Set to a type other than empty beforehand, so that VT_EMPTY after the call proves the
    // dispatcher wrote the result.
    r6.v.vt = VT_I4;
    ASSERT_EQ(Call(dispatch, L"Remember", {Var(L"kept")}, &r6.v), S_OK);
    EXPECT_EQ(r6.v.vt, VT_EMPTY);
    EXPECT_EQ(bridge.last, L"kept");
    EXPECT_EQ(Call(dispatch, L"Echo", {Var(L"x")}, nullptr), S_OK);

    // A by-reference argument is read through.
    LONG referenced = 5;
    Var byRef;
    byRef.v.vt = VT_I4 | VT_BYREF;
    // The argument holds the address of the variable and not its value. Reading through it gives 1
    // + 5 = 6.
    byRef.v.plVal = &referenced;
    Var r7;
    ASSERT_EQ(Call(dispatch, L"Add", {Var(LONG(1)), byRef}, &r7.v), S_OK);
    byRef.v.vt = VT_EMPTY;  // not ours to clear
    EXPECT_EQ(r7.v.lVal, 6);

    // Objects: a script's null is no object, and no object comes back as null.
    Var r8;
    ASSERT_EQ(Call(dispatch, L"Self", {Var::Null()}, &r8.v), S_OK);
    EXPECT_EQ(r8.v.vt, VT_NULL);
    Var own;
    own.v.vt = VT_DISPATCH;
    // TRUE adds a reference, which the destructor of own gives back. Without it that release would
    // take the bridge's own reference.
    own.v.pdispVal = bridge.GetIDispatch(TRUE);
    Var r9;
    ASSERT_EQ(Call(dispatch, L"Self", {own}, &r9.v), S_OK);
    // The argument went in as VT_DISPATCH. The type of the result follows the map entry, which
    // says VT_UNKNOWN.
    ASSERT_EQ(r9.v.vt, VT_UNKNOWN);
    EXPECT_EQ(r9.v.punkVal, bridge.GetInterface(&IID_IUnknown));
}

TEST(AfxDispatch, BadCallsAnswerTheAutomationErrors) {
    CBridge bridge;
    IDispatch* dispatch = bridge.GetIDispatch(FALSE);
    Var result;
    UINT argError = 0;

    EXPECT_EQ(Call(dispatch, L"Nope", {}, &result.v), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(Call(dispatch, L"Add", {Var(LONG(1))}, &result.v), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(dispatch, L"Add", {Var(LONG(1)), Var(LONG(2)), Var(LONG(3))}, &result.v), DISP_E_BADPARAMCOUNT);
    // The second argument does not convert: rgvarg holds it at index 0.
    EXPECT_EQ(Call(dispatch, L"Add", {Var(LONG(1)), Var(L"not a number")}, &result.v, &argError), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 0u);
    EXPECT_EQ(Call(dispatch, L"Add", {Var(L"x"), Var(LONG(1))}, &result.v, &argError), DISP_E_TYPEMISMATCH);
    // Argument errors are numbered as in the reversed array: the first of two arguments lies at
    // index 2 - 1 - 0 = 1.
    EXPECT_EQ(argError, 1u);
    EXPECT_EQ(Call(dispatch, L"Remember", {Var(L"x")}, &result.v, nullptr, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);
    // Still empty, so the member was not run for a property assignment.
    EXPECT_EQ(bridge.last, L"");

    EXPECT_EQ(dispatch->Invoke(4242, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result.v, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    // The id is a valid one, but the interface argument is reserved and must be IID_NULL. That is
    // checked before the missing parameters of Echo matter.
    EXPECT_EQ(dispatch->Invoke(1, IID_IUnknown, 0, DISPATCH_METHOD, nullptr, &result.v, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    VARIANT named = {};
    named.vt = VT_BSTR;
    named.bstrVal = nullptr;
    DISPID namedId = 0;
    // One argument, and one name for it. Id 4 is Remember, which would accept this argument if it
    // came without a name.
    DISPPARAMS withNames = {&named, &namedId, 1, 1};
    EXPECT_EQ(dispatch->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &withNames, &result.v, nullptr, nullptr),
              DISP_E_NONAMEDARGS);

    // A member that throws becomes an exception for the caller, not a crash.
    EXCEPINFO info = {};
    // The callee allocates the strings in the exception record and the caller frees them, as is
    // done below. The record starts zeroed, and SysFreeString accepts null.
    EXPECT_EQ(dispatch->Invoke(77, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result.v, &info, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(result.v.vt, VT_EMPTY);
    ::SysFreeString(info.bstrSource);
    ::SysFreeString(info.bstrDescription);
}

TEST(AfxDispatch, ReferencesKeepTheObjectUntilTheLastRelease) {
    CBridge::destroyed = 0;
    auto* bridge = new CBridge;  // its own reference: 1
    IDispatch* dispatch = bridge->GetIDispatch(TRUE);
    // The count is 1 from the constructor, 2 after GetIDispatch(TRUE) and 3 here. The two
    // successful queries below each add one and are released again, so it is back at 3 before the
    // final releases.
    EXPECT_EQ(dispatch->AddRef(), 3u);

    // Every interface answers the same identity.
    IUnknown* unknown = nullptr;
    ASSERT_EQ(dispatch->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, bridge->GetInterface(&IID_IUnknown));
    IDispatch* again = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, dispatch);
    // Starts as a non-null value to show that a refused query clears the pointer, as COM requires.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(unknown->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    again->Release();
    unknown->Release();

    EXPECT_EQ(dispatch->Release(), 2u);
    EXPECT_EQ(bridge->ExternalRelease(), 1u);  // the object's own reference
    EXPECT_EQ(CBridge::destroyed, 0);
    // After this neither bridge nor dispatch may be used: the object has gone with its last
    // reference.
    EXPECT_EQ(dispatch->Release(), 0u);  // the last one deletes it
    EXPECT_EQ(CBridge::destroyed, 1);
}

TEST(AfxDispatch, AReferenceHeldPastTheObjectFailsCleanly) {
    IDispatch* dispatch = nullptr;
    {
        CBridge bridge;  // held by value, as a dialog holds its script object
        // The reference taken here outlives the bridge, which ends with the block. Later calls
        // through it must answer that the object is gone and must not reach into it.
        dispatch = bridge.GetIDispatch(TRUE);
    }
    HRESULT hr;
    IdOf(dispatch, L"Echo", &hr);
    EXPECT_EQ(hr, RPC_E_DISCONNECTED);
    Var result;
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result.v, nullptr, nullptr),
              RPC_E_DISCONNECTED);
    // The held reference still has to be given back, and it was the last one.
    EXPECT_EQ(dispatch->Release(), 0u);
}

TEST(AfxDispatch, WithoutAutomationThereIsNoIDispatch) {
    CCmdTarget plain;
    EXPECT_FALSE(plain.IsAutomationEnabled());
    EXPECT_EQ(plain.GetIDispatch(TRUE), nullptr);
    void* object = nullptr;
    EXPECT_EQ(plain.ExternalQueryInterface(&IID_IDispatch, &object), E_NOINTERFACE);
    // IUnknown is available without automation, and the query adds a reference. Releasing it
    // leaves 1, the object's own.
    EXPECT_EQ(plain.ExternalQueryInterface(&IID_IUnknown, &object), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 1u);
}
