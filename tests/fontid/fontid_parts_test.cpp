// The font-identification client's parts on their own: the HTTP answer parser fed whole and
// byte by byte, the SOAP answer reader over MSXML, the envelope writer read back by the same
// reader, base64, the host setting and the result-page URL, and the registry settings.

#include "base64.h"
#include "font_service_settings.h"
#include "http_answer.h"
#include "service_address.h"
#include "soap_answer.h"
#include "soap_envelope.h"

#include <tessary/tessary.h>

#include <gtest/gtest.h>

#include <objbase.h>

#include <string>
#include <vector>

using namespace tessary;

namespace {

// Inputs of zero to six bytes meet each remainder of a division by three, so no padding, one "="
// and two are all covered. "f" is 0x66: its bits split into 011001 and 10 filled up to 100000,
// which are 25 and 32, hence "Zg" and two pad signs.
TEST(FontIdBase64, EncodesTheRfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(in), strlen(in)), out) << in;
    // These 24 bits split into 62, 63, 63, 62, the two values whose characters are neither letters
    // nor digits. Every byte also has its high bit set, so sign extension in the encoder would
    // show here.
    const uint8_t high[] = {0xfb, 0xff, 0xfe};
    EXPECT_EQ(Base64Encode(high, 3), "+//+");
}

// ---------------------------------------------------------------------------------------
struct AnswerCase {
    const char* name;
    std::string bytes;
    bool finish;  // the connection ends after the bytes
    // The parser's state after the last step. Status and body are compared only when this is Done,
    // so the 0 and "" in the other rows are fillers.
    HttpAnswerParser::State state;
    int status;
    std::string body;
    // Rows that leave this out run under the client's own cap; the over-the-cap rows set 10 so
    // that a few bytes are enough to pass it.
    size_t maxBody = kMaxAnswerBytes;
};

// Feeds one case and returns the last state the parser gave. Byte by byte, feeding stops at the
// first state other than NeedMore, so in "helloEXTRA" the parser never sees "EXTRA"; fed whole, it
// has to leave those bytes out of the body itself.
HttpAnswerParser::State FeedCase(const AnswerCase& c, bool byteByByte, HttpAnswerParser& parser) {
    HttpAnswerParser::State state = HttpAnswerParser::State::NeedMore;
    if (byteByByte) {
        for (char ch : c.bytes)
            if ((state = parser.Feed(&ch, 1)) != HttpAnswerParser::State::NeedMore) break;
    } else {
        state = parser.Feed(c.bytes.data(), c.bytes.size());
    }
    // The result of Finish replaces that of Feed, because the end of the connection decides these
    // cases: it completes a body without a declared length, but makes one with 3 of 10 declared
    // bytes Malformed.
    if (c.finish) state = parser.Finish();
    return state;
}

TEST(FontIdHttpAnswer, FramesAndLimitsAnswersHoweverTheyArrive) {
    using S = HttpAnswerParser::State;
    // Chunk sizes are hexadecimal, so "a" announces the ten digits after it. The three TooLarge
    // rows pass the cap of 10 in different ways: a declared 11 is refused before any body arrives,
    // two chunks of 6 add up to 12, and the undelimited body is 11 characters long. In the chunk
    // without its line end, size 2 takes "ab" and "cd" stands where the line end must be.
    const AnswerCase cases[] = {
        {"content length, extra bytes ignored",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\ncontent-length: 5\r\n\r\nhelloEXTRA", false, S::Done, 200, "hello"},
        {"chunks with an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;piece=0\r\nhello\r\na\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
         false, S::Done, 200, "hello0123456789"},
        {"end of connection", "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\nabc", true, S::Done, 200, "abc"},
        {"bare line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, S::Done, 200, "ok"},
        {"interim answer skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Internal\r\nContent-Length: 2\r\n\r\nok",
         false, S::Done, 500, "ok"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, S::Done, 204, ""},
        {"declared length over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", false, S::TooLarge, 0, "", 10},
        {"chunks over the cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n6\r\nabcdef\r\n", false,
         S::TooLarge, 0, "", 10},
        {"close-delimited over the cap", "HTTP/1.1 200 OK\r\n\r\n0123456789A", false, S::TooLarge, 0, "", 10},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, S::Malformed, 0, ""},
        {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true, S::Malformed, 0, ""},
        {"head cut short", "HTTP/1.1 200 OK\r\nContent-", true, S::Malformed, 0, ""},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, S::Malformed, 0, ""},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n", false,
         S::Malformed, 0, ""},
        {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false, S::Malformed,
         0, ""},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, S::Malformed, 0, ""},
        {"compressed body", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 1\r\n\r\nx", false, S::Malformed,
         0, ""},
        {"unknown transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false, S::Malformed, 0, ""},
    };
    for (const AnswerCase& c : cases) {
        for (bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byteByByte ? " (byte by byte)" : " (whole)"));
            // A parser keeps its position and collected body between calls, so each pass needs a
            // new one.
            HttpAnswerParser parser(c.maxBody);
            ASSERT_EQ(FeedCase(c, byteByByte, parser), c.state);
            if (c.state == S::Done) {
                EXPECT_EQ(parser.Status(), c.status);
                EXPECT_EQ(parser.Body(), c.body);
            }
        }
    }
}

TEST(FontIdHttpAnswer, RefusesAHeadBeyondItsCap) {
    HttpAnswerParser parser;
    // The filler alone is as long as the cap, and the 27 characters before it take the head over.
    // No line end follows, so the parser must refuse while the head is still open instead of
    // collecting until it ends.
    const std::string head = "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(kMaxHeaderBytes, 'x');
    EXPECT_EQ(parser.Feed(head.data(), head.size()), HttpAnswerParser::State::TooLarge);
}

// ---------------------------------------------------------------------------------------
class FontIdXml : public ::testing::Test {
protected:
    void SetUp() override {
        com_ = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // The reader works over MSXML, a COM component, so COM has to be initialised on this
        // thread first.
        ASSERT_EQ(reader_.Create(), S_OK);
    }
    void TearDown() override {
        if (SUCCEEDED(com_)) ::CoUninitialize();
    }
    // Looks for the body element named by response and the part inside it. The names are
    // parameters, so the same reader can also read back the requests that the envelope writer
    // makes.
    SoapAnswer Read(const std::string& xml, const wchar_t* response, const wchar_t* part) {
        return reader_.Read(xml, response, part);
    }

    // Kept from SetUp because CoUninitialize must balance each successful initialisation,
    // including S_FALSE for a thread that already had COM, but not a failed one.
    HRESULT com_ = E_FAIL;
    SoapAnswerReader reader_;
};

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Declares the prefixes S, xsi and n. The bodies also use xsd, but only inside attribute values
// such as "xsd:string", where an undeclared prefix leaves the XML well formed.
const char kEnvStart[] =
    "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:n=\"http://h/soap/\"><S:Body>";
const char kEnvEnd[] = "</S:Body></S:Envelope>";

// The prolog can be replaced because a document type has to stand before the root element, where
// the body argument cannot put it.
std::string Envelope(const std::string& body, const std::string& prolog = kXmlDeclaration) {
    return prolog + kEnvStart + body + kEnvEnd;
}

TEST_F(FontIdXml, ReadsTheUploadAnswerInEveryShapeTheServiceMayUse) {
    const std::string sessionInfo =
        "<id xsi:type=\"xsd:string\">ID1</id><md5>m</md5><glyphCount xsi:type=\"xsd:int\">3</glyphCount>"
        "<server xsi:type=\"xsd:string\">srv</server>";
    // The last shape takes two steps to resolve: sessionInfo refers to r0, whose id member refers
    // in turn to r1, which holds "ID1". In the third, the part is called "return" and must still
    // be found although the caller asks for sessionInfo.
    const std::pair<const char*, std::string> shapes[] = {
        {"prefixed, typed", Envelope("<n:uploadImageDataResponse><sessionInfo xsi:type=\"n:WTFSession\">" + sessionInfo +
                                     "</sessionInfo></n:uploadImageDataResponse>")},
        {"default namespaces",
         "<Envelope xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"><Header/><Body>"
         "<uploadImageDataResponse xmlns=\"http://h/soap/\"><sessionInfo><id>ID1</id><server>srv</server>"
         "</sessionInfo></uploadImageDataResponse></Body></Envelope>"},
        {"part named otherwise",
         Envelope("<n:uploadImageDataResponse><return>" + sessionInfo + "</return></n:uploadImageDataResponse>")},
        {"multi-references",
         Envelope("<n:uploadImageDataResponse><sessionInfo href=\"#r0\"/></n:uploadImageDataResponse>"
                  "<multiRef id=\"r0\"><id href=\"#r1\"/><server>srv</server></multiRef><multiRef id=\"r1\">ID1</multiRef>")},
    };
    for (const auto& [name, xml] : shapes) {
        SCOPED_TRACE(name);
        const SoapAnswer answer = Read(xml, L"uploadImageDataResponse", L"sessionInfo");
        // Asserted, not just expected, because members.at throws when a name is missing.
        ASSERT_EQ(answer.kind, SoapAnswer::Kind::Response);
        EXPECT_EQ(answer.members.at(L"id").text, L"ID1");
        EXPECT_EQ(answer.members.at(L"server").text, L"srv");
    }
}

TEST_F(FontIdXml, TellsFaultsNilsAndUnreadableAnswersApart) {
    const SoapAnswer fault = Read(Envelope("<S:Fault><faultcode>S:Server</faultcode><faultstring>no</faultstring></S:Fault>"),
                                  L"requestSessionIDResponse", L"sessionID");
    EXPECT_EQ(fault.kind, SoapAnswer::Kind::Fault);
    EXPECT_EQ(fault.faultString, L"no");

    // A nil part is still a proper response, so the kind alone does not tell a caller that there
    // is a session; HasText does.
    const SoapAnswer nil = Read(Envelope("<n:requestSessionIDResponse><sessionID xsi:nil=\"true\"/></n:requestSessionIDResponse>"),
                                L"requestSessionIDResponse", L"sessionID");
    ASSERT_EQ(nil.kind, SoapAnswer::Kind::Response);
    EXPECT_TRUE(nil.part.nil);
    EXPECT_FALSE(nil.part.HasText());

    const SoapAnswer session = Read(Envelope("<n:requestSessionIDResponse><sessionID>S-1</sessionID></n:requestSessionIDResponse>"),
                                    L"requestSessionIDResponse", L"sessionID");
    EXPECT_EQ(session.part.text, L"S-1");

    // Several of these hold a plausible session text that must not be picked up. The document type
    // row is well formed and its entity would expand to "S-2", yet it is refused; the
    // uploadImageDataResponse row has a sessionID, but under the wrong operation.
    const std::pair<const char*, std::string> unreadable[] = {
        {"malformed", Envelope("<n:requestSessionIDResponse><sessionID>S-1</n:requestSessionIDResponse>")},
        {"document type with an entity",
         Envelope("<n:requestSessionIDResponse><sessionID>&e;</sessionID></n:requestSessionIDResponse>",
                  std::string(kXmlDeclaration) + "<!DOCTYPE x [<!ENTITY e \"S-2\">]>")},
        {"another operation's answer", Envelope("<n:uploadImageDataResponse><sessionID>S-1</sessionID></n:uploadImageDataResponse>")},
        {"not an envelope", "<html><body>S-1</body></html>"},
        {"empty body", Envelope("")},
        {"empty", ""},
    };
    for (const auto& [name, xml] : unreadable)
        EXPECT_EQ(Read(xml, L"requestSessionIDResponse", L"sessionID").kind, SoapAnswer::Kind::Unreadable) << name;
}

TEST_F(FontIdXml, HonoursTheAnswersEncodingAndSpotsDocumentTypesInUtf16) {
    // "é" in ISO-8859-1 is the single byte 0xE9.
    const std::string latin1 =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<S:Body><requestSessionIDResponse><sessionID>caf\xe9</sessionID></requestSessionIDResponse></S:Body></S:Envelope>";
    // 0xE9 followed by "<" is not valid UTF-8, so the text comes out right only if the bytes reach
    // the XML parser unconverted and the declared encoding is used.
    EXPECT_EQ(Read(latin1, L"requestSessionIDResponse", L"sessionID").part.text, L"caf\u00e9");

    std::string utf16 = "\xff\xfe";
    // Each character becomes two bytes, low byte first as the mark says. A plain byte search for
    // "<!DOCTYPE" would miss it because of the zeros in between.
    for (char c : std::string("<!DOCTYPE x><x/>")) utf16 += {c, '\0'};
    EXPECT_TRUE(HoldsDocumentType(utf16));
    // Besides the lower case, the doubled "<" matters: a search that fails at the second one must
    // be able to start again from it.
    EXPECT_TRUE(HoldsDocumentType("<<!doctype x>"));
    EXPECT_FALSE(HoldsDocumentType("<x>DOCTYPE</x>"));
}

TEST_F(FontIdXml, EnvelopesCarryEveryTextExactlyAndRefuseWhatXmlCannotHold) {
    const std::wstring ns = L"http://127.0.0.1:8080/soap/";
    // Holds markup characters, both quotes, a carriage return, and a character that takes a
    // surrogate pair in wchar_t. An XML parser turns a literal carriage return into a line feed,
    // so it survives only when written as a character reference.
    const std::wstring filename = L"C:\\Temp\\a&b <c> \"d\" 'e'\r\u00e9\U0001F600.jpg";
    const uint8_t data[] = {0, 1, 2, 0xff, 0x80};
    SessionHeaderRequest header{L"S<1>&", std::nullopt};
    auto upload = BuildUploadRequest(ns, header, filename, data, sizeof data);
    ASSERT_TRUE(upload);
    const SoapAnswer name = Read(*upload, L"uploadImageData", L"filename");
    ASSERT_EQ(name.kind, SoapAnswer::Kind::Response);
    EXPECT_EQ(name.part.text, filename);
    // The first three bytes give "AAEC"; 0xff 0x80 leave two bytes over, which give "/4A" and one
    // pad sign.
    EXPECT_EQ(Read(*upload, L"uploadImageData", L"data").part.text, L"AAEC/4A=");
    EXPECT_NE(upload->find("xmlns:tns=\"http://127.0.0.1:8080/soap/\""), std::string::npos);
    // An absent user agent is still written, as an element marked nil, while the session text has
    // its markup characters escaped.
    EXPECT_NE(upload->find("<sessionID xsi:type=\"xsd:string\">S&lt;1&gt;&amp;</sessionID><userAgent xsi:nil=\"1\"/>"),
              std::string::npos);

    auto session = BuildSessionRequest(ns, L"key&1", std::nullopt);
    ASSERT_TRUE(session);
    EXPECT_EQ(Read(*session, L"requestSessionID", L"clientKey").part.text, L"key&1");
    EXPECT_TRUE(Read(*session, L"requestSessionID", L"userAgent").part.nil);
    // The session request carries its user agent in the body and has no SOAP header at all.
    EXPECT_EQ(session->find("Header"), std::string::npos);

    // XML 1.0 has no way to write U+0001, not even as a character reference, and half a surrogate
    // pair is no character. The builders return nothing for such text instead of dropping or
    // replacing it.
    EXPECT_FALSE(BuildUploadRequest(ns, header, L"a\x01.jpg", data, sizeof data));
    EXPECT_FALSE(BuildUploadRequest(ns, header, std::wstring(L"a") + wchar_t(0xd800) + L".jpg", data, sizeof data));
    EXPECT_FALSE(BuildSessionRequest(ns, std::wstring(L"k") + wchar_t(0xdc00), std::nullopt));
}

// ---------------------------------------------------------------------------------------
TEST(FontIdAddress, AcceptsOnlyAHostWithAnOptionalPort) {
    const struct {
        const wchar_t* setting;
        const wchar_t* host;
        uint16_t port;
    } good[] = {{L"fonts.example.com", L"fonts.example.com", 80},
                {L"127.0.0.1:8080", L"127.0.0.1", 8080},
                {L"[::1]:65535", L"::1", 65535},
                {L"[::1]", L"::1", 80}};
    for (const auto& g : good) {
        auto address = ParseServiceHost(g.setting);
        ASSERT_TRUE(address) << g.setting;
        EXPECT_EQ(address->hostName, g.host);
        EXPECT_EQ(address->port, g.port);
        // The URI repeats the setting as written: the brackets that hostName loses stay, and the
        // default port 80 is not added.
        EXPECT_EQ(address->NamespaceUri(), std::wstring(L"http://") + g.setting + L"/soap/");
    }
    // The port must be all digits from 1 to 65535, so 0, 65536, "8a" and an empty port are
    // refused. Anything that would bring a scheme, user, path or query into the URL built from the
    // setting is refused too.
    const wchar_t* bad[] = {L"",          L"host:",       L"host:0",     L"host:65536", L"host:8a",  L"a/b",
                            L"user@host", L"host name",   L"host:80/x",  L"[::1",       L"[::1]x",   L"-host",
                            L"a..b",      L"http://host", L"host?x=1",   L"h\u00e9st",  L"[::1]:"};
    for (const wchar_t* setting : bad) EXPECT_FALSE(ParseServiceHost(setting)) << setting;
}

TEST(FontIdAddress, EscapesTheResultPageValuesAndKeepsItOnTheHost) {
    auto address = ParseServiceHost(L"h:1");
    ASSERT_TRUE(address);
    // Reserved characters are percent-encoded so that "&" and "=" cannot start a parameter of
    // their own; "é" goes out as its UTF-8 bytes C3 A9, and "~_.-" stay as they are.
    auto url = ResultPageUrl(*address, L"a b&c=d", L"\u00e9/?#~_.-");
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, L"http://h:1/WhatTheFont/Option3?id=a%20b%26c%3Dd&wtfserver=%C3%A9%2F%3F%23~_.-&refby=tobek-wtf");
    EXPECT_TRUE(IsOnServiceHost(*address, *url));
    EXPECT_FALSE(IsOnServiceHost(*address, L"http://h:12/WhatTheFont/Option3"));
    EXPECT_FALSE(IsOnServiceHost(*address, L"http://h:1.evil/x"));
    EXPECT_FALSE(IsOnServiceHost(*address, L"http://h:1"));
    EXPECT_FALSE(ResultPageUrl(*address, std::wstring(1, wchar_t(0xd800)), L"s"));
}

// ---------------------------------------------------------------------------------------
// The settings under a key of this test's own, in both hives.
class FontIdSettings : public ::testing::Test {
protected:
    void SetUp() override {
        key_ = L"Software\\Tobek\\TessarySettingsTest" + std::to_wstring(::GetCurrentProcessId());
        // Clears what an earlier run with the same process id may have left, since the defaults
        // test relies on the key being absent.
        TearDown();
    }
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    }
    // RegSetKeyValueW creates the key when it is missing. The size is in bytes and counts the
    // terminating null, so "abc" is passed as 8. Writing under HKEY_LOCAL_MACHINE normally needs
    // elevated rights.
    void SetText(HKEY root, const wchar_t* name, const std::wstring& value) {
        ASSERT_EQ(::RegSetKeyValueW(root, key_.c_str(), name, REG_SZ, value.c_str(),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    void SetNumber(HKEY root, const wchar_t* name, DWORD value) {
        ASSERT_EQ(::RegSetKeyValueW(root, key_.c_str(), name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
    }
    std::wstring key_;
};

TEST_F(FontIdSettings, DefaultsReachNothingAndCarryNoKey) {
    const FontServiceSettings s = LoadFontServiceSettings(key_);
    EXPECT_EQ(s.host, kDefaultServiceHost);
    // ".invalid" is a reserved top-level domain that never resolves, so an unconfigured client
    // contacts no real host.
    EXPECT_EQ(s.host.substr(s.host.size() - 8), L".invalid");
    EXPECT_TRUE(s.clientKey.empty());
    EXPECT_EQ(s.connectTimeoutMs, 10000u);
    EXPECT_EQ(s.sendTimeoutMs, 30000u);
    EXPECT_EQ(s.receiveTimeoutMs, 30000u);
}

TEST_F(FontIdSettings, PerUserValuesWinValueByValue) {
    SetText(HKEY_LOCAL_MACHINE, TESSARY_HOST_VALUE, L"machine.example:81");
    SetText(HKEY_LOCAL_MACHINE, TESSARY_CLIENT_KEY_VALUE, L"machine-key");
    // The registry value is in seconds and the settings are in milliseconds. This one value
    // replaces the connect, send and receive time-outs alike, although their defaults differ.
    SetNumber(HKEY_LOCAL_MACHINE, TESSARY_TIMEOUT_VALUE, 7);
    SetText(HKEY_CURRENT_USER, TESSARY_HOST_VALUE, L"  user.example:82 ");
    SetText(HKEY_CURRENT_USER, TESSARY_CLIENT_KEY_VALUE, L"   ");  // blank: not set
    FontServiceSettings s = LoadFontServiceSettings(key_);
    // Spaces around a value are trimmed. The blank client key trims to nothing, so the machine's
    // key shows through while the user's host still wins.
    EXPECT_EQ(s.host, L"user.example:82");
    EXPECT_EQ(s.clientKey, L"machine-key");
    EXPECT_EQ(s.connectTimeoutMs, 7000u);
    EXPECT_EQ(s.receiveTimeoutMs, 7000u);

    // An out-of-range per-user time-out counts as not set: the machine's applies.
    for (DWORD outOfRange : {0ul, 3601ul}) {
        SetNumber(HKEY_CURRENT_USER, TESSARY_TIMEOUT_VALUE, outOfRange);
        s = LoadFontServiceSettings(key_);
        EXPECT_EQ(s.sendTimeoutMs, 7000u) << outOfRange;
    }
}

}  // namespace
