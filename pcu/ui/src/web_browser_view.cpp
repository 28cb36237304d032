// The real browser behind IBrowserView: the WebBrowser control (CLSID_WebBrowser) activated in
// place inside the CHtmlCtrl window through CCustomControlSite, its events through a
// DWebBrowserEvents2 connection point.

#include <pcu/ui/browser_view.h>
#include <pcu/ui/custom_control_site.h>
#include <pcu/ui/html_ctrl.h>

#include <win/com.h>

#include <exdisp.h>
#include <ocidl.h>

namespace {

// Create builds the control in a fixed order: object, site, in-place activation, interfaces,
// events. If a required step fails, it undoes its work and returns false. Destroy tests each
// pointer before using it, so it serves a half-built view, a repeated call and the destructor
// alike. The other methods work on the cached interface pointers and do nothing, or return a
// failure or an empty value, while there is no control.
class WebBrowserView : public IBrowserView {
public:
    ~WebBrowserView() override { Destroy(); }

    bool Create(HWND parent, const RECT& rect, CHtmlCtrl* control) override {
        // A second Create without a Destroy in between is refused, so a live control is not
        // overwritten.
        if (m_object) return false;
        if (FAILED(::CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                      m_object.put_void())))
            return false;
        m_site = new (std::nothrow) CCustomControlSite(control);
        if (!m_site) {
            m_object.reset();
            return false;
        }
        // The site must be set before the activation below, because the control asks its site for
        // the in-place window while DoVerb runs.
        m_object->SetClientSite(m_site);
        ::OleSetContainedObject(m_object.get(), TRUE);
        RECT position = rect;
        // The tests stop at the first failure, and Destroy then releases whatever was obtained up
        // to that point.
        if (FAILED(m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, m_site, 0, parent, &position)) ||
            FAILED(m_object.as(IID_IWebBrowser2, m_browser)) ||
            FAILED(m_object.as(IID_IOleInPlaceObject, m_inPlace))) {
            Destroy();
            return false;
        }
        m_site->SetInPlaceObject(m_inPlace.get());
        m_inPlace->SetObjectRects(&position, &position);
        win::ComPtr<IConnectionPointContainer> container;
        if (SUCCEEDED(m_object.as(IID_IConnectionPointContainer, container)) &&
            SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, m_events.put()))) {
            // The connection point is kept only if Advise succeeded, so a non-null m_events means
            // that m_cookie is valid for Unadvise.
            if (FAILED(m_events->Advise(static_cast<IDispatch*>(m_site), &m_cookie))) m_events.reset();
        }
        // Without events no page could ever finish loading for the dialog.
        if (!m_events) {
            Destroy();
            return false;
        }
        m_browser->put_Silent(VARIANT_FALSE);
        return true;
    }

    void Destroy() override {
        // Events are disconnected first, so that closing the control does not raise them into a
        // site that is being taken apart.
        if (m_events) {
            m_events->Unadvise(m_cookie);
            m_events.reset();
        }
        if (m_site) m_site->Detach();
        if (m_inPlace) {
            m_inPlace->InPlaceDeactivate();
            m_inPlace.reset();
        }
        m_browser.reset();
        if (m_object) {
            m_object->Close(OLECLOSE_NOSAVE);
            m_object->SetClientSite(nullptr);
            m_object.reset();
        }
        // m_site is a raw pointer whose reference is released by hand. It goes last because the
        // control and its in-place object refer to it until they are closed.
        if (m_site) {
            m_site->SetInPlaceObject(nullptr);
            m_site->Release();
            m_site = nullptr;
        }
    }

    HWND GetWindow() const override {
        HWND window = nullptr;
        if (m_inPlace) m_inPlace->GetWindow(&window);
        return window;
    }

    void SetRect(const RECT& rect) override {
        if (m_inPlace) m_inPlace->SetObjectRects(&rect, &rect);
    }

    IWebBrowser2* GetBrowser() const override { return m_browser.get(); }

    HRESULT Navigate(const wchar_t* url, VARIANT* flags, VARIANT* targetFrame, VARIANT* postData,
                     VARIANT* headers) override {
        if (!m_browser) return E_FAIL;
        win::Variant target(url);
        // Navigate2 takes pointers, so the optional arguments that the caller left out all share
        // this one VT_EMPTY variant.
        VARIANT empty;
        ::VariantInit(&empty);
        return m_browser->Navigate2(&target.get(), flags ? flags : &empty, targetFrame ? targetFrame : &empty,
                                    postData ? postData : &empty, headers ? headers : &empty);
    }

    HRESULT GoBack() override { return m_browser ? m_browser->GoBack() : E_FAIL; }
    HRESULT GoForward() override { return m_browser ? m_browser->GoForward() : E_FAIL; }

    std::wstring GetLocationURL() const override {
        win::Bstr url;
        if (!m_browser || FAILED(m_browser->get_LocationURL(url.put()))) return {};
        return url.c_str();
    }

    std::shared_ptr<IPageDocument> GetDocument() override { return GetDocumentOf(m_browser.get()); }

    // The argument may be a frame's browser instead of the top one, so the interface is queried
    // from it and m_browser is not used.
    std::shared_ptr<IPageDocument> GetDocumentOf(IDispatch* browser) override {
        if (!browser) return nullptr;
        win::ComPtr<IWebBrowser2> web;
        if (FAILED(browser->QueryInterface(IID_IWebBrowser2, web.put_void())) || !web) return nullptr;
        win::ComPtr<IDispatch> document;
        if (FAILED(web->get_Document(document.put())) || !document) return nullptr;
        return PCUCreateMshtmlDocument(document.get());
    }

    HRESULT TranslateAccelerator(MSG* msg) override {
        win::ComPtr<IOleInPlaceActiveObject> active;
        // S_FALSE tells the caller that the key was not translated, so normal message handling can
        // go on.
        if (!m_object || FAILED(m_object.as(IID_IOleInPlaceActiveObject, active))) return S_FALSE;
        return active->TranslateAccelerator(msg);
    }

private:
    win::ComPtr<IOleObject> m_object;
    win::ComPtr<IWebBrowser2> m_browser;
    win::ComPtr<IOleInPlaceObject> m_inPlace;
    win::ComPtr<IConnectionPoint> m_events;
    DWORD m_cookie = 0;
    CCustomControlSite* m_site = nullptr;
};

}  // namespace

std::unique_ptr<IBrowserView> PCUCreateWebBrowserView() { return std::make_unique<WebBrowserView>(); }
