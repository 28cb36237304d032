// CPCUResult's message: the fixed phrase of its code and the detail.

#include <pcu/pcu_result.h>

WStringEx CPCUResult::GetMessage() const {
    WStringEx text;
    switch (m_code) {
        case 0: break;
        case 2: text = L"No response from server"; break;
        case 3: text = L"Error using MSXML2"; break;
        case 4: text = L"Response is invalid XML"; break;
        case 5: text = L"Error extracting messages"; break;
        default: text = L"Uknown error occured"; break;
    }
    if (!m_detail.IsEmpty()) {
        text += L" - ";
        text += m_detail;
    }
    return text;
}
