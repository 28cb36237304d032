#pragma once
// A page document for tests: the fixture page's elements and its script run by the real jscript
// engine (IActiveScript), with window.external the host's external object. The page's DOM is
// small and lives in script: document.getElementById(id) gives {id, tagName, type, name,
// innerHTML, innerText, checked, href, src, value, style, onclick, click()}, document.title,
// document.URL (the page's location), document.forms.options, window.external,
// window.navigate(url) (and location.assign(url)). Clicking an element runs its onclick; a link
// (href) then navigates through the browser. As in a browser, the engine's site answers the
// objects the page calls with its window (SID_SHTMLWindow), so they can tell which page calls.

#include <pcu/ui/browser_view.h>

#include <functional>
#include <string>
#include <vector>

namespace uitest {

class FakeDocument : public IPageDocument {
public:
    using Navigator = std::function<void(const std::wstring& url)>;
    // html: the page; external: window.external (may be null: scripts then see null);
    // navigate: what a click on a link or window.navigate does; location: document.URL.
    FakeDocument(const std::wstring& html, IDispatch* external, Navigator navigate, const std::wstring& location = L"");
    ~FakeDocument() override;
    FakeDocument(const FakeDocument&) = delete;
    FakeDocument& operator=(const FakeDocument&) = delete;

    // False when the engine could not be started or the page's script did not parse.
    bool IsScriptReady() const { return m_ready; }
    // Script errors the engine reported ("line N: text").
    const std::vector<std::wstring>& ScriptErrors() const { return m_errors; }
    // Runs more script in the page (a test's "user" action); false on an error.
    bool Run(const std::wstring& script);
    // The script value of an expression as text ("" for undefined/null).
    std::wstring Eval(const std::wstring& expression);
    // The page's element object (add-ref'd), null when absent.
    IDispatch* GetElementDispatch(const wchar_t* id);
    // The page script's window object (add-ref'd), null when the engine did not start.
    IDispatch* GetWindow();
    // The sources of the page's frames (IFRAME and FRAME elements) with their names (the
    // "name", else the "id"), in document order.
    std::vector<std::pair<std::wstring, std::wstring>> FrameSources();
    // What happens when the library points the frame "Content" at a page (the browser loads it).
    void SetFrameLoader(std::function<void(const std::wstring& name, const std::wstring& src)> loader) {
        m_frameLoader = std::move(loader);
    }

    // IPageDocument
    bool HasElement(const wchar_t* id) override;
    bool GetElementText(const wchar_t* id, std::wstring& text) override;
    bool GetElementInnerHTML(const wchar_t* id, std::wstring& html) override;
    bool SetElementInnerHTML(const wchar_t* id, const wchar_t* html) override;
    bool ClickElement(const wchar_t* id) override;
    bool FindElementByTagName(const wchar_t* tag, std::wstring& id) override;
    bool DescribeElement(IDispatch* element, std::wstring& tag, VARIANT* type) override;
    bool GetOptionsCheckBox(const wchar_t* name, bool& checked) override;
    bool SetOptionsCheckBox(const wchar_t* name, bool checked) override;
    bool GetContentFrameSrc(std::wstring& src) override;
    bool SetContentFrameSrc(const wchar_t* src) override;
    bool GetTitle(std::wstring& title) override;
    IDispatch* GetScript() override;
    IDispatch* GetDispatch() override;

    // Used by the engine's site.
    void AddError(std::wstring text) { m_errors.push_back(std::move(text)); }
    // window.external as the page's script sees it: the host's object, called as a browser calls it.
    IDispatch* External() const { return m_externalProxy; }
    IDispatch* Host() const { return m_host; }
    void Navigate(const std::wstring& url) {
        if (m_navigate) m_navigate(url);
    }

private:
    // Calls a prelude function with string arguments; the result in *result when given.
    bool Call(const wchar_t* name, const std::vector<std::wstring>& args, VARIANT* result);
    bool CallText(const wchar_t* name, const std::vector<std::wstring>& args, std::wstring& text);

    struct Engine;
    Engine* m_engine = nullptr;
    IDispatch* m_external = nullptr;       // add-ref'd
    IDispatch* m_externalProxy = nullptr;  // owned: calls m_external with the page as caller
    IDispatch* m_host = nullptr;      // add-ref'd: the "__host" item (navigate)
    Navigator m_navigate;
    std::function<void(const std::wstring& name, const std::wstring& src)> m_frameLoader;
    std::vector<std::wstring> m_errors;
    bool m_ready = false;
};

// Reads a UTF-8 (or UTF-16 with BOM) text file; empty when missing.
std::wstring ReadTextFile(const std::wstring& path);

}  // namespace uitest
