#pragma once
// The record of one capture that every destination receives, and the clipboard, file and
// printer destinations with the packed DIB that the clipboard and the printer share.

#include <windows.h>

struct _RIMAGE;
struct __RPALETTE;
class FLTCLIPDATA;

// One record per capture, zero-filled when made; built from the settings record's current
// image by CapturePropertySheet::BuildCaptureOutput and freed (with its image) by
// CapturePropertySheet::DispatchCaptureOutputs. Each field is filled only for the
// destinations chosen.
struct CaptureOutput {
    _RIMAGE* Image;                       // the current image in the configured colour type
    wchar_t OutputFileName[MAX_PATH];     // file: the numbered file name to write
    wchar_t PrinterDeviceName[MAX_PATH];  // printer
    wchar_t PrinterDriverName[MAX_PATH];  // printer
    HGLOBAL DevMode;                      // printer: the settings' own DEVMODE (not copied)
    HGLOBAL DevNames;                     // printer: the settings' own DEVNAMES (not copied)
    int FilterId;                         // file
    wchar_t ProgId[MAX_PATH];             // application: the target application's ProgID
};

// Puts the record's image on the clipboard as CF_DIB, with the main window as the
// clipboard's owner. False (and the reason told to the user) when there is no image, the
// DIB cannot be made or a clipboard call fails.
bool CopyCaptureToClipboard(CaptureOutput* output);

// Fills the image part of the transfer record (size, resolution, bits, type, the constant
// fields and the main window as the filters' parent) and exports it through the program's
// filter manager. Returns what ExportClip answered.
int ExportRasterImage(FLTCLIPDATA* clip, _RIMAGE* image);

// Puts the image's colour table into the record (blue, green, red triples in a block from
// calloc that the caller frees). Grey and black-and-white images get a palette made here,
// which is returned for the caller to destroy; otherwise null (the image's own palette, or
// none, is used).
__RPALETTE* FillExportPalette(FLTCLIPDATA* clip, _RIMAGE* image);

// Prints the record's image at the top-left corner of one page, at the size it had on the
// screen. Returns the number of scan lines printed; 0 on failure.
int PrintCapture(CaptureOutput* output);

// The image as a packed DIB in movable global memory (header, colour table, bottom-up
// bits); null when it cannot be made. The caller owns it (the clipboard takes it over).
HGLOBAL ImageToPackedDib(_RIMAGE* image);

