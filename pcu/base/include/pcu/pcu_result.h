#pragma once
// CPCUResult: the result of a server exchange or an XML load: a code (0 success) and a detail.

// windows.h first: its GetMessage macro renames the method the same way for every includer.
#include <windows.h>

#include <pcu/wstring_ex.h>

class CPCUResult {
public:
    CPCUResult() = default;
    explicit CPCUResult(int code) : m_code(code) {}
    CPCUResult(int code, const wchar_t* detail) : m_code(code), m_detail(detail) {}

    int GetCode() const noexcept { return m_code; }
    const WStringEx& GetDetail() const noexcept { return m_detail; }
    // The code's phrase (none for 0), then " - " and the detail when there is one.
    WStringEx GetMessage() const;

private:
    int m_code = 0;
    WStringEx m_detail;
};
