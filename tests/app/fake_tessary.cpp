// A stand-in for the font-identification client for the hand-off tests: UploadImage answers
// the status in SNARV_FAKE_UPLOAD_STATUS and copies the image it was given to
// SNARV_FAKE_UPLOAD_COPY, so the test sees what would have been sent.

#include <afx/afx.h>

#include <windows.h>

extern "C" __declspec(dllexport) int UploadImage(CString imagePath) {
    wchar_t value[32] = {};
    int status = 3;
    if (::GetEnvironmentVariableW(L"SNARV_FAKE_UPLOAD_STATUS", value, 32)) status = _wtoi(value);
    wchar_t copy[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"SNARV_FAKE_UPLOAD_COPY", copy, MAX_PATH)) ::CopyFileW(imagePath, copy, FALSE);
    return status;
}
