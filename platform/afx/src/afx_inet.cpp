// The internet session, HTTP connection and HTTP request classes: thin owners of WinINet
// handles that close them on every path and report failures through GetLastError.

#include <afx/afxinet.h>

#include <cstring>
#include <cwchar>

// Tries WinINet's own message table, then the system's, and last writes the bare number, so a
// usable buffer gets some text for an unknown code too.
void AfxInternetErrorText(DWORD error, wchar_t* buffer, DWORD capacity) {
    if (!buffer || capacity == 0) return;
    buffer[0] = L'\0';
    // The inserts are ignored because no arguments are passed for them.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                               ::GetModuleHandleW(L"wininet.dll"), error, 0, buffer, capacity, nullptr);
    if (n == 0)
        n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buffer,
                             capacity, nullptr);
    if (n == 0) {
        _snwprintf(buffer, capacity, L"Internet error %lu", static_cast<unsigned long>(error));
        // _snwprintf writes no terminator when the text fills the buffer.
        buffer[capacity - 1] = L'\0';
        return;
    }
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) buffer[--n] = L'\0';
}

// ---- AfxParseURL ----

BOOL AfxParseURLEx(const wchar_t* url, DWORD& serviceType, CString& server, CString& object, INTERNET_PORT& port,
                   CString& userName, CString& password, DWORD flags) {
    // The outputs are reset before anything can fail, so a FALSE return leaves no parts of an
    // earlier URL in them.
    serviceType = AFX_INET_SERVICE_UNK;
    server.Empty();
    object.Empty();
    userName.Empty();
    password.Empty();
    port = 0;
    if (!url) return FALSE;
    while (*url == L' ' || *url == L'\t') ++url;
    if (!*url) return FALSE;

    // Parts are written into buffers as long as the URL itself, which none can outgrow.
    const size_t length = wcslen(url);
    if (length >= 0x7FFFFFFF) return FALSE;
    // Room for the whole URL and its terminator.
    const DWORD capacity = static_cast<DWORD>(length + 2);
    CString host, path, extra, user, secret;
    URL_COMPONENTSW parts = {};
    parts.dwStructSize = sizeof(parts);
    // A buffer with a nonzero length asks InternetCrackUrlW to copy that part out; the length then
    // comes back as the characters written, without the terminator.
    parts.lpszHostName = host.GetBuffer(static_cast<int>(capacity));
    parts.dwHostNameLength = capacity;
    parts.lpszUrlPath = path.GetBuffer(static_cast<int>(capacity));
    parts.dwUrlPathLength = capacity;
    parts.lpszExtraInfo = extra.GetBuffer(static_cast<int>(capacity));
    parts.dwExtraInfoLength = capacity;
    parts.lpszUserName = user.GetBuffer(static_cast<int>(capacity));
    parts.dwUserNameLength = capacity;
    parts.lpszPassword = secret.GetBuffer(static_cast<int>(capacity));
    parts.dwPasswordLength = capacity;
    const BOOL cracked = ::InternetCrackUrlW(url, 0, flags, &parts);
    // Each buffer is released on failure too, with length 0, because a CString must not be left
    // between GetBuffer and ReleaseBuffer.
    host.ReleaseBuffer(cracked ? static_cast<int>(parts.dwHostNameLength) : 0);
    path.ReleaseBuffer(cracked ? static_cast<int>(parts.dwUrlPathLength) : 0);
    extra.ReleaseBuffer(cracked ? static_cast<int>(parts.dwExtraInfoLength) : 0);
    user.ReleaseBuffer(cracked ? static_cast<int>(parts.dwUserNameLength) : 0);
    secret.ReleaseBuffer(cracked ? static_cast<int>(parts.dwPasswordLength) : 0);
    if (!cracked) return FALSE;

    switch (parts.nScheme) {
    case INTERNET_SCHEME_HTTP: serviceType = AFX_INET_SERVICE_HTTP; break;
    case INTERNET_SCHEME_HTTPS: serviceType = AFX_INET_SERVICE_HTTPS; break;
    case INTERNET_SCHEME_FTP: serviceType = AFX_INET_SERVICE_FTP; break;
    case INTERNET_SCHEME_FILE: serviceType = AFX_INET_SERVICE_FILE; break;
    // Another scheme fails even though it was split; the outputs are still as reset above.
    default: return FALSE;
    }
    server = host;
    // The query lives in the extra part: "/a" and "?b=1" give "/a?b=1", ready to be sent as the
    // request's object.
    object = path + extra;
    if (object.IsEmpty() && serviceType != AFX_INET_SERVICE_FILE) object = L"/";
    // When the URL names no port, InternetCrackUrlW fills in the scheme's default, such as 80 for
    // HTTP.
    port = parts.nPort;
    userName = user;
    password = secret;
    return TRUE;
}

// For callers that need no credentials: a user name and password in the URL are split off and
// dropped.
BOOL AfxParseURL(const wchar_t* url, DWORD& serviceType, CString& server, CString& object, INTERNET_PORT& port) {
    CString user, password;
    return AfxParseURLEx(url, serviceType, server, object, port, user, password);
}

// ---- CInternetSession ----

CInternetSession::CInternetSession(const wchar_t* agent, DWORD context, DWORD accessType, const wchar_t* proxy,
                                   const wchar_t* proxyBypass, DWORD flags)
    : m_context(context) {
    // A failed open leaves the handle null. The constructor reports nothing, and later calls fail
    // with ERROR_INVALID_HANDLE.
    m_hSession = ::InternetOpenW(agent ? agent : L"", accessType, proxy, proxyBypass, flags);
}

CInternetSession::~CInternetSession() { Close(); }

// Can be called more than once: the null handle makes later calls, the destructor's included, do
// nothing.
void CInternetSession::Close() {
    if (m_hSession) {
        ::InternetCloseHandle(m_hSession);
        m_hSession = nullptr;
    }
}

BOOL CInternetSession::SetOption(DWORD option, DWORD value) {
    if (!m_hSession) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The value is passed by address with the size of a DWORD, so this serves only options that
    // take a DWORD.
    return ::InternetSetOptionW(m_hSession, option, &value, sizeof value);
}

CHttpConnection* CInternetSession::GetHttpConnection(const wchar_t* server, INTERNET_PORT port, const wchar_t* user,
                                                     const wchar_t* password) {
    // The zero keeps the connection from adding flags of its own to its requests.
    return GetHttpConnection(server, 0, port, user, password);
}

// Returns a new connection that the caller must delete, or null with the reason in GetLastError.
// The flags are not used for connecting; the connection keeps them for its requests.
CHttpConnection* CInternetSession::GetHttpConnection(const wchar_t* server, DWORD flags, INTERNET_PORT port,
                                                     const wchar_t* user, const wchar_t* password) {
    if (!m_hSession || !server) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HINTERNET connection = ::InternetConnectW(m_hSession, server, port, user, password, INTERNET_SERVICE_HTTP, 0,
                                              m_context);
    if (!connection) return nullptr;
    return new CHttpConnection(connection, flags, server, port);
}

// ---- CHttpConnection ----

CHttpConnection::CHttpConnection(HINTERNET connection, DWORD flags, const wchar_t* server, INTERNET_PORT port)
    : m_hConnection(connection), m_flags(flags), m_port(port) {
    wcsncpy(m_server, server, INTERNET_MAX_HOST_NAME_LENGTH);
}

CHttpConnection::~CHttpConnection() { Close(); }

void CHttpConnection::Close() {
    if (m_hConnection) {
        ::InternetCloseHandle(m_hConnection);
        m_hConnection = nullptr;
    }
}

// Returns a new request that the caller must delete. Nothing has been sent at this point: headers
// can still be added before SendRequest or SendRequestEx.
CHttpFile* CHttpConnection::OpenRequest(const wchar_t* verb, const wchar_t* object, const wchar_t* referer,
                                        DWORD context, const wchar_t** acceptTypes, const wchar_t* version,
                                        DWORD flags) {
    if (!m_hConnection) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const wchar_t* path = (object && *object) ? object : L"/";
    // The connection's flags join those of each request, so a connection made with
    // INTERNET_FLAG_SECURE makes all its requests secure.
    HINTERNET file = ::HttpOpenRequestW(m_hConnection, verb ? verb : L"GET", path, version, referer, acceptTypes,
                                        flags | m_flags, context);
    if (!file) return nullptr;
    // The request records the verb and path really used, after the defaults for null or empty
    // ones.
    return new CHttpFile(file, verb ? verb : L"GET", path);
}

// ---- CHttpFile ----

CHttpFile::CHttpFile(HINTERNET file, const wchar_t* verb, const wchar_t* object) : m_hFile(file) {
    wcsncpy(m_verb, verb, 15);
    const size_t n = wcslen(object);
    // A private copy, as the caller's string may not live as long as the request. The extra
    // character is the terminator, which the copy below includes.
    m_object = new wchar_t[n + 1];
    std::memcpy(m_object, object, (n + 1) * sizeof(wchar_t));
}

CHttpFile::~CHttpFile() {
    Close();
    delete[] m_object;
}

void CHttpFile::Close() {
    if (m_hFile) {
        ::InternetCloseHandle(m_hFile);
        m_hFile = nullptr;
    }
}

BOOL CHttpFile::AddRequestHeaders(const wchar_t* headers, DWORD modifiers, int length) {
    if (!m_hFile || !headers) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A negative length becomes -1, which tells WinINet to measure the zero-terminated headers
    // itself.
    return ::HttpAddRequestHeadersW(m_hFile, headers, length < 0 ? static_cast<DWORD>(-1) : static_cast<DWORD>(length),
                                    modifiers);
}

// Sends the headers and the whole body in one call. For a body sent in pieces use SendRequestEx,
// Write and EndRequest.
BOOL CHttpFile::SendRequest(const wchar_t* headers, DWORD headersLength, const void* optional, DWORD optionalLength) {
    if (!m_hFile) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Without headers their length must be 0, whatever the caller gave. The cast is needed because
    // the API takes a non-const body pointer.
    return ::HttpSendRequestW(m_hFile, headers, headers ? headersLength : 0, const_cast<void*>(optional),
                              optionalLength);
}

// Opens a request whose body follows through Write. Then EndRequest must be called before the
// response is read.
BOOL CHttpFile::SendRequestEx(DWORD totalLength, DWORD flags, DWORD context) {
    if (!m_hFile) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    INTERNET_BUFFERSW buffers{};
    buffers.dwStructSize = sizeof buffers;
    // Announces the size of the whole body, so the Write calls that follow should add up to it.
    buffers.dwBufferTotal = totalLength;
    return ::HttpSendRequestExW(m_hFile, &buffers, nullptr, flags, context);
}

BOOL CHttpFile::EndRequest(DWORD flags, DWORD context) {
    if (!m_hFile) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return ::HttpEndRequestW(m_hFile, nullptr, flags, context);
}

// Returns TRUE only when all bytes were taken. On failure an unknown part of the data may already
// have been sent, so the call cannot simply be repeated.
BOOL CHttpFile::Write(const void* buffer, DWORD count) {
    if (!m_hFile) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const char* p = static_cast<const char*>(buffer);
    while (count > 0) {
        DWORD written = 0;
        if (!::InternetWriteFile(m_hFile, p, count, &written)) return FALSE;
        // A success that took no bytes would repeat this loop for ever, so it counts as a write
        // error.
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        // If 4096 of 10000 bytes were taken, the next round starts 4096 bytes further on with 5904
        // left.
        p += written;
        count -= written;
    }
    return TRUE;
}

// Returns the bytes read, which may be fewer than asked for; 0 is the end of the data. Failure is
// the largest UINT, so test for it before using the result as a length.
UINT CHttpFile::Read(void* buffer, UINT count) {
    if (!m_hFile) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<UINT>(-1);
    }
    DWORD read = 0;
    if (!::InternetReadFile(m_hFile, buffer, count, &read)) return static_cast<UINT>(-1);
    return read;
}

BOOL CHttpFile::QueryInfoStatusCode(DWORD& status) const {
    DWORD size = sizeof status;
    status = 0;
    // The number flag makes WinINet deliver the status as a DWORD instead of text. On failure the
    // status stays 0.
    return ::HttpQueryInfoW(m_hFile, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
}

// On entry charCount is the buffer's size in characters; on success it is the text's length
// without the terminator. If the buffer is too small it becomes a size to retry with. Other
// failures leave it alone.
BOOL CHttpFile::QueryInfo(DWORD infoLevel, wchar_t* buffer, DWORD& charCount, DWORD* index) const {
    if (!m_hFile || !buffer || charCount == 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // For HTTP_QUERY_CUSTOM the buffer holds the header's name on the way in.
    DWORD bytes = charCount * sizeof(wchar_t);
    if (!::HttpQueryInfoW(m_hFile, infoLevel, buffer, &bytes, index)) {
        // Saved at once and set again below, so that the caller sees WinINet's reason.
        const DWORD error = ::GetLastError();
        // WinINet counts in bytes: 40 needed bytes become 20 characters, plus one to spare, so 21.
        if (error == ERROR_INSUFFICIENT_BUFFER) charCount = bytes / sizeof(wchar_t) + 1;
        buffer[0] = L'\0';
        ::SetLastError(error);
        return FALSE;
    }
    // 18 bytes of text are 9 characters.
    charCount = bytes / sizeof(wchar_t);
    return TRUE;
}

// Applies to this request alone, and like the session's version only to options that take a DWORD.
BOOL CHttpFile::SetOption(DWORD option, DWORD value) {
    if (!m_hFile) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return ::InternetSetOptionW(m_hFile, option, &value, sizeof value);
}
