// Tests of the library's user-interface resources: pcuui.dll loaded as a data file from its
// full path, as the UI provider loads it; the "M" resources of a test library; the fallback
// pages beside the program, read back as text and run on the jscript page document.
//
// Each template is created for real and measured: its pages are laid out in pixels, so the
// client area must have exactly the pixel size the windows expect at 96 dpi.

#include <windows.h>
#include <commctrl.h>
#include <msxml2.h>

#include <gtest/gtest.h>

#include <pcu/pcu_core_base.h>
#include <pcu/pcu_xml.h>
#include <pcu/ui/command.h>
#include <pcu/ui/pcu_mfc_ui.h>

#include "fake_document.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::filesystem::path ExeFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

HMODULE LoadAsData(const wchar_t* name) {
    return ::LoadLibraryExW((ExeFolder() / name).c_str(), nullptr,
                            LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
}

class ResourceLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::CoInitialize(nullptr);
        INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
        ::InitCommonControlsEx(&controls);
        // The agreement template's text control is the rich edit control of riched20.dll.
        s_richEdit = ::LoadLibraryW(L"riched20.dll");
        s_module = LoadAsData(L"pcuui.dll");
    }
    static void TearDownTestSuite() {
        if (s_module) ::FreeLibrary(s_module);
        if (s_richEdit) ::FreeLibrary(s_richEdit);
        ::CoUninitialize();
    }
    void SetUp() override { ASSERT_NE(nullptr, s_module) << "pcuui.dll did not load as a data file"; }

    static inline HMODULE s_module = nullptr;
    static inline HMODULE s_richEdit = nullptr;
};

INT_PTR CALLBACK QuietDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// The template as the HTML dialog takes it: found, loaded and locked in the resource module,
// and created from memory with that module as instance.
HWND CreateFromTemplate(HMODULE module, int id, HWND parent) {
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    if (!found) return nullptr;
    HGLOBAL loaded = ::LoadResource(module, found);
    auto* dialogTemplate = loaded ? static_cast<const DLGTEMPLATE*>(::LockResource(loaded)) : nullptr;
    if (!dialogTemplate) return nullptr;
    return ::CreateDialogIndirectParamW(module, dialogTemplate, parent, QuietDialogProc, 0);
}

std::set<int> ChildIds(HWND dialog) {
    std::set<int> ids;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        ids.insert(::GetDlgCtrlID(child));
    return ids;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

struct TemplateCase {
    int id;
    int clientWidth, clientHeight;
    bool child;    // created as a child of a host window
    bool caption;  // has a caption with a close box (SC_CLOSE reaches the page)
    bool centred;  // opens centred (the dialogs that keep the template's place)
    std::set<int> controls;
};

// Client sizes: the agreement dialog's own layout (360 x 240 units in Tahoma); the wizard's
// default page 620 x 500; the message windows' default; the browser dialog's 600 x 400 page
// grown by 18 x 28; the resource centre's 770 x 650; the opt-in/opt-out page's 650 x 136,
// which keeps the template's size.
const TemplateCase kTemplates[] = {
    {102, 540, 390, false, true, true, {1012, 1017, 1049, IDOK, IDCANCEL}},
    {121, 620, 500, false, true, false, {}},
    {127, 620, 500, true, false, false, {}},
    {128, 618, 428, false, true, false, {}},
    {137, 770, 650, false, false, false, {}},
    {138, 650, 136, false, true, true, {}},
};

TEST_F(ResourceLibrary, EveryTemplateCreatesAtItsPixelSizeWithItsControls) {
    HWND host = ::CreateWindowExW(0, L"STATIC", L"host", WS_POPUP, 0, 0, 900, 700, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, host);
    for (const TemplateCase& c : kTemplates) {
        SCOPED_TRACE(testing::Message() << "template " << c.id);
        HWND dialog = CreateFromTemplate(s_module, c.id, c.child ? host : nullptr);
        ASSERT_NE(nullptr, dialog) << "error " << ::GetLastError();
        RECT client = {};
        ::GetClientRect(dialog, &client);
        EXPECT_EQ(c.clientWidth, client.right);
        EXPECT_EQ(c.clientHeight, client.bottom);
        EXPECT_EQ(c.controls, ChildIds(dialog));

        const LONG style = ::GetWindowLongW(dialog, GWL_STYLE);
        EXPECT_EQ(c.child, (style & WS_CHILD) != 0);
        EXPECT_EQ(c.caption, (style & WS_CAPTION) == WS_CAPTION);
        if (c.caption) {
            EXPECT_NE(0, style & WS_SYSMENU);
        }
        // Hidden until the page has loaded: the dialogs show themselves.
        EXPECT_EQ(0, style & WS_VISIBLE);
        if (c.centred) {
            RECT work = {}, window = {};
            ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            ::GetWindowRect(dialog, &window);
            EXPECT_NEAR((work.left + work.right) / 2, (window.left + window.right) / 2, 1);
            EXPECT_NEAR((work.top + work.bottom) / 2, (window.top + window.bottom) / 2, 1);
        }

        // Every control lies inside the client area, none on top of another.
        std::vector<RECT> placed;
        for (int id : c.controls) {
            RECT r = {};
            ::GetWindowRect(::GetDlgItem(dialog, id), &r);
            ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom) << "control " << id;
            for (const RECT& other : placed) {
                RECT overlap;
                EXPECT_FALSE(::IntersectRect(&overlap, &r, &other)) << "control " << id << " overlaps";
            }
            placed.push_back(r);
        }
        ::DestroyWindow(dialog);
    }
    ::DestroyWindow(host);
}

TEST_F(ResourceLibrary, AgreementControlsAreTheKindsTheDialogBinds) {
    HWND dialog = CreateFromTemplate(s_module, 102, nullptr);
    ASSERT_NE(nullptr, dialog);
    HWND text = ::GetDlgItem(dialog, 1017);
    EXPECT_EQ(L"RichEdit20W", ClassOf(text));
    const LONG textStyle = ::GetWindowLongW(text, GWL_STYLE);
    EXPECT_NE(0, textStyle & ES_READONLY);
    EXPECT_NE(0, textStyle & ES_MULTILINE);
    EXPECT_EQ(L"Button", ClassOf(::GetDlgItem(dialog, 1049)));
    EXPECT_EQ(L"Static", ClassOf(::GetDlgItem(dialog, 1012)));
    // The band spans the dialog's top edge.
    RECT band = {}, client = {};
    ::GetWindowRect(::GetDlgItem(dialog, 1012), &band);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&band), 2);
    ::GetClientRect(dialog, &client);
    EXPECT_EQ(0, band.left);
    EXPECT_EQ(0, band.top);
    EXPECT_EQ(client.right, band.right);
    // The default button confirms; the agreement text alone takes the dialog's text.
    EXPECT_EQ(IDOK, LOWORD(::SendMessageW(dialog, DM_GETDEFID, 0, 0)));
    ::DestroyWindow(dialog);
}

TEST_F(ResourceLibrary, BrowserDialogWindowIsTheFramedPageAreaPlusItsBars) {
    // The browser dialog makes its window 18 x 28 larger than the framed 600 x 400 page area;
    // the template already has that size, so creating and sizing agree.
    HWND dialog = CreateFromTemplate(s_module, 128, nullptr);
    ASSERT_NE(nullptr, dialog);
    RECT framed = {0, 0, 600, 400};
    ::AdjustWindowRectEx(&framed, static_cast<DWORD>(::GetWindowLongW(dialog, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongW(dialog, GWL_EXSTYLE)));
    RECT window = {};
    ::GetWindowRect(dialog, &window);
    EXPECT_EQ(framed.right - framed.left + 18, window.right - window.left);
    EXPECT_EQ(framed.bottom - framed.top + 28, window.bottom - window.top);
    EXPECT_NE(0, ::GetWindowLongW(dialog, GWL_STYLE) & WS_THICKFRAME);  // the size grip resizes it
    ::DestroyWindow(dialog);
}

std::wstring LoadText(HMODULE module, UINT id) {
    const wchar_t* text = nullptr;
    const int length = ::LoadStringW(module, id, reinterpret_cast<wchar_t*>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

TEST_F(ResourceLibrary, EveryStringHasItsText) {
    const std::map<UINT, std::wstring> expected = {
        {4, L"%1 has %2 new messages for you."},
        {6, L"%1 needs to connect to the Internet to look for messages and updates.\n\nClick OK to connect now, or "
            L"Cancel to stay offline."},
        {12, L"Cannot connect to the Internet. Check your connection, then try again."},
        {24, L"You must be logged on as an administrator to do this. Log on as an administrator, then try again."},
        {31, L"Product Messages"},
        {46, L"The request could not be completed. Please try again later."},
        {58, L"Are you sure you want to cancel?"},
        {86, L"Back"},
        {87, L"Forward"},
        {88, L"http://www.tobek.invalid/"},
        {89, L"You are not connected to the Internet. Connect to the Internet, then try again."},
        {91, L"Do not show this agreement again"},
        {92, L"License Agreement\nPlease read the following agreement carefully. Scroll down to read all of it."},
    };
    for (const auto& [id, text] : expected) {
        const std::wstring loaded = LoadText(s_module, id);
        EXPECT_EQ(text, loaded) << "string " << id;
        // The UI provider and the message boxes read at most 255 characters.
        EXPECT_LT(loaded.size(), 256u) << "string " << id;
    }
    // The connection test asks for the server the core falls back on, which reaches nothing.
    EXPECT_EQ(std::wstring(WPCUCoreBase::kDefaultServerUrl), LoadText(s_module, 88));
    // The title band splits at the first line feed into a heading and a sub-text.
    const std::wstring band = LoadText(s_module, 92);
    const size_t feed = band.find(L'\n');
    ASSERT_NE(std::wstring::npos, feed);
    EXPECT_GT(feed, 0u);
    EXPECT_LT(feed + 1, band.size());
}

struct BitmapSize {
    int width, height;
};

BitmapSize SizeOf(HBITMAP bitmap) {
    BITMAP info = {};
    ::GetObjectW(bitmap, sizeof(info), &info);
    return {info.bmWidth, info.bmHeight};
}

COLORREF PixelOf(HBITMAP bitmap, int x, int y) {
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    const COLORREF colour = ::GetPixel(dc, x, y);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    return colour;
}

TEST_F(ResourceLibrary, PicturesLoadWithTheirSizesAndBackgrounds) {
    struct Case {
        int id;
        BitmapSize size;
        COLORREF background;  // the top-left pixel
        POINT ink;            // a pixel of the drawing itself
    };
    const Case cases[] = {
        {114, {48, 48}, RGB(255, 255, 255), {14, 14}},  // on the title band's white
        {129, {32, 16}, RGB(192, 192, 192), {4, 8}},    // toolbar grey, mapped to the button face
        {131, {32, 16}, RGB(0, 0, 0), {4, 8}},          // black, the disabled list's transparent colour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bitmap " << c.id);
        HBITMAP bitmap = ::LoadBitmapW(s_module, MAKEINTRESOURCEW(c.id));
        ASSERT_NE(nullptr, bitmap);
        const BitmapSize size = SizeOf(bitmap);
        EXPECT_EQ(c.size.width, size.width);
        EXPECT_EQ(c.size.height, size.height);
        EXPECT_EQ(c.background, PixelOf(bitmap, 0, 0));
        EXPECT_NE(c.background, PixelOf(bitmap, c.ink.x, c.ink.y));
        if (c.id != 114) {  // both button images are drawn, Forward too
            EXPECT_NE(c.background, PixelOf(bitmap, 16 + 15 - c.ink.x, c.ink.y));
        }
        ::DeleteObject(bitmap);
    }

    // The browser dialog's disabled images: 16 x 16 images with black as the transparent
    // colour, two of them; the arrows keep their pixels and the background goes.
    HBITMAP disabled = ::LoadBitmapW(s_module, MAKEINTRESOURCEW(131));
    HIMAGELIST list = ::ImageList_Create(16, 16, ILC_COLOR8 | ILC_MASK, 2, 1);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(0, ::ImageList_AddMasked(list, disabled, RGB(0, 0, 0)));
    EXPECT_EQ(2, ::ImageList_GetImageCount(list));
    // Drawn transparently over red: the background stays red, the arrow keeps its grey.
    BITMAPINFO canvasInfo = {};
    canvasInfo.bmiHeader = {sizeof(BITMAPINFOHEADER), 16, -16, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* canvasBits = nullptr;
    HBITMAP canvas = ::CreateDIBSection(nullptr, &canvasInfo, DIB_RGB_COLORS, &canvasBits, nullptr, 0);
    ASSERT_NE(nullptr, canvas);
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, canvas);
    HBRUSH red = ::CreateSolidBrush(RGB(255, 0, 0));
    RECT all = {0, 0, 16, 16};
    ::FillRect(dc, &all, red);
    ::DeleteObject(red);
    EXPECT_TRUE(::ImageList_Draw(list, 1, dc, 0, 0, ILD_TRANSPARENT));
    EXPECT_EQ(RGB(255, 0, 0), ::GetPixel(dc, 0, 0));
    EXPECT_EQ(RGB(128, 128, 128), ::GetPixel(dc, 15 - 4, 8));
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::DeleteObject(canvas);
    ::ImageList_Destroy(list);
    ::DeleteObject(disabled);

    // The padlock, at the small size the toolbar shows and the large one.
    for (int side : {16, 32}) {
        HICON icon = static_cast<HICON>(::LoadImageW(s_module, MAKEINTRESOURCEW(130), IMAGE_ICON, side, side, 0));
        ASSERT_NE(nullptr, icon) << side;
        ICONINFO parts = {};
        ASSERT_TRUE(::GetIconInfo(icon, &parts));
        EXPECT_EQ(side, SizeOf(parts.hbmColor).width);
        EXPECT_EQ(side, SizeOf(parts.hbmColor).height);
        ::DeleteObject(parts.hbmColor);
        ::DeleteObject(parts.hbmMask);
        ::DestroyIcon(icon);
    }
}

// ---- "M" resources ------------------------------------------------------------------------

struct ProviderRelease {
    void operator()(WPCUMFCUI* provider) const { provider->Release(); }
};

TEST(ModeResources, TheProviderReadsEachByItsModeNumber) {
    HMODULE modes = LoadAsData(L"pcu_ui_res_modes.dll");
    ASSERT_NE(nullptr, modes);
    std::unique_ptr<WPCUMFCUI, ProviderRelease> provider(new WPCUMFCUI());
    provider->AddRef();

    const std::string zero("mode zero data!\0", 16);
    const std::string one("mode one: a longer block of bytes than the first one holds, forty more\0", 71);
    struct Case {
        int mode;
        const std::string& bytes;
    };
    for (const Case& c : {Case{0, zero}, Case{1, one}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        // No buffer: the size only.
        DWORD size = 0;
        ASSERT_TRUE(provider->LoadModeResource(modes, nullptr, &size, c.mode));
        EXPECT_EQ(c.bytes.size(), size);
        // One byte short: nothing copied, the size still answered.
        std::string buffer(c.bytes.size() + 8, '#');
        size = static_cast<DWORD>(c.bytes.size() - 1);
        ASSERT_TRUE(provider->LoadModeResource(modes, buffer.data(), &size, c.mode));
        EXPECT_EQ(c.bytes.size(), size);
        EXPECT_EQ(std::string(buffer.size(), '#'), buffer);
        // Room enough: exactly the resource's bytes, nothing beyond.
        size = static_cast<DWORD>(buffer.size());
        ASSERT_TRUE(provider->LoadModeResource(modes, buffer.data(), &size, c.mode));
        EXPECT_EQ(c.bytes.size(), size);
        EXPECT_EQ(c.bytes + "########", buffer);
    }
    DWORD size = 0;
    EXPECT_FALSE(provider->LoadModeResource(modes, nullptr, &size, 2));    // id 106: none
    EXPECT_FALSE(provider->LoadModeResource(modes, nullptr, &size, -104)); // id 0 is never a resource
    EXPECT_FALSE(provider->LoadModeResource(nullptr, nullptr, &size, 0));
    ::FreeLibrary(modes);
}

// ---- Fallback pages -----------------------------------------------------------------------

std::wstring ReadPage(const wchar_t* name) {
    std::ifstream file(ExeFolder() / L"PCUUI" / name, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    const std::string utf8 = bytes.str();
    if (utf8.empty()) return std::wstring();
    std::wstring text(utf8.size(), L'\0');
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                             text.data(), static_cast<int>(text.size()));
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

// Every "pcucmd://" text of the page, in document and script alike, up to its closing quote.
std::vector<std::wstring> CommandLinks(const std::wstring& page) {
    std::vector<std::wstring> links;
    for (size_t at = page.find(L"pcucmd://"); at != std::wstring::npos; at = page.find(L"pcucmd://", at + 1)) {
        const size_t end = page.find_first_of(L"\"'", at);
        links.push_back(page.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
    }
    return links;
}

// The names the page calls on window.external.
std::set<std::wstring> ExternalCalls(const std::wstring& page) {
    std::set<std::wstring> names;
    for (const std::wstring prefix : {L"external.", L"window.external."}) {
        for (size_t at = page.find(prefix); at != std::wstring::npos; at = page.find(prefix, at + 1)) {
            size_t end = at + prefix.size();
            while (end < page.size() && std::iswalnum(page[end])) ++end;
            if (end < page.size() && page[end] == L'(') names.insert(page.substr(at + prefix.size(), end - at - prefix.size()));
        }
    }
    return names;
}

struct PageCase {
    const wchar_t* name;
    const wchar_t* pageDimension;  // the parameter block's size, or null when the dialog sizes it
    std::vector<std::wstring> links;
    std::set<std::wstring> externalCalls;
    bool closeBox = true;  // a dialog's page, whose close box clicks "pcubtncancel"
};

const PageCase kPages[] = {
    {L"OptInOut.htm", L"PageDimension: 650,136",
     {L"pcucmd://StoreParam?allmsgschbx=", L"pcucmd://Continue", L"pcucmd://Continue", L"pcucmd://Cancel?confirm=no"},
     {}},
    {L"CheckForUpdates.htm", L"PageDimension: 400,165", {L"pcucmd://Cancel?confirm=no"}, {}},
    {L"NoUpdates.htm", L"PageDimension: 485,165", {L"pcucmd://Continue", L"pcucmd://Cancel?confirm=no"}, {}},
    {L"MsgArchive.htm", nullptr, {L"pcucmd://Cancel"},
     {L"GetMessageIDList", L"GetMessage", L"GetMessageLocalPath", L"QualifyRelativePath", L"NotifyMessageTracking"}},
    // The message centre is a child of the host's window: no close box.
    {L"MsgCenter.htm", nullptr, {L"pcucmd://ShowMsgDetail", L"pcucmd://LaunchMsgPrivacyDialog"},
     {L"GetMessage", L"GetNextMessage", L"OnMsgDisplayed", L"QualifyRelativePath", L"ShowMessageArchive"}, false},
};

// The method names the script object answers; anything else is an unknown name.
const std::set<std::wstring> kScriptObjectNames = {
    L"GetNextMessageID", L"GetNextMessage", L"GetMessage", L"GetMessageIDList", L"OnMsgDisplayed",
    L"ShowMessagePreferenceUI", L"NotifyMessageTracking", L"HasMessageBeenTracked", L"GetHighPriorityIconPath",
    L"ShowMessageArchive", L"CloseWindow", L"GetOptInOutStatus", L"QualifyRelativePath", L"GetDownloadJobStatus",
    L"GetMessageLocalPath", L"MessageDoNotDisplay", L"GetRCMessages", L"GetRCProperties", L"StartRCMoveWindow",
    L"CheckForUpdates", L"IsXPathConditionValid", L"ReplacePredefinedTokens"};

TEST(FallbackPages, EachPageCarriesItsLinksCallsAndSize) {
    ::CoInitialize(nullptr);
    for (const PageCase& c : kPages) {
        SCOPED_TRACE(testing::Message() << "page " << testing::PrintToString(std::wstring(c.name)));
        const std::wstring page = ReadPage(c.name);
        ASSERT_FALSE(page.empty()) << "missing or not UTF-8 beside the program";
        EXPECT_EQ(c.links, CommandLinks(page));
        for (const std::wstring& link : CommandLinks(page)) {
            const CPCUCommand command(link.c_str(), L"");
            EXPECT_GE(command.m_nCommandId, 0) << testing::PrintToString(link);  // a known command
        }
        EXPECT_EQ(c.externalCalls, ExternalCalls(page));
        for (const std::wstring& name : ExternalCalls(page)) {
            EXPECT_EQ(1u, kScriptObjectNames.count(name)) << testing::PrintToString(name);
        }
        // The close box clicks the page's own cancel element.
        EXPECT_EQ(c.closeBox, page.find(L"id=\"pcubtncancel\"") != std::wstring::npos);

        uitest::FakeDocument document(page, nullptr, [](const std::wstring&) {});
        ASSERT_TRUE(document.IsScriptReady());
        EXPECT_TRUE(document.ScriptErrors().empty());
        std::wstring block;
        if (c.pageDimension) {
            ASSERT_TRUE(document.GetElementText(L"pcu_data", block));
            EXPECT_EQ(c.pageDimension, block);
        } else {
            EXPECT_FALSE(document.HasElement(L"pcu_data"));
        }
        std::wstring title;
        EXPECT_TRUE(document.GetTitle(title) && !title.empty());
    }
    ::CoUninitialize();
}

struct Recorded {
    std::vector<std::wstring> urls;
};

std::unique_ptr<uitest::FakeDocument> OpenPage(const wchar_t* name, IDispatch* external, Recorded& recorded) {
    return std::make_unique<uitest::FakeDocument>(ReadPage(name), external,
                                                  [&recorded](const std::wstring& url) { recorded.urls.push_back(url); });
}

TEST(FallbackPages, OptInOutStoresBothBoxStatesThenContinues) {
    ::CoInitialize(nullptr);
    struct Case {
        bool messages, updates;
        const wchar_t* store;
    };
    const Case cases[] = {
        {true, true, L"pcucmd://StoreParam?allmsgschbx=true&autoupdateschbx=true"},
        {false, true, L"pcucmd://StoreParam?allmsgschbx=false&autoupdateschbx=true"},
        {true, false, L"pcucmd://StoreParam?allmsgschbx=true&autoupdateschbx=false"},
        {false, false, L"pcucmd://StoreParam?allmsgschbx=false&autoupdateschbx=false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.store)));
        Recorded recorded;
        auto document = OpenPage(L"OptInOut.htm", nullptr, recorded);
        ASSERT_TRUE(document->IsScriptReady());
        // The dialog ticks the boxes from the policies; the user's choice is what goes out.
        ASSERT_TRUE(document->SetOptionsCheckBox(L"allmsgschbx", c.messages));
        ASSERT_TRUE(document->SetOptionsCheckBox(L"autoupdateschbx", c.updates));
        ASSERT_TRUE(document->ClickElement(L"pcubtnok"));
        ASSERT_EQ((std::vector<std::wstring>{c.store, L"pcucmd://Continue"}), recorded.urls);
        // What the page object then reads.
        const CPCUCommand store(recorded.urls[0].c_str(), L"");
        EXPECT_EQ(14, store.m_nCommandId);
        EXPECT_STREQ(c.messages ? L"true" : L"false", store.GetParam(L"allmsgschbx"));
        EXPECT_STREQ(c.updates ? L"true" : L"false", store.GetParam(L"autoupdateschbx"));
        EXPECT_EQ(7, CPCUCommand(recorded.urls[1].c_str(), L"").m_nCommandId);
        EXPECT_TRUE(document->ScriptErrors().empty());
    }
    ::CoUninitialize();
}

TEST(FallbackPages, CancelElementsCloseWithoutAQuestion) {
    ::CoInitialize(nullptr);
    // Update check and no updates: Cancel without confirmation, so the result is 2; the
    // archive's Cancel is its page's own, which never asks.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"OptInOut.htm", L"pcucmd://Cancel?confirm=no"},
        {L"CheckForUpdates.htm", L"pcucmd://Cancel?confirm=no"},
        {L"NoUpdates.htm", L"pcucmd://Cancel?confirm=no"},
        {L"MsgArchive.htm", L"pcucmd://Cancel"},
    };
    for (const auto& [name, url] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        Recorded recorded;
        auto document = OpenPage(name, nullptr, recorded);
        ASSERT_TRUE(document->ClickElement(L"pcubtncancel"));
        ASSERT_EQ(std::vector<std::wstring>{url}, recorded.urls);
        const CPCUCommand cancel(recorded.urls[0].c_str(), L"");
        EXPECT_EQ(6, cancel.m_nCommandId);
        EXPECT_EQ(nullptr, cancel.GetParam(L"return"));
    }
    // No updates: OK confirms.
    Recorded recorded;
    auto document = OpenPage(L"NoUpdates.htm", nullptr, recorded);
    ASSERT_TRUE(document->ClickElement(L"pcubtnok"));
    EXPECT_EQ(std::vector<std::wstring>{L"pcucmd://Continue"}, recorded.urls);
    ::CoUninitialize();
}

const wchar_t kArchiveMessages[] =
    L"<messages><message id='7' type='News' title='Spring &amp; &lt;sale&gt;'/>"
    L"<message id='9' type='Tip' title='Nine'/><message id='11' type='news' title='Eleven'/></messages>";

// window.external for the library's pages: answers like the script object's methods from a few
// stored messages (real MSXML nodes, handed out in turn by GetNextMessage as the sequencer does)
// and records every call with its arguments (a message node by its id).
class ArchiveExternal : public IDispatch {
public:
    explicit ArchiveExternal(const wchar_t* messages = kArchiveMessages) {
        CreateXmlDocument(m_messages);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        BSTR xml = ::SysAllocString(messages);
        if (m_messages) m_messages->loadXML(xml, &loaded);
        ::SysFreeString(xml);
    }
    bool Ready() const { return static_cast<bool>(m_messages); }
    std::vector<std::wstring> calls;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the test's stack
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        const std::vector<std::wstring> known(kScriptObjectNames.begin(), kScriptObjectNames.end());
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        for (size_t i = 0; i < known.size(); ++i) {
            if (count == 1 && _wcsicmp(names[0], known[i].c_str()) == 0) {
                ids[0] = static_cast<DISPID>(i + 1);
                return S_OK;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                     UINT*) override {
        const std::vector<std::wstring> known(kScriptObjectNames.begin(), kScriptObjectNames.end());
        if (id < 1 || static_cast<size_t>(id) > known.size()) return DISP_E_MEMBERNOTFOUND;
        const std::wstring name = known[static_cast<size_t>(id - 1)];
        std::vector<std::wstring> args;
        for (UINT i = params->cArgs; i-- > 0;) {
            const VARIANT& arg = params->rgvarg[i];
            win::ComPtr<IXMLDOMElement> node;
            if ((arg.vt == VT_DISPATCH || arg.vt == VT_UNKNOWN) && arg.punkVal &&
                SUCCEEDED(arg.punkVal->QueryInterface(IID_IXMLDOMElement, node.put_void()))) {
                args.push_back(L"message " + Id(node.get()));
                continue;
            }
            VARIANT text;
            ::VariantInit(&text);
            args.push_back(SUCCEEDED(::VariantChangeType(&text, const_cast<VARIANT*>(&arg), 0, VT_BSTR)) ? text.bstrVal : L"?");
            ::VariantClear(&text);
        }
        std::wstring call = name + L"(";
        for (size_t i = 0; i < args.size(); ++i) call += (i ? L"," : L"") + args[i];
        calls.push_back(call + L")");

        if (result) ::VariantInit(result);
        auto text = [&](const std::wstring& value) {
            if (!result) return;
            result->vt = VT_BSTR;
            result->bstrVal = ::SysAllocString(value.c_str());
        };
        if (name == L"GetMessageIDList") text(L"7;9;11");
        auto node = [&](const std::wstring& xpath) {
            win::ComPtr<IXMLDOMNode> found;
            BSTR query = ::SysAllocString(xpath.c_str());
            m_messages->selectSingleNode(query, found.put());
            ::SysFreeString(query);
            if (found && result) {
                result->vt = VT_DISPATCH;
                found->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&result->pdispVal));
            }
        };
        if (name == L"GetMessage" && args.size() == 1) node(L"/messages/message[@id='" + args[0] + L"']");
        if (name == L"GetNextMessage") {
            long count = 0;
            win::ComPtr<IXMLDOMNodeList> all;
            BSTR query = ::SysAllocString(L"/messages/message");
            m_messages->selectNodes(query, all.put());
            ::SysFreeString(query);
            if (all) all->get_length(&count);
            if (count > 0) node(L"/messages/message[" + std::to_wstring(m_next++ % count + 1) + L"]");
        }
        if (name == L"GetMessageLocalPath" && args.size() == 1) text(args[0] == L"9" ? L"" : args[0] + L"/body.htm");
        if (name == L"QualifyRelativePath" && args.size() == 1) text(L"C:\\cache\\Messages\\" + args[0]);
        return S_OK;
    }

private:
    static std::wstring Id(IXMLDOMElement* element) {
        win::Variant value;
        BSTR name = ::SysAllocString(L"id");
        element->getAttribute(name, value.put());
        ::SysFreeString(name);
        return value.get().vt == VT_BSTR ? std::wstring(value.get().bstrVal) : L"?";
    }
    PCUXmlDocument m_messages;
    long m_next = 0;
};

TEST(FallbackPages, ArchiveListsTheMessagesAndShowsEachBody) {
    ::CoInitialize(nullptr);
    struct Case {
        const wchar_t* search;  // the query the dialog put on the page's URL
        std::vector<std::wstring> ids;
        bool asksForList;
    };
    const Case cases[] = {
        {L"", {L"7", L"9", L"11"}, true},
        {L"?MsgIDList=11;9", {L"11", L"9"}, false},
        {L"?msgidlist=9,%207,", {L"9", L"7"}, false},  // either separator, escapes undone
        {L"?Category=NEWS", {L"7", L"11"}, true},  // a category is a message type, any letter case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.search)));
        ArchiveExternal external;
        ASSERT_TRUE(external.Ready());
        Recorded recorded;
        auto document = OpenPage(L"MsgArchive.htm", &external, recorded);
        ASSERT_TRUE(document->IsScriptReady());
        ASSERT_TRUE(document->Run(L"window.location.search = '" + std::wstring(c.search) + L"'; fillList();"));
        EXPECT_TRUE(document->ScriptErrors().empty());

        EXPECT_EQ(c.asksForList, std::count(external.calls.begin(), external.calls.end(), L"GetMessageIDList()") == 1);
        std::wstring list;
        ASSERT_TRUE(document->GetElementInnerHTML(L"list", list));
        for (size_t i = 0; i < c.ids.size(); ++i)
            EXPECT_NE(std::wstring::npos, list.find(L"id=\"msg" + std::to_wstring(i) + L"\"")) << list;
        EXPECT_EQ(std::wstring::npos, list.find(L"id=\"msg" + std::to_wstring(c.ids.size()) + L"\"")) << list;
        // Titles are text, not markup.
        if (c.ids[0] == L"7") {
            EXPECT_NE(std::wstring::npos, list.find(L"Spring &amp; &lt;sale&gt;")) << list;
        }

        // The first message shows at once, in the body frame, from the messages folder.
        // Message 9 has no body: a blank frame.
        auto shownFor = [](const std::wstring& id) {
            return id == L"9" ? std::wstring(L"about:blank") : L"C:\\cache\\Messages\\" + id + L"/body.htm";
        };
        const std::wstring first = c.ids[0];
        EXPECT_EQ(shownFor(first), document->Eval(L"document.getElementById('msgbody').src"));
        EXPECT_EQ(L"NotifyMessageTracking(" + first + L",MsgWnd,View)", external.calls.back());

        // Picking the second (what its link's click runs).
        external.calls.clear();
        EXPECT_NE(std::wstring::npos, list.find(L"id=\"msg1\" onclick=\"return showMessage(1);\"")) << list;
        ASSERT_TRUE(document->Run(L"showMessage(1);"));
        const std::wstring second = c.ids[1];
        EXPECT_EQ(shownFor(second), document->Eval(L"document.getElementById('msgbody').src"));
        ASSERT_FALSE(external.calls.empty());
        EXPECT_EQ(L"NotifyMessageTracking(" + second + L",MsgWnd,View)", external.calls.back());
        EXPECT_TRUE(recorded.urls.empty());  // picking a message navigates nowhere
    }
    ::CoUninitialize();
}

TEST(FallbackPages, ArchiveWithoutScriptObjectShowsItIsEmpty) {
    ::CoInitialize(nullptr);
    Recorded recorded;
    auto document = OpenPage(L"MsgArchive.htm", nullptr, recorded);
    ASSERT_TRUE(document->Run(L"fillList();"));
    EXPECT_TRUE(document->ScriptErrors().empty());
    std::wstring list;
    ASSERT_TRUE(document->GetElementInnerHTML(L"list", list));
    EXPECT_NE(std::wstring::npos, list.find(L"There are no messages.")) << list;
    ::CoUninitialize();
}

// The message centre shows one message at a time: its title, its body from the messages folder
// (or its inline text), a detail link only when it has details; it answers the page object's
// questions for the message shown and moves on to the next one.
TEST(FallbackPages, CentreShowsOneMessageAtATimeAndAnswersThePageObject) {
    ::CoInitialize(nullptr);
    const wchar_t* messages =
        L"<messages><message id='11' title='Newest &amp; best'><contents>"
        L"<content type='body' localpath='11/body.htm'/><content type='detail' localpath='11/detail.htm'/>"
        L"</contents></message>"
        L"<message id='12' title='Older'><contents><content type='body'>Inline &lt;words&gt;</content></contents>"
        L"</message></messages>";
    ArchiveExternal external(messages);
    ASSERT_TRUE(external.Ready());
    Recorded recorded;
    auto document = OpenPage(L"MsgCenter.htm", &external, recorded);
    ASSERT_TRUE(document->IsScriptReady());
    ASSERT_TRUE(document->Run(L"start();")) << testing::PrintToString(document->ScriptErrors());
    std::wstring heading;
    ASSERT_TRUE(document->GetElementInnerHTML(L"heading", heading));
    EXPECT_EQ(L"Newest &amp; best", heading);
    EXPECT_EQ(L"C:\\cache\\Messages\\11/body.htm", document->Eval(L"document.getElementById('msgbody').src"));
    EXPECT_EQ(L"inline", document->Eval(L"document.getElementById('detail').style.display"));
    EXPECT_EQ(L"11", document->Eval(L"GetCurrentMsgID()"));
    EXPECT_EQ(L"C:\\cache\\Messages\\11/detail.htm", document->Eval(L"GetCurrentMsgDetailURL()"));
    EXPECT_NE(external.calls.end(), std::find(external.calls.begin(), external.calls.end(), L"OnMsgDisplayed(message 11)"));

    // The next one: inline text as text, no details.
    external.calls.clear();
    ASSERT_TRUE(document->Run(L"showNext();"));
    EXPECT_EQ(L"12", document->Eval(L"GetCurrentMsgID()"));
    std::wstring text;
    ASSERT_TRUE(document->GetElementInnerHTML(L"text", text));
    EXPECT_EQ(L"Inline &lt;words&gt;", text);
    EXPECT_EQ(L"none", document->Eval(L"document.getElementById('detail').style.display"));
    EXPECT_EQ(L"", document->Eval(L"GetCurrentMsgDetailURL()"));
    EXPECT_EQ((std::vector<std::wstring>{L"GetNextMessage()", L"OnMsgDisplayed(message 12)"}), external.calls);

    // A message named in the query comes first; the archive link asks the script object.
    auto named = OpenPage(L"MsgCenter.htm", &external, recorded);
    ASSERT_TRUE(named->Run(L"window.location.search = '?msgid=12'; start(); showArchive();"));
    EXPECT_EQ(L"12", named->Eval(L"GetCurrentMsgID()"));
    EXPECT_EQ(L"ShowMessageArchive()", external.calls.back());
    EXPECT_TRUE(recorded.urls.empty());

    // Without messages (or without the script object) it says so.
    auto empty = OpenPage(L"MsgCenter.htm", nullptr, recorded);
    ASSERT_TRUE(empty->Run(L"start();"));
    EXPECT_TRUE(empty->ScriptErrors().empty());
    ASSERT_TRUE(empty->GetElementInnerHTML(L"text", text));
    EXPECT_EQ(L"There are no messages.", text);
    EXPECT_EQ(L"", empty->Eval(L"GetCurrentMsgID()"));
    ::CoUninitialize();
}

}  // namespace
