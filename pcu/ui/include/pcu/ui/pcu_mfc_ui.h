/*
 * Implements the provider interface through which a product core asks for dialogs, the wizard and
 * the HTML browser. Initialize receives the resource folder, the library name and the core map,
 * while the message data and the event sink arrive through setters of their own. Lifetime goes
 * through AddRef and Release: the destructor is protected, so outside code can neither delete a
 * provider nor put one on the stack.
 */
#pragma once
// WPCUMFCUI: the library's user-interface provider. It loads the library's user-interface
// resource library, is shared by reference count between the cores it serves, and answers
// for the library's modal windows.

#include <pcu/ui/ui_base.h>

class WPCUMFCUI : public IPCU_UIBase {
public:
    WPCUMFCUI();

    // The folder and the file name are joined without a separator, so the folder has to bring its
    // own trailing backslash.
    BOOL Initialize(const wchar_t* folder, const wchar_t* resourceLibrary, const wchar_t* unused1,
                    const wchar_t* unused2, WPCUCoreMap* coreMap) override;
    LONG Release() override;
    LONG AddRef() override;
    BOOL LoadModeResource(HMODULE module, void* buffer, DWORD* size, int id) override;
    int Reserved4(int, int) override;
    int ShowLicenceAgreement(const wchar_t* agreementFile, int* checkState, HWND owner) override;
    int ShowInfoMessage(int number, HWND owner) override;
    int ShowConfirmMessage(HWND owner) override;
    int ShowWarningMessage(HWND owner) override;
    int ShowWizard(int wizardType, int* endCode, WPCUCoreBase* core, HWND owner, int startIndex,
                   const wchar_t* startStep) override;
    void Reserved10() override;
    void Reserved11() override;
    HMODULE GetResourceModule() override;
    void SetMessageData(IMessageData* messageData) override;
    IMessageData* GetMessageData() override;
    void SetEventSink(IPCUEventSink* sink) override;
    int GetWizardType() override;
    const wchar_t* GetResourcePath() override;
    int ShowPCUDialog(const wchar_t* page, int* endCode, WPCUCoreBase* core, HWND owner) override;
    int PCUHtmlBrowse(const wchar_t* url, int height, int width, int* endCode, WPCUCoreBase* core,
                      HWND owner) override;

    IPCUEventSink* GetEventSink() const { return m_pEventSink; }
    WPCUCoreMap* GetCoreMap() const { return m_pCoreMap; }

protected:
    // Only the last Release deletes the provider.
    virtual ~WPCUMFCUI();

private:
    wchar_t m_szResourcePath[260];
    HMODULE m_hResourceModule = nullptr;  // owned
    WPCUCoreMap* m_pCoreMap = nullptr;
    IMessageData* m_pMessageData = nullptr;
    IPCUEventSink* m_pEventSink = nullptr;
    int m_nWizardType = -1;
    // A new provider starts without a reference, so its first holder must call AddRef before its
    // Release can balance.
    volatile LONG m_nRefCount = 0;
};
