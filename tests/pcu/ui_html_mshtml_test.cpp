// The MSHTML document adapter over fake engine objects: elements by id, tags, the "options"
// form's boxes, the "Content" frame, title and script object, failing calls and reference counts.

#include <gtest/gtest.h>

#include "ui_html_mshtml_fakes.h"

#include <pcu/ui/browser_view.h>

#include <functional>
#include <memory>
#include <string>

using mshtmlfake::Document;
using mshtmlfake::Element;
using mshtmlfake::Kind;
using mshtmlfake::Pool;
using mshtmlfake::Slot;

namespace {

// The fakes place each handler in a raw vtable by the index Slot computes, so a wrong index would
// answer a different method. The expected values count upward through inheritance: IUnknown takes
// 0 to 2, IDispatch 3 to 6 with Invoke last, and the document interfaces go on from 7.
TEST(MshtmlFakeTest, SlotsOfVirtualMembersFollowTheVtable) {
    // The pointer type is spelled out so that the REFIID, void** form is chosen even where the
    // header overloads QueryInterface with a template.
    EXPECT_EQ(Slot<HRESULT (IUnknown::*)(REFIID, void**)>(&IUnknown::QueryInterface), 0u);
    EXPECT_EQ(Slot(&IUnknown::AddRef), 1u);
    EXPECT_EQ(Slot(&IUnknown::Release), 2u);
    EXPECT_EQ(Slot(&IDispatch::Invoke), 6u);
    // IHTMLDocument2 derives from IHTMLDocument, whose one method (Script) comes first.
    EXPECT_EQ(Slot(&IHTMLDocument2::get_Script), 7u);
    EXPECT_EQ(Slot(&IHTMLDocument2::get_all), 8u);
}

// Each test gets a fresh pool, one document with both views and a slot for the adapter. Fakes live
// until the pool goes, so the plain references and pointers to them that tests keep stay valid for
// the whole test.
class MshtmlDocumentTest : public ::testing::Test {
protected:
    // The adapter has to go before the count is read: references it still held would be listed,
    // for example as "document=3". A test that leaves the member null passes through the reset
    // unharmed.
    void TearDown() override {
        adapter.reset();
        EXPECT_EQ(pool.Unbalanced(), "");
    }
    // Hands over the first interface the fake was given: IHTMLDocument2 when it has one, otherwise
    // IHTMLDocument3. The other view can then be reached only through QueryInterface. The count
    // check must wait until the returned adapter is gone.
    std::shared_ptr<IPageDocument> Open(Document& d) { return PCUCreateMshtmlDocument(d.Dispatch()); }

    Pool pool;
    // Built from the pool, so it has to stay declared after it: members are initialized in
    // declaration order.
    Document& doc = pool.Make<Document>();
    std::shared_ptr<IPageDocument> adapter;
};

TEST_F(MshtmlDocumentTest, OnlyADocumentMakesAnAdapter) {
    EXPECT_EQ(PCUCreateMshtmlDocument(nullptr), nullptr);
    // A Node fake answers only for IUnknown and IDispatch; asking it for either document interface
    // gives E_NOINTERFACE.
    Element& node = pool.Make<Element>(Kind::Node, L"plain", L"");
    EXPECT_EQ(PCUCreateMshtmlDocument(node.Dispatch()), nullptr);
    // Checked here as well as in TearDown, to tie a leaked reference to the refused creation and
    // not to the adapters made below.
    EXPECT_EQ(pool.Unbalanced(), "");

    // Either view is enough; what needs the other answers false.
    Document& only3 = pool.Make<Document>(false, true);
    only3.Add(Kind::Element, L"a", L"DIV");
    auto doc3 = Open(only3);
    ASSERT_NE(doc3, nullptr);
    EXPECT_TRUE(doc3->HasElement(L"a"));
    // A marker value: after a failed call it shows that the caller's string was neither cleared
    // nor overwritten.
    std::wstring title = L"unchanged";
    EXPECT_FALSE(doc3->GetTitle(title));
    EXPECT_EQ(title, L"unchanged");
    EXPECT_EQ(doc3->GetScript(), nullptr);
    // Null although the fake does answer for IDispatch: without IHTMLDocument2 there is no
    // document pointer to give out.
    EXPECT_EQ(doc3->GetDispatch(), nullptr);
    doc3.reset();

    Document& only2 = pool.Make<Document>(true, false);
    only2.title = L"Two";
    only2.Add(Kind::Element, L"a", L"DIV");
    // This local adapter needs no reset: it is destroyed when the test body ends, which is before
    // TearDown counts references.
    auto doc2 = Open(only2);
    ASSERT_NE(doc2, nullptr);
    EXPECT_TRUE(doc2->GetTitle(title));
    EXPECT_EQ(title, L"Two");
    // The element is in the document, but looking up an id takes getElementById, which belongs to
    // the absent IHTMLDocument3.
    EXPECT_FALSE(doc2->HasElement(L"a"));
    std::wstring id = L"unchanged";
    EXPECT_FALSE(doc2->FindElementByTagName(L"DIV", id));
    EXPECT_EQ(id, L"unchanged");
}

TEST_F(MshtmlDocumentTest, ReadsElementsById) {
    Element& para = doc.Add(Kind::Element, L"para", L"P");
    para.text = L"Hello there";
    para.html = L"<i>Hello</i> there";
    // Present but without content: the reads must answer true and replace the marker with an empty
    // string, which keeps "empty" apart from "not found".
    doc.Add(Kind::Element, L"empty", L"SPAN");
    doc.Add(Kind::Node, L"comment", L"");  // a node with an id that is no element
    adapter = Open(doc);
    ASSERT_NE(adapter, nullptr);

    // One row drives all three lookups by id. When found is false, text and html are null and are
    // never compared; the marker is expected in their place.
    struct Case {
        const wchar_t* id;
        bool found;
        const wchar_t* text;
        const wchar_t* html;
    } cases[] = {
        {L"para", true, L"Hello there", L"<i>Hello</i> there"},
        {L"empty", true, L"", L""},
        {L"missing", false, nullptr, nullptr},
        {L"comment", false, nullptr, nullptr},
        {L"", false, nullptr, nullptr},
        {nullptr, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id ? mshtmlfake::Narrow(c.id) : "(null)");
        std::wstring text = L"unchanged", html = L"unchanged";
        EXPECT_EQ(adapter->HasElement(c.id), c.found);
        EXPECT_EQ(adapter->GetElementText(c.id, text), c.found);
        EXPECT_EQ(adapter->GetElementInnerHTML(c.id, html), c.found);
        EXPECT_EQ(text, c.found ? c.text : L"unchanged");
        EXPECT_EQ(html, c.found ? c.html : L"unchanged");
    }
}

TEST_F(MshtmlDocumentTest, WritesInnerHtmlAndClicks) {
    Element& para = doc.Add(Kind::Element, L"para", L"P");
    para.html = L"old";
    Element& button = doc.Add(Kind::Element, L"pcubtncancel", L"A");
    adapter = Open(doc);

    EXPECT_TRUE(adapter->SetElementInnerHTML(L"para", L"<b>new</b>"));
    EXPECT_EQ(para.html, L"<b>new</b>");
    // Null means empty content, not a failure: the old markup is replaced by an empty string.
    EXPECT_TRUE(adapter->SetElementInnerHTML(L"para", nullptr));
    EXPECT_EQ(para.html, L"");
    EXPECT_FALSE(adapter->SetElementInnerHTML(L"missing", L"x"));

    EXPECT_TRUE(adapter->ClickElement(L"pcubtncancel"));
    // The second click shows that each call produces exactly one click on the element, giving 2 in
    // total.
    EXPECT_TRUE(adapter->ClickElement(L"pcubtncancel"));
    EXPECT_EQ(button.clicks, 2);
    EXPECT_FALSE(adapter->ClickElement(L"missing"));
    EXPECT_FALSE(adapter->ClickElement(nullptr));
    // The clicks on a missing and a null id must not have landed on some other element.
    EXPECT_EQ(para.clicks, 0);
}

TEST_F(MshtmlDocumentTest, FindsTheFirstElementOfATag) {
    // Its tag matches, so it sits at position 0 of the INPUT collection; the adapter has to move
    // on to position 1 to reach "first".
    doc.Add(Kind::Node, L"not-an-element", L"INPUT");  // skipped: no IHTMLElement
    doc.Add(Kind::CheckBox, L"first", L"INPUT");
    doc.Add(Kind::Element, L"second", L"INPUT");
    // An element without an id still counts as found, so a caller must go by the return value and
    // not by whether the id is empty.
    doc.Add(Kind::Element, L"", L"IMG");
    adapter = Open(doc);

    struct Case {
        const wchar_t* tag;
        bool found;
        const wchar_t* id;
    } cases[] = {
        {L"INPUT", true, L"first"}, {L"input", true, L"first"}, {L"IMG", true, L""},
        {L"TABLE", false, nullptr}, {nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag ? mshtmlfake::Narrow(c.tag) : "(null)");
        std::wstring id = L"unchanged";
        EXPECT_EQ(adapter->FindElementByTagName(c.tag, id), c.found);
        EXPECT_EQ(id, c.found ? c.id : L"unchanged");
    }
}

TEST_F(MshtmlDocumentTest, DescribesTheElementsTagAndType) {
    Element& password = doc.Add(Kind::Element, L"pw", L"INPUT");
    password.type = L"password";
    Element& area = doc.Add(Kind::Element, L"area", L"TEXTAREA");
    Element& node = doc.Add(Kind::Node, L"text", L"");
    adapter = Open(doc);

    std::wstring tag;
    VARIANT type;
    ::VariantInit(&type);
    ASSERT_TRUE(adapter->DescribeElement(password.Dispatch(), tag, &type));
    EXPECT_EQ(tag, L"INPUT");
    ASSERT_EQ(V_VT(&type), VT_BSTR);
    EXPECT_STREQ(V_BSTR(&type), L"password");
    EXPECT_EQ(password.askedAttribute, L"type");
    EXPECT_EQ(password.askedFlags, 0);
    ::VariantClear(&type);

    // No attribute: what the engine says (VT_NULL), still a described element.
    ASSERT_TRUE(adapter->DescribeElement(area.Dispatch(), tag, &type));
    EXPECT_EQ(tag, L"TEXTAREA");
    EXPECT_EQ(V_VT(&type), VT_NULL);

    // The attribute cannot be read: the element is still described, the type stays empty.
    area.failing = {"getAttribute"};
    // The VARIANT still holds VT_NULL from the call before, and the failing fake returns without
    // touching its output. VT_EMPTY can therefore only come from the adapter resetting the
    // caller's VARIANT itself.
    ASSERT_TRUE(adapter->DescribeElement(area.Dispatch(), tag, &type));
    EXPECT_EQ(V_VT(&type), VT_EMPTY);
    // Without a VARIANT only the tag is read.
    ASSERT_TRUE(adapter->DescribeElement(password.Dispatch(), tag, nullptr));
    EXPECT_EQ(tag, L"INPUT");

    tag = L"unchanged";
    EXPECT_FALSE(adapter->DescribeElement(node.Dispatch(), tag, &type));
    EXPECT_FALSE(adapter->DescribeElement(nullptr, tag, &type));
    // Assigning replaces the whole set, so getAttribute works again and the tag name is the only
    // thing that fails.
    area.failing = {"get_tagName"};
    EXPECT_FALSE(adapter->DescribeElement(area.Dispatch(), tag, &type));
    EXPECT_EQ(tag, L"unchanged");
    ::VariantClear(&type);
}

TEST_F(MshtmlDocumentTest, ReadsAndSetsTheOptionsFormsBoxes) {
    Element& form = doc.Add(Kind::Form, L"Options", L"FORM");  // the id compares without case
    Element& all = doc.AddBox(form, L"allmsgschbx", true);
    Element& update = doc.AddBox(form, L"autoupdateschbx", false);
    // The form does find this control by name, but it has no IHTMLInputElement, so the lookup
    // succeeds and the step to a check box fails.
    Element& note = doc.Add(Kind::Element, L"", L"SPAN");
    note.name = L"note";
    // Added by hand because Add only puts an element into the document; AddBox is what links a
    // control to its form.
    form.items.push_back(&note);
    adapter = Open(doc);

    bool checked = false;
    EXPECT_TRUE(adapter->GetOptionsCheckBox(L"allmsgschbx", checked));
    EXPECT_TRUE(checked);
    EXPECT_TRUE(adapter->GetOptionsCheckBox(L"autoupdateschbx", checked));
    EXPECT_FALSE(checked);

    EXPECT_TRUE(adapter->SetOptionsCheckBox(L"allmsgschbx", false));
    EXPECT_TRUE(adapter->SetOptionsCheckBox(L"autoupdateschbx", true));
    EXPECT_FALSE(all.checked);
    EXPECT_TRUE(update.checked);

    // Not an input, not in the form, no name.
    for (const wchar_t* name : {L"note", L"missing", static_cast<const wchar_t*>(nullptr)}) {
        SCOPED_TRACE(name ? mshtmlfake::Narrow(name) : "(null)");
        // Starts as true so that a failed read that wrote false would be noticed.
        checked = true;
        EXPECT_FALSE(adapter->GetOptionsCheckBox(name, checked));
        EXPECT_TRUE(checked);
        EXPECT_FALSE(adapter->SetOptionsCheckBox(name, false));
    }
}

// Which form counts as "options": the forms collection in order, the last match wins, and the
// walk ends at the first entry that is no element.
TEST_F(MshtmlDocumentTest, ChoosesTheLastOptionsFormBeforeANonElement) {
    // Owned by the pool and in no document's element list; rows push it straight into the forms
    // collection, which Add would not do for this kind.
    Element& stranger = pool.Make<Element>(Kind::Node, L"stray", L"");
    struct Case {
        const char* what;
        std::function<Element*(Document&)> build;  // the box that must change; null: none
    } cases[] = {
        {"two options forms: the last",
         [](Document& d) {
             Element& first = d.Add(Kind::Form, L"options", L"FORM");
             d.AddBox(first, L"box", true);
             Element& second = d.Add(Kind::Form, L"OPTIONS", L"FORM");
             return &d.AddBox(second, L"box", true);
         }},
        {"another form before",
         [](Document& d) {
             Element& prefs = d.Add(Kind::Form, L"prefs", L"FORM");
             d.AddBox(prefs, L"box", true);
             Element& options = d.Add(Kind::Form, L"options", L"FORM");
             return &d.AddBox(options, L"box", true);
         }},
        {"an options element that is no form after the form",
         [](Document& d) {
             Element& options = d.Add(Kind::Form, L"options", L"FORM");
             Element* box = &d.AddBox(options, L"box", true);
             Element& div = d.Add(Kind::Element, L"options", L"DIV");
             // Add lists only Form kinds under "forms", so the DIV is pushed by hand. Its id
             // matches, yet having no form interface it must not displace the form found earlier.
             d.forms.push_back(&div);
             return box;
         }},
        {"a non-element after the form",
         [&stranger](Document& d) {
             Element& options = d.Add(Kind::Form, L"options", L"FORM");
             Element* box = &d.AddBox(options, L"box", true);
             d.forms.push_back(&stranger);
             // Also named "options" and last in the list, but it stands behind the non-element, so
             // the walk never gets to it.
             Element& later = d.Add(Kind::Form, L"options", L"FORM");
             d.AddBox(later, L"box", true);
             return box;
         }},
        {"a non-element before the form",
         [&stranger](Document& d) {
             d.forms.push_back(&stranger);
             Element& options = d.Add(Kind::Form, L"options", L"FORM");
             d.AddBox(options, L"box", true);
             // The walk stops at position 0, before any form was seen, so the call answers false
             // and the box stays checked.
             return static_cast<Element*>(nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document& page = pool.Make<Document>();
        Element* expected = c.build(page);
        auto opened = Open(page);
        EXPECT_EQ(opened->SetOptionsCheckBox(L"box", false), expected != nullptr);
        for (Element* e : page.elements) {
            if (e->kind == Kind::CheckBox) {
                // Every box starts checked and the call clears one, so only the expected box may
                // read false. With a null expectation the comparison holds for each box, and all
                // must still be checked.
                EXPECT_EQ(e->checked, e != expected);
            }
        }
        opened.reset();
        EXPECT_EQ(pool.Unbalanced(), "");
    }
}

TEST_F(MshtmlDocumentTest, ReadsAndSetsTheContentFramesSource) {
    doc.Add(Kind::Element, L"header", L"DIV");
    // The empty id leaves the name as the only match, while the frame below matches by id; both
    // ways have to count.
    Element& frame = doc.Add(Kind::Frame, L"", L"IFRAME");
    frame.name = L"Content";
    frame.src = L"page1.htm";
    // For two matches the fake's item answers E_NOTIMPL when asked by name without an index, so
    // the adapter has to ask for a particular one.
    Element& later = doc.Add(Kind::Frame, L"Content", L"IFRAME");  // a second match: the first wins
    later.src = L"other.htm";
    adapter = Open(doc);

    std::wstring src;
    EXPECT_TRUE(adapter->GetContentFrameSrc(src));
    EXPECT_EQ(src, L"page1.htm");
    EXPECT_TRUE(adapter->SetContentFrameSrc(L"page2.htm"));
    EXPECT_EQ(frame.src, L"page2.htm");
    EXPECT_TRUE(adapter->SetContentFrameSrc(nullptr));
    EXPECT_EQ(frame.src, L"");
    EXPECT_EQ(later.src, L"other.htm");

    // "Content" that is no frame, and no "Content" at all.
    for (bool withDiv : {true, false}) {
        SCOPED_TRACE(withDiv ? "a DIV named Content" : "no Content");
        Document& page = pool.Make<Document>();
        // A frame under another name, there to show that the adapter does not settle for whichever
        // frame it finds.
        page.Add(Kind::Frame, L"Main", L"IFRAME").src = L"main.htm";
        // Found by its id, but it has no IHTMLFrameBase, so there is no source to read or set.
        if (withDiv) page.Add(Kind::Element, L"Content", L"DIV");
        auto opened = Open(page);
        src = L"unchanged";
        EXPECT_FALSE(opened->GetContentFrameSrc(src));
        EXPECT_EQ(src, L"unchanged");
        EXPECT_FALSE(opened->SetContentFrameSrc(L"x.htm"));
    }
}

TEST_F(MshtmlDocumentTest, GivesTitleScriptAndDocumentWithAReference) {
    doc.title = L"Welcome to Snarv";
    Element& script = pool.Make<Element>(Kind::Node, L"script", L"");
    doc.script = &script;
    adapter = Open(doc);

    std::wstring title;
    EXPECT_TRUE(adapter->GetTitle(title));
    EXPECT_EQ(title, L"Welcome to Snarv");

    IDispatch* got = adapter->GetScript();
    EXPECT_EQ(got, script.Dispatch());
    // One reference is the test's own and one belongs to the returned pointer. Without the Release
    // below, TearDown would report "node script=2".
    EXPECT_EQ(script.Refs(), 2);  // the caller's own
    if (got) got->Release();

    IDispatch* self = adapter->GetDispatch();
    EXPECT_EQ(self, doc.Interface<IDispatch>(IID_IHTMLDocument2));
    // Compared as a difference because the adapter holds references of its own. Had GetDispatch
    // returned the pointer without adding one, this Release would use up another holder's
    // reference and TearDown would report the document.
    long held = doc.Refs();
    if (self) self->Release();
    EXPECT_EQ(doc.Refs(), held - 1);

    // The engine now answers S_OK with a null pointer, which must come out as null just like a
    // failure.
    doc.script = nullptr;
    EXPECT_EQ(adapter->GetScript(), nullptr);
}

// Every engine call that fails makes the adapter answer false (or null) and leave the caller's
// values alone, with every reference given back.
TEST_F(MshtmlDocumentTest, FailingEngineCallsAnswerFalse) {
    Element& para = doc.Add(Kind::Element, L"para", L"P");
    para.text = L"text";
    para.html = L"html";
    Element& form = doc.Add(Kind::Form, L"options", L"FORM");
    Element& box = doc.AddBox(form, L"box", true);
    Element& frame = doc.Add(Kind::Frame, L"Content", L"FRAME");
    frame.src = L"page.htm";
    Element& script = pool.Make<Element>(Kind::Node, L"script", L"");
    doc.script = &script;

    std::wstring out;
    bool checked = false;
    // Each row breaks one method on one fake and makes a call that depends on it. The name must
    // match the string the fake passes to Fails, otherwise nothing fails and the call answers
    // true.
    struct Case {
        mshtmlfake::Object* object;  // null: every collection the document hands out
        const char* method;
        std::function<bool(IPageDocument&)> call;
    } cases[] = {
        {&doc, "getElementById", [](IPageDocument& d) { return d.HasElement(L"para"); }},
        {&para, "get_innerText", [&](IPageDocument& d) { return d.GetElementText(L"para", out); }},
        {&para, "get_innerHTML", [&](IPageDocument& d) { return d.GetElementInnerHTML(L"para", out); }},
        {&para, "put_innerHTML", [](IPageDocument& d) { return d.SetElementInnerHTML(L"para", L"new"); }},
        {&para, "click", [](IPageDocument& d) { return d.ClickElement(L"para"); }},
        {&doc, "getElementsByTagName", [&](IPageDocument& d) { return d.FindElementByTagName(L"P", out); }},
        {nullptr, "get_length", [&](IPageDocument& d) { return d.FindElementByTagName(L"P", out); }},
        {nullptr, "item", [&](IPageDocument& d) { return d.FindElementByTagName(L"P", out); }},
        {&doc, "get_forms", [&](IPageDocument& d) { return d.GetOptionsCheckBox(L"box", checked); }},
        {nullptr, "item", [&](IPageDocument& d) { return d.GetOptionsCheckBox(L"box", checked); }},
        {&form, "item", [&](IPageDocument& d) { return d.GetOptionsCheckBox(L"box", checked); }},
        {&box, "get_checked", [&](IPageDocument& d) { return d.GetOptionsCheckBox(L"box", checked); }},
        {&box, "put_checked", [](IPageDocument& d) { return d.SetOptionsCheckBox(L"box", false); }},
        {&doc, "get_all", [&](IPageDocument& d) { return d.GetContentFrameSrc(out); }},
        {nullptr, "item", [](IPageDocument& d) { return d.SetContentFrameSrc(L"new.htm"); }},
        {&frame, "get_src", [&](IPageDocument& d) { return d.GetContentFrameSrc(out); }},
        {&frame, "put_src", [](IPageDocument& d) { return d.SetContentFrameSrc(L"new.htm"); }},
        {&doc, "get_title", [&](IPageDocument& d) { return d.GetTitle(out); }},
        {&doc, "get_Script", [](IPageDocument& d) { return d.GetScript() != nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.object ? c.object->label : "collections") + " " + c.method);
        // Collections are created during the call and copy the document's set at that moment, so a
        // collection failure has to be set on the document beforehand.
        auto& failing = c.object ? c.object->failing : doc.collectionFailing;
        failing = {c.method};
        out = L"unchanged";
        checked = false;
        auto opened = Open(doc);
        // The failure is already in force here, so creating the adapter must not depend on any
        // method in the table.
        ASSERT_NE(opened, nullptr);
        EXPECT_FALSE(c.call(*opened));
        EXPECT_EQ(out, L"unchanged");
        EXPECT_FALSE(checked);
        opened.reset();
        // A leftover failure would make later rows pass for the wrong reason: with getElementById
        // still failing, every row on "para" by id would answer false whatever its own method did.
        failing.clear();
        // Checked per row, after the adapter is gone, so that a leak on an error path is reported
        // under the trace of the call that caused it.
        EXPECT_EQ(pool.Unbalanced(), "");
    }
    // Nothing was changed by the failed writes.
    EXPECT_EQ(para.html, L"html");
    EXPECT_EQ(para.clicks, 0);
    EXPECT_TRUE(box.checked);
    // Two rows tried to change this: one stops at the collection's item, the other at put_src
    // itself.
    EXPECT_EQ(frame.src, L"page.htm");
}

}  // namespace
