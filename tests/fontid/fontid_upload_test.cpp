// Tessary.dll as the capture program uses it (loaded by full path, UploadImage called with a
// framework string) against the font-identification peer on 127.0.0.1, with url_recorder.exe
// standing in for the browser. Each test sets its own registry values under the product key
// and puts the previous ones back.

#include <tessary/tessary.h>
#include <tbqutl/tbqutl.h>

#include <gtest/gtest.h>
#include <peer_process.h>

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::ClosedPort;
using testsupport::DosPath;
using testsupport::UnixPath;
using testsupport::Utf8;
using testsupport::Wide;
using Fields = std::map<std::string, std::string>;

// Runs the real Tessary.dll against a local peer and checks three things: the status UploadImage
// returns, what the peer logged, and what the recorder put in the browser log. The peer, scratch
// folder and http handler live for a whole suite, while the settings are saved, cleared and
// restored around each test. A test picks the peer's behaviour through the client key, uploads a
// file, then reads the two logs. Both logs are emptied before a test, so the exact counts refer to
// that test alone.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path().wstring();
}

std::string ReadFile(const fs::path& path) { return testsupport::ReadWholeFile(path); }

// Empty lines are dropped, so an empty text gives an empty list and the number of entries can be
// compared directly with the number of records expected.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// A percent sign is decoded only when two more characters follow; otherwise it is copied as it
// stands. "%41" becomes "A", while "a%2" stays "a%2". A plus sign is not turned into a space. Two
// characters that do not start with a hex digit make std::stoi throw.
std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The loop variable is unsigned on purpose: with a signed char, bytes from 0x80 up would shift to
// a negative index into digits. Byte 0xE9 gives "e9".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The peer (tools/fontid_peer/peer.py), started with the machine's python3 as a Unix
// program: Wine runs an ELF file given to CreateProcessW. There is no process handle for it;
// it ends when its stop file appears (or after ten minutes whatever happens).
class FontIdPeer {
public:
    explicit FontIdPeer(const fs::path& folder) : log_(folder / L"peer.log"), process_(folder) {}

    bool Start() {
        // The log path is converted because the peer runs as a Unix program and cannot open a DOS
        // path; the quotes keep a path with spaces in one argument.
        return process_.Start(SNARV_PYTHON3, SNARV_FONTID_PEER,
                              L"--log \"" + Wide(UnixPath(log_.wstring())) + L"\" --lifetime 600");
    }
    void Stop() { process_.Stop(); }
    uint16_t Port() const { return process_.Port(); }
    std::wstring Host() const { return L"127.0.0.1:" + std::to_wstring(Port()); }
    void ClearLog() { fs::remove(log_); }
    // One map of fields per request the peer received.
    std::vector<Fields> Requests() const {
        std::vector<Fields> out;
        for (const std::string& line : Lines(ReadFile(log_))) {
            Fields fields;
            std::stringstream s(line);
            // Fields are split at tabs before their values are decoded, so an escaped tab inside a
            // value cannot break a record apart.
            for (std::string field; std::getline(s, field, '\t');) {
                // Only the first equals sign separates name from value; later ones stay in the
                // value.
                const auto eq = field.find('=');
                fields[field.substr(0, eq)] = PercentDecode(field.substr(eq + 1));
            }
            out.push_back(fields);
        }
        return out;
    }

private:
    fs::path log_;
    testsupport::PeerProcess process_;
};

// A registry value saved when first touched and put back (or deleted) at the end.
class SavedValue {
public:
    // The first query passes no buffer and only learns the size, the second fetches the data. The
    // type is kept too, so a DWORD or a string goes back as what it was. If the first query fails,
    // the value counts as absent and the destructor deletes whatever a test has written there.
    SavedValue(HKEY root, std::wstring key, std::wstring name) : root_(root), key_(std::move(key)), name_(std::move(name)) {
        DWORD size = 0;
        if (::RegGetValueW(root_, key_.c_str(), name_.c_str(), RRF_RT_ANY, &type_, nullptr, &size) == ERROR_SUCCESS) {
            data_.resize(size);
            ::RegGetValueW(root_, key_.c_str(), name_.c_str(), RRF_RT_ANY, &type_, data_.data(), &size);
            existed_ = true;
        }
    }
    ~SavedValue() {
        if (existed_)
            ::RegSetKeyValueW(root_, key_.c_str(), name_.c_str(), type_, data_.data(), static_cast<DWORD>(data_.size()));
        else
            ::RegDeleteKeyValueW(root_, key_.c_str(), name_.c_str());
    }
    // A copy would write the old value back when it was destroyed, while the test still relies on
    // its own setting.
    SavedValue(const SavedValue&) = delete;
    SavedValue& operator=(const SavedValue&) = delete;

private:
    HKEY root_;
    std::wstring key_, name_;
    DWORD type_ = REG_NONE;
    std::vector<BYTE> data_;
    bool existed_ = false;
};

class FontIdUploadTest : public ::testing::Test {
protected:
    // Runs once per suite, and again for FontIdAnswerTest, which inherits it, so it has to set
    // every static member afresh. The folder comes first because the peer and BrowserLog both use
    // it.
    static void SetUpTestSuite() {
        folder_ = new fs::path(fs::path(ProgramFolder()) / L"fontid_scratch");
        fs::remove_all(*folder_);  // process ids repeat across runs
        fs::create_directories(*folder_);
        peer_ = new FontIdPeer(*folder_);
        // The result is only stored here; SetUp turns a failed start into a failure of each test.
        peerStarted_ = peer_->Start();

        // The browser: ShellExecuteW of an http URL runs this command.
        handler_ = new SavedValue(HKEY_LOCAL_MACHINE, L"Software\\Classes\\http\\shell\\open\\command", L"");
        // The shell puts the URL in place of %1. The quotes keep spaces in the program path, the
        // log path or the URL from splitting an argument.
        const std::wstring command = L"\"" + ProgramFolder() + L"\\url_recorder.exe\" \"" + BrowserLog().wstring() + L"\" \"%1\"";
        ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\http\\shell\\open\\command", nullptr, REG_SZ,
                          command.c_str(), static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));

    }
    // Deleting handler_ puts the previous browser command back. Deleting folder_ frees only the
    // path object; the scratch files stay on disk until the next suite set-up removes them.
    static void TearDownTestSuite() {
        delete handler_;
        delete peer_;
        delete folder_;
    }

    void SetUp() override {
        ASSERT_TRUE(peerStarted_) << "the peer did not start: " << SNARV_PYTHON3 << " " << SNARV_FONTID_PEER;
        HMODULE library = ::LoadLibraryW(LibraryPath().c_str());
        ASSERT_NE(library, nullptr) << "Tessary.dll is missing";
        EXPECT_NE(::GetProcAddress(library, "UploadImage"), nullptr);
        ::FreeLibrary(library);
        const std::wstring key = INIGetRegistryProductKey().GetString();
        // Two roots times three names gives six saved values. Clearing both roots matters, since a
        // per-machine value left in place would take effect in a test that expects no setting.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            for (const wchar_t* name : {TESSARY_HOST_VALUE, TESSARY_CLIENT_KEY_VALUE, TESSARY_TIMEOUT_VALUE}) {
                // Saving has to come before the delete below, or there would be nothing left to
                // restore.
                saved_.push_back(std::make_unique<SavedValue>(root, key, name));
                ::RegDeleteKeyValueW(root, key.c_str(), name);
            }
        peer_->ClearLog();
        fs::remove(BrowserLog());
    }
    // Destroying the SavedValue objects does the restoring. googletest calls this even after a
    // fatal failure in SetUp or in the test body.
    void TearDown() override { saved_.clear(); }

    static fs::path BrowserLog() { return *folder_ / L"browser.log"; }

    // The size is in bytes and includes the terminating null, as REG_SZ requires. A failed ASSERT
    // leaves only this helper; the calling test is marked as failed but goes on.
    void Set(const wchar_t* name, const std::wstring& value, HKEY root = HKEY_CURRENT_USER) {
        ASSERT_EQ(::RegSetKeyValueW(root, INIGetRegistryProductKey().GetString(), name, REG_SZ, value.c_str(),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    void SetTimeout(DWORD seconds) {
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, INIGetRegistryProductKey().GetString(), TESSARY_TIMEOUT_VALUE,
                                    REG_DWORD, &seconds, sizeof seconds),
                  ERROR_SUCCESS);
    }
    // The peer as the service, answering as mode says.
    void UsePeer(const std::string& mode) {
        Set(TESSARY_HOST_VALUE, peer_->Host());
        Set(TESSARY_CLIENT_KEY_VALUE, ClientKey(mode));
    }
    // The mode is the part after the dot, so a test can change the peer's answer without
    // restarting it. Widening character by character is enough because the modes are plain ASCII.
    static std::wstring ClientKey(const std::string& mode) { return L"TESSARYTESTKEY0123456789AB." + std::wstring(mode.begin(), mode.end()); }

    // Binary mode keeps 0x0A bytes from being expanded to CR LF. The stream is a temporary, so the
    // file is flushed and closed before the path is returned for uploading.
    fs::path WriteImage(const std::wstring& name, const std::string& bytes) {
        const fs::path path = *folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Every byte value occurs three times, then one more byte: 769 in all. 769 leaves a remainder
    // of 1 when divided by 3, so the base64 text ends in two padding characters.
    static std::string SomeImage() {
        std::string bytes;
        for (int round = 0; round < 3; ++round)
            for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
        return bytes + "x";  // not a multiple of three: the base64 padding is exercised
    }
    static std::wstring LibraryPath() { return ProgramFolder() + L"\\Tessary.dll"; }
    // As the capture program calls it: the library loaded for this one call and freed after.
    static int CallUploadImage(CString path) {
        HMODULE library = ::LoadLibraryW(LibraryPath().c_str());
        if (!library) return -1;
        // Stays -1 when the export is not found, the same result as for a library that does not
        // load.
        int status = -1;
        if (auto upload = reinterpret_cast<UploadImageProc>(reinterpret_cast<void*>(::GetProcAddress(library, "UploadImage"))))
            status = upload(path);
        ::FreeLibrary(library);
        return status;
    }
    int Upload(const fs::path& path) { return CallUploadImage(CString(path.wstring().c_str())); }

    // The lines url_recorder wrote; waits for `expected` of them (at most 10 s), or a moment
    // when none are expected, so that a late browser would still be seen.
    std::vector<std::string> BrowserLines(size_t expected) {
        // 200 rounds of 50 ms make the 10 s; 6 rounds make 300 ms.
        const int rounds = expected ? 200 : 6;
        std::vector<std::string> lines;
        for (int i = 0; i < rounds; ++i) {
            lines = Lines(ReadFile(BrowserLog()));
            // With nothing expected the loop never stops early, so the whole 300 ms is watched.
            // After a time-out the caller gets whatever was there and has to check the count
            // itself.
            if (expected && lines.size() >= expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return lines;
    }
    // The id decodes to "f00d&x y" and the server to "srv/1?#é", with é as its two UTF-8 bytes.
    // Left unescaped, the ampersand, question mark and hash would change how the URL is parsed.
    std::string ExpectedResultUrl() const {
        return "http://" + Utf8(peer_->Host()) +
               "/WhatTheFont/Option3?id=f00d%26x%20y&wtfserver=srv%2F1%3F%23%C3%A9&refby=tobek-wtf";
    }

    static fs::path* folder_;
    static FontIdPeer* peer_;
    static bool peerStarted_;
    static SavedValue* handler_;
    std::vector<std::unique_ptr<SavedValue>> saved_;
};

fs::path* FontIdUploadTest::folder_ = nullptr;
FontIdPeer* FontIdUploadTest::peer_ = nullptr;
bool FontIdUploadTest::peerStarted_ = false;
SavedValue* FontIdUploadTest::handler_ = nullptr;

TEST_F(FontIdUploadTest, UploadsTheImageAndOpensTheEscapedResultPage) {
    UsePeer("ok");
    const std::string bytes = SomeImage();
    // The name holds an ampersand, quotes and a non-ASCII letter, so it arrives intact only if it
    // is escaped and encoded properly.
    const fs::path image = WriteImage(L"capture & \u00e9 '1'.jpg", bytes);
    ASSERT_EQ(Upload(image), UploadSucceeded);

    const auto requests = peer_->Requests();
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].at("op"), "requestSessionID");
    EXPECT_EQ(requests[0].at("problems"), "");
    EXPECT_EQ(requests[0].at("clientKey"), Utf8(ClientKey("ok")));
    EXPECT_EQ(requests[1].at("op"), "uploadImageData");
    EXPECT_EQ(requests[1].at("problems"), "");
    // The service is given the full path, not just the file name.
    EXPECT_EQ(requests[1].at("filename"), Utf8(image.wstring()));
    EXPECT_EQ(requests[1].at("data"), Hex(bytes));

    const auto browser = BrowserLines(1);
    ASSERT_EQ(browser.size(), 1u);
    EXPECT_EQ(browser[0], ExpectedResultUrl());
}

TEST_F(FontIdUploadTest, AnEmptyFileStillGetsASessionAndAnEmptyDataElement) {
    UsePeer("ok");
    ASSERT_EQ(Upload(WriteImage(L"empty.jpg", "")), UploadSucceeded);
    const auto requests = peer_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].at("problems"), "");  // a missing data element would be one
    EXPECT_EQ(requests[1].at("data"), "");
    EXPECT_EQ(BrowserLines(1).size(), 1u);
}

struct AnswerCase {
    const char* mode;
    int status;
    size_t requests;  // how many reached the peer: 1 when the session call failed
};

class FontIdAnswerTest : public FontIdUploadTest, public ::testing::WithParamInterface<AnswerCase> {};

// Each case checks the status, the number of requests and the browser together, so a failed upload
// that still opened a page would be noticed.
TEST_P(FontIdAnswerTest, StatusAndBrowserFollowTheServicesAnswer) {
    const AnswerCase& c = GetParam();
    UsePeer(c.mode);
    SetTimeout(2);  // the stalls end within it
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Upload(WriteImage(L"image.jpg", SomeImage())), c.status);
    // The limit is far above the 2 s setting, to leave room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "the time-out setting was not used";

    const auto requests = peer_->Requests();
    ASSERT_EQ(requests.size(), c.requests);
    for (const Fields& request : requests) EXPECT_EQ(request.at("problems"), "") << request.at("op");
    const auto browser = BrowserLines(c.status == UploadSucceeded ? 1 : 0);
    if (c.status == UploadSucceeded) {
        ASSERT_EQ(browser.size(), 1u);
        EXPECT_EQ(browser[0], ExpectedResultUrl());
    } else {
        // browser[0] is evaluated only when the check fails, and then the list has at least one
        // element.
        EXPECT_TRUE(browser.empty()) << browser[0];
    }
}

// A failure in the session call gives UploadSetupFailed after one request; a failure in the upload
// answer comes after two. The mode doubles as the test name, so it must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, FontIdAnswerTest,
    ::testing::Values(AnswerCase{"plain", UploadSucceeded, 2}, AnswerCase{"chunked", UploadSucceeded, 2},
                      AnswerCase{"close", UploadSucceeded, 2}, AnswerCase{"multiref", UploadSucceeded, 2},
                      AnswerCase{"fault", UploadSendFailed, 2}, AnswerCase{"faultok", UploadSendFailed, 2},
                      AnswerCase{"httperror", UploadSendFailed, 2}, AnswerCase{"stall", UploadSendFailed, 2},
                      AnswerCase{"big", UploadSendFailed, 2}, AnswerCase{"bigchunked", UploadSendFailed, 2},
                      AnswerCase{"malformed", UploadXmlFailed, 2}, AnswerCase{"doctype", UploadXmlFailed, 2},
                      AnswerCase{"noid", UploadXmlFailed, 2}, AnswerCase{"sessionfault", UploadSetupFailed, 1},
                      AnswerCase{"sessionstall", UploadSetupFailed, 1}, AnswerCase{"nilsession", UploadSetupFailed, 1},
                      AnswerCase{"emptysession", UploadSetupFailed, 1}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.mode); });

// Each step breaks one precondition. The peer is running throughout, so an empty log shows that
// the library itself held back.
TEST_F(FontIdUploadTest, NothingIsSentWithoutAKeyAFileOrAReachableService) {
    const fs::path image = WriteImage(L"image.jpg", SomeImage());
    // No key configured.
    Set(TESSARY_HOST_VALUE, peer_->Host());
    // SetUp has removed the key from both roots, so the host alone is configured.
    EXPECT_EQ(Upload(image), UploadSetupFailed);
    // No file, or no path at all.
    UsePeer("ok");
    EXPECT_EQ(Upload(*folder_ / L"missing.jpg"), UploadSetupFailed);
    EXPECT_EQ(CallUploadImage(CString()), UploadSetupFailed);
    EXPECT_EQ(Upload(*folder_), UploadSetupFailed);  // a folder is no file
    EXPECT_TRUE(peer_->Requests().empty());
    // A closed port, and the default host that reaches nothing.
    Set(TESSARY_HOST_VALUE, L"127.0.0.1:" + std::to_wstring(ClosedPort()));
    EXPECT_EQ(Upload(image), UploadSetupFailed);
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, INIGetRegistryProductKey().GetString(), TESSARY_HOST_VALUE);
    // The client key from UsePeer is still set, so the host is the only thing wrong here.
    EXPECT_EQ(Upload(image), UploadSetupFailed);
    // A host setting that is not a host.
    Set(TESSARY_HOST_VALUE, peer_->Host() + L"/elsewhere");
    // The port in this setting is the peer's own, so a library that ignored the path would get
    // through and show up in the log.
    EXPECT_EQ(Upload(image), UploadSetupFailed);
    EXPECT_TRUE(peer_->Requests().empty());
    EXPECT_TRUE(BrowserLines(0).empty());
}

// First only the per-machine values exist and must work. Then a per-user host pointing to a closed
// port is added: had the per-machine host won, the second upload would succeed.
TEST_F(FontIdUploadTest, PerUserSettingsComeFirstThenPerMachine) {
    const fs::path image = WriteImage(L"image.jpg", SomeImage());
    Set(TESSARY_HOST_VALUE, peer_->Host(), HKEY_LOCAL_MACHINE);
    Set(TESSARY_CLIENT_KEY_VALUE, ClientKey("ok"), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(Upload(image), UploadSucceeded);
    ASSERT_EQ(peer_->Requests().size(), 2u);
    EXPECT_EQ(peer_->Requests()[0].at("clientKey"), Utf8(ClientKey("ok")));
    // The result page opens here, not late in the next test's browser log.
    EXPECT_EQ(BrowserLines(1).size(), 1u);

    // Without this the two requests of the first upload would still be in the log at the final
    // check.
    peer_->ClearLog();
    Set(TESSARY_HOST_VALUE, L"127.0.0.1:" + std::to_wstring(ClosedPort()));
    EXPECT_EQ(Upload(image), UploadSetupFailed);
    EXPECT_TRUE(peer_->Requests().empty());
}

}  // namespace
