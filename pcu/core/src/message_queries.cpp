// The front object's message queries and commands: lookups by id in the current messages
// document, attribute and content-file copy-outs, forwards to the message data object, token
// replacement, the message-center sequencer and the script object's calls.

#include <pcu/cmessaging_system.h>

#include <pcu/front_utilities.h>
#include <pcu/messaging/message_data.h>
#include <pcu/messaging/message_document.h>
#include <pcu/messaging/msg_sequencer.h>
#include <pcu/pcu_core_base.h>
#include <pcu/pcu_core_map.h>
#include <pcu/pcu_event_sink.h>
#include <pcu/pcu_registry.h>
#include <pcu/pcu_xml.h>
#include <pcu/ui/html_dialogs.h>
#include <pcu/ui/message_page.h>

#include <msxml2.h>
#include <shlwapi.h>

#include <cstring>

namespace {

// The standard copy-out: copied when the text and its terminator fit; else the size becomes
// the length plus one.
bool CopyOut(const WStringEx& text, wchar_t* buffer, DWORD* size) {
    // Without a size there is neither a capacity to test nor a place for the needed length.
    if (!size) return false;
    const DWORD length = static_cast<DWORD>(text.GetLength());
    // With "abc", a size of 4 copies and stays 4, while a size of 3 copies nothing and becomes 4.
    // Callers that promise the length on success too set it themselves afterwards.
    if (buffer && *size > length) {
        std::memcpy(buffer, static_cast<const wchar_t*>(text), (length + 1) * sizeof(wchar_t));
        return true;
    }
    *size = length + 1;
    return false;
}

// The node's text at an XPath; empty when nothing matches or the engine refuses it.
WStringEx NodeText(IXMLDOMNode* node, const wchar_t* xpath) {
    if (!node) return WStringEx();
    try {
        return GetXmlNodeText(node, xpath);
    } catch (...) {
        // Exceptions stop here, so callers see a failed lookup as an empty text, the same as an
        // empty node.
        return WStringEx();
    }
}

// The present flag tells a missing attribute from an empty one, as both return an empty text.
WStringEx AttributeOf(IXMLDOMNode* node, const wchar_t* name, bool& present) {
    present = false;
    if (!node || !name) return WStringEx();
    win::ComPtr<IXMLDOMElement> element;
    if (FAILED(node->QueryInterface(IID_IXMLDOMElement, element.put_void())) || !element) return WStringEx();
    win::Bstr attributeName(name);
    VARIANT value;
    ::VariantInit(&value);
    WStringEx text;
    // MSXML answers S_FALSE for an attribute that does not exist, so a test with SUCCEEDED would
    // not be enough here.
    if (element->getAttribute(attributeName.get(), &value) == S_OK && value.vt == VT_BSTR) {
        present = true;
        text = value.bstrVal;
    }
    ::VariantClear(&value);
    return text;
}

// A null list and a failed call both count as empty, so index checks against the result need no
// null test of their own.
long ListLength(IXMLDOMNodeList* list) {
    long length = 0;
    if (!list || FAILED(list->get_length(&length))) return 0;
    return length;
}

}  // namespace

// Returns null for a null id, or while no document is loaded. The caller must release a node it
// gets, as the methods below do.
IXMLDOMNode* CMessagingSystem::FindMessage(const wchar_t* messageId) {
    if (!messageId) return nullptr;
    TBQPCU::CPCUScopedLock lock(m_lock);
    if (!m_pMessages) return nullptr;
    return SelectMessageNode(m_pMessages, messageId);
}

void CMessagingSystem::ReloadMessages() {
    // Without the data object nothing is swapped and the current document stays.
    if (!m_pMessageData) return;
    // Loaded outside the lock; only the swap is guarded.
    IXMLDOMDocument* document = m_pMessageData->LoadMessages();
    IXMLDOMDocument* previous = nullptr;
    {
        TBQPCU::CPCUScopedLock lock(m_lock);
        previous = m_pMessages;
        // The result is taken even when it is null; lookups by id then find nothing until a later
        // reload.
        m_pMessages = document;
    }
    // The old document is released after the swap and outside the lock, when the member no longer
    // points to it.
    if (previous) previous->Release();
}

IXMLDOMNodeList* CMessagingSystem::SelectMessages(const wchar_t* messageType, bool filtered, const wchar_t* context) {
    if (!m_pMessageData) return nullptr;
    // A null type is passed on as an empty one, so callers may use either.
    return m_pMessageData->SelectMessages(messageType ? messageType : L"", filtered, nullptr, context);
}

IXMLDOMNodeList* CMessagingSystem::SelectMessagesByAttribute(IXMLDOMNodeList* list, const wchar_t* attribute,
                                                             const wchar_t* value) {
    return m_pMessageData ? m_pMessageData->SelectMessagesByAttribute(list, attribute, value) : nullptr;
}

IXMLDOMNodeList* CMessagingSystem::GetPushMessages(int displayType, bool filtered) {
    return m_pMessageData ? m_pMessageData->GetPushMessages(displayType, filtered) : nullptr;
}

void CMessagingSystem::SetDoNotDisplay(const wchar_t* messageId) {
    if (m_pMessageData && messageId) m_pMessageData->SetDoNotDisplay(messageId);
}

int CMessagingSystem::CountMessages(const wchar_t* messageType, bool unfiltered) {
    return m_pMessageData ? m_pMessageData->CountMessages(messageType, unfiltered) : 0;
}

// Narrows the filtered list of every type to one context. The intermediate list is released here
// and the result belongs to the caller.
IXMLDOMNodeList* CMessagingSystem::SelectContextMessages(const wchar_t* contextId) {
    if (!m_pMessageData) return nullptr;
    IXMLDOMNodeList* all = SelectMessages(L"", true, nullptr);
    if (!all) return nullptr;
    IXMLDOMNodeList* selected = m_pMessageData->SelectMessagesForContext(all, contextId);
    all->Release();
    return selected;
}

// Counts the very list that SelectContextMessages returns, so the number and the list follow the
// same filtering.
int CMessagingSystem::CountContextMessages(const wchar_t* contextId) {
    if (!m_pMessageData) return 0;
    IXMLDOMNodeList* list = SelectContextMessages(contextId);
    const int count = static_cast<int>(ListLength(list));
    if (list) list->Release();
    return count;
}

BSTR CMessagingSystem::GetMessageFilePath(const wchar_t* relativeName) {
    return m_pMessageData ? m_pMessageData->GetMessageFilePath(relativeName) : nullptr;
}

bool CMessagingSystem::GetMessagesFolder(wchar_t* buffer, DWORD* size) {
    return m_pMessageData ? m_pMessageData->GetMessagesFolder(buffer, size) : false;
}

bool CMessagingSystem::GetPolicy(const wchar_t* name, wchar_t* buffer, DWORD* size) {
    return m_pMessageData ? m_pMessageData->GetPolicy(name, buffer, size) : false;
}

bool CMessagingSystem::SetPolicy(const wchar_t* name, const wchar_t* value, bool machineWide) {
    return m_pMessageData ? m_pMessageData->SetPolicy(name, value, machineWide) : false;
}

void CMessagingSystem::TrackActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* activity) {
    if (m_pMessageData) m_pMessageData->TrackActivity(messageId, source, activity);
}

bool CMessagingSystem::HasActivity(const wchar_t* messageId, const wchar_t* source, const wchar_t* activity) {
    return m_pMessageData ? m_pMessageData->HasActivity(messageId, source, activity) : false;
}

bool CMessagingSystem::IsOnline() { return m_pMessageData ? m_pMessageData->IsOnline() : false; }

int CMessagingSystem::HtmlBrowse(const wchar_t* key, const wchar_t* url, int height, int width, HWND owner) {
    // -1 stands for a missing core map; otherwise the dialog's own result is passed through.
    return m_pCoreMap ? m_pCoreMap->PCUHtmlBrowse(key, url, height, width, owner) : -1;
}

void CMessagingSystem::SetAppContext(const wchar_t* appContext) {
    if (!m_pMessageData) return;
    TBQPCU::CPCUScopedLock lock(m_lock);
    m_pMessageData->SetAppContext(appContext);
    // The sequencer is reset under the same lock as the change, so a thread asking for the next
    // message through GetSequencer cannot get in between the two steps.
    if (m_pSequencer) m_pSequencer->Reset();
}

CPCUMessagePage* CMessagingSystem::CreateMessagePage(IPCUHTMLDialog* pageHost) {
    // Gives null when memory runs out, since the allocation does not throw. The page is not kept
    // in a member here.
    return new (std::nothrow) CPCUMessagePage(m_pCoreMap, pageHost, nullptr, m_pMessageData, L"");
}

// False has two meanings: a missing attribute leaves the size alone, while a buffer that is too
// small sets it to the length needed.
bool CMessagingSystem::GetMessageAttribute(IXMLDOMNode* message, const wchar_t* attribute, wchar_t* buffer,
                                           DWORD* size) {
    bool present = false;
    const WStringEx text = AttributeOf(message, attribute, present);
    return present && CopyOut(text, buffer, size);
}

bool CMessagingSystem::GetMessageAttributeById(const wchar_t* messageId, const wchar_t* attribute, wchar_t* buffer,
                                               DWORD* size) {
    IXMLDOMNode* node = FindMessage(messageId);
    if (!node) return false;
    const bool ok = GetMessageAttribute(node, attribute, buffer, size);
    node->Release();
    return ok;
}

bool CMessagingSystem::GetContentAttribute(const wchar_t* messageId, const wchar_t* contentType,
                                           const wchar_t* attribute, wchar_t* buffer, DWORD* size) {
    // A buffer is required here, so unlike GetMessageAttribute this cannot be called with null to
    // ask for the length.
    if (!m_pMessageData || !messageId || !contentType || !attribute || !buffer) return false;
    IXMLDOMNode* node = FindMessage(messageId);
    if (!node) return false;
    const bool ok = m_pMessageData->GetContentAttribute(node, contentType, attribute, buffer, size);
    node->Release();
    return ok;
}

bool CMessagingSystem::GetPreferredContentAttribute(const wchar_t* messageId, const wchar_t* attribute,
                                                    wchar_t* buffer, DWORD* size) {
    if (!m_pMessageData || !messageId || !attribute || !buffer) return false;
    IXMLDOMNode* node = FindMessage(messageId);
    if (!node) return false;
    const bool ok = m_pMessageData->GetPreferredContentAttribute(node, attribute, buffer, size);
    node->Release();
    return ok;
}

// The index counts from zero in the list chosen by type and filter. Whenever a node is found the
// size becomes the id's length plus one, on success too; with an index out of range it stays as it
// was.
bool CMessagingSystem::GetMessageIdAt(const wchar_t* messageType, int index, wchar_t* buffer, DWORD* size,
                                      bool unfiltered) {
    if (!size) return false;
    // SelectMessages takes the opposite flag, hence the negation.
    IXMLDOMNodeList* list = SelectMessages(messageType, !unfiltered, nullptr);
    if (!list) return false;
    bool ok = false;
    win::ComPtr<IXMLDOMNode> node;
    if (index >= 0 && index < ListLength(list) && SUCCEEDED(list->get_item(index, node.put())) && node) {
        bool present = false;
        const WStringEx id = AttributeOf(node.get(), L"id", present);
        ok = CopyOut(id, buffer, size);
        *size = static_cast<DWORD>(id.GetLength()) + 1;
    }
    list->Release();
    return ok;
}

// The full path of a message's content file, through the one local-path resolver.
bool CMessagingSystem::ContentPath(const wchar_t* messageId, const wchar_t* contentType, WStringEx& path) {
    IXMLDOMNode* node = FindMessage(messageId);
    if (!node) return false;
    WStringEx xpath;
    // Picks the local path of the content element with this type; for "body" the query is
    // contents/content[@type='body']/@localpath.
    xpath.Format(L"contents/content[@type='%s']/@localpath", contentType);
    const WStringEx local = NodeText(node, xpath);
    // The node is released before the checks that follow, so each early return below leaves
    // nothing held.
    node->Release();
    if (local.IsEmpty()) return false;
    wchar_t folder[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!GetMessagesFolder(folder, &size)) return false;
    return PCUResolveMessageLocalPath(folder, local, path);
}

// Returns 0 when the text was copied, 1 when there is none and 27 when the buffer is too small.
// Text held in the document wins; the first line of the body's file is used when that is empty.
int CMessagingSystem::GetMessageBodyText(const wchar_t* messageType, int index, wchar_t* buffer, DWORD* size) {
    if (!size) return 1;
    // The list is unfiltered, so an index matches the one in GetMessageIdAt only when that is
    // called with unfiltered set.
    IXMLDOMNodeList* list = SelectMessages(messageType, false, nullptr);
    if (!list) return 1;
    win::ComPtr<IXMLDOMNode> node;
    const bool found = index >= 0 && index < ListLength(list) && SUCCEEDED(list->get_item(index, node.put())) && node;
    // The node holds its own reference and stays usable after the list is gone.
    list->Release();
    if (!found) return 1;
    WStringEx text = NodeText(node.get(), L"contents/content[@type='body']");
    if (text.IsEmpty()) {
        const WStringEx local = NodeText(node.get(), L"contents/content[@type='body']/@localpath");
        wchar_t folder[MAX_PATH] = {};
        DWORD folderSize = MAX_PATH;
        WStringEx path;
        // The path and the folder are needed before the file can be read; if any step fails the
        // text stays empty and the answer is 1.
        if (!local.IsEmpty() && GetMessagesFolder(folder, &folderSize) &&
            PCUResolveMessageLocalPath(folder, local, path))
            PCUReadFirstLineUtf8(path, text);
    }
    if (text.IsEmpty()) return 1;
    const DWORD length = static_cast<DWORD>(text.GetLength());
    // The capacity is saved first because the size is overwritten with the needed length. With 5
    // characters and a size of 5, the caller gets 27 and a size of 6.
    const DWORD capacity = *size;
    *size = length + 1;
    if (!buffer || capacity <= length) return 27;
    std::memcpy(buffer, static_cast<const wchar_t*>(text), (length + 1) * sizeof(wchar_t));
    return 0;
}

bool CMessagingSystem::GetBodyFilePath(const wchar_t* messageId, wchar_t* buffer, DWORD* size) {
    WStringEx path;
    if (!size || !ContentPath(messageId, L"body", path)) return false;
    // The length set after this covers success as well, where CopyOut leaves the size alone.
    const bool ok = CopyOut(path, buffer, size);
    *size = static_cast<DWORD>(path.GetLength()) + 1;
    return ok;
}

bool CMessagingSystem::GetDetailFilePath(const wchar_t* messageId, wchar_t* buffer, DWORD* size) {
    WStringEx path;
    if (!size || !ContentPath(messageId, L"detail", path)) return false;
    const bool ok = CopyOut(path, buffer, size);
    *size = static_cast<DWORD>(path.GetLength()) + 1;
    return ok;
}

bool CMessagingSystem::GetBodyFolder(const wchar_t* messageId, wchar_t* buffer, DWORD* size) {
    WStringEx path;
    // A path of 259 characters plus its terminator just fills the MAX_PATH array below; a longer
    // one is refused rather than cut.
    if (!size || !ContentPath(messageId, L"body", path) || path.GetLength() > 259) return false;
    wchar_t folder[MAX_PATH] = {};
    lstrcpynW(folder, path, MAX_PATH);
    ::PathRemoveFileSpecW(folder);
    // The file name has been cut off in place, so "C:\m\a.htm" is now "C:\m", without a closing
    // backslash.
    const WStringEx text(folder);
    const bool ok = CopyOut(text, buffer, size);
    *size = static_cast<DWORD>(text.GetLength()) + 1;
    return ok;
}

void CMessagingSystem::GetHighPriorityIconPath(wchar_t* buffer, DWORD* size) {
    // The size is read as the buffer's capacity and is not updated afterwards.
    if (!buffer || !size) return;
    PCURegReadString(HKEY_LOCAL_MACHINE, GetBaseRegistryKey() + L"\\ZRM\\Pages\\", L"HighPriorityIcon", buffer,
                     static_cast<int>(*size));
}

// Returns 1 on every path, so the result does not show whether the code was copied. The codes have
// two letters, so a size of 3 is enough; a smaller one is raised to 3.
int CMessagingSystem::GetLanguageCode(LANGID language, wchar_t* buffer, DWORD* size) {
    const WStringEx code(PCULanguageCode(language));
    const DWORD length = static_cast<DWORD>(code.GetLength());
    if (!size) return 1;
    if (buffer && *size > length) std::memcpy(buffer, static_cast<const wchar_t*>(code), (length + 1) * sizeof(wchar_t));
    else *size = length + 1;
    return 1;
}

WStringEx CMessagingSystem::GetBaseRegistryKey() {
    WPCUCoreBase* core = ProductCore();
    if (!core) return WStringEx();
    wchar_t key[260] = {};
    DWORD size = 260;
    // The core answers 0 for success. Any failure becomes an empty key, which the sequencer's save
    // and restore take as a sign to do nothing.
    if (core->GetBaseRegistryKey(key, &size) != 0) return WStringEx();
    return WStringEx(key);
}

WStringEx CMessagingSystem::GetAppContext() { return m_pMessageData ? m_pMessageData->GetAppContext() : WStringEx(); }

// Replaces tokens in the caller's buffer in two passes, first with this object's replacer and then
// with the core map's. On success the size is the length without the terminator.
bool CMessagingSystem::ReplaceTokens(wchar_t* buffer, DWORD* size) {
    if (!buffer || !size) return false;
    TBQPCU::CPCUScopedLock lock(m_lock);
    const DWORD capacity = *size;
    // The passes work on a copy, so the caller's text is unchanged if either of them fails.
    WStringEx work(buffer);
    wchar_t* text = work.GetBuffer(static_cast<int>(capacity > 0 ? capacity : 1));
    DWORD workSize = capacity;
    if (!m_replacer.ReplaceTokensToBuffer(text, workSize)) {
        work.ReleaseBuffer();
        *size = workSize;
        return false;
    }
    // The second pass works on the output of the first and is left out when there is no core map.
    if (m_pCoreMap && !m_pCoreMap->ReplaceTokens(text, &workSize, nullptr)) {
        work.ReleaseBuffer();
        // The main core's pass did not fit (or there is no main core): nothing is copied.
        *size = workSize;
        return false;
    }
    // The passes wrote straight into the string's buffer, so its length is right only after this
    // call.
    work.ReleaseBuffer();
    const DWORD length = static_cast<DWORD>(work.GetLength());
    const bool fits = length < capacity;
    if (fits) std::memcpy(buffer, static_cast<const wchar_t*>(work), (length + 1) * sizeof(wchar_t));
    *size = length;
    return fits;
}

bool CMessagingSystem::RunMessageCommand(const wchar_t* messageId, const wchar_t* commandLink, HWND owner) {
    wchar_t detail[260] = {};
    DWORD size = 260;
    // The result is not checked: for a message without a detail file, the array stays empty and
    // the command still runs.
    GetDetailFilePath(messageId, detail, &size);
    CPCUMessageCommandHandler handler(m_pCoreMap, m_pMessageData, messageId, detail, owner);
    return handler.RunCommand(commandLink);
}

void CMessagingSystem::SetMsgRotation(bool on) {
    if (m_pMsgCenterWnd) m_pMsgCenterWnd->SetMsgRotation(on);
}

// Creates the sequencer on first use. The pointer comes without an added reference, so it must not
// be released by the caller, and CreateSequencer may replace the object behind it.
WMsgCenterIterativeSequencer* CMessagingSystem::GetSequencer() {
    TBQPCU::CPCUScopedLock lock(m_lock);
    if (!m_pSequencer) CreateSequencer();
    return m_pSequencer;
}

IXMLDOMNode* CMessagingSystem::NextSequencedMessage() {
    // GetSequencer and CreateSequencer take the same lock again on this thread, so m_lock has to
    // stay re-entrant.
    TBQPCU::CPCUScopedLock lock(m_lock);
    WMsgCenterIterativeSequencer* sequencer = GetSequencer();
    // This reads the current message and does not move on; the step forward is in
    // SaveSequencerPosition.
    return sequencer ? sequencer->GetCurrentMessage() : nullptr;
}

void CMessagingSystem::CreateSequencer() {
    TBQPCU::CPCUScopedLock lock(m_lock);
    // A sequencer from an earlier call is released first, so this method also serves to rebuild
    // it.
    if (m_pSequencer) m_pSequencer->Release();
    m_pSequencer = new (std::nothrow) WMsgCenterIterativeSequencer(m_pMessageData);
    if (!m_pSequencer) return;
    // The messages are handed over before the position is restored, so that the saved id is
    // applied to a sequencer that already has its list.
    m_pSequencer->SetMessages(m_pMessages);
    RestoreSequencerPosition();
}

void CMessagingSystem::RestoreSequencerPosition() {
    const WStringEx key = GetBaseRegistryKey();
    if (key.IsEmpty() || !m_pSequencer) return;
    const WStringEx id = PCURegGetString(HKEY_CURRENT_USER, key, L"MessageSequenceLastMsgID");
    // With no saved id, the sequencer keeps the position it was created with.
    if (!id.IsEmpty()) m_pSequencer->SetCurrentMessageId(id);
}

void CMessagingSystem::SaveSequencerPosition() {
    const WStringEx key = GetBaseRegistryKey();
    if (key.IsEmpty() || !m_pSequencer) return;
    // Saving also moves forward: what is stored is the id MoveNext returns. If A is current and B
    // follows, B is written, and the next sequencer created starts from B. Calling this twice
    // therefore moves two steps.
    const WStringEx next = m_pSequencer->MoveNext();
    PCURegWriteString(HKEY_CURRENT_USER, key, L"MessageSequenceLastMsgID", next);
}

void CMessagingSystem::OnMsgDisplayed(IXMLDOMNode* message) {
    IPCUEventSink* sink = nullptr;
    {
        TBQPCU::CPCUScopedLock lock(m_lock);
        // While the archive dialog is open the sink is not told, though the view is still recorded
        // below.
        if (!m_pArchiveDlg) sink = m_pEventSink;
    }
    // The sink is called after the lock is given up, so its handler does not run with the lock
    // held.
    if (sink) sink->OnMessageDisplayed(message);
    bool present = false;
    // The id is cut to 500 characters before it is recorded; a message without an id is recorded
    // with an empty one.
    const WStringEx id = AttributeOf(message, L"id", present).Left(500);
    TrackActivity(id, L"Center", L"View");
}

void CMessagingSystem::CloseMessageUI(const wchar_t* closeCode) {
    IPCUEventSink* sink = nullptr;
    {
        TBQPCU::CPCUScopedLock lock(m_lock);
        // An open archive dialog takes the request: it ends with code 8, the close code is not
        // used and the sink hears nothing.
        if (m_pArchiveDlg) {
            // A page on the bubble's thread may ask: the archive's loop is then ended by message.
            const HWND window = m_pArchiveDlg->GetSafeHwnd();
            // EndDialog is called directly when the dialog belongs to this thread or has no
            // window; another thread has to go through EndFromAnyThread.
            if (!window || ::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId())
                m_pArchiveDlg->EndDialog(8);
            else
                m_pArchiveDlg->EndFromAnyThread(8);
            return;
        }
        sink = m_pEventSink;
    }
    // Reached only without an archive dialog. As in OnMsgDisplayed, the sink is fetched under the
    // lock and called outside it.
    if (sink) sink->CloseMessageUI(closeCode);
}

void CMessagingSystem::ShowMessageInCenter(const wchar_t* messageId) {
    if (!m_pMsgCenterWnd) return;
    WStringEx url;
    // The separator depends on whether the address already has a query: "page?a=1" becomes
    // "page?a=1&msgid=X" and "page" becomes "page?msgid=X".
    url.Format(m_strCenterURL.Find(L'?') >= 0 ? L"%s&msgid=%s" : L"%s?msgid=%s",
               static_cast<const wchar_t*>(m_strCenterURL), messageId ? messageId : L"");
    m_pMsgCenterWnd->Navigate(url);
    // The view is reported and recorded only for an id found in the current document; the window
    // is sent to the address either way.
    if (IXMLDOMNode* node = FindMessage(messageId)) {
        OnMsgDisplayed(node);
        node->Release();
    }
}

void CMessagingSystem::RenavigateMessageCenter() {
    // The stored address has no message id, since ShowMessageInCenter adds one to a local copy, so
    // this leads back to the general page.
    if (m_pMsgCenterWnd) m_pMsgCenterWnd->Navigate(m_strCenterURL);
}
