// The seams of the modal system dialogs: the real dialog unless a test answers it.

#include <afx/afxseams.h>

#include <atomic>

namespace {
// Atomic, so an answerer can be set on one thread while another opens a dialog.
std::atomic<AfxMessageBoxAnswerer> g_messageBox{nullptr};
std::atomic<AfxFileDialogAnswerer> g_fileDialog{nullptr};
std::atomic<AfxPrintDialogAnswerer> g_printDialog{nullptr};
}  // namespace

// The previous answerer is returned so the caller can put it back afterwards; passing nullptr
// brings back the real dialog.
AfxMessageBoxAnswerer AfxSetMessageBoxAnswerer(AfxMessageBoxAnswerer answerer) { return g_messageBox.exchange(answerer); }
AfxFileDialogAnswerer AfxSetFileDialogAnswerer(AfxFileDialogAnswerer answerer) { return g_fileDialog.exchange(answerer); }
AfxPrintDialogAnswerer AfxSetPrintDialogAnswerer(AfxPrintDialogAnswerer answerer) { return g_printDialog.exchange(answerer); }

int AfxShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags) {
    // The pointer is loaded once and kept in a local, so a change between the test and the call
    // cannot lead to a null call.
    if (AfxMessageBoxAnswerer answer = g_messageBox.load()) return answer(owner, text, caption, flags);
    return ::MessageBoxW(owner, text, caption, flags);
}

BOOL AfxShowFileDialog(OPENFILENAMEW* ofn, bool save) {
    // The answerer receives save as well, since one hook serves both the open and the save dialog.
    if (AfxFileDialogAnswerer answer = g_fileDialog.load()) return answer(ofn, save);
    return save ? ::GetSaveFileNameW(ofn) : ::GetOpenFileNameW(ofn);
}

BOOL AfxShowPrintDialog(PRINTDLGW* pd) {
    if (AfxPrintDialogAnswerer answer = g_printDialog.load()) return answer(pd);
    return ::PrintDlgW(pd);
}
