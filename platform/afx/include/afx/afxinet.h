#pragma once
// The internet session, HTTP connection and HTTP request classes over WinINet that the
// product-communication library's HTTP layer uses (a small MFC-like set of our own).

#include <afx/afxdef.h>
#include <afx/afxstr.h>

#include <wininet.h>

// Failures are reported by return value and GetLastError (exceptions never leave the DLL);
// AfxInternetErrorText turns the code into a text, WinINet's own texts included.
AFX_API void AfxInternetErrorText(DWORD error, wchar_t* buffer, DWORD capacity);

// The services AfxParseURL tells apart.
enum : DWORD {
    AFX_INET_SERVICE_UNK = 0,
    AFX_INET_SERVICE_FTP = 1,
    AFX_INET_SERVICE_HTTP = 3,
    AFX_INET_SERVICE_HTTPS = 0x1001,
    AFX_INET_SERVICE_FILE = 0x1002,
};

// Splits a URL with InternetCrackUrl: its service, server, object (path with the query, "/"
// for a server URL without one) and port (the scheme's default when none is written). TRUE
// only for well-formed http, https, ftp and file URLs; for any other the service is
// AFX_INET_SERVICE_UNK and the answer FALSE.
AFX_API BOOL AfxParseURL(const wchar_t* url, DWORD& serviceType, CString& server, CString& object,
                         INTERNET_PORT& port);
// The same, with the user name and password the URL carries (empty when none).
AFX_API BOOL AfxParseURLEx(const wchar_t* url, DWORD& serviceType, CString& server, CString& object,
                           INTERNET_PORT& port, CString& userName, CString& password, DWORD flags = 0);

class CHttpFile;
class CHttpConnection;

// One WinINet session (InternetOpen); closes its handle, and so every handle opened from
// it, when it is closed or destroyed.
class AFX_API CInternetSession {
public:
    CInternetSession(const wchar_t* agent, DWORD context = 1, DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG,
                     const wchar_t* proxy = nullptr, const wchar_t* proxyBypass = nullptr, DWORD flags = 0);
    virtual ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    BOOL IsOpen() const noexcept { return m_hSession != nullptr; }
    HINTERNET GetHandle() const noexcept { return m_hSession; }
    operator HINTERNET() const noexcept { return m_hSession; }
    BOOL SetOption(DWORD option, DWORD value);
    // A new connection object (delete it, or let Close of the session end its handle), or
    // null with the error in GetLastError.
    CHttpConnection* GetHttpConnection(const wchar_t* server, INTERNET_PORT port = INTERNET_INVALID_PORT_NUMBER,
                                       const wchar_t* user = nullptr, const wchar_t* password = nullptr);
    CHttpConnection* GetHttpConnection(const wchar_t* server, DWORD flags, INTERNET_PORT port,
                                       const wchar_t* user = nullptr, const wchar_t* password = nullptr);
    virtual void Close();

private:
    HINTERNET m_hSession = nullptr;
    DWORD m_context;
};

// One connection to an HTTP server (InternetConnect).
class AFX_API CHttpConnection {
public:
    virtual ~CHttpConnection();
    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;

    HINTERNET GetHandle() const noexcept { return m_hConnection; }
    operator HINTERNET() const noexcept { return m_hConnection; }
    // A new request object (HttpOpenRequest), or null. The connection's flags (given when
    // it was made) are added to the given ones.
    CHttpFile* OpenRequest(const wchar_t* verb, const wchar_t* object, const wchar_t* referer = nullptr,
                           DWORD context = 1, const wchar_t** acceptTypes = nullptr, const wchar_t* version = nullptr,
                           DWORD flags = INTERNET_FLAG_EXISTING_CONNECT);
    virtual void Close();

private:
    friend class CInternetSession;
    CHttpConnection(HINTERNET connection, DWORD flags, const wchar_t* server, INTERNET_PORT port);
    HINTERNET m_hConnection;
    DWORD m_flags;
    wchar_t m_server[INTERNET_MAX_HOST_NAME_LENGTH + 1] = {};
    INTERNET_PORT m_port;
};

// One HTTP request and its answer.
class AFX_API CHttpFile {
public:
    virtual ~CHttpFile();
    CHttpFile(const CHttpFile&) = delete;
    CHttpFile& operator=(const CHttpFile&) = delete;

    HINTERNET GetHandle() const noexcept { return m_hFile; }
    operator HINTERNET() const noexcept { return m_hFile; }
    // length -1: the text is zero-terminated.
    BOOL AddRequestHeaders(const wchar_t* headers, DWORD modifiers = HTTP_ADDREQ_FLAG_ADD_IF_NEW, int length = -1);
    BOOL SendRequest(const wchar_t* headers = nullptr, DWORD headersLength = 0, const void* optional = nullptr,
                     DWORD optionalLength = 0);
    // Starts a request whose body follows through Write, announcing its total length.
    BOOL SendRequestEx(DWORD totalLength, DWORD flags = HSR_INITIATE, DWORD context = 1);
    BOOL EndRequest(DWORD flags = 0, DWORD context = 1);
    // Writes the whole buffer; false when the connection took less.
    BOOL Write(const void* buffer, DWORD count);
    // Bytes read (0 at the end of the answer), or (UINT)-1 on failure with GetLastError set.
    UINT Read(void* buffer, UINT count);
    BOOL QueryInfoStatusCode(DWORD& status) const;
    // The text of one header or query (HTTP_QUERY_*); false when it is absent.
    BOOL QueryInfo(DWORD infoLevel, wchar_t* buffer, DWORD& charCount, DWORD* index = nullptr) const;
    BOOL SetOption(DWORD option, DWORD value);
    const wchar_t* GetVerb() const noexcept { return m_verb; }
    const wchar_t* GetObjectPath() const noexcept { return m_object; }
    virtual void Close();

private:
    friend class CHttpConnection;
    CHttpFile(HINTERNET file, const wchar_t* verb, const wchar_t* object);
    HINTERNET m_hFile;
    wchar_t m_verb[16] = {};
    wchar_t* m_object = nullptr;
};
