#pragma once
// UploadInfo: what one upload's requests share (the caller's callback, the category, a copy of
// the session), and the readers of the portal's two answers.

#include <pcu/content/dam_authentication_info.h>
#include <pcu/content/dam_request.h>
#include <pcu/content/dam_web_services.h>

class UploadInfo : public CPCURequestContext {
public:
    UploadInfo(DamUploadCallback callback, int categoryId, const CDamAuthenticationInfo& session,
               CPCUDAMWebServices* service);
    ~UploadInfo() override;

    // The file transfer's progress: (percentage, 0) to the caller, whose answer goes back.
    ePCU_FUNCTIONS_RETURN OnProgress(int percentage);
    // Tells the caller (its answer is not used).
    void Report(int percentage, int assetId);
    int GetCategoryId() const noexcept { return m_categoryId; }
    CDamAuthenticationInfo& GetSession() noexcept { return m_session; }
    CPCUDAMWebServices* GetService() const noexcept { return m_service; }

private:
    DamUploadCallback m_callback;
    int m_categoryId;
    CDamAuthenticationInfo m_session;
    CPCUDAMWebServices* m_service;  // the client waits for the upload's worker before it goes
};

// "UploadFile": 46 not XML, 47 no "exogen", 0 when its text is exactly "done", else -1.
ePCU_FUNCTIONS_RETURN DamReadUploadAnswer(const wchar_t* answerFile);
// "UploadAsset": 46 not XML, -1 without an "importAssetReturn" or with an id that is not a
// decimal above 0; else 0 after telling the caller (100, id) and filing the asset.
ePCU_FUNCTIONS_RETURN DamReadImportAnswer(const wchar_t* answerFile, UploadInfo* info);
