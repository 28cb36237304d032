#pragma once
// RAII holders for COM: an interface pointer (ComPtr), a BSTR and a VARIANT. Like handles.h,
// each owns exactly what it holds and gives it back with the matching release call.

#include <windows.h>

#include <oleauto.h>
#include <unknwn.h>

#include <utility>

namespace win {

// An owned reference to a COM interface. Copies AddRef, moves transfer.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes over a reference the caller already owns.
    static ComPtr attach(T* p) noexcept {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    // Shares p: adds a reference of its own.
    explicit ComPtr(T* p) noexcept : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) noexcept : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { reset(); }
    ComPtr& operator=(const ComPtr& o) noexcept {
        if (this != &o) {
            if (o.p_) o.p_->AddRef();
            reset();
            p_ = o.p_;
        }
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // For out parameters: releases what it holds and hands out the slot.
    T** put() noexcept {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    T* detach() noexcept { return std::exchange(p_, nullptr); }
    void reset() noexcept {
        if (T* old = std::exchange(p_, nullptr)) old->Release();
    }
    // QueryInterface for another interface by its IID.
    template <typename U>
    HRESULT as(REFIID iid, ComPtr<U>& out) const noexcept {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(iid, out.put_void());
    }

private:
    T* p_ = nullptr;
};

// An owned BSTR (SysFreeString). A null BSTR is the empty string to COM.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const wchar_t* text) : s_(text ? ::SysAllocString(text) : nullptr) {}
    static Bstr attach(BSTR s) noexcept {
        Bstr b;
        b.s_ = s;
        return b;
    }
    ~Bstr() { reset(); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Bstr& operator=(Bstr&& o) noexcept {
        if (this != &o) {
            reset();
            s_ = std::exchange(o.s_, nullptr);
        }
        return *this;
    }

    BSTR get() const noexcept { return s_; }
    // The text, never null.
    const wchar_t* c_str() const noexcept { return s_ ? s_ : L""; }
    UINT length() const noexcept { return s_ ? ::SysStringLen(s_) : 0; }
    BSTR* put() noexcept {
        reset();
        return &s_;
    }
    BSTR detach() noexcept { return std::exchange(s_, nullptr); }
    void reset() noexcept {
        if (BSTR old = std::exchange(s_, nullptr)) ::SysFreeString(old);
    }

private:
    BSTR s_ = nullptr;
};

// An owned VARIANT (VariantClear).
class Variant {
public:
    Variant() noexcept { ::VariantInit(&v_); }
    // A VT_BSTR variant holding a copy of text.
    explicit Variant(const wchar_t* text) noexcept {
        ::VariantInit(&v_);
        V_VT(&v_) = VT_BSTR;
        V_BSTR(&v_) = ::SysAllocString(text ? text : L"");
    }
    ~Variant() { ::VariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    VARIANT& get() noexcept { return v_; }
    const VARIANT& get() const noexcept { return v_; }
    // For out parameters: clears what it holds first.
    VARIANT* put() noexcept {
        ::VariantClear(&v_);
        return &v_;
    }

private:
    VARIANT v_;
};

// CoInitializeEx for one scope; CoUninitialize only when the call succeeded.
class ComApartment {
public:
    explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED) noexcept : hr_(::CoInitializeEx(nullptr, model)) {}
    ~ComApartment() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT result() const noexcept { return hr_; }

private:
    HRESULT hr_;
};

// COM identity: whether two interface pointers lead to one object (compared by IUnknown).
inline bool IsSameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b) return false;
    ComPtr<IUnknown> ua, ub;
    a->QueryInterface(IID_IUnknown, ua.put_void());
    b->QueryInterface(IID_IUnknown, ub.put_void());
    return ua && ua.get() == ub.get();
}

}  // namespace win
