#pragma once
// One HTTP/1.1 POST over Windows Sockets: a connection per request, connect, send and
// receive each bounded by a time-out, the answer read by HttpAnswerParser.

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessary {

struct HttpTimeouts {
    DWORD connectMs;
    DWORD sendMs;     // for the whole request
    DWORD receiveMs;  // for the whole answer
};

struct HttpPostRequest {
    std::wstring hostName;   // resolved and connected to
    uint16_t port = 80;
    std::string hostHeader;  // the Host header's value
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

enum class HttpOutcome {
    Answered,        // a complete answer of any status
    NoAddress,       // the host name did not resolve (or Winsock could not start)
    ConnectFailed,   // refused, unreachable or timed out
    SendFailed,      // the connection broke or timed out while sending
    ReceiveFailed,   // broke, timed out or ended early while receiving
    AnswerTooLarge,  // beyond the answer cap
    AnswerMalformed, // not an HTTP answer we can read
};

struct HttpAnswer {
    int status = 0;
    std::string contentType;
    std::string body;
};

HttpOutcome HttpPost(const HttpPostRequest& request, const HttpTimeouts& timeouts, HttpAnswer& answer);

}  // namespace tessary
