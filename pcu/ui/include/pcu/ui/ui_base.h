#pragma once
// IPCU_UIBase: the library's user-interface provider as a product core sees it. The product
// core never makes windows itself; it asks its provider, in this slot order.

#include <windows.h>

class IMessageData;
class IPCUEventSink;
class WPCUCoreBase;
class WPCUCoreMap;

// No virtual destructor: the provider is reference-counted and deletes itself.
class IPCU_UIBase {
public:
    // Folder and resource library file name (joined without a separator), two unused texts,
    // the core map.
    virtual BOOL Initialize(const wchar_t* folder, const wchar_t* resourceLibrary, const wchar_t* unused1,
                            const wchar_t* unused2, WPCUCoreMap* coreMap) = 0;
    // The new reference count.
    virtual LONG Release() = 0;
    virtual LONG AddRef() = 0;
    // Resource of type "M" with the integer id id + 104; size in/out in bytes.
    virtual BOOL LoadModeResource(HMODULE module, void* buffer, DWORD* size, int id) = 0;
    virtual int Reserved4(int, int) = 0;
    // 1 when the user closed the agreement with OK, else 0; the check-box state is written back.
    virtual int ShowLicenceAgreement(const wchar_t* agreementFile, int* checkState, HWND owner) = 0;
    virtual int ShowInfoMessage(int number, HWND owner) = 0;
    virtual int ShowConfirmMessage(HWND owner) = 0;
    virtual int ShowWarningMessage(HWND owner) = 0;
    virtual int ShowWizard(int wizardType, int* endCode, WPCUCoreBase* core, HWND owner, int startIndex,
                           const wchar_t* startStep) = 0;
    // Slots 10 and 11 belong to operations this library does not use; they keep their places.
    virtual void Reserved10() = 0;
    virtual void Reserved11() = 0;
    virtual HMODULE GetResourceModule() = 0;
    virtual void SetMessageData(IMessageData* messageData) = 0;
    virtual IMessageData* GetMessageData() = 0;
    virtual void SetEventSink(IPCUEventSink* sink) = 0;
    // -1 before the first wizard.
    virtual int GetWizardType() = 0;
    // The loaded resource library's full path (at most 260 characters, owned by the provider).
    virtual const wchar_t* GetResourcePath() = 0;
    virtual int ShowPCUDialog(const wchar_t* page, int* endCode, WPCUCoreBase* core, HWND owner) = 0;
    virtual int PCUHtmlBrowse(const wchar_t* url, int height, int width, int* endCode, WPCUCoreBase* core,
                              HWND owner) = 0;

protected:
    ~IPCU_UIBase() = default;
};
