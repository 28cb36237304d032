// The HTTP layer against the message-server peer (tools/msgserver.py on 127.0.0.1): result
// codes, answer files and request counts for normal and hostile answers, limits, the probe,
// stops, the auto-dial guard, dumps, the SOAP wrapper and the framework's internet classes.

#include <windows.h>
#include <winsock2.h>
#include <wininet.h>

#include <gtest/gtest.h>
#include <peer_process.h>
#include "msg_peer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <afx/afxinet.h>
#include <pcu/messaging/http_transfer.h>
#include <pcu/messaging/server_reachable.h>
#include <pcu/messaging/web_service_base.h>
#include <pcu/pcu_result.h>
#include <win/handles.h>

namespace {

namespace fs = std::filesystem;
using testsupport::ClosedPort;
using testsupport::DosPath;
using testsupport::UnixPath;
using testsupport::Utf8;
using testsupport::Wide;

std::string ReadAll(const fs::path& path) { return testsupport::ReadWholeFile(path); }

// Binary mode keeps "\n" as one byte, so small.txt is exactly 14 bytes, the Content-Length a later
// test expects. The temporary stream closes at the end of the statement, so the text is on disk
// before the caller goes on.
void WriteAll(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

fs::path Scratch() {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return fs::path(temp) / L"SnarvTests" / L"pcu_msg_http_test";
}

}  // namespace

namespace msgpeer {
// Tells the peer's code to use this file's scratch folder. The leading :: matters: a plain
// Scratch() here would find this very function and recurse without end.
fs::path Scratch() { return ::Scratch(); }
}  // namespace msgpeer

namespace {

using msgpeer::MsgPeer;
using msgpeer::Request;

// Gives each test an empty folder named after itself and writes small.txt and big.bin anew under
// the peer's root. The peer is one shared object behind MsgPeer::Get(), so its request log keeps
// growing from test to test.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes the framework skip the test body, so no test runs its
        // transfers without a peer. TearDown still runs, which is harmless as it touches nothing
        // but the settings.
        ASSERT_TRUE(MsgPeer::Get().Ok()) << "the message-server peer did not start";
        folder_ = Scratch() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::error_code ec;
        // The error_code overload does not throw when an old folder cannot be removed. Clearing it
        // matters because several tests take the absence of answer.bin as proof that a call left
        // nothing behind.
        fs::remove_all(folder_, ec);
        fs::create_directories(folder_);
        WriteAll(MsgPeer::Get().Root() / L"small.txt", "small fixture\n");
        // 40000 bytes are more than two pieces of 16384, so a download of this file takes several
        // reads and can be stopped in the middle.
        std::string big(40000, 'b');
        WriteAll(MsgPeer::Get().Root() / L"big.bin", big);
    }
    // The settings are set through a free function and outlast the test that changed them. Putting
    // the defaults back keeps a short time-out or a low cap out of later tests, one of which
    // asserts the default of 30000 ms.
    void TearDown() override { SetHttpTransferSettings(HttpTransferSettings{}); }
    // Counts what the peer has logged so far, earlier tests included. Take the count before an
    // action and compare the difference; an absolute number would depend on which tests ran first.
    size_t RequestCount() const { return MsgPeer::Get().Requests().size(); }
    fs::path folder_;
};

// ---- transfers against the peer ----

TEST_F(HttpTest, RowsGiveResultFileAndRequestCount) {
    // The body is 9 + 20000 + 10 = 20019 bytes, more than one 16384-byte chunk, so the rows also
    // cover a body sent in parts. It is plain ASCII, so turning it wide and back to UTF-8 gives
    // the same bytes.
    const std::string body = "<request>" + std::string(20000, 'r') + "</request>";
    // Three outcomes for a file that exists beforehand: replaced by the answer, left with its old
    // content, or gone. A refused status or redirect leaves the old file, while an answer that
    // breaks off after it began removes it.
    enum class FileIs { Answer, Untouched, Absent };
    struct Row {
        const wchar_t* verb;
        const wchar_t* path;
        int result;
        FileIs file;
        std::string answer;  // expected content when FileIs::Answer
        // Counts redirect hops too: a followed redirect makes 2, the first request and the one to
        // its target.
        size_t requests;
    };
    // The self302 rows expect 6 requests: the first and five followed redirects, after which the
    // transfer gives up with -1. The fullredirect rows expect 1, so that redirect is not followed
    // at all.
    const Row rows[] = {
        {L"GET", L"/small.txt", 0, FileIs::Answer, "small fixture\n", 1},
        {L"GET", L"/mode/nolength/small.txt", 0, FileIs::Answer, "small fixture\n", 1},
        {L"GET", L"/missing.txt", -1, FileIs::Untouched, "", 1},
        {L"GET", L"/mode/status500/x", -1, FileIs::Untouched, "", 1},
        {L"GET", L"/mode/short/x", -1, FileIs::Absent, "", 1},
        {L"GET", L"/mode/redirect/x?to=/small.txt", 0, FileIs::Answer, "small fixture\n", 2},
        {L"GET", L"/mode/self302/loop", -1, FileIs::Untouched, "", 6},
        {L"GET", L"/mode/fullredirect/small.txt", -1, FileIs::Untouched, "", 1},
        {L"POST", L"/mode/echo/x", 0, FileIs::Answer, body, 1},
        {L"POST", L"/mode/status500/x", -1, FileIs::Untouched, "", 1},
        {L"POST", L"/mode/short/x", -1, FileIs::Absent, "", 1},
        {L"POST", L"/mode/redirect/x?to=/mode/echo/y", 0, FileIs::Answer, body, 2},
        {L"POST", L"/mode/self302/loop", -1, FileIs::Untouched, "", 6},
        {L"POST", L"/mode/fullredirect/x", -1, FileIs::Untouched, "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(std::wstring(row.verb) + L" " + row.path));
        const fs::path answer = folder_ / L"answer.bin";
        // The marker text is written anew for each row. Without it, Untouched and Absent could not
        // be told apart, and a file from the row before could pass for this row's answer.
        WriteAll(answer, "old");
        const size_t before = RequestCount();
        const std::wstring url = MsgPeer::Get().Url(row.path);
        int result;
        if (std::wstring(row.verb) == L"GET") {
            result = HttpGetToFile(url.c_str(), answer.c_str(), nullptr);
        } else {
            result = HttpPostString(url.c_str(), L"content-type: text/xml", Wide(body).c_str(), answer.c_str());
        }
        EXPECT_EQ(row.result, result);
        switch (row.file) {
            case FileIs::Answer: EXPECT_EQ(row.answer, ReadAll(answer)); break;
            case FileIs::Untouched: EXPECT_EQ("old", ReadAll(answer)); break;
            case FileIs::Absent: EXPECT_FALSE(fs::exists(answer)); break;
        }
        const std::vector<Request> requests = MsgPeer::Get().Requests();
        // Checks for too many requests as well as too few, so a hidden retry fails the row. It is
        // an ASSERT because the loop below reads the new entries by index.
        ASSERT_EQ(before + row.requests, requests.size());
        for (size_t i = before; i < requests.size(); ++i) {
            // Holds for the redirected requests too: a POST answered with a redirect goes to the
            // target as a POST again, not as a GET.
            EXPECT_EQ(Utf8(row.verb), requests[i].method);
            // Every re-sent POST carries the whole body again.
            if (requests[i].method == "POST") {
                EXPECT_NE(std::string::npos, requests[i].line.find(body));
            }
        }
    }
}

TEST_F(HttpTest, GetAnsweredNotModifiedLeavesTheFile) {
    const fs::path answer = folder_ / L"cached.txt";
    WriteAll(answer, "cached copy");
    const std::wstring url = MsgPeer::Get().Url(L"/small.txt");
    // The date lies far ahead of the fixture's write time, so the server can answer that nothing
    // changed. That answer counts as success, 0, and the caller keeps the copy it already has.
    EXPECT_EQ(0, HttpGetToFile(url.c_str(), answer.c_str(), L"If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n"));
    EXPECT_EQ("cached copy", ReadAll(answer));
    const std::vector<Request> requests = MsgPeer::Get().Requests();
    ASSERT_FALSE(requests.empty());
    // Shows that the extra header really went out. Without this check, a dropped header would be
    // harder to tell from a fault in handling the answer.
    EXPECT_NE(std::string::npos, requests.back().line.find("\"If-Modified-Since\": \"Fri, 01 Jan 2100"));
    // Without a file the answer goes to the log only.
    EXPECT_EQ(0, HttpGetToFile(url.c_str(), nullptr, nullptr));
}

TEST_F(HttpTest, ProgressCallbackStopsOrCompletes) {
    const fs::path answer = folder_ / L"answer.bin";
    const std::wstring big = MsgPeer::Get().Url(L"/big.bin");
    // A stop on the first chunk is the result; the partial file does not stay.
    int calls = 0;
    // Other failures in these tests give -1, so a result of 7 can have come from nowhere but the
    // callback: its first value other than success ends the transfer and is handed back unchanged.
    EXPECT_EQ(7, HttpGetToFile(big.c_str(), answer.c_str(), nullptr, [&](int) {
                  ++calls;
                  return static_cast<ePCU_FUNCTIONS_RETURN>(7);
              }));
    EXPECT_EQ(1, calls);
    EXPECT_FALSE(fs::exists(answer));

    // Percentages of a whole download rise to 100.
    std::vector<int> seen;
    EXPECT_EQ(0, HttpGetToFile(big.c_str(), answer.c_str(), nullptr, [&](int p) {
                  seen.push_back(p);
                  return ePCU_SUCCESS;
              }));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(100, seen.back());
    // Sorted allows equal neighbours, so two chunks that round down to the same percentage are
    // fine; a step backwards is not.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(40000u, fs::file_size(answer));

    // A chain of pieces goes out whole, in order; a stop at the last chunk still completes.
    const std::string a(20000, 'a'), c(5, 'c');
    // The three pieces hold 20000, 1 and 5 bytes, 20006 in all. The sizes are chosen so that one
    // piece needs two chunks and the others are far smaller than a chunk.
    HttpRequestPostData* chain = CreatePostCharData(a.c_str());
    HttpRequestPostData* second = CreatePostCharData("b");
    chain->SetNext(second);
    second->SetNext(CreatePostCharData(c.c_str()));
    const std::wstring echo = MsgPeer::Get().Url(L"/mode/echo/chain");
    std::vector<int> sendSeen;
    // The value 9 is returned at the fourth call, when the body has gone out, so the result is
    // still 0 and the answer is still read. The same kind of value at the first chunk of the
    // download above ended it.
    EXPECT_EQ(0, HttpPost(echo.c_str(), L"content-type: text/plain", chain, answer.c_str(), [&](int p) {
                  sendSeen.push_back(p);
                  // The fourth chunk is the body's last: a stop there still sends it whole.
                  return sendSeen.size() == 4 ? static_cast<ePCU_FUNCTIONS_RETURN>(9) : ePCU_SUCCESS;
              }));
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 20006 bytes.
    EXPECT_TRUE(ReadAll(answer) == a + "b" + c);
    // Once per chunk, and chunks never span pieces: 16384 and 3616 bytes of the first, then
    // "b", then "ccccc" (of 20006).
    ASSERT_GE(sendSeen.size(), 4u);
    // Percentages are rounded down: 16384 of 20006 is 81, 20000 and 20001 are both 99, and 20006
    // is 100. Later calls are allowed, so the comparison stops after the first four.
    EXPECT_EQ((std::vector<int>{81, 99, 99, 100}), std::vector<int>(sendSeen.begin(), sendSeen.begin() + 4));
    // The chain is still the caller's after HttpPost returns, so it must be deleted here and not
    // by the transfer.
    delete chain;
}

TEST_F(HttpTest, EmptyBodyAndBadUrlsSendNothing) {
    const size_t before = RequestCount();
    const std::wstring url = MsgPeer::Get().Url(L"/mode/echo/x");
    const fs::path answer = folder_ / L"answer.bin";
    // An empty body and a null one are both refused before anything is sent, although the URL is
    // good. The unchanged request count at the end proves it, as these two calls are addressed to
    // the live peer.
    EXPECT_EQ(-1, HttpPostString(url.c_str(), L"content-type: text/xml", L"", answer.c_str()));
    EXPECT_EQ(-1, HttpPostString(url.c_str(), L"content-type: text/xml", nullptr, answer.c_str()));
    EXPECT_EQ(-1, HttpGetToFile(L"not a url", answer.c_str(), nullptr));
    EXPECT_EQ(-1, HttpPostString(L"", nullptr, L"x", answer.c_str()));
    // Nobody listens on this port, so the connection itself fails. A well-formed URL with no
    // server behind it gives the same -1 as text that is no URL.
    const std::wstring closed = L"http://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/x?secret=1";
    EXPECT_EQ(-1, HttpGetToFile(closed.c_str(), answer.c_str(), nullptr));
    EXPECT_EQ(-1, HttpPostString(closed.c_str(), nullptr, L"x", answer.c_str()));
    EXPECT_EQ(before, RequestCount());
    // The folder was emptied in SetUp and nothing is written to it here, so any file found would
    // have been made by one of the failed calls.
    EXPECT_FALSE(fs::exists(answer));
}

TEST_F(HttpTest, OversizedAndStalledAnswersAreStopped) {
    HttpTransferSettings limits;
    // Caps of 1 and 2 MB and a time-out of 2 s let the endless answers fail quickly. They stay in
    // force until TearDown.
    limits.maxAnswerBytes = 1024 * 1024;
    limits.maxDownloadBytes = 2 * 1024 * 1024;
    limits.receiveTimeoutMs = 2000;
    SetHttpTransferSettings(limits);
    struct Row {
        const wchar_t* verb;
        const wchar_t* path;
    };
    const Row rows[] = {
        {L"GET", L"/mode/huge/x"},          // a length beyond the cap: not read at all
        {L"GET", L"/mode/hugenolength/x"},  // streamed: stopped at the cap
        {L"POST", L"/mode/huge/x"},
        {L"POST", L"/mode/hugenolength/x"},
        {L"GET", L"/mode/stall/x"},         // headers, then silence: the receive time-out ends it
        {L"POST", L"/mode/stall/x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(std::wstring(row.verb) + L" " + row.path));
        const fs::path answer = folder_ / L"answer.bin";
        const std::wstring url = MsgPeer::Get().Url(row.path);
        const auto start = std::chrono::steady_clock::now();
        const int result = std::wstring(row.verb) == L"GET"
                               ? HttpGetToFile(url.c_str(), answer.c_str(), nullptr)
                               : HttpPostString(url.c_str(), nullptr, L"<x/>", answer.c_str());
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(-1, result);
        // No old file is planted in this test, and each row that passes leaves none, so a file
        // found here was written by this row's transfer.
        EXPECT_FALSE(fs::exists(answer)) << "no partial answer stays";
        // Hang guard, far above the 2 s time-out: without the limits these never return.
        EXPECT_LT(seconds, 30);
    }
}

// An answer whose headers never come ends at the receive time-out, once: not earlier, and its
// body is not waited for a second time.
TEST_F(HttpTest, AnAnswerWithoutHeadersEndsAtOneReceiveTimeOut) {
    HttpTransferSettings limits;
    limits.receiveTimeoutMs = 3000;
    SetHttpTransferSettings(limits);
    for (const wchar_t* verb : {L"GET", L"POST"}) {
        SCOPED_TRACE(Utf8(verb));
        const fs::path answer = folder_ / L"answer.bin";
        const std::wstring url = MsgPeer::Get().Url(L"/mode/stallhead/x");
        const auto start = std::chrono::steady_clock::now();
        const int result = std::wstring(verb) == L"GET" ? HttpGetToFile(url.c_str(), answer.c_str(), nullptr)
                                                        : HttpPostString(url.c_str(), nullptr, L"<x/>", answer.c_str());
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(-1, result);
        EXPECT_FALSE(fs::exists(answer));
        // The lower bound leaves 100 ms for timer tolerance. The upper one, 5500 ms, lies below
        // two time-outs of 3000 ms, so waiting a second time would fail the test.
        EXPECT_GE(took, std::chrono::milliseconds(2900));
        EXPECT_LT(took, std::chrono::milliseconds(5500));
    }
}

// A stop ends a transfer that waits on a stalled peer at once, whichever call waits: for the
// answer's headers, for its body, or for those of a redirect's target. The time-outs are the
// defaults (30 s), so nothing but the stop can end these rows within the bound.
TEST_F(HttpTest, AStopEndsAStalledTransferAtOnceAndLeavesNoAnswerFile) {
    // Guards the premise of the test: with a short time-out left over from elsewhere, the rows
    // could end by themselves and the stop would prove nothing.
    ASSERT_EQ(30000u, GetHttpTransferSettings().receiveTimeoutMs);
    struct Row {
        const wchar_t* verb;
        const wchar_t* path;
        // How many requests the peer must have logged before the stop is signalled. It is 2 for
        // the redirect rows, so the stop meets the wait on the target and not the one on the first
        // answer.
        size_t requests;
    };
    const Row rows[] = {
        {L"GET", L"/mode/stall/x", 1},     {L"GET", L"/mode/stallhead/x", 1},
        {L"POST", L"/mode/stall/x", 1},    {L"POST", L"/mode/stallhead/x", 1},
        {L"GET", L"/mode/redirect/x?to=/mode/stall/y", 2},
        {L"POST", L"/mode/redirect/x?to=/mode/stallhead/y", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(std::wstring(row.verb) + L" " + row.path));
        const fs::path answer = folder_ / L"answer.bin";
        const std::wstring url = MsgPeer::Get().Url(row.path);
        // Manual reset, so the event stays signalled for every wait that looks at it. An
        // auto-reset event would be used up by the first wait, and a later one would miss the
        // stop.
        win::KernelHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        const size_t before = RequestCount();
        // Starts at a value the test does not expect, so a transfer that never stored its result
        // cannot pass.
        int result = 1;
        // The scope is created inside the lambda because a stop belongs to the thread that sets it
        // up; made on the test's own thread, it would not reach this transfer.
        std::thread transfer([&] {
            CHttpTransferStop scope(stop.get());
            result = std::wstring(row.verb) == L"GET"
                         ? HttpGetToFile(url.c_str(), answer.c_str(), nullptr)
                         : HttpPostString(url.c_str(), nullptr, L"<x/>", answer.c_str());
        });
        // Polls for up to 200 x 50 ms = 10 s. Waiting for the peer's log rather than a fixed time
        // ensures that the request is out before the stop comes.
        for (int i = 0; i < 200 && RequestCount() < before + row.requests; ++i) ::Sleep(50);
        ASSERT_EQ(before + row.requests, RequestCount()) << "the peer never saw the request";
        // Not needed for the stop; it only lets a body stall be met while its body is read.
        ::Sleep(300);
        // Taken before the event is set, so the measured time covers the whole way from the signal
        // to the end of the transfer.
        const auto stopped = std::chrono::steady_clock::now();
        ::SetEvent(stop.get());
        // The join must come before result is read: the other thread writes it without a lock, and
        // the join makes that write visible here.
        transfer.join();
        const auto took = std::chrono::steady_clock::now() - stopped;
        EXPECT_EQ(-1, result);
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        EXPECT_FALSE(fs::exists(answer)) << "no partial answer stays";
        // A stopped transfer must not look like a lost connection that is worth another try.
        EXPECT_EQ(before + row.requests, RequestCount()) << "nothing is sent again";
    }

    // Under a stop already signalled a transfer sends nothing; the scope is the thread's only.
    win::KernelHandle stop(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
    const size_t before = RequestCount();
    const std::wstring small = MsgPeer::Get().Url(L"/small.txt");
    {
        CHttpTransferStop scope(stop.get());
        EXPECT_TRUE(HttpTransferStopRequested());
        EXPECT_EQ(-1, HttpGetToFile(small.c_str(), (folder_ / L"small.txt").c_str(), nullptr));
        EXPECT_EQ(-1, HttpPostString(small.c_str(), nullptr, L"<x/>", (folder_ / L"small.txt").c_str()));
        // A new thread sees no stop although this one is under a signalled stop at that moment.
        std::thread([&] { EXPECT_FALSE(HttpTransferStopRequested()); }).join();
    }
    // Leaving the block ended the scope. The event is still signalled, so false here means that
    // the thread no longer looks at it.
    EXPECT_FALSE(HttpTransferStopRequested());
    // Requests reach the peer in order: up to this one, it saw none of the stopped ones.
    EXPECT_EQ(0, HttpGetToFile(small.c_str(), (folder_ / L"small.txt").c_str(), nullptr));
    // One more than before: the GET just made. Had either stopped call sent something, the count
    // would be higher.
    EXPECT_EQ(before + 1, RequestCount());
}

// A stop with a grace (a client's release) gives each network call that long once it is
// signalled: a transfer that moves goes on to its end, also one that takes longer in all than
// the grace; one whose call waits longer (a stall) is given up on after the grace.
TEST_F(HttpTest, AStopWithAGraceFinishesWhatMovesAndGivesUpOnAStall) {
    constexpr DWORD kGrace = 600;
    // Signalled from the start, so all three transfers below run under the grace from their first
    // call. Without a grace, the same event would keep them from sending anything.
    win::KernelHandle released(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
    const fs::path answer = folder_ / L"answer.bin";
    CHttpTransferStop scope(released.get(), kGrace);
    EXPECT_EQ(0, HttpGetToFile(MsgPeer::Get().Url(L"/big.bin").c_str(), answer.c_str(), nullptr));
    EXPECT_EQ(40000u, fs::file_size(answer));
    // Five reads' worth 200 ms apart: a second in all, no read near the grace.
    EXPECT_EQ(0, HttpGetToFile(MsgPeer::Get().Url(L"/mode/slow/x").c_str(), answer.c_str(), nullptr));
    // 5 x 16384 = 81920 bytes. The whole answer must be there even though it took longer than the
    // 600 ms grace, because the grace is measured for each call and not for the transfer.
    EXPECT_TRUE(ReadAll(answer) == std::string(5 * 16384, 's'));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, HttpGetToFile(MsgPeer::Get().Url(L"/mode/stall/x").c_str(), answer.c_str(), nullptr));
    const auto took = std::chrono::steady_clock::now() - started;
    // The 50 ms allow for timer tolerance. The upper bound of 1600 ms is far below the default
    // time-out of 30 s, so it must be the grace that ended the wait.
    EXPECT_GE(took, std::chrono::milliseconds(kGrace - 50));
    EXPECT_LT(took, std::chrono::milliseconds(kGrace + 1000));
    // The file still held the slow answer when this transfer began, so a failed transfer also
    // takes away an older, complete file once its own answer has started.
    EXPECT_FALSE(fs::exists(answer)) << "no partial answer stays";
}

TEST_F(HttpTest, SecureFlagFollowsTheScheme) {
    // https to the plain peer's port: a TLS handshake, so no HTTP request ever reaches it.
    const size_t before = RequestCount();
    // Put together by hand because the scheme must be https while host and port stay those of the
    // plain peer.
    const std::wstring url = L"https://127.0.0.1:" + std::to_wstring(MsgPeer::Get().Port()) + L"/small.txt";
    const fs::path answer = folder_ / L"answer.bin";
    HttpTransferSettings limits;
    limits.receiveTimeoutMs = 3000;
    SetHttpTransferSettings(limits);
    EXPECT_EQ(-1, HttpGetToFile(url.c_str(), answer.c_str(), nullptr));
    EXPECT_EQ(-1, HttpPostString(url.c_str(), nullptr, L"<x/>", answer.c_str()));
    EXPECT_EQ(before, RequestCount());
    // http on the same port is plain HTTP.
    EXPECT_EQ(0, HttpGetToFile(MsgPeer::Get().Url(L"/small.txt").c_str(), answer.c_str(), nullptr));
}

// ---- connectivity probe ----

bool Offline() { return false; }
// Offline and Online are fixed answers for PCUSetConnectedStateQuery, so the tests do not depend
// on whether the machine has a network.
bool Online() { return true; }

// The probe address keeps scheme and host, always names the port (80 or 443 when the URL has none)
// and replaces path and query by "/". Text that is no URL gives an empty string.
TEST_F(HttpTest, ProbeUrlIsTheServerRoot) {
    struct Row {
        const wchar_t* url;
        const wchar_t* probe;
    };
    const Row rows[] = {
        {L"http://h.invalid:8080/a/b?x=1", L"http://h.invalid:8080/"},
        {L"https://srv.invalid/path/path", L"https://srv.invalid:443/"},
        {L"http://host.invalid", L"http://host.invalid:80/"},
        // The path also appears inside the host name: the root is still the root.
        {L"http://ab.invalid/ab", L"http://ab.invalid:80/"},
        {L"not a url", L""},
    };
    for (const Row& row : rows) EXPECT_STREQ(row.probe, MakeProbeUrl(row.url)) << Utf8(row.url);
}

TEST_F(HttpTest, IsServerReachableProbesTheRoot) {
    // As the cases below show, stage tells how the answer was found: 0 for a connected system, 1
    // for a URL that needs no server, 2 for a probe that was answered and 3 for one that failed.
    int stage = 0;
    DWORD error = 0, error2 = 0;
    const size_t before = RequestCount();
    const std::wstring url = MsgPeer::Get().Url(L"/deep/path/messages?id=5");

    PCUSetConnectedStateQuery(&Online);
    EXPECT_TRUE(IsServerReachable(url.c_str(), stage, error, error2, false));
    EXPECT_EQ(0, stage) << "a connected system is not probed";
    EXPECT_EQ(before, RequestCount());

    PCUSetConnectedStateQuery(&Offline);
    EXPECT_TRUE(IsServerReachable(url.c_str(), stage, error, error2, false));
    EXPECT_EQ(2, stage);
    const std::vector<Request> requests = MsgPeer::Get().Requests();
    ASSERT_EQ(before + 1, requests.size());
    EXPECT_EQ("GET", requests.back().method);
    // The probe asks for the root and not for the message path, so checking reachability does not
    // fetch messages.
    EXPECT_EQ("/", requests.back().path);

    // Cleared so that the value checked next must come from the next call and not from the one
    // before.
    stage = 0;
    EXPECT_TRUE(IsServerReachable(L"file:///C:/windows/", stage, error, error2, false));
    EXPECT_EQ(1, stage);

    stage = 0;
    const std::wstring closed = L"http://127.0.0.1:" + std::to_wstring(ClosedPort()) + L"/x";
    EXPECT_FALSE(IsServerReachable(closed.c_str(), stage, error, error2, false));
    EXPECT_EQ(3, stage);
    EXPECT_NE(0u, error);
    EXPECT_EQ(error, error2);
    // The query set here would stay in force for later tests, so it is taken out again.
    PCUSetConnectedStateQuery(nullptr);
}

// ---- results, dumps, conversion, auto-dial ----

TEST(HttpPlain, ResultTexts) {
    struct Row {
        int code;
        const wchar_t* detail;
        const wchar_t* text;
    };
    // The detail is added after " - " when there is one, even for code 0, which has no text of its
    // own. A code outside the known range, such as 9, gets the same text as code 1.
    const Row rows[] = {
        {0, L"", L""},
        {0, L"d", L" - d"},
        {1, L"", L"Uknown error occured"},
        {2, L"x", L"No response from server - x"},
        {3, L"", L"Error using MSXML2"},
        {4, L"", L"Response is invalid XML"},
        {5, L"y", L"Error extracting messages - y"},
        {9, L"", L"Uknown error occured"},
    };
    for (const Row& row : rows) EXPECT_STREQ(row.text, CPCUResult(row.code, row.detail).GetMessage()) << row.code;
}

TEST(HttpPlain, CommunicationDumpSwitch) {
    // A key of the test's own, deleted before and after, so a value left by an interrupted run
    // cannot make the first check fail.
    const wchar_t* key = L"Software\\SnarvTests\\pcu_msg_http_test";
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key);
    WStringEx folder;
    EXPECT_FALSE(IsCommunicationDumpEnabled(key, folder));
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    struct Row {
        const wchar_t* value;
        bool tempFolder;
    };
    // Any value at all makes the function return true, but the folder is filled in for just the
    // two exact spellings. The match is case-sensitive: "enabled" leaves the folder empty, and
    // callers must check that as well as the result.
    const Row rows[] = {{L"Enabled", true}, {L"EnabledAlways", true}, {L"enabled", false}, {L"yes", false}};
    for (const Row& row : rows) {
        // The registry wants the size in bytes with the terminator: L"yes" is (3 + 1) x 2 = 8.
        ASSERT_EQ(ERROR_SUCCESS, ::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"CommunicationDump", REG_SZ, row.value,
                                                   static_cast<DWORD>((wcslen(row.value) + 1) * sizeof(wchar_t))));
        WStringEx out;
        EXPECT_TRUE(IsCommunicationDumpEnabled(key, out)) << Utf8(row.value);
        if (row.tempFolder) {
            // GetTempPathW ends its path with a backslash, and the result may or may not have one,
            // so both are trimmed. The comparison then ignores case, as Windows paths do.
            std::wstring got = static_cast<const wchar_t*>(out), want = temp;
            while (!got.empty() && got.back() == L'\\') got.pop_back();
            while (!want.empty() && want.back() == L'\\') want.pop_back();
            EXPECT_EQ(0, _wcsicmp(want.c_str(), got.c_str())) << Utf8(got);
        } else {
            EXPECT_TRUE(out.IsEmpty()) << "left as it was: no dump";
        }
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key);
}

// Each call creates its file at once, so the name is taken and a second call cannot return the
// same one. The files are the caller's to remove.
TEST(HttpPlain, ServerDumpFilesAreNewAndEmpty) {
    const WStringEx a = GetServerDumpFileName();
    const WStringEx b = GetServerDumpFileName();
    const fs::path pa(static_cast<const wchar_t*>(a)), pb(static_cast<const wchar_t*>(b));
    EXPECT_NE(pa, pb);
    for (const fs::path& p : {pa, pb}) {
        EXPECT_TRUE(fs::exists(p));
        EXPECT_EQ(0u, fs::file_size(p));
        EXPECT_EQ(0, _wcsnicmp(p.filename().c_str(), L"srv", 3));
        fs::remove(p);
    }
}

TEST(HttpPlain, WideToUtf8) {
    char* out = nullptr;
    // One byte for A, two for U+00E9 and three for U+20AC make 6. The count leaves out the
    // terminator, but the buffer has one, as the string comparison below needs it.
    EXPECT_EQ(6, WideToUtf8(3, L"A\u00e9\u20ac", &out));
    ASSERT_NE(nullptr, out);
    EXPECT_STREQ("A\xc3\xa9\xe2\x82\xac", out);
    // The buffer comes from new[] and belongs to the caller.
    delete[] out;
    EXPECT_EQ(0, WideToUtf8(0, L"", &out));
    // The pointer still held the freed buffer before the call, so null here shows that an empty
    // input clears it. A caller may then delete[] it without freeing twice.
    EXPECT_EQ(nullptr, out);
}

// Works on the user's real Internet Settings, so the old value is read first and written back at
// the end.
TEST(HttpPlain, AutoDialGuardRestoresOnlyWhatItChanged) {
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    DWORD saved = 0, size = sizeof saved;
    const bool had = ::RegGetValueW(HKEY_CURRENT_USER, key, L"EnableAutodial", RRF_RT_REG_DWORD, nullptr, &saved,
                                    &size) == ERROR_SUCCESS;
    auto read = [&](DWORD& value) {
        DWORD n = sizeof value;
        return ::RegGetValueW(HKEY_CURRENT_USER, key, L"EnableAutodial", RRF_RT_REG_DWORD, nullptr, &value, &n) ==
               ERROR_SUCCESS;
    };
    const DWORD one = 1;
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"EnableAutodial", REG_DWORD, &one, sizeof one));
    // Neither 0 nor 1, so the checks below cannot pass on a value that was never read.
    DWORD value = 7;
    {
        CDisableAutoDial outer;
        ASSERT_TRUE(read(value));
        EXPECT_EQ(0u, value);
        {
            // Guards on other threads overlap: the inner one must not restore early.
            std::thread([] { CDisableAutoDial inner; }).join();
            // The inner guard is already destroyed here, as its thread was joined, yet the value
            // must stay 0 while the outer guard lives. Restoring is left to the last guard to go.
            ASSERT_TRUE(read(value));
            EXPECT_EQ(0u, value);
        }
    }
    ASSERT_TRUE(read(value));
    EXPECT_EQ(1u, value);
    // Without the value there is nothing to switch off or put back.
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"EnableAutodial");
    { CDisableAutoDial guard; }
    // The guard must not create the value, neither while it lives nor when it ends.
    EXPECT_FALSE(read(value));
    // If the user had no such value, the deletion above already left the registry as it was found.
    if (had) ::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"EnableAutodial", REG_DWORD, &saved, sizeof saved);
}

// ---- web-service bases ----

TEST_F(HttpTest, SoapCallSendsTheEnvelopeAsItIs) {
    const fs::path answer = folder_ / L"soap.xml";
    const std::wstring echo = MsgPeer::Get().Url(L"/mode/echo/soap");
    CPCUWebServiceWrapper wrapper;
    // Success is 1 here and failure 0, unlike HttpPostString, where 0 means success.
    EXPECT_EQ(1, wrapper.CallSoapMethod(echo.c_str(), L"Content-Type: text/xml; charset=utf-8",
                                        L"<Get a=\"1\">x &amp; <y/></Get>", answer.c_str()));
    // The method text goes into the envelope unchanged: "&amp;" is not escaped a second time and
    // <y/> stays an element, so callers must pass well-formed, already escaped XML.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
              "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body><Get a=\"1\">x &amp; <y/></Get>"
              "</soap:Body></soap:Envelope>",
              ReadAll(answer));
    const std::vector<Request> requests = MsgPeer::Get().Requests();
    ASSERT_FALSE(requests.empty());
    // The peer logs headers as quoted strings, so the header's value, two quote marks, shows up
    // with a backslash before each.
    EXPECT_NE(std::string::npos, requests.back().line.find("\"SOAPAction\": \"\\\"\\\"\""));
    EXPECT_NE(std::string::npos, requests.back().line.find("\"Content-Type\": \"text/xml; charset=utf-8\""));
    EXPECT_STREQ(L"SOAPAction: \"\"", BuildSoapHeaders(nullptr));
    // The caller's headers follow SOAPAction after a line feed; with none given, no separator is
    // added.
    EXPECT_STREQ(L"SOAPAction: \"\"\nX: 1", BuildSoapHeaders(L"X: 1"));

    EXPECT_EQ(0, wrapper.CallSoapMethod(MsgPeer::Get().Url(L"/mode/status500/soap").c_str(), nullptr, L"<a/>",
                                        answer.c_str()));
    CPCUWebServiceWrapperBase root;
    // The base class returns 0 for the same URL that answered the wrapper above, so a real call
    // needs the derived class.
    EXPECT_EQ(0, root.CallSoapMethod(echo.c_str(), nullptr, L"<a/>", answer.c_str()));
}

TEST(HttpPlain, OnlineBaseKeepsKeyAndFolder) {
    CPCUOnlineWebServicesBase base;
    EXPECT_STREQ(L"", base.GetRegistryKey());
    EXPECT_STREQ(L"", base.GetFolderName());
    // An empty or null argument is ignored rather than stored: the two later calls leave the key
    // and the folder as first set.
    base.SetRegistryKey(L"Software\\Tobek\\DAM");
    base.SetFolderName(L"dam");
    base.SetRegistryKey(L"");
    base.SetFolderName(nullptr);
    EXPECT_STREQ(L"Software\\Tobek\\DAM", base.GetRegistryKey());
    EXPECT_STREQ(L"dam", base.GetFolderName());
}

// ---- the framework's internet classes ----

TEST_F(HttpTest, InternetClassesReadStatusHeadersAndBody) {
    // Declared first, so it is destroyed last, after the connections and files opened through it.
    CInternetSession session(L"PCU-test");
    ASSERT_TRUE(session.IsOpen());
    std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection(L"127.0.0.1", MsgPeer::Get().Port()));
    ASSERT_TRUE(connection);

    std::unique_ptr<CHttpFile> file(connection->OpenRequest(L"GET", L"/small.txt", nullptr, 1, nullptr, nullptr,
                                                            INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE));
    ASSERT_TRUE(file);
    EXPECT_STREQ(L"GET", file->GetVerb());
    EXPECT_STREQ(L"/small.txt", file->GetObjectPath());
    // Request headers must be added before SendRequest, which sends them.
    ASSERT_TRUE(file->AddRequestHeaders(L"X-Test: one\r\n"));
    ASSERT_TRUE(file->SendRequest());
    DWORD status = 0;
    ASSERT_TRUE(file->QueryInfoStatusCode(status));
    EXPECT_EQ(200u, status);
    wchar_t text[64] = {};
    DWORD count = 64;
    ASSERT_TRUE(file->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, text, count));
    EXPECT_STREQ(L"14", text);
    // count is passed by reference and may come back changed, so it is set to the buffer size
    // again before each query.
    count = 64;
    // With HTTP_QUERY_CUSTOM the buffer works both ways: it carries the header's name in and the
    // value out.
    EXPECT_TRUE(file->QueryInfo(HTTP_QUERY_CUSTOM, wcscpy(text, L"Cache-Control"), count));
    EXPECT_STREQ(L"no-store", text);
    char body[64] = {};
    // got is both the number of bytes read and the place for the next read. One byte of the buffer
    // is kept free, and the loop ends at 0, the end of the body, or at -1, a failure.
    UINT got = 0, n;
    while ((n = file->Read(body + got, sizeof body - 1 - got)) != 0 && n != static_cast<UINT>(-1)) got += n;
    EXPECT_EQ("small fixture\n", std::string(body, got));
    EXPECT_TRUE(MsgPeer::Get().Requests().back().line.find("\"X-Test\": \"one\"") != std::string::npos);

    // A redirect's target, with the system's own following off.
    std::unique_ptr<CHttpFile> moved(connection->OpenRequest(L"GET", L"/mode/redirect/x?to=/elsewhere", nullptr, 1,
                                                             nullptr, nullptr, INTERNET_FLAG_NO_AUTO_REDIRECT));
    ASSERT_TRUE(moved && moved->SendRequest());
    ASSERT_TRUE(moved->QueryInfoStatusCode(status));
    EXPECT_EQ(302u, status);
    count = 64;
    ASSERT_TRUE(moved->QueryInfo(HTTP_QUERY_LOCATION, text, count));
    EXPECT_STREQ(L"/elsewhere", text);

    // A POST body through SendRequestEx / Write / EndRequest.
    std::unique_ptr<CHttpFile> post(connection->OpenRequest(L"POST", L"/mode/echo/afx", nullptr, 1, nullptr, nullptr,
                                                            INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE));
    // The 10 is the body length announced in advance, and the two writes of 5 bytes must add up to
    // it. EndRequest then closes the body, and the answer can be read after that.
    ASSERT_TRUE(post && post->SendRequestEx(10));
    ASSERT_TRUE(post->Write("hello", 5) && post->Write("world", 5));
    ASSERT_TRUE(post->EndRequest());
    got = 0;
    while ((n = post->Read(body + got, sizeof body - 1 - got)) != 0 && n != static_cast<UINT>(-1)) got += n;
    EXPECT_EQ("helloworld", std::string(body, got));

    // Failures come back as values with the error set, never as exceptions.
    std::unique_ptr<CHttpConnection> dead(session.GetHttpConnection(L"127.0.0.1", ClosedPort()));
    ASSERT_TRUE(dead);  // WinINet connects lazily
    std::unique_ptr<CHttpFile> none(dead->OpenRequest(L"GET", L"/"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->SendRequest());
    // Read straight after the failed call, before another call can overwrite the thread's last
    // error.
    const DWORD error = ::GetLastError();
    EXPECT_NE(0u, error);
    wchar_t message[257] = {};
    AfxInternetErrorText(error, message, 257);
    EXPECT_NE(L'\0', message[0]);
    session.Close();
    EXPECT_FALSE(session.IsOpen());
    // A closed session gives a null connection rather than an exception, so callers must test the
    // pointer.
    EXPECT_EQ(nullptr, session.GetHttpConnection(L"127.0.0.1", 80));
}

}  // namespace
