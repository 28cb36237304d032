// The tests' page document: the fixture page parsed into a small script-side DOM and its own
// script run by jscript, the engine's site and the "__host" object through which the page
// navigates.

#include "fake_document.h"

#include "heap_com_object.h"

#include <activscp.h>
#include <dispex.h>
#include <mshtml.h>
#include <servprov.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <map>
#include <sstream>

namespace uitest {
namespace {

// {F414C260-6AC0-11CF-B6D1-00AA00BBBB58}
const CLSID kCLSID_JScript = {0xf414c260, 0x6ac0, 0x11cf, {0xb6, 0xd1, 0x00, 0xaa, 0x00, 0xbb, 0xbb, 0x58}};
// {C7EF7658-E1EE-480E-97EA-D52CB4D76D17}
const IID kIID_IActiveScriptParse64 = {0xc7ef7658, 0xe1ee, 0x480e, {0x97, 0xea, 0xd5, 0x2c, 0xb4, 0xd7, 0x6d, 0x17}};

// The page's side of the document: a flat list of plain script objects represents the DOM, and the
// __pcu helpers are the functions the C++ methods call by name. An id, or a name within a form,
// belongs to the first element that claims it; the hasOwnProperty tests keep an id such as
// toString from matching a built-in member. __html0 keeps the original markup, so that __pcuText
// can tell a replaced innerHTML, which it strips to text, from an unchanged one, where it returns
// innerText. A click follows href unless onclick returns exactly false.
const wchar_t kPrelude[] = LR"JS(
var __pcuAll = [];
var __pcuEls = {};
var __pcuForms = [];
function __pcuStrip(h) {
  return String(h).replace(/<[^>]*>/g, '').replace(/&lt;/g, '<').replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&nbsp;/g, ' ').replace(/&amp;/g, '&');
}
function __pcuEl(tag, id, name, type, href, src, onclick, html, checked, value, formIndex) {
  var e = { tagName: tag, id: id, name: name, type: type, href: href, src: src, innerHTML: html,
            __html0: html, checked: checked, value: value, style: {} };
  e.innerText = __pcuStrip(html);
  e.onclick = onclick ? new Function(onclick) : null;
  e.click = function () {
    var go = true;
    if (this.onclick && this.onclick() === false) go = false;
    if (go && this.href) __host.navigate(String(this.href));
  };
  e.getAttribute = function (n) { var v = this[n]; return v === '' || v === undefined ? null : v; };
  __pcuAll.push(e);
  if (id !== '' && !__pcuEls.hasOwnProperty(id)) __pcuEls[id] = e;
  if (tag == 'FORM') { e.items = {}; __pcuForms.push(e); }
  if (formIndex >= 0 && name !== '' && !__pcuForms[formIndex].items.hasOwnProperty(name))
    __pcuForms[formIndex].items[name] = e;
  return e;
}
var document = {
  title: '',
  forms: __pcuForms,
  getElementById: function (id) { return __pcuEls.hasOwnProperty(id) ? __pcuEls[id] : null; },
  getElementsByTagName: function (t) {
    var r = []; t = String(t).toUpperCase();
    for (var i = 0; i < __pcuAll.length; ++i) if (__pcuAll[i].tagName == t) r.push(__pcuAll[i]);
    return r;
  }
};
var location = { assign: function (u) { __host.navigate(String(u)); } };
var window = { external: (typeof external == 'undefined' ? null : external), document: document,
               location: location, navigate: function (u) { __host.navigate(String(u)); } };
function __pcuHas(id) { return __pcuEls.hasOwnProperty(id); }
function __pcuText(id) {
  var e = __pcuEls[id];
  return e.innerHTML !== e.__html0 ? __pcuStrip(e.innerHTML) : String(e.innerText);
}
function __pcuHtml(id) { return String(__pcuEls[id].innerHTML); }
function __pcuSetHtml(id, h) { __pcuEls[id].innerHTML = h; return true; }
function __pcuClick(id) { __pcuEls[id].click(); return true; }
function __pcuFirstTag(t) { var l = document.getElementsByTagName(t); return l.length ? String(l[0].id) : null; }
function __pcuOptions() {
  var f = null;
  for (var i = 0; i < __pcuForms.length; ++i) if (String(__pcuForms[i].id).toLowerCase() == 'options') f = __pcuForms[i];
  return f;
}
function __pcuGetChecked(n) {
  var f = __pcuOptions();
  if (!f || !f.items.hasOwnProperty(n)) return null;
  return f.items[n].checked ? true : false;
}
function __pcuSetChecked(n, v) {
  var f = __pcuOptions();
  if (!f || !f.items.hasOwnProperty(n)) return false;
  f.items[n].checked = (v == 'true');
  return true;
}
function __pcuFrame() {
  for (var i = 0; i < __pcuAll.length; ++i) {
    var e = __pcuAll[i];
    if ((e.tagName == 'IFRAME' || e.tagName == 'FRAME') && (e.name == 'Content' || e.id == 'Content')) return e;
  }
  return null;
}
function __pcuFrameSrc() { var f = __pcuFrame(); return f ? String(f.src) : null; }
function __pcuFrames() {
  var r = '';
  for (var i = 0; i < __pcuAll.length; ++i) {
    var e = __pcuAll[i];
    if (e.tagName == 'IFRAME' || e.tagName == 'FRAME') r += (e.name !== '' ? e.name : e.id) + '\t' + e.src + '\n';
  }
  return r;
}
function __pcuSetFrameSrc(s) { var f = __pcuFrame(); if (!f) return false; f.src = s; return true; }
function __pcuTitle() { return String(document.title); }
function __pcuTag(e) { return e && e.tagName ? String(e.tagName) : null; }
function __pcuType(e) { return e && e.type ? String(e.type) : null; }
function __pcuElement(id) { return __pcuEls.hasOwnProperty(id) ? __pcuEls[id] : null; }
function __pcuEval(x) { var v = eval(x); return v === undefined || v === null ? '' : String(v); }
)JS";

std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

std::wstring Upper(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

// Replaces one entity after the other over the whole string. The ampersand has to come last:
// "&amp;lt;" then ends as the text "&lt;", while decoding it first would produce a new "&lt;" that
// a later pass turns into "<". __pcuStrip in the prelude keeps the same order.
std::wstring DecodeEntities(const std::wstring& s) {
    static const std::pair<const wchar_t*, const wchar_t*> entities[] = {
        {L"&lt;", L"<"}, {L"&gt;", L">"}, {L"&quot;", L"\""}, {L"&#39;", L"'"}, {L"&nbsp;", L" "}, {L"&amp;", L"&"}};
    std::wstring out = s;
    for (const auto& [from, to] : entities) {
        // Stepping past the replacement keeps a decoded "&" from joining the text behind it into
        // another match: "&amp;amp;" becomes "&amp;" and stays so.
        for (size_t pos = 0; (pos = out.find(from, pos)) != std::wstring::npos; pos += std::wcslen(to))
            out.replace(pos, std::wcslen(from), to);
    }
    return out;
}

// Makes a single-quoted script literal, so that page text can be pasted into the generated setup
// script. Besides the quote and the backslash, the line breaks must be escaped, since a raw one
// ends the literal with a syntax error; script counts U+2028 and U+2029 as line breaks too.
std::wstring JsString(const std::wstring& s) {
    std::wstring out = L"'";
    for (wchar_t c : s) {
        switch (c) {
        case L'\\': out += L"\\\\"; break;
        case L'\'': out += L"\\'"; break;
        case L'\n': out += L"\\n"; break;
        case L'\r': out += L"\\r"; break;
        case 0x2028: out += L"\\u2028"; break;
        case 0x2029: out += L"\\u2029"; break;
        default: out += c;
        }
    }
    return out + L"'";
}

// Searches without regard to case, as tag names in markup may be written either way. A start
// beyond the end is clamped to the end, so the search then finds nothing and returns npos instead
// of forming an invalid iterator.
size_t FindNoCase(const std::wstring& text, const std::wstring& what, size_t from) {
    auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(),
                          what.begin(), what.end(),
                          [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
    return it == text.end() ? std::wstring::npos : static_cast<size_t>(it - text.begin());
}

// What ParsePage hands to the constructor: the decoded title, the inline scripts joined in page
// order, and script source that rebuilds the elements once the prelude has defined __pcuEl.
struct ParsedPage {
    std::wstring title;
    std::wstring scripts;
    std::wstring elements;  // the __pcuEl(...) calls
};

// Splits the part of a start tag behind its name into attributes. Names are lowered so that
// lookups can use one spelling, values are entity-decoded, and a repeated attribute keeps its last
// value. For example, type=checkbox NAME="a&amp;b" checked gives type "checkbox", name "a&b" and
// checked with the marker value.
std::map<std::wstring, std::wstring> ParseAttributes(const std::wstring& text) {
    std::map<std::wstring, std::wstring> attributes;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (std::iswspace(text[i]) || text[i] == L'/')) ++i;
        size_t start = i;
        while (i < text.size() && !std::iswspace(text[i]) && text[i] != L'=' && text[i] != L'/') ++i;
        // No name starts here, as with a stray "=" or at the end of the text. Skipping one
        // character guarantees that the loop moves on.
        if (start == i) {
            ++i;
            continue;
        }
        std::wstring name = Lower(text.substr(start, i - start));
        while (i < text.size() && std::iswspace(text[i])) ++i;
        std::wstring value;
        if (i < text.size() && text[i] == L'=') {
            ++i;
            while (i < text.size() && std::iswspace(text[i])) ++i;
            if (i < text.size() && (text[i] == L'"' || text[i] == L'\'')) {
                const wchar_t quote = text[i++];
                const size_t end = text.find(quote, i);
                value = text.substr(i, end == std::wstring::npos ? std::wstring::npos : end - i);
                // A value whose closing quote is absent runs to the end of the tag, and parsing
                // stops there.
                i = end == std::wstring::npos ? text.size() : end + 1;
            } else {
                start = i;
                while (i < text.size() && !std::iswspace(text[i])) ++i;
                value = text.substr(start, i - start);
            }
        } else {
            // The marker keeps a bare attribute apart from an empty one such as value="". The
            // lookup in ParsePage turns it back into an empty string, while the test for checked
            // asks just whether the name is there.
            value = L"\x01";  // present without a value (checked)
        }
        attributes[name] = DecodeEntities(value);
    }
    return attributes;
}

// Walks the markup once from tag to tag and writes one __pcuEl call per start tag, in page order.
// After a start tag it goes on directly behind the ">", not behind the element, so nested elements
// get calls of their own although their markup is also part of the parent's content. Script, title
// and style are taken whole and get no element, so getElementsByTagName does not find them.
ParsedPage ParsePage(const std::wstring& html) {
    static const wchar_t* voidTags[] = {L"input", L"img", L"br", L"meta", L"link", L"hr", L"base", L"col"};
    ParsedPage page;
    // The innermost open form is on top. Its index must match the position in __pcuForms, which
    // holds because the calls run in the order in which the forms are numbered here.
    std::vector<std::pair<std::wstring, int>> formStack;  // (tag, index)
    int forms = 0;
    size_t pos = 0;
    while ((pos = html.find(L'<', pos)) != std::wstring::npos) {
        // A comment is skipped as a whole, so tags inside it create no elements; one that is not
        // closed takes the rest of the page with it.
        if (html.compare(pos, 4, L"<!--") == 0) {
            const size_t end = html.find(L"-->", pos + 4);
            pos = end == std::wstring::npos ? html.size() : end + 3;
            continue;
        }
        const size_t close = html.find(L'>', pos);
        if (close == std::wstring::npos) break;
        std::wstring inner = html.substr(pos + 1, close - pos - 1);
        if (!inner.empty() && inner[0] == L'/') {
            // A form stays open until its end tag, wherever that stands, so fields belong to it
            // however deeply they are nested. An end tag without an open form is ignored. Other
            // end tags need no handling here, since the content of an element is found by
            // searching ahead from its start tag.
            if (Lower(inner).rfind(L"/form", 0) == 0 && !formStack.empty()) formStack.pop_back();
            pos = close + 1;
            continue;
        }
        if (inner.empty() || inner[0] == L'!' || inner[0] == L'?') {
            pos = close + 1;
            continue;
        }
        size_t nameEnd = 0;
        while (nameEnd < inner.size() && !std::iswspace(inner[nameEnd]) && inner[nameEnd] != L'/') ++nameEnd;
        const std::wstring tag = Lower(inner.substr(0, nameEnd));
        const bool selfClosing = !inner.empty() && inner.back() == L'/';
        // The content of these three is raw text: a "<" in a script's comparison must not be taken
        // for a tag, so the end tag is searched for directly.
        if (tag == L"script" || tag == L"title" || tag == L"style") {
            const size_t end = FindNoCase(html, L"</" + tag, close + 1);
            const std::wstring content = html.substr(close + 1, end == std::wstring::npos ? std::wstring::npos : end - close - 1);
            // Scripts are joined with a line break so that a trailing // comment in one cannot
            // swallow the start of the next. They are not entity-decoded, unlike the title.
            if (tag == L"script") page.scripts += content + L"\n";
            if (tag == L"title") page.title = DecodeEntities(content);
            pos = end == std::wstring::npos ? html.size() : html.find(L'>', end) + 1;
            continue;
        }
        auto attributes = ParseAttributes(inner.substr(nameEnd));
        std::wstring content;
        // A tag ending in "/" counts as empty whatever its name, so <div/> gets no content and no
        // end tag is looked for.
        const bool isVoid = selfClosing || std::any_of(std::begin(voidTags), std::end(voidTags),
                                                       [&](const wchar_t* v) { return tag == v; });
        if (!isVoid) {
            // The matching end tag, counting nested elements of the same name.
            int depth = 1;
            // Traced for <div>a<div>b</div>c</div>: the scan starts at 5 and finds the inner start
            // tag at 6, before the end tag at 12, so the depth becomes 2. The end tag at 12 brings
            // it back to 1, and the one at 19 to 0. The content is then the 14 characters from 5
            // up to 19. Without the count, it would stop at the inner end tag.
            size_t scan = close + 1, end = std::wstring::npos;
            while (depth > 0) {
                const size_t open = FindNoCase(html, L"<" + tag, scan);
                const size_t shut = FindNoCase(html, L"</" + tag, scan);
                // No end tag is left, as with an unclosed <p>. The end stays npos and the element
                // gets empty content.
                if (shut == std::wstring::npos) break;
                if (open != std::wstring::npos && open < shut) {
                    // The character behind the match decides whether it is the same tag: when
                    // looking for <b>, the "<b" of <body> must not raise the depth.
                    const wchar_t after = open + tag.size() + 1 < html.size() ? html[open + tag.size() + 1] : L'>';
                    if (std::iswspace(after) || after == L'>' || after == L'/') ++depth;
                    scan = open + tag.size() + 1;
                } else {
                    if (--depth == 0) end = shut;
                    scan = shut + tag.size() + 2;
                }
            }
            if (end != std::wstring::npos) content = html.substr(close + 1, end - close - 1);
        }
        auto get = [&](const wchar_t* name) {
            auto it = attributes.find(name);
            return it == attributes.end() || it->second == L"\x01" ? std::wstring() : it->second;
        };
        const bool checked = attributes.count(L"checked") > 0;
        // Read before a form pushes itself, so a top-level form gets -1 and is not entered among
        // its own items; its fields, which come later, get its index.
        const int formIndex = formStack.empty() ? -1 : formStack.back().second;
        // The arguments must keep the order of the parameters of __pcuEl in the prelude. Every
        // text goes through JsString, as quotes or line breaks in the page would otherwise break
        // the setup script.
        page.elements += L"__pcuEl(" + JsString(Upper(tag)) + L"," + JsString(get(L"id")) + L"," +
                         JsString(get(L"name")) + L"," + JsString(get(L"type")) + L"," + JsString(get(L"href")) + L"," +
                         JsString(get(L"src")) + L"," + JsString(get(L"onclick")) + L"," + JsString(content) + L"," +
                         (checked ? L"true" : L"false") + L"," + JsString(get(L"value")) + L"," +
                         std::to_wstring(formIndex) + L");\n";
        if (tag == L"form") formStack.emplace_back(tag, forms++);
        pos = close + 1;
    }
    return page;
}

// "__host": what the page's script calls to navigate.
class HostObject : public HeapComObject<IDispatch> {
public:
    explicit HostObject(FakeDocument* document) : m_document(document) {}
    // Drops the back pointer before the document goes away. If script code still holds this
    // object, a later navigate call succeeds without doing anything.
    void Detach() { m_document = nullptr; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Offers the one name "navigate", in either case, with DISPID 1, which is the id that Invoke
    // accepts.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (count != 1 || _wcsicmp(names[0], L"navigate") != 0) {
            for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
            return DISP_E_UNKNOWNNAME;
        }
        ids[0] = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        if (id != 1) return DISP_E_MEMBERNOTFOUND;
        if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        VARIANT text;
        ::VariantInit(&text);
        // Converts whatever the script passed to text, so a number or an object with a default
        // value works like a string where the conversion exists.
        if (FAILED(::VariantChangeType(&text, &params->rgvarg[0], 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
        const std::wstring url = text.bstrVal ? text.bstrVal : L"";
        ::VariantClear(&text);
        if (m_document) m_document->Navigate(url);
        return S_OK;
    }

private:
    bool Answers(REFIID iid) const override { return IsEqualIID(iid, IID_IDispatch); }
    ~HostObject() override = default;
    FakeDocument* m_document;
};

// window.external as a browser's script engine calls it: through IDispatchEx::InvokeEx with the
// calling page's service provider, from which the object learns which page calls (Wine's jscript
// hands the objects it calls no provider of the page's own).
class ExternalProxy : public HeapComObject<IDispatchEx> {
public:
    // The target is counted, but the page is not: the document owns both the proxy and the site,
    // and detaches the proxy when it is destroyed.
    ExternalProxy(IDispatch* target, IServiceProvider* page) : m_target(target), m_page(page) {
        if (m_target) m_target->AddRef();
    }
    // May run twice, from the document and again from the destructor, so the pointers are cleared
    // after the release. From then on, calls are answered with E_UNEXPECTED.
    void Detach() {
        if (m_target) m_target->Release();
        m_target = nullptr;
        m_page = nullptr;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        return m_target ? m_target->GetTypeInfoCount(count) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
        return m_target ? m_target->GetTypeInfo(index, lcid, info) : E_UNEXPECTED;
    }
    // Names are resolved by the target itself, so the ids are the target's own and Call can pass
    // them on unchanged.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        return m_target ? m_target->GetIDsOfNames(iid, names, count, lcid, ids) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT*) override {
        return Call(id, lcid, flags, params, result, exception);
    }
    HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD, DISPID* id) override {
        LPOLESTR names[] = {name};
        return GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
    }
    // The provider handed in by the engine is ignored on purpose; Call puts the page's own in its
    // place.
    HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                       EXCEPINFO* exception, IServiceProvider*) override {
        return Call(id, lcid, flags, params, result, exception);
    }
    HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD, DISPID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown**) override { return E_NOTIMPL; }

private:
    bool Answers(REFIID iid) const override { return IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IDispatchEx); }
    ~ExternalProxy() override { Detach(); }
    // Both Invoke and InvokeEx end here. A target with IDispatchEx is called with the page's
    // service provider, through which it can ask for the page's window by way of
    // ScriptSite::QueryService. A plain IDispatch has no parameter for a provider, so it is called
    // without one.
    HRESULT Call(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception) {
        if (!m_target) return E_UNEXPECTED;
        IDispatchEx* target = nullptr;
        if (SUCCEEDED(m_target->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&target))) && target) {
            const HRESULT hr = target->InvokeEx(id, lcid, flags, params, result, exception, m_page);
            target->Release();
            return hr;
        }
        return m_target->Invoke(id, IID_NULL, lcid, flags, params, result, exception, nullptr);
    }
    IDispatch* m_target;
    IServiceProvider* m_page;  // the page's script site, which outlives the engine's calls
};

// The engine's way back to the document: it resolves the named items, collects script errors, and
// serves as the service provider that ExternalProxy passes to the external object. Detach cuts the
// link to the document, after which items and services are no longer found.
class ScriptSite : public HeapComObject<IActiveScriptSite>, public IServiceProvider {
public:
    explicit ScriptSite(FakeDocument* document) : m_document(document) {}
    void Detach() { m_document = nullptr; }

    // The engine asks its site for services on behalf of the objects the page calls.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // The base class does not cover the second interface, so it is answered here. The cast is
        // needed because the two interfaces lie at different addresses within the object.
        if (out && IsEqualIID(iid, IID_IServiceProvider)) {
            *out = static_cast<IServiceProvider*>(this);
            AddRef();
            return S_OK;
        }
        return HeapComObject<IActiveScriptSite>::QueryInterface(iid, out);
    }
    // Both base interfaces bring their own AddRef and Release. Forwarding to the base class gives
    // the object one count, whichever interface pointer is used.
    ULONG STDMETHODCALLTYPE AddRef() override { return HeapComObject<IActiveScriptSite>::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return HeapComObject<IActiveScriptSite>::Release(); }
    // The page's window, as a browser's script site gives it (SID_SHTMLWindow is IID_IHTMLWindow2).
    HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The service must be the window, but the interface may just be IDispatch or IUnknown,
        // because the window is a script object and does not implement IHTMLWindow2. Asking for
        // that interface itself gives E_NOINTERFACE.
        if (!IsEqualGUID(service, IID_IHTMLWindow2) || !m_document) return E_NOINTERFACE;
        IDispatch* window = m_document->GetWindow();
        if (!window) return E_NOINTERFACE;
        // On success, the reference from GetWindow passes to the caller; otherwise it is released
        // below.
        const HRESULT hr = IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IUnknown)
                               ? (*out = window, S_OK)
                               : E_NOINTERFACE;
        if (FAILED(hr)) window->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetLCID(LCID* lcid) override {
        *lcid = LOCALE_USER_DEFAULT;
        return S_OK;
    }
    // Called by the engine for the names registered with AddNamedItem. Both outputs are cleared
    // first so that a failed lookup leaves no stale pointers, and the returned item carries a
    // reference that the engine releases.
    HRESULT STDMETHODCALLTYPE GetItemInfo(LPCOLESTR name, DWORD mask, IUnknown** item, ITypeInfo** info) override {
        if (info) *info = nullptr;
        if (item) *item = nullptr;
        if (!m_document) return TYPE_E_ELEMENTNOTFOUND;
        IDispatch* object = nullptr;
        if (_wcsicmp(name, L"external") == 0) object = m_document->External();
        if (std::wcscmp(name, L"__host") == 0) object = m_document->Host();
        if (!object) return TYPE_E_ELEMENTNOTFOUND;
        if ((mask & SCRIPTINFO_IUNKNOWN) && item) {
            *item = object;
            object->AddRef();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChange(SCRIPTSTATE) override { return S_OK; }
    // Records an error in the document, which makes Run return false and keeps the constructor
    // from setting m_ready. The line counts within the text given to the parser, so for page
    // scripts it refers to the joined scripts and not to the HTML page. The three strings belong
    // to the caller of GetExceptionInfo and must be freed here.
    HRESULT STDMETHODCALLTYPE OnScriptError(IActiveScriptError* error) override {
        EXCEPINFO info = {};
        DWORD context = 0;
        ULONG line = 0;
        LONG column = 0;
        error->GetExceptionInfo(&info);
        error->GetSourcePosition(&context, &line, &column);
        std::wstring text = L"line " + std::to_wstring(line) + L": " + (info.bstrDescription ? info.bstrDescription : L"?");
        ::SysFreeString(info.bstrSource);
        ::SysFreeString(info.bstrDescription);
        ::SysFreeString(info.bstrHelpFile);
        if (m_document) m_document->AddError(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnEnterScript() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnLeaveScript() override { return S_OK; }

private:
    bool Answers(REFIID iid) const override { return IsEqualIID(iid, IID_IActiveScriptSite); }
    ~ScriptSite() override = default;
    FakeDocument* m_document;
};

}  // namespace

// The engine's interfaces and the site, kept out of the header. After a failed start, script or
// parse may be set while global is null, so the methods test the pointer they need.
struct FakeDocument::Engine {
    IActiveScript* script = nullptr;
    // The parse interface of a 64-bit engine; a 32-bit one has a different IID.
    IActiveScriptParse64* parse = nullptr;
    IDispatch* global = nullptr;
    ScriptSite* site = nullptr;
    std::wstring title;
};

// Builds the document and runs the page's scripts before returning. A constructor has no result,
// so failures show in m_errors and m_ready.
FakeDocument::FakeDocument(const std::wstring& html, IDispatch* external, Navigator navigate,
                           const std::wstring& location)
    : m_external(external), m_navigate(std::move(navigate)) {
    if (m_external) m_external->AddRef();
    m_host = new HostObject(this);
    m_engine = new Engine();
    const ParsedPage page = ParsePage(html);
    m_engine->title = page.title;
    // The site must exist before the proxy, which keeps a pointer to it as the page's service
    // provider.
    m_engine->site = new ScriptSite(this);
    if (m_external) m_externalProxy = new ExternalProxy(m_external, static_cast<ScriptSite*>(m_engine->site));
    if (FAILED(::CoCreateInstance(kCLSID_JScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                                  reinterpret_cast<void**>(&m_engine->script))) ||
        FAILED(m_engine->script->QueryInterface(kIID_IActiveScriptParse64, reinterpret_cast<void**>(&m_engine->parse)))) {
        m_errors.push_back(L"jscript could not be started");
        return;
    }
    // The site has to be set before the named items are added and code is parsed, because the
    // engine turns to it for both the items and the errors.
    m_engine->script->SetScriptSite(m_engine->site);
    m_engine->parse->InitNew();
    // Without an external object the name is not registered, and the typeof test in the prelude
    // makes window.external null.
    if (m_external) m_engine->script->AddNamedItem(L"external", SCRIPTITEM_ISVISIBLE);
    m_engine->script->AddNamedItem(L"__host", SCRIPTITEM_ISVISIBLE);
    // One script with the prelude first, as it defines __pcuEl and document, which the following
    // lines use.
    const std::wstring setup = std::wstring(kPrelude) + page.elements + L"document.title = " + JsString(page.title) +
                               L";\ndocument.URL = " + JsString(location) + L";\n";
    EXCEPINFO info = {};
    bool parsed = SUCCEEDED(m_engine->parse->ParseScriptText(setup.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                                             SCRIPTTEXT_ISVISIBLE, nullptr, &info));
    // The page's scripts come after the whole setup, so they find elements that stand below them
    // in the page. They go in as one text, so a syntax error in one script stops them all.
    if (parsed && !page.scripts.empty())
        parsed = SUCCEEDED(m_engine->parse->ParseScriptText(page.scripts.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                                            SCRIPTTEXT_ISVISIBLE, nullptr, &info));
    // Code parsed before this point is queued by the engine and runs now, so errors of the page's
    // scripts arrive during this call. That is why the errors are tested afterwards and not just
    // the parse results.
    m_engine->script->SetScriptState(SCRIPTSTATE_CONNECTED);
    m_engine->script->GetScriptDispatch(nullptr, &m_engine->global);
    m_ready = parsed && m_engine->global && m_errors.empty();
}

// The engine goes first: Close makes it let go of the site and the named items. The helper objects
// are then detached before their release, since someone else may still hold a reference and must
// not reach the deleted document.
FakeDocument::~FakeDocument() {
    if (m_engine) {
        if (m_engine->global) m_engine->global->Release();
        if (m_engine->parse) m_engine->parse->Release();
        if (m_engine->script) {
            m_engine->script->Close();
            m_engine->script->Release();
        }
        if (m_engine->site) {
            m_engine->site->Detach();
            m_engine->site->Release();
        }
        delete m_engine;
    }
    if (m_host) {
        static_cast<HostObject*>(m_host)->Detach();
        m_host->Release();
    }
    if (m_externalProxy) {
        static_cast<ExternalProxy*>(m_externalProxy)->Detach();
        m_externalProxy->Release();
    }
    if (m_external) m_external->Release();
}

// Runs script text at global level, so its variables and functions remain for later calls.
// Comparing the number of errors before and after catches those reported through the site, and
// leaves earlier ones out of the result.
bool FakeDocument::Run(const std::wstring& script) {
    if (!m_engine || !m_engine->parse) return false;
    const size_t errors = m_errors.size();
    EXCEPINFO info = {};
    const HRESULT hr = m_engine->parse->ParseScriptText(script.c_str(), nullptr, nullptr, nullptr, 0, 0,
                                                        SCRIPTTEXT_ISVISIBLE, nullptr, &info);
    return SUCCEEDED(hr) && m_errors.size() == errors;
}

// Calls a global script function with string arguments; this is how most methods below reach the
// prelude. A caller that passes a result variant must initialise it and clear it afterwards, while
// null discards the return value.
bool FakeDocument::Call(const wchar_t* name, const std::vector<std::wstring>& args, VARIANT* result) {
    if (!m_engine || !m_engine->global) return false;
    DISPID id = DISPID_UNKNOWN;
    auto* names = const_cast<LPOLESTR>(name);
    if (FAILED(m_engine->global->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id))) return false;
    std::vector<VARIANT> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        // IDispatch expects the last argument first: for {name, "true"}, the name goes to index 1
        // and "true" to index 0.
        VARIANT& v = values[args.size() - 1 - i];  // reverse order
        ::VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = ::SysAllocString(args[i].c_str());
    }
    DISPPARAMS params = {values.empty() ? nullptr : values.data(), nullptr, static_cast<UINT>(values.size()), 0};
    EXCEPINFO info = {};
    const HRESULT hr = m_engine->global->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, &info, nullptr);
    for (auto& v : values) ::VariantClear(&v);
    ::SysFreeString(info.bstrSource);
    ::SysFreeString(info.bstrDescription);
    ::SysFreeString(info.bstrHelpFile);
    return SUCCEEDED(hr);
}

// Succeeds if the function returned a string. The prelude returns null for "not there", which
// arrives as another type, so the result is false and text keeps its old value.
bool FakeDocument::CallText(const wchar_t* name, const std::vector<std::wstring>& args, std::wstring& text) {
    VARIANT result;
    ::VariantInit(&result);
    if (!Call(name, args, &result)) return false;
    const bool isText = result.vt == VT_BSTR;
    if (isText) text = result.bstrVal ? result.bstrVal : L"";
    ::VariantClear(&result);
    return isText;
}

// The expression is evaluated inside __pcuEval, so a var declared in it is gone afterwards, unlike
// with Run. Null, undefined and a failed call all give an empty string.
std::wstring FakeDocument::Eval(const std::wstring& expression) {
    std::wstring text;
    CallText(L"__pcuEval", {expression}, text);
    return text;
}

IDispatch* FakeDocument::GetElementDispatch(const wchar_t* id) {
    VARIANT result;
    ::VariantInit(&result);
    if (!Call(L"__pcuElement", {id ? id : L""}, &result)) return nullptr;
    IDispatch* element = nullptr;
    if (result.vt == VT_DISPATCH && result.pdispVal) {
        element = result.pdispVal;
        // The variant owns the reference and is cleared next, so the caller needs one of its own,
        // which it must release.
        element->AddRef();
    }
    ::VariantClear(&result);
    return element;
}

// The getters and setters below ask this first, because the helpers index __pcuEls directly and
// would raise a script error for an unknown id.
bool FakeDocument::HasElement(const wchar_t* id) {
    VARIANT result;
    ::VariantInit(&result);
    const bool has = id && Call(L"__pcuHas", {id}, &result) && result.vt == VT_BOOL && result.boolVal;
    ::VariantClear(&result);
    return has;
}

bool FakeDocument::GetElementText(const wchar_t* id, std::wstring& text) {
    return HasElement(id) && CallText(L"__pcuText", {id}, text);
}

bool FakeDocument::GetElementInnerHTML(const wchar_t* id, std::wstring& html) {
    return HasElement(id) && CallText(L"__pcuHtml", {id}, html);
}

// Replaces the stored markup as a string. It is not parsed, so elements in the new markup cannot
// be found by id or tag; GetElementText does reflect the change.
bool FakeDocument::SetElementInnerHTML(const wchar_t* id, const wchar_t* html) {
    return HasElement(id) && Call(L"__pcuSetHtml", {id, html ? html : L""}, nullptr);
}

bool FakeDocument::ClickElement(const wchar_t* id) { return HasElement(id) && Call(L"__pcuClick", {id}, nullptr); }

// Gives the id of the first such element. An element without an id still counts as found and
// yields an empty string; false means that no element has this tag.
bool FakeDocument::FindElementByTagName(const wchar_t* tag, std::wstring& id) {
    return tag && CallText(L"__pcuFirstTag", {tag}, id);
}

// Reads tag and type from an element the caller already holds, such as one from
// GetElementDispatch. Call passes strings only, so the functions are invoked here with the object
// as argument. An object without a tagName gives false.
bool FakeDocument::DescribeElement(IDispatch* element, std::wstring& tag, VARIANT* type) {
    if (!element || !m_engine || !m_engine->global) return false;
    auto callWith = [&](const wchar_t* name, VARIANT* out) {
        DISPID id = DISPID_UNKNOWN;
        auto* names = const_cast<LPOLESTR>(name);
        if (FAILED(m_engine->global->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id))) return false;
        VARIANT arg;
        ::VariantInit(&arg);
        arg.vt = VT_DISPATCH;
        // Borrowed for the length of the call: no reference is added, so the variant must not be
        // cleared.
        arg.pdispVal = element;
        DISPPARAMS params = {&arg, nullptr, 1, 0};
        return SUCCEEDED(m_engine->global->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, out, nullptr, nullptr));
    };
    VARIANT name;
    ::VariantInit(&name);
    if (!callWith(L"__pcuTag", &name) || name.vt != VT_BSTR) {
        ::VariantClear(&name);
        return false;
    }
    tag = name.bstrVal ? name.bstrVal : L"";
    ::VariantClear(&name);
    // The type is optional. An element without one gives a null variant, and a failed call an
    // empty one, but neither changes the result.
    if (type && !callWith(L"__pcuType", type)) ::VariantInit(type);
    return true;
}

// Looks for the field by name in the form whose id is "options" in any case. If the form or the
// field does not exist, the result is false and checked is left alone.
bool FakeDocument::GetOptionsCheckBox(const wchar_t* name, bool& checked) {
    VARIANT result;
    ::VariantInit(&result);
    const bool found = name && Call(L"__pcuGetChecked", {name}, &result) && result.vt == VT_BOOL;
    if (found) checked = result.boolVal != VARIANT_FALSE;
    ::VariantClear(&result);
    return found;
}

// The state travels as the text "true" or "false" because Call takes strings; the script compares
// it with 'true'. Setting the property does not run the field's onclick.
bool FakeDocument::SetOptionsCheckBox(const wchar_t* name, bool checked) {
    VARIANT result;
    ::VariantInit(&result);
    const bool done = name && Call(L"__pcuSetChecked", {name, checked ? L"true" : L"false"}, &result) &&
                      result.vt == VT_BOOL && result.boolVal;
    ::VariantClear(&result);
    return done;
}

bool FakeDocument::GetContentFrameSrc(std::wstring& src) { return CallText(L"__pcuFrameSrc", {}, src); }

bool FakeDocument::SetContentFrameSrc(const wchar_t* src) {
    VARIANT result;
    ::VariantInit(&result);
    const bool done = Call(L"__pcuSetFrameSrc", {src ? src : L""}, &result) && result.vt == VT_BOOL && result.boolVal;
    ::VariantClear(&result);
    // The src of a frame is a plain property in the script, so storing it loads nothing. The
    // loader is told here, after the frame was found and changed.
    if (done && m_frameLoader) m_frameLoader(L"Content", src ? src : L"");
    return done;
}

// The script returns one line per frame in page order, such as "Content", a tab and "start.htm",
// which is split at the first tab. A frame without a name is listed under its id.
std::vector<std::pair<std::wstring, std::wstring>> FakeDocument::FrameSources() {
    std::vector<std::pair<std::wstring, std::wstring>> frames;
    std::wstring list;
    if (!CallText(L"__pcuFrames", {}, list)) return frames;
    std::wistringstream lines(list);
    std::wstring line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find(L'\t');
        if (tab != std::wstring::npos) frames.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return frames;
}

// Asks the engine for its global object instead of using m_engine->global, which is still null
// while the constructor runs the page's scripts. The result is the prelude's window object, with a
// reference for the caller.
IDispatch* FakeDocument::GetWindow() {
    // Also while the page's own script runs, before the document is complete.
    if (!m_engine || !m_engine->script) return nullptr;
    IDispatch* global = nullptr;
    if (FAILED(m_engine->script->GetScriptDispatch(nullptr, &global)) || !global) return nullptr;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"window")};
    IDispatch* window = nullptr;
    if (SUCCEEDED(global->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) {
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VARIANT value;
        ::VariantInit(&value);
        if (SUCCEEDED(global->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                                     nullptr)) &&
            value.vt == VT_DISPATCH && value.pdispVal) {
            window = value.pdispVal;
            window->AddRef();
        }
        ::VariantClear(&value);
    }
    global->Release();
    return window;
}

// Reads the live title, which a script may have changed since the page was parsed.
bool FakeDocument::GetTitle(std::wstring& title) { return CallText(L"__pcuTitle", {}, title); }

// Hands out the script's global object with a reference that the caller must release.
IDispatch* FakeDocument::GetScript() {
    if (!m_engine || !m_engine->global) return nullptr;
    m_engine->global->AddRef();
    return m_engine->global;
}

IDispatch* FakeDocument::GetDispatch() { return GetScript(); }

// Reads a whole file and decodes it by its byte order mark: FF FE means UTF-16, anything else is
// taken as UTF-8, with its own mark skipped if present. A file that cannot be opened gives an
// empty string, just like an empty file.
std::wstring ReadTextFile(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read) bytes.append(buffer, read);
    ::CloseHandle(file);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    size_t start = bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // The first call measures and the second converts into a string of that size. The length is
    // passed explicitly, so no terminating zero is counted, and empty input gives 0 and an empty
    // string.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, static_cast<int>(bytes.size() - start),
                                             nullptr, 0);
    std::wstring text(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, static_cast<int>(bytes.size() - start), text.data(), length);
    return text;
}

}  // namespace uitest
