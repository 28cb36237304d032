#pragma once
// Seams for the three kinds of modal system dialog the program shows: message boxes, file
// dialogs and printer dialogs. Every caller goes through these functions; production runs
// the real dialog, a test replaces the answerer for its own run and puts the old one back.

#include <afx/afxdef.h>

#include <commdlg.h>

// Answers a message box: the text, the caption (may be null), the MB_* flags and the owner.
// Returns what MessageBoxW would (IDOK, IDYES, ...).
using AfxMessageBoxAnswerer = int (*)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags);
// Answers GetOpenFileNameW (save false) or GetSaveFileNameW (save true).
using AfxFileDialogAnswerer = BOOL (*)(OPENFILENAMEW* ofn, bool save);
// Answers PrintDlgW.
using AfxPrintDialogAnswerer = BOOL (*)(PRINTDLGW* pd);

// Each setter installs an answerer (null: the real dialog again) and returns the previous one.
AFX_API AfxMessageBoxAnswerer AfxSetMessageBoxAnswerer(AfxMessageBoxAnswerer answerer);
AFX_API AfxFileDialogAnswerer AfxSetFileDialogAnswerer(AfxFileDialogAnswerer answerer);
AFX_API AfxPrintDialogAnswerer AfxSetPrintDialogAnswerer(AfxPrintDialogAnswerer answerer);

// The calls themselves.
AFX_API int AfxShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags);
AFX_API BOOL AfxShowFileDialog(OPENFILENAMEW* ofn, bool save);
AFX_API BOOL AfxShowPrintDialog(PRINTDLGW* pd);
