// XML helpers on the real MSXML engine (loads with the message namespaces; missing, DTD-bearing
// and malformed files; saves over read-only files; the declaration; nodes by XPath), the URL
// parameter helpers, the connectivity test's seam and log line, the URL-components buffer and
// the marked-block reader.

#include <gtest/gtest.h>

#include <windows.h>

#include <comdef.h>
#include <wininet.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <pcu/pcu_log.h>
#include <pcu/pcu_url.h>
#include <pcu/pcu_xml.h>

namespace fs = std::filesystem;

namespace {

fs::path g_root;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::string Narrow(const wchar_t* w) {
    std::string s;
    for (; *w; ++w) s.push_back(static_cast<char>(*w));
    return s;
}

// One scratch folder for the program and, inside it, the log's temporary folder, so the log
// lines this program writes can be read back.
class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        g_root = fs::path(temp) / L"pcu_base_a_xml_url_test";
        std::error_code ec;
        if (fs::exists(g_root, ec))
            for (auto& e : fs::recursive_directory_iterator(g_root, ec))
                ::SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(g_root, ec);
        fs::create_directories(g_root / L"logtemp");
        std::wstring logTemp = (g_root / L"logtemp").wstring() + L"\\";
        ::SetEnvironmentVariableW(L"TMP", logTemp.c_str());
        ::SetEnvironmentVariableW(L"TEMP", logTemp.c_str());
        PCULogInit();
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
    void TearDown() override { ::CoUninitialize(); }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

std::string LogText() { return ReadAll(PCUGetLogFilePath()); }

std::string Messages(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<messages xmlns=\"" + Narrow(PCUDynamicMessagesUrn()) +
           "\" xmlns:wm=\"" + Narrow(PCUWorkflowMessagesUrn()) + "\">" + body + "</messages>";
}

TEST(Xml, NamespacesAreOneConfiguredDomain) {
    EXPECT_STREQ(L"urn:tobek.invalid-ipm-dynamicmessages", PCUDynamicMessagesUrn());
    EXPECT_STREQ(L"urn:tobek.invalid-ipm-workflowmessages", PCUWorkflowMessagesUrn());
    EXPECT_STREQ(L"xmlns='urn:tobek.invalid-ipm-dynamicmessages' xmlns:dm='urn:tobek.invalid-ipm-dynamicmessages' "
                 L"xmlns:wm='urn:tobek.invalid-ipm-workflowmessages'",
                 PCUMessageNamespaces());
}

TEST(Xml, CreatedDocumentsUseXPathAndResolveNothing) {
    PCUXmlDocument doc;
    ASSERT_EQ(0, CreateXmlDocument(doc).GetCode());
    ASSERT_TRUE(doc);
    win::Variant language;
    win::Bstr name(L"SelectionLanguage");
    ASSERT_EQ(S_OK, doc->getProperty(name.get(), language.put()));
    EXPECT_STREQ(L"XPath", V_BSTR(&language.get()));
    VARIANT_BOOL resolve = VARIANT_TRUE;
    doc->get_resolveExternals(&resolve);
    EXPECT_EQ(VARIANT_FALSE, resolve);
}

TEST(Xml, LoadingReportsMissingMalformedAndDtdFiles) {
    fs::path missing = g_root / L"missing.xml";
    fs::path bad = g_root / L"bad.xml";
    fs::path dtd = g_root / L"dtd.xml";
    WriteAll(bad, "<messages><message id=\"1\"></messages>");
    WriteAll(dtd, "<?xml version=\"1.0\"?>\n<!-- note -->\n<!DOCTYPE messages [<!ENTITY a \"aaaa\"><!ENTITY b "
                  "\"&a;&a;&a;\">]>\n<messages>&b;</messages>");
    PCUXmlDocument doc;
    CPCUResult r = LoadXmlFile(doc, missing.wstring().c_str());
    EXPECT_EQ(4, r.GetCode());
    EXPECT_TRUE(doc) << "the holder keeps the new document also when loading fails";
    EXPECT_EQ(4, LoadXmlFile(doc, bad.wstring().c_str()).GetCode());
    EXPECT_EQ(4, LoadXmlFile(doc, dtd.wstring().c_str()).GetCode());
    std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("   Error, XML file could not be found: " + missing.string() + "\r\n"));
    EXPECT_NE(std::string::npos, log.find("   Error, invalid XML file: " + bad.string() + "\r\n"));
    EXPECT_NE(std::string::npos, log.find("   Error, invalid XML file: " + dtd.string() + "\r\n"));
}

// Nested internal entities (a small bomb): expanded they put 100 characters into the root. Kept
// small on purpose: the engine under Wine expands this much, and refuses larger bombs itself,
// so a file that wrongly reaches it shows as loaded.
const std::string kBomb = "<!DOCTYPE messages [<!ENTITY a \"aaaaaaaaaa\">"
                          "<!ENTITY e \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>";

// The text in UTF-16 with a byte-order mark (or none), from ASCII.
std::string Utf16(const std::string& ascii, bool bigEndian, bool mark = true) {
    std::string out = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : ascii) {
        out.push_back(bigEndian ? '\0' : c);
        out.push_back(bigEndian ? c : '\0');
    }
    return out;
}

TEST(Xml, APrologIsReadToItsFirstElementAndADocumentTypeAnywhereInItIsRefused) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    const std::string blanks(70000, ' ');
    const std::string comment = "<!--" + std::string(70000, 'c') + "-->";
    const std::string pi = "<?pad " + std::string(70000, 'p') + "?>";
    const std::string root = "<messages>x&e;</messages>";
    const std::string plain = "<messages>x</messages>";
    const std::string decl16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
    // Blanks that put the root's "<" at byte offset `at` after the declaration.
    auto padTo = [&](size_t at) { return decl + std::string(at - decl.size(), ' ') + plain; };
    const struct Row {
        const char* label;
        std::string bytes;
        bool loads;
    } rows[] = {
        {"70,000 blanks", decl + blanks + kBomb + root, false},
        {"a 70 KB comment", decl + comment + kBomb + root, false},
        {"a 70 KB instruction", decl + pi + "\n" + kBomb + root, false},
        {"no declaration", blanks + comment + kBomb + root, false},
        {"UTF-8 mark", "\xEF\xBB\xBF" + decl + blanks + kBomb + root, false},
        {"UTF-16LE", Utf16(decl16 + comment + blanks + kBomb + root, false), false},
        {"UTF-16BE", Utf16(decl16 + blanks + comment + kBomb + root, true), false},
        {"UTF-16LE unmarked", Utf16(decl16 + blanks + kBomb + root, false, false), false},
        {"after the document type", decl + kBomb + comment + root, false},
        // The same paddings without a document type are an ordinary prolog.
        {"padded, no document type", decl + blanks + comment + pi + plain, true},
        {"UTF-8 mark, no document type", "\xEF\xBB\xBF" + decl + comment + plain, true},
        {"UTF-16LE, no document type", Utf16(decl16 + comment + blanks + plain, false), true},
        {"UTF-16BE, no document type", Utf16(decl16 + blanks + comment + plain, true), true},
        {"UTF-16LE unmarked, no document type", Utf16(decl16 + blanks + plain, false, false), true},
        // A declared single-byte set keeps the markup where this reading finds it.
        {"declared ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + comment + plain, true},
        {"declared ISO-8859-1, document type",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + comment + kBomb + root, false},
        // Inside a comment or an instruction the words declare nothing.
        {"in a comment", decl + "<!-- <!DOCTYPE messages [<!ENTITY e \"y\">]> -->" + plain, true},
        {"in an instruction", decl + "<?note <!DOCTYPE messages?>" + plain, true},
        // The first element must start within the limit, however the prolog is padded.
        {"root just inside the limit", padTo(kPCUXmlPrologLimit - 1), true},
        {"root at the limit", padTo(kPCUXmlPrologLimit), false},
        {"a comment past the limit", decl + "<!--" + std::string(kPCUXmlPrologLimit, 'c') + "-->" + plain, false},
        {"a comment that never ends", decl + "<!--" + std::string(100, 'c') + plain, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const fs::path file = g_root / L"prolog.xml";
        WriteAll(file, row.bytes);
        PCUXmlDocument doc;
        const int code = LoadXmlFile(doc, file.wstring().c_str()).GetCode();
        EXPECT_EQ(row.loads ? 0 : 4, code);
        if (code == 0) {
            EXPECT_EQ(std::wstring(L"x"), std::wstring(GetXmlNodeText(doc.get(), L"/*")));
        }
    }
}

TEST(Xml, LoadedDocumentsAnswerPrefixedXPathAndSingleNodes) {
    fs::path file = g_root / L"messages.xml";
    WriteAll(file, Messages("<message id=\"5\" type=\"Update\"><title>Hello</title></message>"
                            "<wm:workflow name=\"w\"/>"));
    // Someone else reading the file must not make it "missing".
    HANDLE reader = ::CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    PCUXmlDocument doc;
    ASSERT_EQ(0, LoadXmlFile(doc, file.wstring().c_str()).GetCode());
    ::CloseHandle(reader);
    EXPECT_EQ(std::wstring(L"Hello"), std::wstring(GetXmlNodeText(doc.get(), L"//dm:message[@id=5]/dm:title")));
    EXPECT_EQ(std::wstring(L"Update"), std::wstring(GetXmlNodeText(doc.get(), L"/dm:messages/dm:message/@type")));
    EXPECT_EQ(std::wstring(L"w"), std::wstring(GetXmlNodeText(doc.get(), L"//wm:workflow/@name")));
    EXPECT_TRUE(GetXmlNodeText(doc.get(), L"//dm:message[@id=6]").IsEmpty());

    EXPECT_TRUE(SetXmlNodeText(doc.get(), L"//dm:title", L"Changed"));
    EXPECT_FALSE(SetXmlNodeText(doc.get(), L"//dm:nothing", L"x"));
    win::ComPtr<IXMLDOMNode> node;
    win::Bstr q(L"//dm:message");
    ASSERT_EQ(S_OK, doc->selectSingleNode(q.get(), node.put()));
    win::ComPtr<IXMLDOMElement> element;
    ASSERT_EQ(S_OK, node.as(IID_IXMLDOMElement, element));
    EXPECT_TRUE(SetXmlAttribute(element.get(), L"type", L"News"));
    EXPECT_TRUE(SetXmlAttribute(element.get(), L"extra", L"1"));
    EXPECT_EQ(std::wstring(L"News"), std::wstring(GetXmlNodeText(node.get(), L"@type")));
    EXPECT_EQ(std::wstring(L"Changed"), std::wstring(GetXmlNodeText(node.get(), L"dm:title")));

    EXPECT_THROW(GetXmlNodeText(doc.get(), L"//dm:message["), _com_error);
    EXPECT_THROW(GetXmlNodeText(nullptr, L"//x"), _com_error);
}

TEST(Xml, SaveClearsReadOnlyAndFailsWithFour) {
    fs::path file = g_root / L"saved.xml";
    WriteAll(file, Messages("<message id=\"1\"/>"));
    ASSERT_TRUE(::SetFileAttributesW(file.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
    PCUXmlDocument doc;
    ASSERT_EQ(0, LoadXmlFile(doc, file.wstring().c_str()).GetCode());
    ASSERT_TRUE(SetXmlNodeText(doc.get(), L"//dm:message/@id", L"2"));
    EXPECT_EQ(0, SaveXmlDocument(doc.get(), file.wstring().c_str()).GetCode());
    PCUXmlDocument again;
    ASSERT_EQ(0, LoadXmlFile(again, file.wstring().c_str()).GetCode());
    EXPECT_EQ(std::wstring(L"2"), std::wstring(GetXmlNodeText(again.get(), L"//dm:message/@id")));
    EXPECT_EQ(4, SaveXmlDocument(doc.get(), (g_root / L"no folder" / L"x.xml").wstring().c_str()).GetCode());
}

// The disk takes the first 40 bytes of a save, then is full.
unsigned long FullAfterForty(const wchar_t*, unsigned long long offset, unsigned long size) {
    return offset >= 40 ? 0 : static_cast<unsigned long>(std::min<unsigned long long>(size, 40 - offset));
}

std::vector<std::wstring> FolderFiles(const fs::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Xml, ASaveThatFailsHalfWayLeavesTheOldFileWhole) {
    const fs::path folder = g_root / L"halfway";
    fs::create_directories(folder);
    const fs::path file = folder / L"Messages.xml";
    const std::string old = Messages("<message id=\"1\" title=\"the old list, longer than forty bytes\"/>");
    WriteAll(file, old);
    PCUXmlDocument doc;
    ASSERT_EQ(0, LoadXmlFile(doc, file.wstring().c_str()).GetCode());
    ASSERT_TRUE(SetXmlNodeText(doc.get(), L"//dm:message/@id", L"2"));

    const PCUXmlWriteLimiter previous = PCUSetXmlWriteLimiter(&FullAfterForty);
    const int code = SaveXmlDocument(doc.get(), file.wstring().c_str()).GetCode();
    PCUSetXmlWriteLimiter(previous);
    EXPECT_EQ(4, code);
    EXPECT_EQ(old, ReadAll(file));
    EXPECT_EQ(std::vector<std::wstring>{L"Messages.xml"}, FolderFiles(folder)) << "the partial copy is gone";

    // With room on the disk the same save replaces the file, which loads with the change.
    ASSERT_EQ(0, SaveXmlDocument(doc.get(), file.wstring().c_str()).GetCode());
    EXPECT_EQ(std::vector<std::wstring>{L"Messages.xml"}, FolderFiles(folder));
    PCUXmlDocument again;
    ASSERT_EQ(0, LoadXmlFile(again, file.wstring().c_str()).GetCode());
    EXPECT_EQ(std::wstring(L"2"), std::wstring(GetXmlNodeText(again.get(), L"//dm:message/@id")));
}

TEST(Xml, SaveWithDeclarationWritesTheDeclarationThenTheRoot) {
    PCUXmlDocument source;
    ASSERT_EQ(0, CreateXmlDocument(source).GetCode());
    VARIANT_BOOL ok = VARIANT_FALSE;
    win::Bstr text(L"<policies><policy type=\"a\">on</policy></policies>");
    ASSERT_EQ(S_OK, source->loadXML(text.get(), &ok));
    win::ComPtr<IXMLDOMElement> root;
    ASSERT_EQ(S_OK, source->get_documentElement(root.put()));
    fs::path file = g_root / L"declared.xml";
    PCUXmlDocument written;
    ASSERT_EQ(0, SaveXmlWithDeclaration(root.get(), file.wstring().c_str(), written).GetCode());
    ASSERT_TRUE(written);
    std::string saved = ReadAll(file);
    EXPECT_EQ(0u, saved.find("<?xml version=\"1.0\" encoding=\"utf-8\"")) << saved;
    EXPECT_NE(std::string::npos, saved.find("<policies><policy type=\"a\">on</policy></policies>")) << saved;
    PCUXmlDocument none;
    EXPECT_EQ(5, SaveXmlWithDeclaration(nullptr, file.wstring().c_str(), none).GetCode());
}

TEST(ComSupport, NarrowAndBstrConversionsAndTheErrorExRaise) {
    _bstr_t text("caf\xE9 bar");  // narrow text in the ANSI code page
    EXPECT_STREQ(L"caf\u00e9 bar", static_cast<const wchar_t*>(text));
    _bstr_t wide(L"wide \u00e9");
    EXPECT_STREQ("wide \xE9", static_cast<const char*>(wide));
    _variant_t v("variant");
    EXPECT_EQ(VT_BSTR, V_VT(&v));
    EXPECT_STREQ(L"variant", V_BSTR(&v));
    try {
        _com_issue_errorex(E_INVALIDARG, nullptr, IID_IUnknown);
        ADD_FAILURE() << "no exception";
    } catch (const _com_error& e) {
        EXPECT_EQ(E_INVALIDARG, e.Error());
    }
}

TEST(Url, AppendAndGetParameters) {
    WStringEx url(L"http://h/p");
    AppendUrlParameter(url, L"a", L"1");
    EXPECT_EQ(std::wstring(L"http://h/p?a=1"), std::wstring(url));
    AppendUrlParameter(url, L"b", L"x y");
    EXPECT_EQ(std::wstring(L"http://h/p?a=1&b=x y"), std::wstring(url));

    struct Case {
        const wchar_t* url;
        const wchar_t* name;
        const wchar_t* value;
    } cases[] = {
        {L"http://h/?msgid=5&id=7", L"id", L"5"},  // found inside msgid first
        {L"x?a='q&r'&b=2", L"a", L"q&r"},
        {L"x?a=\"q'r\"&b=2", L"a", L"q'r"},
        {L"x?a='open&b=2", L"a", L"open&b=2"},
        {L"x?a=1&b=2", L"b", L"2"},
        {L"x?a=", L"a", L""},
        {L"x?a", L"a", L""},
        {L"x?a=1", L"zz", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(std::wstring(c.value), std::wstring(GetUrlParameter(c.url, c.name))) << c.url;
    EXPECT_EQ(std::wstring(L"same"), std::wstring(AsWideString(L"same")));
}

struct ProbeCall {
    std::wstring url;
    bool retry = false;
    int calls = 0;
} g_probeCall;

bool AnsweringProbe(const wchar_t* url, int& stage, DWORD& error, DWORD& error2, bool retry) {
    g_probeCall.url = url;
    g_probeCall.retry = retry;
    ++g_probeCall.calls;
    stage += 3;
    error = 12029;
    error2 = 10061;
    return true;
}

TEST(Url, ConnectivityAsksTheProbeAndLogsNoSecrets) {
    PCUServerReachableProbe old = PCUSetServerReachableProbe(nullptr);
    EXPECT_FALSE(IsInternetConnected(L"http://h/", false)) << "no probe: unreachable";
    PCUSetServerReachableProbe(&AnsweringProbe);
    const wchar_t* url = L"https://user:secret@server.invalid:8443/path/x?key=abc&id=1#frag";
    EXPECT_TRUE(IsInternetConnected(url, true));
    EXPECT_EQ(1, g_probeCall.calls);
    EXPECT_EQ(std::wstring(url), g_probeCall.url);
    EXPECT_TRUE(g_probeCall.retry);
    EXPECT_EQ(&AnsweringProbe, PCUSetServerReachableProbe(old));
    std::string log = LogText();
    EXPECT_NE(std::string::npos, log.find("   In IsInternetConnected - strURL=http://h/, Return=false, Reason=0, Error:0, "
                                          "WSAError=0\r\n"));
    EXPECT_NE(std::string::npos, log.find("   In IsInternetConnected - strURL=https://server.invalid:8443/path/x, "
                                          "Return=true, Reason=3, Error:12029, WSAError=10061\r\n"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("secret"));
    EXPECT_EQ(std::string::npos, log.find("key=abc"));
}

TEST(Url, ComponentsBufferCracksAndClears) {
    static_assert(sizeof(URL_COMPONENTSW) == 104);
    auto* buffer = new UrlComponentsBuffer;
    buffer->Init();
    EXPECT_EQ(104u, buffer->components.dwStructSize);
    EXPECT_EQ(buffer->password, buffer->components.lpszPassword);
    EXPECT_EQ(2084u, buffer->components.dwUrlPathLength);
    ASSERT_TRUE(::InternetCrackUrlW(L"http://me:pw@host.invalid:81/a/b?c=d", 0, 0, &buffer->components));
    EXPECT_STREQ(L"http", buffer->scheme);
    EXPECT_STREQ(L"host.invalid", buffer->hostName);
    EXPECT_STREQ(L"pw", buffer->password);
    EXPECT_STREQ(L"/a/b", buffer->urlPath);
    EXPECT_STREQ(L"?c=d", buffer->extraInfo);
    EXPECT_EQ(81, buffer->components.nPort);
    buffer->Clear();
    for (const wchar_t* b : {buffer->scheme, buffer->hostName, buffer->userName, buffer->password, buffer->urlPath,
                             buffer->extraInfo})
        EXPECT_EQ(0, std::wmemcmp(b, std::wstring(UrlComponentsBuffer::kChars, L'\0').c_str(), UrlComponentsBuffer::kChars));
    delete buffer;
}

TEST(MarkedBlock, SizeQueryCopyAndRefusals) {
    fs::path file = g_root / L"block.html";
    // "<!--S-->" ... "<!--E-->" around UTF-8 text with a non-ASCII letter (two bytes, one character).
    std::string content = "head <!--S-->caf\xC3\xA9<!--E--> tail";
    WriteAll(file, content);
    std::wstring path = file.wstring();
    wchar_t* buffer = nullptr;
    int length = 0;
    EXPECT_TRUE(ReadMarkedBlock(path.c_str(), "<!--S-->", "<!--E-->", &buffer, length));
    EXPECT_EQ(static_cast<int>(content.size()), length) << "a null buffer asks for the file size in bytes";

    std::wstring expected = L"<!--S-->caf\u00e9<!--E-->";
    wchar_t storage[64];
    buffer = storage;
    length = 5;
    EXPECT_FALSE(ReadMarkedBlock(path.c_str(), "<!--S-->", "<!--E-->", &buffer, length));
    EXPECT_EQ(static_cast<int>(expected.size()) + 1, length) << "too small: the size needed";
    EXPECT_TRUE(ReadMarkedBlock(path.c_str(), "<!--S-->", "<!--E-->", &buffer, length)) << "exactly the size told";
    EXPECT_EQ(expected, storage);
    EXPECT_EQ(static_cast<int>(expected.size()) + 1, length);

    length = 64;
    EXPECT_FALSE(ReadMarkedBlock(path.c_str(), "<!--S-->", "<!--X-->", &buffer, length));
    EXPECT_EQ(64, length) << "a missing end marker leaves the length";
    EXPECT_FALSE(ReadMarkedBlock(path.c_str(), "<!--E-->", "<!--S-->", &buffer, length)) << "end before start";

    PCUFileError error;
    EXPECT_FALSE(ReadMarkedBlock((g_root / L"none.html").wstring().c_str(), "a", "b", &buffer, length, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error.osError);
}

}  // namespace
