// The export: read the image, ask for a session, upload, and open the result page in the
// default browser when the service took the image. Nothing is shown and nothing is logged:
// the caller reports the status, and the client key never leaves the request.

#include "font_service_settings.h"
#include "wtf_proxy.h"

#include <tessary/tessary.h>
#include <tbqutl/tbqutl.h>

#include <win/com.h>
#include <win/handles.h>

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <new>
#include <vector>

namespace tessary {
namespace {

// The whole file, or false when it cannot be opened or read. Its length is a 32-bit count.
bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes) {
    win::KernelHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        return false;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 || size.QuadPart > 0xffffffffLL) return false;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        if (!::ReadFile(file.get(), bytes.data() + done, want, &read, nullptr)) return false;
        if (read == 0) break;  // the file shrank while being read: send what it holds now
        done += read;
    }
    bytes.resize(done);
    return true;
}

int Upload(WhatTheFontProxy& proxy, const FontServiceSettings& settings, const std::wstring& path,
           std::wstring& resultUrl) {
    if (path.empty()) return UploadSetupFailed;
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) return UploadSetupFailed;
    // No key configured: nothing to ask the service with.
    if (settings.clientKey.empty()) return UploadSetupFailed;

    std::wstring sessionId;
    const HRESULT hr = proxy.requestSessionID(settings.clientKey, std::nullopt, sessionId);
    proxy.sessionHeader.sessionID = sessionId;
    if (FAILED(hr)) return UploadSetupFailed;

    WTFSession session;
    const int status = proxy.uploadImageData(path, bytes.data(), bytes.size(), session);
    if (proxy.Address())
        if (auto url = ResultPageUrl(*proxy.Address(), session.id, session.server)) resultUrl = *url;
    return status;
}

}  // namespace
}  // namespace tessary

extern "C" int UploadImage(CString imagePath) {
    using namespace tessary;
    try {
        // COM for the XML reader and the shell, on a thread that may or may not have it already.
        win::ComApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        const FontServiceSettings settings = LoadFontServiceSettings(INIGetRegistryProductKey().GetString());
        WhatTheFontProxy proxy(settings);
        proxy.sessionHeader = {};
        std::wstring resultUrl;
        const int status = Upload(proxy, settings, std::wstring(imagePath.GetString(), imagePath.GetLength()), resultUrl);
        // Only a page on the service's own host is handed to the browser.
        if (status == UploadSucceeded && proxy.Address() && IsOnServiceHost(*proxy.Address(), resultUrl))
            ::ShellExecuteW(nullptr, nullptr, resultUrl.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return status;
    } catch (const std::bad_alloc&) {
        return UploadOutOfMemory;
    } catch (...) {
        // Nothing may cross the library boundary.
        return UploadSetupFailed;
    }
}
