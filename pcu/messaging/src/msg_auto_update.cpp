// Auto-update messages: the parameter block of an "Update" message's detail file, the job's
// cancel and postponement tests, and the hand-off to the core that starts the download manager.

#include <pcu/messaging/msg_auto_update.h>

#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_interface.h>
#include <pcu/pcu_url.h>
#include <pcu/pcu_xml.h>

#include <shlwapi.h>

#include <atomic>
#include <new>

namespace {

// Decides whether an update job carried by a message may start, and hands its parameter block to
// the core. ProcessMessage tests cancellation and schedule by job id, reads the block from the
// detail file, lets the core prepare the job and, if that asks for sign-in, runs the installed
// sign-in test. LaunchJob gives the core the same cached block and handler to start the job,
// without repeating those tests. The sign-in test is shared by the whole process and answers false
// until PCUSetSignInTest installs another.
bool NotSignedIn(IPCUCore*) { return false; }

std::atomic<PCUSignInTest> g_signInTest{&NotSignedIn};

// The token whose value is the product core's id for the job's sign-in ids.
const wchar_t kSignInIdToken[] = L"<License>";

}  // namespace

// Returns the test that was in force, so a caller can put it back later; null restores the one
// that answers false.
PCUSignInTest PCUSetSignInTest(PCUSignInTest test) { return g_signInTest.exchange(test ? test : &NotSignedIn); }

namespace TBQPCU {

CMsgAutoUpdate::~CMsgAutoUpdate() { delete[] m_pBlock; }

// Path and block are cached in the object: once both are set, a later call with another
// relativePath still gives the first block. The object owns the block until its destructor.
bool CMsgAutoUpdate::ReadParamBlock(const wchar_t* relativePath) {
    if (m_detailPath.IsEmpty()) {
        wchar_t path[MAX_PATH] = {};
        lstrcpynW(path, m_messagesFolder, MAX_PATH);
        if (relativePath && *relativePath) ::PathAppendW(path, relativePath);
        m_detailPath = path;
        m_detailPath.Replace(L"/", L"\\");
    }
    if (m_pBlock) return true;
    int size = 0;
    wchar_t* none = nullptr;
    if (!ReadMarkedBlock(m_detailPath, "<qelm_params", "</qelm_params>", &none, size) || size < 0) return false;
    // One character more than the size reported, all zeroed: a block of 20 characters gets 21,
    // which leaves room for the ending null.
    wchar_t* buffer = new (std::nothrow) wchar_t[static_cast<size_t>(size) + 1]();
    if (!buffer) return false;
    int length = size + 1;
    if (!ReadMarkedBlock(m_detailPath, "<qelm_params", "</qelm_params>", &buffer, length)) {
        delete[] buffer;
        return false;
    }
    m_pBlock = buffer;
    m_blockLength = static_cast<DWORD>(length);
    return true;
}

WStringEx CMsgAutoUpdate::JobIdOf(IXMLDOMNode* message) const {
    if (!message) return WStringEx();
    try {
        return GetXmlNodeText(message, L"@id");
    } catch (...) {
        return WStringEx();
    }
}

bool CMsgAutoUpdate::IsJobCanceled(IXMLDOMNode* message) {
    const WStringEx id = JobIdOf(message);
    if (id.IsEmpty()) return false;
    CQelmJobInfo info;
    info.SetJobId(id);
    info.SetRootKey(m_rootKey);
    return info.IsCanceled();
}

// A message without an id is not canceled but is not due either, so ProcessMessage turns it down.
bool CMsgAutoUpdate::IsJobScheduleDue(IXMLDOMNode* message) {
    const WStringEx id = JobIdOf(message);
    if (id.IsEmpty()) return false;
    CQelmJobInfo info;
    info.SetJobId(id);
    info.SetRootKey(m_rootKey);
    return info.IsScheduleDue();
}

bool CMsgAutoUpdate::ProcessMessage(IXMLDOMNode* message, const wchar_t* relativePath, bool silent) {
    if (!message || IsJobCanceled(message) || !IsJobScheduleDue(message)) return false;
    if (!ReadParamBlock(relativePath) || !m_pBlock || !*m_pBlock || !m_pCore) return false;
    // False from the core means no sign-in is needed, so the job can go ahead at once.
    if (!m_pCore->PrepareQelmJob(&m_handler, m_pBlock, static_cast<int>(m_blockLength), m_detailPath, silent))
        return true;
    // The job needs sign-in.
    if (!m_pProductCore || !g_signInTest.load()(m_pProductCore)) return false;
    constexpr DWORD kCapacity = 4096;
    wchar_t id[kCapacity] = {};
    wcscpy(id, kSignInIdToken);
    DWORD size = kCapacity;
    if (!m_pProductCore->ReplaceTokens(id, &size, nullptr)) return false;
    return m_handler.IsSignInAppliedTo(id);
}

void CMsgAutoUpdate::LaunchJob(const wchar_t* relativePath, bool silent) {
    if (!ReadParamBlock(relativePath) || !m_pBlock || !m_pCore) return;
    m_pCore->LaunchQelmJob(&m_handler, m_pBlock, static_cast<int>(m_blockLength), m_detailPath, silent, true);
}

}  // namespace TBQPCU
