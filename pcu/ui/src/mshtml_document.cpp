// The engine's document behind IPageDocument: a thin adapter over MSHTML's IHTMLDocument2/3,
// elements by id, the "options" form, the "Content" frame and the script object.

#include <pcu/ui/browser_view.h>

#include <win/com.h>

#include <mshtml.h>

#include <cwctype>

namespace {

// Reads and changes a loaded page, looking its target up anew on each call. Elements are found
// through IHTMLDocument3; the title, the forms, the frame and the script come from IHTMLDocument2.
// PCUCreateMshtmlDocument accepts a document that offers just one of the two, so either pointer
// may be empty; the private lookups then return an empty pointer and the public methods answer
// false or null. PCUCallerDocumentLocation works apart from this class: it finds the URL of a
// calling script's document by property names alone.
class MshtmlDocument : public IPageDocument {
public:
    MshtmlDocument(win::ComPtr<IHTMLDocument2> doc2, win::ComPtr<IHTMLDocument3> doc3)
        : m_doc2(std::move(doc2)), m_doc3(std::move(doc3)) {}

    bool HasElement(const wchar_t* id) override { return static_cast<bool>(Element(id)); }

    // On false the caller's string keeps its old value, so the return value must be tested before
    // the text is used.
    bool GetElementText(const wchar_t* id, std::wstring& text) override {
        auto element = Element(id);
        win::Bstr value;
        if (!element || FAILED(element->get_innerText(value.put()))) return false;
        text = value.c_str();
        return true;
    }

    bool GetElementInnerHTML(const wchar_t* id, std::wstring& html) override {
        auto element = Element(id);
        win::Bstr value;
        if (!element || FAILED(element->get_innerHTML(value.put()))) return false;
        html = value.c_str();
        return true;
    }

    bool SetElementInnerHTML(const wchar_t* id, const wchar_t* html) override {
        auto element = Element(id);
        // A null text becomes an empty one, which clears the element instead of failing.
        win::Bstr value(html ? html : L"");
        return element && SUCCEEDED(element->put_innerHTML(value.get()));
    }

    bool ClickElement(const wchar_t* id) override {
        auto element = Element(id);
        return element && SUCCEEDED(element->click());
    }

    // Gives the id of the first element with this tag that can be read. That element may have no
    // id, so true can come with an empty string.
    bool FindElementByTagName(const wchar_t* tag, std::wstring& id) override {
        if (!m_doc3 || !tag) return false;
        win::Bstr name(tag);
        win::ComPtr<IHTMLElementCollection> items;
        if (FAILED(m_doc3->getElementsByTagName(name.get(), items.put())) || !items) return false;
        // Stays 0 if get_length fails, and the loop is then skipped.
        long count = 0;
        items->get_length(&count);
        for (long i = 0; i < count; ++i) {
            win::ComPtr<IDispatch> item;
            VARIANT index, unused;
            ::VariantInit(&index);
            ::VariantInit(&unused);
            // An integer index selects by position; the second argument stays VT_EMPTY because it
            // has no meaning in that case.
            index.vt = VT_I4;
            index.lVal = i;
            // An entry that cannot be read is passed over, unlike in OptionsInput, where it ends
            // the search.
            if (FAILED(items->item(index, unused, item.put())) || !item) continue;
            win::ComPtr<IHTMLElement> element;
            if (FAILED(item.as(IID_IHTMLElement, element))) continue;
            win::Bstr value;
            element->get_id(value.put());
            id = value.c_str();
            return true;
        }
        return false;
    }

    bool DescribeElement(IDispatch* object, std::wstring& tag, VARIANT* type) override {
        if (!object) return false;
        win::ComPtr<IHTMLElement> element;
        if (FAILED(object->QueryInterface(IID_IHTMLElement, element.put_void())) || !element) return false;
        win::Bstr name;
        if (FAILED(element->get_tagName(name.put()))) return false;
        tag = name.c_str();
        win::Bstr attribute(L"type");
        // The attribute is optional: if it cannot be read the type becomes VT_EMPTY and the tag is
        // still reported. VariantInit frees nothing, so the caller must pass a VARIANT that owns
        // no data, and clear it afterwards.
        if (type && FAILED(element->getAttribute(attribute.get(), 0, type))) ::VariantInit(type);
        return true;
    }

    bool GetOptionsCheckBox(const wchar_t* name, bool& checked) override {
        auto input = OptionsInput(name);
        VARIANT_BOOL value = VARIANT_FALSE;
        if (!input || FAILED(input->get_checked(&value))) return false;
        // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
        checked = value != VARIANT_FALSE;
        return true;
    }

    bool SetOptionsCheckBox(const wchar_t* name, bool checked) override {
        auto input = OptionsInput(name);
        return input && SUCCEEDED(input->put_checked(checked ? VARIANT_TRUE : VARIANT_FALSE));
    }

    bool GetContentFrameSrc(std::wstring& src) override {
        auto frame = ContentFrame();
        win::Bstr value;
        if (!frame || FAILED(frame->get_src(value.put()))) return false;
        src = value.c_str();
        return true;
    }

    bool SetContentFrameSrc(const wchar_t* src) override {
        auto frame = ContentFrame();
        win::Bstr value(src ? src : L"");
        return frame && SUCCEEDED(frame->put_src(value.get()));
    }

    bool GetTitle(std::wstring& title) override {
        win::Bstr value;
        if (!m_doc2 || FAILED(m_doc2->get_title(value.put()))) return false;
        title = value.c_str();
        return true;
    }

    // The reference that get_Script adds passes to the caller, who must release it.
    IDispatch* GetScript() override {
        IDispatch* script = nullptr;
        if (!m_doc2 || FAILED(m_doc2->get_Script(&script))) return nullptr;
        return script;
    }

    IDispatch* GetDispatch() override {
        if (!m_doc2) return nullptr;
        // The member keeps its own reference, so the caller gets one more and must release it, as
        // with GetScript.
        m_doc2->AddRef();
        return m_doc2.get();
    }

private:
    win::ComPtr<IHTMLElement> Element(const wchar_t* id) {
        win::ComPtr<IHTMLElement> element;
        if (!m_doc3 || !id) return element;
        win::Bstr name(id);
        // The reset makes a failed call look like a missing element, so callers need to test only
        // the pointer.
        if (FAILED(m_doc3->getElementById(name.get(), element.put()))) element.reset();
        return element;
    }

    // Works in two steps: find the form whose id is "options", then ask that form for the control
    // by name. An empty pointer means that one of the steps failed.
    win::ComPtr<IHTMLInputElement> OptionsInput(const wchar_t* name) {
        win::ComPtr<IHTMLInputElement> input;
        if (!m_doc2 || !name) return input;
        win::ComPtr<IHTMLElementCollection> forms;
        if (FAILED(m_doc2->get_forms(forms.put())) || !forms) return input;
        long count = 0;
        forms->get_length(&count);
        win::ComPtr<IHTMLFormElement> chosen;
        for (long i = 0; i < count; ++i) {
            VARIANT index, unused;
            ::VariantInit(&index);
            ::VariantInit(&unused);
            index.vt = VT_I4;
            index.lVal = i;
            win::ComPtr<IDispatch> item;
            win::ComPtr<IHTMLElement> element;
            // An entry that cannot be read as an element ends the walk.
            if (FAILED(forms->item(index, unused, item.put())) || !item || FAILED(item.as(IID_IHTMLElement, element)))
                break;
            win::Bstr id;
            element->get_id(id.put());
            std::wstring lower = id.c_str();
            // Lower case on both sides of the comparison, so a form with the id "Options" or
            // "OPTIONS" is found as well.
            for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
            win::ComPtr<IHTMLFormElement> form;
            // The walk goes on after a match, so with several such forms the last one is chosen.
            if (lower == L"options" && SUCCEEDED(item.as(IID_IHTMLFormElement, form))) chosen = form;
        }
        if (!chosen) return input;
        win::Variant key(name);
        VARIANT index;
        ::VariantInit(&index);
        index.vt = VT_I4;
        // When several controls share the name, index 0 takes the first of them.
        index.lVal = 0;
        win::ComPtr<IDispatch> item;
        if (FAILED(chosen->item(key.get(), index, item.put())) || !item) return input;
        // A control that is not an input element, such as a select, leaves the result empty.
        item.as(IID_IHTMLInputElement, input);
        return input;
    }

    win::ComPtr<IHTMLFrameBase> ContentFrame() {
        win::ComPtr<IHTMLFrameBase> frame;
        if (!m_doc2) return frame;
        win::ComPtr<IHTMLElementCollection> all;
        if (FAILED(m_doc2->get_all(all.put())) || !all) return frame;
        // The collection is searched by name or id, and index 0 picks the first match.
        // IHTMLFrameBase fits both FRAME and IFRAME elements.
        win::Variant name(L"Content");
        VARIANT index;
        ::VariantInit(&index);
        index.vt = VT_I4;
        index.lVal = 0;
        win::ComPtr<IDispatch> item;
        if (FAILED(all->item(name.get(), index, item.put())) || !item) return frame;
        item.as(IID_IHTMLFrameBase, frame);
        return frame;
    }

    win::ComPtr<IHTMLDocument2> m_doc2;
    win::ComPtr<IHTMLDocument3> m_doc3;
};

// A property of an automation object read by its name; VT_EMPTY when it has none.
bool PropertyOf(IDispatch* object, const wchar_t* name, VARIANT* value) {
    if (!object) return false;
    DISPID id = DISPID_UNKNOWN;
    // GetIDsOfNames takes a non-const pointer but does not write to the name, which makes the cast
    // acceptable.
    auto* names = const_cast<LPOLESTR>(name);
    if (FAILED(object->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id))) return false;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    return SUCCEEDED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr,
                                    nullptr));
}

}  // namespace

// Goes from the caller to its window, then to the "document" property and that object's "URL". If
// a step fails the result is false and the location is unchanged.
bool PCUCallerDocumentLocation(IServiceProvider* caller, std::wstring& location) {
    if (!caller) return false;
    // By name, through IDispatch: the window and document of any engine that scripts them.
    win::ComPtr<IDispatch> window;
    if (FAILED(caller->QueryService(SID_SHTMLWindow, IID_IDispatch, window.put_void())) || !window) return false;
    win::Variant document;
    if (!PropertyOf(window.get(), L"document", document.put()) || document.get().vt != VT_DISPATCH ||
        !document.get().pdispVal)
        return false;
    win::Variant url;
    if (!PropertyOf(document.get().pdispVal, L"URL", url.put()) || url.get().vt != VT_BSTR) return false;
    // In COM a null BSTR is an empty string, so it yields an empty location with true, not a
    // failure.
    location = url.get().bstrVal ? url.get().bstrVal : L"";
    return true;
}

std::shared_ptr<IPageDocument> PCUCreateMshtmlDocument(IDispatch* document) {
    if (!document) return nullptr;
    win::ComPtr<IHTMLDocument2> doc2;
    win::ComPtr<IHTMLDocument3> doc3;
    // The return codes are not needed: a failed query leaves its pointer empty, which is tested
    // below.
    document->QueryInterface(IID_IHTMLDocument2, doc2.put_void());
    document->QueryInterface(IID_IHTMLDocument3, doc3.put_void());
    if (!doc2 && !doc3) return nullptr;
    return std::make_shared<MshtmlDocument>(std::move(doc2), std::move(doc3));
}
