#pragma once
// Tessary.dll: the font-identification client. Its one export sends an image file to the
// font-identification service and opens the service's result page in the default browser.

#include <afx/afxstr.h>

#ifdef TESSARY_BUILDING
#define TESSARY_API __declspec(dllexport)
#else
#define TESSARY_API __declspec(dllimport)
#endif

// What UploadImage answers.
enum UploadStatus : int {
    UploadOutOfMemory = 0,  // the upload request could not be built from its parameters
    UploadSendFailed = 1,   // sending the upload or receiving its answer failed (network, HTTP
                            // error, SOAP fault, time-out, oversized answer)
    UploadSetupFailed = 2,  // no readable file, no client key, or the session request failed
    UploadSucceeded = 3,    // uploaded; the result page was opened
    UploadXmlFailed = 4,    // the request could not be written out or the answer not read
};

// Uploads the image file at imagePath (the library destroys its copy of the string) and,
// on success, opens the result page. Blocks the calling thread until the service answers or
// a time-out passes; shows nothing itself.
extern "C" TESSARY_API int UploadImage(CString imagePath);

// The export as GetProcAddress(module, "UploadImage") returns it.
using UploadImageProc = int (*)(CString imagePath);

// Settings, read from HKEY_CURRENT_USER and then HKEY_LOCAL_MACHINE under the product's
// registry key (INIGetRegistryProductKey):
//   FontServiceHost            REG_SZ     "host" or "host:port" of the service
//   FontServiceClientKey       REG_SZ     the client key the service issued; none built in
//   FontServiceTimeoutSeconds  REG_DWORD  1..3600: connect, send and receive time-out
#define TESSARY_HOST_VALUE L"FontServiceHost"
#define TESSARY_CLIENT_KEY_VALUE L"FontServiceClientKey"
#define TESSARY_TIMEOUT_VALUE L"FontServiceTimeoutSeconds"
