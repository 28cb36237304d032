// The socket side of the HTTP client. Sockets are non-blocking and every wait goes through
// select with what is left of the phase's time-out, so a peer that stalls mid-answer cannot
// hold the caller longer than the time-out.

#include "http_client.h"

#include "http_answer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <win/handles.h>

#include <algorithm>

namespace tessary {
namespace {

// Sends one POST over a fresh connection and collects the answer: start Winsock, resolve the name,
// try the addresses in turn, send, then feed the received bytes to HttpAnswerParser until it
// reports an end state. Socket calls are tried first, and WaitFor is entered when they report
// WSAEWOULDBLOCK; the phase's Deadline is passed by reference, so retries draw on the same end
// time. In HttpPost the WinsockScope is declared first and so destroyed last, because closing the
// socket and freeing the address list need Winsock still started.
class WinsockScope {
public:
    WinsockScope() {
        WSADATA data;
        ok_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockScope() {
        if (ok_) ::WSACleanup();
    }
    WinsockScope(const WinsockScope&) = delete;
    WinsockScope& operator=(const WinsockScope&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

inline void CloseSocket(SOCKET s) noexcept { ::closesocket(s); }
inline void FreeAddresses(ADDRINFOW* a) noexcept { ::FreeAddrInfoW(a); }
using Socket = win::UniqueHandle<SOCKET, CloseSocket, INVALID_SOCKET>;
using Addresses = win::UniqueHandle<ADDRINFOW*, FreeAddresses>;

class Deadline {
public:
    explicit Deadline(DWORD ms) : end_(::GetTickCount64() + ms) {}
    // Milliseconds left, 0 once passed.
    DWORD Left() const {
        const ULONGLONG now = ::GetTickCount64();
        // The comparison comes first because the subtraction is unsigned and would wrap once the
        // end has passed. With 5000 ms given and 3200 ms spent, the result is 1800.
        return now >= end_ ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(end_ - now, 0x7fffffff));
    }

private:
    ULONGLONG end_;
};

enum class Wait { Ready, TimedOut, Failed };

// The socket also goes into the exception set because Winsock reports a failed non-blocking
// connect there and not as writable.
Wait WaitFor(SOCKET s, bool forWrite, const Deadline& deadline) {
    for (;;) {
        const DWORD left = deadline.Left();
        if (!left) return Wait::TimedOut;
        fd_set set, errors;
        // select overwrites the sets with its result, so they are rebuilt on each turn of the
        // loop.
        FD_ZERO(&set);
        FD_ZERO(&errors);
        FD_SET(s, &set);
        FD_SET(s, &errors);
        timeval tv{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
        const int n = ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &errors, &tv);
        if (n == SOCKET_ERROR) return Wait::Failed;
        if (n == 0) continue;  // the loop re-reads the time left
        if (FD_ISSET(s, &errors)) return Wait::Failed;
        return Wait::Ready;
    }
}

Socket Connect(const ADDRINFOW* address, const Deadline& deadline) {
    Socket s(::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
    if (!s) return {};
    u_long nonBlocking = 1;
    // Has to come before connect, which would otherwise block past the deadline. The mode stays
    // with the socket, and SendAll and Receive depend on it.
    if (::ioctlsocket(s.get(), FIONBIO, &nonBlocking) != 0) return {};
    if (::connect(s.get(), address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) return s;
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return {};
    if (WaitFor(s.get(), true, deadline) != Wait::Ready) return {};
    int error = 0, size = sizeof error;
    // Becoming writable ends the wait, but SO_ERROR holds the result of the attempt: 0 means
    // connected.
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0) return {};
    return s;
}

bool SendAll(SOCKET s, const std::string& bytes, const Deadline& deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take less than it is offered, so sent advances by its return value. 150000
        // bytes go out as 65536, 65536 and 18928 when each chunk is taken whole.
        const int chunk = static_cast<int>(std::min<size_t>(bytes.size() - sent, 64 * 1024));
        const int n = ::send(s, bytes.data() + sent, chunk, 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            if (WaitFor(s, true, deadline) != Wait::Ready) return false;
            continue;
        }
        return false;
    }
    return true;
}

HttpOutcome Receive(SOCKET s, const Deadline& deadline, HttpAnswer& answer) {
    HttpAnswerParser parser;
    char buffer[16 * 1024];
    for (;;) {
        const int n = ::recv(s, buffer, sizeof buffer, 0);
        HttpAnswerParser::State state;
        if (n > 0) {
            state = parser.Feed(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            // A close by the peer can be the proper end of a body, so the parser decides.
            // Malformed at this point means a truncated answer and is reported apart from bad
            // bytes in the stream.
            state = parser.Finish();
            if (state == HttpAnswerParser::State::Malformed) return HttpOutcome::ReceiveFailed;  // ended early
        } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
            if (WaitFor(s, false, deadline) != Wait::Ready) return HttpOutcome::ReceiveFailed;
            continue;
        } else {
            return HttpOutcome::ReceiveFailed;
        }
        switch (state) {
            // This continues the outer for loop, going back to recv.
            case HttpAnswerParser::State::NeedMore: continue;
            case HttpAnswerParser::State::TooLarge: return HttpOutcome::AnswerTooLarge;
            case HttpAnswerParser::State::Malformed: return HttpOutcome::AnswerMalformed;
            case HttpAnswerParser::State::Done:
                answer.status = parser.Status();
                answer.contentType = parser.ContentType();
                answer.body = parser.Body();
                return HttpOutcome::Answered;
        }
    }
}

}  // namespace

HttpOutcome HttpPost(const HttpPostRequest& request, const HttpTimeouts& timeouts, HttpAnswer& answer) {
    WinsockScope winsock;
    if (!winsock.ok()) return HttpOutcome::NoAddress;

    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const std::wstring port = std::to_wstring(request.port);
    ADDRINFOW* found = nullptr;
    if (::GetAddrInfoW(request.hostName.c_str(), port.c_str(), &hints, &found) != 0 || !found) return HttpOutcome::NoAddress;
    Addresses addresses(found);

    // One time-out for the whole connect, whichever address answers.
    const Deadline connectDeadline(timeouts.connectMs);
    Socket s;
    // Stops at the first address that connects. The deadline is shared, so an address that uses it
    // up leaves the later ones no time to wait.
    for (const ADDRINFOW* a = addresses.get(); a && !s; a = a->ai_next) s = Connect(a, connectDeadline);
    if (!s) return HttpOutcome::ConnectFailed;

    std::string message = "POST " + request.path + " HTTP/1.1\r\nHost: " + request.hostHeader + "\r\n";
    for (const auto& [name, value] : request.headers) message += name + ": " + value + "\r\n";
    message += "Content-Length: " + std::to_string(request.body.size()) + "\r\nConnection: close\r\n\r\n";
    message += request.body;
    // The Deadline is created here, so time spent on resolving and connecting does not shorten the
    // sending phase; receiving gets its own in the same way.
    if (!SendAll(s.get(), message, Deadline(timeouts.sendMs))) return HttpOutcome::SendFailed;
    return Receive(s.get(), Deadline(timeouts.receiveMs), answer);
}

}  // namespace tessary
