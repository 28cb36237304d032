// The content client's two-step upload: the multipart form to the portal's upload servlet,
// then the import request that makes the file an asset and files it under "All".

#include <pcu/content/dam_web_services.h>

#include <memory>

#include <pcu/content/dam_search_xml.h>
#include <pcu/content/dam_upload.h>
#include <pcu/content/dam_upload_format.h>
#include <pcu/pcu_log.h>

namespace {

// Draws of a boundary before an upload gives up (a file that holds each one is not sent).
constexpr int kBoundaryDraws = 8;

std::unique_ptr<char[]> Utf8(const wchar_t* text) {
    char* out = nullptr;
    WideToUtf8(text ? static_cast<int>(wcslen(text)) : 0, text, &out);
    return std::unique_ptr<char[]>(out);
}

bool IsFile(const wchar_t* path) {
    const DWORD attributes = path && *path ? ::GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A boundary that the file does not hold; empty when none was found.
WStringEx ChooseBoundary(const wchar_t* path) {
    for (int i = 0; i < kBoundaryDraws; ++i) {
        const WStringEx boundary = DamNewBoundary();
        if (boundary.GetLength() != 28) continue;
        std::unique_ptr<char[]> narrow = Utf8(boundary);
        if (narrow && !DamFileHolds(path, narrow.get())) return boundary;
    }
    return WStringEx();
}

}  // namespace

UploadInfo::UploadInfo(DamUploadCallback callback, int categoryId, const CDamAuthenticationInfo& session,
                       CPCUDAMWebServices* service)
    : m_callback(std::move(callback)), m_categoryId(categoryId), m_session(session), m_service(service) {}

UploadInfo::~UploadInfo() = default;

ePCU_FUNCTIONS_RETURN UploadInfo::OnProgress(int percentage) {
    if (!m_callback) return ePCU_FAILURE;
    return m_callback(percentage, 0);
}

void UploadInfo::Report(int percentage, int assetId) {
    if (m_callback) m_callback(percentage, assetId);
}

ePCU_FUNCTIONS_RETURN DamReadUploadAnswer(const wchar_t* answerFile) {
    try {
        PCUXmlDocument document;
        if (LoadXmlFile(document, answerFile).GetCode() != 0 || !document) return ePCU_NOT_XML;
        DamNode exogen = DamSelectNode(document.get(), L"//exogen");
        if (!exogen) return ePCU_NO_DATA;
        return DamText(exogen.get()) == L"done" ? ePCU_SUCCESS : ePCU_FAILURE;
    } catch (...) {
        return ePCU_FAILURE;
    }
}

ePCU_FUNCTIONS_RETURN DamReadImportAnswer(const wchar_t* answerFile, UploadInfo* info) {
    WStringEx idText;
    try {
        PCUXmlDocument document;
        if (LoadXmlFile(document, answerFile).GetCode() != 0 || !document) return ePCU_NOT_XML;
        std::vector<DamNode> returns = DamSelectNodes(document.get(), L"//importAssetReturn");
        if (returns.empty()) return ePCU_FAILURE;
        idText = DamText(returns.front().get());
    } catch (...) {
        return ePCU_FAILURE;
    }
    // Only a decimal id above 0 is an asset: anything else would file a different one.
    int id = 0;
    if (!DamPositiveId(idText, id)) {
        PCULog(L"Upload: the import answer holds no asset id", 0);
        return ePCU_FAILURE;
    }
    if (!info) return ePCU_SUCCESS;
    info->Report(100, id);
    if (info->GetService()) {
        const int filed = info->GetService()->AddAssetToAllCategory(idText, info->GetCategoryId(), info->GetSession());
        if (filed != 0) PCULog(L"Upload: the new asset was not filed under \"All\"", 1);
    }
    return ePCU_SUCCESS;
}

WStringEx CPCUDAMWebServices::NewGuidName() {
    GUID guid = {};
    if (!DamNewGuid(guid)) return WStringEx();
    return DamFormatGuidName(guid);
}

WStringEx CPCUDAMWebServices::BuildAssetAttributes(const wchar_t* path, CDamAuthenticationInfo& session) {
    return DamAssetAttributes(path, session.GetUserNickname(), session.GetProfileId(), DamToday());
}

HttpRequestPostData* CPCUDAMWebServices::BuildMultipartBody(const wchar_t* uploadName, const wchar_t* path,
                                                            CDamAuthenticationInfo& session, const char* boundary) {
    if (!boundary || !*boundary) return nullptr;
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, boundary, -1, nullptr, 0);
    if (n <= 1) return nullptr;
    WStringEx wide;
    ::MultiByteToWideChar(CP_UTF8, 0, boundary, -1, wide.GetBuffer(n), n);
    wide.ReleaseBuffer();
    std::unique_ptr<char[]> headText = Utf8(DamMultipartHead(wide, uploadName, session.GetSessionKey()));
    std::unique_ptr<char[]> tailText = Utf8(DamMultipartTail(wide));
    if (!headText || !tailText) return nullptr;
    std::unique_ptr<HttpRequestPostData> head(CreatePostCharData(headText.get()));
    std::unique_ptr<HttpRequestPostData> file(CreatePostFileData(path));
    std::unique_ptr<HttpRequestPostData> tail(CreatePostCharData(tailText.get()));
    if (!head || !file || !tail) return nullptr;
    file->SetNext(tail.release());
    head->SetNext(file.release());
    return head.release();
}

CPCURequest* CPCUDAMWebServices::BuildUploadRequests(const wchar_t* path, int categoryId, bool async,
                                                     CDamAuthenticationInfo& session, DamUploadCallback callback) {
    (void)async;  // Both forms delete their answer files with the chain.
    if (!IsFile(path) || !callback) return nullptr;
    const WStringEx guidName = NewGuidName();
    if (guidName.IsEmpty()) return nullptr;
    const WStringEx uploadName = guidName + DamFileExtension(path);
    WStringEx base1, base2;
    if (!DamUploadBases(session.GetURL(L"default"), base1, base2)) return nullptr;
    const WStringEx boundary = ChooseBoundary(path);
    if (boundary.IsEmpty()) return nullptr;
    std::unique_ptr<char[]> narrowBoundary = Utf8(boundary);

    UploadInfo* info = new UploadInfo(std::move(callback), categoryId, session, this);
    std::unique_ptr<CPCURequest> second(new CPCURequest(L"UploadAsset"));
    second->SetCompletion(
        [](const wchar_t* answerFile, CPCURequestContext* context) {
            return DamReadImportAnswer(answerFile, dynamic_cast<UploadInfo*>(context));
        },
        info);  // the second request owns the upload's record from here on
    std::unique_ptr<CPCURequest> first(new CPCURequest(L"UploadFile"));
    first->SetMethod(CPCURequest::kPost);
    first->SetURL(base2 + L"/servlet/FileUploader");
    first->SetAnswerFile(GetServerDumpFileName());
    first->SetProgressCallback([info](int percentage) { return info->OnProgress(percentage); });
    first->SetCompletion([](const wchar_t* answerFile, CPCURequestContext*) { return DamReadUploadAnswer(answerFile); },
                         nullptr);
    first->SetDeleteAnswer(true);
    first->SetHeaders(WStringEx(L"Content-Type: multipart/form-data; boundary=") + boundary);
    HttpRequestPostData* body = BuildMultipartBody(uploadName, path, session, narrowBoundary.get());
    if (!body) return nullptr;
    first->SetPostData(body);

    second->SetMethod(CPCURequest::kPost);
    second->SetURL(base1 + L"/FlexService");
    second->SetPostText(DamImportRequest(session.GetSessionKey(), uploadName, categoryId,
                                         BuildAssetAttributes(path, session)));
    second->SetAnswerFile(GetServerDumpFileName());
    second->SetDeleteAnswer(true);
    // The chain tells the failing request's progress callback: the caller hears (-1, 0) also
    // when the import fails, not only when the file transfer does.
    second->SetProgressCallback([info](int percentage) {
        if (percentage < 0) info->Report(-1, 0);
        return ePCU_SUCCESS;
    });
    first->SetNext(second.release());
    return first.release();
}

int CPCUDAMWebServices::UploadFileAsset(const wchar_t* path, int categoryId, bool async,
                                        CDamAuthenticationInfo& session, DamUploadCallback callback) {
    TBQPCU::CPCUPerformanceLogger timer(L"DWS_UFA");
    try {
        // A "default" URL too short to cut would send the session key to a host named by a
        // fragment of it: nothing is sent.
        WStringEx base1, base2;
        if (!DamUploadBases(session.GetURL(L"default"), base1, base2)) {
            PCULog(L"Upload refused: the service's default URL has no upload path", 0);
            return ePCU_EMPTY_URL;
        }
        DamUploadCallback report = callback;
        CPCURequest* first = BuildUploadRequests(path, categoryId, async, session, std::move(callback));
        if (async && !first) {
            // Nothing to run: the caller, who waits for its callback, hears the failure now.
            if (report) report(-1, 0);
            return 0;
        }
        return RunChain(first, async);
    } catch (...) {
        return -1;
    }
}
