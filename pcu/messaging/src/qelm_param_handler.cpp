// The download-manager parameter handler: a "qelm_params" block becomes the job's parameter
// file in its job folder, completed with what only the library knows, and the command line.

#include <pcu/messaging/qelm_job.h>

#include <pcu/front_utilities.h>
#include <pcu/messaging/message_workflow.h>
#include <pcu/pcu_files.h>
#include <pcu/pcu_folders.h>
#include <pcu/pcu_log.h>
#include <pcu/token_replacer.h>

#include <shlwapi.h>

#include <cwctype>
#include <vector>

namespace {

// The attribute of the element xpath selects; false when either is absent.
bool ReadAttribute(IXMLDOMNode* root, const wchar_t* xpath, const wchar_t* name, WStringEx& value) {
    // A false return leaves value untouched, so callers can preload a default and let the
    // attribute override it. A missing node and a missing attribute both report S_FALSE rather
    // than an error, which is why the results are compared with S_OK and not tested with
    // SUCCEEDED.
    if (!root) return false;
    win::ComPtr<IXMLDOMNode> node;
    win::Bstr query(xpath);
    if (root->selectSingleNode(query.get(), node.put()) != S_OK || !node) return false;
    win::ComPtr<IXMLDOMElement> element;
    if (FAILED(node.as(IID_IXMLDOMElement, element)) || !element) return false;
    win::Bstr attribute(name);
    VARIANT v;
    ::VariantInit(&v);
    const bool present = element->getAttribute(attribute.get(), &v) == S_OK && V_VT(&v) == VT_BSTR;
    // A null BSTR is a valid empty string, so an attribute written as name="" counts as present
    // and gives an empty value.
    if (present) value = V_BSTR(&v) ? V_BSTR(&v) : L"";
    ::VariantClear(&v);
    return present;
}

win::ComPtr<IXMLDOMElement> SelectElement(IXMLDOMNode* root, const wchar_t* xpath) {
    // The result is an empty pointer when nothing matches or the match is no element; callers test
    // it before use and skip what they wanted to write.
    win::ComPtr<IXMLDOMElement> element;
    win::ComPtr<IXMLDOMNode> node;
    win::Bstr query(xpath);
    if (root && root->selectSingleNode(query.get(), node.put()) == S_OK && node) node.as(IID_IXMLDOMElement, element);
    return element;
}

// An attribute created, attached (replacing one of that name) and then given its value.
void AttachAttribute(IXMLDOMDocument* document, IXMLDOMElement* element, const wchar_t* name, const wchar_t* value) {
    // A failure on the way out returns silently and leaves the element as it was, so a caller gets
    // no sign that the attribute is missing.
    win::ComPtr<IXMLDOMAttribute> attribute;
    win::Bstr attributeName(name);
    if (FAILED(document->createAttribute(attributeName.get(), attribute.put())) || !attribute) return;
    // The value goes in before attaching: the engine may attach a copy of the node.
    win::Variant text(value);
    if (FAILED(attribute->put_value(text.get()))) return;
    // The call hands back the attribute it displaced as a new reference; this pointer takes it so
    // that it is released.
    win::ComPtr<IXMLDOMAttribute> replaced;
    element->setAttributeNode(attribute.get(), replaced.put());
}

WStringEx CanonicalPath(const WStringEx& path) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = ::GetFullPathNameW(path, MAX_PATH, buffer, nullptr);
    // On success the length excludes the terminator; when the buffer is too small it is the size
    // needed, including it. Both zero and anything from MAX_PATH up therefore mean that buffer
    // holds no usable path.
    if (length == 0 || length >= MAX_PATH) return WStringEx();
    WStringEx full(buffer);
    while (full.GetLength() > 3 && full.GetAt(full.GetLength() - 1) == L'\\') full = full.Left(full.GetLength() - 1);
    return full;
}

// This is a plain text prefix test. For paths and keys the caller has to add the backslash to the
// prefix, or C:\Base2 would count as lying inside C:\Base.
bool StartsWithNoCase(const WStringEx& text, const WStringEx& prefix) {
    return text.GetLength() >= prefix.GetLength() && text.Left(prefix.GetLength()).CompareNoCase(prefix) == 0;
}

WStringEx WithoutTrailingBackslashes(WStringEx path) {
    while (!path.IsEmpty() && path.GetAt(path.GetLength() - 1) == L'\\') path = path.Left(path.GetLength() - 1);
    return path;
}

// Both sides are lowered in copies, so the caller's text keeps its case.
bool ContainsNoCase(const WStringEx& text, const wchar_t* part) {
    WStringEx lower = text;
    lower.MakeLower();
    WStringEx needle(part);
    needle.MakeLower();
    return lower.Find(needle) >= 0;
}

}  // namespace

CQelmParamHandler::~CQelmParamHandler() = default;

// Turns page text into something the XML parser accepts, in three steps: escape ampersands, quote
// the title attribute, then lower the known element names. The block must not carry an XML
// declaration of its own, since one is put in front here.
WStringEx CQelmParamHandler::NormalizeXml(const WStringEx& block) {
    WStringEx text = block;
    // Each ampersand is taken literally, so a URL ending in ?a=1&b=2 is stored with &amp; and
    // reads back from the parser unchanged.
    text.Replace(L"&", L"&amp;");
    DWORD size = 0;
    // The call without a buffer just reports the size. If that is zero, or the second call fails,
    // the text goes on as it is.
    PCUQuoteTitleAttribute(text, nullptr, &size);
    if (size > 0) {
        std::vector<wchar_t> quoted(size + 1, L'\0');
        DWORD capacity = size + 1;
        if (PCUQuoteTitleAttribute(text, quoted.data(), &capacity)) text = quoted.data();
    }
    // Page text may write the format's element names in capitals; only names are changed, never
    // values (URLs are case-sensitive).
    static const wchar_t* const kNames[] = {L"QELM_PARAMS", L"DOWNLOADS", L"DOWNLOAD", L"RUNCOMMANDS", L"RUNCOMMAND"};
    WStringEx result(L"<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    const int length = text.GetLength();
    int i = 0;
    // Each pass copies one character, so the loop advances even when no name follows a "<". After
    // "<" or "</" the run of letters, digits and underscores is compared as a whole: DOWNLOADS is
    // not mistaken for DOWNLOAD, and <DOWNLOADS> comes out as <downloads>.
    while (i < length) {
        const wchar_t c = text.GetAt(i);
        result += c;
        ++i;
        if (c != L'<') continue;
        if (i < length && text.GetAt(i) == L'/') {
            result += L'/';
            ++i;
        }
        int end = i;
        while (end < length && (std::iswalnum(text.GetAt(end)) || text.GetAt(end) == L'_')) ++end;
        WStringEx name = text.Mid(i, end - i);
        for (const wchar_t* upper : kNames) {
            if (name == upper) {
                name.MakeLower();
                break;
            }
        }
        result += name;
        i = end;
    }
    return result;
}

// With the tokens served as 12 and 7 the result ends in \Tobek\Downloads\12_7. Without a replacer
// the placeholders stay in the text and the result is empty, so PrepareJobFolder fails.
WStringEx CQelmParamHandler::JobFolderTemplate(WTokenReplacer* replacer) const {
    wchar_t common[MAX_PATH] = {};
    if (!PCUGetCommonAppDataFolder(common)) return WStringEx();
    WStringEx folder;
    folder.Format(L"%s\\Tobek\\Downloads\\<License>_<SourceID>", common);
    if (replacer) folder = replacer->ReplaceTokens(folder);
    // Unreplaced tokens are no folder name.
    if (folder.Find(L'<') >= 0 || folder.Find(L'>') >= 0) return WStringEx();
    // Canonical form matters because PrepareJobFolder compares this path, as text, with the
    // canonical form of the block's folder.
    return CanonicalPath(folder);
}

void CQelmParamHandler::DeriveJobId() {
    // An id from the block wins. This also makes the second call, from PrepareJobFolder, harmless.
    if (!m_jobId.IsEmpty()) return;
    WStringEx path = m_sourcePath;
    // The id is the name of the folder that holds the source: C:/Cache/msg42/page.htm gives msg42.
    // A source without any slash, or C:\page.htm, whose folder is a bare drive, ends as
    // DefaultJob.
    path.Replace(L"/", L"\\");
    const int slash = path.ReverseFind(L'\\');
    path = slash >= 0 ? path.Left(slash) : WStringEx();
    path = WithoutTrailingBackslashes(path);
    const int parent = path.ReverseFind(L'\\');
    m_jobId = parent >= 0 ? path.Mid(parent + 1) : path;
    if (m_jobId.Find(L':') >= 0) m_jobId.Empty();  // a bare drive is no folder name
    if (m_jobId.IsEmpty()) m_jobId = L"DefaultJob";
}

// Settles m_jobFolder and m_paramsPath and clears away an old parameter file. ProcessQelmElement
// calls it last, when the job id has passed its check, because the id becomes part of the path
// here.
bool CQelmParamHandler::PrepareJobFolder(WTokenReplacer* replacer) {
    const WStringEx templ = JobFolderTemplate(replacer);
    if (templ.IsEmpty()) return false;
    if (m_jobFolder.IsEmpty()) {
        DeriveJobId();
        m_jobFolder = templ + L"\\" + m_jobId;
    } else {
        // A block names its own folder only inside the product's download folder.
        const WStringEx canonical = CanonicalPath(m_jobFolder);
        // With 12_7 as the download folder, 12_7\a passes, while 12_70\a fails on the added
        // backslash and 12_7\..\9_9 was already collapsed to 9_9. The download folder itself is
        // refused too: a job needs a folder below it.
        if (canonical.IsEmpty() || !StartsWithNoCase(canonical, templ + L"\\") ||
            canonical.GetLength() <= templ.GetLength() + 1) {
            PCULog(WStringEx(L"ProcessQelmElement - download_dir outside the download folder: ") + m_jobFolder, 0);
            return false;
        }
        // From here on the checked spelling is used, and CompleteParams writes this one into the
        // file instead of the block's.
        m_jobFolder = canonical;
    }
    m_paramsPath = WithoutTrailingBackslashes(m_jobFolder) + L"\\qelm_params.xml";
    if (!PCUDirectoryExists(m_jobFolder) && !PCUCreateDirectoryTree(m_jobFolder)) return false;
    // Asked again after creation, so a path that still is no directory fails here and not at the
    // later save.
    if (!PCUDirectoryExists(m_jobFolder)) return false;
    // A read-only file cannot be deleted, so its attributes are reset first. Removing it matters
    // to BuildCommandLine, which tests that the file exists: what it finds later is not left over
    // from an earlier job.
    if (::GetFileAttributesW(m_paramsPath) != INVALID_FILE_ATTRIBUTES) {
        ::SetFileAttributesW(m_paramsPath, FILE_ATTRIBUTE_NORMAL);
        return ::DeleteFileW(m_paramsPath) != FALSE;
    }
    return true;
}

bool CQelmParamHandler::ProcessQelmElement(const wchar_t* baseKey, WTokenReplacer* replacer,
                                           TBQPCU::WMessageWorkflow* workflow, const wchar_t* parameterText,
                                           int length, const wchar_t* sourceText, bool flag) {
    // Once a block was accepted, further calls report success and ignore their arguments; the
    // first accepted block stays in force.
    if (m_prepared) return true;
    m_silent = flag;
    m_sourcePath = sourceText ? sourceText : L"";
    m_workflow = workflow;
    m_productKey = baseKey ? baseKey : L"";
    // The product key is both the default for m_baseKey and the limit against which a key from the
    // block is tested below.
    m_baseKey = m_productKey;
    m_text.Empty();
    if (parameterText && length > 0) {
        int count = 0;
        while (count < length && parameterText[count]) ++count;
        m_text = WStringEx(parameterText).Left(count);
    }
    WStringEx line;
    line.Format(L"In ProcessQelmElement( %s, %d, %s, %d )", static_cast<const wchar_t*>(m_text), length,
                static_cast<const wchar_t*>(m_sourcePath), flag ? 1 : 0);
    PCULog(line, 0);
    m_text = NormalizeXml(m_text);
    m_document.reset();
    // The engine accepts a DTD whatever it is told: a block holding one is not parsed.
    if (CreateXmlDocument(m_document).GetCode() == 0 && !ContainsNoCase(m_text, L"<!DOCTYPE")) {
        win::Bstr xml(m_text);
        VARIANT_BOOL parsed = VARIANT_FALSE;
        // Malformed XML yields S_FALSE, which passes SUCCEEDED, so parsed has to be tested as
        // well. A block that does not parse is not refused here: the id then comes from the source
        // path and the key stays the product's.
        if (SUCCEEDED(m_document->loadXML(xml.get(), &parsed)) && parsed == VARIANT_TRUE) {
            IXMLDOMNode* doc = m_document.get();
            WStringEx value;
            // An absent attribute changes nothing. An empty id or download_dir leads to the
            // derived one, but an empty base_regkey is refused below.
            if (ReadAttribute(doc, L"/qelm_params", L"id", value)) m_jobId = value;
            if (ReadAttribute(doc, L"/qelm_params", L"download_dir", value)) m_jobFolder = value;
            if (ReadAttribute(doc, L"/qelm_params", L"base_regkey", value)) m_baseKey = value;
        }
    }
    // Logged a second time because m_text now holds the normalized block, so the log shows the
    // text before and after.
    line.Format(L"In ProcessQelmElement( %s, %d, %s, %d )", static_cast<const wchar_t*>(m_text), length,
                static_cast<const wchar_t*>(m_sourcePath), flag ? 1 : 0);
    PCULog(line, 0);
    // Derived before the check, so a name taken from the source path has to meet the same rules as
    // one from the block.
    DeriveJobId();
    // The id names a registry key and a folder; the base key must keep the records under the product's.
    if (!PCUIsValidJobId(m_jobId)) {
        PCULog(WStringEx(L"ProcessQelmElement - job id refused: ") + m_jobId, 0);
        return false;
    }
    while (!m_baseKey.IsEmpty() && m_baseKey.GetAt(m_baseKey.GetLength() - 1) == L'\\')
        m_baseKey = m_baseKey.Left(m_baseKey.GetLength() - 1);
    // With the product key Software\P, the keys Software\P and Software\P\Jobs pass and
    // Software\P2 does not. An empty product key is refused outright, since it would set no limit.
    if (m_productKey.IsEmpty() || (m_baseKey.CompareNoCase(m_productKey) != 0 &&
                                   !StartsWithNoCase(m_baseKey, m_productKey + L"\\")) ||
        m_baseKey.Find(L"\\\\") >= 0) {
        PCULog(WStringEx(L"ProcessQelmElement - base_regkey outside the product key: ") + m_baseKey, 0);
        return false;
    }
    m_prepared = PrepareJobFolder(replacer);
    return m_prepared;
}

WStringEx CQelmParamHandler::AssetRelativePath(const wchar_t* asset) const {
    if (!m_workflow) return WStringEx();
    WStringEx path = m_workflow->GetAssetPath(asset);
    const WStringEx folder = WithoutTrailingBackslashes(m_workflow->GetFolder());
    if (!folder.IsEmpty() && StartsWithNoCase(path, folder + L"\\")) path = path.Mid(folder.GetLength() + 1);
    return path;
}

void CQelmParamHandler::SetAssetPathAttribute(IXMLDOMElement* element, const wchar_t* attribute, const wchar_t* asset) {
    AttachAttribute(m_document.get(), element, attribute, AssetRelativePath(asset));
}

// Has to run after ProcessQelmElement succeeded and before BuildCommandLine, which needs the file
// saved here. Elements the block lacks are skipped, not created.
bool CQelmParamHandler::CompleteParams() {
    if (!m_prepared || !m_document) return false;
    IXMLDOMNode* doc = m_document.get();
    if (auto root = SelectElement(doc, L"/qelm_params")) {
        // The resolved values replace the block's own, so the reader of the file gets the key, id
        // and folder that passed the checks.
        AttachAttribute(m_document.get(), root.get(), L"base_regkey", m_baseKey);
        AttachAttribute(m_document.get(), root.get(), L"id", m_jobId);
        AttachAttribute(m_document.get(), root.get(), L"download_dir", m_jobFolder);
    }
    auto downloads = SelectElement(doc, L"//qelm_params/downloads");
    if (downloads) {
        AttachAttribute(m_document.get(), downloads.get(), L"silent", m_silent ? L"1" : L"0");
        if (m_workflow) {
            static const wchar_t* const kPages[][2] = {{L"download_ui_path", L"downloaddlg"},
                                                       {L"noenoughspace_ui_path", L"noenoughspace_dlg"},
                                                       {L"serviceerr_ui_path", L"serviceerr_dlg"},
                                                       {L"localerr_ui_path", L"localerr_dlg"},
                                                       {L"accesserr_ui_path", L"accesserr_dialog"},
                                                       {L"bitslearnmore_ui_path", L"bits_learn_more_page"},
                                                       {L"cancelconfirm_ui_path", L"cancelconfirm_dlg"}};
            for (const auto& page : kPages) SetAssetPathAttribute(downloads.get(), page[0], page[1]);
        }
    }
    if (m_workflow) {
        if (auto run = SelectElement(doc, L"//qelm_params/runcommands")) {
            // A missing attribute and an empty one both fall back to the default page.
            WStringEx asset;
            if (!ReadAttribute(doc, L"//qelm_params/runcommands", L"install_ui_assetname", asset) || asset.IsEmpty())
                asset = L"installdlg";
            SetAssetPathAttribute(run.get(), L"install_ui_path", asset);
        }
    }
    // An exception while saving becomes an ordinary failure for the caller.
    try {
        return SaveXmlDocument(m_document.get(), m_paramsPath).GetCode() == 0;
    } catch (...) {
        return false;
    }
}

WStringEx CQelmParamHandler::BuildCommandLine() {
    // An empty result means that there is nothing to launch: no accepted block, or no parameter
    // file on disk yet.
    if (!m_prepared || m_paramsPath.IsEmpty() || !PCUFileExists(m_paramsPath)) return WStringEx();
    // A trailing backslash inside the quotes would escape the closing quote.
    WStringEx line = WStringEx(L"-file=\"") + WithoutTrailingBackslashes(m_paramsPath) + L"\"";
    line += L" -launch=2 ";
    if (m_workflow) line += WStringEx(L" -uibase=\"") + WithoutTrailingBackslashes(m_workflow->GetFolder()) + L"\"";
    return line;
}

bool CQelmParamHandler::IsSignInRequired() {
    if (!m_prepared) return false;
    WStringEx value;
    // The word true in any case is the one accepted value; "1", an empty value or a missing
    // attribute mean no.
    return ReadAttribute(m_document.get(), L"//qelm_params/downloads", L"download_sign_in_required", value) &&
           !value.IsEmpty() && value.CompareNoCase(L"true") == 0;
}

bool CQelmParamHandler::IsSignInAppliedTo(const wchar_t* id) {
    if (!m_prepared || !m_document) return false;
    // The id is compared in code, never placed into the query.
    win::ComPtr<IXMLDOMNode> list;
    win::Bstr listQuery(L"//qelm_params/downloads/sign_in_applies_to_ids");
    // No list means that sign-in applies to every id, whereas a list without entries applies to
    // none.
    if (m_document->selectSingleNode(listQuery.get(), list.put()) != S_OK || !list) return true;
    win::ComPtr<IXMLDOMNodeList> ids;
    win::Bstr idQuery(L"id");
    if (list->selectNodes(idQuery.get(), ids.put()) != S_OK || !ids) return false;
    // A null id is compared as an empty string and so matches just an entry whose value is empty.
    const WStringEx wanted(id ? id : L"");
    for (;;) {
        win::ComPtr<IXMLDOMNode> node;
        if (ids->nextNode(node.put()) != S_OK || !node) break;
        WStringEx value;
        // The query "." selects the node itself, which lets ReadAttribute serve a list entry as
        // well as a document.
        if (ReadAttribute(node.get(), L".", L"value", value) && value == wanted) return true;
    }
    return false;
}
