// The connectivity probe behind IsInternetConnected: the system's connected state, else a
// short request to the root of the URL's server (with one retry after a dial attempt).

#include <pcu/messaging/server_reachable.h>

#include <pcu/messaging/http_transfer.h>

#include <wininet.h>
#include <versionhelpers.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace {

bool SystemConnectedState() {
    DWORD flags = 0;
    return ::InternetGetConnectedState(&flags, 0) != FALSE;
}

// Atomic, so the query can be exchanged while another thread is probing.
std::atomic<PCUConnectedStateQuery> g_connectedState{&SystemConnectedState};

struct InternetHandle {
    HINTERNET h = nullptr;
    ~InternetHandle() { Close(); }
    // Clearing the handle makes a second close harmless: the probe closes its session early and
    // the destructor runs later.
    void Close() {
        if (h) ::InternetCloseHandle(h);
        h = nullptr;
    }
};

}  // namespace

PCUConnectedStateQuery PCUSetConnectedStateQuery(PCUConnectedStateQuery query) {
    // Returns the former query so that a caller can put it back. Null restores the system's own,
    // so the stored pointer is never null and is called untested.
    return g_connectedState.exchange(query ? query : &SystemConnectedState);
}

// The stage counts the steps reached on top of the caller's value. From 0, a first request that
// fails leaves 3, and a retry that fails too leaves 7.
bool IsServerReachable(const wchar_t* url, int& stage, DWORD& error, DWORD& error2, bool retry) {
    try {
        if (g_connectedState.load()()) return true;
        if (!url) return false;
        ++stage;

        std::vector<wchar_t> canonical(2084);
        DWORD size = static_cast<DWORD>(canonical.size());
        if (!::InternetCanonicalizeUrlW(url, canonical.data(), &size, ICU_BROWSER_MODE)) {
            bool done = false;
            if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
                // After this error, size holds the length needed, so the buffer grows to it and
                // the call is repeated. If that fails as well, the URL is used as given.
                canonical.assign(size + 1, L'\0');
                size = static_cast<DWORD>(canonical.size());
                done = ::InternetCanonicalizeUrlW(url, canonical.data(), &size, ICU_BROWSER_MODE) != FALSE;
            }
            if (!done) canonical.assign(url, url + wcslen(url) + 1);
        }

        URL_COMPONENTSW parts{};
        parts.dwStructSize = sizeof parts;
        // Null pointers with nonzero lengths make the call point into canonical instead of
        // copying.
        parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = 1;
        if (!::InternetCrackUrlW(canonical.data(), 0, 0, &parts)) return false;
        if (parts.nScheme == INTERNET_SCHEME_FILE) return true;

        ++stage;
        InternetHandle session;
        session.h = ::InternetOpenW(L"IPM", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        if (!session.h) return true;

        // Only systems before Vista dial on their own when a request is made.
        std::optional<CDisableAutoDial> guard;
        if (!::IsWindowsVistaOrGreater()) guard.emplace();

        // The server's root: scheme://host:port/ of the URL.
        const WStringEx probe = MakeProbeUrl(canonical.data());
        if (probe.IsEmpty()) return false;

        DWORD timeout = 3000;
        ::InternetSetOptionW(session.h, INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
        ::InternetSetOptionW(session.h, INTERNET_OPTION_CONTROL_SEND_TIMEOUT, &timeout, sizeof timeout);
        ::InternetSetOptionW(session.h, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
        // Wine's requests wait on the receive time-out, not the control ones.
        ::InternetSetOptionW(session.h, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
        ::InternetSetOptionW(session.h, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);

        const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT |
                            INTERNET_FLAG_NO_AUTH | INTERNET_FLAG_NO_UI;
        // A handle is enough, since an error page such as 404 also proves that a server answered.
        // Redirects are not followed: the redirect itself is the answer.
        HINTERNET page = ::InternetOpenUrlW(session.h, probe, nullptr, 0, flags, 0);
        if (page) {
            ::InternetCloseHandle(page);
            return true;
        }
        ++stage;
        // Read before other calls can overwrite the thread's last error.
        error = ::GetLastError();
        error2 = error;
        if (!retry) return false;
        guard.reset();
        if (::InternetAttemptConnect(0) != ERROR_SUCCESS) return false;
        ++stage;
        session.Close();
        DWORD scratch = 0, scratch2 = 0;
        // The retry writes its errors to scratch variables, so the caller keeps those of the first
        // attempt. Passing false ends the recursion after one level.
        return IsServerReachable(url, stage, scratch, scratch2, false);
    } catch (...) {
        return false;
    }
}
