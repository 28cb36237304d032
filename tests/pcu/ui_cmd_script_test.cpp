// The script object as a page's script reaches it: through IDispatch by name, with arguments a
// script passes (coerced), neutral answers without a front object or for a foreign document,
// and documents that are copies of the stored messages.

#include <pcu/cmessaging_system.h>
#include <pcu/pcu_files.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_xml.h>
#include <pcu/ui/javascript_ext.h>
#include <win/com.h>

#include "fake_document.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <msxml2.h>
#include <dispex.h>
#include <mshtml.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Null becomes an empty text, so recorded entries can be joined and a null BSTR compares equal to
// L"".
std::wstring Str(const wchar_t* text) { return text ? text : L""; }

// The order is part of the contract: a method's dispatch id is its position counted from 1, so
// GetOptInOutStatus, the twelfth, has id 12. A new method belongs at the end, or the ids after it
// shift.
const wchar_t* const kMethods[] = {
    L"GetNextMessageID",    L"GetNextMessage",         L"GetMessage",          L"GetMessageIDList",
    L"OnMsgDisplayed",      L"ShowMessagePreferenceUI", L"NotifyMessageTracking", L"HasMessageBeenTracked",
    L"GetHighPriorityIconPath", L"ShowMessageArchive",  L"CloseWindow",         L"GetOptInOutStatus",
    L"QualifyRelativePath", L"GetDownloadJobStatus",   L"GetMessageLocalPath", L"MessageDoNotDisplay",
    L"GetRCMessages",       L"GetRCProperties",        L"StartRCMoveWindow",   L"CheckForUpdates",
    L"IsXPathConditionValid", L"ReplacePredefinedTokens"};

// The stored messages: three, one of them hidden from filtered selections.
const wchar_t kMessages[] =
    L"<messages><message id='1' visible='yes'><title>One</title></message>"
    L"<message id='2' visible='no'><title>Two</title></message>"
    L"<message id='3' visible='yes'><title>Three</title></message></messages>";

// A front object with a real XML document behind it and recording overrides. The nodes it hands
// out are the stored ones, so a script object that passed them on without copying would let the
// tests change this document.
class ScriptFront : public CMessagingSystem {
public:
    // Needs COM to be initialized, which the fixture's apartment takes care of. The parse result
    // is not checked; a failed load would show up as empty selections in the tests.
    ScriptFront() {
        CreateXmlDocument(stored);
        VARIANT_BOOL ok = VARIANT_FALSE;
        win::Bstr xml(kMessages);
        stored->loadXML(xml.get(), &ok);
    }
    // The filtered selection leaves out message 2, the others return all three. The list is a new
    // reference that passes to the caller. The recorded text joins type and kind, so a call
    // without a type reads |all or |filtered.
    IXMLDOMNodeList* SelectMessages(const wchar_t* type, bool filtered, const wchar_t*) override {
        selections.push_back(Str(type) + (filtered ? L"|filtered" : L"|all"));
        IXMLDOMNodeList* list = nullptr;
        win::Bstr query(filtered ? L"//message[@visible='yes']" : L"//message");
        stored->selectNodes(query.get(), &list);
        return list;
    }
    void TrackActivity(const wchar_t* id, const wchar_t* source, const wchar_t* activity) override {
        tracked.push_back(Str(id) + L"|" + Str(source) + L"|" + Str(activity));
    }
    // Searches the entries TrackActivity recorded, so a message counts as tracked here only after
    // a script reported exactly the same id, source and activity.
    bool HasActivity(const wchar_t* id, const wchar_t* source, const wchar_t* activity) override {
        const std::wstring key = Str(id) + L"|" + Str(source) + L"|" + Str(activity);
        for (const auto& t : tracked)
            if (t == key) return true;
        return false;
    }
    // A job that is not known gives -1, the same value the script object answers when it has
    // nobody to ask.
    int GetQelmJobState(const wchar_t* jobId) override {
        const auto found = jobs.find(Str(jobId));
        return found == jobs.end() ? -1 : found->second;
    }
    // Knows one policy and refuses the rest. The buffer must hold at least 8 characters, opt-out
    // and its terminating null.
    bool GetPolicy(const wchar_t* name, wchar_t* buffer, DWORD* size) override {
        if (Str(name) != L"communication_option") return false;
        wcscpy_s(buffer, *size, L"opt-out");
        return true;
    }
    // Returns an int, while the script receives a flag: the 1 becomes VARIANT_TRUE.
    int CheckForUpdates(HWND owner) override {
        updateOwners.push_back(owner);
        return 1;
    }
    void SetDoNotDisplay(const wchar_t* id) override { hidden.push_back(Str(id)); }
    // A new BSTR each time, which the caller has to free.
    BSTR GetMessageFilePath(const wchar_t* relativeName) override {
        return ::SysAllocString((L"C:\\cache\\" + Str(relativeName)).c_str());
    }

    PCUXmlDocument stored;
    std::vector<std::wstring> selections, tracked, hidden;
    std::vector<HWND> updateOwners;
    // Keyed by text, so a script that passes the number 123 finds its job only if the argument was
    // converted to text first.
    std::map<std::wstring, int> jobs{{L"123", 2}};
};

// Drives the script object through IDispatch as a script engine would: look up the name, then
// invoke the id with variants. Tests read the front object's lists to see what got through.
class Script : public ::testing::Test {
protected:
    // The first data member, so COM is initialized before ext_ is built and stays so until the
    // others are destroyed.
    win::ComApartment com_;
    void SetUp() override {
        front_ = new ScriptFront;
        ext_.SetMessagingSystem(front_);
        ext_.SetOwnerWindow(owner_);
        // Asked for with FALSE, so no reference is added and none is released later. The pointer
        // is valid as long as ext_ is.
        dispatch_ = ext_.GetIDispatch(FALSE);
    }
    // Gives back the fixture's own reference. The script object is a member and is destroyed after
    // this, so its destruction must not depend on this reference.
    void TearDown() override { front_->Release(); }

    // Returns the error of the name lookup if that fails, otherwise the result of the call, so one
    // return code covers both steps.
    HRESULT Call(const wchar_t* name, std::vector<VARIANT> args, VARIANT* result, DISPID* idOut = nullptr) {
        DISPID id = DISPID_UNKNOWN;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        const HRESULT hr = dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (idOut) *idOut = id;
        if (FAILED(hr)) return hr;
        // DISPPARAMS holds arguments last to first. A call with 7, Center, View has to be stored
        // as View, Center, 7, or the method would receive the id and the activity swapped.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        return dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, nullptr,
                                 nullptr);
    }
    static VARIANT Text(const wchar_t* text) {
        VARIANT v;
        ::VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = ::SysAllocString(text);
        return v;  // freed with the process: tests are short
    }
    static VARIANT Number(LONG n) {
        VARIANT v;
        ::VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = n;
        return v;
    }
    // For methods that answer with a text. The call itself must return S_OK, and a result of
    // another type comes back as its type number, such as <vt 3> for a VT_I4, so it cannot be
    // mistaken for an empty text. The result is freed with the wrapper.
    std::wstring CallText(const wchar_t* name, std::vector<VARIANT> args = {}) {
        win::Variant result;
        EXPECT_EQ(S_OK, Call(name, std::move(args), result.put()));
        return result.get().vt == VT_BSTR ? Str(result.get().bstrVal) : L"<vt " + std::to_wstring(result.get().vt) + L">";
    }

    HWND owner_ = reinterpret_cast<HWND>(0x4321);
    ScriptFront* front_ = nullptr;
    CJavascriptExt ext_;
    IDispatch* dispatch_ = nullptr;
};

// Each name is looked up twice, as listed and in lower case, and both must give the same id. Ids
// that depended on spelling or on the order of first use would fail here.
TEST_F(Script, NamesBindWithoutCaseToDispidsInTableOrder) {
    DISPID expected = 1;
    for (const wchar_t* name : kMethods) {
        std::wstring lower(name);
        // Changes the string's own buffer in place, which works because lower-casing keeps the
        // length.
        CharLowerW(lower.data());
        for (std::wstring spelled : {std::wstring(name), lower}) {
            DISPID id = 0;
            LPOLESTR names[] = {spelled.data()};
            EXPECT_EQ(S_OK, dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)) << spelled;
            EXPECT_EQ(expected, id) << spelled;
        }
        ++expected;
    }
    DISPID id = 0;
    // Differs from the existing GetMessage by one letter at its end, so a lookup by prefix would
    // wrongly find something.
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"GetMessages")};
    EXPECT_EQ(DISP_E_UNKNOWNNAME, dispatch_->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_USER_DEFAULT, &id));
}

TEST_F(Script, ForwardsToTheFrontObjectWithScriptArgumentsCoerced) {
    // A number where a text is expected, and texts where a number or a flag is.
    win::Variant state;
    // The number 123 must become the text 123 to match the job's key; the state 2 then returns as
    // a VT_I4.
    EXPECT_EQ(S_OK, Call(L"GetDownloadJobStatus", {Number(123)}, state.put()));
    EXPECT_EQ(VT_I4, state.get().vt);
    EXPECT_EQ(2, state.get().lVal);
    win::Variant unknownJob;
    EXPECT_EQ(S_OK, Call(L"GetDownloadJobStatus", {Text(L"999")}, unknownJob.put()));
    EXPECT_EQ(-1, unknownJob.get().lVal);

    // The id arrives as a number and is recorded as the text 7. The following query passes the
    // same id as a text and finds the entry, so both forms end up alike.
    EXPECT_EQ(S_OK, Call(L"NotifyMessageTracking", {Number(7), Text(L"Center"), Text(L"View")}, nullptr));
    EXPECT_EQ((std::vector<std::wstring>{L"7|Center|View"}), front_->tracked);
    win::Variant tracked;
    EXPECT_EQ(S_OK, Call(L"hasmessagebeentracked", {Text(L"7"), Text(L"Center"), Text(L"View")}, tracked.put()));
    EXPECT_EQ(VT_BOOL, tracked.get().vt);
    EXPECT_EQ(VARIANT_TRUE, tracked.get().boolVal);

    // The ids are joined with semicolons. Message 2 is absent, which shows that the list is made
    // from the filtered selection.
    EXPECT_EQ(L"1;3", CallText(L"GetMessageIDList"));
    EXPECT_EQ(L"opt-out", CallText(L"GetOptInOutStatus"));
    EXPECT_EQ(L"C:\\cache\\5\\body.htm", CallText(L"QualifyRelativePath", {Text(L"5\\body.htm")}));
    EXPECT_EQ(L"run 4", CallText(L"ReplacePredefinedTokens", {Text(L"run <RuntimeEvent>")}));
    // A result that would not fit in 260 characters leaves the text as it was.
    const std::wstring longText = std::wstring(250, L'x') + L"<RuntimeEvent><RuntimeEvent><RuntimeEvent>";
    EXPECT_EQ(longText, CallText(L"ReplacePredefinedTokens", {Text(longText.c_str())}));

    win::Variant updates;
    EXPECT_EQ(S_OK, Call(L"CheckForUpdates", {}, updates.put()));
    EXPECT_EQ(VARIANT_TRUE, updates.get().boolVal);
    // The window given to SetOwnerWindow in SetUp is passed on, so the front object can show its
    // own windows over the right one.
    EXPECT_EQ((std::vector<HWND>{owner_}), front_->updateOwners);
    EXPECT_EQ(S_OK, Call(L"MessageDoNotDisplay", {Text(L"3")}, nullptr));
    EXPECT_EQ((std::vector<std::wstring>{L"3"}), front_->hidden);
    // A missing argument is an error of the call, unlike a missing front object, which gives a
    // neutral answer and S_OK.
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, Call(L"MessageDoNotDisplay", {}, nullptr));
}

TEST_F(Script, ResourceCenterMessagesAreCopiesInADocumentOfTheirOwn) {
    // The first round asks for all messages and the second for the filtered ones, which gives 3
    // and 2. The second round also runs after the first has changed its copy.
    for (const bool all : {true, false}) {
        win::Variant result;
        VARIANT flag;
        ::VariantInit(&flag);
        flag.vt = VT_I4;  // a script's 1 or 0
        flag.lVal = all ? 1 : 0;
        ASSERT_EQ(S_OK, Call(L"GetRCMessages", {flag}, result.put()));
        // The result has to be an object that a script can query, and it must have a root element
        // named messages, whatever document the nodes came from.
        ASSERT_EQ(VT_UNKNOWN, result.get().vt);
        win::ComPtr<IXMLDOMDocument2> document;
        ASSERT_EQ(S_OK, result.get().punkVal->QueryInterface(IID_IXMLDOMDocument2, document.put_void()));
        win::ComPtr<IXMLDOMNodeList> messages;
        win::Bstr query(L"/messages/message");
        ASSERT_EQ(S_OK, document->selectNodes(query.get(), messages.put()));
        long count = 0;
        messages->get_length(&count);
        EXPECT_EQ(all ? 3 : 2, count);
        // Changing the copy changes nothing stored.
        win::ComPtr<IXMLDOMNode> first;
        messages->get_item(0, first.put());
        win::ComPtr<IXMLDOMElement> element;
        first->QueryInterface(IID_IXMLDOMElement, element.put_void());
        win::Bstr name(L"id");
        win::Variant value(L"changed");
        // Renames the copy's id. If this node were the stored one, the query for id 1 after the
        // loop would find nothing.
        element->setAttribute(name.get(), value.get());
    }
    EXPECT_EQ((std::vector<std::wstring>{L"|all", L"|filtered"}), front_->selections);
    win::ComPtr<IXMLDOMNode> stillOne;
    win::Bstr query(L"//message[@id='1']");
    // MSXML returns S_FALSE when nothing matches, so S_OK already means that the message was
    // found.
    EXPECT_EQ(S_OK, front_->stored->selectSingleNode(query.get(), stillOne.put()));
    EXPECT_TRUE(stillOne);
}

// Runs the same calls for two reasons to refuse: round 0 has no front object, round 1 has one but
// a location check that turns down each document. A page's script must see no error in either
// case, so the calls return S_OK with values that mean nothing.
TEST_F(Script, NeutralAnswersWithoutAFrontObjectOrForAForeignDocument) {
    CJavascriptExt bare;
    for (int round = 0; round < 2; ++round) {
        CJavascriptExt& ext = round == 0 ? bare : ext_;
        if (round == 1) ext_.SetLocationCheck([](const wchar_t*) { return false; });
        IDispatch* saved = dispatch_;
        // Call and CallText go through dispatch_, so it is pointed at the object under test for
        // the round and set back at its end.
        dispatch_ = ext.GetIDispatch(FALSE);
        SCOPED_TRACE(round == 0 ? "no front object" : "foreign document");
        EXPECT_EQ(L"", CallText(L"GetNextMessageID"));
        EXPECT_EQ(L"", CallText(L"GetMessageIDList"));
        EXPECT_EQ(L"", CallText(L"GetOptInOutStatus"));
        EXPECT_EQ(L"", CallText(L"GetMessageLocalPath", {Text(L"1")}));
        // The token stays as written. With a front object and an accepted page it would become 4.
        EXPECT_EQ(L"<RuntimeEvent>", CallText(L"ReplacePredefinedTokens", {Text(L"<RuntimeEvent>")}));
        for (const wchar_t* objectMethod : {L"GetNextMessage", L"GetRCProperties"}) {
            win::Variant object;
            EXPECT_EQ(S_OK, Call(objectMethod, {}, object.put()));
            EXPECT_TRUE(object.get().vt == VT_NULL || object.get().vt == VT_EMPTY) << objectMethod;
        }
        win::Variant rc, path, state, tracked;
        EXPECT_EQ(S_OK, Call(L"GetRCMessages", {Number(1)}, rc.put()));
        EXPECT_TRUE(rc.get().vt == VT_NULL || rc.get().vt == VT_EMPTY);
        EXPECT_EQ(S_OK, Call(L"QualifyRelativePath", {Text(L"a")}, path.put()));
        // Accepts a result that is no text as well as a null BSTR; either one means that no path
        // was given.
        EXPECT_TRUE(path.get().vt != VT_BSTR || !path.get().bstrVal);
        EXPECT_EQ(S_OK, Call(L"GetDownloadJobStatus", {Text(L"123")}, state.put()));
        // Job 123 exists in the front object with state 2, so -1 proves in round 1 that it was not
        // asked.
        EXPECT_EQ(-1, state.get().lVal);
        EXPECT_EQ(S_OK, Call(L"HasMessageBeenTracked", {Text(L"7"), Text(L"a"), Text(L"b")}, tracked.put()));
        EXPECT_EQ(VARIANT_FALSE, tracked.get().boolVal);
        EXPECT_EQ(S_OK, Call(L"NotifyMessageTracking", {Text(L"7"), Text(L"Center"), Text(L"View")}, nullptr));
        EXPECT_EQ(S_OK, Call(L"CheckForUpdates", {}, nullptr));
        dispatch_ = saved;
    }
    // The calls above returned S_OK, so these empty lists are what shows that nothing reached the
    // front object in round 1.
    EXPECT_TRUE(front_->tracked.empty());
    EXPECT_TRUE(front_->updateOwners.empty());
    EXPECT_TRUE(front_->selections.empty());
}

// What a script engine hands the object it calls: a service provider of the calling page,
// whose window leads to its document and location (here the window of a jscript page).
class CallingPage : public IServiceProvider {
public:
    // The page's location is the one thing the tests vary; the document itself is an empty page.
    explicit CallingPage(const std::wstring& location) : page_(L"<html><body></body></html>", nullptr, nullptr, location) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Hands out the pointer without counting, which fits the constant counts below: the object
        // is a local of the test and outlives the calls made with it.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IServiceProvider)) {
            *out = static_cast<IServiceProvider*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** out) override {
        *out = nullptr;
        // Answers just one request, the window service as an IDispatch. The script object has to
        // go from there through the window to the location, as it would with a real page.
        if (!IsEqualGUID(service, IID_IHTMLWindow2) || !IsEqualIID(iid, IID_IDispatch)) return E_NOINTERFACE;
        *out = page_.GetWindow();
        return *out ? S_OK : E_NOINTERFACE;
    }

private:
    uitest::FakeDocument page_;
};

// The check is called with the location of the page behind each InvokeEx, so one script object can
// serve a library page and refuse a foreign frame at the same time.
TEST_F(Script, TheCheckHearsTheLocationOfThePageThatCallsThroughInvokeEx) {
    std::vector<std::wstring> asked;
    // The location is null if the caller cannot be determined. This check treats null as foreign,
    // and the record keeps it apart from an empty location.
    ext_.SetLocationCheck([&](const wchar_t* location) {
        asked.push_back(location ? location : L"(not said)");
        return location && std::wstring(location) == L"file:///C:/library/page.htm";
    });
    win::ComPtr<IDispatchEx> script;
    ASSERT_EQ(S_OK, dispatch_->QueryInterface(IID_IDispatchEx, script.put_void()));
    win::Bstr name(L"getoptinoutstatus");
    DISPID id = DISPID_UNKNOWN;
    // The flag asks for a case-sensitive match and the name is in lower case, yet the id is found.
    // Names bind without regard to case whatever the engine requests.
    ASSERT_EQ(S_OK, script->GetDispID(name.get(), fdexNameCaseSensitive, &id));
    EXPECT_EQ(12, id);
    // Makes the same call with a different caller each time, so differences in the answers come
    // from the caller alone.
    auto call = [&](IServiceProvider* caller) {
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        win::Variant result;
        EXPECT_EQ(S_OK, script->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, result.put(), nullptr, caller));
        return result.get().vt == VT_BSTR ? Str(result.get().bstrVal) : L"<vt " + std::to_wstring(result.get().vt) + L">";
    };
    CallingPage library(L"file:///C:/library/page.htm"), other(L"http://ads.invalid/frame.htm");
    EXPECT_EQ(L"opt-out", call(&library));
    EXPECT_EQ(L"", call(&other));
    // Without a service provider there is no page to ask about, and the answer is the same neutral
    // one a foreign page gets.
    EXPECT_EQ(L"", call(nullptr));
    // One question per call, in the order of the calls. The lookup of the name before them asked
    // nothing.
    EXPECT_EQ((std::vector<std::wstring>{L"file:///C:/library/page.htm", L"http://ads.invalid/frame.htm", L"(not said)"}),
              asked);
    // The same object: one identity whichever interface a script holds.
    win::ComPtr<IUnknown> a, b;
    dispatch_->QueryInterface(IID_IUnknown, a.put_void());
    script->QueryInterface(IID_IUnknown, b.put_void());
    // COM requires one IUnknown pointer per object, whichever interface it is asked from; script
    // engines rely on it to compare objects.
    EXPECT_EQ(a.get(), b.get());
}

// The interface a script holds and the C++ object behind it end at different times. After the
// object is deleted the interface remains valid memory, and its methods return RPC_E_DISCONNECTED
// until the last reference is released.
TEST(ScriptObjectLife, AScriptsReferenceOutlivesTheObjectAndThenOnlyFails) {
    win::ComApartment com;
    // Allocated with new so that the test decides when it goes; a local would outlive the calls
    // below.
    auto* ext = new CJavascriptExt;
    win::ComPtr<IDispatchEx> script;
    ASSERT_EQ(S_OK, ext->GetIDispatch(FALSE)->QueryInterface(IID_IDispatchEx, script.put_void()));
    delete ext;  // as the dialog deletes it while a page still holds window.external
    win::Bstr name(L"GetOptInOutStatus");
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(RPC_E_DISCONNECTED, script->GetDispID(name.get(), 0, &id));
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // The id is given directly because the lookup no longer works. A script that fetched its id
    // earlier would arrive here in the same way.
    EXPECT_EQ(RPC_E_DISCONNECTED, script->InvokeEx(1, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr));
    win::ComPtr<IUnknown> other;
    EXPECT_EQ(RPC_E_DISCONNECTED, script->QueryInterface(IID_IUnknown, other.put_void()));
    script.reset();  // the last reference: nothing is left behind, nothing freed twice
}

// The real front object over a message cache of its own: the nodes scripts get are copies.
class ScriptOverCache : public ::testing::Test {
protected:
    // The order matters: registry values first, then the front object, its product core, a first
    // load that settles the folder, the file in that folder, and a second load that reads it. The
    // script object is connected last.
    void SetUp() override {
        key_ = L"Software\\SnarvTests\\ui_cmd_script\\cache";
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"License", L"UiScript");
        PCURegWriteString(HKEY_LOCAL_MACHINE, key_.c_str(), L"SourceID", L"S9");
        // The reference belongs to the fixture and is released in TearDown, which tests for null
        // because an assertion here can end SetUp early.
        front_ = static_cast<CMessagingSystem*>(CreateMessagingSystem());
        ASSERT_EQ(1, front_->Init(L"ctx"));
        ASSERT_NE(nullptr, front_->CreateProductCore(L"", L"Snarv.pcd", L"", L"pcuui.dll", key_.c_str(), L"",
                                                     L"Capture17"));
        // A first load points the message handler at its folder (the common cache while the
        // user's has no file).
        front_->ReloadMessages();
        wchar_t folder[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        // The folder is taken from the front object instead of being assumed, so the file lands
        // where the next load looks for it.
        ASSERT_TRUE(front_->GetMessagesFolder(folder, &size));
        folder_ = folder;
        ASSERT_FALSE(folder_.empty());
        PCUCreateDirectoryTree(folder);
        // Two messages are the least that let the sequencer move from one to another. Message 11
        // has the higher timestamp, 3 against 2.
        const std::string xml =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><messages>"
            "<message id=\"11\" type=\"Info\" modified-timestamp=\"3\" title=\"Newest\"/>"
            "<message id=\"12\" type=\"Info\" modified-timestamp=\"2\" title=\"Older\"/></messages>";
        // CREATE_ALWAYS replaces a file left by an earlier run, so the tests see exactly these two
        // messages.
        HANDLE file = ::CreateFileW((folder_ + L"\\Messages.xml").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        DWORD written = 0;
        ::WriteFile(file, xml.data(), static_cast<DWORD>(xml.size()), &written, nullptr);
        ::CloseHandle(file);
        front_->ReloadMessages();
        ext_.SetMessagingSystem(front_);
    }
    void TearDown() override {
        if (front_) front_->Release();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    }
    static std::wstring Title(IUnknown* object) {
        win::ComPtr<IXMLDOMElement> element;
        if (!object || FAILED(object->QueryInterface(IID_IXMLDOMElement, element.put_void()))) return L"<none>";
        win::Bstr name(L"title");
        win::Variant value;
        element->getAttribute(name.get(), value.put());
        return value.get().vt == VT_BSTR ? Str(value.get().bstrVal) : L"<no title>";
    }

    win::ComApartment com_;
    std::wstring key_, folder_;
    CMessagingSystem* front_ = nullptr;
    CJavascriptExt ext_;
};

// Changes as much as a script can reach from the object it was given, then fetches the message
// again to see whether the store was touched.
TEST_F(ScriptOverCache, StoredMessagesReachScriptsOnlyAsCopies) {
    BSTR id = ::SysAllocString(L"11");
    // GetMessage returns a reference that the caller owns. Attaching takes it over without adding
    // another, so it is released once.
    win::ComPtr<IUnknown> first = win::ComPtr<IUnknown>::attach(ext_.GetMessage(id));
    ASSERT_TRUE(first);
    EXPECT_EQ(L"Newest", Title(first.get()));
    // The script changes its copy and even its document: the stored message stays.
    win::ComPtr<IXMLDOMElement> element;
    ASSERT_EQ(S_OK, first->QueryInterface(IID_IXMLDOMElement, element.put_void()));
    win::Bstr name(L"title");
    win::Variant changed(L"Changed");
    element->setAttribute(name.get(), changed.get());
    win::ComPtr<IXMLDOMDocument> owner;
    ASSERT_EQ(S_OK, element->get_ownerDocument(owner.put()));
    win::ComPtr<IXMLDOMElement> root;
    // A copied node need not be the root of a document, so both the call and the pointer are
    // checked. If there is a root, removing it is the strongest change a script could make from
    // here.
    if (SUCCEEDED(owner->get_documentElement(root.put())) && root) {
        win::ComPtr<IXMLDOMNode> removed;
        owner->removeChild(root.get(), removed.put());
    }
    win::ComPtr<IUnknown> again = win::ComPtr<IUnknown>::attach(ext_.GetMessage(id));
    EXPECT_EQ(L"Newest", Title(again.get()));
    win::ComPtr<IXMLDOMNode> stored = win::ComPtr<IXMLDOMNode>::attach(front_->FindMessage(L"11"));
    ASSERT_TRUE(stored);
    win::ComPtr<IUnknown> storedUnknown;
    stored->QueryInterface(IID_IUnknown, storedUnknown.put_void());
    // Interface pointers of one object may differ, so both sides are compared by their IUnknown,
    // which COM guarantees to be the same for one object. Unequal pointers mean that the script
    // holds a separate node.
    EXPECT_NE(storedUnknown.get(), again.get());
    ::SysFreeString(id);

    // The next-message pair asks the sequencer twice: it moves on between them.
    BSTR nextId = ext_.GetNextMessageID();
    // A second request to the sequencer, not the message whose id was just returned.
    win::ComPtr<IUnknown> next = win::ComPtr<IUnknown>::attach(ext_.GetNextMessage());
    ASSERT_TRUE(next);
    const std::wstring firstId = Str(nextId);
    ::SysFreeString(nextId);
    EXPECT_TRUE(firstId == L"11" || firstId == L"12") << firstId;
    // With two messages the second request gives the other one. Which comes first is not fixed, so
    // the expected title follows from the first id: 11 is followed by Older, 12 by Newest.
    EXPECT_EQ(firstId == L"11" ? L"Older" : L"Newest", Title(next.get()));
}

}  // namespace
