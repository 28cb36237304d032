#pragma once
// The generic container dialog: one content page of the library inside the fixed container
// "ui/genericcontainer.htm", with the wizard's watchdogs and commands but no workflow.

#include <pcu/ui/wizard_dialog.h>
#include <pcu/wstring_ex.h>

class CPCUGenericDialog : public CPCUWizard {
public:
    CPCUGenericDialog(WPCUCoreMap* coreMap, WPCUCoreBase* core, IMessageData* messageData, HMODULE resourceModule,
                      HWND owner);

    // The container under the workflow folder becomes the page; false without a provider or
    // a folder.
    bool SetContent(const wchar_t* contentUrl);

    void OnDocumentComplete(IWebBrowser2* browser, const wchar_t* url) override;
    void OnTimer(UINT_PTR id) override;
    BOOL OnPCUCommand(const CPCUCommand& command) override;

    const wchar_t* GetContainerPath() const { return m_strContainerPath; }
    const wchar_t* GetContentURL() const { return m_strContentURL; }

private:
    WStringEx m_strContainerPath;
    WStringEx m_strContentURL;
};
