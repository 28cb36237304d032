#pragma once
// The font-identification destination: the size warning and shrink, the JPEG in the temporary
// folder, the client library loaded for one call, and the warnings for its answers.

#include <afx/afx.h>

#include <cstdint>

// What the client library's UploadImage answers (the program also uses 2 without an
// Internet connection and 4 when the library or its export is missing).
enum UploadStatus : int {
    UploadOutOfMemory = 0,
    UploadSendFailed = 1,
    UploadSetupFailed = 2,
    UploadSucceeded = 3,
    UploadXmlFailed = 4,
};

// The size warning (template 17): its text goes into the text control.
class CWTFErrorDialog : public CDialog {
public:
    CWTFErrorDialog(const wchar_t* text, CWnd* parent);
    ~CWTFErrorDialog() override;
    CString Text;

protected:
    BOOL OnInitDialog() override;
};

// The size an image of width x height is shrunk to so that it holds at most maxPixels
// pixels: x = sqrt(maxPixels x w / h), width trunc(x - 1), height trunc(width x h / w); each
// side at least 1 pixel. False when no shrink is needed (or the input is not an image).
bool FontIdentificationSize(int64_t width, int64_t height, int64_t maxPixels, SIZE* shrunk);

// The client library the destination loads: "Tessary.dll" in the program's folder unless a
// test chose another file (null: the real one again). Returns the previous choice.
CString SetFontIdentificationLibrary(const wchar_t* path);
// The full path of the library that will be loaded.
CString FontIdentificationLibraryPath();
// The temporary image of the last hand-off (removed when the hand-off ended).
CString LastFontIdentificationFile();
