#pragma once
// The application destination: the capture goes onto the clipboard and a listed graphics
// application, started as a local automation server, is told to paste it and show itself.

#include <windows.h>

struct CaptureOutput;

// The two automation interfaces the target applications offer, and the objects reached
// through the second one. Their methods are called by position in the interface's table
// (0-2 IUnknown, 3-6 IDispatch, then the interface's own).
// {5D7A2E31-6C48-4B19-A2F0-8E3B91C4D726}
inline constexpr IID IID_ImageTargetInterfaceA = {
    0x5D7A2E31, 0x6C48, 0x4B19, {0xA2, 0xF0, 0x8E, 0x3B, 0x91, 0xC4, 0xD7, 0x26}};
// {C3E1900B-2F6D-4A85-B713-6D28A4E0F95B}
inline constexpr IID IID_ImageTargetInterfaceB = {
    0xC3E1900B, 0x2F6D, 0x4A85, {0xB7, 0x13, 0x6D, 0x28, 0xA4, 0xE0, 0xF9, 0x5B}};
// {C3E19024-2F6D-4A85-B713-6D28A4E0F95B}: what method 33 of the second interface returns.
inline constexpr IID IID_ImageTargetDocuments = {
    0xC3E19024, 0x2F6D, 0x4A85, {0xB7, 0x13, 0x6D, 0x28, 0xA4, 0xE0, 0xF9, 0x5B}};
// {C3E19040-2F6D-4A85-B713-6D28A4E0F95B}: what method 18 of the documents object returns.
inline constexpr IID IID_ImageTargetDocument = {
    0xC3E19040, 0x2F6D, 0x4A85, {0xB7, 0x13, 0x6D, 0x28, 0xA4, 0xE0, 0xF9, 0x5B}};

// Positions of the methods called.
enum ImageTargetMethod : int {
    TargetAPaste = 60,        // A: (out interface pointer), released at once
    TargetAShow = 30,         // A: (int -1)
    TargetBDocuments = 33,    // B: (out documents object)
    TargetBShow = 10,         // B: (int -1)
    DocumentsActive = 18,     // documents: (out document object)
    DocumentPaste = 40,       // document: (out interface pointer), released at once
};

// True when the ProgID is one of the target applications listed under
// HKLM\<product key>\Capture (a program of the program folder with a name and "ProgID").
bool IsListedTargetApplication(const wchar_t* progId);

// Copies the capture to the clipboard and hands it to the record's application. False only
// when the clipboard copy fails; an application that is not listed, not registered or does
// not start is reported to the user, and a failing automation call ends quietly, all with
// true (the image is on the clipboard).
bool SendCaptureToApplication(CaptureOutput* output);
