// The parts of the compiler's COM support that mingw-w64 declares in comdef.h/comutil.h but
// ships no library for: the narrow/BSTR conversions and _com_issue_errorex.

#include <comdef.h>

#include <new>

namespace _com_util {

BSTR WINAPI ConvertStringToBSTR(const char* pSrc) {
    if (!pSrc) return nullptr;
    int chars = ::MultiByteToWideChar(CP_ACP, 0, pSrc, -1, nullptr, 0);
    if (chars <= 0) return nullptr;
    BSTR out = ::SysAllocStringLen(nullptr, static_cast<UINT>(chars - 1));
    if (!out) _com_issue_error(E_OUTOFMEMORY);
    ::MultiByteToWideChar(CP_ACP, 0, pSrc, -1, out, chars);
    return out;
}

char* WINAPI ConvertBSTRToString(BSTR pSrc) {
    if (!pSrc) return nullptr;
    int wideLen = static_cast<int>(::SysStringLen(pSrc));
    int bytes = ::WideCharToMultiByte(CP_ACP, 0, pSrc, wideLen, nullptr, 0, nullptr, nullptr);
    // comutil.h frees the result with delete[].
    char* out = new (std::nothrow) char[static_cast<size_t>(bytes > 0 ? bytes : 0) + 1];
    if (!out) _com_issue_error(E_OUTOFMEMORY);
    if (bytes > 0) ::WideCharToMultiByte(CP_ACP, 0, pSrc, wideLen, out, bytes, nullptr, nullptr);
    out[bytes > 0 ? bytes : 0] = '\0';
    return out;
}

}  // namespace _com_util

void WINAPI _com_issue_errorex(HRESULT hr, IUnknown* punk, REFIID riid) {
    IErrorInfo* info = nullptr;
    if (punk) {
        ISupportErrorInfo* support = nullptr;
        if (SUCCEEDED(punk->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) && support) {
            if (support->InterfaceSupportsErrorInfo(riid) == S_OK && ::GetErrorInfo(0, &info) != S_OK) info = nullptr;
            support->Release();
        }
    }
    // _com_error takes over the reference to the error information.
    _com_raise_error(hr, info);
}
