// Small utilities: the recursive lock across threads, the wait cursor, the launch record,
// override data, the tokenizer and SplitString, and the result messages.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include <pcu/pcu_result.h>
#include <pcu/pcu_util.h>
#include <win/kernel.h>

namespace {

// Checks small helpers that share no fixture, so each test sets up and tears down what it needs.
// The lock and mutex tests take ownership on the test thread and probe from another one, because a
// recursive lock lets its holder in again and would prove nothing. The remaining tests drive small
// objects and functions through short call sequences or tables of cases, looking at empty input,
// ignored input and what is left in output variables.
TEST(PCUCriticalSection, TwoEntersNeedTwoLeavesBeforeAnotherThreadGetsIn) {
    TBQPCU::CPCUCriticalSection lock;
    std::atomic<bool> entered{false};
    lock.Enter();
    lock.Enter();
    std::thread other([&] {
        lock.Enter();
        entered = true;
        lock.Leave();
    });
    ::Sleep(50);
    // A slow thread cannot make this fail, since entered stays false for as long as the lock
    // holds; the sleep only gives a wrongly admitted thread time to show itself.
    EXPECT_FALSE(entered);
    lock.Leave();
    ::Sleep(50);
    EXPECT_FALSE(entered) << "one take is still held";
    lock.Leave();
    // Joining first makes sure the other thread has finished its Enter before entered is checked.
    other.join();
    EXPECT_TRUE(entered);
    {
        TBQPCU::CPCUScopedLock held(lock);
        // This is a second take by the same thread, so it needs its own leave; the scoped lock
        // gives back the first one.
        EXPECT_TRUE(::TryEnterCriticalSection(&lock)) << "recursive for the holder";
        ::LeaveCriticalSection(&lock);
    }
    // A new thread is needed here: on this thread the attempt would succeed even if the scoped
    // lock had not let go.
    std::thread after([&] { EXPECT_TRUE(::TryEnterCriticalSection(&lock)); ::LeaveCriticalSection(&lock); });
    after.join();
}

TEST(WinKernelHolders, ScopedMutexReleaseLetsTheNextOwnerIn) {
    win::MutexHandle mutex(::CreateMutexW(nullptr, FALSE, nullptr));
    ASSERT_TRUE(mutex);
    // Probes from a new thread with a zero wait, so a held mutex gives WAIT_TIMEOUT at once. A
    // successful probe releases the mutex before the thread ends, as it would otherwise count as
    // abandoned and the next wait would not return WAIT_OBJECT_0.
    auto tryTake = [&] {
        DWORD r = 0;
        std::thread t([&] {
            r = ::WaitForSingleObject(mutex.get(), 0);
            if (r == WAIT_OBJECT_0) ::ReleaseMutex(mutex.get());
        });
        t.join();
        return r;
    };
    {
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(mutex.get(), 0));
        // The mutex is already owned when the holder is built; leaving the scope gives up that
        // ownership.
        win::ScopedMutexRelease release(mutex.get());
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), tryTake());
    }
    EXPECT_EQ(WAIT_OBJECT_0, tryTake());
    win::ModuleHandle kernel = win::LoadSystemLibrary(L"kernel32.dll");
    ASSERT_TRUE(kernel);
    wchar_t path[MAX_PATH] = {}, system[MAX_PATH] = {};
    ::GetModuleFileNameW(kernel.get(), path, MAX_PATH);
    ::GetSystemDirectoryW(system, MAX_PATH);
    // Only the leading folder part is compared, and without regard to case, since Windows paths
    // may differ in it.
    EXPECT_EQ(0, _wcsnicmp(path, system, wcslen(system))) << "loaded from the system folder";
    EXPECT_FALSE(win::LoadSystemLibrary(L"no_such_library_here.dll"));
}

TEST(WPCUWaitCursor, ShowsTheWaitCursorAndRestoresThePreviousOne) {
    HCURSOR arrow = ::LoadCursorW(nullptr, IDC_ARROW);
    ::SetCursor(arrow);
    {
        WPCUWaitCursor wait;
        // Loading a system cursor again returns the same shared handle, so handles can be compared
        // directly.
        EXPECT_EQ(::LoadCursorW(nullptr, IDC_WAIT), ::GetCursor());
    }
    EXPECT_EQ(arrow, ::GetCursor());
}

TEST(PCUUILaunchInfo, KeepsKindsZeroAndOneOnly) {
    PCUUILaunchInfo info;
    EXPECT_FALSE(info.IsLaunched(0));
    EXPECT_FALSE(info.AnyLaunched());
    // Kind 2 is out of range: the call is ignored and must not show up in AnyLaunched either.
    info.SetLaunched(2, true);
    EXPECT_FALSE(info.IsLaunched(2));
    EXPECT_FALSE(info.AnyLaunched());
    info.SetLaunched(1, true);
    EXPECT_TRUE(info.IsLaunched(1));
    EXPECT_TRUE(info.AnyLaunched());
    info.SetLaunched(1, false);
    EXPECT_FALSE(info.AnyLaunched());
}

TEST(WOverideData, AccessorsReturnCopies) {
    WOverideData data;
    EXPECT_TRUE(data.GetCountryCode().IsEmpty());
    data.SetCountryCode(L"DE");
    data.SetIpAddress(L"192.0.2.1");
    data.SetProductTitle(L"Title");
    data.SetValue(L"MsgRetievalOverride", L"1");
    WStringEx copy = data.GetCountryCode();
    // Changing the returned string must not reach the stored "DE".
    copy.MakeLower();
    EXPECT_EQ(std::wstring(L"DE"), std::wstring(data.GetCountryCode()));
    EXPECT_EQ(std::wstring(L"192.0.2.1"), std::wstring(data.GetIpAddress()));
    EXPECT_EQ(std::wstring(L"Title"), std::wstring(data.GetProductTitle()));
    EXPECT_EQ(std::wstring(L"1"), std::wstring(data.GetValue(L"MsgRetievalOverride")));
    data.SetValue(L"MsgRetievalOverride", L"");
    EXPECT_TRUE(data.GetValue(L"MsgRetievalOverride").IsEmpty());
}

TEST(StringTokenizer, YieldsEmptyTokensAndEndsWithFalse) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> tokens;
    } cases[] = {
        {L"a||b", {L"a", L"", L"b"}},
        {L"whole", {L"whole"}},
        {L"a|", {L"a"}},
        {L"", {}},
        {L"|x", {L"", L"x"}},
    };
    // Leading and inner empty tokens are kept, but a delimiter at the very end adds none: "|x"
    // gives two tokens and "a|" only one. Empty text gives no token at all.
    for (const Case& c : cases) {
        StringTokenizer t(c.text, L"|");
        std::vector<std::wstring> got;
        WStringEx token;
        while (t.NextToken(token)) got.push_back(std::wstring(token));
        EXPECT_EQ(c.tokens, got) << c.text;
        // Asking again after the end stays false and clears the output, so no old token remains in
        // it.
        EXPECT_FALSE(t.NextToken(token));
        EXPECT_TRUE(token.IsEmpty());
    }
    StringTokenizer t(L"a|b", L"|");
    // Reset takes new text without a delimiter argument, and the earlier "|" does not carry over.
    t.Reset(L"x y");
    WStringEx token;
    ASSERT_TRUE(t.NextToken(token));
    EXPECT_EQ(std::wstring(L"x"), std::wstring(token)) << "reset splits at one space";
    // The text has two tokens but one has been taken, so the count is not the total.
    EXPECT_EQ(1, t.GetTokenCount());
}

TEST(SplitString, DropsEmptyPiecesAndTrims) {
    struct Case {
        const wchar_t* text;
        wchar_t delimiter;
        std::vector<std::wstring> pieces;
    } cases[] = {
        {L" a,,,b ", L',', {L"a", L"b"}},
        {L",,", L',', {}},
        {L"one", L',', {L"one"}},
        {L" x , \t, y\n", L',', {L"x", L"y"}},
        {L"", L',', {}},
    };
    for (const Case& c : cases) {
        // Pieces are trimmed before the empty check, so in " x , \t, y\n" the middle piece
        // disappears and x and y remain. The returned number covers the added pieces only, not the
        // entry already in the list.
        std::vector<WStringEx> list{WStringEx(L"kept")};
        int n = SplitString(c.text, c.delimiter, list);
        EXPECT_EQ(static_cast<int>(c.pieces.size()), n) << c.text;
        ASSERT_EQ(c.pieces.size() + 1, list.size()) << c.text;
        EXPECT_EQ(std::wstring(L"kept"), std::wstring(list[0])) << "appends, never clears";
        for (size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(c.pieces[i], std::wstring(list[i + 1])) << c.text;
    }
}

TEST(CPCUResult, MessagesJoinThePhraseAndTheDetail) {
    // The separator depends on the detail, not on the phrase: kind 0 has no phrase and still gives
    // " - fine", while kind 4 without detail ends with its phrase. Kinds 1 and 9 share one text.
    struct Case {
        CPCUResult result;
        const wchar_t* message;
    } cases[] = {
        {CPCUResult(), L""},
        {CPCUResult(0, L"fine"), L" - fine"},
        {CPCUResult(9), L"Uknown error occured"},
        {CPCUResult(1), L"Uknown error occured"},
        {CPCUResult(2, L"timeout"), L"No response from server - timeout"},
        {CPCUResult(3, L"could not create MSXML document"), L"Error using MSXML2 - could not create MSXML document"},
        {CPCUResult(4), L"Response is invalid XML"},
        {CPCUResult(5), L"Error extracting messages"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::wstring(c.message), std::wstring(c.result.GetMessage()));
}

}  // namespace
