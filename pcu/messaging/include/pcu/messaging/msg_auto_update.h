#pragma once
// An auto-update message handed to the download manager: its detail file's "qelm_params"
// block is read, the job's cancel flag and postponement are checked, and the core launches it.

#include <windows.h>
#include <msxml2.h>

#include <pcu/messaging/qelm_job.h>
#include <pcu/wstring_ex.h>

class WPCUCoreBase;
class IPCUCore;

// The product core's test whether its user is signed in, which the library does not describe.
// The default answers "not signed in", so a job that needs sign-in never starts from an answer;
// a host that signs its users in sets its own. Null restores the default; the previous test is
// returned.
using PCUSignInTest = bool (*)(IPCUCore* productCore);
PCUSignInTest PCUSetSignInTest(PCUSignInTest test);

namespace TBQPCU {

class CMsgAutoUpdate {
public:
    CMsgAutoUpdate() = default;
    virtual ~CMsgAutoUpdate();
    CMsgAutoUpdate(const CMsgAutoUpdate&) = delete;
    CMsgAutoUpdate& operator=(const CMsgAutoUpdate&) = delete;

    void SetCore(WPCUCoreBase* core) { m_pCore = core; }
    void SetProductCore(IPCUCore* productCore) { m_pProductCore = productCore; }
    void SetRootKey(const wchar_t* rootKey) { m_rootKey = rootKey; }
    void SetMessagesFolder(const wchar_t* folder) { m_messagesFolder = folder; }
    // Builds the detail path once (messages folder + relative path) and reads the block once.
    bool ReadParamBlock(const wchar_t* relativePath);
    bool IsJobCanceled(IXMLDOMNode* message);
    bool IsJobScheduleDue(IXMLDOMNode* message);
    // True when the message's job is to be launched now. A job that needs sign-in is launched
    // only when the product core's user is signed in and the job's sign-in ids take in the
    // core's id (its "<License>" token: the product's id toward the maker's services).
    bool ProcessMessage(IXMLDOMNode* message, const wchar_t* relativePath, bool silent);
    // Hands the block to the core, which writes the parameter file and starts the manager
    // without waiting.
    void LaunchJob(const wchar_t* relativePath, bool silent);
    WStringEx GetDetailPath() const { return m_detailPath; }
    const wchar_t* GetBlock() const { return m_pBlock; }

private:
    WStringEx JobIdOf(IXMLDOMNode* message) const;

    WPCUCoreBase* m_pCore = nullptr;   // not owned
    IPCUCore* m_pProductCore = nullptr;  // not owned
    WStringEx m_rootKey;
    WStringEx m_messagesFolder;
    WStringEx m_detailPath;
    wchar_t* m_pBlock = nullptr;
    DWORD m_blockLength = 0;
    CQelmParamHandler m_handler;
};

}  // namespace TBQPCU
