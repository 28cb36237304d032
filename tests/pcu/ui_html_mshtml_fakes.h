#pragma once
// Fake MSHTML objects for driving the document adapter without an engine: raw COM objects whose
// vtables answer E_NOTIMPL in every slot except IUnknown's and the few methods the adapter calls.

#include <windows.h>

#include <mshtml.h>
#include <oleauto.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mshtmlfake {

static_assert(sizeof(void*) == 8, "the generic stub relies on the x64 convention (the caller cleans the stack)");

// The vtable slot of a virtual member function. GCC follows the Itanium C++ ABI: a pointer to a
// virtual member function holds 1 + the byte offset of its slot in the first word (odd, which
// tells it from a function address) and the this-adjustment in the second. SIZE_MAX for anything else.
template <typename M>
std::size_t Slot(M member) {
    static_assert(sizeof(M) == 2 * sizeof(std::uintptr_t), "expected an Itanium ABI member function pointer");
    std::uintptr_t words[2];
    std::memcpy(words, &member, sizeof words);
    if ((words[0] & 1) == 0 || words[1] != 0) return SIZE_MAX;
    return (words[0] - 1) / sizeof(void*);
}

// Every slot nobody filled: the method is not implemented.
inline HRESULT STDMETHODCALLTYPE NotImpl(void*) { return E_NOTIMPL; }

class Object;

template <typename T>
struct Exactly {
    using type = T;
};

// One interface of a fake: what a COM pointer to it points at (the vtable pointer comes first).
struct Face {
    static constexpr std::size_t kSlots = 256;

    void* const* vtbl;
    Object* owner;
    IID iid;
    std::array<void*, kSlots> table;

    // Puts `fn` (the interface pointer first, then the method's own arguments) at the method's slot.
    template <typename I, typename R, typename... A>
    void Put(R (I::*method)(A...), typename Exactly<R(STDMETHODCALLTYPE*)(Face*, A...)>::type fn) {
        std::size_t slot = Slot(method);
        if (slot < 3 || slot >= kSlots) std::abort();  // IUnknown is the object's own; the table is too small
        table[slot] = reinterpret_cast<void*>(fn);
    }
};

class Pool;

// A fake COM object. Release never frees it (the pool does): the count only shows whether the
// code under test gave back exactly what it took. It starts at 1, the test's own reference.
class Object {
public:
    explicit Object(std::string label) : label(std::move(label)) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const std::string label;
    // Names of the methods that answer E_FAIL.
    std::set<std::string> failing;
    bool Fails(const char* method) const { return failing.count(method) != 0; }

    long Refs() const { return m_refs; }
    bool OverReleased() const { return m_overReleased; }
    // The interface QueryInterface gives for IUnknown and IDispatch (the first one added).
    IDispatch* Dispatch() { return reinterpret_cast<IDispatch*>(m_faces.front().get()); }
    // The object's interface, no reference added; null when it has none.
    template <typename I = IUnknown>
    I* Interface(const IID& iid) {
        if (iid == IID_IUnknown || iid == IID_IDispatch) return reinterpret_cast<I*>(m_faces.front().get());
        for (auto& face : m_faces)
            if (face->iid == iid) return reinterpret_cast<I*>(face.get());
        return nullptr;
    }

protected:
    Face& AddFace(const IID& iid) {
        auto face = std::make_unique<Face>();
        face->vtbl = face->table.data();
        face->owner = this;
        face->iid = iid;
        face->table.fill(reinterpret_cast<void*>(&NotImpl));
        using QueryFn = HRESULT(STDMETHODCALLTYPE*)(Face*, REFIID, void**);
        using CountFn = ULONG(STDMETHODCALLTYPE*)(Face*);
        face->table[0] = reinterpret_cast<void*>(static_cast<QueryFn>([](Face* f, REFIID iid, void** out) -> HRESULT {
            if (!out) return E_POINTER;
            *out = f->owner->Interface(iid);
            if (!*out) return E_NOINTERFACE;
            ++f->owner->m_refs;
            return S_OK;
        }));
        face->table[1] = reinterpret_cast<void*>(static_cast<CountFn>([](Face* f) -> ULONG {
            return static_cast<ULONG>(++f->owner->m_refs);
        }));
        face->table[2] = reinterpret_cast<void*>(static_cast<CountFn>([](Face* f) -> ULONG {
            if (--f->owner->m_refs < 1) f->owner->m_overReleased = true;
            return static_cast<ULONG>(f->owner->m_refs);
        }));
        m_faces.push_back(std::move(face));
        return *m_faces.back();
    }

    // The usual answers: a string out, a string in, an interface out (add-ref'd, null for none).
    HRESULT Read(const char* method, const std::wstring& value, BSTR* out) const {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (Fails(method)) return E_FAIL;
        *out = ::SysAllocString(value.c_str());
        return S_OK;
    }
    HRESULT Write(const char* method, std::wstring& value, BSTR in) const {
        if (Fails(method)) return E_FAIL;
        value = in ? in : L"";
        return S_OK;
    }
    template <typename I>
    HRESULT Hand(const char* method, Object* object, const IID& iid, I** out) const {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (Fails(method)) return E_FAIL;
        if (object && (*out = object->Interface<I>(iid))) (*out)->AddRef();
        return S_OK;
    }

private:
    long m_refs = 1;
    bool m_overReleased = false;
    std::vector<std::unique_ptr<Face>> m_faces;
};

// Owns every fake of a test; objects point at each other without references.
class Pool {
public:
    template <typename T, typename... A>
    T& Make(A&&... args) {
        auto object = std::make_unique<T>(*this, std::forward<A>(args)...);
        T& made = *object;
        m_objects.push_back(std::move(object));
        return made;
    }
    // The objects whose count is not back at the test's own reference, e.g. "document=3".
    std::string Unbalanced() const {
        std::string list;
        for (auto& object : m_objects) {
            if (object->Refs() == 1 && !object->OverReleased()) continue;
            list += (list.empty() ? "" : ", ") + object->label + "=" + std::to_string(object->Refs());
            if (object->OverReleased()) list += " (released once too often)";
        }
        return list;
    }

private:
    std::vector<std::unique_ptr<Object>> m_objects;
};

inline std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += static_cast<char>(c);
    return narrow;
}

// What an element is: a node that is no element at all (a comment, a plain script object), an
// element, a check box, a form or a frame.
enum class Kind { Node, Element, CheckBox, Form, Frame };

class Element : public Object {
public:
    Element(Pool&, Kind kind, std::wstring id, std::wstring tag)
        : Object((kind == Kind::Node ? "node " : "element ") + Narrow(id)), kind(kind), id(std::move(id)),
          tag(std::move(tag)) {
        if (kind == Kind::Node) {
            AddFace(IID_IDispatch);
            return;
        }
        Face& e = AddFace(IID_IHTMLElement);
        e.Put(&IHTMLElement::get_id, [](Face* f, BSTR* out) { return Self(f).Read("get_id", Self(f).id, out); });
        e.Put(&IHTMLElement::get_tagName,
              [](Face* f, BSTR* out) { return Self(f).Read("get_tagName", Self(f).tag, out); });
        e.Put(&IHTMLElement::get_innerText,
              [](Face* f, BSTR* out) { return Self(f).Read("get_innerText", Self(f).text, out); });
        e.Put(&IHTMLElement::get_innerHTML,
              [](Face* f, BSTR* out) { return Self(f).Read("get_innerHTML", Self(f).html, out); });
        e.Put(&IHTMLElement::put_innerHTML,
              [](Face* f, BSTR in) { return Self(f).Write("put_innerHTML", Self(f).html, in); });
        e.Put(&IHTMLElement::click, [](Face* f) -> HRESULT {
            if (Self(f).Fails("click")) return E_FAIL;
            ++Self(f).clicks;
            return S_OK;
        });
        // A missing attribute is VT_NULL, as the engine answers.
        e.Put(&IHTMLElement::getAttribute, [](Face* f, BSTR name, LONG flags, VARIANT* out) -> HRESULT {
            Element& self = Self(f);
            if (!out) return E_POINTER;
            self.askedAttribute = name ? name : L"";
            self.askedFlags = flags;
            if (self.Fails("getAttribute")) return E_FAIL;
            ::VariantInit(out);
            V_VT(out) = VT_NULL;
            if (self.askedAttribute == L"type" && self.type) {
                V_VT(out) = VT_BSTR;
                V_BSTR(out) = ::SysAllocString(self.type->c_str());
            }
            return S_OK;
        });
        if (kind == Kind::CheckBox) {
            Face& input = AddFace(IID_IHTMLInputElement);
            input.Put(&IHTMLInputElement::get_checked, [](Face* f, VARIANT_BOOL* out) -> HRESULT {
                if (!out) return E_POINTER;
                if (Self(f).Fails("get_checked")) return E_FAIL;
                *out = Self(f).checked ? VARIANT_TRUE : VARIANT_FALSE;
                return S_OK;
            });
            input.Put(&IHTMLInputElement::put_checked, [](Face* f, VARIANT_BOOL value) -> HRESULT {
                if (Self(f).Fails("put_checked")) return E_FAIL;
                Self(f).checked = value != VARIANT_FALSE;
                return S_OK;
            });
        } else if (kind == Kind::Form) {
            Face& form = AddFace(IID_IHTMLFormElement);
            form.Put(&IHTMLFormElement::item, [](Face* f, VARIANT name, VARIANT index, IDispatch** out) -> HRESULT {
                if (!out) return E_POINTER;
                *out = nullptr;
                if (Self(f).Fails("item")) return E_FAIL;
                return LookUp(Self(f).items, name, index, out);
            });
        } else if (kind == Kind::Frame) {
            Face& frame = AddFace(IID_IHTMLFrameBase);
            frame.Put(&IHTMLFrameBase::get_src,
                      [](Face* f, BSTR* out) { return Self(f).Read("get_src", Self(f).src, out); });
            frame.Put(&IHTMLFrameBase::put_src,
                      [](Face* f, BSTR in) { return Self(f).Write("put_src", Self(f).src, in); });
        }
    }

    const Kind kind;
    std::wstring id, name, tag, text, html, src;
    std::optional<std::wstring> type;  // the attribute "type"
    bool checked = false;
    int clicks = 0;
    std::vector<Element*> items;  // a form's controls
    std::wstring askedAttribute;  // the last getAttribute call
    LONG askedFlags = -1;

    // item(name, index) as the engine answers it for a collection or a form: by position, or the
    // index-th element whose id or name is the text. Nothing found is S_OK with null. The caller
    // has cleared `out`.
    static HRESULT LookUp(const std::vector<Element*>& list, const VARIANT& key, const VARIANT& index,
                          IDispatch** out) {
        Element* found = nullptr;
        if (V_VT(&key) == VT_I4) {
            if (V_I4(&key) >= 0 && static_cast<std::size_t>(V_I4(&key)) < list.size()) found = list[V_I4(&key)];
        } else if (V_VT(&key) == VT_BSTR) {
            // Without an index only a single match is an element (several make a sub-collection,
            // which these fakes do not build: the test fails on the E_NOTIMPL).
            long wanted = V_VT(&index) == VT_I4 ? V_I4(&index) : 0;
            long matches = 0;
            std::wstring text = V_BSTR(&key) ? V_BSTR(&key) : L"";
            for (Element* item : list) {
                if (item->id != text && item->name != text) continue;
                if (matches++ == wanted) found = item;
            }
            if (V_VT(&index) != VT_I4 && matches > 1) return E_NOTIMPL;
        } else {
            return E_INVALIDARG;
        }
        if (found) (*out = found->Dispatch())->AddRef();
        return S_OK;
    }

private:
    static Element& Self(Face* f) { return static_cast<Element&>(*f->owner); }
};

// An element collection as the document hands it out (a snapshot of its list).
class Collection : public Object {
public:
    Collection(Pool&, std::string label, std::vector<Element*> list, std::set<std::string> fails)
        : Object("collection " + std::move(label)), m_list(std::move(list)) {
        failing = std::move(fails);
        Face& c = AddFace(IID_IHTMLElementCollection);
        c.Put(&IHTMLElementCollection::get_length, [](Face* f, LONG* out) -> HRESULT {
            if (!out) return E_POINTER;
            if (Self(f).Fails("get_length")) return E_FAIL;
            *out = static_cast<LONG>(Self(f).m_list.size());
            return S_OK;
        });
        c.Put(&IHTMLElementCollection::item, [](Face* f, VARIANT name, VARIANT index, IDispatch** out) {
            return Self(f).Item(name, index, out);
        });
    }

private:
    HRESULT Item(const VARIANT& key, const VARIANT& index, IDispatch** out) const {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (Fails("item")) return E_FAIL;
        return Element::LookUp(m_list, key, index, out);
    }
    static Collection& Self(Face* f) { return static_cast<Collection&>(*f->owner); }

    std::vector<Element*> m_list;
};

// A document: IHTMLDocument2 and IHTMLDocument3 on one object (either can be left out).
class Document : public Object {
public:
    explicit Document(Pool& pool, bool html2 = true, bool html3 = true) : Object("document"), m_pool(pool) {
        if (html2) {
            Face& d = AddFace(IID_IHTMLDocument2);
            d.Put(&IHTMLDocument2::get_all, [](Face* f, IHTMLElementCollection** out) {
                return Self(f).Collect("get_all", "all", Self(f).elements, out);
            });
            d.Put(&IHTMLDocument2::get_forms, [](Face* f, IHTMLElementCollection** out) {
                return Self(f).Collect("get_forms", "forms", Self(f).forms, out);
            });
            d.Put(&IHTMLDocument2::get_title,
                  [](Face* f, BSTR* out) { return Self(f).Read("get_title", Self(f).title, out); });
            d.Put(&IHTMLDocument2::get_Script, [](Face* f, IDispatch** out) {
                return Self(f).Hand("get_Script", Self(f).script, IID_IDispatch, out);
            });
        }
        if (html3) {
            // Ids compare exactly; a missing one is S_OK with null, as the engine answers.
            Face& d = AddFace(IID_IHTMLDocument3);
            d.Put(&IHTMLDocument3::getElementById, [](Face* f, BSTR id, IHTMLElement** out) {
                Element* found = nullptr;
                for (Element* e : Self(f).elements)
                    if (e->kind != Kind::Node && id && e->id == id) {
                        found = e;
                        break;
                    }
                return Self(f).Hand("getElementById", found, IID_IHTMLElement, out);
            });
            // Tag names compare without case.
            d.Put(&IHTMLDocument3::getElementsByTagName, [](Face* f, BSTR tag, IHTMLElementCollection** out) {
                std::vector<Element*> list;
                for (Element* e : Self(f).elements)
                    if (tag && ::lstrcmpiW(e->tag.c_str(), tag) == 0) list.push_back(e);
                return Self(f).Collect("getElementsByTagName", Narrow(tag ? tag : L""), list, out);
            });
        }
    }

    // Adds an element to the document (in document order); a form also goes into "forms".
    Element& Add(Kind kind, const wchar_t* id, const wchar_t* tag) {
        Element& e = m_pool.Make<Element>(kind, id, tag);
        elements.push_back(&e);
        if (kind == Kind::Form) forms.push_back(&e);
        return e;
    }
    // A check box named `name` in `form`.
    Element& AddBox(Element& form, const wchar_t* name, bool checked) {
        Element& box = Add(Kind::CheckBox, L"", L"INPUT");
        box.name = name;
        box.type = L"checkbox";
        box.checked = checked;
        form.items.push_back(&box);
        return box;
    }

    std::vector<Element*> elements;  // "all", in document order
    std::vector<Element*> forms;     // "forms"
    std::wstring title;
    Object* script = nullptr;
    // Methods that answer E_FAIL on every collection the document hands out.
    std::set<std::string> collectionFailing;

private:
    HRESULT Collect(const char* method, std::string label, std::vector<Element*> list,
                    IHTMLElementCollection** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (Fails(method)) return E_FAIL;
        Collection& c = m_pool.Make<Collection>(std::move(label), std::move(list), collectionFailing);
        // The new collection's first reference is the caller's; the pool keeps it for the count.
        *out = c.Interface<IHTMLElementCollection>(IID_IHTMLElementCollection);
        (*out)->AddRef();
        return S_OK;
    }
    static Document& Self(Face* f) { return static_cast<Document&>(*f->owner); }

    Pool& m_pool;
};

}  // namespace mshtmlfake
