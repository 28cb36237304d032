// The application destination against our automation peer (a real local server started by
// COM): the calls it receives, in order, and what happens with unlisted or unknown ProgIDs.

#include "app_fixture.h"

#include "engine/outputs.h"
#include "engine/send_to_application.h"

#include <quvrip/quvrip.h>
#include <tbqutils/tbqutils.h>
#include <tbqutl/tbqutl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Sends a small capture to a real out-of-process COM server and judges the result by the log that
// server writes. The suite set-up registers the server's classes, type library and interfaces and
// puts the log path into its command line. A test then lists one ProgID, asks for one, and waits
// for the log's closing line before comparing the calls with the expected order. Log, registry and
// clipboard are shared between tests, so the log is deleted before each test, and tests that
// inspect the clipboard empty it first.
const wchar_t* const kLibId = L"{6E0C1A52-3B7D-4F1E-9A24-5C8D7E3F1A00}";
// SetUpTestSuite gives these interfaces one proxy class and one type library. The peer runs in
// another process, so calls through an interface that is not registered here could not be
// marshalled.
const wchar_t* const kInterfaces[] = {
    L"{5D7A2E31-6C48-4B19-A2F0-8E3B91C4D726}", L"{C3E1900B-2F6D-4A85-B713-6D28A4E0F95B}",
    L"{C3E19024-2F6D-4A85-B713-6D28A4E0F95B}", L"{C3E19040-2F6D-4A85-B713-6D28A4E0F95B}"};
// The Automation marshaler builds proxies from a registered type library, which is why the
// interface keys below also need TypeLib and Version values.
const wchar_t* const kTypelibMarshaler = L"{00020424-0000-0000-C000-000000000046}";
// Used twice: as the executable in the LocalServer32 command and as the name of the peer's key
// below ListKey().
const wchar_t* const kPeerFile = L"snarv_automation_peer.exe";

struct PeerClass {
    const wchar_t* ProgId;
    const wchar_t* Clsid;
};
// One executable serves these classes. Set-up and tear-down both loop over the table, so a new row
// is registered and removed without further code.
const PeerClass kClasses[] = {
    {L"SnarvPeer.TargetA", L"{6E0C1A52-3B7D-4F1E-9A24-5C8D7E3F1A01}"},
    {L"SnarvPeer.TargetB", L"{6E0C1A52-3B7D-4F1E-9A24-5C8D7E3F1A02}"},
    {L"SnarvPeer.Plain", L"{6E0C1A52-3B7D-4F1E-9A24-5C8D7E3F1A03}"},
    {L"SnarvPeer.TargetBFailing", L"{6E0C1A52-3B7D-4F1E-9A24-5C8D7E3F1A04}"},
};

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) out += static_cast<char>(*text < 128 ? *text : '?');
    return out;
}

CString ProgramFolder() { return INIGetProgramsDir(); }

// A null name writes the key's default value, and missing keys are created on the way. The
// assertion leaves this helper only; the caller goes on after a failure.
void SetText(HKEY root, const CString& key, const wchar_t* name, const CString& value) {
    // The size is in bytes and includes the terminating null: "1.0" is four characters, so 8
    // bytes.
    ASSERT_EQ(::RegSetKeyValueW(root, key, name, REG_SZ, value.GetString(),
                                static_cast<DWORD>((value.GetLength() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS)
        << Narrow(key);
}

CString ListKey() { return INIGetRegistryProductKey() + L"\\Capture"; }

// A file that cannot be opened gives no lines, which PeerLog treats as a peer that has not logged
// yet.
std::vector<std::string> ReadLines(const CString& path) {
    std::vector<std::string> lines;
    std::ifstream in(std::filesystem::path(path.GetString()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The log without the marshalling layer's bookkeeping: what the capture program called.
std::vector<std::string> Calls(const std::vector<std::string>& lines) {
    std::vector<std::string> calls;
    // Calls are logged with parentheses, so lines such as "A.Released" and "Peer.Exit" drop out
    // here.
    for (const std::string& line : lines)
        if (line.find('(') != std::string::npos && line.find(".QueryInterface(") == std::string::npos)
            calls.push_back(line);
    return calls;
}

// Compares whole lines, so "Documents.Released" does not pass for "Document.Released".
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line == text) return true;
    return false;
}

class SendToApplicationTest : public ::testing::Test {
protected:
    // Windows reads a user's own registration first (HKCU\Software\Classes), as a user without
    // administrator rights installs; Wine's COM reads only the machine's classes. The peer is
    // registered in both, so the test means the same on either.
    static inline const HKEY kClassRoots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

    // Runs once for the suite. The registration stays in place for all tests; SendTo changes just
    // the listed ProgID.
    static void SetUpTestSuite() {
        const CString classes = L"Software\\Classes\\";
        const CString folder = ProgramFolder();
        // Must be set before the command line below is formatted, since the peer learns its log
        // file from there.
        LogPath() = apptest::ScratchFolder() + L"\\automation_peer.log";
        CString server;
        // The quotes keep both paths whole when a folder name contains spaces.
        server.Format(L"\"%s\\%s\" --log \"%s\"", folder.GetString(), kPeerFile, LogPath().GetString());
        for (HKEY root : kClassRoots) {
            for (const PeerClass& peer : kClasses) {
                const CString clsid = classes + L"CLSID\\" + peer.Clsid;
                SetText(root, clsid, nullptr, peer.ProgId);
                SetText(root, clsid + L"\\LocalServer32", nullptr, server);
                SetText(root, clsid + L"\\ProgID", nullptr, peer.ProgId);
                SetText(root, clsid + L"\\TypeLib", nullptr, kLibId);
                // The way from ProgID to class. The ProgID value above is the way back.
                SetText(root, classes + peer.ProgId + L"\\CLSID", nullptr, peer.Clsid);
            }
            // The version in this path has to match the Version value written for the interfaces,
            // or the marshaler finds no library.
            const CString typelib = classes + L"TypeLib\\" + kLibId + L"\\1.0";
            SetText(root, typelib, nullptr, L"Snarv automation peer");
            SetText(root, typelib + L"\\0\\win64", nullptr, folder + L"\\snarv_automation_peer.tlb");
            SetText(root, typelib + L"\\FLAGS", nullptr, L"0");
            for (const wchar_t* iid : kInterfaces) {
                const CString key = classes + L"Interface\\" + iid;
                SetText(root, key + L"\\ProxyStubClsid32", nullptr, kTypelibMarshaler);
                SetText(root, key + L"\\ProxyStubClsid", nullptr, kTypelibMarshaler);
                SetText(root, key + L"\\TypeLib", nullptr, kLibId);
                SetText(root, key + L"\\TypeLib", L"Version", L"1.0");
            }
        }
        // The list the Destination page offers: one program of the program folder.
        SetText(HKEY_LOCAL_MACHINE, ListKey() + L"\\" + kPeerFile, nullptr, L"Snarv automation peer");
    }

    // Removes whole trees, so the ProgID value that SendTo added to the list goes as well. Results
    // are not checked: a key that is already gone does no harm.
    static void TearDownTestSuite() {
        const CString classes = L"Software\\Classes\\";
        for (HKEY root : kClassRoots) {
            for (const PeerClass& peer : kClasses) {
                ::RegDeleteTreeW(root, classes + L"CLSID\\" + peer.Clsid);
                ::RegDeleteTreeW(root, classes + peer.ProgId);
            }
            ::RegDeleteTreeW(root, classes + L"TypeLib\\" + kLibId);
            for (const wchar_t* iid : kInterfaces) ::RegDeleteTreeW(root, classes + L"Interface\\" + iid);
        }
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, ListKey() + L"\\" + kPeerFile);
    }

    // Returned by reference so that SetUpTestSuite can fill in the one path the static and the
    // per-test code share.
    static CString& LogPath() {
        static CString path;
        return path;
    }

    void SetUp() override {
        ::DeleteFileW(LogPath());
        // Width and height differ, so an exchange of the two would show in the log and on the
        // clipboard.
        image_ = RIPCreateImageEx(R_IMG_RGB24, 64, 32, 3780000, 3780000, 0, nullptr, nullptr, nullptr);
        ASSERT_NE(image_, nullptr);
        output_.Image = image_;
    }
    // Frees image_ and not output_.Image, because a test may clear the latter.
    void TearDown() override { RIPDestroyImage(image_); }

    // Lists progId as the peer program's ProgID and sends the capture to it.
    bool SendTo(const wchar_t* listed, const wchar_t* progId) {
        // The listed and the requested ProgID are separate, so a test can make them disagree.
        SetText(HKEY_LOCAL_MACHINE, ListKey() + L"\\" + kPeerFile, L"ProgID", listed);
        wcscpy_s(output_.ProgId, progId);
        return SendCaptureToApplication(&output_);
    }

    // The peer's log once the peer has ended (it ends when the last object is released).
    std::vector<std::string> PeerLog() {
        for (int i = 0; i < 200; ++i) {
            std::vector<std::string> lines = ReadLines(LogPath());
            // The exit line must be the last one. Comparing earlier could see a sequence that is
            // still being written.
            if (!lines.empty() && lines.back() == "Peer.Exit") return lines;
            apptest::Pump(50);
        }
        // Does not end the test: the lines so far are returned, and the caller's comparison shows
        // how far the peer got.
        ADD_FAILURE() << "the automation peer did not end";
        return ReadLines(LogPath());
    }

    static bool ClipboardHoldsDib(LONG width, LONG height) {
        if (!::OpenClipboard(nullptr)) return false;
        bool found = false;
        // The handle belongs to the clipboard. It is locked for reading and unlocked again, but
        // not freed.
        if (HANDLE data = ::GetClipboardData(CF_DIB)) {
            auto* header = static_cast<BITMAPINFOHEADER*>(::GlobalLock(data));
            // The sign counts: a top-down bitmap has a negative height and would not match.
            found = header && header->biWidth == width && header->biHeight == height;
            if (header) ::GlobalUnlock(data);
        }
        ::CloseClipboard();
        return found;
    }

    // Without this, an image of the same size left by an earlier test would satisfy
    // ClipboardHoldsDib.
    static void EmptyTheClipboard() {
        ASSERT_TRUE(::OpenClipboard(nullptr));
        ::EmptyClipboard();
        ::CloseClipboard();
    }

    _RIMAGE* image_ = nullptr;
    CaptureOutput output_ = {};
};

TEST_F(SendToApplicationTest, FirstInterfacePastesThenShows) {
    apptest::MessageBoxAnswers boxes(IDOK);
    EmptyTheClipboard();
    ASSERT_TRUE(SendTo(L"SnarvPeer.TargetA", L"SnarvPeer.TargetA"));
    const std::vector<std::string> log = PeerLog();
    // The -1 is VARIANT_TRUE, the Automation value for true.
    const std::vector<std::string> expected = {"A.PasteFromClipboard() [CF_DIB 64x32]", "A.SetVisible(-1)"};
    EXPECT_EQ(Calls(log), expected);
    // The pasted object is let go before the application is shown; the second interface is
    // never asked for when the first is there.
    const auto pastedReleased = std::find(log.begin(), log.end(), "Pasted.Released");
    const auto shown = std::find(log.begin(), log.end(), "A.SetVisible(-1)");
    // A missing "Pasted.Released" gives end(), which is not before anything, so the check fails
    // then too.
    EXPECT_TRUE(pastedReleased < shown);
    EXPECT_FALSE(Contains(log, "A.QueryInterface(ImageTargetInterfaceB) not found"));
    EXPECT_TRUE(Contains(log, "A.Released"));
    EXPECT_EQ(boxes.Count(), 0) << Narrow(boxes.Last());
    EXPECT_TRUE(ClipboardHoldsDib(64, 32));  // the image stays on the clipboard
}

TEST_F(SendToApplicationTest, SecondInterfaceGoesThroughTheActiveDocument) {
    apptest::MessageBoxAnswers boxes(IDOK);
    ASSERT_TRUE(SendTo(L"SnarvPeer.TargetB", L"snarvpeer.targetb"));  // the list is matched ignoring case
    const std::vector<std::string> log = PeerLog();
    // The paste goes to the document, reached in two steps, while showing goes to the application
    // object itself.
    const std::vector<std::string> expected = {"B.GetDocuments()", "Documents.GetActiveDocument()",
                                               "Document.PasteFromClipboard() [CF_DIB 64x32]", "B.SetVisible(-1)"};
    EXPECT_EQ(Calls(log), expected);
    EXPECT_TRUE(Contains(log, "B.QueryInterface(ImageTargetInterfaceA) not found"));
    for (const char* released : {"Pasted.Released", "Document.Released", "Documents.Released", "B.Released"})
        EXPECT_TRUE(Contains(log, released)) << released;
    EXPECT_EQ(boxes.Count(), 0) << Narrow(boxes.Last());
}

TEST_F(SendToApplicationTest, FailingCallEndsTheSequenceQuietly) {
    apptest::MessageBoxAnswers boxes(IDOK);
    ASSERT_TRUE(SendTo(L"SnarvPeer.TargetBFailing", L"SnarvPeer.TargetBFailing"));
    const std::vector<std::string> log = PeerLog();
    // GetActiveDocument is the call that fails. The objects obtained before it must still be
    // released, and the send still returns true.
    const std::vector<std::string> expected = {"B.GetDocuments()", "Documents.GetActiveDocument()"};
    EXPECT_EQ(Calls(log), expected);  // neither paste nor show after the failure
    EXPECT_TRUE(Contains(log, "Documents.Released"));
    EXPECT_TRUE(Contains(log, "B.Released"));
    EXPECT_EQ(boxes.Count(), 0) << Narrow(boxes.Last());
}

TEST_F(SendToApplicationTest, ApplicationWithNeitherInterfaceIsOnlyStarted) {
    ASSERT_TRUE(SendTo(L"SnarvPeer.Plain", L"SnarvPeer.Plain"));
    const std::vector<std::string> log = PeerLog();
    EXPECT_TRUE(Calls(log).empty());
    // Proves that the peer did start; an empty call list alone would not show that.
    EXPECT_TRUE(Contains(log, "Plain.Created"));
    EXPECT_TRUE(Contains(log, "Plain.Released"));
}

// Whatever is not started still leaves the image on the clipboard and counts as delivered;
// the user is told why the application did not get it.
TEST_F(SendToApplicationTest, UnlistedOrUnknownProgIdIsReportedAndNothingStarts) {
    struct Case {
        const wchar_t* Listed;
        const wchar_t* Asked;
    };
    const Case cases[] = {
        {L"SnarvPeer.TargetA", L"SnarvPeer.TargetB"},  // registered, but not the listed one
        {L"NoSuch.Application", L"NoSuch.Application"},  // listed, but not registered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.Asked));
        // Created inside the loop, so the count of one box below holds for a single case.
        apptest::MessageBoxAnswers boxes(IDOK);
        EmptyTheClipboard();
        EXPECT_TRUE(SendTo(c.Listed, c.Asked));
        EXPECT_TRUE(ClipboardHoldsDib(64, 32));
        EXPECT_EQ(boxes.Count(), 1);
        EXPECT_NE(boxes.Last().Find(c.Asked), -1);
        // Gives a wrongly started peer time to create its log before the check that there is none.
        apptest::Pump(300);
        EXPECT_FALSE(SystemIO::File::Exists(LogPath())) << "the peer was started";
    }
}

// The ProgID is both listed and registered, so the missing image is what makes the send fail.
TEST_F(SendToApplicationTest, NoImageFailsWithoutStartingAnything) {
    output_.Image = nullptr;
    EXPECT_FALSE(SendTo(L"SnarvPeer.TargetA", L"SnarvPeer.TargetA"));
    EXPECT_FALSE(SendCaptureToApplication(nullptr));
    apptest::Pump(300);
    EXPECT_FALSE(SystemIO::File::Exists(LogPath()));
}

}  // namespace
