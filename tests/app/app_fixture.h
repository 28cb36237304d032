#pragma once
// Starts the real capture program in this test process: a scratch profile (APPDATA, TEMP),
// the application object's whole start-up with the main sheet shown, and its shutdown at the
// end of the program. Link snarv_app_fixture (it defines the one application object) and the
// tests see CaptureApp(), the sheet and its pages.

#include "shell/capture_app.h"
#include "shell/main_sheet.h"

#include <afx/afx.h>

#include <functional>
#include <vector>

namespace apptest {

// The scratch folder of this test program (no trailing backslash): APPDATA and TEMP lie in it.
const CString& ScratchFolder();
// The settings file the program uses.
CString SettingsFilePath();
// The main sheet (fails the test when start-up did not succeed).
CapturePropertySheet& Sheet();
// Makes the page the active one, so that its window exists, and returns its window.
HWND ShowPage(CPropertyPage* page);
// Dispatches what is queued for this thread (for at most ms milliseconds).
void Pump(DWORD ms = 0);
// Clicks a button of a window the way the user does: BM_CLICK, then what it queued.
void Click(HWND dialog, int id);
// Selects an item of a combo box and sends the notifications a user's choice sends.
void ChooseComboItem(HWND dialog, int id, int index);

// Answers the message-box seam for a scope, recording the texts shown.
class MessageBoxAnswers {
public:
    explicit MessageBoxAnswers(int answer);
    ~MessageBoxAnswers();
    MessageBoxAnswers(const MessageBoxAnswers&) = delete;
    MessageBoxAnswers& operator=(const MessageBoxAnswers&) = delete;
    int Count() const;
    CString Last() const;
};

// Answers the file-exists notice from inside its modal loop for a scope: a timer of this
// thread finds the notice (the dialog with its "show again" box) and presses the button.
class FileExistsAnswer {
public:
    explicit FileExistsAnswer(int button);
    ~FileExistsAnswer();
    FileExistsAnswer(const FileExistsAnswer&) = delete;
    FileExistsAnswer& operator=(const FileExistsAnswer&) = delete;
    // How many notices were answered since the scope began.
    static int& Shown();

private:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD);
    UINT_PTR timer_ = 0;
};

// The visible window of this thread that holds the control (null when there is none).
HWND FindDialogWith(int controlId);

// Runs the steps, one per timer tick, on the dialog that the next modal loop of this thread
// shows (found by one of its controls). Steps left over when the dialog ends are not run.
class ModalScript {
public:
    using Step = std::function<void(HWND)>;
    ModalScript(int controlId, std::vector<Step> steps);
    ~ModalScript();
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;
    size_t StepsRun() const { return next_; }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    static inline ModalScript* current_ = nullptr;
    int controlId_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    bool busy_ = false;
    UINT_PTR timer_ = 0;
};

}  // namespace apptest
