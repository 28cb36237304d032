// AfxParseURL over InternetCrackUrl: the four services it takes and what it refuses.

#include <afx/afxinet.h>

#include <gtest/gtest.h>

#include <string>

TEST(AfxParseURL, SplitsTheServicesItKnows) {
    struct Row {
        const wchar_t* url;
        DWORD service;
        const wchar_t* server;
        const wchar_t* object;
        INTERNET_PORT port;
    } rows[] = {
        {L"http://example.invalid/a/b.htm?x=1&y=2", AFX_INET_SERVICE_HTTP, L"example.invalid", L"/a/b.htm?x=1&y=2", 80},
        {L"http://example.invalid", AFX_INET_SERVICE_HTTP, L"example.invalid", L"/", 80},
        {L"HTTPS://secure.invalid:8443/p#frag", AFX_INET_SERVICE_HTTPS, L"secure.invalid", L"/p#frag", 8443},
        {L"https://secure.invalid/", AFX_INET_SERVICE_HTTPS, L"secure.invalid", L"/", 443},
        {L"ftp://files.invalid/pub/x.zip", AFX_INET_SERVICE_FTP, L"files.invalid", L"/pub/x.zip", 21},
        {L"  http://127.0.0.1:8080/q", AFX_INET_SERVICE_HTTP, L"127.0.0.1", L"/q", 8080},
        {L"file://C:\\dir\\p.htm", AFX_INET_SERVICE_FILE, L"", L"C:\\dir\\p.htm", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::wstring(row.url).size());
        DWORD service = 99;
        CString server = L"old", object = L"old";
        INTERNET_PORT port = 1;
        ASSERT_TRUE(AfxParseURL(row.url, service, server, object, port));
        EXPECT_EQ(service, row.service);
        EXPECT_STREQ(server, row.server);
        EXPECT_STREQ(object, row.object);
        EXPECT_EQ(port, row.port);
    }

    DWORD service = 0;
    CString server, object, user, password;
    INTERNET_PORT port = 0;
    ASSERT_TRUE(AfxParseURLEx(L"ftp://me:secret@files.invalid/x", service, server, object, port, user, password));
    EXPECT_STREQ(user, L"me");
    EXPECT_STREQ(password, L"secret");
    EXPECT_STREQ(server, L"files.invalid");
}

TEST(AfxParseURL, RefusesOtherSchemesAndDamagedText) {
    const wchar_t* refused[] = {
        L"pcucmd://Cancel?return=5", L"mailto:someone@example.invalid", L"javascript:alert(1)",
        L"res://snarv.dll/x.htm", L"not a url", L"", L"http//missing-colon.invalid/",
    };
    for (const wchar_t* url : refused) {
        SCOPED_TRACE(std::wstring(url).size());
        DWORD service = 99;
        CString server = L"old", object = L"old";
        INTERNET_PORT port = 1;
        EXPECT_FALSE(AfxParseURL(url, service, server, object, port));
        EXPECT_EQ(service, static_cast<DWORD>(AFX_INET_SERVICE_UNK));
        EXPECT_STREQ(server, L"");
        EXPECT_STREQ(object, L"");
    }
    DWORD service = 99;
    CString server, object;
    INTERNET_PORT port = 1;
    EXPECT_FALSE(AfxParseURL(nullptr, service, server, object, port));
}
