// The content client's categories, searches, asset operations, downloads and uploads against
// the asset-service peer (tools/damserver.py on 127.0.0.1): the bodies it sends, the answers it
// reads, its cache and temporary files, and what it refuses to send.

#include <windows.h>

#include <gtest/gtest.h>
#include <peer_process.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <pcu/content/dam_query.h>
#include <pcu/content/dam_search_xml.h>
#include <pcu/content/dam_upload_format.h>
#include <pcu/content/dam_web_services.h>
#include <pcu/messaging/http_transfer.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_log.h>
#include <pcu/pcu_registry.h>
#include <win/com.h>

namespace {

namespace fs = std::filesystem;
using testsupport::UnixPath;
using testsupport::Wide;

// The whole key is deleted before and after each test, so nothing else may keep values under it.
const wchar_t kRegistryKey[] = L"Software\\SnarvTests\\pcu_content_assets";
// SetUp uses this both to work out the cache folder and as the session's product id. The two must
// agree, or CacheFile() would look where the service doesn't write.
const wchar_t kProduct[] = L"SnarvAssetsTest";
const wchar_t kFolderName[] = L"Categories";

fs::path Scratch() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return fs::path(temp) / L"SnarvTests" / L"pcu_content_assets_test";
}

std::string ReadAll(const fs::path& path) { return testsupport::ReadWholeFile(path); }
void WriteAll(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps line ends as given, which the byte comparisons need. The stream is a
    // temporary, so the file is closed when the statement ends and the peer can read it for the
    // next request.
    std::ofstream(path, std::ios::binary) << text;
}
std::wstring Str(const WStringEx& text) { return std::wstring(static_cast<const wchar_t*>(text)); }
std::string U8(const std::wstring& text) { return testsupport::Utf8(text); }

// ---- the peer's request log ----

// The JSON string value after "key": in line (escapes decoded); empty when missing or not a string.
std::string JsonString(const std::string& line, const std::string& key) {
    // The marker includes the colon and exactly one space, so a log line written with other
    // spacing would read as if the key were missing. The first match in the line wins.
    const std::string marker = "\"" + key + "\": ";
    size_t at = line.find(marker);
    if (at == std::string::npos) return {};
    at += marker.size();
    if (at >= line.size() || line[at] != '"') return {};
    std::wstring out;
    for (size_t i = at + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') break;
        // A run of plain bytes is converted in one piece, because converting byte by byte would
        // split characters that take several bytes in UTF-8.
        if (c != '\\') {
            // Plain bytes are UTF-8; collect them as such.
            size_t j = i;
            while (j < line.size() && line[j] != '"' && line[j] != '\\') ++j;
            out += Wide(line.substr(i, j - i));
            // Stops one short, since the loop's own increment then lands on the quote or backslash
            // that ended the run.
            i = j - 1;
            continue;
        }
        // Steps from the backslash to the character after it; an escaped quote is thus consumed
        // here and can't end the string.
        const char e = line[++i];
        switch (e) {
        case 'n': out += L'\n'; break;
        case 'r': out += L'\r'; break;
        case 't': out += L'\t'; break;
        case 'b': out += L'\b'; break;
        case 'f': out += L'\f'; break;
        // Reads the four hex digits and stops on the last one, leaving the loop to step past it. A
        // character outside the basic plane arrives as two such escapes, whose halves are joined
        // when the whole text is converted at the end.
        case 'u': out += static_cast<wchar_t>(std::stoi(line.substr(i + 1, 4), nullptr, 16)); i += 4; break;
        // Covers the escapes that stand for themselves, such as the quote, the backslash and the
        // slash.
        default: out += static_cast<wchar_t>(e);
        }
    }
    return U8(out);
}

std::string Base64Decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int value = 0, bits = 0;
    for (char c : text) {
        const size_t index = alphabet.find(c);
        // The padding sign isn't in the alphabet, so it ends the decoding, as would a line break.
        if (index == std::string::npos) break;
        value = (value << 6) | static_cast<int>(index);
        bits += 6;
        // A byte is taken as soon as eight bits are there. For "QQ==" the two letters give 16 and
        // 16, so 12 bits worth 1040; shifting by the 4 spare bits yields 65, the letter A, and the
        // spare bits are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xff);
        }
    }
    return out;
}

// One request as the peer logged it. The body is decoded to the bytes that were sent, and the raw
// line is kept for checks on headers that have no field here.
struct Logged {
    std::string method, path, query, operation, body, line;
    // True only if the peer logged an empty list under "contract" for this request.
    bool contractKept = false;
};

class DamPeer {
public:
    static DamPeer& Get() {
        // One peer serves the whole test run, started by the first test that asks for it. Its log
        // therefore grows across tests, and each test has to count from its own starting point.
        static DamPeer peer;
        return peer;
    }
    // The port stays 0 if the process could not be started, and SetUp then fails with a clear
    // message.
    bool Ok() const { return port_ != 0; }
    std::wstring Url(const std::wstring& path) const { return L"http://127.0.0.1:" + std::to_wstring(port_) + path; }
    fs::path Fixtures() const { return fixtures_; }
    // Reads the whole log again on each call and returns a snapshot in the order logged, so a list
    // fetched earlier doesn't show later requests.
    std::vector<Logged> Requests() const {
        std::vector<Logged> out;
        std::stringstream s(ReadAll(log_));
        for (std::string line; std::getline(s, line);) {
            if (line.empty()) continue;
            Logged entry;
            entry.method = JsonString(line, "method");
            entry.path = JsonString(line, "path");
            entry.query = JsonString(line, "query");
            entry.operation = JsonString(line, "operation");
            entry.body = Base64Decode(JsonString(line, "body_b64"));
            entry.contractKept = line.find("\"contract\": []") != std::string::npos;
            entry.line = line;
            out.push_back(std::move(entry));
        }
        return out;
    }

private:
    DamPeer() : process_(Scratch() / L"peer") {
        std::error_code ec;
        // An old log would be counted as requests of this run, so the folder is emptied first. It
        // must be rebuilt before the start below, which hands the peer both paths.
        fs::remove_all(Scratch() / L"peer", ec);
        fs::create_directories(Scratch() / L"peer" / L"fixtures");
        fixtures_ = Scratch() / L"peer" / L"fixtures";
        log_ = Scratch() / L"peer" / L"peer.log";
        if (process_.Start(SNARV_PYTHON3, SNARV_DAM_PEER,
                           L"--fixtures \"" + Wide(UnixPath(fixtures_.wstring())) + L"\" --log \"" +
                               Wide(UnixPath(log_.wstring())) + L"\" --lifetime 600"))
            port_ = process_.Port();
    }
    fs::path fixtures_, log_;
    testsupport::PeerProcess process_;
    uint16_t port_ = 0;
};

// ---- fixture ----

GUID g_guid = {0x0a1b2c3d, 0xe4f5, 0xabcd, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
// The 32 digits of g_guid without braces or dashes: the third group in lower case, the others in
// upper case. Upload names are built from it, so the mixed case matters to the comparisons.
const wchar_t kGuidName[] = L"0A1B2C3DE4F5abcd0123456789ABCDEF";
std::vector<std::wstring> g_boundaries;
// Index of the next boundary to hand out. A test that sets its own list relies on SetUp having put
// this back to 0.
size_t g_boundaryDraw = 0;

class ContentPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(DamPeer::Get().Ok()) << "the asset-service peer did not start";
        // Opened before the service is made and before any test holds an XML document, as those
        // are COM objects; TearDown closes it last.
        apartment_ = std::make_unique<win::ComApartment>();
        const fs::path fixtures = DamPeer::Get().Fixtures();
        std::error_code ec;
        // Removes answers and modes that an earlier test wrote and then copies the stock fixtures
        // back, so each test starts from the same peer behaviour.
        for (const auto& entry : fs::directory_iterator(fixtures)) fs::remove_all(entry.path(), ec);
        fs::copy(SNARV_CONTENT_ASSETS_FIXTURES, fixtures, fs::copy_options::recursive, ec);
        // Judges the copy alone, because the copy overwrites any error that the removals left in
        // ec.
        ASSERT_FALSE(ec) << ec.message();
        // Each test gets a folder with its own name, so files left by one can't satisfy the checks
        // of another.
        folder_ = Scratch() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder_, ec);
        fs::create_directories(folder_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kRegistryKey);
        // The SOAP address comes from the registry, while the category and upload addresses come
        // from the session below; a test can change one without the other.
        ASSERT_TRUE(PCURegWriteString(HKEY_CURRENT_USER, kRegistryKey, L"DAMWebServiceURL",
                                      DamPeer::Get().Url(L"/damws/services/DAMSOAP").c_str()));
        wchar_t bin[MAX_PATH] = {};
        int capacity = MAX_PATH;
        ASSERT_TRUE(PCUGetBinFolder(kProduct, kFolderName, bin, capacity));
        cacheFolder_ = bin;
        // Without this a cached category document from an earlier run would answer the first call
        // of a test.
        fs::remove_all(cacheFolder_, ec);
        service_ = std::make_unique<CPCUDAMWebServices>();
        service_->SetRegistryKey(kRegistryKey);
        service_->SetFolderName(kFolderName);
        session_.SetProfileId(L"P42");
        session_.SetSessionKey(L"KEY-T");
        session_.SetProductId(kProduct);
        session_.SetUserNickname(L"Nick");
        session_.SetURL(L"default", DamPeer::Get().Url(L"/portal/services/IPService").c_str());
        session_.SetURL(L"GetCategoryXML", CategoryUrl().c_str());
        // The log already holds the requests of earlier tests; this is the index at which the
        // current test's own begin.
        first_ = DamPeer::Get().Requests().size();
        // The three sources are process-wide hooks. Setting one returns the previous one, which
        // TearDown puts back; fixed values make upload names, boundaries and dates predictable.
        previousGuid_ = DamSetGuidSource([](GUID& guid) {
            guid = g_guid;
            return true;
        });
        previousBoundary_ = DamSetBoundarySource([]() -> WStringEx {
            // Entries are handed out in order and the last one repeats: with two in the list the
            // draws give the first, the second, the second and so on. The list must never be
            // empty, as size() - 1 would wrap.
            const std::wstring& b = g_boundaries[std::min(g_boundaryDraw++, g_boundaries.size() - 1)];
            return WStringEx(b.c_str());
        });
        previousDate_ = DamSetDateSource([](SYSTEMTIME& day) {
            // Clearing first leaves the weekday and the time at 0, which the upload test's
            // expected date matches.
            day = SYSTEMTIME{};
            day.wYear = 2026, day.wMonth = 12, day.wDay = 27;
        });
        g_boundaries = {L"AbCdEfGhIjKlMnOpQrStUvWxYz0="};
        g_boundaryDraw = 0;
    }
    void TearDown() override {
        // Background work must end first, because it may still use the hooks, the registry key and
        // the cache folder that are taken away below. The pointer is null if SetUp stopped early.
        if (service_) service_->WaitForWorkers();
        service_.reset();
        DamSetGuidSource(previousGuid_);
        DamSetBoundarySource(previousBoundary_);
        DamSetDateSource(previousDate_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kRegistryKey);
        // Closed after the service is gone, so COM objects held by the service are released while
        // the apartment still exists.
        apartment_.reset();
    }

    std::wstring CategoryUrl() const { return DamPeer::Get().Url(L"/files/categories.xml?lang=label_en"); }
    // The first three characters are the session's profile id, so this holds only while that id is
    // P42.
    fs::path CacheFile() const { return cacheFolder_ / L"P42CategoryXML.xml"; }
    // Requests since the test began.
    std::vector<Logged> Sent() const {
        std::vector<Logged> all = DamPeer::Get().Requests();
        // The minimum keeps the start inside the list if the log is shorter than it was at SetUp.
        return std::vector<Logged>(all.begin() + static_cast<std::ptrdiff_t>(std::min(first_, all.size())), all.end());
    }
    std::vector<Logged> SentOf(const std::string& operation) const {
        std::vector<Logged> out;
        // The temporary list lives until the loop ends, so referring to its elements is fine.
        for (Logged& r : Sent())
            if (r.operation == operation) out.push_back(r);
        return out;
    }
    void Fixture(const std::wstring& name, const std::string& text) { WriteAll(DamPeer::Get().Fixtures() / name, text); }
    // Replaces the whole set of modes: a second call drops those of the first, and "{}" brings
    // back normal answers.
    void Modes(const std::string& json) { Fixture(L"_modes.json", json); }

    std::unique_ptr<win::ComApartment> apartment_;
    std::unique_ptr<CPCUDAMWebServices> service_;
    CDamAuthenticationInfo session_;
    fs::path folder_, cacheFolder_;
    size_t first_ = 0;
    DamGuidSource previousGuid_ = nullptr;
    DamBoundarySource previousBoundary_ = nullptr;
    DamDateSource previousDate_ = nullptr;
};

// Spells out the expected text in full, so attribute order and spacing count. The XML declaration
// is optional because just some operations send it: among the bodies checked below, getAssetData,
// updateAssetMetadata and addAssetToCategory.
std::string Envelope(const std::string& operation, const std::string& fields, bool declaration = false) {
    return std::string(declaration ? "<?xml version=\"1.0\" encoding=\"utf-8\"?>" : "") +
           "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soap:Body><" +
           operation + " xmlns=\"http://tobek.invalid/damservice/v1/\">" + fields + "</" + operation +
           "></soap:Body></soap:Envelope>";
}

// Both ends are included: 31 and 32 give two items.
std::string Ids(int first, int last) {
    std::string items;
    for (int i = first; i <= last; ++i) items += "<items>" + std::to_string(i) + "</items>";
    return items;
}

// The ids always run from 1 to n, whatever was asked for, so hits from different batches carry the
// same ids and tests count them instead of comparing them.
std::string Hits(int n) {
    std::string xml = "<response status=\"true\"><nodes totalRecords=\"" + std::to_string(n) + "\">";
    for (int i = 1; i <= n; ++i) xml += "<multiRef><asset><id>" + std::to_string(i) + "</id></asset></multiRef>";
    return xml + "</nodes></response>";
}

std::vector<std::wstring> HitIds(IXMLDOMDocument2* document) {
    std::vector<std::wstring> ids;
    for (DamNode& id : DamSelectNodes(document, L"//multiRef/asset/id")) ids.push_back(Str(DamText(id.get())));
    return ids;
}

// ---- request bodies ----

TEST_F(ContentPeerTest, EveryBodyMatchesItsGoldenText) {
    // Taken from the session and escaped the way the body carries it, so the test doesn't depend
    // on the filter's actual content.
    const std::string ent = U8(Str(DamEscapeText(session_.GetEntitlementFilter())));
    const std::string who = "<profileId>P42</profileId><sessionKey>KEY-T</sessionKey>";
    // The null ends both lists: two names are sent with two values, and the third value must not
    // show up in any body.
    const wchar_t* names[] = {L"colour", L"a&b", nullptr};
    const wchar_t* values[] = {L"red", L"<v>", L"cut off"};
    struct Row {
        const char* operation;
        std::function<int()> call;
        std::string body;
    } rows[] = {
        {"search",
         [&] {
             int total = 0;
             PCUXmlDocument result;
             return service_->Search(L"cats & <dogs>", 2, 1, L"F&1", 5, 20, session_, &total, result);
         },
         Envelope("search", "<searchRequest>" + who +
                                "<searchCriteria>cats &amp; &lt;dogs&gt;</searchCriteria><sortOrder>2</sortOrder>"
                                "<pcuExclude>1</pcuExclude><entitlementFilter>F&amp;1</entitlementFilter>"
                                "<entitlementEntitled>" + ent + "</entitlementEntitled><start>5</start><count>20</count>"
                                "</searchRequest>")},
        {"searchCategoryNode",
         [&] {
             int total = 0;
             PCUXmlDocument result;
             return service_->SearchCategoryNode(L"Photos X12/Animals", 1, nullptr, 1, 10, session_, &total, result);
         },
         Envelope("searchCategoryNode", who + "<categoryNodePath>Photos X12/Animals</categoryNodePath>"
                                              "<sortOrder>1</sortOrder><entitlementFilter></entitlementFilter>"
                                              "<entitlementEntitled>" + ent + "</entitlementEntitled>"
                                              "<start>1</start><count>10</count>")},
        {"getAssetData",
         [&] {
             PCUXmlDocument result;
             return service_->GetAssetData(L"77<", session_, result);
         },
         Envelope("getAssetData", "<getAssetDataRequest>" + who + "<entitlementEntitled>" + ent +
                                      "</entitlementEntitled><assetId>77&lt;</assetId></getAssetDataRequest>",
                  true)},
        {"getUserNickname",
         [&] {
             uint64_t size = 0;
             // A null buffer makes a good answer come back as 27, which is turned into 0 here so
             // that the common check in the loop fits this row too.
             return service_->GetUserNickname(L"P&9", nullptr, &size) == 27 ? 0 : -1;
         },
         Envelope("getUserNickname", "<profileId>P&amp;9</profileId>")},
        {"checkUserNickname", [&] { return service_->CheckUserNickname(L"P42", L"abc"); },
         Envelope("checkUserNickname", "<profileId>P42</profileId><nickname>abc</nickname>")},
        {"setUserNickname", [&] { return service_->SetUserNickname(L"P42", L"Ann & Bob"); },
         Envelope("setUserNickname", "<profileId>P42</profileId><nickname>Ann &amp; Bob</nickname>")},
        {"updateAssetMetadata", [&] { return service_->UpdateAssetMetadata(7, names, values, session_); },
         Envelope("updateAssetMetadata",
                  "<updateAssetMetadataRequest>" + who +
                      "<assetId>7</assetId><attributeNames><items>colour</items><items>a&amp;b</items></attributeNames>"
                      "<attributeValues><items>red</items><items>&lt;v&gt;</items></attributeValues>"
                      "</updateAssetMetadataRequest>",
                  true)},
        {"addAssetToCategory", [&] { return service_->UpdateAssetCategory(7, 30, session_); },
         Envelope("addAssetToCategory",
                  "<addAssetToCategoryRequest>" + who + "<assetId>7</assetId><categoryId>30</categoryId>"
                                                        "</addAssetToCategoryRequest>",
                  true)},
        {"unshareAsset", [&] { return service_->UnshareAsset(-3, session_); },
         Envelope("unshareAsset", who + "<assetId>-3</assetId>")},
        {"flagAsset", [&] { return service_->FlagAsset(7, 2, L"<b>rude</b>", session_); },
         Envelope("flagAsset", who + "<assetId>7</assetId><reason>2</reason><notes>&lt;b&gt;rude&lt;/b&gt;</notes>")},
        {"setAssetVisibility", [&] { return service_->SetAssetVisibility(7, false, session_); },
         Envelope("setAssetVisibility", who + "<assetId>7</assetId><visible>false</visible>")},
        {"setAssetFavorite", [&] { return service_->SetAssetFavorite(7, true, session_); },
         Envelope("setAssetFavorite", who + "<assetId>7</assetId><favorite>true</favorite>")},
        {"rateAsset", [&] { return service_->RateAsset(7, 5, session_); },
         Envelope("rateAsset", who + "<assetId>7</assetId><rate>5</rate>")},
        {"moveAssetToCategory", [&] { return service_->MoveAssetIdToCateGory(7, 30, 20, session_); },
         Envelope("moveAssetToCategory", "<moveAssetToCategoryRequest>" + who +
                                             "<assetId>7</assetId><srcCategoryId>30</srcCategoryId>"
                                             "<destCategoryId>20</destCategoryId></moveAssetToCategoryRequest>")},
    };
    // Every call must succeed and add exactly one request to the log, which also makes the last
    // entry the one that belongs to the row.
    for (const Row& row : rows) {
        const size_t before = Sent().size();
        EXPECT_EQ(row.call(), 0) << row.operation;
        const std::vector<Logged> sent = Sent();
        ASSERT_EQ(sent.size(), before + 1) << row.operation;
        const Logged& request = sent.back();
        EXPECT_EQ(request.operation, row.operation);
        EXPECT_EQ(request.path, "/damws/services/DAMSOAP");
        EXPECT_EQ(request.body, row.body) << row.operation;
        EXPECT_TRUE(request.contractKept) << request.line;
    }
    // The user-action pair: the ids first, then the assets of the ids.
    Fixture(L"getAllActionAssets.xml",
            "<response status=\"true\" totalRecords=\"2\"><assetIds><items>31</items><items>32</items></assetIds>"
            "</response>");
    int total = 0;
    PCUXmlDocument result;
    // The first request carries the text and field conditions and gets ids back; the second
    // carries those ids with sort order and entitlement. Start and count appear in neither, since
    // paging is done on the client's side.
    ASSERT_EQ(service_->SearchByUserAction(4, L"sky", names, values, 3, L"F", 1, 10, session_, &total, result), 0);
    const std::vector<Logged> ids = SentOf("getAllActionAssets"), assets = SentOf("searchByUserAction");
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(ids[0].body, Envelope("getAllActionAssets",
                                    "<getAllActionAssetsRequest>" + who +
                                        "<action>4</action><searchCriteria>sky</searchCriteria>"
                                        "<fieldNames><items>colour</items><items>a&amp;b</items></fieldNames>"
                                        "<fieldValues><items>red</items><items>&lt;v&gt;</items></fieldValues>"
                                        "</getAllActionAssetsRequest>"));
    EXPECT_EQ(assets[0].body,
              Envelope("searchByUserAction", "<searchByUserActionRequest>" + who +
                                                 "<action>4</action><searchCriteria>sky</searchCriteria>"
                                                 "<assetIds><items>31</items><items>32</items></assetIds>"
                                                 "<sortOrder>3</sortOrder><entitlementFilter>F</entitlementFilter>"
                                                 "<entitlementEntitled>" + ent + "</entitlementEntitled>"
                                                 "</searchByUserActionRequest>"));
    EXPECT_TRUE(ids[0].contractKept && assets[0].contractKept);
}

TEST_F(ContentPeerTest, NicknameRulesAndCopyOut) {
    const size_t before = Sent().size();
    // Two and twenty-one characters are refused here and twenty are taken below; with the
    // three-letter name in the body test this makes 3 to 20 the accepted range.
    EXPECT_EQ(service_->CheckUserNickname(L"P42", L"ab"), 22);
    EXPECT_EQ(service_->CheckUserNickname(L"P42", L"abcdefghijklmnopqrstu"), 22);
    EXPECT_EQ(service_->CheckUserNickname(L"P42", nullptr), 22);
    EXPECT_EQ(Sent().size(), before);  // refused lengths send nothing
    EXPECT_EQ(service_->CheckUserNickname(L"P42", L"abcdefghijklmnopqrst"), 0);
    EXPECT_EQ(Sent().size(), before + 1);

    uint64_t size = 0;
    // Asking without a buffer gives 27 and the length without the terminator, so a caller has to
    // allot one more than the size it gets back.
    EXPECT_EQ(service_->GetUserNickname(L"P42", nullptr, &size), 27);
    EXPECT_EQ(size, 7u);  // "Captain"
    wchar_t buffer[16] = {};
    // Seven places fit the letters but not the terminator; the buffer stays untouched and the size
    // reports the length again.
    size = 7;
    EXPECT_EQ(service_->GetUserNickname(L"P42", buffer, &size), 27);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(buffer[0], L'\0');
    size = 8;
    EXPECT_EQ(service_->GetUserNickname(L"P42", buffer, &size), 0);
    EXPECT_STREQ(buffer, L"Captain");
    // A good answer without the node copies nothing.
    Fixture(L"getUserNickname.xml", "<response status=\"true\"/>");
    // A marker text and a size of 16 show that neither is written, although the call returns 0; a
    // caller can't take 0 as proof that a name was copied.
    wcscpy(buffer, L"keep");
    size = 16;
    EXPECT_EQ(service_->GetUserNickname(L"P42", buffer, &size), 0);
    EXPECT_STREQ(buffer, L"keep");
    EXPECT_EQ(size, 16u);
    // The service's fault codes are mapped to the client's own results: 3009 becomes 51 and 3005
    // becomes 22, the same result as a refused length.
    Modes("{\"getUserNickname\": \"fault:3009\", \"setUserNickname\": \"fault:3005\"}");
    EXPECT_EQ(service_->GetUserNickname(L"P42", buffer, &size), 51);
    EXPECT_EQ(service_->SetUserNickname(L"P42", L"Somebody"), 22);
}

// ---- searches ----

TEST_F(ContentPeerTest, SearchAnswersKeepOnlyKnownRootPaths) {
    // A path is judged by its first part: "Photos X12/Animals" stays because "Photos X12" is
    // registered, and "Box" is a root with nothing below it.
    session_.AddCategoryName(L"Photos X12");
    session_.AddCategoryName(L"Clip art");
    session_.AddCategoryName(L"Box");
    // Starts at an impossible count, so the 2 below must have been written by the call.
    int total = -5;
    PCUXmlDocument result;
    ASSERT_EQ(service_->Search(L"cats", 0, 0, L"", 1, 20, session_, &total, result), 0);
    EXPECT_EQ(total, 2);
    std::vector<std::wstring> kept;
    for (DamNode& path : DamSelectNodes(result.get(), L"//asset/categoryPaths/categoryPaths")) kept.push_back(Str(DamText(path.get())));
    // The walk through a hit stops at its first asset without paths: the path after it stays.
    EXPECT_EQ(kept, (std::vector<std::wstring>{L"Photos X12/Animals", L"Box", L"Clip art/ANIMALS/Dogs", L"Elsewhere/x"}));

    // "totalRecords" 0 removes nothing; no "nodes" gives 0 and 0.
    Fixture(L"search.xml", "<response status=\"true\"><nodes totalRecords=\"0\"><multiRef><asset><categoryPaths>"
                           "<categoryPaths>Nowhere</categoryPaths></categoryPaths></asset></multiRef></nodes></response>");
    ASSERT_EQ(service_->Search(L"cats", 0, 0, L"", 1, 20, session_, &total, result), 0);
    EXPECT_EQ(total, 0);
    // "Nowhere" isn't a registered root, yet it is still there, because a total of 0 skips the
    // filtering.
    EXPECT_EQ(DamSelectNodes(result.get(), L"//categoryPaths/categoryPaths").size(), 1u);
    Fixture(L"search.xml", "<response status=\"true\"/>");
    total = 9;
    ASSERT_EQ(service_->Search(L"cats", 0, 0, L"", 1, 20, session_, &total, result), 0);
    EXPECT_EQ(total, 0);

    // Nothing to search for: -1 and nothing sent; a failure leaves the total alone.
    const size_t before = Sent().size();
    EXPECT_EQ(service_->Search(L"", 0, 0, L"", 1, 20, session_, &total, result), -1);
    EXPECT_EQ(service_->Search(nullptr, 0, 0, L"", 1, 20, session_, &total, result), -1);
    EXPECT_EQ(service_->SearchCategoryNode(L"", 0, L"", 1, 20, session_, &total, result), -1);
    EXPECT_EQ(Sent().size(), before);
    // One operation answers with a service fault and the other with text that isn't XML, so the
    // two failures must give different results, 21 and 46.
    Modes("{\"search\": \"fault:3014\", \"searchCategoryNode\": \"notxml\"}");
    total = 123;
    EXPECT_EQ(service_->Search(L"cats", 0, 0, L"", 1, 20, session_, &total, result), 21);
    EXPECT_EQ(service_->SearchCategoryNode(L"Box", 0, L"", 1, 20, session_, &total, result), 46);
    EXPECT_EQ(total, 123);
}

TEST_F(ContentPeerTest, UserActionQueryIsFetchedInBatchesAndPagedFromTheCache) {
    // 2500 ids make two full batches of 1000 and one of 500.
    std::string ids = "<response status=\"true\" totalRecords=\"2500\"><assetIds>" + Ids(1, 2500) + "</assetIds></response>";
    Fixture(L"getAllActionAssets.xml", ids);
    // Every batch is answered with 1000 hits, even the last one that asks for 500 ids. The cache
    // therefore ends up with 3000 hits although the total stays 2500.
    Fixture(L"searchByUserAction.xml", Hits(1000));
    // Keeps the query itself fixed and varies just the page, since a changed query would start a
    // new cache.
    auto page = [&](int start, int count, int& total, PCUXmlDocument& result) {
        return service_->SearchByUserAction(1, L"", nullptr, nullptr, 0, nullptr, start, count, session_, &total, result);
    };
    int total = 0;
    PCUXmlDocument result;
    ASSERT_EQ(page(1, 20, total, result), 0);
    // The total is the one given with the ids, not the number of hits fetched so far.
    EXPECT_EQ(total, 2500);
    EXPECT_EQ(HitIds(result.get()).size(), 20u);
    std::vector<Logged> batches = SentOf("searchByUserAction");
    ASSERT_EQ(SentOf("getAllActionAssets").size(), 1u);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_NE(batches[0].body.find("<assetIds>" + Ids(1, 1000) + "</assetIds>"), std::string::npos);

    ASSERT_EQ(page(981, 20, total, result), 0);  // hits 981..1000 are held: nothing sent
    EXPECT_EQ(SentOf("searchByUserAction").size(), 1u);

    // Hits 990..1009 need the next batch; while it fails, its ids stay pending.
    Modes("{\"searchByUserAction\": \"fault:3007\"}");
    // 1000 hits are held and hit 1009 is wanted, so ids 1001 to 2000 are requested; the fault ends
    // the call without an answer.
    EXPECT_EQ(page(990, 20, total, result), 50);
    Modes("{}");
    ASSERT_EQ(page(990, 20, total, result), 0);
    batches = SentOf("searchByUserAction");
    // The first batch, the failed second and its repeat. The repeat asks for the same ids, so the
    // failure has not used them up.
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_NE(batches[2].body.find("<assetIds>" + Ids(1001, 2000) + "</assetIds>"), std::string::npos);
    EXPECT_EQ(total, 2500);
    EXPECT_EQ(HitIds(result.get()).size(), 20u);
    EXPECT_EQ(SentOf("getAllActionAssets").size(), 1u);  // the same query never asks for ids again

    // A page far ahead is filled batch after batch until nothing is pending.
    ASSERT_EQ(page(2900, 200, total, result), 0);
    batches = SentOf("searchByUserAction");
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_NE(batches[3].body.find("<assetIds>" + Ids(2001, 2500) + "</assetIds>"), std::string::npos);
    EXPECT_EQ(HitIds(result.get()).size(), 101u);  // 3000 hits held, 2900..3000

    // A new query that fails discards the cache: asking the old one again starts over.
    Modes("{\"getAllActionAssets\": \"fault:3001\"}");
    // The action differs from the one in page(), which makes this a different query.
    EXPECT_EQ(service_->SearchByUserAction(2, L"", nullptr, nullptr, 0, nullptr, 1, 20, session_, &total, result), 49);
    Modes("{}");
    ASSERT_EQ(page(1, 20, total, result), 0);
    // The original query, the failed one and the restart each asked for ids once.
    EXPECT_EQ(SentOf("getAllActionAssets").size(), 3u);

    // No ids: an empty page, the total as given, no asset request.
    Fixture(L"getAllActionAssets.xml", "<response status=\"true\" totalRecords=\"0\"/>");
    const size_t assetRequests = SentOf("searchByUserAction").size();
    ASSERT_EQ(service_->SearchByUserAction(3, L"none", nullptr, nullptr, 0, nullptr, 1, 20, session_, &total, result), 0);
    EXPECT_EQ(total, 0);
    EXPECT_TRUE(HitIds(result.get()).empty());
    EXPECT_EQ(SentOf("searchByUserAction").size(), assetRequests);
}

// ---- categories ----

TEST_F(ContentPeerTest, CategoriesWithoutCacheOrServerGive21AndNoFile) {
    // An address where no one listens, so the connection itself fails, not an answer from the
    // peer.
    const std::wstring closed = L"http://127.0.0.1:" + std::to_wstring(testsupport::ClosedPort()) + L"/files/categories.xml";
    uint64_t size = 100;
    wchar_t buffer[100] = {};
    // Offline (Wine always reports a connection) and the server does not answer the probe.
    PCUConnectedStateQuery previous = PCUSetConnectedStateQuery([] { return false; });
    // These checks don't end the test on a mismatch, so the connection hook is always put back
    // below and later tests don't stay offline.
    EXPECT_EQ(service_->GetCategoryXML(closed.c_str(), buffer, &size, session_), 21);
    EXPECT_EQ(service_->GetCategoryTree(closed.c_str(), true, buffer, &size, session_), 21);
    PCUSetConnectedStateQuery(previous);
    EXPECT_FALSE(fs::exists(CacheFile()));
    EXPECT_TRUE(fs::is_empty(cacheFolder_));  // no temporary file left behind
    EXPECT_TRUE(session_.GetCategoryNames().empty());

    // A name part that is not plain gives no cache file and sends nothing.
    session_.SetProfileId(L"..\\..\\evil");
    const size_t before = Sent().size();
    EXPECT_EQ(service_->GetCategoryXML(CategoryUrl().c_str(), buffer, &size, session_), 22);
    EXPECT_EQ(Sent().size(), before);
}

TEST_F(ContentPeerTest, CacheAnswersFirstAndRefreshesBehind) {
    const std::string old = "<nodes><node name=\"Old\" categoryId=\"1\"/></nodes>";
    // An older document that differs from the server's, so the name found in the buffer tells
    // which of the two was returned.
    WriteAll(CacheFile(), old);
    std::vector<wchar_t> buffer(100000);
    uint64_t size = buffer.size();
    ASSERT_EQ(service_->GetCategoryXML(CategoryUrl().c_str(), buffer.data(), &size, session_), 0);
    EXPECT_NE(std::wstring(buffer.data()).find(L"\"Old\""), std::wstring::npos);
    // The second call waits for the first one's refresh and reads the fresh copy.
    size = buffer.size();
    ASSERT_EQ(service_->GetCategoryXML(CategoryUrl().c_str(), buffer.data(), &size, session_), 0);
    EXPECT_NE(std::wstring(buffer.data()).find(L"Photos X12"), std::wstring::npos);
    // The second call started a refresh as well; without this wait its request could be missing
    // from the log read next.
    service_->WaitForWorkers();
    const std::vector<Logged> gets = Sent();
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].method, "GET");
    EXPECT_EQ(gets[0].path, "/files/categories.xml");
    // The cache is a byte-for-byte copy of the server's document, not a rewritten form of it.
    EXPECT_EQ(ReadAll(CacheFile()), ReadAll(DamPeer::Get().Fixtures() / L"files" / L"categories.xml"));

    // A broken refresh never replaces a good cache.
    for (const char* mode : {"cut", "notxml", "empty", "http500", "dtd"}) {
        Modes(std::string("{\"/files/categories.xml\": \"") + mode + "\"}");
        const std::string before = ReadAll(CacheFile());
        size = buffer.size();
        ASSERT_EQ(service_->GetCategoryXML(CategoryUrl().c_str(), buffer.data(), &size, session_), 0) << mode;
        service_->WaitForWorkers();
        size = buffer.size();
        ASSERT_EQ(service_->GetCategoryXML(CategoryUrl().c_str(), buffer.data(), &size, session_), 0) << mode;
        EXPECT_EQ(ReadAll(CacheFile()), before) << mode;
    }
    // Nor does a fresh copy that loads but holds no category.
    Modes("{}");
    // An empty root, a root with other elements, and a node under a different root: all three are
    // well-formed, so parsing alone would let them through.
    for (const char* document : {"<nodes/>", "<nodes><group name=\"x\"/></nodes>", "<other><node name=\"x\"/></other>"}) {
        WriteAll(DamPeer::Get().Fixtures() / L"files" / L"categories.xml", document);
        const std::string before = ReadAll(CacheFile());
        size = buffer.size();
        ASSERT_EQ(service_->GetCategoryXML(CategoryUrl().c_str(), buffer.data(), &size, session_), 0) << document;
        service_->WaitForWorkers();
        EXPECT_EQ(ReadAll(CacheFile()), before) << document;
        size = buffer.size();
        ASSERT_EQ(service_->GetCategoryXML(CategoryUrl().c_str(), buffer.data(), &size, session_), 0) << document;
        EXPECT_NE(std::wstring(buffer.data()).find(L"Photos X12"), std::wstring::npos) << document;
    }
    // The last call of the loop may still be refreshing, and its temporary file would show up in
    // the listing.
    service_->WaitForWorkers();
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(cacheFolder_)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{L"P42CategoryXML.xml"});
}

TEST_F(ContentPeerTest, TreeRootsAndBufferSizes) {
    std::vector<wchar_t> buffer(100000);
    uint64_t size = buffer.size();
    ASSERT_EQ(service_->GetCategoryTree(CategoryUrl().c_str(), true, buffer.data(), &size, session_), 0);
    std::wstring tree;
    // Drops line breaks and tabs, so that the expected text doesn't depend on how the tree is
    // indented.
    for (const wchar_t* p = buffer.data(); *p; ++p)
        if (*p != L'\r' && *p != L'\n' && *p != L'\t') tree += *p;
    // A search backwards from position 0 can only match at the start, so this checks how the tree
    // begins without fixing the rest of it.
    EXPECT_EQ(tree.rfind(L"<nodes><node name=\"Root\" hasAssets=\"true\"><node name=\"Animals\" hasAssets=\"true\" "
                         L"icon_image_url=\"http://i/11.png\" label_en=\"Animals!\"><node name=\"Cats\" "
                         L"hasAssets=\"true\"/><node name=\"Dogs\"",
                         0),
              0u)
        << tree;
    EXPECT_NE(tree.find(L"<node name=\"Dogs\" hasAssets=\"true\" preview_image_url=\"http://p/23.png\"/></node>"),
              std::wstring::npos);
    // Filling the tree also registers the top-level names in the session, in this order; searches
    // and asset data later filter paths by these names.
    EXPECT_EQ(session_.GetCategoryNames(), (std::vector<WStringEx>{L"Photos X12", L"Box", L"Clip art", L"All"}));
    const std::map<WStringEx, WStringEx> roots = session_.GetRootPaths();
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(Str(roots.at(L"free")), L"Photos X12");
    // Several roots of one key are joined by commas without spaces. "All" is registered as a name
    // but belongs to neither key.
    EXPECT_EQ(Str(roots.at(L"pro")), L"Photos X12,Box,Clip art");

    // The flat text; a buffer of exactly its length is too small by the terminator.
    size = 0;
    // Without a buffer the call answers 27 and sets the size to the length, which the next steps
    // use for exact buffer sizes.
    ASSERT_EQ(service_->GetCategoryXML(CategoryUrl().c_str(), nullptr, &size, session_), 27);
    const uint64_t length = size;
    ASSERT_GT(length, 100u);
    size = length;
    EXPECT_EQ(service_->GetCategoryXML(CategoryUrl().c_str(), buffer.data(), &size, session_), 27);
    EXPECT_EQ(size, length);
    size = length + 1;
    EXPECT_EQ(service_->GetCategoryXML(CategoryUrl().c_str(), buffer.data(), &size, session_), 0);
    EXPECT_EQ(wcslen(buffer.data()), length);

    // Without a buffer the tree call registers nothing.
    session_.ClearCategoryNames();
    size = 0;
    EXPECT_EQ(service_->GetCategoryTree(CategoryUrl().c_str(), false, nullptr, &size, session_), 27);
    // With false as the second argument the text is the flat document, so its length equals the
    // one measured above.
    EXPECT_EQ(size, length);
    EXPECT_TRUE(session_.GetCategoryNames().empty());

    // A cache that holds no category: 47 once copied.
    service_->WaitForWorkers();
    WriteAll(DamPeer::Get().Fixtures() / L"files" / L"categories.xml", "<nodes/>");
    // Server and cache both get the empty document, so no refresh can bring categories back before
    // the call reads the cache.
    WriteAll(CacheFile(), "<nodes/>");
    size = buffer.size();
    EXPECT_EQ(service_->GetCategoryXML(CategoryUrl().c_str(), buffer.data(), &size, session_), 47);
}

TEST_F(ContentPeerTest, AssetsAreFiledUnderTheMatchingAllCategory) {
    // Cats (12) under "Photos X12" → "All/Photos /Animals/Cats" (4); Box (30) → "All/Box" (5).
    struct Row {
        int category;
        int result;
        // The categories with -1 have no matching place to file into, and for them the call must
        // not send an addAssetToCategory request.
        const char* filedInto;
    } rows[] = {{12, 0, "4"}, {30, 0, "5"}, {22, -1, nullptr}, {1, -1, nullptr}, {4, -1, nullptr}, {999, -1, nullptr}};
    for (const Row& row : rows) {
        const size_t before = SentOf("addAssetToCategory").size();
        EXPECT_EQ(service_->AddAssetToAllCategory(L"555", row.category, session_), row.result) << row.category;
        const std::vector<Logged> filed = SentOf("addAssetToCategory");
        if (!row.filedInto) {
            EXPECT_EQ(filed.size(), before) << row.category;
            continue;
        }
        ASSERT_EQ(filed.size(), before + 1);
        // The id in the request is that of the category under "All", not the one passed in: 12
        // becomes 4 and 30 becomes 5.
        EXPECT_NE(filed.back().body.find("<assetId>555</assetId><categoryId>" + std::string(row.filedInto) +
                                         "</categoryId>"),
                  std::string::npos)
            << filed.back().body;
    }
    // A plain GET has no operation in the log, so the empty name selects the fetches of the
    // category document.
    EXPECT_EQ(SentOf("").size(), 1u);  // the category document was fetched once, by the first lookup
}

// ---- asset data and downloads ----

TEST_F(ContentPeerTest, AssetDataDropsUnknownRootPaths) {
    // Only this root is registered, so the asset keeps the single path under it.
    session_.AddCategoryName(L"Photos X12");
    PCUXmlDocument result;
    ASSERT_EQ(service_->GetAssetData(L"77", session_, result), 0);
    std::vector<std::wstring> kept;
    for (DamNode& path : DamSelectNodes(result.get(), L"//asset/categoryPaths/categoryPaths")) kept.push_back(Str(DamText(path.get())));
    EXPECT_EQ(kept, std::vector<std::wstring>{L"Photos X12"});
    EXPECT_EQ(Str(DamText(DamSelectNode(result.get(), L"//asset/name").get())), L"Sunset");
}

TEST_F(ContentPeerTest, DownloadsLandWholeUnderThePlainName) {
    const std::string bytes = ReadAll(DamPeer::Get().Fixtures() / L"files" / L"asset" / L"pic.png");
    std::vector<int> heard;
    ASSERT_EQ(service_->DownloadFile(DamPeer::Get().Url(L"/files/asset/pic.png").c_str(), folder_.c_str(), false,
                                     session_, [&](int percent) {
                                         heard.push_back(percent);
                                         return ePCU_SUCCESS;
                                     }),
              0);
    EXPECT_EQ(ReadAll(folder_ / L"pic.png"), bytes);
    ASSERT_FALSE(Sent().empty());
    // The session key travels in the address: it starts the query here and is appended to the
    // existing one in the next download.
    EXPECT_EQ(Sent().back().query, "sessionKey=KEY-T");
    EXPECT_FALSE(heard.empty());
    // A URL with a query gets the key with "&".
    ASSERT_EQ(service_->DownloadFile(DamPeer::Get().Url(L"/files/asset/pic.png?v=2").c_str(), folder_.c_str(), false,
                                     session_, {}),
              0);
    EXPECT_EQ(Sent().back().query, "v=2&sessionKey=KEY-T");

    // A failed download keeps the earlier file and leaves no partial one.
    Modes("{\"/files/asset/pic.png\": \"cut\"}");
    heard.clear();
    EXPECT_NE(service_->DownloadFile(DamPeer::Get().Url(L"/files/asset/pic.png").c_str(), folder_.c_str(), false,
                                     session_, [&](int percent) {
                                         heard.push_back(percent);
                                         return ePCU_SUCCESS;
                                     }),
              0);
    EXPECT_EQ(ReadAll(folder_ / L"pic.png"), bytes);
    ASSERT_FALSE(heard.empty());
    // The callback's last value is -1, which tells a listener that the download failed.
    EXPECT_EQ(heard.back(), -1);
    Modes("{}");

    // Asynchronous: the client's release waits for the file.
    fs::remove(folder_ / L"pic.png");
    ASSERT_EQ(service_->DownloadFile(DamPeer::Get().Url(L"/files/asset/pic.png").c_str(), folder_.c_str(), true,
                                     session_, {}),
              0);
    service_->WaitForWorkers();
    EXPECT_EQ(ReadAll(folder_ / L"pic.png"), bytes);
    std::vector<fs::path> left;
    // One entry means that no temporary name is left over from any of the downloads, including the
    // one that was cut.
    for (const auto& entry : fs::directory_iterator(folder_)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{L"pic.png"});
}

TEST_F(ContentPeerTest, DownloadNamesThatLeaveTheFolderAreRefused) {
    const size_t before = Sent().size();
    // The name is judged after percent-decoding: "..%5Cx.exe" becomes "..\x.exe" and "a%2F..%2Fb"
    // becomes "a/../b". The others are a bare "..", a name with a drive, an empty name and one
    // with a zero character.
    for (const wchar_t* path : {L"/files/..", L"/files/..%5Cx.exe", L"/files/a%2F..%2Fb", L"/files/C:x", L"/files/",
                                L"/files/x%00.png"}) {
        EXPECT_EQ(service_->DownloadFile(DamPeer::Get().Url(path).c_str(), folder_.c_str(), false, session_, {}), 22)
            << path;
    }
    EXPECT_EQ(service_->DownloadFile(L"", folder_.c_str(), false, session_, {}), 22);
    EXPECT_EQ(service_->DownloadFile(DamPeer::Get().Url(L"/files/asset/pic.png").c_str(), L"", false, session_, {}), 22);
    EXPECT_EQ(Sent().size(), before);  // nothing fetched
    EXPECT_TRUE(fs::is_empty(folder_));
    // This is where "..\x.exe" would have ended up, one level above the download folder.
    EXPECT_FALSE(fs::exists(folder_.parent_path() / L"x.exe"));
}

// ---- upload ----

struct Heard {
    std::mutex lock;
    std::vector<std::pair<int, int>> calls;
    DamUploadCallback Callback() {
        return [this](int percent, int id) {
            // An asynchronous upload may report from a worker thread while the test reads the
            // list, so both sides take the lock.
            std::lock_guard<std::mutex> hold(lock);
            calls.emplace_back(percent, id);
            return ePCU_SUCCESS;
        };
    }
    // Looks for the pair anywhere in the list, so progress reports before or after it don't
    // matter.
    bool Has(int percent, int id) {
        std::lock_guard<std::mutex> hold(lock);
        for (auto& call : calls)
            if (call.first == percent && call.second == id) return true;
        return false;
    }
};

TEST_F(ContentPeerTest, UploadSendsTheFormThenTheImportAndFilesTheAsset) {
    const fs::path file = folder_ / L"shot one.png";
    // The length is given because the bytes hold a zero, at which a plain C string would end. Line
    // ends and leading dashes inside the file resemble the form's own separators.
    const std::string bytes("\x89PNG\r\n\x1a\n\0data\r\n--not-a-boundary", 29);
    // The first boundary drawn occurs in the file: a second one is drawn.
    const std::wstring clash = std::wstring(27, L'Q') + L"=";
    g_boundaries = {clash, L"AbCdEfGhIjKlMnOpQrStUvWxYz0="};
    WriteAll(file, bytes + U8(clash));
    // Read back from disk, so the expected form contains the file with the clashing text at its
    // end.
    const std::string content = ReadAll(file);
    Heard heard;
    ASSERT_EQ(service_->UploadFileAsset(file.c_str(), 12, false, session_, heard.Callback()), 0);

    const std::vector<Logged> sent = Sent();
    // At least three, because the form and the import are followed by the requests that file the
    // asset.
    ASSERT_GE(sent.size(), 3u);
    // Both upload addresses are derived from the session's "default" URL: its last parts are
    // replaced by the uploader's path, and for the import only the service name changes.
    EXPECT_EQ(sent[0].path, "/portal/servlet/FileUploader");
    EXPECT_NE(sent[0].line.find("\"Content-Type\": \"multipart/form-data; boundary=AbCdEfGhIjKlMnOpQrStUvWxYz0=\""),
              std::string::npos)
        << sent[0].line;
    // The form carries the GUID name with the original extension; "shot one" itself doesn't appear
    // in it.
    const std::string name = U8(kGuidName) + ".png";
    const std::string b = "AbCdEfGhIjKlMnOpQrStUvWxYz0=";
    EXPECT_EQ(sent[0].body, "--" + b + "\r\nContent-Disposition: form-data; name=\"Filename\"\r\n\r\n" + name + "\r\n--" +
                                b + "\r\nContent-Disposition: form-data; name=\"sessionKey\"\r\n\r\nKEY-T\r\n--" + b +
                                "\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"" + name +
                                "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + b +
                                "\r\nContent-Disposition: form-data; name=\"Upload\"\r\n\r\nSubmit Query\r\n--" + b + "--");
    EXPECT_EQ(sent[1].path, "/portal/services/FlexService");
    // The import names the same GUID file, the category as passed in, and attributes built from
    // the local path, the nickname, the profile and the fixed date. In this structure the weekday
    // stands between month and day, hence the 0.
    EXPECT_EQ(sent[1].body,
              U8(Str(DamImportRequest(L"KEY-T", Wide(name).c_str(), 12,
                                      DamAssetAttributes(file.c_str(), L"Nick", L"P42",
                                                         SYSTEMTIME{2026, 12, 0, 27, 0, 0, 0, 0})))));
    // Unlike the usual SOAP call, the import goes out without this header.
    EXPECT_EQ(sent[1].line.find("SOAPAction"), std::string::npos);
    // 4242 is the id in the peer's stock import answer; it is reported together with 100.
    EXPECT_TRUE(heard.Has(100, 4242));
    // Filed: the category document, then the asset into "All/Photos /Animals/Cats".
    const std::vector<Logged> filed = SentOf("addAssetToCategory");
    ASSERT_EQ(filed.size(), 1u);
    // Category 12 leads to category 4 under "All", the same mapping as when an asset is filed
    // directly.
    EXPECT_NE(filed[0].body.find("<assetId>4242</assetId><categoryId>4</categoryId>"), std::string::npos);
}

TEST_F(ContentPeerTest, UploadAnswersThatStopTheImportOrTheFiling) {
    const fs::path file = folder_ / L"README";
    WriteAll(file, "plain text");
    struct Row {
        const char* uploader;  // FileUploader.xml, null for the default "done"
        const char* importId;  // FlexService.xml's id, null for the default
        int result;
        bool imported;
    } rows[] = {
        {"<exogen>Done</exogen>", nullptr, -1, false},
        {"<other>done</other>", nullptr, 47, false},
        {"not xml", nullptr, 46, false},
        {nullptr, "0", -1, true},
        {nullptr, "abc", -1, true},
        {nullptr, "", -1, true},
        {nullptr, "-7", -1, true},
    };
    for (const Row& row : rows) {
        std::error_code ec;
        // Takes away the answers of the previous row, so that a null entry really gets the peer's
        // default.
        fs::remove(DamPeer::Get().Fixtures() / L"FileUploader.xml", ec);
        fs::remove(DamPeer::Get().Fixtures() / L"FlexService.xml", ec);
        if (row.uploader) Fixture(L"FileUploader.xml", row.uploader);
        // A second element of the same local name holds 9, which would pass as an id. The result
        // of -1 shows that the first one decides and that the search doesn't go on to the next.
        if (row.importId)
            Fixture(L"FlexService.xml", std::string("<r xmlns:x=\"urn:p\"><x:importAssetReturn>") + row.importId +
                                            "</x:importAssetReturn><importAssetReturn>9</importAssetReturn></r>");
        // The log keeps the requests of earlier rows, so each row compares with the counts taken
        // just before it.
        const size_t imports = SentOf("importAsset").size(), filings = SentOf("addAssetToCategory").size();
        Heard heard;
        EXPECT_EQ(service_->UploadFileAsset(file.c_str(), 12, false, session_, heard.Callback()), row.result)
            << (row.uploader ? row.uploader : row.importId);
        EXPECT_EQ(SentOf("importAsset").size(), imports + (row.imported ? 1 : 0));
        EXPECT_EQ(SentOf("addAssetToCategory").size(), filings);  // nothing filed
        EXPECT_TRUE(heard.Has(-1, 0));
        // The lock isn't needed here, as a synchronous upload has finished reporting when it
        // returns.
        for (auto& call : heard.calls) EXPECT_EQ(call.second, 0) << "an asset id was reported";
    }
    // The upload name of a file without an extension is the bare GUID name.
    const std::vector<Logged> uploads = SentOf("UploadFile");
    ASSERT_FALSE(uploads.empty());
    // The line break right after the name shows that no dot or extension follows it.
    EXPECT_NE(uploads.back().body.find("\r\n\r\n" + U8(kGuidName) + "\r\n"), std::string::npos);
    EXPECT_NE(SentOf("importAsset").back().body.find(
                  "<label type=\"soapenc:string\">file_extension</label>\n<value type=\"soapenc:string\"></value>"),
              std::string::npos);
}

TEST_F(ContentPeerTest, UploadRefusalsAndTheAsynchronousForm) {
    const fs::path file = folder_ / L"a.gif";
    WriteAll(file, "GIF89a");
    const size_t before = Sent().size();
    Heard refused;
    // A "default" URL too short to cut sends nothing; a missing file or callback neither.
    session_.SetURL(L"default", DamPeer::Get().Url(L"/IPService").c_str());
    EXPECT_EQ(service_->UploadFileAsset(file.c_str(), 12, false, session_, refused.Callback()), 22);
    // The address is checked before any work is handed to a worker, so the asynchronous form
    // returns 22 directly as well.
    EXPECT_EQ(service_->UploadFileAsset(file.c_str(), 12, true, session_, refused.Callback()), 22);
    session_.SetURL(L"default", DamPeer::Get().Url(L"/portal/services/IPService").c_str());
    // The same missing file gives -1 in the synchronous form and 0 in the asynchronous one below,
    // where the callback alone tells of the failure. Callers of the asynchronous form can't rely
    // on the return value.
    EXPECT_EQ(service_->UploadFileAsset((folder_ / L"missing.gif").c_str(), 12, false, session_, refused.Callback()), -1);
    // An empty callback is refused for uploads, while downloads accept one.
    EXPECT_EQ(service_->UploadFileAsset(file.c_str(), 12, false, session_, {}), -1);
    EXPECT_EQ(service_->UploadFileAsset((folder_ / L"missing.gif").c_str(), 12, true, session_, refused.Callback()), 0);
    EXPECT_TRUE(refused.Has(-1, 0));  // the asynchronous caller hears the failure
    EXPECT_EQ(Sent().size(), before);

    Heard heard;
    ASSERT_EQ(service_->UploadFileAsset(file.c_str(), 30, true, session_, heard.Callback()), 0);
    // Needed before the checks: the asynchronous call returns while the upload, the import and the
    // filing may still be running.
    service_->WaitForWorkers();
    EXPECT_TRUE(heard.Has(100, 4242));
    const std::vector<Logged> filed = SentOf("addAssetToCategory");
    ASSERT_EQ(filed.size(), 1u);
    // Category 30 is filed into 5, its counterpart under "All".
    EXPECT_NE(filed[0].body.find("<assetId>4242</assetId><categoryId>5</categoryId>"), std::string::npos);

    // A failed import is heard as (-1, 0) by the asynchronous caller too.
    Fixture(L"FlexService.xml", "<r><importAssetReturn>0</importAssetReturn></r>");
    Heard failed;
    ASSERT_EQ(service_->UploadFileAsset(file.c_str(), 30, true, session_, failed.Callback()), 0);
    service_->WaitForWorkers();
    EXPECT_TRUE(failed.Has(-1, 0));
    // No entry may carry an id other than 0, or a listener could take the failed import for an
    // asset that exists.
    for (auto& call : failed.calls) EXPECT_EQ(call.second, 0) << "an asset id was reported";
}

// ---- hostile answers and dumps ----

TEST_F(ContentPeerTest, HostileAnswersEndInErrorsAndWriteNothing) {
    // Shorter limits keep the stalled answer from holding up the test. They apply to the whole
    // process and are reset at the end; the checks in between don't end the test, so the reset is
    // reached.
    HttpTransferSettings quick;
    quick.connectTimeoutMs = 3000;
    quick.receiveTimeoutMs = 2000;
    quick.sendTimeoutMs = 3000;
    SetHttpTransferSettings(quick);
    const fs::path upload = folder_ / L"up.png";
    WriteAll(upload, "PNG");
    const fs::path downloads = folder_ / L"downloads";
    fs::create_directories(downloads);
    struct Row {
        const char* mode;
        int soap;        // a SOAP operation's result
        bool transport;  // the transfer itself fails (a download too)
    } rows[] = {{"http500", -1, true}, {"cut", -1, true},      {"notxml", 46, false}, {"empty", 46, false},
                {"dtd", 46, false},    {"oversized", -1, true}, {"stall", -1, true}};
    for (const Row& row : rows) {
        const std::string m = row.mode;
        Modes("{\"search\": \"" + m + "\", \"getAssetData\": \"" + m + "\", \"getAllActionAssets\": \"" + m +
              "\", \"/files/categories.xml\": \"" + m + "\", \"/files/asset/pic.png\": \"" + m +
              "\", \"UploadFile\": \"" + m + "\"}");
        // The value 7 must survive the searches, since a failed search doesn't touch the total.
        int total = 7;
        PCUXmlDocument result;
        EXPECT_EQ(service_->Search(L"cats", 0, 0, L"", 1, 20, session_, &total, result), row.soap) << m;
        EXPECT_EQ(service_->GetAssetData(L"1", session_, result), row.soap) << m;
        EXPECT_EQ(service_->SearchByUserAction(1, L"x", nullptr, nullptr, 0, L"", 1, 20, session_, &total, result),
                  row.soap)
            << m;
        EXPECT_EQ(total, 7) << m;
        uint64_t size = 0;
        // With no buffer a good document would give 27, so -1 shows that the document was refused.
        // Nothing is cached either, which keeps each round from being answered by the one before.
        EXPECT_EQ(service_->GetCategoryXML(CategoryUrl().c_str(), nullptr, &size, session_), -1) << m;
        EXPECT_FALSE(fs::exists(CacheFile())) << m;
        std::error_code ec;
        // Emptied each round, because the answers that transfer normally may leave a file behind.
        fs::remove_all(downloads, ec);
        fs::create_directories(downloads);
        const int downloaded = service_->DownloadFile(DamPeer::Get().Url(L"/files/asset/pic.png").c_str(),
                                                      downloads.c_str(), false, session_, {});
        // For the other modes the bytes arrive in full, and a download doesn't ask whether they
        // are XML, so its result isn't checked there.
        if (row.transport) {
            EXPECT_EQ(downloaded, -1) << m;
            EXPECT_TRUE(fs::is_empty(downloads)) << m;
        }
        Heard heard;
        EXPECT_NE(service_->UploadFileAsset(upload.c_str(), 12, false, session_, heard.Callback()), 0) << m;
        EXPECT_TRUE(heard.Has(-1, 0)) << m;
        // The uploader's answer is bad in every mode, so the import must never be sent.
        EXPECT_TRUE(SentOf("importAsset").empty()) << m;
    }
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(cacheFolder_)) left.push_back(entry.path().filename());
    EXPECT_TRUE(left.empty());
    SetHttpTransferSettings(HttpTransferSettings{});
}

TEST_F(ContentPeerTest, DumpsHoldNoKeyProfileOrNickname) {
    // Dumps are written only while this value is set; TearDown deletes the key and so turns them
    // off again for the next test.
    ASSERT_TRUE(PCURegWriteString(HKEY_CURRENT_USER, kRegistryKey, L"CommunicationDump", L"Enabled"));
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const char* names[] = {"UploadFile", "UploadAsset", "CheckUserNickname", "SetUserNickname"};
    std::error_code ec;
    for (const char* name : names) {
        // The dump files lie directly in the temp folder under fixed names. Old ones are removed
        // so that a non-empty file below must come from this test.
        fs::remove(fs::path(temp) / (L"Request" + Wide(name) + L".txt"), ec);
        fs::remove(fs::path(temp) / (L"Response" + Wide(name) + L".txt"), ec);
    }
    const fs::path file = folder_ / L"shot.png";
    WriteAll(file, "PNG bytes");
    Heard heard;
    ASSERT_EQ(service_->UploadFileAsset(file.c_str(), 12, false, session_, heard.Callback()), 0);
    ASSERT_EQ(service_->CheckUserNickname(L"P42", L"Candidate7"), 0);
    ASSERT_EQ(service_->SetUserNickname(L"P42", L"Newname8"), 0);
    for (const char* name : names) {
        // Missing and empty files look alike here, and the next check refuses both; without it the
        // search for the session's values would pass on an empty text.
        const std::string dump = ReadAll(fs::path(temp) / (L"Request" + Wide(name) + L".txt"));
        EXPECT_FALSE(dump.empty()) << name;
        for (const char* secret : {"KEY-T", "P42", "Nick", "Candidate7", "Newname8"})
            EXPECT_EQ(dump.find(secret), std::string::npos) << name << " holds " << secret;
    }
    // The form's file bytes are dumped whole.
    EXPECT_NE(ReadAll(fs::path(temp) / L"RequestUploadFile.txt").find("PNG bytes"), std::string::npos);
}

TEST_F(ContentPeerTest, LogNamesEveryOperationAndHoldsNoSecret) {
    ASSERT_TRUE(PCULogInit());
    const std::wstring logPath = PCUGetLogFilePath();
    ASSERT_FALSE(logPath.empty()) << "logging is off on this machine";
    // The log is appended to and may hold text of earlier tests, so only what comes after this
    // position is examined.
    const size_t start = ReadAll(logPath).size();
    const fs::path file = folder_ / L"log.png";
    WriteAll(file, "PNG");
    const wchar_t* names[] = {L"n", nullptr};
    const wchar_t* values[] = {L"v"};
    PCUXmlDocument result;
    int total = 0;
    uint64_t size = 0;
    Heard heard;
    // The results of these calls are ignored on purpose: each one is made for the line it leaves
    // in the log.
    service_->GetAssetData(L"1", session_, result);
    service_->GetUserNickname(L"P42", nullptr, &size);
    service_->CheckUserNickname(L"P42", L"Secretnick");
    service_->SetUserNickname(L"P42", L"Secretnick");
    service_->UpdateAssetMetadata(1, names, values, session_);
    service_->UpdateAssetCategory(1, 2, session_);
    service_->UnshareAsset(1, session_);
    service_->FlagAsset(1, 1, L"n", session_);
    service_->SetAssetVisibility(1, true, session_);
    service_->SetAssetFavorite(1, true, session_);
    service_->RateAsset(1, 3, session_);
    service_->MoveAssetIdToCateGory(1, 2, 3, session_);
    service_->Search(L"x", 0, 0, L"", 1, 5, session_, &total, result);
    service_->SearchCategoryNode(L"Box", 0, L"", 1, 5, session_, &total, result);
    service_->SearchByUserAction(1, L"", nullptr, nullptr, 0, L"", 1, 5, session_, &total, result);
    service_->GetCategoryXML(CategoryUrl().c_str(), nullptr, &size, session_);
    service_->UploadFileAsset(file.c_str(), 12, false, session_, heard.Callback());
    // Failures log too: a download from a server that is not there, a refused one.
    const std::wstring closed = L"http://127.0.0.1:" + std::to_wstring(testsupport::ClosedPort()) + L"/a/b.png";
    EXPECT_NE(service_->DownloadFile(closed.c_str(), folder_.c_str(), false, session_, {}), 0);
    EXPECT_EQ(service_->DownloadFile(DamPeer::Get().Url(L"/files/..").c_str(), folder_.c_str(), false, session_, {}),
              22);
    const std::string log = ReadAll(logPath).substr(start);
    // Each tag has to be followed directly by the elapsed time, so another message that merely
    // mentions the tag isn't enough.
    for (const char* tag : {"DWS_GA", "DWS_GUNN", "DWS_CUNN", "DWS_SUNN", "DWS_UAMD", "DWS_USA", "DWS_FA", "DWS_SAV",
                            "DWS_SAF", "DWS_RA", "DWS_SC", "DWS_SCCN", "DWS_SCBUA", "DWS_GCXML", "DWS_UFA", "DWS_DF"})
        EXPECT_NE(log.find(std::string(tag) + " elapsed time: "), std::string::npos) << tag;
    for (const char* secret : {"KEY-T", "P42", "Nick", "Secretnick"})
        EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds " << secret;
}

}  // namespace
